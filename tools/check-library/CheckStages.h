// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

// What the checker's user can set.
struct CheckOptions
{
    std::chrono::milliseconds deadline{2000}; // for any one library call
    int soakCalls = 2000;
    int callsPerSetting = 8; // at each time base and threshold
};

// The checks run in child processes, one per stage (the checker itself,
// started again with --stage), so that a library that crashes or hangs
// takes only its stage with it. A stage reports on its standard output
// (what the library prints goes to standard error), a line per event:
//   BEGIN <tab> check                         what it is about to do
//   RESULT <tab> verdict <tab> check <tab> figure <tab> detail
//   LOADERROR <tab> reason                    the library cannot be used
enum class Stage
{
    Load,    // the library loads and has both exports
    Calls,   // Initialize, then calls at every time base and threshold
    Overlap, // Initialize while a call of an earlier loop is inside
    Soak,    // many calls: memory and threads
    Exit,    // the process exits while a call is in progress
};

// A stage's name on the command line of its process, and back.
const char* StageArgument(Stage stage);
bool StageFromArgument(const std::string& argument, Stage& stage);

// What the exit stage says last when its call was inside the library as the
// process exited.
constexpr char kExitInsideCall[] = "exit during a call, held inside the library";

// Runs one stage in this process, reporting to `fd`; returns the exit status
// the stage's process should end with.
int RunStage(Stage stage, const std::string& path, const CheckOptions& options, int fd);
