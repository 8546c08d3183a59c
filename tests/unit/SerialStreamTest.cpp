// SPDX-License-Identifier: MIT
// A board's stream over time, read as the reading thread reads it: bytes
// at the times they come, and reads that wait 100 ms in vain between them.
#include "SerialStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
using Fault = SerialStream::Fault;

// Drives a stream on a clock of its own and keeps what it told.
struct Reading
{
    explicit Reading(SerialConfig config) : stream(std::move(config)) { stream.Open(0.0); }

    // Bytes that one read, begun 1 ms earlier, got at `at`.
    void Bytes(const std::string& bytes, double at)
    {
        Note(stream.Read(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), at - 0.001, at, values),
             at);
        now = at;
    }

    // Reads that wait in vain, one after another, until `until`.
    void Silence(double until)
    {
        for (; now + 0.1 <= until + 1e-9; now += 0.1)
            Note(stream.Read(nullptr, 0, now, now + 0.1, values), now + 0.1);
    }

    // `each` every `period` seconds from `from` until `until`, silence between.
    void Steady(const std::string& each, double period, double from, double until)
    {
        for (double at = from; at < until - 1e-9; at += period) {
            Silence(at);
            Bytes(each, at);
        }
    }

    void Note(const SerialStream::Events& events, double at)
    {
        if (events.broke)
            breaks.push_back(at);
        if (events.fault != Fault::None)
            faults.push_back({events.fault, at});
        delivering += events.delivering;
        measured += events.measured;
    }

    SerialStream stream;
    double now = 0.0;
    std::vector<double> values;
    std::vector<double> breaks;
    std::vector<std::pair<Fault, double>> faults;
    int delivering = 0;
    int measured = 0;
};

SerialConfig Binary(SampleEncoding encoding, const std::vector<std::uint8_t>& sync = {})
{
    SerialConfig config;
    config.text = false;
    config.encoding = encoding;
    config.sync = sync;
    config.rate = 1000;
    return config;
}

std::string Repeat(const std::string& bytes, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += bytes;
    return all;
}
} // namespace

