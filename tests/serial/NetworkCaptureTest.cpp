// SPDX-License-Identifier: MIT
// The serial capture on a board over the network: a simulated board that
// listens, one that connects, and one that sends datagrams, on 127.0.0.1
// and ::1, with text lines and binary frames; its restarts, a second board,
// and addresses that lead nowhere.
#include "CaptureRing.h"
#include "HeldRecord.h"
#include "NetworkBoard.h"
#include "Ser2netBridge.h"
#include "ScratchFolder.h"
#include "SerialCapture.h"
#include "SimulatedBoard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = NetworkBoard::Kind;

// 10 kS/s; a 5 ms time base holds one period of a 200 Hz square, 50 samples,
// high half first from the rising crossing.
constexpr double kRate = 10000;
constexpr double kTimeBase = 0.005;

NetworkBoard::Samples Square(const std::string& high, const std::string& low)
{
    NetworkBoard::Samples period;
    for (int i = 0; i < 50; ++i)
        period.push_back(i < 25 ? high : low);
    return period;
}

std::vector<double> SquareVolts(double high, double low)
{
    std::vector<double> samples;
    for (int i = 0; i < 50; ++i)
        samples.push_back(static_cast<float>((i < 25 ? high : low) * 0.001));
    return samples;
}

std::string Bracketed(const std::string& host)
{
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

struct NetworkCapture : testing::Test
{
    void TearDown() override
    {
        Finish();
        if (HasFailure())
            for (const auto& line : said.Lines())
                std::printf("  said: %s\n", line.c_str());
    }

    // Text lines, or i16le frames (behind A5 5A with `sync`).
    void Start(const std::string& port, bool text = true, bool sync = false)
    {
        SerialConfig config;
        config.port = port;
        config.rate = kRate;
        config.text = text;
        if (!text) {
            config.encoding = SampleEncoding::I16LE;
            config.scale = 0.01;
            if (sync)
                config.sync = {0xa5, 0x5a};
        }
        ring = std::make_unique<CaptureRing>(1 << 20, 0.25);
        capture = std::make_unique<SerialCapture>(*ring, config, "");
        capture->Start();
    }

    void Finish()
    {
        if (capture) {
            const auto asked = Clock::now();
            EXPECT_TRUE(capture->Stop()) << "the reading thread did not end";
            EXPECT_LT(Clock::now() - asked, 1s);
        }
        capture.reset();
        ring.reset();
    }

    bool RecordComes(const std::vector<double>& expected, std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            HeldRecord record(capture->NextRecord(kTimeBase, 1.0));
            if (record.set && record.set->GetCount() > 0 && (last = record.Samples()) == expected)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    ScratchFolder folder;
    StderrLog said{folder.Path() + "/stderr"};
    std::unique_ptr<CaptureRing> ring;
    std::unique_ptr<SerialCapture> capture;
    std::vector<double> last;
};
} // namespace

// Each form on both loopbacks, with text lines and with binary frames,
// without sync bytes (each datagram starts a frame, each connection too)
// and behind them (a datagram's last frame has none after it): the same
// exact record as over a port.
TEST_F(NetworkCapture, EachFormOnBothLoopbacksGivesTheExactRecord)
{
    const std::string high16("\x10\x27", 2), low16("\xf0\xd8", 2); // 10000 and -10000 as i16le
    const std::string sync("\xa5\x5a", 2);
    enum class Stream { Text, Frames, SyncedFrames };
    for (const std::string host : {"127.0.0.1", "::1"}) {
        for (const Stream stream : {Stream::Text, Stream::Frames, Stream::SyncedFrames}) {
            const bool text = stream == Stream::Text, synced = stream == Stream::SyncedFrames;
            const NetworkBoard::Samples period = text     ? Square("30\n", "-30\n")
                                                 : synced ? Square(sync + high16, sync + low16)
                                                          : Square(high16, low16);
            const std::vector<double> expected = text ? SquareVolts(30, -30) : SquareVolts(100, -100);
            for (const Kind kind : {Kind::Server, Kind::Client, Kind::Datagram}) {
                SCOPED_TRACE(host + " stream " + std::to_string(static_cast<int>(stream)) + " kind " +
                             std::to_string(static_cast<int>(kind)));
                std::unique_ptr<NetworkBoard> board;
                std::string address;
                if (kind == Kind::Server) {
                    board = std::make_unique<NetworkBoard>(kind, host, 0, period, kRate);
                    address = "tcp://" + Bracketed(host) + ":" + std::to_string(board->Port());
                } else {
                    const int port = FreeLoopbackPort(kind == Kind::Client ? SOCK_STREAM : SOCK_DGRAM);
                    address = std::string(kind == Kind::Client ? "tcp-listen://" : "udp://") + Bracketed(host) + ":" +
                              std::to_string(port);
                    Start(address, text, synced);
                    board = std::make_unique<NetworkBoard>(kind, host, port, period, kRate);
                }
                if (!capture)
                    Start(address, text, synced);
                EXPECT_TRUE(RecordComes(expected, 5s)) << address << ": " << testing::PrintToString(last);
                // Every sample arrives: over 2 s what was read is what was
                // sent, but for a burst on its way at either end (one a
                // datagram lost would be 200).
                const std::uint64_t sent = board->SamplesSent(), read = capture->SamplesRead();
                std::this_thread::sleep_for(2s);
                const double missing = static_cast<double>(board->SamplesSent() - sent) -
                                       static_cast<double>(capture->SamplesRead() - read);
                EXPECT_LT(std::abs(missing), 150.0) << address;
                Finish();
            }
        }
    }
    EXPECT_EQ(said.Count("DSO_SERIAL_BAUD"), 0); // a network link has no baud rate to be wrong
}

// A datagram that ends in the middle of a line: the part is dropped, never
// joined to the next datagram's first line.
TEST_F(NetworkCapture, APartialLineAtADatagramsEndIsDropped)
{
    const int port = FreeLoopbackPort(SOCK_DGRAM);
    Start("udp://127.0.0.1:" + std::to_string(port));
    NetworkBoard board(Kind::Datagram, "127.0.0.1", port, Square("30\n", "-30\n"), kRate);
    board.CutDatagrams(2); // "-3" or "30" before the datagram's end
    EXPECT_TRUE(RecordComes(SquareVolts(30, -30), 5s)) << testing::PrintToString(last);
    for (int i = 0; i < 200; ++i) {
        HeldRecord record(capture->NextRecord(kTimeBase, 1.0));
        if (!record.set)
            continue;
        for (double v : record.Samples()) {
            ASSERT_TRUE(v == static_cast<float>(0.03) || v == static_cast<float>(-0.03)) << v;
        }
        std::this_thread::sleep_for(2ms);
    }
}

// The board switched off and on again, each way round: said once, and the
// records come back by themselves.
TEST_F(NetworkCapture, ABoardThatRestartsComesBackAndTheLossIsSaidOnce)
{
    {
        NetworkBoard board(Kind::Server, "127.0.0.1", 0, Square("30\n", "-30\n"), kRate);
        const std::string address = "tcp://127.0.0.1:" + std::to_string(board.Port());
        Start(address);
        ASSERT_TRUE(RecordComes(SquareVolts(30, -30), 5s));
        board.Stop();
        std::this_thread::sleep_for(1500ms); // several attempts, refused
        board.Start();
        EXPECT_TRUE(RecordComes(SquareVolts(30, -30), 5s)) << testing::PrintToString(last);
        EXPECT_EQ(said.Count("the connection to " + address + " was lost"), 1);
        EXPECT_EQ(said.Count("nothing answers at " + address), 1);
        Finish();
    }
    const int port = FreeLoopbackPort(SOCK_STREAM);
    const std::string address = "tcp-listen://127.0.0.1:" + std::to_string(port);
    Start(address);
    NetworkBoard board(Kind::Client, "127.0.0.1", port, Square("20\n", "-20\n"), kRate);
    ASSERT_TRUE(RecordComes(SquareVolts(20, -20), 5s));
    board.Stop();
    std::this_thread::sleep_for(1000ms);
    board.Start();
    EXPECT_TRUE(RecordComes(SquareVolts(20, -20), 5s)) << testing::PrintToString(last);
    EXPECT_EQ(said.Count("the board on " + address + " went away"), 1);

    // Gone without closing its connection, and back 2.5 s later on a new
    // one: taken at once, not refused as a second board.
    board.Vanish(2500ms);
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(RecordComes(SquareVolts(20, -20), 5s)) << testing::PrintToString(last);
    EXPECT_EQ(said.Count("a second board"), 0);
    EXPECT_EQ(said.Count("nothing from " + address + " for 2 s"), 1);
}

// One board at a time: a second that connects while the first delivers is
// refused and said once; the first goes on.
TEST_F(NetworkCapture, ASecondBoardIsRefusedAndSaidOnce)
{
    const int port = FreeLoopbackPort(SOCK_STREAM);
    const std::string address = "tcp-listen://[::1]:" + std::to_string(port);
    Start(address);
    NetworkBoard first(Kind::Client, "::1", port, Square("30\n", "-30\n"), kRate);
    ASSERT_TRUE(RecordComes(SquareVolts(30, -30), 5s));
    NetworkBoard second(Kind::Client, "::1", port, Square("10\n", "-10\n"), kRate);
    std::this_thread::sleep_for(1s); // it tries again and again
    EXPECT_GE(second.Connections(), 2u);
    EXPECT_TRUE(RecordComes(SquareVolts(30, -30), 2s)) << testing::PrintToString(last);
    EXPECT_EQ(said.Count("a second board connected to " + address + " (from ::1) while one is connected"), 1);
}

// Addresses that lead nowhere, and no board connecting: said once, and the
// capture ends at once when asked to (checked in Finish).
TEST_F(NetworkCapture, AnAddressThatLeadsNowhereIsSaidOnceAndStopsAtOnce)
{
    struct Case
    {
        std::string address;
        std::string said;
    };
    const std::string closed = "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort(SOCK_STREAM));
    const std::string listening = "tcp-listen://:" + std::to_string(FreeLoopbackPort(SOCK_STREAM));
    for (const Case& c : {Case{closed, "nothing answers at " + closed + " (Connection refused"},
                          Case{listening, "waiting for a board to connect to " + listening},
                          // Does not resolve, or (no name server answers here) no answer in 4.5 s.
                          Case{"tcp://no-such-board.invalid:23", "cannot reach tcp://no-such-board.invalid:23: the "}}) {
        SCOPED_TRACE(c.address);
        Start(c.address);
        const auto end = Clock::now() + 6s;
        while (said.Count(c.said) == 0 && Clock::now() < end)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(1500ms); // attempts again
        EXPECT_EQ(capture->NextRecord(kTimeBase, 1.0), nullptr);
        EXPECT_EQ(said.Count(c.said), 1);
        Finish();
    }
}

// ser2net, a real bridge, in front of a board on a pseudo-terminal: the
// same exact record as on the port itself, and back by itself after the
// bridge is killed and started again.
TEST_F(NetworkCapture, ThroughSer2netInFrontOfABoardOnAPort)
{
    SimulatedBoard board(folder.BoardLink(), TextSquare(50, "30", "-30"), kRate);
    const int port = FreeLoopbackPort(SOCK_STREAM);
    Ser2netBridge bridge(folder.Path(), port, board.Link());
    const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
    Start(address);
    EXPECT_TRUE(RecordComes(SquareVolts(30, -30), 10s)) << testing::PrintToString(last);
    bridge.Kill();
    std::this_thread::sleep_for(1s);
    bridge.Start();
    EXPECT_TRUE(RecordComes(SquareVolts(30, -30), 10s)) << testing::PrintToString(last);
    EXPECT_EQ(said.Count("the connection to " + address + " was lost"), 1);
}
