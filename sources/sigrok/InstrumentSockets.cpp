// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstrumentSockets.h"

#include "TcpTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace
{
// The socket behind a descriptor of this process, by its inode; 0 for
// anything else. Read from /proc: the descriptor is only a name here.
ino_t SocketInode(int fd)
{
    char link[64];
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminator; one byte is held back for it.
    const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
    if (length <= 0)
        return 0;
    link[length] = '\0';
    unsigned long long inode = 0;
    // The link of a socket reads like "socket:[12345]"; files and pipes do not match.
    if (std::sscanf(link, "socket:[%llu]", &inode) != 1)
        return 0;
    return static_cast<ino_t>(inode);
}

// A duplicate of `fd` if it is still the socket `inode`, else -1. Once
// duplicated, the number `fd` may go to anything: the duplicate stays that
// socket.
int DuplicateIfStill(int fd, ino_t inode)
{
    // Close-on-exec keeps the duplicate out of programs this process may start, which would
    // otherwise hold the connection open.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return -1;
    struct stat status;
    // Checks the duplicate, not `fd`: a check made before duplicating could be outdated by the
    // time of the copy.
    if (fstat(own, &status) == 0 && S_ISSOCK(status.st_mode) && status.st_ino == inode)
        return own;
    close(own);
    return -1;
}

// A lookup's result, shared with the thread that makes it: the thread may
// outlive the wait for it.
struct Lookup
{
    // Guards all the fields below, which the lookup thread writes and the waiting one reads.
    std::mutex lock;
    std::condition_variable done;
    bool answered = false;
    int error = 0;       // getaddrinfo's, when it found nothing
    int systemError = 0; // and the system's, for EAI_SYSTEM
    std::vector<std::pair<sockaddr_storage, socklen_t>> addresses; // in the system's order
};

using Clock = std::chrono::steady_clock;

// Whether a connection to `address` is taken before `until` (or `stop`).
bool Answers(const sockaddr_storage& address, socklen_t length, Clock::time_point until, const std::atomic<bool>& stop)
{
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be ended by
    // `stop` or the deadline.
    const int s = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0)
        return false;
    bool answered = connect(s, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    while (!answered && errno == EINPROGRESS && !stop && Clock::now() < until) {
        pollfd p{s, POLLOUT, 0};
        // Waits in slices of 50 ms, so `stop` is noticed soon.
        if (poll(&p, 1, 50) > 0) {
            // A refused connection makes the socket writable as well; only SO_ERROR tells the two
            // apart.
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size);
            answered = error == 0;
            break;
        }
    }
    // The connection was only a trial and is closed even when it was taken.
    close(s);
    return answered;
}
} // namespace

// Splits "tcp-raw/scope/5555" at the prefix and the last slash into the host "scope" and the port
// 5555. Any other form sets none of the three members.
InstrumentSockets::InstrumentSockets(const std::string& conn)
{
    for (const char* prefix : {"tcp-raw/", "tcp-rigol/"}) {
        const std::string p(prefix);
        if (conn.compare(0, p.size(), p) != 0)
            continue;
        const std::size_t slash = conn.rfind('/');
        // Without a port, the last slash is the prefix's own, at 7 for "tcp-raw/" of length 8; a
        // slash at 8 means an empty host.
        if (slash == std::string::npos || slash <= p.size())
            return;
        char* end = nullptr;
        const long port = std::strtol(conn.c_str() + slash + 1, &end, 10);
        if (end && *end == '\0' && port > 0 && port < 65536) {
            m_prefix = p;
            m_host = conn.substr(p.size(), slash - p.size());
            m_port = static_cast<int>(port);
        }
    }
}

InstrumentSockets::~InstrumentSockets()
{
    Forget();
}

