// SPDX-License-Identifier: MIT
// The serial library through its exports, loaded as the program loads a
// signal library, its settings from a settings file of the test's own
// (XDG_CONFIG_HOME) and from the environment. One process a test: the
// library reads its settings once.
#include "HeldRecord.h"
#include "Request.h"
#include "SignalSource.h"
#include "ScratchFolder.h"
#include "SimulatedBoard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

struct SerialLibrary : testing::Test
{
    void SetUp() override
    {
        ASSERT_EQ(mkdir((folder.Path() + "/oscilloscope").c_str(), 0700), 0);
        setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
    }

    void TearDown() override
    {
        board.reset();
        if (HasFailure())
            for (const auto& line : said.Lines())
                std::printf("  said: %s\n", line.c_str());
    }

    void WriteSettingsFile(const std::string& text)
    {
        std::ofstream(folder.Path() + "/oscilloscope/sources.conf") << text;
    }

    void Load()
    {
        void* handle = dlopen(OSC_SERIAL_LIBRARY, RTLD_NOW);
        ASSERT_NE(handle, nullptr) << dlerror();
        initialize = reinterpret_cast<void (*)()>(dlsym(handle, "Initialize"));
        getSamples = reinterpret_cast<ISignalSamples* (*)(IDataRequest*)>(dlsym(handle, "GetSignalSamples"));
        ASSERT_NE(initialize, nullptr);
        ASSERT_NE(getSamples, nullptr);
    }

    bool RecordComes(const std::vector<double>& expected, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            Request request(0.005, 1.0);
            HeldRecord record(getSamples(&request));
            if (record.set && (last = record.Samples()) == expected)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    ScratchFolder folder;
    StderrLog said{folder.Path() + "/stderr"};
    const std::string link = folder.BoardLink();
    std::unique_ptr<SimulatedBoard> board;
    void (*initialize)() = nullptr;
    ISignalSamples* (*getSamples)(IDataRequest*) = nullptr;
    std::vector<double> last;
};

std::vector<double> Square(double highVolts, double lowVolts)
{
    std::vector<double> samples;
    for (int i = 0; i < 50; ++i)
        samples.push_back(static_cast<float>(i < 25 ? highVolts : lowVolts));
    return samples;
}
} // namespace

// The port, the rate and the scale from the file; the environment's scale
// before the file's; a name no library knows and a line that is not a
// setting said once each.
TEST_F(SerialLibrary, SettingsFromTheFileAndTheEnvironmentFirst)
{
    board = std::make_unique<SimulatedBoard>(link, TextSquare(50, "30", "-30"), 10000);
    WriteSettingsFile("# the board on my desk\n"
                      "DSO_SERIAL_PORT=" + link + "\n"
                      "DSO_SERIAL_RATE = 10000\n"
                      "DSO_SERIAL_SCALE=5\n"
                      "DSO_SERAIL_BAUD=9600\n"
                      "oops\n");
    setenv("DSO_SERIAL_SCALE", "2", 1);
    Load();
    initialize();
    initialize(); // every switch-on calls it again
    EXPECT_TRUE(RecordComes(Square(0.06, -0.06), 5s)) << testing::PrintToString(last);
    const std::vector<std::string> lines = said.Lines();
    EXPECT_EQ(said.Count("line 5: unknown setting 'DSO_SERAIL_BAUD'"), 1);
    EXPECT_EQ(said.Count("line 6: 'oops' is not NAME=value"), 1);
}

// A setting that cannot be used: said once, nothing read, nothing shown.
TEST_F(SerialLibrary, ARefusedSettingIsSaidOnceAndShowsNothing)
{
    board = std::make_unique<SimulatedBoard>(link, TextSquare(50, "30", "-30"), 10000);
    WriteSettingsFile("DSO_SERIAL_PORT=" + link + "\nDSO_SERIAL_RATE=10000\nDSO_SERIAL_BAUD=1200\n");
    Load();
    for (int i = 0; i < 3; ++i)
        initialize();
    EXPECT_FALSE(RecordComes(Square(0.03, -0.03), 1500ms));
    const std::vector<std::string> lines = said.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("DSO_SERIAL_BAUD='1200'"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("bootloader"), std::string::npos) << lines[0];
}

// A settings file that cannot be read (here a folder in its place) is said
// once, with why, and the library goes on with the environment's settings.
TEST_F(SerialLibrary, AnUnreadableSettingsFileIsSaidOnce)
{
    board = std::make_unique<SimulatedBoard>(link, TextSquare(50, "30", "-30"), 10000);
    const std::string file = folder.Path() + "/oscilloscope/sources.conf";
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    setenv("DSO_SERIAL_PORT", link.c_str(), 1);
    setenv("DSO_SERIAL_RATE", "10000", 1);
    Load();
    initialize();
    initialize();
    EXPECT_TRUE(RecordComes(Square(0.03, -0.03), 5s)) << testing::PrintToString(last);
    EXPECT_EQ(said.Count("settings file " + file + " is a folder, not a file; none of its settings are used"), 1);
}
