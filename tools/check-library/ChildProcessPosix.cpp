// SPDX-License-Identifier: MIT
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

// Starts this same program again with its standard output on a pipe, reads that pipe with a time
// limit and turns the child's wait status into an Ending. ReadSome needs a Start that worked. It
// may collect the child's status itself when the pipe stays open after the child has ended, and
// then leaves it in Handles for Wait. Wait sets the pid to -1, after which Kill and further Waits
// do nothing.
extern char** environ;

// Once `reaped` is set, `status` holds the child's end and the pid may belong to another process,
// so Kill and Wait check the flag before using the pid.
struct ChildProcess::Handles
{
    pid_t pid = -1;
    int output = -1;
    bool reaped = false;
    int status = 0;
};

namespace
{
std::string SignalName(int signal)
{
    // The abbreviation comes without its prefix (SEGV becomes SIGSEGV), and is null for a number
    // the C library has no name for.
    const char* name = sigabbrev_np(signal);
    return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}
} // namespace

ChildProcess::ChildProcess() : m_handles(std::make_unique<Handles>()) {}

ChildProcess::~ChildProcess()
{
    if (m_handles->pid > 0) {
        Kill();
        Wait();
    }
    if (m_handles->output >= 0)
        close(m_handles->output);
}

bool ChildProcess::Start(const std::vector<std::string>& arguments, std::string& error)
{
    int pipeFds[2];
    // O_CLOEXEC closes both pipe ends at the exec; the copy that dup2 puts on standard output does
    // not inherit the flag and stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<std::string> args{"oscilloscope-check-library"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int failed = posix_spawn(&m_handles->pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the read end would never report the end of the output.
    close(pipeFds[1]);
    if (failed) {
        close(pipeFds[0]);
        m_handles->pid = -1;
        error = std::string("cannot start a check's process: ") + std::strerror(failed);
        return false;
    }
    m_handles->output = pipeFds[0];
    return true;
}

ChildProcess::Read ChildProcess::ReadSome(std::string& into, std::chrono::milliseconds silence)
{
    // Also an ended child whose output stays open (a process it started
    // holds it) has ended: look at it between short waits.
    const auto end = std::chrono::steady_clock::now() + silence;
    for (;;) {
        pollfd readable{m_handles->output, POLLIN, 0};
        const int ready = poll(&readable, 1, 100);
        if (ready > 0) {
            char chunk[4096];
            ssize_t n;
            while ((n = read(m_handles->output, chunk, sizeof chunk)) < 0 && errno == EINTR) {
            }
            if (n <= 0)
                return Read::End;
            into.append(chunk, static_cast<std::size_t>(n));
            return Read::Data;
        }
        // The pass that collects the child does not return: another poll must find the pipe empty
        // before End is given.
        if (ready == 0 && !m_handles->reaped && waitpid(m_handles->pid, &m_handles->status, WNOHANG) == m_handles->pid)
            m_handles->reaped = true; // what it wrote before its end is read first
        else if (ready == 0 && m_handles->reaped)
            return Read::End;
        if (std::chrono::steady_clock::now() >= end)
            return Read::Silent;
    }
}

void ChildProcess::Kill()
{
    if (m_handles->pid > 0 && !m_handles->reaped)
        kill(m_handles->pid, SIGKILL);
}

ChildProcess::Ending ChildProcess::Wait(long long)
{
    Ending ending;
    int status = 0;
    if (m_handles->pid <= 0)
        return ending;
    if (m_handles->reaped)
        status = m_handles->status;
    else
        while (waitpid(m_handles->pid, &status, 0) < 0 && errno == EINTR) {
        }
    m_handles->pid = -1;
    if (WIFSIGNALED(status)) {
        ending.crashed = true;
        ending.cause = SignalName(WTERMSIG(status));
    } else {
        ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return ending;
}
