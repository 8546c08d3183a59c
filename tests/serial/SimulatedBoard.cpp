// SPDX-License-Identifier: MIT
#include "SimulatedBoard.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// The thread starts last, once PlugIn has made the terminal and the link, so the link exists when
// the constructor returns and a throw leaves no thread running. `period` needs at least one
// sample: Run takes the index modulo its size.
SimulatedBoard::SimulatedBoard(std::string link, Samples period, double rate)
    : m_link(std::move(link)), m_rate(rate), m_period(std::move(period))
{
    const std::string folder = m_link.substr(0, m_link.rfind('/'));
    mkdir(folder.c_str(), 0700);
    PlugIn();
    m_thread = std::thread([this] { Run(); });
}

SimulatedBoard::~SimulatedBoard()
{
    // Run must have ended before Unplug closes the descriptor it writes to.
    m_stop = true;
    m_thread.join();
    Unplug();
}

void SimulatedBoard::PlugIn()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_master >= 0)
        return;
    termios raw{};
    // Without raw mode the terminal would gather lines, translate characters and echo, so samples
    // would not arrive byte for byte.
    cfmakeraw(&raw);
    cfsetspeed(&raw, B115200);
    int slave = -1;
    char name[PATH_MAX];
    if (openpty(&m_master, &slave, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    close(slave); // the port is the reader's to open
    // Run writes with m_lock held: on a full buffer it must get EAGAIN, not block.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    m_device = name;
    // Renaming a finished link over the old one leaves no moment without a link; symlink itself
    // fails on a name that exists.
    const std::string temporary = m_link + ".new";
    unlink(temporary.c_str());
    if (symlink(name, temporary.c_str()) != 0 || rename(temporary.c_str(), m_link.c_str()) != 0)
        throw std::runtime_error("cannot link " + m_link);
}

void SimulatedBoard::Unplug()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_master < 0)
        return;
    unlink(m_link.c_str());
    close(m_master);
    m_master = -1;
}

std::string SimulatedBoard::Device()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_device;
}

void SimulatedBoard::SendOnce(const std::string& bytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_once += bytes;
}

void SimulatedBoard::Interleave(const std::string& bytes, std::size_t every)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_interleaved = bytes;
    m_interleaveEvery = every;
}

void SimulatedBoard::DropByteEvery(std::size_t every)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_dropEvery = every;
}

void SimulatedBoard::SetPeriod(Samples period)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_period = std::move(period);
}

void SimulatedBoard::Pause()
{
    m_paused = true;
}

void SimulatedBoard::Resume()
{
    m_paused = false;
}

void SimulatedBoard::SetRate(double rate)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_rate = rate;
    // Makes Run restart its clock. Otherwise the new rate would count for the time already past:
    // after 10 s at 1000 a second, a change to 2000 would send 10000 samples at once.
    m_rateChanged = true;
}

void SimulatedBoard::Reset(std::size_t partialBytes, std::chrono::milliseconds silence)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_resetting = true;
    m_resetPartial = partialBytes;
    m_resetSilence = silence;
}

void SimulatedBoard::Run()
{
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    // `due` paces and restarts with the clock; `index` is the place in the waveform and goes on
    // across a pause.
    std::uint64_t due = 0; // samples sent since `start`
    std::uint64_t index = 0;
    std::string burst;
    while (!m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = Clock::now();
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_paused || now < m_silentUntil || m_rateChanged) { // the clock goes on without it
            m_rateChanged = false;
            start = now;
            due = 0;
            // A reset goes on even while paused: with the clock just restarted no whole sample is
            // due, only the partial one.
            if (!m_resetting)
                continue;
        }
        // Counted from `start`, not per pass, so late wake-ups and fractions do not add up: at
        // 10000 a second, 5 ms make 50 samples, 7 ms make 70.
        const auto target =
            static_cast<std::uint64_t>(std::chrono::duration<double>(now - start).count() * m_rate);
        burst.swap(m_once);
        // Throws away what a pass while unplugged left in `burst`, which the swap has just put
        // here.
        m_once.clear();
        for (; due < target; ++due, ++index) {
            std::string sample = m_period[index % m_period.size()];
            // With 4, samples 3, 7, 11 lose their middle byte: "30\n" becomes "3\n". One-byte
            // samples stay whole.
            if (m_dropEvery > 0 && index % m_dropEvery == m_dropEvery - 1 && sample.size() > 1)
                sample.erase(sample.size() / 2, 1);
            burst += sample;
            if (m_interleaveEvery > 0 && index % m_interleaveEvery == m_interleaveEvery - 1)
                burst += m_interleaved;
        }
        if (m_resetting) { // what it got out of the next sample, then nothing; then from the start
            m_resetting = false;
            burst += m_period[index % m_period.size()].substr(0, m_resetPartial);
            index = 0;
            m_silentUntil = now + m_resetSilence;
        }
        m_sent = index;
        if (m_master < 0)
            continue; // unplugged: nothing goes anywhere
        // What the reader does not take within the kernel's buffer is lost,
        // as on a board whose port nobody has open.
        std::size_t at = 0;
        while (at < burst.size() && !m_stop) {
            const ssize_t written = write(m_master, burst.data() + at, burst.size() - at);
            if (written > 0) {
                at += static_cast<std::size_t>(written);
            } else if (m_waitForRoom && errno == EAGAIN) {
                // Waits 10 ms at most, so that m_stop is looked at again.
                pollfd room{m_master, POLLOUT, 0};
                poll(&room, 1, 10);
            } else {
                break;
            }
        }
        m_dropped += burst.size() - at;
        burst.clear();
    }
}

SimulatedBoard::Samples TextSquare(std::size_t length, const std::string& high, const std::string& low,
                                   const std::string& ending)
{
    SimulatedBoard::Samples samples;
    // An odd length gives the low half the extra sample: 5 makes 2 high, 3 low.
    for (std::size_t i = 0; i < length; ++i)
        samples.push_back((i < length / 2 ? high : low) + ending);
    return samples;
}
