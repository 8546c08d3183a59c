// SPDX-License-Identifier: MIT
// A board over the network, behind the same few operations as a port:
// a TCP connection to a board or a bridge that listens, a TCP connection a
// board makes to us, or the datagrams a board sends. BSD sockets, or
// Winsock through the few names below.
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

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace
{
#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
using Length = int;
const int kWouldBlock = WSAEWOULDBLOCK, kInterrupted = WSAEINTR, kRefused = WSAECONNREFUSED,
          kInUse = WSAEADDRINUSE, kDenied = WSAEACCES, kNotAvailable = WSAEADDRNOTAVAIL;

int LastError()
{
    return WSAGetLastError();
}
void CloseSocket(Socket s)
{
    closesocket(s);
}
int Poll(pollfd* fds, unsigned long count, int timeoutMs)
{
    return WSAPoll(fds, count, timeoutMs);
}
std::string ErrorText(int error)
{
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(error), 0,
                   text, sizeof text, nullptr);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}
// Winsock wants starting once a process; it is never ended, as the reading
// thread may still use a socket while the process exits.
bool StartSockets()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
Socket NewSocket(int family, int type)
{
    const Socket s = socket(family, type, 0);
    u_long on = 1;
    if (s != kNoSocket)
        ioctlsocket(s, FIONBIO, &on);
    return s;
}
Socket Accept(Socket listener, sockaddr_storage* from = nullptr, int* length = nullptr)
{
    const Socket s = accept(listener, reinterpret_cast<sockaddr*>(from), length);
    u_long on = 1;
    if (s != kNoSocket)
        ioctlsocket(s, FIONBIO, &on);
    return s;
}
// A TCP connection whose other end vanished fails within about 12 s:
// probes after 2 s of silence, a second apart (Windows sends ten).
void ProbeWhenSilent(Socket s)
{
    tcp_keepalive probes{1, 2000, 1000};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &probes, sizeof probes, nullptr, 0, &returned, nullptr, nullptr);
}
// A datagram socket is told of the ICMP "port unreachable" of an earlier
// send as a failed read: it sends nothing, so that means nothing.
bool IgnoredDatagramError(int error)
{
    return error == WSAECONNRESET || error == WSAEMSGSIZE;
}
#else
using Socket = int;
const Socket kNoSocket = -1;
using Length = socklen_t;
const int kWouldBlock = EAGAIN, kInterrupted = EINTR, kRefused = ECONNREFUSED, kInUse = EADDRINUSE,
          kDenied = EACCES, kNotAvailable = EADDRNOTAVAIL;

int LastError()
{
    return errno;
}
void CloseSocket(Socket s)
{
    close(s);
}
int Poll(pollfd* fds, nfds_t count, int timeoutMs)
{
    return poll(fds, count, timeoutMs);
}
std::string ErrorText(int error)
{
    return std::strerror(error);
}
bool StartSockets()
{
    return true;
}
Socket NewSocket(int family, int type)
{
    return socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}
Socket Accept(Socket listener, sockaddr_storage* from = nullptr, socklen_t* length = nullptr)
{
    return accept4(listener, reinterpret_cast<sockaddr*>(from), length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}
// A TCP connection whose other end vanished (a board switched off, out of
// WiFi's reach) fails within about five seconds, rather than hours later:
// keepalive probes after 2 s of silence, three of them a second apart.
void ProbeWhenSilent(Socket s)
{
    const int on = 1, idle = 2, interval = 1, count = 3;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}
bool IgnoredDatagramError(int error)
{
    return error == ECONNREFUSED;
}
#endif

using Clock = std::chrono::steady_clock;
constexpr int kConnectPatienceMs = 1000;
constexpr int kAcceptWaitMs = 100; // one wait for a board to connect

struct Address
{
    sockaddr_storage bytes{};
    Length length = 0;
};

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
    std::vector<Address> addresses;
};

// The addresses of `host` (empty: every interface), looked up for 4.5 s at
// most; none, and why in `problem`, when there are none.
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
        std::lock_guard<std::mutex> guard(lookup->lock);
        lookup->error = error;
        for (addrinfo* a = error == 0 ? found : nullptr; a; a = a->ai_next)
            if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && a->ai_addrlen <= sizeof(sockaddr_storage)) {
                Address address;
                std::memcpy(&address.bytes, a->ai_addr, a->ai_addrlen);
                address.length = static_cast<Length>(a->ai_addrlen);
                lookup->addresses.push_back(address);
            }
        if (found)
            freeaddrinfo(found);
        lookup->answered = true;
        lookup->done.notify_all();
    }).detach();

    const auto until = Clock::now() + std::chrono::milliseconds(4500);
    std::unique_lock<std::mutex> lock(lookup->lock);
    while (!lookup->answered && !Stopped(stop) && Clock::now() < until)
        lookup->done.wait_for(lock, std::chrono::milliseconds(50));
    if (!lookup->answered)
        problem = "the lookup of the name '" + host + "' had no answer within 4.5 s";
    else if (lookup->error != 0)
        problem = "the name '" + host + "' does not resolve (" + gai_strerror(lookup->error) + ")";
    else if (lookup->addresses.empty())
        problem = "the name '" + host + "' has no IPv4 or IPv6 address";
    return lookup->answered ? lookup->addresses : std::vector<Address>{};
}