// Returns the connection string with a numeric address in place of the name, or an empty one. When
// `stop` ended the wait for the lookup, `problem` stays empty too. The address is also kept for
// Present, which finds nothing to match without it.
std::string InstrumentSockets::Resolve(double seconds, const std::atomic<bool>& stop, std::string& problem)
{
    problem.clear();
    auto lookup = std::make_shared<Lookup>();
    // getaddrinfo cannot be interrupted, so it runs in a detached thread. That thread holds copies
    // of the host and port and a share of the Lookup, never `this`, since it may still run when
    // this object is gone.
    std::thread([lookup, host = m_host, port = std::to_string(m_port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        // Read straight after the call, before anything else can overwrite errno.
        const int systemError = errno;
        const bool ok = error == 0;
        std::lock_guard<std::mutex> lock(lookup->lock);
        lookup->error = error;
        lookup->systemError = systemError;
        for (addrinfo* a = ok ? found : nullptr; a; a = a->ai_next)
            if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && a->ai_addrlen <= sizeof(sockaddr_storage)) {
                sockaddr_storage address{};
                // Copied, because freeaddrinfo releases the whole list below.
                std::memcpy(&address, a->ai_addr, a->ai_addrlen);
                lookup->addresses.emplace_back(address, a->ai_addrlen);
            }
        if (found)
            freeaddrinfo(found);
        lookup->answered = true;
        lookup->done.notify_all();
    }).detach();

    std::vector<std::pair<sockaddr_storage, socklen_t>> addresses;
    // One deadline for both the lookup and the trial connections after it.
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    {
        std::unique_lock<std::mutex> lock(lookup->lock);
        // Nothing notifies the condition when `stop` is set, so it is looked at every 50 ms. The
        // lock is released during each wait, which lets the thread store its answer.
        while (!lookup->answered && !stop && Clock::now() < until)
            lookup->done.wait_for(lock, std::chrono::milliseconds(50));
        // Copied under the lock: after a timeout the thread may still add addresses to the shared
        // list.
        addresses = lookup->addresses;
        if (!lookup->answered) {
            char within[32];
            std::snprintf(within, sizeof within, "%g", seconds);
            if (!stop)
                problem = "the lookup of the name '" + m_host + "' had no answer within " + within + " s";
        } else if (lookup->error == EAI_SYSTEM) {
            problem = "the name '" + m_host + "' could not be looked up (" + std::strerror(lookup->systemError) + ")";
        } else if (lookup->error != 0) {
            problem = "the name '" + m_host + "' does not resolve (" + gai_strerror(lookup->error) + ")";
        } else if (addresses.empty()) {
            problem = "the name '" + m_host + "' has no IPv4 or IPv6 address";
        }
    }
    if (addresses.empty())
        return std::string();
    // Of several addresses (IPv6 and IPv4, say), the first that takes a
    // connection, as libsigrok would have tried them in turn; none: the
    // first, and libsigrok says it is not there.
    std::size_t chosen = 0;
    // A single address is not tried at all, which spares the instrument an extra connection.
    for (std::size_t i = 0; addresses.size() > 1 && i < addresses.size(); ++i)
        if (Answers(addresses[i].first, addresses[i].second, until, stop)) {
            chosen = i;
            break;
        }
    const sockaddr_storage& best = addresses[chosen].first;
    char numeric[NI_MAXHOST];
    // The numeric form needs no further lookup when the connection is opened.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&best), addresses[chosen].second, numeric, sizeof numeric,
                    nullptr, 0, NI_NUMERICHOST) != 0)
        return std::string();
    Address address;
    address.family = best.ss_family;
    if (address.family == AF_INET)
        std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(&best)->sin_addr, 4);
    else
        std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(&best)->sin6_addr, 16);
    {
        // Held just for the assignment, not during the waits above, so other methods are not
        // blocked by a slow lookup.
        std::lock_guard<std::mutex> guard(m_lock);
        m_address = address;
    }
    return m_prefix + numeric + "/" + std::to_string(m_port);
}

