// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A microcontroller of our own on a serial port: a pseudo-terminal (the
// kernel's real tty) behind a symbolic link, as /dev/serial/by-id/... is
// one. It sends one period of samples over and over at a sample rate, as a
// board printing analogRead in a timed loop does, paced by the clock in
// 5 ms bursts. Like a board on USB it drops what nobody reads.
class SimulatedBoard
{
public:
    // One sample as the board sends it: a text line, a binary frame.
    using Samples = std::vector<std::string>;

    // Plugged in at `link` (a new folder's path is fine: the link is made).
    SimulatedBoard(std::string link, Samples period, double rate);
    ~SimulatedBoard(); // unplugged, the link removed

    // Bytes sent once, before the next samples (a boot banner, noise).
    void SendOnce(const std::string& bytes);
    // Every `every` samples, `bytes` between two (debug prints); 0: none.
    void Interleave(const std::string& bytes, std::size_t every);
    // Every `every` samples, one byte of a sample left out; 0: none.
    void DropByteEvery(std::size_t every);
    // Like a native USB port, which holds the board back while the host
    // does not read (rather than losing what it sends): writes wait for
    // room instead of dropping bytes. For measuring how fast a reader is.
    void WaitForRoom() { m_waitForRoom = true; }
    // Sends something else from now on.
    void SetPeriod(Samples period);
    // Sends at another rate from now on, with the port open (a board whose
    // sketch sets its own pace).
    void SetRate(double rate);

    void Pause();  // stops sending (a board that hangs)
    void Resume();
    // A reset with the port left open (a board behind a USB-UART bridge):
    // the first `partialBytes` of the next sample sent, as far as the board
    // got, then `silence`, then its samples from the first again.
    void Reset(std::size_t partialBytes, std::chrono::milliseconds silence);
    void Unplug(); // the pseudo-terminal closed and the link removed
    void PlugIn(); // a new pseudo-terminal behind the same link

    const std::string& Link() const { return m_link; }
    std::string Device(); // what the link points at now
    std::uint64_t SamplesSent() const { return m_sent; }
    // Bytes the port did not take (nobody reading, or not fast enough).
    std::uint64_t BytesDropped() const { return m_dropped; }

private:
    void Run();

    const std::string m_link;
    std::mutex m_lock; // everything below but the atomics
    double m_rate;
    bool m_rateChanged = false;
    Samples m_period;
    std::string m_once;
    std::string m_interleaved;
    std::size_t m_interleaveEvery = 0;
    std::size_t m_dropEvery = 0;
    bool m_resetting = false;
    std::size_t m_resetPartial = 0;
    std::chrono::milliseconds m_resetSilence{0};
    std::chrono::steady_clock::time_point m_silentUntil{};
    int m_master = -1;
    std::string m_device;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_waitForRoom{false};
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_sent{0};
    std::atomic<std::uint64_t> m_dropped{0};
    std::thread m_thread;
};

// A square of `length` samples, its first half `high`, as text lines
// ("30\n") or as anything `format` makes of a value.
SimulatedBoard::Samples TextSquare(std::size_t length, const std::string& high, const std::string& low,
                                   const std::string& ending = "\n");
