// SPDX-License-Identifier: MIT
#include "ThisProcess.h"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

int TakeReportChannel()
{
    // A stage left behind by a checker that was killed would hang on.
    const pid_t checker = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != checker)
        std::_Exit(1);
    const int channel = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return channel;
}

void WriteAll(int fd, const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void EndProcessNow(int status)
{
    std::_Exit(status);
}

void* OpenSharedLibrary(const std::string& path, std::string& error)
{
    // A bare name would be looked for in the system's library folders.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason ? reason : "unknown reason");
    }
    return handle;
}

void* FindExport(void* library, const char* name)
{
    return dlsym(library, name);
}

std::int64_t ResidentBytes()
{
    // smaps_rollup counts the pages themselves; VmRSS in /proc/self/status
    // lags by up to 64 pages per thread, which short-lived threads never sync.
    std::ifstream in("/proc/self/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 4, "Rss:") == 0)
            return std::stoll(line.substr(4)) * 1024;
    return 0;
}

int ThreadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}
