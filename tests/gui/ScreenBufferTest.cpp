// SPDX-License-Identifier: MIT
#include "GuiTestSupport.h"
#include "Graticule.h"
#include "PixelBuffer.h"
#include "WorkingFrame.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
std::vector<std::uint8_t> PanelOnScreen(WorkingFrame* frame)
{
    return CaptureScreen(wxRect(frame->m_scopePanel->GetScreenPosition(), wxSize(frame->m_width, frame->m_height)));
}

bool SameAs(const std::vector<std::uint8_t>& screen, const PixelBuffer& buffer)
{
    return screen == buffer.ToRgb();
}
} // namespace

TEST(ScreenBuffer, GridBufferHoldsTheGraticule)
{
    auto* frame = new WorkingFrame(nullptr);
    PixelBuffer expected(400, 200);
    DrawGraticuleInto(expected, 50);
    EXPECT_EQ(frame->m_gridBitmap->ToRgb(), expected.ToRgb());
    EXPECT_EQ(frame->m_gridStep, 50);
    EXPECT_EQ(frame->m_verticalSize, 0.05);
    EXPECT_EQ(frame->m_timeBase, 0.001);
    EXPECT_EQ(frame->m_threshold, 0.001);
    EXPECT_EQ(frame->m_timeUnit, 1);
    EXPECT_EQ(frame->m_voltUnit, 1);
    frame->Destroy();
}

TEST(ScreenBuffer, PanelShowsExactlyTheScreenBuffer)
{
    auto* frame = new WorkingFrame(nullptr);
    ShowOnScreen(frame, 200);

    // Before the first sweep the screen buffer, and so the panel, is black.
    PixelBuffer black(400, 200);
    EXPECT_TRUE(SameAs(PanelOnScreen(frame), black));

    // A picture handed over by a sweep reaches the panel pixel for pixel.
    PixelBuffer picture(400, 200);
    DrawGraticuleInto(picture, 50);
    picture.DrawLine(0, 50, 399, 50);
    picture.DrawLine(10, 199, 200, 0);
    PixelBuffer handed(400, 200);
    handed.CopyFrom(picture);
    frame->PresentPicture(handed);
    EXPECT_TRUE(PumpUntil([&] { return SameAs(PanelOnScreen(frame), picture); }, 3000));

    // A repaint asked for by the toolkit copies the same picture again.
    frame->m_scopePanel->Refresh();
    PumpEvents(100);
    EXPECT_TRUE(SameAs(PanelOnScreen(frame), picture));
    frame->Destroy();
    PumpEvents(20);
}
