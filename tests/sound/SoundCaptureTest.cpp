// The sound capture against a real, private sound server: what is played
// into its null sink comes back bit for bit, cut into triggered records.
#include "CaptureRing.h"
#include "HeldRecord.h"
#include "PulseCapture.h"
#include "PulseServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

using Held = HeldRecord;

// A record's samples as the floats they were captured as.
std::vector<float> Floats(const Held& record)
{
    const std::vector<double> samples = record.Samples();
    return std::vector<float>(samples.begin(), samples.end());
}

// A capture of the test server's null sink: a ring and the thread that
// fills it. Capture threads are never stopped, as in the library; each test
// makes its own.
struct Capture
{
    Capture(const PulseServer& server, float fullScale = 1.0f, const std::string& source = "scope.monitor")
        : ring(new CaptureRing(96000, 0.1)), capture(new PulseCapture(*ring, source, fullScale, server.Address()))
    {
        capture->Start();
    }
    CaptureRing* ring;
    PulseCapture* capture;

    // Asks as the program's sweeps do, about once a millisecond, until a
    // record comes or the time is up; the longest single call in `slowest`.
    Held WaitForRecord(double timeBase, double thresholdMv, int timeoutMs, double* slowest = nullptr)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            const auto before = Clock::now();
            Held record(ring->NextRecord(timeBase, thresholdMv));
            const double took = std::chrono::duration<double>(Clock::now() - before).count();
            if (slowest)
                *slowest = std::max(*slowest, took);
            if (record.set)
                return record;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Held();
    }

    // Asks for `ms` milliseconds and counts the records.
    int RecordsDuring(int ms, double* slowest)
    {
        int records = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            const auto before = Clock::now();
            Held record(ring->NextRecord(0.001, 1.0));
            *slowest = std::max(*slowest, std::chrono::duration<double>(Clock::now() - before).count());
            records += record.set != nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return records;
    }
};

std::vector<float> Repeated(const std::vector<float>& period, std::size_t count)
{
    std::vector<float> out;
    while (out.size() < count)
        out.insert(out.end(), period.begin(), period.end());
    out.resize(count);
    return out;
}

class SoundCapture : public testing::Test
{
protected:
    PulseServer server;
};
} // namespace

TEST_F(SoundCapture, SquareAndSineComeThroughExactlyInVolts)
{
    const std::vector<float> square = SquarePeriod(48, 0.03f, -0.03f); // 1 kHz, 30 mV
    {
        Player player(server, square);
        Capture capture(server);
        // 1 ms: 48 samples from the rising crossing of 1 mV: the high half first.
        Held record = capture.WaitForRecord(0.001, 1.0, 5000);
        ASSERT_NE(record.set, nullptr);
        EXPECT_EQ(Floats(record), square);
        // 250 ms: 12000 samples, every one as played.
        Held longRecord = capture.WaitForRecord(0.25, 1.0, 5000);
        ASSERT_NE(longRecord.set, nullptr);
        EXPECT_EQ(Floats(longRecord), Repeated(square, 12000));
        // A level the square never reaches: nothing.
        EXPECT_EQ(capture.WaitForRecord(0.001, 40.0, 300).set, nullptr);

        Capture scaled(server, 2.5f); // 2.5 V per full scale
        Held volts = scaled.WaitForRecord(0.001, 1.0, 5000);
        ASSERT_NE(volts.set, nullptr);
        EXPECT_EQ(Floats(volts), SquarePeriod(48, 0.03f * 2.5f, -0.03f * 2.5f));
    }
    const std::vector<float> sine = SinePeriod(96, 0.5f); // 500 Hz
    Player player(server, sine);
    Capture capture(server);
    // The sine rises through 0 V at its first sample.
    Held record = capture.WaitForRecord(0.002, 0.0, 5000);
    ASSERT_NE(record.set, nullptr);
    ASSERT_EQ(record.set->GetCount(), 96);
    // The new player's first samples may still be in the ring: look at the
    // newest record once the sine has filled it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Held later = capture.WaitForRecord(0.002, 0.0, 5000);
    ASSERT_NE(later.set, nullptr);
    EXPECT_EQ(Floats(later), sine);
}

TEST_F(SoundCapture, OnlyNewRecordsAndFreshSamples)
{
    Player player(server, SquarePeriod(48, 0.03f, -0.03f));
    Capture capture(server);
    ASSERT_NE(capture.WaitForRecord(0.001, 1.0, 5000).set, nullptr);
    // Samples arrive in fragments of about 5 ms: asking again at once finds
    // nothing new most of the time.
    int nulls = 0;
    for (int i = 0; i < 20; ++i) {
        Held first(capture.ring->NextRecord(0.001, 1.0));
        Held again(capture.ring->NextRecord(0.001, 1.0));
        nulls += first.set && !again.set;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_GT(nulls, 0);
    // The newest sample is young: the capture keeps up with the server.
    std::vector<double> ages;
    for (int i = 0; i < 100; ++i) {
        ages.push_back(capture.ring->NewestAge());
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    std::sort(ages.begin(), ages.end());
    EXPECT_GE(ages.front(), 0.0);
    EXPECT_LT(ages[ages.size() / 2], 0.050);
}

TEST_F(SoundCapture, ServerKilledThenBackRecoversByItself)
{
    Player player(server, SquarePeriod(48, 0.03f, -0.03f));
    Capture capture(server);
    ASSERT_NE(capture.WaitForRecord(0.001, 1.0, 5000).set, nullptr);

    server.Kill();
    double slowest = 0.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // older than the stale limit
    EXPECT_EQ(capture.RecordsDuring(500, &slowest), 0);
    EXPECT_FALSE(capture.capture->Capturing());

    ASSERT_TRUE(server.Start());
    const auto back = Clock::now();
    EXPECT_NE(capture.WaitForRecord(0.001, 1.0, 5000, &slowest).set, nullptr);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - back).count(), 3.0); // about a second
    EXPECT_LT(slowest, 0.1); // a call never waits for the server
}

TEST_F(SoundCapture, FrozenServerNeverHoldsACallUp)
{
    Player player(server, SquarePeriod(48, 0.03f, -0.03f));
    Capture capture(server);
    ASSERT_NE(capture.WaitForRecord(0.001, 1.0, 5000).set, nullptr);

    server.Freeze();
    double slowest = 0.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(capture.RecordsDuring(1000, &slowest), 0);
    server.Thaw();
    EXPECT_NE(capture.WaitForRecord(0.001, 1.0, 5000, &slowest).set, nullptr);
    EXPECT_LT(slowest, 0.1);
}

TEST_F(SoundCapture, NoServerAtAllGivesNullsAtOnce)
{
    server.Kill();
    Capture capture(server);
    double slowest = 0.0;
    EXPECT_EQ(capture.RecordsDuring(1000, &slowest), 0);
    EXPECT_LT(slowest, 0.1);
    EXPECT_FALSE(capture.capture->Capturing());
}
