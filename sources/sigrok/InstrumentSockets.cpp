// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstrumentSockets.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace
{
// The socket behind a descriptor of this process, by its inode; 0 for
// anything else. Read from /proc rather than with fstat: a descriptor that
// another thread opens or closes meanwhile is only a name here.
ino_t SocketInode(int fd)
{
    char link[64];
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
    if (length <= 0)
        return 0;
    link[length] = '\0';
    unsigned long long inode = 0;
    if (std::sscanf(link, "socket:[%llu]", &inode) != 1)
        return 0;
    return static_cast<ino_t>(inode);
}
} // namespace

InstrumentSockets::InstrumentSockets(const std::string& conn)
{
    for (const char* prefix : {"tcp-raw/", "tcp-rigol/"}) {
        const std::string p(prefix);
        if (conn.compare(0, p.size(), p) != 0)
            continue;
        const std::size_t slash = conn.rfind('/');
        if (slash == std::string::npos || slash < p.size())
            return;
        char* end = nullptr;
        const long port = std::strtol(conn.c_str() + slash + 1, &end, 10);
        if (end && *end == '\0' && port > 0 && port < 65536)
            m_port = static_cast<int>(port);
    }
}

std::vector<InstrumentSockets::Socket> InstrumentSockets::Connected() const
{
    std::vector<Socket> found;
    if (m_port <= 0)
        return found;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || fd == dirfd(dir))
                continue;
            const ino_t inode = SocketInode(static_cast<int>(fd));
            if (!inode)
                continue;
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
                continue;
            int port = 0;
            if (peer.ss_family == AF_INET)
                port = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
            else if (peer.ss_family == AF_INET6)
                port = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
            if (port == m_port)
                found.emplace_back(static_cast<int>(fd), inode);
        }
        closedir(dir);
    }
    return found;
}

std::vector<int> InstrumentSockets::Remembered() const
{
    std::vector<int> still;
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Socket& s : m_remembered)
        if (SocketInode(s.first) == s.second)
            still.push_back(s.first);
    return still;
}

void InstrumentSockets::Remember()
{
    std::vector<Socket> connected = Connected();
    std::lock_guard<std::mutex> lock(m_lock);
    m_remembered = std::move(connected);
}

void InstrumentSockets::Forget()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_remembered.clear();
}

void InstrumentSockets::ShutDown()
{
    for (const Socket& s : Connected())
        shutdown(s.first, SHUT_RDWR);
    for (int fd : Remembered())
        shutdown(fd, SHUT_RDWR);
}

bool InstrumentSockets::ClosedByPeer()
{
    for (int fd : Remembered()) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 && errno == ENOTCONN)
            return true; // reset
        pollfd p{fd, POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return true;
    }
    return false;
}

void InstrumentSockets::SendAtOnce()
{
    for (int fd : Remembered()) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}
