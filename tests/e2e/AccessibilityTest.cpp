// SPDX-License-Identifier: MIT
// The On/Off button and the controls as a keyboard user and a screen-reader
// user meet them: the real program with the test signal library, real keys
// (xdotool) and the real accessibility stack (a private session bus, which
// starts AT-SPI's bus launcher and registry), asked through AT-SPI as Orca
// asks it (atspi_client.py).
#include <gtest/gtest.h>

#include "E2eSupport.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace
{
// AT-SPI's bus launcher leaves its bus's address on the display's root
// window, where every later GTK program looks first: gone with the bus.
void ForgetAccessibilityBusOnTheDisplay()
{
    if (Display* display = XOpenDisplay(nullptr)) {
        XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "AT_SPI_BUS", False));
        XCloseDisplay(display);
    }
}

// A session bus of the test's own, in a process group of its own: what it
// starts on demand (AT-SPI's bus launcher, its bus and registry) ends with it.
class AccessibilityBus
{
public:
    AccessibilityBus()
    {
        ForgetAccessibilityBusOnTheDisplay();
        char dir[] = "/tmp/scope-a11y-XXXXXX";
        if (!mkdtemp(dir))
            return;
        m_dir = dir;
        m_address = "unix:path=" + m_dir + "/bus";
        const std::string runtime = m_dir + "/runtime";
        mkdir(runtime.c_str(), 0700);
        const std::string address = "--address=" + m_address;
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("HOME", m_dir.c_str(), 1);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(m_pid, m_pid);
        const std::string socket = m_dir + "/bus";
        WaitFor([&] { return access(socket.c_str(), F_OK) == 0; }, 5000);
    }

    ~AccessibilityBus()
    {
        if (m_pid > 0) {
            kill(-m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
        ForgetAccessibilityBusOnTheDisplay();
    }

    std::vector<std::pair<std::string, std::string>> Environment() const
    {
        return {{"DBUS_SESSION_BUS_ADDRESS", m_address}, {"XDG_RUNTIME_DIR", m_dir + "/runtime"}};
    }

    // What atspi_client.py answers about the program `pid`; empty if it
    // failed.
    std::string Ask(pid_t pid, const std::string& arguments) const
    {
        const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + m_address + "' XDG_RUNTIME_DIR='" + m_dir +
                                    "/runtime' /usr/bin/python3 " OSC_ATSPI_CLIENT " " + std::to_string(pid) + " " +
                                    arguments + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char chunk[1024];
            for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
                out.append(chunk, n);
            if (pclose(pipe) != 0)
                return "";
        }
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

private:
    std::string m_dir, m_address;
    pid_t m_pid = -1;
};

// The real program on the accessibility bus, with the test library's
// record of its requests.
struct AccessibleScope
{
    AccessibleScope() : process({}, Environment(), true)
    {
        window = x.WaitForWindow(process.Pid(), "Oscilloscope", 15000);
    }

    std::vector<std::pair<std::string, std::string>> Environment()
    {
        std::vector<std::pair<std::string, std::string>> env = bus.Environment();
        env.emplace_back("TESTSIG_LOG", record.Path());
        env.emplace_back("TESTSIG_COUNT", "400");
        return env;
    }

    std::string Button() const { return bus.Ask(process.Pid(), "button"); }
    std::string Focused() const { return bus.Ask(process.Pid(), "focused"); }

    // Whether the sweep loop asks the library for samples: new requests
    // within half a second, or none for half a second.
    bool Sweeping()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // a sweep under way ends
        const std::size_t before = record.Count("request ");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return record.Count("request ") > before;
    }

    // Tabs until the On/Off button has the focus. Keys go to the window
    // under the pointer on a display without a window manager: the pointer
    // rests on the scope panel meanwhile.
    bool FocusButton()
    {
        if (!MoveTo(x, window, kPanelX + 200, kPanelY + 100))
            return false;
        for (int i = 0; i < 12; ++i) {
            if (Focused().rfind("push button:", 0) == 0)
                return true;
            PressKeys("Tab");
        }
        return false;
    }

    AccessibilityBus bus;
    RecordFile record;
    XDisplay x;
    ScopeProcess process;
    Window window = 0;
};
} // namespace