// Matches on the remote address and port alone, whichever process the socket belongs to;
// TakeConnections narrows the result to this process's own descriptors.
std::vector<ino_t> InstrumentSockets::Present() const
{
    Address address;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        address = m_address;
    }
    std::vector<ino_t> present;
    if (!address.family)
        return present;
    const std::size_t size = address.family == AF_INET ? 4 : 16;
    for (const TcpEntry& e : ReadTcpTables())
        if (e.family == address.family && e.port == m_port &&
            std::equal(address.bytes.begin(), address.bytes.begin() + size, e.remote.begin()))
            present.push_back(e.inode);
    return present;
}

// `before` is a result of Present() taken earlier. Inodes are compared, as a descriptor number
// says nothing about a socket being new.
bool InstrumentSockets::NewSince(const std::vector<ino_t>& before) const
{
    for (ino_t inode : Present())
        if (std::find(before.begin(), before.end(), inode) == before.end())
            return true;
    return false;
}

// Each descriptor returned is a duplicate that the caller must close or keep. There is one for
// each socket, however many descriptors refer to it.
std::vector<InstrumentSockets::Owned> InstrumentSockets::TakeConnections() const
{
    std::vector<Owned> taken;
    const std::vector<ino_t> present = Present();
    if (present.empty())
        return taken;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            // Passes over "." and ".." and the descriptor that reads this very directory.
            if (end == entry->d_name || *end != '\0' || fd == dirfd(dir))
                continue;
            const ino_t inode = SocketInode(static_cast<int>(fd));
            if (!inode || std::find(present.begin(), present.end(), inode) == present.end())
                continue;
            // Duplicates made during the walk may turn up in the listing themselves, and so do the
            // remembered ones; the inode keeps a socket from being taken twice.
            const bool known = std::any_of(taken.begin(), taken.end(), [&](const Owned& o) { return o.second == inode; });
            const int own = known ? -1 : DuplicateIfStill(static_cast<int>(fd), inode);
            if (own >= 0)
                taken.emplace_back(own, inode);
        }
        closedir(dir);
    }
    return taken;
}

void InstrumentSockets::Remember()
{
    // Called before locking, because Present() locks m_lock itself and a std::mutex must not be
    // locked twice by one thread.
    std::vector<Owned> taken = TakeConnections();
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Owned& o : m_remembered)
        close(o.first);
    m_remembered = std::move(taken);
}

// The duplicates go, and with the last reference the connection: the
// device was closed just before.
void InstrumentSockets::Forget()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Owned& o : m_remembered)
        close(o.first);
    // Without this a later call, such as the destructor's, would close the same numbers again,
    // which may belong to something else by then.
    m_remembered.clear();
}

// Looks for the connections afresh, so one that Remember has not seen yet is ended too. The
// remembered duplicates stay open until Forget.
void InstrumentSockets::ShutDown()
{
    for (const Owned& o : TakeConnections()) {
        // shutdown acts on the socket, not on the descriptor, so a read blocked on another
        // descriptor of the same connection ends as well; close alone would not do that.
        shutdown(o.first, SHUT_RDWR);
        close(o.first);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Owned& o : m_remembered)
        shutdown(o.first, SHUT_RDWR);
}

// Neither waits nor consumes any data. With nothing remembered the answer is false.
bool InstrumentSockets::ClosedByPeer()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Owned& o : m_remembered) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (getpeername(o.first, reinterpret_cast<sockaddr*>(&peer), &length) != 0 && errno == ENOTCONN)
            return true; // reset
        // POLLRDHUP reports that the peer has closed its sending side, even while unread bytes are
        // still waiting. POLLHUP and POLLERR are reported without being asked for.
        pollfd p{o.first, POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return true;
    }
    return false;
}

// Turns off the delay TCP puts on small writes while earlier ones are unacknowledged. The option
// belongs to the socket, so setting it on the duplicate serves the original descriptor too. Only
// remembered connections get it, so Remember has to come first.
void InstrumentSockets::SendAtOnce()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Owned& o : m_remembered) {
        const int on = 1;
        setsockopt(o.first, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}
