// SPDX-License-Identifier: MIT
#include "Graticule.h"
#include "PixelBuffer.h"
#include "TraceRenderer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>
#include <vector>

namespace
{
// A set that answers from a function of the index and records every call.
class FakeSet final : public ISignalSamples
{
public:
    FakeSet(int count, std::function<double(int)> sample) : m_count(count), m_sample(std::move(sample)) {}

    int GetCount() override { return m_count; }
    double GetSample(int index) override
    {
        // Repeated reads of one index are kept in order, because the tests compare the exact
        // sequence of reads as well as the segments.
        calls.push_back(index);
        return m_sample(index);
    }
    void Release() override {}

    std::vector<int> calls;

private:
    int m_count;
    std::function<double(int)> m_sample;
};

using Segment = std::tuple<int, int, int, int>;

// Collects the segments for a panel 400 columns wide. With the default scale and zero row, 0.05 V
// is 100 rows above row 100, which is row 0.
std::vector<Segment> Segments(FakeSet& set, int count, float scale = 2000.0f, int zero = 100)
{
    std::atomic<int> zeroLevel{zero};
    std::vector<Segment> out;
    ForEachTraceSegment(set, count, 400, scale, zeroLevel,
                        [&out](int x1, int y1, int x2, int y2) { out.emplace_back(x1, y1, x2, y2); });
    return out;
}

// Takes the left end of each segment only; the right ends are compared separately, as a joined
// line.
std::vector<int> StartColumns(const std::vector<Segment>& segments)
{
    std::vector<int> xs;
    for (const Segment& s : segments)
        xs.push_back(std::get<0>(s));
    return xs;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST(TraceRow, DefaultScreenRows)
{
    // Half of the 200 rows stand for 0.05 V: 100 / 0.05 = 2000 rows per volt.
    const float scale = TraceScale(200, 0.05);
    EXPECT_EQ(scale, 2000.0f);
    struct Case
    {
        double volts;
        int row;
    };
    // Rows are cut toward zero, not rounded down: 0.0501 V is 100.2 rows up, and 100 - 100.2 =
    // -0.2 gives row 0, while 0.0506 V gives -1.2 and row -1. In the same way 0.0001 V gives 99.8
    // and row 99, but -0.0001 V gives 100.2 and stays on row 100.
    const Case cases[] = {
        {0.025, 50}, {0.05, 0},     {-0.05, 200},  {0.0, 100},          {0.0501, 0},
        {0.0506, -1}, {0.0001, 99}, {-0.0001, 100}, {0.0250000005, 50}, // single precision rounds up
    };
    for (const Case& c : cases) {
        const TraceRow row = TraceRowOf(c.volts, 100, scale);
        EXPECT_TRUE(row.valid) << c.volts;
        EXPECT_EQ(row.row, c.row) << c.volts;
    }
}

TEST(TraceRow, ValuesBeyondTheIntRangeAreClampedAndNaNHasNoRow)
{
    const float scale = TraceScale(200, 0.05);
    // Rows grow downwards, so a huge positive voltage ends at -limit and a huge negative one at
    // +limit.
    const int limit = static_cast<int>(kRowLimit);
    EXPECT_FALSE(TraceRowOf(kNaN, 100, scale).valid);
    EXPECT_EQ(TraceRowOf(kInf, 100, scale).row, -limit);
    EXPECT_EQ(TraceRowOf(-kInf, 100, scale).row, limit);
    EXPECT_EQ(TraceRowOf(1e300, 100, scale).row, -limit);
    EXPECT_EQ(TraceRowOf(-1e300, 100, scale).row, limit);
    EXPECT_EQ(TraceRowOf(4.9e-324, 100, scale).row, 100); // a denormal: on the zero line
    // Far off the screen but within the limit: the row must come out unclamped.
    EXPECT_EQ(TraceRowOf(1000.0, 100, scale).row, 100 - 2000000);
}

TEST(TraceSegments, StretchAndDecimationFollowTheSampleCount)
{
    struct Case
    {
        int count;
        std::vector<int> firstStarts; // start columns of the first segments
        Segment last;                 // the last segment
        std::size_t segments;
        std::vector<int> firstCalls; // indices asked for, in order
    };
    // At 2000 rows per volt each index is 0.02 rows higher. Index 997 is 19.94 rows up, and 80.06
    // is cut to row 80.
    auto ramp = [](int i) { return i * 1e-5; }; // rows fall as the index grows
    // Up to 400 samples, sample i stands at column i * 400 / count, cut to an integer: of 300
    // samples, number 3 is at column 4 and column 3 starts no segment. Above 400, column c reads
    // sample c * count / 400 instead: of 1000 samples, columns 0 to 4 read 0, 2, 5, 7 and 10.
    const Case cases[] = {
        {3, {0, 133}, {133, 99, 266, 99}, 2, {0, 1, 1, 2}},
        {200, {0, 2, 4, 6}, {396, 96, 398, 96}, 199, {0, 1, 1, 2}},
        {300, {0, 1, 2, 4, 5, 6, 8}, {397, 94, 398, 94}, 299, {0, 1, 1, 2}},
        {400, {0, 1, 2, 3}, {398, 92, 399, 92}, 399, {0, 1, 1, 2}},
        {1000, {0, 1, 2, 3}, {398, 80, 399, 80}, 399, {0, 2, 2, 5, 5, 7, 7, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " samples");
        FakeSet set(c.count, ramp);
        const std::vector<Segment> segments = Segments(set, c.count);
        // Must stop the test on a mismatch, because the slice of start columns and back() below
        // rely on that many segments.
        ASSERT_EQ(segments.size(), c.segments);
        const std::vector<int> starts = StartColumns(segments);
        EXPECT_EQ(std::vector<int>(starts.begin(), starts.begin() + c.firstStarts.size()), c.firstStarts);
        EXPECT_EQ(segments.back(), c.last);
        EXPECT_EQ(std::vector<int>(set.calls.begin(), set.calls.begin() + c.firstCalls.size()), c.firstCalls);
        // Both ends are read for each segment, so a sample inside the line is read twice, first as
        // an end and then as a start.
        EXPECT_EQ(set.calls.size(), 2 * c.segments);
        for (std::size_t k = 1; k < segments.size(); ++k) // a connected line
            EXPECT_EQ(std::get<0>(segments[k]), std::get<2>(segments[k - 1]));
    }
}

TEST(TraceSegments, ThousandSamplesUseEveryTwoAndAHalfth)
{
    FakeSet set(1000, [](int) { return 0.0; });
    Segments(set, 1000);
    ASSERT_EQ(set.calls.size(), 798u);
    // The last segment joins columns 398 and 399: 398 * 2.5 = 995, and 399 * 2.5 = 997.5 is cut to
    // 997.
    EXPECT_EQ(set.calls[796], 995);
    EXPECT_EQ(set.calls[797], 997);
}

TEST(TraceSegments, DecimationPicksIndicesInSinglePrecision)
{
    // Counts at which the column's position c * count / 400, worked out in
    // single precision, truncates to another sample than in double precision
    // (found by a search over 401 to 5000 and a few huge counts).
    struct Case
    {
        int count;
        int column;
        int index; // double precision would read another
    };
    // For 416 samples column 225 lies at exactly 234, yet single precision falls just short and
    // gives 233. For INT_MAX samples column 5 lies at about 26843545.6; floats of that size are 2
    // apart, so the index is 26843544.
    const Case cases[] = {
        {402, 200, 201},
        {410, 120, 123},  {410, 200, 205},  {410, 240, 246},  {410, 360, 369},
        {416, 225, 233},
        {123456789, 37, 11419753}, {123456789, 40, 12345679}, {123456789, 399, 123148144},
        {INT_MAX, 5, 26843544},    {INT_MAX, 9, 48318380},    {INT_MAX, 10, 53687088},
        {INT_MAX, 399, 2142114944},
    };
    for (const Case& c : cases) {
        FakeSet set(c.count, [](int) { return 0.0; });
        Segments(set, c.count);
        ASSERT_EQ(set.calls.size(), 798u);
        // Column c starts segment c (read first) and ends segment c - 1.
        if (c.column < 399) {
            // Column 200, for example, is read as call 400 for the start of segment 200 and as
            // call 399 for the end of segment 199.
            EXPECT_EQ(set.calls[2 * c.column], c.index) << c.count << " samples, column " << c.column;
        }
        if (c.column > 0) {
            EXPECT_EQ(set.calls[2 * c.column - 1], c.index) << c.count << " samples, column " << c.column;
        }
    }
}

TEST(TraceSegments, CountsBelowTwoDrawNothingAndReadNothing)
{
    for (int count : {0, 1, -5, INT_MIN}) {
        FakeSet set(count, [](int) { return 0.0; });
        EXPECT_TRUE(Segments(set, count).empty()) << count;
        EXPECT_TRUE(set.calls.empty()) << count;
    }
}

TEST(TraceSegments, HugeCountsReadOnlyOneSamplePerColumnWithinTheSet)
{
    // The fake computes its answers, so even INT_MAX samples need no memory.
    for (int count : {401, 100000, 10000000, INT_MAX}) {
        FakeSet set(count, [](int) { return 0.0; });
        EXPECT_EQ(Segments(set, count).size(), 399u) << count;
        ASSERT_EQ(set.calls.size(), 798u);
        for (int index : set.calls) {
            ASSERT_GE(index, 0) << count;
            ASSERT_LT(index, count) << count;
        }
    }
}

TEST(TraceSegments, NaNSamplesDropOnlyTheirSegments)
{
    // Five samples, the middle one NaN: segments 0-1 and 3-4 remain.
    FakeSet set(5, [](int i) { return i == 2 ? kNaN : 0.0; });
    const std::vector<Segment> segments = Segments(set, 5);
    // Five samples stand 80 columns apart. The NaN at column 160 takes away the segments on both
    // sides of it, 80 to 160 and 160 to 240.
    EXPECT_EQ(segments, (std::vector<Segment>{{0, 100, 80, 100}, {240, 100, 320, 100}}));
    // The NaN sample is still asked for twice: a dropped segment doesn't shorten the sequence of
    // reads.
    EXPECT_EQ(set.calls, (std::vector<int>{0, 1, 1, 2, 2, 3, 3, 4}));
}

TEST(TraceSegments, EachRowReadsTheZeroLineAfresh)
{
    std::atomic<int> zeroLevel{100};
    // The line moves inside the read, so the expected rows hold only if the zero level is loaded
    // after each sample. The middle sample is read twice and lands on row 120 as an end and on 130
    // as a start; a level loaded once would put all four ends on one row.
    FakeSet set(3, [&zeroLevel](int) {
        zeroLevel = zeroLevel + 10; // the position control moves while we draw
        return 0.0;
    });
    std::vector<Segment> out;
    ForEachTraceSegment(set, 3, 400, 2000.0f, zeroLevel,
                        [&out](int x1, int y1, int x2, int y2) { out.emplace_back(x1, y1, x2, y2); });
    EXPECT_EQ(out, (std::vector<Segment>{{0, 110, 133, 120}, {133, 130, 266, 140}}));
}

TEST(DrawSweep, ConstantSetOverTheGraticule)
{
    PixelBuffer grid(400, 200), screen(400, 200);
    DrawGraticuleInto(grid, 50);
    screen.DrawLine(0, 0, 399, 199); // an old trace that must disappear
    std::atomic<int> zeroLevel{100};
    FakeSet set(1000, [](int) { return 0.025; });
    DrawSweep(screen, grid, set, 1000, 0.05, zeroLevel);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 400; ++x) {
            // 0.025 V is 50 rows above row 100. The end pixel of the last segment is not drawn,
            // which leaves column 399 to the graticule.
            const bool trace = y == 50 && x <= 398;
            ASSERT_EQ(screen.IsGreen(x, y), trace || grid.IsGreen(x, y)) << x << "," << y;
        }
}

TEST(DrawSweep, SwingsFarOffTheScreenLookLikeLinesToFarRows)
{
    // Samples of +-1e300 V alternate; their rows are clamped, yet the picture
    // is the one that lines to rows two billion pixels away give.
    PixelBuffer grid(400, 200), screen(400, 200), expected(400, 200);
    std::atomic<int> zeroLevel{100};
    // The grid stays blank here, so that green pixels can come only from the trace.
    FakeSet set(400, [](int i) { return i % 2 ? 1e300 : -1e300; });
    DrawSweep(screen, grid, set, 400, 0.05, zeroLevel);
    const int far = 2000000000;
    // Even samples are negative and lie below the screen, at a large positive row; odd ones lie
    // above it. Each line therefore crosses the full height.
    for (int c = 0; c < 399; ++c)
        expected.DrawLine(c, c % 2 ? -far : far, c + 1, c % 2 ? far : -far);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 400; ++x)
            ASSERT_EQ(screen.IsGreen(x, y), expected.IsGreen(x, y)) << x << "," << y;
}
