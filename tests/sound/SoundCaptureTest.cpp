// SPDX-License-Identifier: MIT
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

    // Asks until a record is exactly `expected`, or the time is up. What
    // the test server plays can have a gap now and then on a busy machine
    // (a cycle of its graph missed: zeros in the feed); a record that
    // differs only through that is followed by exact ones, while a capture
    // that mixes, scales or drops samples never gives one.
    bool WaitForExactRecord(double timeBase, double thresholdMv, const std::vector<float>& expected, int timeoutMs,
                            std::vector<float>* last = nullptr)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            Held record(ring->NextRecord(timeBase, thresholdMv));
            if (record.set) {
                const std::vector<float> got = Floats(record);
                if (got == expected)
                    return true;
                if (last)
                    *last = got;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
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
        std::vector<float> last;
        // 1 ms: 48 samples from the rising crossing of 1 mV: the high half first.
        EXPECT_TRUE(capture.WaitForExactRecord(0.001, 1.0, square, 5000, &last)) << testing::PrintToString(last);
        // 250 ms: 12000 samples, every one as played.
        EXPECT_TRUE(capture.WaitForExactRecord(0.25, 1.0, Repeated(square, 12000), 5000));
        // A level the square never reaches: untriggered records once 100 ms
        // of it have passed, the square as played.
        Held untriggered = capture.WaitForRecord(0.001, 40.0, 5000);
        ASSERT_NE(untriggered.set, nullptr);
        ASSERT_EQ(untriggered.set->GetCount(), 48);
        for (double v : untriggered.Samples())
            ASSERT_TRUE(v == 0.03f || v == -0.03f) << v;

        Capture scaled(*server, 2.5f); // 2.5 V per full scale
        EXPECT_TRUE(scaled.WaitForExactRecord(0.001, 1.0, SquarePeriod(48, 0.03f * 2.5f, -0.03f * 2.5f), 5000, &last))
            << testing::PrintToString(last);
    }
    // The sine rises through 0 V at its first sample; the new player's
    // first samples come after a moment of silence.
    const std::vector<float> sine = SinePeriod(96, 0.5f); // 500 Hz
    Player player(*server, sine);
    Capture capture(*server);
    std::vector<float> last;
    EXPECT_TRUE(capture.WaitForExactRecord(0.002, 0.0, sine, 5000, &last)) << testing::PrintToString(last);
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
        std::vector<float> last;
        EXPECT_TRUE(capture.WaitForExactRecord(0.001, 1.0, c.expected, 5000, &last)) << testing::PrintToString(last);
        EXPECT_EQ(capture.ring->Rate(), 48000.0);
    }
    // No third channel: nothing, and no recording.
    Capture none(*server, 1.0f, "scope-stereo.monitor", "3");
    EXPECT_EQ(none.WaitForRecord(0.001, 1.0, 1500).set, nullptr);
    EXPECT_FALSE(none.capture->Capturing());
}

TEST_P(SoundCapture, EveryRecordOfAStereoInputIsTheLeftChannelTriggered)
{
    // A scope's picture stands still: for three seconds of records, each
    // one is the left channel's period from its rising edge, sample for
    // sample. A gap in what the test server plays (a missed cycle of its
    // graph on a busy machine: zeros) may spoil a few; but no record ever
    // holds a value that was not played on the left (mixed, scaled or the
    // right channel's).
    Player player(*server, Interleaved(kLeft, kRight), "scope-stereo", 2);
    Capture capture(*server, 1.0f, "scope-stereo.monitor");
    ASSERT_TRUE(capture.WaitForExactRecord(0.001, 1.0, kLeft, 5000));
    int records = 0, exact = 0;
    std::vector<float> foreign;
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < end) {
        Held record(capture.ring->NextRecord(0.001, 1.0));
        if (record.set) {
            ++records;
            const std::vector<float> got = Floats(record);
            exact += got == kLeft;
            for (float v : got)
                if (v != kLeft.front() && v != kLeft.back() && v != 0.0f && foreign.empty())
                    foreign = got;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(records, 30);
    EXPECT_GE(exact * 10, records * 9) << exact << " of " << records << " records exact";
    EXPECT_TRUE(foreign.empty()) << testing::PrintToString(foreign);
}

// On a server of its own: PipeWire runs its graph at 44.1 kHz only while
// nothing at 48 kHz plays or records.
TEST_P(SoundCapture, A44kHzInputIsRecordedAtItsOwnRate)
{
    // A record of 1 ms is 44 of its samples, untouched.
    Player player44(*server, Interleaved(kLeft, kRight), "scope-44k", 2, 44100);
    Capture capture44(*server, 1.0f, "scope-44k.monitor");
    std::vector<float> last;
    EXPECT_TRUE(capture44.WaitForExactRecord(0.001, 1.0, std::vector<float>(kLeft.begin(), kLeft.begin() + 44), 5000,
                                             &last))
        << testing::PrintToString(last);
    EXPECT_EQ(capture44.ring->Rate(), 44100.0);
    EXPECT_TRUE(capture44.WaitForExactRecord(0.25, 1.0, Repeated(kLeft, 11025), 5000));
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
