// The checker for signal-library authors, run as they run it: on the
// libraries this project ships, on the test library's misbehaving modes and
// on files that are no signal library at all.
#include "SimulatedInstrument.h"
#include "SoundServers.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{
struct CheckRun
{
    int status = -1;
    std::string out, err;
};

CheckRun Check(const std::string& library, const std::string& options = "",
          const std::vector<std::pair<std::string, std::string>>& env = {})
{
    std::string command;
    for (const auto& e : env)
        command += e.first + "='" + e.second + "' ";
    const std::string errPath = testing::TempDir() + "check-library-stderr";
    command += std::string(OSC_CHECK_LIBRARY) + " " + options + " '" + library + "' 2>" + errPath;
    CheckRun run;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            run.out.append(chunk, n);
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (FILE* err = std::fopen(errPath.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, err)) > 0;)
            run.err.append(chunk, n);
        std::fclose(err);
    }
    return run;
}

// Short runs for the misbehaving modes: the fault shows at the first call.
const char kQuick[] = "--calls-per-setting 2 --calls 100 --deadline 0.5";
} // namespace

TEST(CheckLibrary, TheStandInPasses)
{
    const CheckRun run = Check(OSC_STAND_IN, "--json --calls 500");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\"failed\": 0}"), std::string::npos) << run.out;
    std::vector<std::string> checks{"load",  "Initialize",    "calls return",  "counts",
                                    "samples finite", "samples stable", "trigger", "nulls",
                                    "Initialize during a call", "exit during a call"};
#ifndef OSC_SANITIZER_BUILD
    checks.push_back("soak"); // a sanitizer's own memory grows with every thread
#endif
    for (const std::string& check : checks)
        EXPECT_NE(run.out.find("{\"check\": \"" + check + "\", \"verdict\": \"pass\""), std::string::npos)
            << check << "\n" << run.out;
}

TEST(CheckLibrary, TheSoundLibraryPassesAgainstEitherSoundServer)
{
    for (const char* kind : {"pulseaudio", "pipewire"}) {
        SCOPED_TRACE(kind);
        const std::unique_ptr<SoundServer> server = MakeSoundServer(kind);
        ASSERT_TRUE(server->Ready());
        Player player(*server, SquarePeriod(48, 0.03f, -0.03f));
        const CheckRun run = Check(OSC_SOUND_LIBRARY, "--calls 500", server->ClientEnvironment());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("PASS  trigger"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(", 0 failed"), std::string::npos) << run.out;
    }
}

TEST(CheckLibrary, TheSigrokLibraryPassesOnTheDemoDevice)
{
    const CheckRun run = Check(OSC_SIGROK_LIBRARY, "--calls 500", {{"DSO_SIGROK_AMPLITUDE", "0.1"}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("PASS  trigger"), std::string::npos) << run.out;
    // Its calls return in microseconds: the exit still comes during one.
    EXPECT_NE(run.out.find("a call inside the library"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", 0 failed"), std::string::npos) << run.out;
}

TEST(CheckLibrary, TheSigrokLibraryPassesOnTheSimulatedBenchtopInstrument)
{
    // A 10 Hz sine: the instrument's frames come a few a second, so only
    // the checker's longer time bases get records, and there the first
    // samples of a record must still show the rise.
    SimulatedInstrument instrument(0, 10.0);
    ASSERT_TRUE(instrument.Running());
    const CheckRun run =
        Check(OSC_SIGROK_LIBRARY, "--calls 500", {{"DSO_SIGROK_DRIVER", "rigol-ds"}, {"DSO_SIGROK_CONN", instrument.Conn()}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("PASS  trigger"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", 0 failed"), std::string::npos) << run.out;
}

TEST(CheckLibrary, EachMisbehaviourIsAFailureWithItsReason)
{
    struct Case
    {
        std::pair<std::string, std::string> mode;
        std::string line; // the start of the failure's line
    };
    const Case cases[] = {
        {{"TESTSIG_VALUES", "0.01,nan"}, "FAIL  samples finite            sample 1 is nan"},
        {{"TESTSIG_COUNT", "-5"}, "FAIL  counts                    count -5"},
        {{"TESTSIG_UNSTABLE", "1"}, "FAIL  samples stable            sample 0 read"},
        {{"TESTSIG_HANG", "1"}, "FAIL  calls return              GetSignalSamples did not return within 0.5 s"},
#ifdef OSC_SANITIZER_BUILD // the sanitizer catches the signal and ends the process itself
        {{"TESTSIG_CRASH", "1"}, "FAIL  calls                     the check's process ended with status"},
#else
        {{"TESTSIG_CRASH", "1"}, "FAIL  calls                     the library crashed: SIGSEGV"},
#endif
        // However quickly its calls return, the exit comes while one is inside.
        {{"TESTSIG_EXIT_CRASH", "1"}, "FAIL  exit during a call"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.first + "=" + c.mode.second);
        const CheckRun run = Check(OSC_TEST_SIGNAL, kQuick, {c.mode});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("\n" + c.line), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("failed\n"), std::string::npos) << "no summary line\n" << run.out;
    }
}

TEST(CheckLibrary, WhatCannotBeCheckedSaysWhyInOneLine)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/libDigital_Oscilloscope.so", "cannot open shared object file"},
        {OSC_NOT_A_LIBRARY, "invalid ELF header"},
        {OSC_NO_EXPORTS, "does not export Initialize and GetSignalSamples"},
    };
    for (const auto& c : cases) {
        const CheckRun run = Check(c.first);
        EXPECT_EQ(run.status, 2) << c.first;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.second), std::string::npos) << run.err;
    }
    EXPECT_EQ(Check(OSC_STAND_IN, "--deadline").status, 2);
}
