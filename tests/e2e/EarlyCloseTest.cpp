// SPDX-License-Identifier: MIT
// Closing the window a moment after it appears, on a plain X desktop: a
// window manager (openbox) on a display of the test's own, the program
// started as from a root shell with no session bus. Each close must end
// the program with status 0, the first time it is asked.
// gtest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include "E2eSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace
{
// openbox on the test's display, ended with the test.
class WindowManager
{
public:
    WindowManager()
    {
        m_pid = fork();
        if (m_pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~WindowManager()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

    // Whether it manages the screen within `timeoutMs` (it names itself on
    // the root window then).
    bool Managing(XDisplay& x, int timeoutMs)
    {
        const Atom check = XInternAtom(x.Raw(), "_NET_SUPPORTING_WM_CHECK", False);
        const auto start = std::chrono::steady_clock::now();
        while (SecondsSince(start) * 1000 < timeoutMs) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            const bool found = XGetWindowProperty(x.Raw(), DefaultRootWindow(x.Raw()), check, 0, 1, False, XA_WINDOW,
                                                  &type, &format, &items, &after, &data) == Success &&
                               data && items == 1;
            if (data)
                XFree(data);
            if (found)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    pid_t m_pid = -1;
};
} // namespace

TEST(EarlyClose, FiftyClosesSoonAfterTheWindowAppearsEachEndTheProgram)
{
    // As from a plain root shell: no session bus, no accessibility bus.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("AT_SPI_BUS_ADDRESS");
    XDisplay x;
    ASSERT_TRUE(x) << "no X display";
    WindowManager manager;
    ASSERT_TRUE(manager.Managing(x, 10000)) << "openbox did not start";

    constexpr int kRuns = 50;
    int lost = 0;
    for (int run = 0; run < kRuns && !HasFatalFailure(); ++run) {
        // The stand-in and the test library in turn; the close from 1.0 to
        // 1.9 s after the window became viewable.
        const bool testLibrary = run % 2 == 1;
        const int delayMs = 1000 + 900 * run / (kRuns - 1);
        SCOPED_TRACE(testing::Message() << "run " << run << (testLibrary ? ", test library" : ", stand-in")
                                        << ", closed after " << delayMs << " ms");
        ScopeProcess scope({}, {}, testLibrary);
        const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
        ASSERT_NE(window, 0u) << "the window did not appear";
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        x.SendDeleteWindow(window);
        int status = -1;
        if (!scope.WaitExit(3000, status)) {
            ++lost;
            ADD_FAILURE() << "still running 3 s after the close request";
            x.SendDeleteWindow(window); // a second one, so the run ends as a user would end it
            scope.WaitExit(3000, status);
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
    EXPECT_EQ(lost, 0) << lost << " of " << kRuns << " closes were lost";
}
