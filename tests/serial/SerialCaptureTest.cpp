// SPDX-License-Identifier: MIT
// The serial capture on a simulated board behind a pseudo-terminal: the
// real kernel tty, opened, read and lost as a USB serial port is.
#include "CaptureRing.h"
#include "HeldRecord.h"
#include "ScratchFolder.h"
#include "SerialCapture.h"
#include "SimulatedBoard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <set>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 10 kS/s; a 5 ms time base holds 50 samples: one period of a 200 Hz
// square, high half first from the rising crossing.
constexpr double kRate = 10000;
constexpr double kTimeBase = 0.005;
constexpr std::size_t kPeriod = 50;

// A square of `length` samples in volts, from values as the board sends
// them: (value - offset) x scale millivolts.
std::vector<double> Square(double high, double low, std::size_t length = kPeriod, double scale = 1,
                           double offset = 0)
{
    std::vector<double> samples;
    for (std::size_t i = 0; i < length; ++i)
        samples.push_back(static_cast<float>(((i < length / 2 ? high : low) - offset) * scale * 0.001)); // floats kept
    return samples;
}

template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// Each test: a folder of its own for the board's link, what the capture
// says on stderr kept in a file, the capture stopped at the end.
struct SerialCaptureTest : testing::Test
{
    void TearDown() override
    {
        Finish();
        if (HasFailure())
            for (const auto& line : said.Lines())
                std::printf("  said: %s\n", line.c_str());
    }

    void Start(SerialConfig config, const std::string& problem = "")
    {
        ring = new CaptureRing(1 << 20, 0.25);
        capture = new SerialCapture(*ring, std::move(config), problem);
        capture->SetPortFolder(folder.Path() + "/by-id");
        capture->Start();
    }

    // The capture stopped and gone, the board unplugged.
    void Finish()
    {
        if (capture) {
            EXPECT_TRUE(capture->Stop()) << "the reading thread did not end";
        }
        delete capture; // a thread that did not end would still use it: the test has failed then anyway
        capture = nullptr;
        delete ring;
        ring = nullptr;
        board.reset();
    }

    SerialConfig Config(double rate = kRate) const
    {
        SerialConfig config;
        config.port = link;
        config.rate = rate;
        return config;
    }

    int SaidCount(const std::string& text) const { return said.Count(text); }

    // Asks about once a millisecond until a record equals `expected`.
    bool RecordComes(const std::vector<double>& expected, std::chrono::milliseconds timeout,
                     double timeBase = kTimeBase, double threshold = 1.0)
    {
        return WaitFor(
            [&] {
                HeldRecord record(capture->NextRecord(timeBase, threshold));
                if (!record.set)
                    return false;
                last = record.Samples();
                return last == expected;
            },
            timeout);
    }

    bool AnyRecordWithin(std::chrono::milliseconds timeout)
    {
        return WaitFor([&] { return HeldRecord(capture->NextRecord(kTimeBase, 1.0)).set != nullptr; }, timeout);
    }

    ScratchFolder folder;
    StderrLog said{folder.Path() + "/stderr"};
    const std::string link = folder.BoardLink();
    std::unique_ptr<SimulatedBoard> board;
    CaptureRing* ring = nullptr;
    SerialCapture* capture = nullptr;
    std::vector<double> last; // the last record that differed
};

std::string Bytes(std::initializer_list<int> bytes)
{
    std::string text;
    for (int b : bytes)
        text.push_back(static_cast<char>(b));
    return text;
}

// A binary square: `high` and `low` encoded by `encode`, led by `sync`, in
// frames of `channels` values with the square on `channel` (from 0) and
// zeros elsewhere.
SimulatedBoard::Samples BinarySquare(const std::string& high, const std::string& low, const std::string& zero,
                                     std::size_t channels, std::size_t channel, const std::string& sync)
{
    SimulatedBoard::Samples samples;
    for (std::size_t i = 0; i < kPeriod; ++i) {
        std::string frame = sync;
        for (std::size_t c = 0; c < channels; ++c)
            frame += c == channel ? (i < kPeriod / 2 ? high : low) : zero;
        samples.push_back(frame);
    }
    return samples;
}
} // namespace

