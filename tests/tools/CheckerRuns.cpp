// SPDX-License-Identifier: MIT
#include "CheckerRuns.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace
{
std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

const char kQuickCheck[] = "--calls-per-setting 2 --calls 100 --deadline 0.5";

CheckRun RunChecker(const std::string& checker, const std::string& library, const std::string& options,
                    const Environment& env)
{
    // Named by process: two test runs on one machine keep apart.
    const std::string stem = testing::TempDir() + "check-library-" + std::to_string(getpid());
    const std::string outPath = stem + "-stdout", errPath = stem + "-stderr";
    std::string command;
    for (const auto& e : env)
        command += e.first + "='" + e.second + "' ";
    command += checker + " " + options + " '" + library + "' >'" + outPath + "' 2>'" + errPath + "' </dev/null";
    CheckRun run;
    const int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = Contents(outPath);
    run.err = Contents(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    // The Windows checker ends its lines as Windows does.
    for (std::string* text : {&run.out, &run.err})
        for (std::size_t at; (at = text->find("\r\n")) != std::string::npos;)
            text->erase(at, 1);
    return run;
}

// A deadline of 0.5 s: 50 rounds of 250 ms in the overlap stage are 12.5 s,
// longer than the 6 s of silence the checker allows a stage. Just under
// the deadline leaves room for Wine's slower threads and timers.
const char kSlowCheck[] = "--calls-per-setting 1 --calls 20 --deadline 0.5";

std::vector<SlowLibrary> SlowLibraries()
{
    return {{"0", true}, {"250", true}, {"380", true}, {"800", false}};
}

std::vector<Misbehaviour> Misbehaviours(const std::string& crashed)
{
    return {
        {{"TESTSIG_VALUES", "0.01,nan"}, "FAIL  samples finite            sample 1 is nan"},
        {{"TESTSIG_COUNT", "-5"}, "FAIL  counts                    count -5"},
        {{"TESTSIG_UNSTABLE", "1"}, "FAIL  samples stable            sample 0 read"},
        {{"TESTSIG_HANG", "1"}, "FAIL  calls return              GetSignalSamples did not return within 0.5 s"},
        {{"TESTSIG_CRASH", "1"}, "FAIL  calls                     " + crashed},
    };
}
