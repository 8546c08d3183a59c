// SPDX-License-Identifier: MIT
// The first minute with each source, as a new user has it: the bare
// graticule while a source has nothing to show yet, a signal the threshold
// misses shown untriggered, and every example the manual and the man pages
// give, followed as written against a simulated board, instrument or sound
// server, showing its trace.
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "NetworkBoard.h"
#include "ScratchFolder.h"
#include "SimulatedBoard.h"
#include "SimulatedInstrument.h"
#include "SoundServers.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace
{
using Environment = std::vector<std::pair<std::string, std::string>>;

// Columns of the panel in which the trace shows (graticule dots left out).
int TraceColumns(const std::vector<std::uint8_t>& rgb)
{
    if (rgb.size() != static_cast<std::size_t>(kPanelWidth) * kPanelHeight * 3)
        return 0;
    int columns = 0;
    for (int x = 0; x < kPanelWidth; ++x)
        for (int y = 0; y < kPanelHeight; ++y)
            if (rgb[(static_cast<std::size_t>(y) * kPanelWidth + x) * 3 + 1] == 255 && !GraticuleDot(x, y)) {
                ++columns;
                break;
            }
    return columns;
}

bool ShowsATrace(XDisplay& x, Window window, int timeoutMs)
{
    return WaitFor([&] { return TraceColumns(GrabPanel(x, window)) >= 300; }, timeoutMs);
}

std::string LibraryDir(const std::string& source)
{
    if (source == "sound")
        return OSC_SOUND_LIBRARY_DIR;
    if (source == "sigrok")
        return OSC_SIGROK_LIBRARY_DIR;
    if (source == "serial")
        return OSC_SERIAL_LIBRARY_DIR;
    return "";
}

// Picks the third entry of a value choice (500 mV, 25 ms) as a hand does.
bool ChooseThird(XDisplay& x, Window window, int cx, int cy)
{
    if (!ClickAt(x, window, cx, cy))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return PressKeys("Down Down Return");
}

// An ESP32's analogRead (12 bits) of a sine around 1.65 V, 40 samples a
// period, as text lines.
NetworkBoard::Samples Esp32Sine()
{
    NetworkBoard::Samples lines;
    for (int i = 0; i < 40; ++i)
        lines.push_back(std::to_string(static_cast<int>(2048 + 1600 * std::sin(2 * M_PI * i / 40.0))) + "\r\n");
    return lines;
}

// An Arduino's analogRead of a 0-5 V sine around 2.5 V, 40 samples a
// period, as text lines.
SimulatedBoard::Samples ArduinoSine()
{
    SimulatedBoard::Samples lines;
    for (int i = 0; i < 40; ++i)
        lines.push_back(std::to_string(static_cast<int>(512 + 400 * std::sin(2 * M_PI * i / 40.0))) + "\r\n");
    return lines;
}

// A page of the docs or a man page as a reader meets it: roff's escaped
// hyphens as hyphens, every run of white space one space.
std::string Page(const std::string& path)
{
    std::ifstream in(std::string(OSC_SOURCE_DIR) + "/" + path);
    std::stringstream text;
    text << in.rdbuf();
    std::string page, word;
    std::string raw = text.str();
    for (std::size_t at; (at = raw.find("\\-")) != std::string::npos;)
        raw.replace(at, 2, "-");
    std::istringstream words(raw);
    while (words >> word)
        page += (page.empty() ? "" : " ") + word;
    return page;
}

// The NAME=value settings of an example, with what names a machine of the
// page's own (a port, an address, a sound card) put for the test's.
Environment Settings(const std::string& example, const std::map<std::string, std::string>& here)
{
    Environment settings;
    std::istringstream words(example);
    for (std::string word; words >> word;) {
        const std::size_t equals = word.find('=');
        if (word.rfind("DSO_", 0) != 0 || equals == std::string::npos)
            continue;
        std::string value = word.substr(equals + 1);
        const auto mine = here.find(value);
        settings.emplace_back(word.substr(0, equals), mine == here.end() ? value : mine->second);
    }
    return settings;
}

// The source an example starts: "--source NAME" or "oscilloscope-source
// NAME"; the stand-in otherwise.
std::string SourceOf(const std::string& example)
{
    for (const std::string marker : {"--source ", "oscilloscope-source "}) {
        const std::size_t at = example.find(marker);
        if (at != std::string::npos) {
            std::istringstream rest(example.substr(at + marker.size()));
            std::string name;
            rest >> name;
            return name;
        }
    }
    return "simulated";
}
} // namespace

