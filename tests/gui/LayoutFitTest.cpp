// SPDX-License-Identifier: MIT
// What holds on every desktop the window may meet: X11 or Wayland, larger
// text (GDK_DPI_SCALE), a scaled display (GDK_SCALE). The test command runs
// these again under each of them; the exact default layout is pinned in
// WindowLayoutTest.
// gtest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "Graticule.h"
#include "LayoutChecks.h"
#include "PixelBuffer.h"
#include "WorkingFrame.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <gtk/gtk.h>

namespace
{
class LayoutFit : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        frame = new WorkingFrame(nullptr);
        ShowOnScreen(frame, 300); // the frame refits after its first size event on the screen
    }
    static void TearDownTestSuite()
    {
        frame->Destroy();
        PumpEvents(50);
    }
    static WorkingFrame* frame;
};
WorkingFrame* LayoutFit::frame = nullptr;
} // namespace

TEST_F(LayoutFit, WholeLayoutLiesInsideTheContentAreaWithoutOverlap)
{
    EXPECT_GE(frame->GetSize().x, 771); // never smaller than at default fonts
    EXPECT_GE(frame->GetSize().y, 352);
    EXPECT_EQ(frame->GetMinSize(), frame->GetMaxSize()); // still fixed
    EXPECT_EQ(frame->GetSize(), frame->GetMinSize());
    EXPECT_EQ(frame->m_scopePanel->GetRect(), wxRect(40, 60, 400, 200));
    ExpectChildrenInsideWithoutOverlap(frame);
}

TEST_F(LayoutFit, EveryControlIsAsLargeAsItsTextNeeds)
{
    for (wxWindow* control : {(wxWindow*)frame->m_voltUnitChoice, (wxWindow*)frame->m_timeUnitChoice,
                              (wxWindow*)frame->m_verticalSizeChoice, (wxWindow*)frame->m_timeBaseChoice,
                              (wxWindow*)frame->m_thresholdSpin, (wxWindow*)frame->m_positionSpin,
                              (wxWindow*)frame->m_powerButton}) {
        gint minimum = 0, natural = 0;
        gtk_widget_get_preferred_width(control->GetHandle(), &minimum, &natural);
        EXPECT_LE(natural, control->GetSize().x) << Describe(control);
        gtk_widget_get_preferred_height(control->GetHandle(), &minimum, &natural);
        EXPECT_LE(minimum, control->GetSize().y) << Describe(control);
    }
    // The labels get what they ask for: their whole text.
    for (wxWindow* label : {(wxWindow*)frame->m_verticalSizeLabel, (wxWindow*)frame->m_timeBaseLabel,
                            (wxWindow*)frame->m_thresholdLabel, (wxWindow*)frame->m_thresholdUnitLabel,
                            (wxWindow*)frame->m_positionLabel, (wxWindow*)frame->m_cursorTimeLabel,
                            (wxWindow*)frame->m_cursorVoltLabel})
        EXPECT_GE(label->GetSize().x, label->GetBestSize().x) << Describe(label);
}

// Screen capture reads the X server's root window; under Wayland the
// end-to-end test checks the picture from a compositor screenshot.
TEST_F(LayoutFit, PanelPixelsAreExactAtTheDisplayScale)
{
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        GTEST_SKIP() << "no screen capture on this display";
    const int scale = gtk_widget_get_scale_factor(frame->m_scopePanel->GetHandle());
    PixelBuffer picture(400, 200);
    DrawGraticuleInto(picture, 50);
    picture.DrawLine(0, 120, 399, 30);
    picture.DrawLine(17, 0, 18, 199);
    PixelBuffer handed(400, 200);
    handed.CopyFrom(picture);
    frame->PresentPicture(handed);

    // Every screen pixel of the picture becomes a uniform scale x scale block
    // of its own colour: pure black or pure green, nothing in between.
    const std::vector<std::uint8_t> one = picture.ToRgb();
    std::vector<std::uint8_t> expected;
    for (int y = 0; y < 200 * scale; ++y)
        for (int x = 0; x < 400 * scale; ++x)
            for (int c = 0; c < 3; ++c)
                expected.push_back(one[(static_cast<std::size_t>(y / scale) * 400 + x / scale) * 3 + c]);
    const wxRect panel(frame->m_scopePanel->GetScreenPosition(), wxSize(400, 200));
    std::vector<std::uint8_t> shown;
    EXPECT_TRUE(PumpUntil(
        [&] {
            shown = CaptureScreen(panel);
            return shown == expected;
        },
        3000))
        << "scale " << scale << ": " << shown.size() / 3 << " pixels captured";
}
