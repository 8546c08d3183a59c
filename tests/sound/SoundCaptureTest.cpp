// The sound capture against real, private sound servers (PulseAudio, and
// PipeWire as Debian 12's desktops run it): what is played into a null sink
// comes back bit for bit, in the input's own channels and rate, cut into
// triggered records.
#include "CaptureRing.h"
#include "HeldRecord.h"
#include "PulseCapture.h"
#include "SoundServers.h"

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
    explicit Capture(const SoundServer& server, float fullScale = 1.0f, const std::string& source = "scope.monitor",
                     const std::string& channel = "")
        : ring(new CaptureRing(96000, 0.1)),
          capture(new PulseCapture(*ring, source, channel, fullScale, server.Address()))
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

// Every test against each server.
class SoundCapture : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override { ASSERT_TRUE(server->Ready()) << GetParam() << " did not start"; }
    std::unique_ptr<SoundServer> server = MakeSoundServer(GetParam());
};

// A stereo input with a different square on each side: 1 kHz at 48 kHz.
const std::vector<float> kLeft = SquarePeriod(48, 1.0f / 32, -1.0f / 64);
const std::vector<float> kRight = SquarePeriod(48, 0.1f, -0.2f);
} // namespace

INSTANTIATE_TEST_SUITE_P(Servers, SoundCapture, testing::Values("pulseaudio", "pipewire"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(SoundCapture, SquareAndSineComeThroughExactlyInVolts)
{
    const std::vector<float> square = SquarePeriod(48, 0.03f, -0.03f); // 1 kHz, 30 mV
    {
        Player player(*server, square);
        Capture capture(*server);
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

        Capture scaled(*server, 2.5f); // 2.5 V per full scale
        Held volts = scaled.WaitForRecord(0.001, 1.0, 5000);
        ASSERT_NE(volts.set, nullptr);
        EXPECT_EQ(Floats(volts), SquarePeriod(48, 0.03f * 2.5f, -0.03f * 2.5f));
    }
    const std::vector<float> sine = SinePeriod(96, 0.5f); // 500 Hz
    Player player(*server, sine);
    Capture capture(*server);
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

TEST_P(SoundCapture, AStereoInputShowsTheChosenChannelExactlyAtItsOwnRate)
{
    // Each side as it was played, not a mix of the two: the first channel
    // by default, the other by number or by the server's name for it.
    Player player(*server, Interleaved(kLeft, kRight), "scope-stereo", 2);
    const struct
    {
        const char* channel;
        const std::vector<float>& expected;
    } cases[] = {{"", kLeft}, {"1", kLeft}, {"2", kRight}, {"front-right", kRight}, {"Front-Left", kLeft}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("channel '") + c.channel + "'");
        Capture capture(*server, 1.0f, "scope-stereo.monitor", c.channel);
        Held record = capture.WaitForRecord(0.001, 1.0, 5000);
        ASSERT_NE(record.set, nullptr);
        EXPECT_EQ(Floats(record), c.expected);
        EXPECT_EQ(capture.ring->Rate(), 48000.0);
    }
    // No third channel: nothing, and no recording.
    Capture none(*server, 1.0f, "scope-stereo.monitor", "3");
    EXPECT_EQ(none.WaitForRecord(0.001, 1.0, 1500).set, nullptr);
    EXPECT_FALSE(none.capture->Capturing());
}

TEST_P(SoundCapture, EveryRecordOfAStereoInputIsTheSameTriggeredPeriod)
{
    // A scope's picture stands still: for three seconds of records, each
    // one is the left channel's period from its rising edge, sample for
    // sample (no gap, no mixing, no drift).
    Player player(*server, Interleaved(kLeft, kRight), "scope-stereo", 2);
    Capture capture(*server, 1.0f, "scope-stereo.monitor");
    ASSERT_NE(capture.WaitForRecord(0.001, 1.0, 5000).set, nullptr);
    int records = 0, others = 0;
    std::vector<float> other;
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < end) {
        Held record(capture.ring->NextRecord(0.001, 1.0));
        if (record.set) {
            ++records;
            if (Floats(record) != kLeft && others++ == 0)
                other = Floats(record);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(records, 30);
    EXPECT_EQ(others, 0) << "of " << records << "; the first: " << testing::PrintToString(other);
}

// On a server of its own: PipeWire runs its graph at 44.1 kHz only while
// nothing at 48 kHz plays or records.
TEST_P(SoundCapture, A44kHzInputIsRecordedAtItsOwnRate)
{
    // A record of 1 ms is 44 of its samples, untouched.
    Player player44(*server, Interleaved(kLeft, kRight), "scope-44k", 2, 44100);
    Capture capture44(*server, 1.0f, "scope-44k.monitor");
    Held record = capture44.WaitForRecord(0.001, 1.0, 5000);
    ASSERT_NE(record.set, nullptr);
    EXPECT_EQ(Floats(record), std::vector<float>(kLeft.begin(), kLeft.begin() + 44));
    EXPECT_EQ(capture44.ring->Rate(), 44100.0);
    Held longRecord = capture44.WaitForRecord(0.25, 1.0, 5000);
    ASSERT_NE(longRecord.set, nullptr);
    EXPECT_EQ(Floats(longRecord), Repeated(kLeft, 11025));
}

TEST_P(SoundCapture, OnlyNewRecordsAndFreshSamples)
{
    Player player(*server, SquarePeriod(48, 0.03f, -0.03f));
    Capture capture(*server);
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

TEST_P(SoundCapture, ServerKilledThenBackRecoversByItself)
{
    Player player(*server, SquarePeriod(48, 0.03f, -0.03f));
    Capture capture(*server);
    ASSERT_NE(capture.WaitForRecord(0.001, 1.0, 5000).set, nullptr);

    server->Kill();
    double slowest = 0.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // older than the stale limit
    EXPECT_EQ(capture.RecordsDuring(500, &slowest), 0);
    EXPECT_FALSE(capture.capture->Capturing());

    ASSERT_TRUE(server->Start());
    const auto back = Clock::now();
    EXPECT_NE(capture.WaitForRecord(0.001, 1.0, 5000, &slowest).set, nullptr);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - back).count(), 3.0); // about a second
    EXPECT_LT(slowest, 0.1); // a call never waits for the server
}

TEST_P(SoundCapture, FrozenServerNeverHoldsACallUp)
{
    Player player(*server, SquarePeriod(48, 0.03f, -0.03f));
    Capture capture(*server);
    ASSERT_NE(capture.WaitForRecord(0.001, 1.0, 5000).set, nullptr);

    server->Freeze();
    double slowest = 0.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(capture.RecordsDuring(1000, &slowest), 0);
    server->Thaw();
    EXPECT_NE(capture.WaitForRecord(0.001, 1.0, 5000, &slowest).set, nullptr);
    EXPECT_LT(slowest, 0.1);
}

TEST_P(SoundCapture, NoServerAtAllGivesNullsAtOnce)
{
    server->Kill();
    Capture capture(*server);
    double slowest = 0.0;
    EXPECT_EQ(capture.RecordsDuring(1000, &slowest), 0);
    EXPECT_LT(slowest, 0.1);
    EXPECT_FALSE(capture.capture->Capturing());
}

TEST(SoundCaptureOnPipeWire, NoSessionManagerCountsAsAFailedAttemptUntilItIsBack)
{
    PipeWireServer server;
    ASSERT_TRUE(server.Ready());
    auto player = std::make_unique<Player>(server, SquarePeriod(48, 0.03f, -0.03f));
    Capture capture(server);
    ASSERT_NE(capture.WaitForRecord(0.001, 1.0, 5000).set, nullptr);

    // pipewire-pulse restarted without wireplumber: it answers, but a new
    // stream stays "creating" for ever.
    server.KillSessionManager();
    server.Kill();
    ASSERT_TRUE(server.StartWithoutSessionManager());
    double slowest = 0.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(capture.RecordsDuring(3000, &slowest), 0);
    EXPECT_FALSE(capture.capture->Capturing());

    // The whole stack started again, as a user restarts it (wireplumber
    // restarted alone did not take the sink that was playing back up).
    server.Stop();
    ASSERT_TRUE(server.Start());
    // pacat's own stream was stuck as well.
    player = std::make_unique<Player>(server, SquarePeriod(48, 0.03f, -0.03f));
    EXPECT_NE(capture.WaitForRecord(0.001, 1.0, 8000, &slowest).set, nullptr);
    EXPECT_LT(slowest, 0.1);
}
