// SPDX-License-Identifier: MIT
#include "InjectedFaults.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <libsigrok/libsigrok.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace
{
// Two library functions are defined here again, so that calls to them can be failed, held or
// redirected as a test asks before the real function, found with dlsym, is called. The test
// objects set the shared state under g_lock and wake waiting calls through g_changed, which serves
// both the lookups and the held set-up, so each wait checks its own condition. The silent port
// shares none of this and works with plain sockets.
std::mutex g_lock;
std::condition_variable g_changed;
Lookups g_lookups = Lookups::Answer;
std::atomic<int> g_made{0};
std::map<std::string, std::string> g_aliases;
bool g_holdArmed = false;
bool g_holding = false;

template <typename Function>
Function Next(const char* name)
{
    // RTLD_NEXT searches the objects after this one, so a wrapper finds the library's function and
    // not itself, which would recurse without end.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result) noexcept
{
    ++g_made;
    std::string aliased;
    {
        std::unique_lock<std::mutex> lock(g_lock);
        g_changed.wait(lock, [] { return g_lookups != Lookups::Hang; });
        if (g_lookups == Lookups::Fail)
            return EAI_NONAME;
        const auto alias = name ? g_aliases.find(name) : g_aliases.end();
        if (alias != g_aliases.end()) {
            aliased = alias->second;
            // name now points into the local copy, as the map may change once the lock is released
            // for the real lookup.
            name = aliased.c_str();
        }
    }
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Real real = Next<Real>("getaddrinfo");
    if (aliased.find(',') == std::string::npos)
        return real(name, service, hints, result);
    // Several addresses, in the order given: each looked up, the answers
    // chained (the C library frees an answer node by node).
    *result = nullptr;
    addrinfo** tail = result;
    std::size_t from = 0;
    while (from <= aliased.size()) {
        const std::size_t comma = std::min(aliased.find(',', from), aliased.size());
        addrinfo* part = nullptr;
        if (real(aliased.substr(from, comma - from).c_str(), service, hints, &part) == 0) {
            *tail = part;
            // One answer may hold several nodes, so tail moves on to the last null link; a part
            // that fails is skipped.
            while (*tail)
                tail = &(*tail)->ai_next;
        }
        from = comma + 1;
    }
    return *result ? 0 : EAI_NONAME;
}

extern "C" int sr_session_dev_add(sr_session* session, sr_dev_inst* device)
{
    {
        std::unique_lock<std::mutex> lock(g_lock);
        if (g_holdArmed) {
            // Disarmed at once, so one set-up is held per arming and later ones pass. The held one
            // goes on after 10 s even without a release.
            g_holdArmed = false;
            g_holding = true;
            g_changed.notify_all();
            g_changed.wait_for(lock, std::chrono::seconds(10), [] { return !g_holding; });
            g_holding = false;
        }
    }
    using Real = int (*)(sr_session*, sr_dev_inst*);
    static const Real real = Next<Real>("sr_session_dev_add");
    return real(session, device);
}

InjectedLookups::InjectedLookups(Lookups how)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_lookups = how;
    g_changed.notify_all();
}

InjectedLookups::~InjectedLookups()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_lookups = Lookups::Answer;
    g_changed.notify_all();
}

int InjectedLookups::Made()
{
    return g_made;
}

void InjectedLookups::Alias(const std::string& name, const std::string& address)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_aliases[name] = address;
}

HeldSessionSetUp::HeldSessionSetUp()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_holdArmed = true;
}

HeldSessionSetUp::~HeldSessionSetUp()
{
    // Called before the lock is taken, since Release locks the same non-recursive mutex.
    Release();
    std::lock_guard<std::mutex> lock(g_lock);
    g_holdArmed = false;
}

bool HeldSessionSetUp::WaitUntilHeld(double seconds)
{
    std::unique_lock<std::mutex> lock(g_lock);
    return g_changed.wait_for(lock, std::chrono::duration<double>(seconds), [] { return g_holding; });
}

void HeldSessionSetUp::Release()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_holding = false;
    g_changed.notify_all();
}

SilentPort::SilentPort()
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so the system picks a free one, which getsockname reads back. On a
    // failure m_ready stays false.
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 0) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    // Connections of our own fill the queue, until one waits as any
    // further one will.
    while (m_filled < 8) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_fillers[m_filled++] = s;
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            continue;
        pollfd p{s, POLLOUT, 0};
        // Zero means still unanswered after 300 ms: the queue is full, and this socket stays open
        // with the others. If poll reports a result instead, the next connection is tried, up to
        // 8.
        if (poll(&p, 1, 300) == 0) {
            m_ready = true;
            return;
        }
    }
}

SilentPort::~SilentPort()
{
    for (int i = 0; i < m_filled; ++i)
        close(m_fillers[i]);
    if (m_listener >= 0)
        close(m_listener);
}
