// gtest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include "E2eSupport.h"

#include <sys/wait.h>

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
    ASSERT_TRUE(scope.WaitExit(5000, status)) << "no exit within 5 s of the close request";
    const double exited = SecondsSince(asked);
    EXPECT_LT(hidden, 0.5);
    EXPECT_GE(exited, 0.95);
    EXPECT_LT(exited, 3.0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