// What boards send, each read to its exact volts.
TEST_F(SerialCaptureTest, TextAndBinaryStreamsGiveExactRecords)
{
    struct Case
    {
        const char* what;
        SimulatedBoard::Samples samples;
        std::string channel;  // DSO_SERIAL_CHANNEL
        const char* format;   // DSO_SERIAL_FORMAT
        std::size_t channels; // DSO_SERIAL_CHANNELS
        std::string sync;
        double scale, offset;
        std::vector<double> expected;
        std::string once = "";        // sent first
        std::string interleaved = ""; // sent every 7 samples
        std::size_t dropEvery = 0;   // a byte lost every so many samples
    };
    const std::string longGarbage = std::string(3000, '\x95') + "\n";
    const Case cases[] = {
        {"LF, a boot banner", TextSquare(kPeriod, "30", "-30"), "", "text", 1, "", 1, 0, Square(30, -30),
         "\r\nBooting...\nESP-ROM:esp32s3 build 2024\n"},
        {"CRLF", TextSquare(kPeriod, "30", "-30", "\r\n"), "", "text", 1, "", 1, 0, Square(30, -30)},
        {"a bare CR", TextSquare(kPeriod, "30", "-30", "\r"), "", "text", 1, "", 1, 0, Square(30, -30)},
        {"labels, by label", TextSquare(kPeriod, "min:-50,pot:20.5,max:50", "min:-50,pot:-10,max:50"), "pot",
         "text", 1, "", 1, 0, Square(20.5, -10)},
        {"columns, by number, debug lines among them", TextSquare(kPeriod, "1\t 700", "1\t 300"), "2", "text", 1, "",
         4.888, 512, Square(700, 300, kPeriod, 4.888, 512), "", "debug: loop took 3 ms\n"},
        {"over-long garbage", TextSquare(kPeriod, "30", "-30"), "", "text", 1, "", 1, 0, Square(30, -30),
         longGarbage},
        {"u8", BinarySquare("\xc8", "\x38", "", 1, 0, ""), "1", "u8", 1, "", 0.25, 128, Square(200, 56, kPeriod, 0.25, 128)},
        {"i16le, channel 2 of 3", BinarySquare(Bytes({0x10, 0x27}), Bytes({0xf0, 0xd8}), Bytes({0, 0}), 3, 1, ""),
         "2", "i16le", 3, "", 0.01, 0, Square(10000, -10000, kPeriod, 0.01)},
        {"u16le with sync A55A, a byte lost now and then",
         BinarySquare(Bytes({0xe8, 0x03}), Bytes({0x00, 0x00}), "", 1, 0, Bytes({0xa5, 0x5a})), "1", "u16le", 1,
         "A55A", 0.1, 500, Square(1000, 0, kPeriod, 0.1, 500), "", "", 997},
        {"i32le, channel 1 of 2 with sync",
         BinarySquare(Bytes({0xa0, 0x86, 0x01, 0x00}), Bytes({0x60, 0x79, 0xfe, 0xff}), Bytes({1, 2, 3, 4}), 2, 0,
                      Bytes({0xa5, 0x5a})),
         "1", "i32le", 2, "A55A", 0.0004, 0, Square(40, -40)},
        {"f32le", BinarySquare(Bytes({0x00, 0x00, 0xf0, 0x41}), Bytes({0x00, 0x00, 0xf0, 0xc1}), "", 1, 0, ""), "1",
         "f32le", 1, "", 1, 0, Square(30, -30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialConfig config = Config();
        config.choice = ValueChoice::Parse(c.channel);
        config.text = std::string(c.format) == "text";
        if (!config.text) {
            ASSERT_TRUE(ParseEncoding(c.format, config.encoding));
        }
        config.channels = c.channels;
        ASSERT_TRUE(ParseHexBytes(c.sync, config.sync));
        config.scale = c.scale;
        config.offset = c.offset;
        board = std::make_unique<SimulatedBoard>(link, c.samples, kRate);
        Start(config);
        // Once the port is open (what came before is flushed): the banner,
        // the debug prints, the lost bytes.
        std::this_thread::sleep_for(400ms);
        board->SendOnce(c.once);
        board->Interleave(c.interleaved, c.interleaved.empty() ? 0 : 7);
        board->DropByteEvery(c.dropEvery);
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(RecordComes(c.expected, 5s)) << testing::PrintToString(last);
        Finish();
    }
}

TEST_F(SerialCaptureTest, TheRateIsMeasuredWithinOnePercentAndSaidOnce)
{
    const double rate = 4321;
    board = std::make_unique<SimulatedBoard>(link, TextSquare(kPeriod, "30", "-30"), rate);
    Start(Config(0.0));
    ASSERT_TRUE(WaitFor([&] { return ring->Rate() > 0.0; }, 4s)) << "no rate within four seconds";
    EXPECT_NEAR(ring->Rate(), rate, rate * 0.01);
    EXPECT_TRUE(AnyRecordWithin(2s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(SaidCount("samples a second (measured)"), 1);
    EXPECT_EQ(SaidCount("DSO_SERIAL_RATE"), 1);
}

TEST_F(SerialCaptureTest, ATimeBaseTooShortForTwoSamplesGivesNothingSaidOnce)
{
    board = std::make_unique<SimulatedBoard>(link, TextSquare(4, "30", "-30"), 1000);
    Start(Config(1000));
    ASSERT_TRUE(RecordComes(Square(30, -30, 4), 5s, 0.004)) << testing::PrintToString(last);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(capture->NextRecord(0.001, 1.0), nullptr);
    EXPECT_EQ(SaidCount("a time base of 1 ms holds fewer than two samples at 1000 samples a second"), 1);
    Finish();

    // A board too slow for every time base is told so once, whichever it
    // is: at 7 samples a second even 250 ms holds fewer than two.
    board = std::make_unique<SimulatedBoard>(link, TextSquare(4, "30", "-30"), 1000);
    Start(Config(7));
    ASSERT_TRUE(WaitFor([&] { return ring->Rate() > 0.0; }, 2s));
    for (const double timeBase : {0.001, 0.25, 0.125, 0.25})
        EXPECT_EQ(capture->NextRecord(timeBase, 1.0), nullptr);
    EXPECT_EQ(SaidCount("at 7 samples a second no time base holds two samples (the longest, 250 ms, needs at least 8 "
                        "samples a second)"),
              1);
    EXPECT_EQ(SaidCount("choose a longer one"), 1);
}

// Readings that no vertical size or zero line can show (an Arduino's counts
// taken as millivolts) are said once, with the settings that bring them on
// the screen; readings the screen can show are not.
TEST_F(SerialCaptureTest, ReadingsBeyondTheScreenAreSaidOnce)
{
    struct Case
    {
        double offset;
        int said;
    };
    for (const Case& c : {Case{850, 0}, Case{0, 1}}) { // what is said is counted over both
        SCOPED_TRACE(c.offset);
        board = std::make_unique<SimulatedBoard>(link, TextSquare(kPeriod, "900", "800"), kRate);
        SerialConfig config = Config();
        config.offset = c.offset;
        Start(config);
        ASSERT_TRUE(RecordComes(Square(900, 800, kPeriod, 1, c.offset), 5s)) << testing::PrintToString(last);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(SaidCount("come to about 850 mV (DSO_SERIAL_SCALE=1 mV a unit, DSO_SERIAL_OFFSET=0), beyond the "
                            "screen's 500 mV"),
                  c.said);
        EXPECT_EQ(SaidCount("DSO_SERIAL_SCALE=0.4888 DSO_SERIAL_OFFSET=512"), c.said);
        Finish();
    }
}

// A board whose sketch changes its pace with the port open: the records
// follow its new rate within a few seconds (25 samples in 250 ms at 100 a
// second, 5 at 20); slowed to a line a second it is told once that nothing
// can show it, and never that it is quiet.
TEST_F(SerialCaptureTest, ARateChangeOnTheSameOpeningIsFollowed)
{
    const auto recordLength = [&] {
        HeldRecord record(capture->NextRecord(0.25, 1.0));
        return record.set ? record.Samples().size() : 0u;
    };
    board = std::make_unique<SimulatedBoard>(link, TextSquare(10, "30", "-30"), 100);
    Start(Config(0.0));
    ASSERT_TRUE(WaitFor([&] { return recordLength() == 25; }, 5s));
    board->SetRate(20);
    EXPECT_TRUE(WaitFor([&] { return recordLength() == 5; }, 7s)) << "still at " << ring->Rate();
    EXPECT_EQ(SaidCount("sends about 20 samples a second (measured)"), 1);
    board->SetRate(1);
    EXPECT_TRUE(WaitFor([&] { return recordLength() == 0 && ring->Rate() > 0.0 && ring->Rate() < 2.0; }, 12s))
        << "still at " << ring->Rate();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(recordLength(), 0u);
    EXPECT_EQ(SaidCount("no time base holds two samples"), 1);
    EXPECT_EQ(SaidCount("nothing from"), 0);
}

// Unplugged and plugged back, absent at start, a board that stops, a port
// another program holds: each said once, the records back by themselves
// within a second of the port answering.
TEST_F(SerialCaptureTest, FaultsAreSaidOnceAndTheRecordsComeBack)
{
    Start(Config()); // before the board is there
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(SaidCount("no port " + link), 1);
    EXPECT_FALSE(AnyRecordWithin(0ms));
    board = std::make_unique<SimulatedBoard>(link, TextSquare(kPeriod, "30", "-30"), kRate);
    EXPECT_TRUE(RecordComes(Square(30, -30), 1500ms)) << "not back after being plugged in";

    board->Unplug();
    EXPECT_TRUE(WaitFor([&] { return SaidCount("went away") == 1; }, 1s));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(AnyRecordWithin(0ms)) << "records from a port that is gone";
    board->SetPeriod(TextSquare(kPeriod, "40", "-40"));
    board->PlugIn();
    EXPECT_TRUE(RecordComes(Square(40, -40), 1500ms)) << "not back after the replug";

    board->Pause();
    EXPECT_TRUE(WaitFor([&] { return SaidCount("nothing from " + link + " for 2 s") == 1; }, 3500ms));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(AnyRecordWithin(0ms)) << "stale records";
    board->Resume();
    EXPECT_TRUE(RecordComes(Square(40, -40), 1500ms)) << "not back after the board went on";

    // Another program takes the port while it is unplugged.
    board->Unplug();
    EXPECT_TRUE(WaitFor([&] { return SaidCount("went away") == 2; }, 1s));
    board->PlugIn();
    const int other = open(board->Device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(WaitFor([&] { return SaidCount("in use by another program") == 1; }, 1500ms));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(SaidCount("in use by another program"), 1);
    close(other);
    EXPECT_TRUE(RecordComes(Square(40, -40), 1500ms)) << "not back after the other program let go";
    EXPECT_EQ(SaidCount("delivers now"), 1) << "plugged in late: it starts, it does not come back";
    EXPECT_EQ(SaidCount("delivers again"), 3);
}

// A board behind a USB-UART bridge resets with the port open, in the
// middle of a frame or a line: within a second of sending again it is
// shown right, and no record holds a value it never sent.
TEST_F(SerialCaptureTest, AResetMidFrameIsShownRightWithinASecond)
{
    struct Case
    {
        const char* what;
        SimulatedBoard::Samples samples;
        const char* format;
        std::string sync;
        std::size_t partial; // bytes of a sample sent before the reset
        double scale;
    };
    const Case cases[] = {
        {"i16le without sync, one byte of a frame", BinarySquare(Bytes({0xe8, 0x03}), Bytes({0, 0}), "", 1, 0, ""),
         "i16le", "", 1, 1},
        {"u16le with sync, three bytes of a frame",
         BinarySquare(Bytes({0xe8, 0x03}), Bytes({0, 0}), "", 1, 0, Bytes({0xa5, 0x5a})), "u16le", "A55A", 3, 1},
        {"text, the first digit of a line", TextSquare(kPeriod, "1000", "0"), "text", "", 1, 1},
    };
    const std::vector<double> expected = Square(1000, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialConfig config = Config();
        config.text = std::string(c.format) == "text";
        if (!config.text) {
            ASSERT_TRUE(ParseEncoding(c.format, config.encoding));
        }
        ASSERT_TRUE(ParseHexBytes(c.sync, config.sync));
        board = std::make_unique<SimulatedBoard>(link, c.samples, kRate);
        Start(config);
        ASSERT_TRUE(RecordComes(expected, 3s)) << testing::PrintToString(last);
        board->Reset(c.partial, 2s);
        std::this_thread::sleep_for(2s);
        bool right = false;
        const auto end = Clock::now() + 1200ms; // a second, and the board's own 5 ms steps
        while (Clock::now() < end && !HasFailure()) {
            HeldRecord record(capture->NextRecord(kTimeBase, 1.0));
            if (!record.set)
                continue;
            const std::vector<double> samples = record.Samples();
            right = right || samples == expected;
            for (const double v : samples)
                ASSERT_TRUE(v == expected.front() || v == expected.back()) << "never sent: " << v;
        }
        EXPECT_TRUE(right) << "not shown right within a second; last " << testing::PrintToString(last);
        EXPECT_EQ(SaidCount("sends no"), 0);
        Finish();
    }
}

// A pause, a reset and a replug each end the stream: no record holds
// samples from both sides. The board sends a sawtooth in steps of 10 mV,
// and after each break the same sawtooth 5 mV higher, so a record that
// joins the two holds values of both.
TEST_F(SerialCaptureTest, NoRecordSpansABreak)
{
    const auto sawtooth = [](int offset) {
        SimulatedBoard::Samples samples;
        for (int i = 0; i < 20; ++i)
            samples.push_back(std::to_string(i * 10 + offset) + "\n");
        return samples;
    };
    board = std::make_unique<SimulatedBoard>(link, sawtooth(0), kRate);
    Start(Config());
    const auto offsetOf = [](const std::vector<double>& samples) {
        std::set<long> offsets;
        for (const double v : samples)
            offsets.insert(std::lround(v * 1000) % 10);
        return offsets;
    };
    const auto recordsFor = [&](std::chrono::milliseconds span, int wanted) {
        bool seen = false;
        for (const auto end = Clock::now() + span; Clock::now() < end;) {
            HeldRecord record(capture->NextRecord(kTimeBase, 100.0));
            if (!record.set)
                continue;
            const std::set<long> offsets = offsetOf(record.Samples());
            EXPECT_EQ(offsets.size(), 1u) << "a record joins both sides of a break";
            seen = seen || offsets == std::set<long>{wanted};
        }
        return seen;
    };
    ASSERT_TRUE(recordsFor(1s, 0));
    struct Break
    {
        const char* what;
        std::function<void()> begin, end;
    };
    const Break breaks[] = {
        {"a pause", [&] { board->Pause(); }, [&] { board->Resume(); }},
        {"a reset", [&] { board->Reset(2, 1s); }, [] {}},
        {"an unplug", [&] { board->Unplug(); }, [&] { board->PlugIn(); }},
    };
    int offset = 0;
    for (const Break& b : breaks) {
        SCOPED_TRACE(b.what);
        b.begin();
        std::this_thread::sleep_for(1s);
        offset = 5 - offset;
        board->SetPeriod(sawtooth(offset));
        b.end();
        EXPECT_TRUE(recordsFor(1500ms, offset)) << "no record after it";
    }
}

// One line a second: measured (a slower board than the meter's count of a
// second and a quarter), never called quiet, and told once that no time
// base can show it.
TEST_F(SerialCaptureTest, ASlowBoardIsMeasuredAndToldItIsTooSlow)
{
    board = std::make_unique<SimulatedBoard>(link, TextSquare(4, "30", "-30"), 1.0);
    Start(Config(0.0));
    EXPECT_TRUE(WaitFor([&] { return ring->Rate() > 0.0; }, 9s)) << "not measured";
    EXPECT_NEAR(ring->Rate(), 1.0, 0.01);
    for (const double timeBase : {0.25, 0.001, 0.25})
        EXPECT_EQ(capture->NextRecord(timeBase, 1.0), nullptr);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(SaidCount("nothing from"), 0);
    EXPECT_EQ(SaidCount("delivers"), 0);
    EXPECT_EQ(SaidCount("sends no readable lines"), 0);
    EXPECT_EQ(SaidCount("samples a second (measured)"), 1);
    EXPECT_EQ(SaidCount("no time base holds two samples"), 1);
}

// The tail of a line as the port opens, then nothing for 2.5 s (a board
// that resets as it is opened): quiet, not a wrong baud rate.
TEST_F(SerialCaptureTest, ALateFirstReadingIsNotCalledUnreadable)
{
    board = std::make_unique<SimulatedBoard>(link, TextSquare(kPeriod, "30", "-30"), kRate);
    board->Pause();
    Start(Config());
    std::this_thread::sleep_for(400ms);
    board->Reset(2, 2500ms); // while paused: two bytes, nothing before them
    std::this_thread::sleep_for(50ms);
    board->Resume();
    EXPECT_TRUE(RecordComes(Square(30, -30), 4s));
    EXPECT_EQ(SaidCount("sends no readable lines"), 0);
    EXPECT_LE(SaidCount("nothing from"), 1);
}

TEST_F(SerialCaptureTest, UnreadableStreamsAreSaidOnceAndShowNothing)
{
    struct Case
    {
        const char* what;
        SimulatedBoard::Samples samples;
        std::string channel;
        const char* says;
    };
    SimulatedBoard::Samples noise; // what a wrong baud rate makes of text
    for (int i = 0; i < 64; ++i)
        noise.push_back(std::string(1, static_cast<char>(0x80 + (i * 37) % 120)) + (i % 29 == 0 ? "\n" : ""));
    const Case cases[] = {
        {"a wrong baud rate", noise, "", "sends no readable lines"},
        {"a column the lines do not have", TextSquare(kPeriod, "1,30", "1,-30"), "3",
         "have no column 3 (they have 2 columns)"},
        {"a label the lines do not have", TextSquare(kPeriod, "a:1,b:30", "a:1,b:-30"), "volts",
         "have no label 'volts' (they have labels a, b)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialConfig config = Config();
        config.choice = ValueChoice::Parse(c.channel);
        board = std::make_unique<SimulatedBoard>(link, c.samples, kRate);
        Start(config);
        EXPECT_TRUE(WaitFor([&] { return SaidCount(c.says) == 1; }, 3s));
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(SaidCount(c.says), 1);
        EXPECT_FALSE(AnyRecordWithin(0ms));
        Finish();
    }
}

TEST_F(SerialCaptureTest, WithoutAPortTheOneUsbPortPresentIsTaken)
{
    SerialConfig config = Config();
    config.port.clear();
    Start(config);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(SaidCount("no USB serial port found"), 1);
    board = std::make_unique<SimulatedBoard>(link, TextSquare(kPeriod, "30", "-30"), kRate);
    EXPECT_TRUE(RecordComes(Square(30, -30), 1500ms));
    SimulatedBoard second(folder.BoardLink("usb-Other_Board-if00"), TextSquare(kPeriod, "5", "-5"), kRate);
    board->Unplug(); // and back: now there are two to choose from
    board->PlugIn();
    EXPECT_TRUE(WaitFor([&] { return SaidCount("several serial ports") == 1; }, 1500ms));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(AnyRecordWithin(1s)) << "a port chosen among several";
}

// Unplugged and plugged back again and again: no descriptor stays open.
TEST_F(SerialCaptureTest, NoDescriptorLeftAfterManyReconnections)
{
#ifdef OSC_SANITIZER_BUILD
    const int reconnections = 25; // the plain build does all 100
#else
    const int reconnections = 100;
#endif
    board = std::make_unique<SimulatedBoard>(link, TextSquare(kPeriod, "30", "-30"), kRate);
    Start(Config());
    ASSERT_TRUE(WaitFor([&] { return capture->Reading(); }, 2s));
    const int before = OpenDescriptors();
    for (int i = 0; i < reconnections; ++i) {
        board->Unplug();
        ASSERT_TRUE(WaitFor([&] { return !capture->Reading(); }, 1s)) << "reconnection " << i;
        board->PlugIn();
        ASSERT_TRUE(WaitFor([&] { return capture->Reading(); }, 2s)) << "reconnection " << i;
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(SaidCount("went away"), reconnections);
}
