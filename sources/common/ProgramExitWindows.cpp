// SPDX-License-Identifier: MIT
#include "ProgramExit.h"

#include <windows.h>

#include <mutex>
#include <vector>

namespace
{
std::mutex g_lock;
std::vector<void (*)()>* g_tasks = nullptr; // never destroyed: run at exit
bool g_registered = false;

void RunTasks()
{
    std::vector<void (*)()> tasks;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_tasks)
            tasks.swap(*g_tasks);
    }
    for (auto task = tasks.rbegin(); task != tasks.rend(); ++task)
        (*task)();
}

int __cdecl RunTasksOnExit()
{
    RunTasks();
    return 0;
}

void __cdecl RunTasksAtExit()
{
    RunTasks();
}

// Whether the program's executable imports `dll` (its C runtime, say).
bool ProgramImports(const char* dll)
{
    const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress)
        return false;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d)
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) == 0)
            return true;
    return false;
}

// Puts RunTasks in the exit table of the program's C runtime, the one
// exit() runs before ExitProcess: msvcrt's _onexit, or the Universal CRT's
// _crt_atexit (its programs import it as ucrtbase.dll or through the
// api-ms-win-crt sets).
bool RegisterWithProgramsExit()
{
    using OnExit = int(__cdecl*)();
    using RegisterOnExit = OnExit(__cdecl*)(OnExit);
    using AtExit = int(__cdecl*)(void(__cdecl*)());
    if (ProgramImports("ucrtbase.dll") || ProgramImports("api-ms-win-crt-runtime-l1-1-0.dll")) {
        if (HMODULE crt = GetModuleHandleW(L"ucrtbase.dll"))
            if (auto atExit = reinterpret_cast<AtExit>(reinterpret_cast<void*>(GetProcAddress(crt, "_crt_atexit"))))
                return atExit(&RunTasksAtExit) == 0;
        return false;
    }
    if (HMODULE crt = GetModuleHandleW(L"msvcrt.dll"))
        if (auto onExit = reinterpret_cast<RegisterOnExit>(reinterpret_cast<void*>(GetProcAddress(crt, "_onexit"))))
            return onExit(&RunTasksOnExit) != nullptr;
    return false;
}
} // namespace

bool RunBeforeProgramsExit(void (*task)())
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_registered) {
        HMODULE self = nullptr; // pinned: the exit table outlives any unloading
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&RunTasks), &self);
        g_registered = RegisterWithProgramsExit();
        if (!g_registered)
            return false;
        g_tasks = new std::vector<void (*)()>;
    }
    g_tasks->push_back(task);
    return true;
}
