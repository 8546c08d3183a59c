// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// A stage's process, seen from the checker: this same program started again
// with other arguments. What it writes to its standard output is read here;
// its standard error is the checker's.
class ChildProcess
{
public:
    ChildProcess();
    ~ChildProcess(); // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts this program with `arguments` (UTF-8); false with a reason if
    // it could not be started.
    bool Start(const std::vector<std::string>& arguments, std::string& error);

    enum class Read
    {
        Data,   // something was appended to `into`
        End,    // the child closed its output (it ended, or is ending)
        Silent, // nothing for `silence`
    };
    Read ReadSome(std::string& into, std::chrono::milliseconds silence);

    void Kill();

    // How the child ended (waits for it): a crash names its cause, in the
    // platform's words (a signal, an exception code). On Windows an exit
    // status counts as an exception's code when `reportedException` is
    // that code (the stage's exception filter said so) or when it is one
    // of the codes a process ends with without its filter (a fail-fast, a
    // stack overflow...); otherwise it is an exit status, -1 included.
    struct Ending
    {
        bool crashed = false;
        std::string cause;
        int status = 0; // the exit status when it did not crash
    };
    Ending Wait(long long reportedException = -1);

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};
