// SPDX-License-Identifier: MIT
// What the real program's signal libraries say on the desktop: a session
// of the test's own (a private bus, dunst on the test's display, or a
// service that never answers, or none), the program started with a source
// in trouble, and what came over the bus seen by dbus-monitor.
#include <gtest/gtest.h>

#include "DesktopSession.h"
#include "E2eSupport.h"
#include "RecordPicture.h"
#include "ScratchFolder.h"
#include "SimulatedBoard.h"
#include "SoundServers.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
using Env = std::vector<std::pair<std::string, std::string>>;
using Notice = DesktopSession::Notice;

// The first notice whose title is `title` and whose text holds each of
// `parts`, answered by the service (the reply with its id follows the call
// in the monitor's record), within `timeoutMs`.
bool WaitForNotice(const DesktopSession& desktop, const std::string& title, const std::vector<std::string>& parts,
                   int timeoutMs, Notice& found)
{
    return WaitFor(
        [&] {
            for (const Notice& notice : desktop.Notices()) {
                bool all = notice.title == title && notice.id != 0;
                for (const std::string& part : parts)
                    all = all && notice.body.find(part) != std::string::npos;
                if (all) {
                    found = notice;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

// A process of the test's, in a group of its own that ends with it: by
// default one holding `path` open and locked, as a serial monitor does
// (flock, and the sleep it starts).
class PortHolder
{
public:
    explicit PortHolder(const std::string& path)
        : PortHolder("flock", {"--exclusive", path, "sleep", "120"})
    {
    }
    PortHolder(const std::string& program, const std::vector<std::string>& args)
    {
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            std::vector<char*> argv;
            for (std::string& word : words)
                argv.push_back(&word[0]);
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PortHolder() { Release(); }
    pid_t Pid() const { return m_pid; }
    void Release()
    {
        if (m_pid <= 0)
            return;
        kill(-m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// Waits until process `pid` has `path` open (the holder has started).
bool Held(pid_t pid, const std::string& path)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    return WaitFor(
        [&] {
            for (int fd = 0; fd < 16; ++fd) {
                char target[512];
                const ssize_t length = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
                if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path)
                    return true;
            }
            return false;
        },
        5000);
}

struct Notifications : testing::Test
{
    Env Environment(const std::string& library, Env more) const
    {
        more.push_back({"LD_LIBRARY_PATH", library});
        more.push_back({"XDG_CONFIG_HOME", folder.Path()}); // the settings file is the test's, or none
        return more;
    }

    // What the program on `library` with `env`, started through `through`
    // in a desktop session of its own with dunst, said there: the first
    // notice titled `title` whose text holds each of `parts`, within
    // `timeoutMs`, and whether dunst shows it.
    struct Said
    {
        bool found = false;
        Notice notice;
        bool shown = false;
        std::string log; // the monitor's, for a failure's message
    };
    Said SaidOnDesktop(const std::string& library, Env env, const std::string& title,
                       const std::vector<std::string>& parts, int timeoutMs = 10000,
                       const std::vector<std::string>& through = {}) const
    {
        Said said;
        DesktopSession desktop(DesktopSession::Service::Dunst);
        if (!desktop.Ready()) {
            said.log = "the desktop session did not start";
            return said;
        }
        env.push_back({"DBUS_SESSION_BUS_ADDRESS", desktop.Address()});
        ScopeProcess scope({}, Environment(library, env), false, false, through);
        said.found = WaitForNotice(desktop, title, parts, timeoutMs, said.notice);
        said.shown = said.found && WaitFor([&] { return desktop.Displayed() >= 1; }, 3000);
        said.log = desktop.Log();
        return said;
    }

    void WriteSettings(const std::string& text) const
    {
        RunCommand("mkdir -p '" + folder.Path() + "/oscilloscope'");
        std::ofstream(folder.Path() + "/oscilloscope/sources.conf") << text;
    }

    ScratchFolder folder;
    XDisplay x;
};

// What the trace of a 48-sample square of ±30 mV looks like, reached within
// `timeoutMs`.
bool ShowsTheSquare(XDisplay& x, Window window, int timeoutMs)
{
    const PixelBuffer screen = PictureOfRecord(SquarePeriod(48, 0.03f, -0.03f));
    auto lit = [&screen](int px, int py) { return screen.IsGreen(px, py); };
    return WaitFor([&] { return FirstDifference(GrabPanel(x, window), lit).empty(); }, timeoutMs);
}
} // namespace

// Each source's faults, one case each: the notice's title names the source,
// its text the cause and the fix; the menu entry and the icon go with it.
TEST_F(Notifications, EachSourcesFaultNamesItsCauseAndItsFix)
{
    const std::string link = folder.BoardLink();
    const std::string missing = folder.BoardLink("usb-Missing_Board-if00");
    const std::string serialTitle = "Oscilloscope: serial port", serialEntry = "io.github.scopedisplay.Oscilloscope.Serial";

    // A port that is not there, beside one that is, while brltty runs (a
    // process of that name: it takes CH340 and CP210x adapters away).
    {
        SimulatedBoard other(link, TextSquare(48, "30", "-30"), 48000);
        const std::string brltty = folder.Path() + "/brltty";
        ASSERT_EQ(RunCommand("cp /bin/sleep '" + brltty + "'"), 0);
        PortHolder braille(brltty, {"60"});
        const Said said = SaidOnDesktop(OSC_SERIAL_LIBRARY_DIR, {{"DSO_SERIAL_PORT", missing}}, serialTitle,
                                        {"No port " + missing, "the serial ports here: " + link,
                                         "brltty is running", "sudo apt remove brltty"});
        EXPECT_TRUE(said.found) << said.log;
        EXPECT_EQ(said.notice.entry, serialEntry);
        EXPECT_EQ(said.notice.icon, "io.github.scopedisplay.Oscilloscope");
        EXPECT_TRUE(said.shown) << "dunst does not show it";
    }

    // A port held by another program: the program, by name and number.
    {
        SimulatedBoard board(link, TextSquare(48, "30", "-30"), 48000);
        PortHolder holder(board.Device());
        ASSERT_TRUE(Held(holder.Pid(), board.Device()));
        const Said said = SaidOnDesktop(OSC_SERIAL_LIBRARY_DIR, {{"DSO_SERIAL_PORT", link}}, serialTitle,
                                        {link + " is in use by another program: ",
                                         "flock (process " + std::to_string(holder.Pid()) + ")",
                                         "hold it: close it there"});
        EXPECT_TRUE(said.found) << said.log;
    }

    // A port the user may not open: its group, and the command. Root opens
    // any port; the program runs without the capabilities that allow it.
    if (geteuid() == 0 && getgrnam("dialout")) {
        SimulatedBoard board(link, TextSquare(48, "30", "-30"), 48000);
        const std::string device = board.Device();
        ASSERT_EQ(chown(device.c_str(), 65534, getgrnam("dialout")->gr_gid), 0);
        ASSERT_EQ(chmod(device.c_str(), 0660), 0);
        const Said said = SaidOnDesktop(
            OSC_SERIAL_LIBRARY_DIR, {{"DSO_SERIAL_PORT", link}}, serialTitle,
            {"No permission to open " + link, "it belongs to the group dialout", "sudo usermod -aG dialout root",
             "log out and in again"},
            10000, {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--inh-caps=-all", "--"});
        EXPECT_TRUE(said.found) << said.log;
    } else {
        std::printf("no permission: not run (needs root and a dialout group)\n");
    }

    // A misspelt setting: the file, the line, the setting.
    {
        WriteSettings("# the board\nDSO_SERAIL_PORT=/dev/ttyACM0\n");
        const Said said = SaidOnDesktop(OSC_SERIAL_LIBRARY_DIR, {{"DSO_SERIAL_PORT", missing}}, serialTitle,
                                        {"Settings file " + folder.Path() + "/oscilloscope/sources.conf, line 2",
                                         "unknown setting 'DSO_SERAIL_PORT'"});
        EXPECT_TRUE(said.found) << said.log;
        std::remove((folder.Path() + "/oscilloscope/sources.conf").c_str());
    }

    // No sound server; then one without the input asked for, which names
    // those it has.
    {
        const Said said = SaidOnDesktop(OSC_SOUND_LIBRARY_DIR, {{"PULSE_SERVER", "unix:" + folder.Path() + "/none"}},
                                        "Oscilloscope: sound input",
                                        {"No sound server", "start PipeWire (systemctl --user start pipewire-pulse)"});
        EXPECT_TRUE(said.found) << said.log;
        EXPECT_EQ(said.notice.entry, "io.github.scopedisplay.Oscilloscope.Sound");
    }
    {
        PulseServer server;
        ASSERT_TRUE(server.Ready());
        Env env = server.ClientEnvironment();
        env.push_back({"DSO_SOUND_SOURCE", "no-such-input"});
        const Said said = SaidOnDesktop(OSC_SOUND_LIBRARY_DIR, env, "Oscilloscope: sound input",
                                        {"No input named 'no-such-input'", "the inputs there are '", ".monitor'"});
        EXPECT_TRUE(said.found) << said.log;
    }

    // No instrument where one was said to be.
    {
        const Said said = SaidOnDesktop(
            OSC_SIGROK_LIBRARY_DIR, {{"DSO_SIGROK_DRIVER", "rigol-ds"}, {"DSO_SIGROK_CONN", "tcp-raw/127.0.0.1/9"}},
            "Oscilloscope: sigrok device", {"No device found for the driver 'rigol-ds' at 'tcp-raw/127.0.0.1/9'"},
            15000);
        EXPECT_TRUE(said.found) << said.log;
        EXPECT_EQ(said.notice.entry, "io.github.scopedisplay.Oscilloscope.Sigrok");
    }
}

// One notice an episode: a later fault takes the place of the first, and
// it goes when the board delivers; the next episode has a notice of its own.
TEST_F(Notifications, ALaterFaultReplacesTheNoticeAndDeliveringWithdrawsIt)
{
    const std::string link = folder.BoardLink();
    DesktopSession desktop(DesktopSession::Service::Dunst);
    ASSERT_TRUE(desktop.Ready());
    ScopeProcess scope({}, Environment(OSC_SERIAL_LIBRARY_DIR, {{"DSO_SERIAL_PORT", link},
                                                                 {"DSO_SERIAL_RATE", "48000"},
                                                                 {"DBUS_SESSION_BUS_ADDRESS", desktop.Address()}}),
                       false);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);
    Notice absent;
    ASSERT_TRUE(WaitForNotice(desktop, "Oscilloscope: serial port", {"No port " + link}, 10000, absent))
        << desktop.Log();
    ASSERT_NE(absent.id, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // several attempts to open
    EXPECT_EQ(desktop.Notices().size(), 1u) << "said again while it lasts:\n" << desktop.Log();

    {
        // Plugged in under another name, held, and only then linked where
        // the library looks: it cannot open the board before the holder.
        SimulatedBoard board(folder.BoardLink("usb-Held_Board-if00"), TextSquare(48, "30", "-30"), 48000);
        Notice inUse;
        {
            PortHolder holder(board.Device());
            ASSERT_TRUE(Held(holder.Pid(), board.Device()));
            ASSERT_EQ(symlink(board.Device().c_str(), link.c_str()), 0) << link;
            EXPECT_TRUE(WaitForNotice(desktop, "Oscilloscope: serial port", {"is in use by another program"}, 10000,
                                      inUse))
                << desktop.Log();
            EXPECT_EQ(inUse.replaces, absent.id) << "a second notice beside the first";
        }
        EXPECT_TRUE(ShowsTheSquare(x, window, 10000));
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::vector<unsigned> closed = desktop.Closed();
                return std::find(closed.begin(), closed.end(), inUse.id) != closed.end();
            },
            3000))
            << "not withdrawn:\n" << desktop.Log();
        EXPECT_TRUE(WaitFor([&] { return desktop.Displayed() == 0; }, 3000)) << "dunst still shows it";
        board.Unplug();
        Notice gone;
        EXPECT_TRUE(WaitForNotice(desktop, "Oscilloscope: serial port", {link + " went away"}, 5000, gone))
            << desktop.Log();
        EXPECT_EQ(gone.replaces, 0u) << "the withdrawn notice came back";
    }
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
}

// A desktop that cannot show notices costs nothing: with no service on the
// bus, one that never answers, or notices turned off, the trace comes, the
// window answers, and the close is as prompt as ever.
TEST_F(Notifications, NoServiceOneThatNeverAnswersOrTurnedOffCostsNothing)
{
    const std::string link = folder.BoardLink();
    struct Case
    {
        const char* what;
        DesktopSession::Service service;
        bool off;
    } cases[] = {{"no service", DesktopSession::Service::Nobody, false},
                 {"a service that never answers", DesktopSession::Service::NeverAnswers, false},
                 {"DSO_NOTIFY=off", DesktopSession::Service::Dunst, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DesktopSession desktop(c.service);
        ASSERT_TRUE(desktop.Ready());
        WriteSettings(c.off ? "DSO_NOTIFY=off\n" : "");
        ScopeProcess scope({}, Environment(OSC_SERIAL_LIBRARY_DIR, {{"DSO_SERIAL_PORT", link},
                                                                     {"DSO_SERIAL_RATE", "48000"},
                                                                     {"DBUS_SESSION_BUS_ADDRESS", desktop.Address()}}),
                           false, true);
        const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
        ASSERT_NE(window, 0u);
        EXPECT_TRUE(WaitFor([&] { return scope.Output().find("serial source: no port " + link) != std::string::npos; },
                            5000))
            << scope.Output();
        if (c.service == DesktopSession::Service::NeverAnswers) {
            EXPECT_TRUE(WaitFor([&] { return desktop.Notices().size() == 1; }, 3000)) << desktop.Log();
        }
        SimulatedBoard board(link, TextSquare(48, "30", "-30"), 48000);
        EXPECT_TRUE(ShowsTheSquare(x, window, 10000));
        EXPECT_TRUE(x.Ping(window, 1000)) << "the window does not answer";
        if (c.off) {
            EXPECT_TRUE(desktop.Notices().empty()) << desktop.Log();
            EXPECT_EQ(desktop.Displayed(), 0);
        }
        ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
    }
}
