// SPDX-License-Identifier: MIT
// Measures the serial source on a simulated board behind a pseudo-terminal
// (the board in a child process of its own, so that this process's CPU is
// the reading alone):
//  - the highest rate it keeps up with without losing a sample, for text
//    lines ("1023\n") and for binary frames (u16le behind sync bytes A5 5A),
//    doubling the rate until it falls behind. The board waits for room as a
//    native USB port does, so a reader too slow shows as a board held back
//    below its rate (or samples sent but not read);
//  - its CPU at the rates a 115200-baud and a 2-Mbaud link carry;
//  - a board over the network on loopback, TCP and UDP, at 10 MB/s of text
//    lines and of binary frames: whether every sample is read, and the CPU.
//
//   serial_bench [--seconds 5]

#include "CaptureRing.h"
#include "NetworkBoard.h"
#include "ProcessCpu.h"
#include "SerialCapture.h"
#include "SimulatedBoard.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
struct Stream
{
    const char* name;
    SimulatedBoard::Samples samples;
    bool text;
};

struct Result
{
    double rate = 0;                                 // the board's own
    double sent = 0, read = 0, dropped = 0, cpu = 0; // per second, CPU in % of a core
};

// A board started in the child process, and how to read its counts: the
// samples it sent, and what it dropped.
using Counts = std::function<void(std::uint64_t& sent, std::uint64_t& dropped)>;
using StartBoard = std::function<Counts()>;

StartBoard OnPort(const Stream& stream, double rate, const std::string& link)
{
    return [=] {
        auto board = std::make_shared<SimulatedBoard>(link, stream.samples, rate);
        board->WaitForRoom();
        return Counts([board](std::uint64_t& sent, std::uint64_t& dropped) {
            sent = board->SamplesSent();
            dropped = board->BytesDropped();
        });
    };
}

StartBoard OnNetwork(NetworkBoard::Kind kind, int port, const Stream& stream, double rate)
{
    return [=] {
        auto board = std::make_shared<NetworkBoard>(kind, "127.0.0.1", port, stream.samples, rate);
        board->WaitForRoom();
        return Counts([board](std::uint64_t& sent, std::uint64_t& dropped) {
            sent = board->SamplesSent();
            dropped = board->SamplesDropped();
        });
    };
}

Result Measure(const Stream& stream, double rate, double seconds, const std::string& port, const StartBoard& startBoard)
{
    int control[2], back[2];
    if (pipe(control) != 0 || pipe(back) != 0)
        std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(control[1]);
        close(back[0]);
        {
            const Counts boardCounts = startBoard();
            char byte;
            while (read(control[0], &byte, 1) > 0) {
                std::uint64_t counts[2] = {0, 0};
                boardCounts(counts[0], counts[1]);
                if (write(back[1], counts, sizeof counts) != sizeof counts)
                    break;
            }
        }
        _exit(0);
    }
    close(control[0]);
    close(back[1]);
    const auto counts = [&](std::uint64_t& sent, std::uint64_t& dropped) {
        std::uint64_t values[2] = {0, 0};
        if (write(control[1], "?", 1) != 1 || read(back[0], values, sizeof values) != sizeof values)
            std::exit(1);
        sent = values[0];
        dropped = values[1];
    };

    CaptureRing ring(1 << 21, 0.25);
    SerialConfig config;
    config.port = port;
    config.rate = rate;
    config.text = stream.text;
    config.encoding = SampleEncoding::U16LE;
    config.offset = 512; // readings on the screen: nothing to say about them
    if (!stream.text)
        config.sync = {0xa5, 0x5a};
    SerialCapture capture(ring, config);
    capture.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!capture.Reading() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::uint64_t sent0 = 0, dropped0 = 0, sent1 = 0, dropped1 = 0;
    counts(sent0, dropped0);
    const std::uint64_t read0 = capture.SamplesRead();
    const double cpu0 = CpuSeconds(0);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    counts(sent1, dropped1);
    const std::uint64_t read1 = capture.SamplesRead();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Result r;
    r.rate = rate;
    r.cpu = (CpuSeconds(0) - cpu0) / elapsed * 100.0;
    r.sent = static_cast<double>(sent1 - sent0) / seconds;
    r.read = static_cast<double>(read1 - read0) / seconds;
    r.dropped = static_cast<double>(dropped1 - dropped0);
    capture.Stop();
    close(control[1]);
    close(back[0]);
    waitpid(pid, nullptr, 0);
    return r;
}

