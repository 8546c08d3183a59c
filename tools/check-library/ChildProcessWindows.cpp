// SPDX-License-Identifier: MIT
#include "ChildProcess.h"
#include "WindowsText.h"

#include <windows.h>

#include <cstdio>
#include <thread>


// Runs this same program as a child whose standard output is a pipe, reads the pipe by polling and
// turns the exit code into an Ending. Start fills the three handles; ReadSome needs the process
// and the pipe, so it belongs between Start and Wait. Wait closes the process handle and sets it
// to null, which turns later Kill and Wait calls, the destructor's included, into no-ops. The pipe
// and the job stay open until the destructor.
struct ChildProcess::Handles
{
    HANDLE process = nullptr;
    HANDLE output = nullptr;
    HANDLE job = nullptr;
};

namespace
{
// One argument as the C runtime of the child splits it again: quoted, with
// the backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& argument)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote, so the run is held back until the next
        // character is known. One backslash and a quote come out as three backslashes and the
        // quote (1 * 2 + 1); a backslash before a letter stays single.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so a trailing run is doubled too; otherwise an argument ending in
    // a backslash would escape that quote and run into the next argument.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::string LastError()
{
    return ErrorText(GetLastError());
}

// How Windows ends a process whose exception nobody handled: with the
// exception's code as its exit status.
std::string ExceptionName(DWORD code)
{
    struct Known
    {
        DWORD code;
        const char* name;
    };
    static const Known known[] = {
        {EXCEPTION_ACCESS_VIOLATION, "access violation"},
        {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
        {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
        {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
        {EXCEPTION_INT_OVERFLOW, "integer overflow"},
        {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
        {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "array bounds exceeded"},
        {EXCEPTION_DATATYPE_MISALIGNMENT, "misaligned data"},
        {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating-point division by zero"},
        {EXCEPTION_FLT_INVALID_OPERATION, "invalid floating-point operation"},
        {EXCEPTION_BREAKPOINT, "breakpoint"},
        {EXCEPTION_NONCONTINUABLE_EXCEPTION, "noncontinuable exception"},
        {0xC0000374, "heap corruption"},
        {0xC0000409, "stack buffer overrun"},
        {0xE06D7363, "C++ exception"},
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    for (const Known& k : known)
        if (k.code == code)
            return std::string("exception ") + hex + " (" + k.name + ")";
    return std::string("exception ") + hex;
}

// Codes a process ends with when it fails fast, past any exception filter.
bool EndsWithoutFilter(DWORD code)
{
    return code == 0xC0000409 /* stack buffer overrun, __fastfail */ || code == 0xC0000374 /* heap corruption */ ||
           code == EXCEPTION_STACK_OVERFLOW;
}
} // namespace

ChildProcess::ChildProcess() : m_handles(std::make_unique<Handles>()) {}

ChildProcess::~ChildProcess()
{
    if (m_handles->process) {
        Kill();
        Wait();
    }
    if (m_handles->output)
        CloseHandle(m_handles->output);
    // Where the job took the stage's process, closing its last handle also ends what is still in
    // it, such as a process the stage started.
    if (m_handles->job)
        CloseHandle(m_handles->job);
}

bool ChildProcess::Start(const std::vector<std::string>& arguments, std::string& error)
{
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
    // A path that does not fit is cut and the buffer's size is returned, so a length equal to the
    // size is a failure too.
    if (length == 0 || length >= sizeof self / sizeof self[0]) {
        error = "cannot find this program's own file: " + LastError();
        return false;
    }
    std::wstring commandLine = Quoted(self);
    for (const std::string& a : arguments)
        commandLine += L" " + Quoted(Wide(a));

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        error = "cannot make a pipe: " + LastError();
        return false;
    }
    // The child must inherit only the write end. With a copy of the read end in the child, the
    // pipe would still have a reader after this process closed its own.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    // The command line has to be a writable buffer, as CreateProcessW may change it in place. The
    // child starts suspended so that it is in the job before it runs any code or starts a process
    // of its own.
    const BOOL ok = CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                   nullptr, &startup, &started);
    // Taken before CloseHandle, which may overwrite the thread's last error.
    const std::string reason = ok ? "" : LastError();
    // PeekNamedPipe reports a broken pipe only when no write end is left, this process's own
    // included.
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        error = "cannot start a check's process: " + reason;
        return false;
    }
    // The stage ends with the checker, however the checker ends.
    m_handles->job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (m_handles->job)
        SetInformationJobObject(m_handles->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    if (m_handles->job)
        AssignProcessToJobObject(m_handles->job, started.hProcess);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    m_handles->process = started.hProcess;
    m_handles->output = readEnd;
    return true;
}

ChildProcess::Read ChildProcess::ReadSome(std::string& into, std::chrono::milliseconds silence)
{
    // An anonymous pipe cannot be waited on with a timeout: look into it
    // until something is there.
    const auto end = std::chrono::steady_clock::now() + silence;
    for (;;) {
        // An ended child whose output stays open (a process it started holds
        // it) has ended too, once what it wrote before is read.
        const bool ended = WaitForSingleObject(m_handles->process, 0) == WAIT_OBJECT_0;
        DWORD available = 0;
        if (!PeekNamedPipe(m_handles->output, nullptr, 0, nullptr, &available, nullptr))
            return Read::End; // broken: the child and all it started closed it
        if (available > 0) {
            char chunk[4096];
            DWORD n = 0;
            // Asks for no more than the peek found, so the read does not block and `silence` keeps
            // its meaning.
            if (!ReadFile(m_handles->output, chunk, available < sizeof chunk ? available : sizeof chunk, &n, nullptr) ||
                n == 0)
                return Read::End;
            into.append(chunk, n);
            return Read::Data;
        }
        // `ended` was taken before the look into the pipe. In the other order the child could
        // write and exit between the two, and its last lines would be lost.
        if (ended)
            return Read::End;
        if (std::chrono::steady_clock::now() >= end)
            return Read::Silent;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::Kill()
{
    // The exit code 1 given here is what Wait later returns as the status, so a killed child does
    // not count as crashed by itself.
    if (m_handles->process)
        TerminateProcess(m_handles->process, 1);
}

ChildProcess::Ending ChildProcess::Wait(long long reportedException)
{
    Ending ending;
    if (!m_handles->process)
        return ending;
    WaitForSingleObject(m_handles->process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(m_handles->process, &code);
    CloseHandle(m_handles->process);
    m_handles->process = nullptr;
    // The code is unsigned and widens to a value that is never negative, so the default of -1
    // matches nothing: an exit status of -1 arrives as 4294967295 and goes to the other branch,
    // where the cast makes it -1 again.
    if (static_cast<long long>(code) == reportedException || EndsWithoutFilter(code)) {
        ending.crashed = true;
        ending.cause = ExceptionName(code);
    } else {
        ending.status = static_cast<int>(code);
    }
    return ending;
}
