// SPDX-License-Identifier: MIT
// gtest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "PixelBuffer.h"

#include <chrono>
#include <functional>
#include <thread>

namespace
{
// Grabs the panel until it shows `lit` or the time runs out; the last
// difference found, empty on success.
std::string WaitForPicture(XDisplay& x, Window window, const std::function<bool(int, int)>& lit, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string difference;
    do {
        difference = FirstDifference(GrabPanel(x, window), lit);
        if (difference.empty())
            return difference;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return difference;
}

} // namespace

TEST(TracePicture, ConstantSetOfAThousandSamplesIsALineOnRow50)
{
    RecordedScope scope({{"TESTSIG_COUNT", "1000"}, {"TESTSIG_VALUES", "0.025"}});
    ASSERT_NE(scope.window, 0u);
    // Row 50 from column 0 to 398 (the last end point is not drawn), over
    // the graticule.
    EXPECT_EQ(WaitForPicture(scope.x, scope.window,
                             [](int x, int y) { return (y == 50 && x <= 398) || GraticuleDot(x, y); }),
              "");
    EXPECT_EQ(scope.record.Count("VIOLATION"), 0u);
}

TEST(TracePicture, ThreeSamplesAreStretchedToTwoSegmentsEndingAt266)
{
    RecordedScope scope({{"TESTSIG_COUNT", "3"}, {"TESTSIG_VALUES", "-0.025"}});
    ASSERT_NE(scope.window, 0u);
    // Segments 0 to 133 and 133 to 266 on row 150: lit up to column 265.
    EXPECT_EQ(WaitForPicture(scope.x, scope.window,
                             [](int x, int y) { return (y == 150 && x < 266) || GraticuleDot(x, y); }),
              "");
}

TEST(TracePicture, DecimatedSetOf410SamplesReadsTheSamplesOfItsColumns)
{
    // 410 samples for 400 columns: column c reads sample c * 410 / 400,
    // truncated (worked out in single precision, which agrees with exact
    // arithmetic at this count; double precision reads a neighbour at four
    // columns). Sample i is 25, -25 or 0 mV by turns, on rows 50, 150, 100.
    RecordedScope scope({{"TESTSIG_COUNT", "410"}, {"TESTSIG_VALUES", "0.025,-0.025,0"}});
    ASSERT_NE(scope.window, 0u);
    const int rows[] = {50, 150, 100};
    auto rowOfColumn = [&rows](int c) { return rows[(c * 410 / 400) % 3]; };
    PixelBuffer expected(kPanelWidth, kPanelHeight);
    for (int c = 0; c < 399; ++c)
        expected.DrawLine(c, rowOfColumn(c), c + 1, rowOfColumn(c + 1));
    EXPECT_EQ(WaitForPicture(scope.x, scope.window,
                             [&expected](int x, int y) { return expected.IsGreen(x, y) || GraticuleDot(x, y); }),
              "");
}

TEST(TracePicture, PowerButtonFreezesAndResumesThePicture)
{
    // Every set is flat, on row 50 and row 150 by turns: a live screen flips
    // between the two, a frozen one keeps its last.
    RecordedScope scope({{"TESTSIG_COUNT", "400"}, {"TESTSIG_VALUES", "0.025,-0.025"}, {"TESTSIG_CYCLE", "set"}});
    ASSERT_NE(scope.window, 0u);
    auto row50 = [](int x, int y) { return (y == 50 && x < 399) || GraticuleDot(x, y); };
    auto row150 = [](int x, int y) { return (y == 150 && x < 399) || GraticuleDot(x, y); };
    ASSERT_EQ(WaitForPicture(scope.x, scope.window, row50), "");
    ASSERT_EQ(WaitForPicture(scope.x, scope.window, row150), "");

    ASSERT_TRUE(ClickAt(scope.x, scope.window, kPowerButtonX, kPowerButtonY));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t requests = scope.record.Count("request ");
    const bool frozenOn50 = FirstDifference(GrabPanel(scope.x, scope.window), row50).empty();
    const bool frozenOn150 = FirstDifference(GrabPanel(scope.x, scope.window), row150).empty();
    ASSERT_TRUE(frozenOn50 != frozenOn150) << "the frozen picture is neither trace";
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(FirstDifference(GrabPanel(scope.x, scope.window), frozenOn50 ? row50 : row150), "");
    }
    EXPECT_EQ(scope.record.Count("request "), requests);

    ASSERT_TRUE(ClickAt(scope.x, scope.window, kPowerButtonX, kPowerButtonY));
    EXPECT_EQ(WaitForPicture(scope.x, scope.window, frozenOn50 ? row150 : row50), "");
    EXPECT_GT(scope.record.Count("request "), requests);
    EXPECT_EQ(scope.record.Count("init"), 2u);
    EXPECT_EQ(scope.record.Count("VIOLATION"), 0u);
}
