// SPDX-License-Identifier: MIT
// A board over the network, behind the same few operations as a port:
// a TCP connection to a board or a bridge that listens, a TCP connection a
// board makes to us, or the datagrams a board sends. BSD sockets.
#include "NetworkAddress.h"
#include "SerialPort.h"
#include "SourceVoice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double kLookupPatience = 4.5; // seconds a name's lookup may take
constexpr int kConnectPatienceMs = 1000;
constexpr int kAcceptWaitMs = 100;      // one wait for a board to connect

using Address = std::pair<sockaddr_storage, socklen_t>;

bool Stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load();
}

// A lookup's result, shared with the thread that makes it: the thread may
// outlive the wait for it (a lookup with no answer can take minutes).
struct Lookup
{
    std::mutex lock;
    std::condition_variable done;
    bool answered = false;
    int error = 0;
    int systemError = 0;
    std::vector<Address> addresses;
};

// The addresses of `host` (empty: every interface), or why there are none.
std::vector<Address> LookUp(const std::string& host, const std::string& port, int type,
                            const std::atomic<bool>* stop, std::string& problem)
{
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, port, type] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = type;
        hints.ai_flags = host.empty() ? AI_PASSIVE : 0;
        addrinfo* found = nullptr;
        const int error = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
        const int systemError = errno;
        std::lock_guard<std::mutex> guard(lookup->lock);
        lookup->error = error;
        lookup->systemError = systemError;
        for (addrinfo* a = error == 0 ? found : nullptr; a; a = a->ai_next)
            if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && a->ai_addrlen <= sizeof(sockaddr_storage)) {
                sockaddr_storage address{};
                std::memcpy(&address, a->ai_addr, a->ai_addrlen);
                lookup->addresses.emplace_back(address, a->ai_addrlen);
            }
        if (found)
            freeaddrinfo(found);
        lookup->answered = true;
        lookup->done.notify_all();
    }).detach();

    const auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(kLookupPatience * 1000));
    std::unique_lock<std::mutex> lock(lookup->lock);
    while (!lookup->answered && !Stopped(stop) && Clock::now() < until)
        lookup->done.wait_for(lock, std::chrono::milliseconds(50));
    if (!lookup->answered)
        problem = "the lookup of the name '" + host + "' had no answer within 4.5 s";
    else if (lookup->error == EAI_SYSTEM)
        problem = "the name '" + host + "' could not be looked up (" + std::strerror(lookup->systemError) + ")";
    else if (lookup->error != 0)
        problem = "the name '" + host + "' does not resolve (" + gai_strerror(lookup->error) + ")";
    else if (lookup->addresses.empty())
        problem = "the name '" + host + "' has no IPv4 or IPv6 address";
    return lookup->answered ? lookup->addresses : std::vector<Address>{};
}

std::string Numeric(const sockaddr_storage& address, socklen_t length)
{
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return "?";
    return host;
}

// Waits up to `timeoutMs` for `fd` to be readable: 1 readable, 0 not yet,
// -1 hung up or failed.
int WaitReadable(int fd, int timeoutMs)
{
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    return (waiting.revents & POLLIN) ? 1 : -1;
}

