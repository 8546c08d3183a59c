// SPDX-License-Identifier: MIT
// The library checker for Windows under Wine, run as a vendor runs it on
// their Digital_Oscilloscope.dll: on the stand-in, on the test library's
// misbehaving modes, and on files it cannot check.
#include "CheckerRuns.h"
#include "SimulatedBoard.h"
#include "SoundServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace
{
namespace fs = std::filesystem;

// Wine shows the Unix file system to Windows programs as drive Z:.
std::string WindowsPath(const fs::path& unixPath)
{
    std::string path = "Z:" + unixPath.string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

CheckRun Check(const fs::path& library, const std::string& options = "", const Environment& env = {})
{
    return RunChecker("'" OSC_WINE "' '" OSC_WINDOWS_BIN "/oscilloscope-check-library.exe'", WindowsPath(library),
                      options, env);
}

const fs::path kStandIn = fs::path(OSC_WINDOWS_BIN) / "Digital_Oscilloscope.dll";
const fs::path kTestSignal = fs::path(OSC_WINDOWS_BUILD_DIR) / "testlib/Digital_Oscilloscope.dll";
} // namespace

TEST(WindowsCheckLibrary, TheStandInPasses)
{
    // The default 2000 calls: a thread costs Wine pages that come and go, and
    // over fewer calls they can look like growth.
    const CheckRun run = Check(kStandIn, "--json");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\"failed\": 0}"), std::string::npos) << run.out;
    for (const char* check : {"load", "Initialize", "calls return", "counts", "samples finite", "samples stable",
                              "trigger", "nulls", "Initialize during a call", "soak", "exit during a call"})
        EXPECT_NE(run.out.find("{\"check\": \"" + std::string(check) + "\", \"verdict\": \"pass\""),
                  std::string::npos)
            << check << "\n" << run.out;
}

TEST(WindowsCheckLibrary, TheSoundLibraryPassesOnAPrivatePulseAudio)
{
    PulseServer server;
    ASSERT_TRUE(server.Ready());
    Player player(server, SquarePeriod(48, 0.03f, -0.03f));
    const CheckRun run = Check(OSC_WINDOWS_SOUND_LIBRARY, "", server.ClientEnvironment());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("PASS  trigger"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", 0 failed"), std::string::npos) << run.out;
}

TEST(WindowsCheckLibrary, TheSerialLibraryPassesOnASimulatedBoardBehindCom5)
{
    const std::string link = std::string(std::getenv("WINEPREFIX")) + "/dosdevices/com5";
    SimulatedBoard board(link, TextSquare(48, "30", "-30"), 48000);
    const CheckRun run = Check(OSC_WINDOWS_SERIAL_LIBRARY, "", {{"DSO_SERIAL_PORT", "COM5"}, {"DSO_SERIAL_RATE", "48000"}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("PASS  trigger"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", 0 failed"), std::string::npos) << run.out;
}

TEST(WindowsCheckLibrary, CallsThatTakeUpToTheDeadlinePassAndLongerOnesFail)
{
    for (const SlowLibrary& c : SlowLibraries()) {
        SCOPED_TRACE("calls of " + c.delayMs + " ms");
        const CheckRun run = Check(kTestSignal, kSlowCheck, {{"TESTSIG_DELAY_MS", c.delayMs}});
        EXPECT_EQ(run.status, c.passes ? 0 : 1) << run.out << run.err;
        EXPECT_NE(run.out.find(c.passes ? ", 0 failed" : "GetSignalSamples did not return within 0.5 s"),
                  std::string::npos)
            << run.out;
    }
}

TEST(WindowsCheckLibrary, EachMisbehaviourIsAFailureWithItsReason)
{
    // A crash is the exception Windows ends the process with; exit(-1) is
    // an exit status, though its code has the bits of one.
    std::vector<Misbehaviour> cases = Misbehaviours("the library crashed: exception 0xC0000005 (access violation)");
    cases.push_back({{"TESTSIG_EXIT_STATUS", "-1"}, "FAIL  calls                     the check's process ended with status -1"});
    for (const Misbehaviour& c : cases) {
        SCOPED_TRACE(c.mode.first + "=" + c.mode.second);
        const CheckRun run = Check(kTestSignal, kQuickCheck, {c.mode});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("\n" + c.line), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("failed\n"), std::string::npos) << "no summary line\n" << run.out;
    }
}

TEST(WindowsCheckLibrary, ALibraryInAFolderWithSpacesAndAccentsIsFound)
{
    // The stand-in under a name that the checker's command line and its
    // stages' command lines must carry whole.
    const fs::path folder = fs::path(testing::TempDir()) / "Prüfgeräte von Müller & Co";
    fs::create_directories(folder);
    fs::copy_file(kStandIn, folder / "Digital_Oscilloscope.dll", fs::copy_options::overwrite_existing);
    const CheckRun run = Check(folder / "Digital_Oscilloscope.dll", "--calls-per-setting 1 --calls 50");
    fs::remove_all(folder);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("PASS  load"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Müller"), std::string::npos) << run.out;
}

TEST(WindowsCheckLibrary, WhatCannotBeCheckedSaysWhyInOneLine)
{
    const std::pair<fs::path, std::string> cases[] = {
        {"/nonexistent/Digital_Oscilloscope.dll", "cannot load"},
        {fs::path(OSC_SOURCE_DIR) / "README.md", "not a Windows DLL"},
        {OSC_LINUX_STAND_IN, "not a Windows DLL"},
        {fs::path(OSC_WINDOWS_BUILD_DIR) / "testlib/no-exports/Digital_Oscilloscope.dll",
         "does not export Initialize and GetSignalSamples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const CheckRun run = Check(c.first);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.second), std::string::npos) << run.err;
    }
}