// A board that resets in the middle of a frame or a line, stays silent and
// starts again with the port open: what it sends after the reset is read
// as sent, and nothing of the frame or line it broke off joins it.
TEST(SerialStream, AResetMidFrameOrLineStartsAfresh)
{
    const std::string i16Square = Repeat(std::string("\x00\x00", 2), 5) + Repeat(std::string("\xe8\x03", 2), 5);
    const std::string u16Synced =
        Repeat(std::string("\xa5\x5a\x00\x00", 4), 5) + Repeat(std::string("\xa5\x5a\xe8\x03", 4), 5);
    const std::vector<double> square = {0, 0, 0, 0, 0, 1000, 1000, 1000, 1000, 1000};
    struct Case
    {
        const char* what;
        SerialConfig config;
        std::string beforeReset; // its last frame or line broken off
        std::string afterReset;
        std::vector<double> after;
    };
    SerialConfig text;
    text.rate = 1000;
    const Case cases[] = {
        {"i16le without sync, a stray byte", Binary(SampleEncoding::I16LE), i16Square + "\xe8", i16Square, square},
        {"i16le without sync, half a frame of three",
         [] {
             SerialConfig c = Binary(SampleEncoding::I16LE);
             c.channels = 3;
             c.choice.column = 2;
             return c;
         }(),
         std::string("\x01\x00\x02\x00\x03\x00\x04\x00", 8), std::string("\x01\x00\xe8\x03\x03\x00", 6), {1000}},
        {"u16le with sync", Binary(SampleEncoding::U16LE, {0xa5, 0x5a}), u16Synced + "\xa5\x5a\xe8",
         u16Synced + "\xa5\x5a", square},
        {"text: \"51\" before, \"300\" after", text, "\n5\n7\n51", "300\n12\n", {300, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reading board(c.config);
        for (int i = 0; i < 20; ++i)
            board.Bytes(c.beforeReset.substr(0, c.beforeReset.size() - 1), 0.01 * (i + 1));
        board.values.clear();
        board.Bytes(c.beforeReset, 0.5); // the last one broken off by the reset
        board.values.clear();
        board.Silence(3.5);
        EXPECT_EQ(board.breaks.size(), 1u);
        board.Bytes(c.afterReset, 3.5);
        EXPECT_EQ(board.values, c.after);
    }
}

// Silence breaks the stream once it is much longer than the board's
// sample period, and is said once it has lasted 2 s or that long; a
// reading thread held up by the system is no silence.
TEST(SerialStream, ASilenceBreaksTheStreamOnceItIsLongForTheRate)
{
    struct Case
    {
        const char* what;
        double rate;         // of the board's lines
        bool given;          // else measured
        double period;       // between two bursts of them
        double pause;        // a silence after 3 s of lines
        double breakAfter;   // seconds of silence; 0: no break
        double quietAfter;   // 0: not said
    };
    const Case cases[] = {
        {"1000 a second, given", 1000, true, 0.005, 3.0, 0.5, 2.0},
        {"1000 a second, measured", 1000, false, 0.005, 3.0, 0.5, 2.0},
        {"1000 a second, a short pause", 1000, true, 0.005, 0.4, 0, 0},
        {"2 a second, given", 2, true, 0.5, 4.0, 2.5, 2.5},
        {"2 a second, measured", 2, false, 0.5, 4.0, 2.5, 2.5},
        {"2 a second, a pause of 2 s: no break", 2, true, 0.5, 2.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialConfig config;
        config.rate = c.given ? c.rate : 0.0;
        Reading board(config);
        const std::string lines = Repeat("5\n", static_cast<int>(std::lround(c.period * c.rate)));
        board.Steady(lines, c.period, 0.0, 3.0 + 1e-6);
        ASSERT_TRUE(board.breaks.empty()) << board.breaks.front();
        ASSERT_TRUE(board.faults.empty());
        EXPECT_EQ(board.stream.Rate(), c.rate);
        const double last = board.now;
        board.Silence(last + c.pause);
        if (c.breakAfter > 0) {
            ASSERT_EQ(board.breaks.size(), 1u);
            EXPECT_NEAR(board.breaks[0] - last, c.breakAfter + 0.1, 0.11); // within a read
        } else {
            EXPECT_TRUE(board.breaks.empty());
        }
        if (c.quietAfter > 0) {
            ASSERT_EQ(board.faults.size(), 1u);
            EXPECT_EQ(board.faults[0].first, Fault::Quiet);
            EXPECT_NEAR(board.faults[0].second - last, c.quietAfter + 0.05, 0.06);
        } else {
            EXPECT_TRUE(board.faults.empty());
        }
        const int delivering = board.delivering;
        board.Steady(lines, c.period, last + c.pause + 0.01, last + c.pause + 3.0);
        EXPECT_EQ(board.delivering - delivering, c.breakAfter > 0 ? 1 : 0);
        EXPECT_EQ(board.faults.size(), c.quietAfter > 0 ? 1u : 0u);
    }

    // 600 ms without a read, the bytes waiting when it comes: no break.
    SerialConfig config;
    config.rate = 1000;
    Reading held(config);
    held.Steady("5\n5\n5\n5\n5\n", 0.005, 0.0, 1.0);
    held.Bytes(Repeat("5\n", 600), 1.6);
    held.Silence(1.7);
    EXPECT_TRUE(held.breaks.empty());
}

// One line every 2.5 s: measured, and neither broken nor called quiet once
// its second line has come; nor before its first, which may come a period
// after the opening.
TEST(SerialStream, ASlowSteadyBoardIsMeasuredAndNeverCalledQuiet)
{
    Reading board{SerialConfig{}};
    board.Bytes("3\n", 0.5); // the tail of a line: the port opened mid-line
    board.Steady("2\n", 2.5, 3.0, 40.0);
    EXPECT_EQ(board.stream.Rate(), 0.4);
    EXPECT_EQ(board.measured, 1);
    EXPECT_EQ(board.values.size(), 15u);
    EXPECT_TRUE(board.faults.empty()) << "said at " << board.faults.front().second;
    for (const double at : board.breaks)
        EXPECT_LT(at, 3.0) << "a break after the first line";
    EXPECT_GE(board.stream.QuietSeconds(), 12.5 - 1e-9);
}

// A board that changes its rate on the same opening (a sketch that sets
// its own pace, one flashed anew without a reset) gets the new rate within
// a few seconds, said once; one that slows to a line a second breaks at
// its first two slow waits (the second before a wait has been seen
// between two lines) and never again, and is measured.
TEST(SerialStream, ARateThatChangesOnTheSameOpeningIsFollowed)
{
    struct Case
    {
        const char* what;
        double after;       // lines a second from 10 s on (100 before)
        double within;      // seconds until Rate() holds it
        std::size_t breaks; // after the change
    };
    const Case cases[] = {
        {"100 to 20 a second", 20, 6, 0},
        {"100 to 1 a second", 1, 8, 2},
        {"100 to 300 a second", 300, 6, 0},
        {"100 to 102 a second: jitter, kept", 102, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reading board{SerialConfig{}};
        board.Steady("5\n", 0.01, 0.0, 10.0);
        ASSERT_EQ(board.stream.Rate(), 100);
        ASSERT_EQ(board.measured, 1);
        // Lines in bursts of at least 10 ms, as USB delivers them.
        const double period = std::max(0.01, 1.0 / c.after);
        const std::string burst = Repeat("5\n", static_cast<int>(std::lround(period * c.after)));
        double followed = -1.0;
        for (double at = 10.0; at < 30.0; at += period) {
            board.Silence(at);
            board.Bytes(burst, at);
            if (followed < 0.0 && board.stream.Rate() != 100)
                followed = at - 10.0;
        }
        if (c.within > 0) {
            EXPECT_EQ(board.stream.Rate(), c.after);
            EXPECT_GE(followed, 0.0);
            EXPECT_LE(followed, c.within);
            EXPECT_EQ(board.measured, 2) << "each rate said once";
        } else {
            EXPECT_EQ(board.stream.Rate(), 100);
            EXPECT_EQ(board.measured, 1);
        }
        EXPECT_EQ(board.breaks.size(), c.breaks);
        EXPECT_TRUE(board.faults.empty());
    }
}

// A board that sends its first reading late: the tail of a line at once,
// then nothing for 5.5 s. It is quiet meanwhile (from 5 s after the partial
// line: a board the opening reset boots first), not unreadable; bytes that
// are no lines are said 2 s after the first of them.
TEST(SerialStream, UnreadableIsTimedFromTheFirstByteAfterThePartialLine)
{
    Reading late{SerialConfig{}};
    late.Bytes("17", 0.05);
    late.Silence(5.6);
    late.Steady("512\n", 0.01, 5.6, 9.0);
    EXPECT_FALSE(late.values.empty());
    ASSERT_EQ(late.faults.size(), 1u);
    EXPECT_EQ(late.faults[0].first, Fault::Quiet);
    EXPECT_NEAR(late.faults[0].second, 5.1, 0.11); // within a read
    EXPECT_EQ(late.delivering, 1);

    Reading garbage{SerialConfig{}};
    garbage.Bytes("17", 0.05);
    garbage.Silence(1.0);
    garbage.Steady("\x95\x81\x13\n", 0.01, 1.0, 6.0);
    ASSERT_EQ(garbage.faults.size(), 1u);
    EXPECT_EQ(garbage.faults[0].first, Fault::Unreadable);
    EXPECT_NEAR(garbage.faults[0].second, 3.0, 0.011);
}
