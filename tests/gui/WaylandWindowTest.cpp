// SPDX-License-Identifier: MIT
// The window as a Wayland compositor shows it (the test command runs these
// under a headless weston; elsewhere they are skipped).
#include <gtest/gtest.h>

#include "DisplayFlush.h"
#include "Graticule.h"
#include "GuiTestSupport.h"
#include "PixelBuffer.h"
#include "CompositorScreenshot.h"
#include "WorkingFrame.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <chrono>
#include <thread>

namespace
{
bool OnWayland()
{
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
    return false;
#endif
}
} // namespace

TEST(WaylandWindow, PanelIsExactAndHidingReachesTheCompositorAtOnce)
{
    if (!OnWayland())
        GTEST_SKIP() << "not on a Wayland display";
    auto* frame = new WorkingFrame(nullptr);
    ShowOnScreen(frame, 300);

    PixelBuffer picture(400, 200);
    DrawGraticuleInto(picture, 50);
    picture.DrawLine(0, 150, 399, 20);
    PixelBuffer handed(400, 200);
    handed.CopyFrom(picture);
    frame->PresentPicture(handed);
    const std::vector<std::uint8_t> expected = picture.ToRgb();

    int x = 0, y = 0;
    EXPECT_TRUE(PumpUntil(
        [&] {
            PumpEvents(50);
            return FindPicture(TakeCompositorScreenshot(), expected, 400, 200, x, y);
        },
        10000))
        << "the panel's picture is not on the compositor's screen";

    // What the close handler does before its pause: the window must leave
    // the screen without the event loop running again.
    frame->Show(false);
    FlushDisplay();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Screenshot after = TakeCompositorScreenshot();
    ASSERT_GT(after.width, 0);
    EXPECT_FALSE(FindPicture(after, expected, 400, 200, x, y)) << "still on the screen after hiding";

    frame->Destroy();
    PumpEvents(50);
}
