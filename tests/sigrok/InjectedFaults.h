// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Faults an instrument's network meets, injected into this test process:
// the C library's name lookup and libsigrok's session set-up are wrapped
// here (an executable's own definitions come before its libraries'), and a
// port that never answers is made on 127.0.0.1.

enum class Lookups
{
    Answer, // as the system answers
    Fail,   // "no such name", as for a lapsed DHCP or mDNS name
    Hang,   // no answer until set otherwise, as with an unreachable DNS server
};

// Name lookups behave so for the life of this object, then answer again.
class InjectedLookups
{
public:
    explicit InjectedLookups(Lookups how);
    ~InjectedLookups();
    InjectedLookups(const InjectedLookups&) = delete;
    InjectedLookups& operator=(const InjectedLookups&) = delete;

    // Lookups made, whether answered or not.
    static int Made();

    // From now on `name` is looked up as `address` (answered as the
    // system answers for that), as a DNS name whose address changes;
    // "a,b" answers both, in that order.
    static void Alias(const std::string& name, const std::string& address);
};

// The next session's device set-up (sr_session_dev_add) waits, once armed,
// until released: whatever happens meanwhile happens between a session's
// creation and its start.
class HeldSessionSetUp
{
public:
    HeldSessionSetUp();
    ~HeldSessionSetUp(); // releases it
    HeldSessionSetUp(const HeldSessionSetUp&) = delete;
    HeldSessionSetUp& operator=(const HeldSessionSetUp&) = delete;

    bool WaitUntilHeld(double seconds); // a set-up waits now
    void Release();
};

// A TCP port on 127.0.0.1 that neither accepts nor refuses a connection: a
// listener whose queue is full and which never accepts. A connection
// attempt waits there as for an instrument behind a router that drops
// packets.
class SilentPort
{
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    int Port() const { return m_port; }
    bool Ready() const { return m_ready; }

private:
    int m_listener = -1;
    int m_port = 0;
    bool m_ready = false;
    int m_fillers[8];
    int m_filled = 0;
};