// A TCP connection whose other end vanished (a board switched off, out of
// WiFi's reach) fails within about five seconds, rather than hours later:
// keepalive probes after 2 s of silence, three of them a second apart.
void ProbeWhenSilent(int fd)
{
    const int on = 1, idle = 2, interval = 1, count = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// A connected TCP socket, or a bound UDP one whose every read is one
// datagram.
class SocketLink final : public SerialPort
{
public:
    SocketLink(int fd, bool datagrams) : m_fd(fd), m_datagrams(datagrams) {}
    ~SocketLink() override { close(m_fd); }

    bool Datagrams() const override { return m_datagrams; }

    long Read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override
    {
        const int ready = WaitReadable(m_fd, timeoutMs);
        if (ready <= 0)
            return ready;
        const ssize_t got = recv(m_fd, buffer, size, MSG_DONTWAIT);
        if (got > 0 || (got == 0 && m_datagrams))
            return got;
        if (got < 0 && (errno == EAGAIN || errno == EINTR || (m_datagrams && errno == ECONNREFUSED)))
            return 0;
        return -1; // the connection was closed or reset
    }

private:
    const int m_fd;
    const bool m_datagrams;
};

// A socket that listens for boards, kept for the whole run: a board that
// connects while no link is open waits in its queue.
struct Listener
{
    int fd = -1;
    int next = -1; // a board's new connection, taken by the next opening
};

// By address; never closed, and never destroyed: a capture thread may
// still use one while the process exits.
std::mutex& ListenersLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::map<std::string, std::shared_ptr<Listener>>& Listeners()
{
    static auto* listeners = new std::map<std::string, std::shared_ptr<Listener>>;
    return *listeners;
}

// A board's connection to one of our listeners. One board at a time: a
// second that connects meanwhile is closed at once, and said.
class ListenedLink final : public SerialPort
{
public:
    ListenedLink(int fd, std::shared_ptr<Listener> listener, std::string name)
        : m_fd(fd), m_listener(std::move(listener)), m_name(std::move(name))
    {
    }
    ~ListenedLink() override { close(m_fd); }

    long Read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override
    {
        pollfd waiting[2] = {{m_fd, POLLIN, 0}, {m_listener->fd, POLLIN, 0}};
        const int ready = poll(waiting, 2, timeoutMs);
        if (ready < 0)
            return errno == EINTR ? 0 : -1;
        if ((waiting[1].revents & POLLIN) && TakeOrRefuse())
            return -1; // the board came back on a new connection: this one is dead
        if (!(waiting[0].revents & (POLLIN | POLLHUP | POLLERR)))
            return 0;
        const ssize_t got = recv(m_fd, buffer, size, MSG_DONTWAIT);
        if (got > 0) {
            m_lastBytes = Clock::now();
            return got;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        return -1; // the board closed its connection, or it was reset
    }

private:
    // A new connection while this one delivers is a second board: refused,
    // and said. While this one has been silent for a while it is the board
    // again (restarted: its old connection never closed), kept for the next
    // opening; true then.
    bool TakeOrRefuse()
    {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const int other = accept4(m_listener->fd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (other < 0)
            return false;
        if (Clock::now() - m_lastBytes >= std::chrono::seconds(2) && m_listener->next < 0) {
            m_listener->next = other;
            return true;
        }
        close(other);
        SayNoticeOnce("serial source: a second board connected to " + m_name + " (from " + Numeric(from, length) +
                      ") while one is connected: refused, one board at a time");
        return false;
    }

    const int m_fd;
    const std::shared_ptr<Listener> m_listener;
    const std::string m_name;
    Clock::time_point m_lastBytes = Clock::now();
};

SerialPort::Failure FailureOfBind(int error)
{
    switch (error) {
    case EADDRINUSE:
        return SerialPort::Failure::InUse;
    case EACCES:
    case EPERM:
        return SerialPort::Failure::NoPermission;
    default:
        return SerialPort::Failure::Other;
    }
}

// A socket of `type` bound to the first of `addresses` that takes it (an
// IPv6 one for every interface takes IPv4 too); -1 with the failure set.
int Bound(const std::vector<Address>& addresses, int type, SerialPort::Failure& failure, std::string& detail)
{
    int error = EADDRNOTAVAIL;
    // Every interface: IPv6's, which takes IPv4 too, before IPv4's alone.
    std::vector<Address> ordered = addresses;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Address& a, const Address& b) { return a.first.ss_family == AF_INET6 && b.first.ss_family != AF_INET6; });
    for (const Address& address : ordered) {
        const int fd = socket(address.first.ss_family, type | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        const int on = 1, off = 0;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (address.first.ss_family == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address.first), address.second) == 0 &&
            (type != SOCK_STREAM || listen(fd, 4) == 0))
            return fd;
        error = errno;
        close(fd);
    }
    failure = FailureOfBind(error);
    detail = std::strerror(error);
    return -1;
}

