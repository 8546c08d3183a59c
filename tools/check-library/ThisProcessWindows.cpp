// SPDX-License-Identifier: MIT
#include "ThisProcess.h"
#include "WindowsText.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>

namespace
{
// Why a file did not load, where the loader's code alone leaves it unclear:
// a file that is no DLL, a DLL for another processor, a DLL it needs that
// is missing.
std::string WhyNotLoaded(const wchar_t* file, DWORD code)
{
    HANDLE handle = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ErrorText(GetLastError());
    unsigned char head[4096] = {};
    DWORD size = 0;
    ReadFile(handle, head, sizeof head, &size, nullptr);
    CloseHandle(handle);
    // The DOS header's "MZ" and where the "PE" header lies; the machine
    // follows "PE\0\0".
    const DWORD pe = size >= 0x40 ? head[0x3C] | head[0x3D] << 8 | head[0x3E] << 16 | head[0x3F] << 24 : 0;
    if (size < 0x40 || head[0] != 'M' || head[1] != 'Z' || pe > size - 6 ||
        std::memcmp(head + pe, "PE\0\0", 4) != 0)
        return "not a Windows DLL";
    if ((head[pe + 4] | head[pe + 5] << 8) != IMAGE_FILE_MACHINE_AMD64)
        return "a DLL for another processor (a 32-bit one?): the program is 64-bit and loads 64-bit DLLs only";
    std::string text = ErrorText(code);
    if (const std::size_t insert = text.find("%1"); insert != std::string::npos)
        text.replace(insert, 2, "the file");
    if (code == ERROR_MOD_NOT_FOUND)
        text += " (a DLL it needs is missing?)";
    return text;
}

int g_reportChannel = -1;

// An exception the library leaves unhandled ends the stage at once with
// the exception's code: no error dialog, no debugger, none of the crashed
// library's teardown. The checker is told first that it was an exception:
// an exit status alone cannot tell exit(-1) from one.
LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* exception)
{
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (g_reportChannel >= 0) {
        char line[32];
        const int length = std::snprintf(line, sizeof line, "CRASH\t%lu\n", static_cast<unsigned long>(code));
        _write(g_reportChannel, line, static_cast<unsigned>(length));
    }
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}
} // namespace

std::vector<std::string> CommandLineArguments(int, char**)
{
    std::vector<std::string> arguments;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments.push_back(Utf8(wide[i]));
        LocalFree(wide);
    }
    return arguments;
}

int TakeReportChannel()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndWithExceptionCode);
    std::fflush(stdout);
    const int channel = _dup(_fileno(stdout));
    _setmode(channel, _O_BINARY);
    g_reportChannel = channel;
    _dup2(_fileno(stderr), _fileno(stdout));
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    return channel;
}

void WriteAll(int fd, const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const int n = _write(fd, p, static_cast<unsigned>(left));
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void EndProcessNow(int status)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) // TerminateProcess on this process does not return
        Sleep(INFINITE);
}

void* OpenSharedLibrary(const std::string& path, std::string& error)
{
    // A full path, so that a bare name is not looked for beside the checker
    // or in the system's folders first; the library's own dependencies are
    // then found beside it, as beside the program.
    const std::wstring wide = Wide(path);
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(wide.c_str(), sizeof full / sizeof full[0], full, nullptr);
    HMODULE module = nullptr;
    if (length > 0 && length < sizeof full / sizeof full[0])
        module = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        error = "cannot load " + path + ": " + WhyNotLoaded(length > 0 ? full : wide.c_str(), GetLastError());
    return module;
}

void* FindExport(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::int64_t ResidentBytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return static_cast<std::int64_t>(counters.WorkingSetSize);
}

int ThreadCount()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == self;
    CloseHandle(snapshot);
    return count;
}
