// SPDX-License-Identifier: MIT
#include "NetworkBoard.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// Only numeric addresses pass, IPv4 or IPv6 alike, so no name lookup can delay the caller; a host
// name throws. The caller gets the length back because the two families differ in size.
sockaddr_storage AddressOf(const std::string& host, int port, socklen_t& length)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        throw std::runtime_error("no address " + host);
    sockaddr_storage address{};
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    freeaddrinfo(found);
    return address;
}

// Leaves -1 behind, the mark for "no socket" that Run and Start test, so closing twice does
// nothing.
void Close(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}
} // namespace

NetworkBoard::NetworkBoard(Kind kind, std::string host, int port, Samples period, double rate)
    : m_kind(kind), m_host(std::move(host)), m_port(port), m_period(std::move(period)), m_rate(rate)
{
    // Start may throw, and does so before the thread exists, so none is left unjoined. The other
    // kinds need no call: m_on begins true and Run connects.
    if (m_kind == Kind::Server)
        Start(); // listening before the constructor returns: Port() is known
    m_thread = std::thread([this] { Run(); });
}

NetworkBoard::~NetworkBoard()
{
    // The thread must end before its sockets are closed; Run and Send's wait for room both watch
    // m_stop.
    m_stop = true;
    m_thread.join();
    Stop();
}

void NetworkBoard::Stop()
{
    // m_port survives, so a later Start listens where the peers already look.
    m_on = false;
    std::lock_guard<std::mutex> hold(m_lock);
    Close(m_socket);
    Close(m_listener);
    Close(m_abandoned);
}

void NetworkBoard::Vanish(std::chrono::milliseconds silence)
{
    std::lock_guard<std::mutex> hold(m_lock);
    Close(m_abandoned);
    // The descriptor stays open, so the peer sees no end of connection, while the -1 left in
    // m_socket makes Run open a new one after the silence.
    m_abandoned = std::exchange(m_socket, -1);
    m_silentUntil = Clock::now() + silence;
}

void NetworkBoard::Start()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_kind == Kind::Server && m_listener < 0) {
        socklen_t length = 0;
        const sockaddr_storage address = AddressOf(m_host, m_port, length);
        // Non-blocking, so that accept4 in Run returns at once when nobody is waiting instead of
        // stalling with the lock held.
        m_listener = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        // Lets a restart bind the same port while connections of the earlier run still linger in
        // the kernel.
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(m_listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(m_listener, 4) != 0)
            throw std::runtime_error("the board cannot listen: " + std::string(std::strerror(errno)));
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &size);
        // Port 0 becomes the port the kernel chose, which Port() reports and the next Start
        // reuses.
        m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    m_on = true;
}

bool NetworkBoard::Send(const std::string& bytes, std::uint64_t samples)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = send(m_socket, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            done += static_cast<std::size_t>(sent);
            // A datagram goes out whole or not at all, so there is no rest to send.
            if (m_kind == Kind::Datagram)
                break;
            continue;
        }
        if (errno == EAGAIN && m_waitForRoom && m_kind != Kind::Datagram && !m_stop) {
            pollfd room{m_socket, POLLOUT, 0};
            poll(&room, 1, 50);
            continue;
        }
        // A full buffer drops the burst (the rest of it, on a stream), as a
        // board's own buffer does.
        m_samplesDropped += samples;
        // True keeps the socket. On a connected datagram socket ECONNREFUSED only tells that
        // nobody listened to an earlier datagram, and a listener may still come.
        return errno == EAGAIN || (m_kind == Kind::Datagram && errno == ECONNREFUSED);
    }
    return true;
}

void NetworkBoard::Run()
{
    const auto start = Clock::now();
    std::uint64_t sent = 0; // samples due so far, sent or not
    std::size_t next = 0;   // index into the period
    while (!m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Counted from the start, not per pass, so late wake-ups do not add up: at 10000
        // samples/s, 50 are due after 5 ms; if the next pass comes at 12 ms, 120 are due and its
        // burst holds 70.
        const auto due = static_cast<std::uint64_t>(std::chrono::duration<double>(Clock::now() - start).count() * m_rate);
        std::string burst;
        std::uint64_t count = 0;
        for (; sent < due; ++sent, ++count, next = (next + 1) % m_period.size())
            burst += m_period[next];
        std::lock_guard<std::mutex> hold(m_lock);
        // The burst is discarded here and counted neither as sent nor as dropped; `sent` has moved
        // on, so no backlog follows when the board returns.
        if (!m_on || Clock::now() < m_silentUntil)
            continue;
        if (m_socket < 0) {
            if (m_kind == Kind::Server) {
                m_socket = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            } else {
                socklen_t length = 0;
                const sockaddr_storage address = AddressOf(m_host, m_port, length);
                m_socket = socket(address.ss_family, (m_kind == Kind::Client ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
                // For a datagram socket this only fixes the destination, so that send needs no
                // address.
                if (connect(m_socket, reinterpret_cast<const sockaddr*>(&address), length) != 0)
                    Close(m_socket); // refused: again at the next burst
            }
            if (m_socket >= 0)
                ++m_connections;
        }
        if (burst.empty())
            continue;
        if (m_socket < 0) {
            m_samplesDropped += count;
            continue;
        }
        if (m_kind == Kind::Datagram && m_cut > 0)
            burst += m_period[next].substr(0, m_cut); // sent whole again at the start of the next one
        // Send also returns true when a full buffer dropped the burst, so the changed counter is
        // what tells. Only this thread adds to it.
        const std::uint64_t before = m_samplesDropped;
        if (!Send(burst, count))
            Close(m_socket); // the connection is gone: again at the next burst
        if (m_samplesDropped == before)
            m_samplesSent += count;
    }
}

int FreeLoopbackPort(int type)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero, so the kernel picks the port, and getsockname reads it back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}