// Nothing to show yet (no board, no sound server, an instrument that does
// not answer, a driver libsigrok does not have): the bare graticule within
// a second of the window, and the window closes as always.
TEST(FirstMinute, EachSourceWithNothingSetRightShowsTheGraticuleWithinASecond)
{
    ScratchFolder folder;
    struct Case
    {
        const char* name;
        const char* source;
        Environment settings;
    };
    const Case cases[] = {
        {"no board", "serial", {{"DSO_SERIAL_PORT", folder.BoardLink()}}},
        {"no sound server", "sound", {{"PULSE_SERVER", "unix:" + folder.Path() + "/none"}}},
        {"no instrument", "sigrok", {{"DSO_SIGROK_DRIVER", "rigol-ds"}, {"DSO_SIGROK_CONN", "tcp-raw/127.0.0.1/9"}}},
        {"no such driver", "sigrok", {{"DSO_SIGROK_DRIVER", "no-such-scope"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Environment env = c.settings;
        env.emplace_back("LD_LIBRARY_PATH", LibraryDir(c.source));
        env.emplace_back("XDG_CONFIG_HOME", folder.Path()); // no settings file of the user's
        env.emplace_back("DSO_NOTIFY", "off");
        XDisplay x;
        ScopeProcess scope({}, env, false);
        const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
        ASSERT_NE(window, 0u);
        std::string difference;
        EXPECT_TRUE(WaitFor([&] { return (difference = FirstDifference(GrabPanel(x, window), GraticuleDot)).empty(); },
                            1000))
            << "not the bare graticule a second after the window: first difference at " << difference;
        ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
    }
}

// A signal on the screen that never rises through the threshold (1 mV):
// shown untriggered within a second.
TEST(FirstMinute, ASignalTheThresholdMissesShowsWithinASecond)
{
    ScratchFolder folder;
    SimulatedBoard board(folder.BoardLink(), TextSquare(48, "-10", "-30"), 48000);
    struct Case
    {
        const char* name;
        const char* source;
        Environment settings;
    };
    const Case cases[] = {
        {"stand-in, 0.5 mV", "simulated", {{"DSO_AMPLITUDE", "0.5"}}},
        {"serial, -10 to -30 mV", "serial", {{"DSO_SERIAL_PORT", board.Link()}, {"DSO_SERIAL_RATE", "48000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Environment env = c.settings;
        env.emplace_back("LD_LIBRARY_PATH", LibraryDir(c.source));
        env.emplace_back("XDG_CONFIG_HOME", folder.Path());
        XDisplay x;
        ScopeProcess scope({}, env, false);
        const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
        ASSERT_NE(window, 0u);
        EXPECT_TRUE(ShowsATrace(x, window, 1000)) << "no trace a second after the window";
        ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
    }
}

// Every example of the manual and the man pages, found in its page as
// written, followed: its settings (in the environment, or in the settings
// file where the page puts them there), the window set as the page says,
// and a trace on the screen.
TEST(DocumentedExamples, EachShowsItsTrace)
{
    ScratchFolder folder;
    SimulatedBoard board(folder.BoardLink(), ArduinoSine(), 1000);
    SimulatedInstrument instrument;
    ASSERT_TRUE(instrument.Running());
    PulseServer server;
    ASSERT_TRUE(server.Ready());
    Player player(server, SquarePeriod(48, 0.03f, -0.03f));

    // ESP32s on the network: one that connects, one that sends datagrams.
    const int listened = FreeLoopbackPort(SOCK_STREAM), datagrams = FreeLoopbackPort(SOCK_DGRAM);
    NetworkBoard connecting(NetworkBoard::Kind::Client, "127.0.0.1", listened, Esp32Sine(), 1000);
    NetworkBoard sending(NetworkBoard::Kind::Datagram, "127.0.0.1", datagrams, Esp32Sine(), 1000);

    // A machine's own names in the pages, and the test's in their place.
    const std::map<std::string, std::string> here = {
        {"tcp-listen://:9000", "tcp-listen://127.0.0.1:" + std::to_string(listened)},
        {"udp://:9000", "udp://127.0.0.1:" + std::to_string(datagrams)},
        {"/dev/ttyACM0", board.Link()},
        {"/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353035351F0E1A1-if00", board.Link()},
        {"tcp-raw/192.168.1.50/5555", instrument.Conn()},
        {"alsa_output.pci-0000_00_1f.3.analog-stereo.monitor", "scope.monitor"},
    };
    struct Example
    {
        const char* page;
        std::string text;     // as the page has it
        std::string window;   // what the page says to set in the window, as it says it ("" for nothing)
        bool inSettingsFile;  // the page puts the settings in the settings file
        std::string source;   // for a settings file: the source the menu entry starts
    };
    const std::string arduino = "DSO_SERIAL_RATE=1000 DSO_SERIAL_SCALE=0.4888 DSO_SERIAL_OFFSET=512";
    const Example examples[] = {
        {"docs/stand-in.md", "DSO_WAVEFORM=square DSO_FREQUENCY=250 build/bin/oscilloscope", "", false, ""},
        {"docs/sound.md", "DSO_SOUND_SOURCE=alsa_output.pci-0000_00_1f.3.analog-stereo.monitor scripts/run --source sound",
         "", false, ""},
        {"docs/sigrok.md", "scripts/run --source sigrok", "", false, ""},
        {"docs/sigrok.md", "DSO_SIGROK_DRIVER=rigol-ds DSO_SIGROK_CONN=tcp-raw/192.168.1.50/5555 scripts/run --source sigrok",
         "", false, ""},
        {"docs/serial.md", arduino + " oscilloscope-source serial", "VerticalSize set to 500 mV and TimeBase to 25 mSec",
         false, ""},
        {"docs/serial.md",
         "DSO_SERIAL_PORT=/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353035351F0E1A1-if00 "
         "DSO_SERIAL_RATE=1000 DSO_SERIAL_SCALE=0.4888 DSO_SERIAL_OFFSET=512",
         "VerticalSize set to 500 mV and TimeBase to 25 mSec", true, "serial"},
        {"docs/serial.md",
         "DSO_SERIAL_PORT=tcp-listen://:9000 DSO_SERIAL_RATE=1000 DSO_SERIAL_SCALE=0.2 DSO_SERIAL_OFFSET=2048 "
         "oscilloscope-source serial",
         "and VerticalSize 500 mV, TimeBase 25 mSec", false, ""},
        {"docs/serial.md",
         "DSO_SERIAL_PORT=udp://:9000 DSO_SERIAL_RATE=1000 DSO_SERIAL_SCALE=0.2 DSO_SERIAL_OFFSET=2048 "
         "oscilloscope-source serial",
         "and the same VerticalSize and TimeBase", false, ""},
        {"packaging/oscilloscope-source.1", "oscilloscope-source sound", "", false, ""},
        {"packaging/oscilloscope-source.1", "oscilloscope-source sigrok", "", false, ""},
        {"packaging/oscilloscope-source.1",
         "DSO_SIGROK_DRIVER=rigol-ds DSO_SIGROK_CONN=tcp-raw/192.168.1.50/5555 oscilloscope-source sigrok", "", false, ""},
        {"packaging/oscilloscope-source.1", "DSO_SERIAL_PORT=/dev/ttyACM0 " + arduino + " oscilloscope-source serial",
         "with VerticalSize 500 mV and TimeBase 25 mSec", false, ""},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(std::string(e.page) + ": " + e.text);
        const std::string page = Page(e.page);
        ASSERT_NE(page.find(e.text), std::string::npos) << "the page no longer has this example";
        ASSERT_NE(page.find(e.window), std::string::npos) << "the page no longer says: " << e.window;

        const std::string source = e.inSettingsFile ? e.source : SourceOf(e.text);
        Environment env = server.ClientEnvironment();
        env.emplace_back("LD_LIBRARY_PATH", LibraryDir(source));
        env.emplace_back("XDG_CONFIG_HOME", folder.Path());
        const Environment settings = Settings(e.text, here);
        const std::string file = folder.Path() + "/oscilloscope/sources.conf";
        mkdir((folder.Path() + "/oscilloscope").c_str(), 0700);
        std::ofstream(file).flush(); // none of the example before
        if (e.inSettingsFile) {
            std::ofstream out(file);
            for (const auto& [name, value] : settings)
                out << name << "=" << value << "\n";
        } else {
            env.insert(env.end(), settings.begin(), settings.end());
        }
        // The serial port the manual's first example leaves to "the one USB
        // serial port present": the test's board, which is not under
        // /dev/serial/by-id.
        if (source == "serial" && !e.inSettingsFile &&
            std::none_of(settings.begin(), settings.end(), [](const auto& s) { return s.first == "DSO_SERIAL_PORT"; }))
            env.emplace_back("DSO_SERIAL_PORT", board.Link());

        XDisplay x;
        ScopeProcess scope({}, env, false);
        const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
        ASSERT_NE(window, 0u);
        if (!e.window.empty()) {
            ASSERT_TRUE(ChooseThird(x, window, kVerticalSizeChoiceX, kVerticalSizeChoiceY));
            ASSERT_TRUE(ChooseThird(x, window, kTimeBaseChoiceX, kTimeBaseChoiceY));
            MoveAway();
        }
        EXPECT_TRUE(ShowsATrace(x, window, 15000)) << "no trace";
        ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
    }
}
