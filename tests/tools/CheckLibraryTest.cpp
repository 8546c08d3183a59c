// SPDX-License-Identifier: MIT
// The checker for signal-library authors, run as they run it: on the
// libraries this project ships, on the test library's misbehaving modes and
// on files that are no signal library at all.
#include "CheckerRuns.h"
#include "ScratchFolder.h"
#include "SimulatedBoard.h"
#include "SimulatedInstrument.h"
#include "SoundServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
CheckRun Check(const std::string& library, const std::string& options = "", const Environment& env = {})
{
    return RunChecker(OSC_CHECK_LIBRARY, library, options, env);
}
} // namespace

TEST(CheckLibrary, TheStandInPasses)
{
    const CheckRun run = Check(OSC_STAND_IN, "--json --calls 500");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\"failed\": 0}"), std::string::npos) << run.out;
    std::vector<std::string> checks{"load",  "Initialize",    "calls return",  "counts",
                                    "samples finite", "samples stable", "trigger", "nulls",
                                    "Initialize during a call", "exit during a call"};
#if !defined(OSC_SANITIZER_BUILD) && !defined(OSC_EMULATED_RUN)
    // A sanitizer's own memory grows with every thread, and so does
    // qemu-user's (some 40 kB for each thread started and ended).
    checks.push_back("soak");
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

TEST(CheckLibrary, TheSerialLibraryPassesOnASimulatedBoard)
{
    ScratchFolder folder;
    // A 1 kHz square printed as text lines, 48 a millisecond.
    SimulatedBoard board(folder.BoardLink(), TextSquare(48, "30", "-30"), 48000);
    const CheckRun run = Check(OSC_SERIAL_LIBRARY, "--calls 500",
                               {{"DSO_SERIAL_PORT", board.Link()}, {"DSO_SERIAL_RATE", "48000"},
                                {"XDG_CONFIG_HOME", folder.Path()}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("PASS  trigger"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", 0 failed"), std::string::npos) << run.out;
}

TEST(CheckLibrary, EachMisbehaviourIsAFailureWithItsReason)
{
#ifdef OSC_SANITIZER_BUILD // the sanitizer catches the signal and ends the process itself
    std::vector<Misbehaviour> cases = Misbehaviours("the check's process ended with status");
#else
    std::vector<Misbehaviour> cases = Misbehaviours("the library crashed: SIGSEGV");
#endif
    // However quickly its calls return, the exit comes while one is inside.
    cases.push_back({{"TESTSIG_EXIT_CRASH", "1"}, "FAIL  exit during a call"});
#ifndef OSC_SANITIZER_BUILD // ThreadSanitizer waits a second at exit: the call is taken for hung first
    // A library that ends the process itself: its exit status, no crash.
    cases.push_back({{"TESTSIG_EXIT_STATUS", "-1"}, "FAIL  calls                     the check's process ended with status 255"});
#endif
    for (const Misbehaviour& c : cases) {
        SCOPED_TRACE(c.mode.first + "=" + c.mode.second);
        const CheckRun run = Check(OSC_TEST_SIGNAL, kQuickCheck, {c.mode});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("\n" + c.line), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("failed\n"), std::string::npos) << "no summary line\n" << run.out;
    }
}

TEST(CheckLibrary, CallsThatTakeUpToTheDeadlinePassAndLongerOnesFail)
{
#ifdef OSC_SANITIZER_BUILD
    GTEST_SKIP() << "timing alone, a minute of waiting: the plain build and the Windows checker run it";
#endif
    for (const SlowLibrary& c : SlowLibraries()) {
        SCOPED_TRACE("calls of " + c.delayMs + " ms");
        const CheckRun run = Check(OSC_TEST_SIGNAL, kSlowCheck, {{"TESTSIG_DELAY_MS", c.delayMs}});
        if (c.passes) {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_NE(run.out.find(", 0 failed"), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_NE(run.out.find("FAIL  calls return              GetSignalSamples did not return within 0.5 s"),
                      std::string::npos)
                << run.out;
        }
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
