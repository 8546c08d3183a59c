// SPDX-License-Identifier: MIT
#include "ScopeProcess.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts the program under test as a child process, collects what it prints and reaps it, so a
// test can watch one run from launch to exit. The constructor forks and execs, WaitExit polls for
// the end and records it in m_exited, and Running and the destructor both rely on that flag. The
// path helpers let environment variables replace the build's own program and libraries, an empty
// value counting as unset.
const char* ProgramUnderTest()
{
    // The build's program, or another build of it (an installed package's)
    // named in OSC_E2E_PROGRAM. Set by mistake it would test another
    // program without a word: it is said, once, wherever it is honoured.
    static const char* const program = [] {
        const char* other = std::getenv("OSC_E2E_PROGRAM");
        if (!other || !*other)
            return static_cast<const char*>(OSC_PROGRAM);
        std::fprintf(stderr, "Testing %s (OSC_E2E_PROGRAM), not this build's %s\n", other, OSC_PROGRAM);
        return other;
    }();
    return program;
}

std::string SourceLibraryDir(const std::string& name, const char* built)
{
    const char* installed = std::getenv("OSC_E2E_SOURCES_DIR");
    if (!installed || !*installed)
        return built;
    const std::string dir = std::string(installed) + "/" + name;
    static bool said = false;
    if (!said)
        std::fprintf(stderr, "Testing the signal libraries in %s (OSC_E2E_SOURCES_DIR), not this build's\n", installed);
    said = true;
    return dir;
}

ScopeProcess::ScopeProcess(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env, bool useTestSignal,
                           bool captureOutput, const std::vector<std::string>& through)
{
    if (captureOutput) {
        char path[] = "/tmp/scope-output-XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        m_outputPath = path;
    }
    // Resolved before the fork, so the static is set in this process and its message is not
    // printed again by each child.
    const char* program = ProgramUnderTest();
    m_pid = fork();
    if (m_pid == 0) {
        for (const auto& e : env)
            setenv(e.first.c_str(), e.second.c_str(), 1);
        // Comes after the loop over env, so the test signal's folder wins over an LD_LIBRARY_PATH
        // given there.
        if (useTestSignal)
            setenv("LD_LIBRARY_PATH", OSC_TEST_SIGNAL_DIR, 1);
        if (!m_outputPath.empty()) {
            const int fd = open(m_outputPath.c_str(), O_WRONLY | O_TRUNC);
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const std::string& word : through)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(const_cast<char*>(program));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Without a wrapper the program's path is used as it stands; a wrapper such as setpriv is
        // looked up in PATH.
        if (through.empty())
            execv(program, argv.data());
        else
            execvp(argv[0], argv.data());
        // Reached only when exec fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
}

ScopeProcess::~ScopeProcess()
{
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (m_pid > 0 && !m_exited) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (!m_outputPath.empty())
        std::remove(m_outputPath.c_str());
}

bool ScopeProcess::WaitExit(int timeoutMs, int& status)
{
    if (m_exited)
        return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_exited = true;
            return true;
        }
        // Tested after waitpid, so a timeout of 0 still polls once, which Running needs.
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ScopeProcess::Running()
{
    int status = 0;
    return !WaitExit(0, status);
}

std::string ScopeProcess::Output() const
{
    std::ifstream in(m_outputPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int RunCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    // Exit code 3 gives 3; a shell ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