// Kept up: the board was not held back, and (what was on its way aside)
// everything it sent was read.
bool Kept(const Result& r)
{
    return r.dropped == 0 && r.sent >= r.rate * 0.99 && r.read >= r.sent * 0.99;
}
} // namespace

int main(int argc, char** argv)
{
    double seconds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[++i]);
    char folder[] = "/tmp/serial-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string link = std::string(folder) + "/by-id/usb-Bench_Board-if00";
    std::signal(SIGPIPE, SIG_IGN);

    SimulatedBoard::Samples textRamp, framedRamp;
    for (int i = 0; i < 1024; i += 8) {
        textRamp.push_back(std::to_string(1000 + i % 24) + "\n"); // "1023\n": 5 bytes, as analogRead prints
        framedRamp.push_back(std::string("\xa5\x5a", 2) + static_cast<char>(i & 0xff) + static_cast<char>(i >> 8));
    }
    const Stream streams[] = {{"text lines (5 bytes)", textRamp, true},
                              {"u16le frames with sync (4 bytes)", framedRamp, false}};

    std::printf("Serial source on a pseudo-terminal, %g s a rate\n\n", seconds);
    std::printf("| stream | samples/s sent | read | bytes/s | capture CPU | kept up |\n|---|---|---|---|---|---|\n");
    for (const Stream& stream : streams) {
        const double bytes = static_cast<double>(stream.samples.front().size());
        for (double rate = 125000; rate <= 4e6; rate *= 2) {
            const Result r = Measure(stream, rate, seconds, link, OnPort(stream, rate, link));
            std::printf("| %s | %.0f | %.0f | %.2f MB/s | %.1f %% | %s |\n", stream.name, r.sent, r.read,
                        r.sent * bytes / 1e6, r.cpu, Kept(r) ? "yes" : "no");
            std::fflush(stdout);
            if (!Kept(r))
                break;
        }
    }

    std::printf("\nAt the rates of common links (8N1: 10 bits a byte)\n\n");
    std::printf("| link | stream | samples/s | capture CPU |\n|---|---|---|---|\n");
    SimulatedBoard::Samples crlf;
    for (const auto& line : textRamp)
        crlf.push_back(line.substr(0, line.size() - 1) + "\r\n"); // println: 6 bytes
    const Stream links[] = {{"text lines (println, 6 bytes)", crlf, true},
                            {"u16le frames with sync (4 bytes)", framedRamp, false}};
    for (double baud : {115200.0, 2000000.0})
        for (const Stream& stream : links) {
            const double rate = baud / 10.0 / static_cast<double>(stream.samples.front().size());
            const Result r = Measure(stream, rate, seconds, link, OnPort(stream, rate, link));
            std::printf("| %.0f baud | %s | %.0f | %.1f %% |\n", baud, stream.name, r.read, r.cpu);
            std::fflush(stdout);
        }

    std::printf("\nA board over the network on loopback, 10 MB/s\n\n");
    std::printf("| link | stream | samples/s sent | read | capture CPU | kept up |\n|---|---|---|---|---|---|\n");
    struct Link
    {
        const char* name;
        const char* scheme;
        NetworkBoard::Kind kind;
        int type;
    };
    const Link network[] = {{"TCP, the library connects", "tcp://127.0.0.1:", NetworkBoard::Kind::Server, SOCK_STREAM},
                            {"TCP, the board connects", "tcp-listen://127.0.0.1:", NetworkBoard::Kind::Client, SOCK_STREAM},
                            {"UDP", "udp://127.0.0.1:", NetworkBoard::Kind::Datagram, SOCK_DGRAM}};
    for (const Link& l : network)
        for (const Stream& stream : streams) {
            const double rate = 10e6 / static_cast<double>(stream.samples.front().size());
            const int port = FreeLoopbackPort(l.type);
            const Result r = Measure(stream, rate, seconds, l.scheme + std::to_string(port),
                                     OnNetwork(l.kind, port, stream, rate));
            std::printf("| %s | %s | %.0f | %.0f | %.1f %% | %s |\n", l.name, stream.name, r.sent, r.read, r.cpu,
                        Kept(r) ? "yes" : "no");
            std::fflush(stdout);
        }
    std::system((std::string("rm -rf ") + folder).c_str());
    return 0;
}
