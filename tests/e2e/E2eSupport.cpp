// SPDX-License-Identifier: MIT
// gtest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include "E2eSupport.h"

#include <sys/wait.h>

namespace
{
// The program ends about a second after the close request. In a sanitizer
// build the sanitizer's own work at exit (the leak scan of the whole heap)
// comes on top of that, and on a loaded machine it took over 2 s.
#ifdef OSC_SANITIZER_BUILD
constexpr double kLatestExit = 5.0;
#else
constexpr double kLatestExit = 3.0;
#endif
} // namespace

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ExpectCloseHidesAtOnceAndExitsZero(XDisplay& x, ScopeProcess& scope, Window window)
{
    const auto asked = std::chrono::steady_clock::now();
    x.SendDeleteWindow(window);
    EXPECT_TRUE(x.WaitUnmapped(window, 500)) << "still on screen half a second after the close request";
    const double hidden = SecondsSince(asked);
    int status = -1;
    ASSERT_TRUE(scope.WaitExit(static_cast<int>(kLatestExit * 1000) + 2000, status))
        << "no exit within " << kLatestExit + 2 << " s of the close request";
    const double exited = SecondsSince(asked);
    EXPECT_LT(hidden, 0.5);
    EXPECT_GE(exited, 0.95);
    EXPECT_LT(exited, kLatestExit);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
