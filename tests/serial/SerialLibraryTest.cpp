// SPDX-License-Identifier: MIT
// The serial library through its exports, loaded as the program loads a
// signal library, its settings from a settings file of the test's own
// (XDG_CONFIG_HOME) and from the environment. One process a test: the
// library reads its settings once.
#include "HeldRecord.h"
#include "Request.h"
#include "SignalSource.h"
#include "SimulatedBoard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

struct SerialLibrary : testing::Test
{
    void SetUp() override
    {
        char folder[] = "/tmp/serial-library-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        link = m_folder + "/by-id/usb-Simulated_Board-if00";
        ASSERT_EQ(mkdir((m_folder + "/oscilloscope").c_str(), 0700), 0);
        setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
        m_said = m_folder + "/stderr";
        m_savedStderr = dup(2);
        const int log = open(m_said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(log, 2);
        close(log);
    }

    void TearDown() override
    {
        board.reset();
        dup2(m_savedStderr, 2);
        close(m_savedStderr);
        if (HasFailure())
            for (const auto& line : Said())
                std::printf("  said: %s\n", line.c_str());
        std::system(("rm -rf '" + m_folder + "'").c_str());
    }

    void WriteSettingsFile(const std::string& text)
    {
        std::ofstream(m_folder + "/oscilloscope/sources.conf") << text;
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

    std::vector<std::string> Said() const
    {
        std::ifstream in(m_said);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string link;
    std::unique_ptr<SimulatedBoard> board;
    void (*initialize)() = nullptr;
    ISignalSamples* (*getSamples)(IDataRequest*) = nullptr;
    std::vector<double> last;

private:
    std::string m_folder;
    std::string m_said;
    int m_savedStderr = -1;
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
    const std::vector<std::string> said = Said();
    ASSERT_GE(said.size(), 2u);
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& line) {
                                return line.find("line 5: unknown setting 'DSO_SERAIL_BAUD'") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& line) {
                                return line.find("line 6: 'oops' is not NAME=value") != std::string::npos;
                            }),
              1);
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
    const std::vector<std::string> said = Said();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("DSO_SERIAL_BAUD='1200'"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("bootloader"), std::string::npos) << said[0];
}