std::unique_ptr<SerialPort> Connect(const NetworkAddress& address, SerialPort::Failure& failure, std::string& detail,
                                    const std::atomic<bool>* stop)
{
    std::string problem;
    const std::vector<Address> addresses = LookUp(address.host, address.port, SOCK_STREAM, stop, problem);
    if (addresses.empty()) {
        failure = SerialPort::Failure::Unresolved;
        detail = problem;
        return nullptr;
    }
    failure = SerialPort::Failure::Refused;
    detail = "no answer within 1 s";
    for (const Address& a : addresses) {
        const int fd = socket(a.first.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0)
            continue;
        int error = connect(fd, reinterpret_cast<const sockaddr*>(&a.first), a.second) == 0 ? 0 : errno;
        for (auto until = Clock::now() + std::chrono::milliseconds(kConnectPatienceMs);
             error == EINPROGRESS && !Stopped(stop) && Clock::now() < until;) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 50) > 0) {
                socklen_t size = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            }
        }
        if (error == 0) {
            ProbeWhenSilent(fd);
            return std::make_unique<SocketLink>(fd, false);
        }
        close(fd);
        if (error != EINPROGRESS)
            detail = std::strerror(error);
    }
    return nullptr;
}

std::unique_ptr<SerialPort> Listen(const std::string& name, const NetworkAddress& address,
                                   SerialPort::Failure& failure, std::string& detail, const std::atomic<bool>* stop)
{
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard<std::mutex> guard(ListenersLock());
        std::shared_ptr<Listener>& kept = Listeners()[address.host + " " + address.port];
        if (!kept) {
            std::string problem;
            const std::vector<Address> addresses = LookUp(address.host, address.port, SOCK_STREAM, stop, problem);
            if (addresses.empty()) {
                failure = SerialPort::Failure::Unresolved;
                detail = problem;
                return nullptr;
            }
            const int fd = Bound(addresses, SOCK_STREAM, failure, detail);
            if (fd < 0)
                return nullptr;
            kept = std::make_shared<Listener>();
            kept->fd = fd;
        }
        listener = kept;
    }
    int fd = std::exchange(listener->next, -1);
    if (fd < 0 && WaitReadable(listener->fd, kAcceptWaitMs) > 0)
        fd = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        ProbeWhenSilent(fd);
        return std::make_unique<ListenedLink>(fd, listener, name);
    }
    failure = SerialPort::Failure::Waiting;
    detail.clear();
    return nullptr;
}

std::unique_ptr<SerialPort> Receive(const NetworkAddress& address, SerialPort::Failure& failure, std::string& detail,
                                    const std::atomic<bool>* stop)
{
    std::string problem;
    const std::vector<Address> addresses = LookUp(address.host, address.port, SOCK_DGRAM, stop, problem);
    if (addresses.empty()) {
        failure = SerialPort::Failure::Unresolved;
        detail = problem;
        return nullptr;
    }
    const int fd = Bound(addresses, SOCK_DGRAM, failure, detail);
    if (fd < 0)
        return nullptr;
    const int room = 4 << 20; // what a fast board sends while the reading thread is held up
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    return std::make_unique<SocketLink>(fd, true);
}
} // namespace

std::unique_ptr<SerialPort> OpenNetworkLink(const std::string& name, SerialPort::Failure& failure,
                                            std::string& detail, const std::atomic<bool>* stop)
{
    NetworkAddress address;
    if (!ParseNetworkAddress(name, address, detail)) {
        failure = SerialPort::Failure::Other;
        return nullptr;
    }
    failure = SerialPort::Failure::None;
    switch (address.kind) {
    case NetworkAddress::Kind::Connect:
        return Connect(address, failure, detail, stop);
    case NetworkAddress::Kind::Listen:
        return Listen(name, address, failure, detail, stop);
    case NetworkAddress::Kind::Datagrams:
        return Receive(address, failure, detail, stop);
    }
    return nullptr;
}
