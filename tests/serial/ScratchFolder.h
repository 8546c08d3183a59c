// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// A folder of the test's own under /tmp, removed with everything in it.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        char path[] = "/tmp/serial-test-XXXXXX";
        if (mkdtemp(path))
            m_path = path;
    }
    ~ScratchFolder()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // Where a simulated board's link goes, as in /dev/serial/by-id.
    std::string BoardLink(const std::string& name = "usb-Simulated_Board-if00") const
    {
        return m_path + "/by-id/" + name;
    }

private:
    std::string m_path;
};

// What this process writes on stderr (a library's messages, from any of
// its threads) goes into a file while this lives.
class StderrLog
{
public:
    explicit StderrLog(std::string path) : m_path(std::move(path))
    {
        std::fflush(stderr);
        m_saved = dup(2);
        const int log = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(log, 2);
        close(log);
    }
    ~StderrLog()
    {
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
    }
    StderrLog(const StderrLog&) = delete;
    StderrLog& operator=(const StderrLog&) = delete;

    std::vector<std::string> Lines() const
    {
        std::ifstream in(m_path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // How many lines so far contain `text`.
    int Count(const std::string& text) const
    {
        int count = 0;
        for (const auto& line : Lines())
            count += line.find(text) != std::string::npos;
        return count;
    }

private:
    std::string m_path;
    int m_saved = -1;
};