TEST(Accessibility, SpaceEnterAndTheClickActionEachSwitchOnce)
{
    AccessibleScope scope;
    ASSERT_NE(scope.window, 0u);
    ASSERT_EQ(scope.Button(), "Off") << "the button is not on the accessibility bus";
    ASSERT_TRUE(scope.FocusButton());
    EXPECT_TRUE(scope.Sweeping());

    struct Step
    {
        std::string how; // keys, or "click" for the accessibility action
        const char* label;
        bool sweeping;
    };
    for (const Step& step : {Step{"space", "On", false}, Step{"Return", "Off", true}, Step{"click", "On", false},
                             Step{"click", "Off", true}, Step{"Return", "On", false}, Step{"space", "Off", true}}) {
        SCOPED_TRACE(step.how);
        if (step.how == "click")
            ASSERT_EQ(scope.bus.Ask(scope.process.Pid(), "click " + scope.Button()), "clicked");
        else
            ASSERT_TRUE(PressKeys(step.how));
        EXPECT_EQ(scope.Sweeping(), step.sweeping);
        EXPECT_EQ(scope.Button(), step.label); // once: twice would have put it back
    }
    ExpectCloseHidesAtOnceAndExitsZero(scope.x, scope.process, scope.window);
}

TEST(Accessibility, AMousePressSwitchesOnceAlsoAmongKeysAndQuickPresses)
{
    AccessibleScope scope;
    ASSERT_NE(scope.window, 0u);
    ASSERT_TRUE(scope.FocusButton());
    // One press: one switch, on the press (the release after it does not
    // click the button as well).
    int ox = 0, oy = 0;
    ASSERT_TRUE(scope.x.Origin(scope.window, ox, oy));
    const std::string at = std::to_string(ox + kPowerButtonX) + " " + std::to_string(oy + kPowerButtonY);
    ASSERT_EQ(RunCommand("xdotool mousemove " + at + " mousedown 1"), 0);
    EXPECT_TRUE(WaitFor([&] { return scope.Button() == "On"; }, 3000)) << "the press did not switch";
    ASSERT_EQ(RunCommand("xdotool mouseup 1"), 0);
    EXPECT_FALSE(scope.Sweeping());
    EXPECT_EQ(scope.Button(), "On");

    // Presses and keys in quick succession, each one switch: five from On.
    ASSERT_EQ(RunCommand("xdotool mousemove " + at +
                         " click 1 key space click 1 key Return click 1"),
              0);
    EXPECT_TRUE(scope.Sweeping());
    EXPECT_EQ(scope.Button(), "Off");
    // A quick triple press: three switches.
    ASSERT_EQ(RunCommand("xdotool click --repeat 3 --delay 60 1"), 0);
    EXPECT_FALSE(scope.Sweeping());
    EXPECT_EQ(scope.Button(), "On");
    MoveAway();
    ExpectCloseHidesAtOnceAndExitsZero(scope.x, scope.process, scope.window);
}

TEST(Accessibility, EachValueControlIsLabelledByItsRow)
{
    AccessibleScope scope;
    ASSERT_NE(scope.window, 0u);
    ASSERT_NE(scope.Button(), "");
    std::map<std::string, int> labelled;
    std::istringstream lines(scope.bus.Ask(scope.process.Pid(), "labels"));
    for (std::string line; std::getline(lines, line);)
        ++labelled[line];
    const std::map<std::string, int> expected = {{"combo box: VerticalSize", 2},
                                                 {"combo box: TimeBase", 2},
                                                 {"spin button: Treshold", 1},
                                                 {"spin button: Position", 1}};
    EXPECT_EQ(labelled, expected);
    ExpectCloseHidesAtOnceAndExitsZero(scope.x, scope.process, scope.window);
}