std::string Numeric(const sockaddr_storage& address, Length length)
{
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return "?";
    return host;
}

// Waits up to `timeoutMs` for `s` to be readable: 1 readable, 0 not yet,
// -1 hung up or failed.
int WaitReadable(Socket s, int timeoutMs)
{
    pollfd waiting{};
    waiting.fd = s;
    waiting.events = POLLIN;
    const int ready = Poll(&waiting, 1, timeoutMs);
    if (ready < 0)
        return LastError() == kInterrupted ? 0 : -1;
    if (ready == 0)
        return 0;
    return (waiting.revents & POLLIN) ? 1 : -1;
}

// What one receive gave: bytes, 0 for nothing yet, -1 for a connection
// closed or reset.
long Received(Socket s, std::uint8_t* buffer, std::size_t size, bool datagrams)
{
    const long got = recv(s, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
    if (got > 0 || (got == 0 && datagrams))
        return got;
    if (got < 0) {
        const int error = LastError();
        if (error == kWouldBlock || error == kInterrupted || (datagrams && IgnoredDatagramError(error)))
            return 0;
    }
    return -1;
}

// A connected TCP socket, or a bound UDP one whose every read is one
// datagram.
class SocketLink final : public SerialPort
{
public:
    SocketLink(Socket s, bool datagrams) : m_socket(s), m_datagrams(datagrams) {}
    ~SocketLink() override { CloseSocket(m_socket); }

    bool Datagrams() const override { return m_datagrams; }

    long Read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override
    {
        const int ready = WaitReadable(m_socket, timeoutMs);
        return ready <= 0 ? ready : Received(m_socket, buffer, size, m_datagrams);
    }

private:
    const Socket m_socket;
    const bool m_datagrams;
};

// A socket that listens for boards, kept for the whole run: a board that
// connects while no link is open waits in its queue.
struct Listener
{
    Socket socket = kNoSocket;
    Socket next = kNoSocket; // a board's new connection, taken by the next opening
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
    ListenedLink(Socket s, std::shared_ptr<Listener> listener, std::string name)
        : m_socket(s), m_listener(std::move(listener)), m_name(std::move(name))
    {
    }
    ~ListenedLink() override { CloseSocket(m_socket); }

    long Read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override
    {
        pollfd waiting[2] = {};
        waiting[0].fd = m_socket;
        waiting[1].fd = m_listener->socket;
        waiting[0].events = waiting[1].events = POLLIN;
        const int ready = Poll(waiting, 2, timeoutMs);
        if (ready < 0)
            return LastError() == kInterrupted ? 0 : -1;
        if ((waiting[1].revents & POLLIN) && TakeOrRefuse())
            return -1; // the board came back on a new connection: this one is dead
        if (!(waiting[0].revents & (POLLIN | POLLHUP | POLLERR)))
            return 0;
        const long got = Received(m_socket, buffer, size, false);
        if (got > 0)
            m_lastBytes = Clock::now();
        return got;
    }

private:
    // A new connection while this one delivers is a second board: refused,
    // and said. While this one has been silent for a while it is the board
    // again (restarted: its old connection never closed), kept for the next
    // opening; true then.
    bool TakeOrRefuse()
    {
        sockaddr_storage from{};
        Length length = sizeof from;
        const Socket other = Accept(m_listener->socket, &from, &length);
        if (other == kNoSocket)
            return false;
        if (Clock::now() - m_lastBytes >= std::chrono::seconds(2) && m_listener->next == kNoSocket) {
            m_listener->next = other;
            return true;
        }
        CloseSocket(other);
        SayNoticeOnce("serial source: a second board connected to " + m_name + " (from " + Numeric(from, length) +
                      ") while one is connected: refused, one board at a time");
        return false;
    }

    const Socket m_socket;
    const std::shared_ptr<Listener> m_listener;
    const std::string m_name;
    Clock::time_point m_lastBytes = Clock::now();
};

SerialPort::Failure FailureOfBind(int error)
{
    if (error == kInUse)
        return SerialPort::Failure::InUse;
    if (error == kDenied)
        return SerialPort::Failure::NoPermission;
    return SerialPort::Failure::Other;
}

// A socket of `type` bound to the first of `addresses` that takes it
// (listening, for a stream): for every interface IPv6's, which takes IPv4
// too, before IPv4's alone. None: the failure set.
Socket Bound(std::vector<Address> addresses, int type, SerialPort::Failure& failure, std::string& detail)
{
    int error = kNotAvailable;
    std::stable_sort(addresses.begin(), addresses.end(), [](const Address& a, const Address& b) {
        return a.bytes.ss_family == AF_INET6 && b.bytes.ss_family != AF_INET6;
    });
    for (const Address& address : addresses) {
        const Socket s = NewSocket(address.bytes.ss_family, type);
        if (s == kNoSocket) {
            error = LastError();
            continue;
        }
        const int off = 0;
#ifndef _WIN32
        const int on = 1; // Windows' SO_REUSEADDR would let another program take the port as well
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
        if (address.bytes.ss_family == AF_INET6)
            setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
        if (bind(s, reinterpret_cast<const sockaddr*>(&address.bytes), address.length) == 0 &&
            (type != SOCK_STREAM || listen(s, 4) == 0))
            return s;
        error = LastError();
        CloseSocket(s);
    }
    failure = FailureOfBind(error);
    detail = ErrorText(error);
    return kNoSocket;
}

// The addresses of a board's address, for a socket of `type`; none, with
// the failure set, when the name does not resolve.
std::vector<Address> Resolved(const NetworkAddress& address, int type, const std::atomic<bool>* stop,
                              SerialPort::Failure& failure, std::string& detail)
{
    std::string problem;
    std::vector<Address> addresses = LookUp(address.host, address.port, type, stop, problem);
    if (addresses.empty()) {
        failure = SerialPort::Failure::Unresolved;
        detail = problem;
    }
    return addresses;
}

std::unique_ptr<SerialPort> Connect(const NetworkAddress& address, SerialPort::Failure& failure, std::string& detail,
                                    const std::atomic<bool>* stop)
{
    const std::vector<Address> addresses = Resolved(address, SOCK_STREAM, stop, failure, detail);
    if (addresses.empty())
        return nullptr;
    failure = SerialPort::Failure::Refused;
    detail = "no answer within 1 s";
    for (const Address& a : addresses) {
        const Socket s = NewSocket(a.bytes.ss_family, SOCK_STREAM);
        if (s == kNoSocket)
            continue;
        int error = 0;
        bool pending = connect(s, reinterpret_cast<const sockaddr*>(&a.bytes), a.length) != 0;
        if (pending) {
            error = LastError();
            pending = error == kWouldBlock || error == EINPROGRESS;
        }
        for (auto until = Clock::now() + std::chrono::milliseconds(kConnectPatienceMs);
             pending && !Stopped(stop) && Clock::now() < until;) {
            pollfd p{};
            p.fd = s;
            p.events = POLLOUT;
            if (Poll(&p, 1, 50) > 0) {
                Length size = sizeof error;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
                pending = false;
            }
        }
        if (!pending && error == 0) {
            ProbeWhenSilent(s);
            return std::make_unique<SocketLink>(s, false);
        }
        CloseSocket(s);
        if (!pending)
            detail = ErrorText(error);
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
            const std::vector<Address> addresses = Resolved(address, SOCK_STREAM, stop, failure, detail);
            if (addresses.empty())
                return nullptr;
            const Socket s = Bound(addresses, SOCK_STREAM, failure, detail);
            if (s == kNoSocket)
                return nullptr;
            kept = std::make_shared<Listener>();
            kept->socket = s;
        }
        listener = kept;
    }
    Socket s = std::exchange(listener->next, kNoSocket);
    if (s == kNoSocket && WaitReadable(listener->socket, kAcceptWaitMs) > 0)
        s = Accept(listener->socket);
    if (s != kNoSocket) {
        ProbeWhenSilent(s);
        return std::make_unique<ListenedLink>(s, listener, name);
    }
    failure = SerialPort::Failure::Waiting;
    detail.clear();
    return nullptr;
}

std::unique_ptr<SerialPort> Receive(const NetworkAddress& address, SerialPort::Failure& failure, std::string& detail,
                                    const std::atomic<bool>* stop)
{
    const std::vector<Address> addresses = Resolved(address, SOCK_DGRAM, stop, failure, detail);
    if (addresses.empty())
        return nullptr;
    const Socket s = Bound(addresses, SOCK_DGRAM, failure, detail);
    if (s == kNoSocket)
        return nullptr;
    const int room = 4 << 20; // what a fast board sends while the reading thread is held up
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&room), sizeof room);
    return std::make_unique<SocketLink>(s, true);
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
    if (!StartSockets()) {
        failure = SerialPort::Failure::Other;
        detail = "the system's sockets cannot be used";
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
