// SPDX-License-Identifier: MIT
// The Windows program under Wine, started as a Windows user starts it from
// the unpacked zip: its window, a live trace on an exact graticule, a close
// that ends it with 0; and another Digital_Oscilloscope.dll put beside it in
// the stand-in's place.
// gtest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "RecordPicture.h"
#include "NetworkBoard.h"
#include "SimulatedBoard.h"
#include "SoundServers.h"

#include <X11/Xutil.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>

#include <sys/socket.h>
#include <sys/wait.h>

namespace
{
namespace fs = std::filesystem;

// A folder with the program and a signal library, as a user unpacks it.
class ProgramFolder
{
public:
    explicit ProgramFolder(const std::string& library)
    {
        char path[] = "/tmp/scope-windows-XXXXXX";
        m_path = mkdtemp(path);
        fs::copy_file(fs::path(OSC_WINDOWS_BIN) / "oscilloscope.exe", m_path / "oscilloscope.exe");
        fs::copy_file(library, m_path / "Digital_Oscilloscope.dll");
    }
    ~ProgramFolder() { fs::remove_all(m_path); }
    std::string Program() const { return (m_path / "oscilloscope.exe").string(); }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

// Wine shows the Unix file system to Windows programs as drive Z:.
std::string WindowsPath(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

using Rgb = std::vector<std::uint8_t>;

bool IsGreen(const std::uint8_t* p)
{
    return p[0] == 0 && p[1] == 255 && p[2] == 0;
}
bool IsBlack(const std::uint8_t* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// Where the panel lies in the window's X picture (Wine draws the title bar
// and frame itself, so the client area's offset is not known beforehand):
// the one place where every graticule dot is green and every pixel of the
// 400 x 200 rectangle pure black or green.
bool FindPanel(const Rgb& rgb, int width, int height, int& panelX, int& panelY)
{
    auto at = [&](int x, int y) { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; };
    for (int oy = 0; oy + kPanelHeight <= height; ++oy)
        for (int ox = 0; ox + kPanelWidth <= width; ++ox) {
            bool dots = true;
            for (int y = 0; y < kPanelHeight && dots; y += 5)
                for (int x = 0; x < kPanelWidth && dots; x += 5)
                    dots = !GraticuleDot(x, y) || IsGreen(at(ox + x, oy + y));
            if (!dots)
                continue;
            bool pure = true;
            for (int y = 0; y < kPanelHeight && pure; ++y)
                for (int x = 0; x < kPanelWidth && pure; ++x)
                    pure = IsGreen(at(ox + x, oy + y)) || IsBlack(at(ox + x, oy + y));
            if (pure) {
                panelX = ox;
                panelY = oy;
                return true;
            }
        }
    return false;
}

// The program under Wine and its window.
struct WineScope
{
    WineScope(const std::string& program, const std::vector<std::pair<std::string, std::string>>& env)
        : process({program}, env, false)
    {
        // The first start in a prefix loads more of Wine: allow for it.
        window = x.WaitForWindow(process.Pid(), "Oscilloscope", 60000);
        XWindowAttributes attributes{};
        if (window && XGetWindowAttributes(x.Raw(), window, &attributes)) {
            width = attributes.width;
            height = attributes.height;
        }
    }

    Rgb GrabWindow() { return x.Grab(window, 0, 0, width, height); }

    // Finds the panel once it is painted; false if it never shows.
    bool LocatePanel(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            if (FindPanel(GrabWindow(), width, height, panelX, panelY))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    Rgb GrabPanel() { return x.Grab(window, panelX, panelY, kPanelWidth, kPanelHeight); }

    XDisplay x;
    ScopeProcess process;
    Window window = 0;
    int width = 0, height = 0;
    int panelX = 0, panelY = 0;
};

// Columns of the panel with a green pixel off the graticule.
int TracedColumns(const Rgb& panel)
{
    int traced = 0;
    for (int x = 0; x < kPanelWidth; ++x) {
        bool green = false;
        for (int y = 0; y < kPanelHeight && !green; ++y)
            green = !GraticuleDot(x, y) && IsGreen(&panel[(static_cast<std::size_t>(y) * kPanelWidth + x) * 3]);
        traced += green;
    }
    return traced;
}

unsigned long CountIn(const std::string& path)
{
    std::ifstream in(path);
    unsigned long count = 0;
    in >> count;
    return count;
}

} // namespace

TEST(WindowsProgram, StandInShowsALiveTraceAndClosesWithZero)
{
    ProgramFolder folder(fs::path(OSC_WINDOWS_BIN) / "Digital_Oscilloscope.dll");
    const std::string stats = folder.File("stats.txt");
    WineScope scope(folder.Program(), {{"DSO_STATS", WindowsPath(stats)}});
    ASSERT_NE(scope.window, 0u) << "no window \"Oscilloscope\"";
    EXPECT_GE(scope.width, 771);
    EXPECT_GE(scope.height, 352);
    ASSERT_TRUE(scope.LocatePanel(20000)) << "no panel with the graticule and pure black and green pixels";

    // The stand-in's 40 mV sine crosses the screen: nearly every column has
    // a green pixel off the graticule, and new records keep coming.
    const unsigned long before = CountIn(stats);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Rgb panel = scope.GrabPanel();
    ASSERT_EQ(FirstDifference(panel, [&](int x, int y) {
                  const std::uint8_t* p = &panel[(static_cast<std::size_t>(y) * kPanelWidth + x) * 3];
                  return IsGreen(p) || GraticuleDot(x, y);
              }),
              "")
        << "not pure black and green, or a graticule dot missing";
    EXPECT_GE(TracedColumns(panel), 390);
    EXPECT_GT(CountIn(stats), before + 10) << "the sweeps stand still";

    ExpectCloseHidesAtOnceAndExitsZero(scope.x, scope.process, scope.window);
}

TEST(WindowsProgram, AnotherLibraryInTheStandInsPlaceDrawsItsSamplesExactly)
{
    ProgramFolder folder(OSC_WINDOWS_TEST_SIGNAL);
    WineScope scope(folder.Program(), {{"TESTSIG_COUNT", "1000"}, {"TESTSIG_VALUES", "0.025"}});
    ASSERT_NE(scope.window, 0u) << "no window \"Oscilloscope\"";
    ASSERT_TRUE(scope.LocatePanel(20000));
    // 25 mV at the default 0.5 mV per pixel: row 50, columns 0 to 398 (the
    // last end point is not drawn), over the graticule.
    std::string difference;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        difference = FirstDifference(scope.GrabPanel(),
                                     [](int x, int y) { return (y == 50 && x <= 398) || GraticuleDot(x, y); });
    } while (!difference.empty() && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(difference, "");

    ExpectCloseHidesAtOnceAndExitsZero(scope.x, scope.process, scope.window);
}

namespace
{
// The Windows program on the sound input: Windows' sound system under Wine
// is a private PulseAudio whose default input is the monitor of a mono
// 48 kHz null sink.
// Waits until the panel shows `square` (one 1 kHz period) still: the same
// exact picture for half a second (an untriggered trace moves).
void ExpectStillPictureOf(WineScope& scope, const std::vector<float>& square, int timeoutMs)
{
    const PixelBuffer expected = PictureOfRecord(square);
    auto lit = [&expected](int px, int py) { return expected.IsGreen(px, py); };
    std::string difference;
    const auto standsStill = [&] {
        for (int i = 0; i < 10; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!(difference = FirstDifference(scope.GrabPanel(), lit)).empty())
                return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitFor(standsStill, timeoutMs)) << "last difference at " << difference;
}

struct WineSoundScope
{
    WineSoundScope() : folder(OSC_WINDOWS_SOUND_LIBRARY) {}

    void ExpectStillPictureOf(const std::vector<float>& square, int timeoutMs)
    {
        ::ExpectStillPictureOf(*scope, square, timeoutMs);
    }

    PulseServer server;
    ProgramFolder folder;
    std::unique_ptr<WineScope> scope;
};
} // namespace

TEST(WindowsSoundInput, ASquareStandsStillOnItsExactRowsAndComesBackAfterTheServerRestarts)
{
    WineSoundScope sound;
    ASSERT_TRUE(sound.server.Ready());
    auto player = std::make_unique<Player>(sound.server, SquarePeriod(48, 0.03f, -0.03f));
    sound.scope = std::make_unique<WineScope>(sound.folder.Program(), sound.server.ClientEnvironment());
    ASSERT_NE(sound.scope->window, 0u) << "no window \"Oscilloscope\"";
    ASSERT_TRUE(sound.scope->LocatePanel(20000));
    // +-30 mV at the default settings: rows 40 and 160. Wine's first frames
    // come a second or two after the capture starts.
    sound.ExpectStillPictureOf(SquarePeriod(48, 0.03f, -0.03f), 15000);

    // The sound server crashes and comes back with another signal: the
    // trace follows by itself.
    player.reset();
    sound.server.Kill();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(sound.server.Start());
    player = std::make_unique<Player>(sound.server, SquarePeriod(48, 0.015f, -0.045f));
    sound.ExpectStillPictureOf(SquarePeriod(48, 0.015f, -0.045f), 20000);

    ExpectCloseHidesAtOnceAndExitsZero(sound.scope->x, sound.scope->process, sound.scope->window);
}

// The moments of a close: while samples flow, with the server gone, and
// just after it came back (the capture is opening the input again).
enum class CloseMoment
{
    Capturing,
    ServerGone,
    ServerJustBack,
};

class WindowsSoundClose : public ::testing::TestWithParam<CloseMoment>
{
};

TEST_P(WindowsSoundClose, ExitsWithZero)
{
    const CloseMoment moment = GetParam();
    WineSoundScope sound;
    Player player(sound.server, SquarePeriod(48, 0.03f, -0.03f));
    sound.scope = std::make_unique<WineScope>(sound.folder.Program(), sound.server.ClientEnvironment());
    ASSERT_NE(sound.scope->window, 0u);
    ASSERT_TRUE(sound.scope->LocatePanel(20000));
    sound.ExpectStillPictureOf(SquarePeriod(48, 0.03f, -0.03f), 15000);
    if (moment != CloseMoment::Capturing) {
        sound.server.Kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (moment == CloseMoment::ServerJustBack) {
        ASSERT_TRUE(sound.server.Start());
    }
    ExpectCloseHidesAtOnceAndExitsZero(sound.scope->x, sound.scope->process, sound.scope->window);
}

INSTANTIATE_TEST_SUITE_P(WindowsSoundInput, WindowsSoundClose,
                         ::testing::Values(CloseMoment::Capturing, CloseMoment::ServerGone,
                                           CloseMoment::ServerJustBack),
                         [](const ::testing::TestParamInfo<CloseMoment>& info) {
                             switch (info.param) {
                             case CloseMoment::Capturing:
                                 return "WhileCapturing";
                             case CloseMoment::ServerGone:
                                 return "WithTheServerGone";
                             default:
                                 return "WithTheServerJustBack";
                             }
                         });

namespace
{
// The installer as a Windows user or an IT department runs it, in this
// test's Wine prefix.
class Installer
{
public:
    Installer() : m_dir(MakeTemp()) {}
    ~Installer() { fs::remove_all(m_dir); }

    // Runs a Windows command line through a .cmd file: Wine quotes every
    // argument that holds a space when it passes it on, and setup's /D= must
    // come unquoted. Waits for it; its exit status (-1 if it did not end).
    int Run(const std::string& commandLine)
    {
        const fs::path script = m_dir / "run.cmd";
        std::ofstream(script) << "@" << commandLine << "\r\n"; // "@": not echoed
        ScopeProcess cmd({"cmd", "/c", WindowsPath(script.string())}, {}, false);
        int status = 0;
        if (!cmd.WaitExit(120000, status))
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int Install(const std::string& options = "")
    {
        return Run("\"" + WindowsPath(OSC_WINDOWS_SETUP) + "\" /S" + options);
    }

    // What Wine's reg.exe says of our key in the 64-bit view; empty if the
    // key is not there.
    std::string UninstallKey()
    {
        const std::string out = (m_dir / "reg.txt").string();
        RunCommand("'" OSC_PROGRAM "' reg query '" + std::string(kUninstallKey) + "' /reg:64 >'" + out + "' 2>/dev/null");
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("DisplayName") == std::string::npos ? "" : text;
    }

    static constexpr const char* kUninstallKey =
        "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Oscilloscope";

private:
    static fs::path MakeTemp()
    {
        char path[] = "/tmp/scope-setup-XXXXXX";
        return mkdtemp(path);
    }
    fs::path m_dir;
};

fs::path DriveC()
{
    return fs::path(std::getenv("WINEPREFIX")) / "drive_c";
}

fs::path Shortcut(const std::string& name = "Oscilloscope")
{
    return DriveC() / "ProgramData/Microsoft/Windows/Start Menu/Programs" / (name + ".lnk");
}

std::string Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether `text` holds `what` in 8-bit or in UTF-16 characters.
bool Holds(const std::string& text, const std::string& what)
{
    std::string wide;
    for (char c : what) {
        wide += c;
        wide += '\0';
    }
    return text.find(what) != std::string::npos || text.find(wide) != std::string::npos;
}

const char* const kInstalled[] = {"oscilloscope.exe", "oscilloscope-check-library.exe", "Digital_Oscilloscope.dll",
                                  "SignalSource.h", "README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt",
                                  "Sound input/oscilloscope.exe",
                                  "Sound input/Digital_Oscilloscope.dll", "Serial port/oscilloscope.exe",
                                  "Serial port/Digital_Oscilloscope.dll"};
} // namespace

TEST(WindowsInstaller, InstallsWhereAskedRunsAndUninstallsWithoutATrace)
{
    struct Case
    {
        std::string options;  // after /S
        fs::path folder;      // where the files go, on drive C:
        std::string windows;  // and its Windows name
    };
    const Case cases[] = {{"", DriveC() / "Program Files/Oscilloscope", "C:\\Program Files\\Oscilloscope"},
                          {" /D=C:\\Test Instruments\\Scope", DriveC() / "Test Instruments/Scope",
                           "C:\\Test Instruments\\Scope"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows);
        Installer setup;
        ASSERT_EQ(setup.Install(c.options), 0);

        // The files are the built ones, beside the uninstaller.
        for (const char* file : kInstalled)
            EXPECT_EQ(Contents(c.folder / file),
                      Contents(fs::path(OSC_WINDOWS_STAGE) / file))
                << file;
        EXPECT_TRUE(fs::exists(c.folder / "Uninstall.exe"));
        // The Start-menu entries point at the program and at its copies
        // beside the sound input and the serial port.
        ASSERT_TRUE(fs::exists(Shortcut()));
        EXPECT_TRUE(Holds(Contents(Shortcut()), c.windows + "\\oscilloscope.exe"));
        const fs::path soundShortcut = Shortcut("Oscilloscope (sound input)");
        ASSERT_TRUE(fs::exists(soundShortcut));
        EXPECT_TRUE(Holds(Contents(soundShortcut), c.windows + "\\Sound input\\oscilloscope.exe"));
        const fs::path serialShortcut = Shortcut("Oscilloscope (serial port)");
        ASSERT_TRUE(fs::exists(serialShortcut));
        EXPECT_TRUE(Holds(Contents(serialShortcut), c.windows + "\\Serial port\\oscilloscope.exe"));
        // The installed programs' entry, in the 64-bit view.
        const std::string key = setup.UninstallKey();
        const std::vector<std::string> values = {
              "DisplayName    REG_SZ    Oscilloscope", "DisplayVersion    REG_SZ    " OSC_VERSION,
              std::string("Publisher    REG_SZ    ") + OSC_VENDOR,
              "DisplayIcon    REG_SZ    " + c.windows + "\\oscilloscope.exe",
              "InstallLocation    REG_SZ    " + c.windows,
              "UninstallString    REG_SZ    \"" + c.windows + "\\Uninstall.exe\"",
              "QuietUninstallString    REG_SZ    \"" + c.windows + "\\Uninstall.exe\" /S",
              "NoModify    REG_DWORD    0x1", "NoRepair    REG_DWORD    0x1", "EstimatedSize    REG_DWORD    0x"};
        for (const std::string& value : values)
            EXPECT_NE(key.find(value), std::string::npos) << value << "\n" << key;

        // The installed program shows the stand-in's live trace.
        {
            WineScope scope((c.folder / "oscilloscope.exe").string(), {});
            ASSERT_NE(scope.window, 0u);
            ASSERT_TRUE(scope.LocatePanel(20000));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_GE(TracedColumns(scope.GrabPanel()), 390);
            ExpectCloseHidesAtOnceAndExitsZero(scope.x, scope.process, scope.window);
        }

        // Uninstalled silently: nothing of ours is left. The uninstaller
        // runs on from a copy of itself after Uninstall.exe has ended, and
        // removes the files first: wait for the last of it.
        EXPECT_EQ(setup.Run("\"" + c.windows + "\\Uninstall.exe\" /S"), 0);
        const auto gone = [&] {
            return !fs::exists(c.folder) && !fs::exists(Shortcut()) &&
                   !fs::exists(Shortcut("Oscilloscope (sound input)")) &&
                   !fs::exists(Shortcut("Oscilloscope (serial port)")) && setup.UninstallKey().empty();
        };
        WaitFor(gone, 30000);
        EXPECT_FALSE(fs::exists(c.folder));
        EXPECT_FALSE(fs::exists(Shortcut()));
        EXPECT_FALSE(fs::exists(Shortcut("Oscilloscope (sound input)")));
        EXPECT_FALSE(fs::exists(Shortcut("Oscilloscope (serial port)")));
        EXPECT_EQ(setup.UninstallKey(), "");
    }
}

namespace
{
// The Windows program on a serial port, as a Windows user starts it from
// the Start menu: its settings in the user's sources.conf, the board on
// COM5, which Wine maps to dosdevices/com5 in the prefix: a link to the
// simulated board's pseudo-terminal.
struct WineSerialScope
{
    explicit WineSerialScope(const std::string& conf = "# the board\r\nDSO_SERIAL_PORT=COM5\r\nDSO_SERIAL_RATE=48000\r\n")
        : folder(OSC_WINDOWS_SERIAL_LIBRARY),
          settings(DriveC() / "users" / getpwuid(getuid())->pw_name / "AppData/Roaming/Oscilloscope"),
          link((fs::path(std::getenv("WINEPREFIX")) / "dosdevices/com5").string())
    {
        fs::create_directories(settings);
        std::ofstream(settings / "sources.conf") << conf;
    }
    ~WineSerialScope()
    {
        scope.reset();
        fs::remove_all(settings);
        fs::remove(link);
    }

    ProgramFolder folder;
    fs::path settings;
    std::string link;
    std::unique_ptr<WineScope> scope;
};
} // namespace

TEST(WindowsSerialInput, ASquareOnItsExactRowsComesBackAfterAReplugAndClosesWithZero)
{
    WineSerialScope serial;
    SimulatedBoard board(serial.link, TextSquare(48, "30", "-30"), 48000);
    serial.scope = std::make_unique<WineScope>(serial.folder.Program(), std::vector<std::pair<std::string, std::string>>{});
    ASSERT_NE(serial.scope->window, 0u) << "no window \"Oscilloscope\"";
    ASSERT_TRUE(serial.scope->LocatePanel(20000));
    ExpectStillPictureOf(*serial.scope, SquarePeriod(48, 0.03f, -0.03f), 15000);

    // Unplugged, then back behind the same COM5 with another signal.
    board.Unplug();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    board.SetPeriod(TextSquare(48, "15", "-45"));
    board.PlugIn();
    ExpectStillPictureOf(*serial.scope, SquarePeriod(48, 0.015f, -0.045f), 15000);
    ExpectCloseHidesAtOnceAndExitsZero(serial.scope->x, serial.scope->process, serial.scope->window);
}

TEST(WindowsSerialInput, ClosesWithZeroWhileThePortIsAbsent)
{
    WineSerialScope serial;
    serial.scope = std::make_unique<WineScope>(serial.folder.Program(), std::vector<std::pair<std::string, std::string>>{});
    ASSERT_NE(serial.scope->window, 0u);
    // The panel is drawn with the first record: none comes. A few attempts
    // to open COM5.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ExpectCloseHidesAtOnceAndExitsZero(serial.scope->x, serial.scope->process, serial.scope->window);
}

namespace
{
// COM5 in the registry's list of serial ports, as the USB driver of an
// Arduino (usbser.sys) puts its port there; taken out again at the end.
struct UsbPortInRegistry
{
    UsbPortInRegistry() { Registry("add", " /d COM5 /f"); }
    ~UsbPortInRegistry() { Registry("delete", " /f"); }
    static void Registry(const std::string& verb, const std::string& rest)
    {
        RunCommand(std::string("'") + std::getenv("WINELOADER") + "' reg " + verb +
                   " 'HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM' /v '\\Device\\USBSER000'" + rest + " >/dev/null 2>&1");
    }
};
} // namespace

// The Windows library on a board over the network (Winsock under Wine, on
// 127.0.0.1): one that listens, one that connects, one that sends
// datagrams; the same still square as on COM5.
TEST(WindowsSerialInput, ABoardOverTheNetworkEachWayShowsItsSquare)
{
    using Kind = NetworkBoard::Kind;
    for (const Kind kind : {Kind::Server, Kind::Client, Kind::Datagram}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::unique_ptr<NetworkBoard> board;
        std::string address;
        if (kind == Kind::Server) {
            board = std::make_unique<NetworkBoard>(kind, "127.0.0.1", 0, TextSquare(48, "30", "-30"), 48000);
            address = "tcp://127.0.0.1:" + std::to_string(board->Port());
        } else {
            const int port = FreeLoopbackPort(kind == Kind::Client ? SOCK_STREAM : SOCK_DGRAM);
            address = std::string(kind == Kind::Client ? "tcp-listen://" : "udp://") + "127.0.0.1:" + std::to_string(port);
            board = std::make_unique<NetworkBoard>(kind, "127.0.0.1", port, TextSquare(48, "30", "-30"), 48000);
        }
        WineSerialScope serial("DSO_SERIAL_PORT=" + address + "\r\nDSO_SERIAL_RATE=48000\r\n");
        serial.scope =
            std::make_unique<WineScope>(serial.folder.Program(), std::vector<std::pair<std::string, std::string>>{});
        ASSERT_NE(serial.scope->window, 0u);
        ASSERT_TRUE(serial.scope->LocatePanel(20000));
        ExpectStillPictureOf(*serial.scope, SquarePeriod(48, 0.03f, -0.03f), 15000);
        ExpectCloseHidesAtOnceAndExitsZero(serial.scope->x, serial.scope->process, serial.scope->window);
    }
}

// Without DSO_SERIAL_PORT the library takes the USB serial port, never the
// computer's own COM1 (Linux's /dev/ttyS0 under Wine), and says it passed
// that one over.
TEST(WindowsSerialInput, WithoutAPortSettingTheUsbPortIsTakenAndTheComputersOwnPassedOver)
{
    WineSerialScope serial("DSO_SERIAL_RATE=48000\r\n");
    SimulatedBoard board(serial.link, TextSquare(48, "30", "-30"), 48000);
    UsbPortInRegistry usb;
    serial.scope = std::make_unique<WineScope>(serial.folder.Program(), std::vector<std::pair<std::string, std::string>>{});
    ASSERT_NE(serial.scope->window, 0u);
    ASSERT_TRUE(serial.scope->LocatePanel(20000));
    ExpectStillPictureOf(*serial.scope, SquarePeriod(48, 0.03f, -0.03f), 15000);
    ExpectCloseHidesAtOnceAndExitsZero(serial.scope->x, serial.scope->process, serial.scope->window);
}

namespace
{
// What the shell showed: with-wine starts it with the traces of its
// balloons and its notification area (WINE_SHELL_DEBUG=+tooltips,+systray),
// into the prefix's log.
// `from`: where this test's part begins (the earlier tests' programs had
// icons too).
std::string ShellLog(std::size_t from = 0)
{
    std::ifstream log(std::string(std::getenv("WINEPREFIX")) + ".log");
    const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    return from < text.size() ? text.substr(from) : "";
}
} // namespace

// A fault is a balloon of an icon in the notification area, titled with the
// source and saying the cause; the icon stays while the fault lasts and
// goes when the board delivers.
TEST(WindowsSerialInput, AFaultIsABalloonWhoseIconGoesWhenTheBoardDelivers)
{
    const std::size_t before = ShellLog().size();
    WineSerialScope serial;
    serial.scope = std::make_unique<WineScope>(serial.folder.Program(), std::vector<std::pair<std::string, std::string>>{});
    ASSERT_NE(serial.scope->window, 0u);
    XDisplay& x = serial.scope->x;
    // Wine's shell shows the icon (in a window of its own without a
    // desktop's tray; Wine 8 and 10 name it differently) and its balloon.
    EXPECT_TRUE(WaitFor([&] { return ShellLog(before).find("now 1 icons") != std::string::npos; }, 15000))
        << "no icon in the notification area:\n" << ShellLog(before);
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string log = ShellLog(before);
            return log.find("title = L\"Oscilloscope: serial port\"") != std::string::npos &&
                   log.find("add text L\"No port COM5 (is the board plugged in?); the serial ports here: ") !=
                       std::string::npos;
        },
        10000))
        << "no balloon said it:\n" << ShellLog(before);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(ShellLog(before).find("now 0 icons"), std::string::npos) << "the icon went while the fault lasts";

    SimulatedBoard board(serial.link, TextSquare(48, "30", "-30"), 48000);
    ASSERT_TRUE(serial.scope->LocatePanel(20000));
    ExpectStillPictureOf(*serial.scope, SquarePeriod(48, 0.03f, -0.03f), 15000);
    EXPECT_TRUE(WaitFor([&] { return ShellLog(before).find("now 0 icons") != std::string::npos; }, 5000))
        << "the icon stays after the board delivers";
    ExpectCloseHidesAtOnceAndExitsZero(x, serial.scope->process, serial.scope->window);
}

// With no USB serial port and no setting, the balloon says that the
// computer's own COM1 was passed over.
TEST(WindowsSerialInput, WithNoUsbPortTheBalloonNamesThePortPassedOver)
{
    const std::size_t before = ShellLog().size();
    WineSerialScope serial("DSO_SERIAL_RATE=48000\r\n");
    serial.scope = std::make_unique<WineScope>(serial.folder.Program(), std::vector<std::pair<std::string, std::string>>{});
    ASSERT_NE(serial.scope->window, 0u);
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string log = ShellLog(before);
            return log.find("add text L\"No USB serial port found (passed over COM1: not USB, the computer's own or "
                            "Bluetooth's); waiting for a board to be plugged in") != std::string::npos;
        },
        15000))
        << "no balloon said it:\n" << ShellLog(before);
    ExpectCloseHidesAtOnceAndExitsZero(serial.scope->x, serial.scope->process, serial.scope->window);
}
