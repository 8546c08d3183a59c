// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the checker needs of the process it runs in, per platform.

// The command line in UTF-8 (on Windows from the wide command line, so that
// any file name gets through).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// A stage's process: its standard output becomes the channel it reports on
// (returned as a descriptor) and is pointed at standard error, so that what
// the library prints cannot mix with the reports; the process ends when the
// checker does; and a crash of the library ends it at once with its cause
// (on Windows the exception code as exit status, never a dialog or a
// debugger).
int TakeReportChannel();

// Writes all of `text` to a descriptor from TakeReportChannel.
void WriteAll(int fd, const std::string& text);

// Ends the process now, without running anything more: calls the checker
// abandoned may still be inside the library.
[[noreturn]] void EndProcessNow(int status);

// The library, loaded as the program loads it; null with a one-line reason.
void* OpenSharedLibrary(const std::string& path, std::string& error);
void* FindExport(void* library, const char* name);

// The process's resident memory in bytes and its number of threads.
std::int64_t ResidentBytes();
int ThreadCount();
