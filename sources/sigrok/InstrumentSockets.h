// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The TCP connections this process holds to a network instrument, found by
// the instrument's address and port (libsigrok keeps its sockets to
// itself). A watchdog needs them: libsigrok's name lookups, connections and
// reads have no timeout, and only shutting a socket down ends a connection
// attempt or a read from an instrument that stopped answering.
//
// A socket is only ever acted on through a duplicate of its own, taken and
// checked first: a descriptor number that another part of the process
// reuses meanwhile is never touched.
class InstrumentSockets
{
public:
    // `conn` as libsigrok takes it: "tcp-raw/host/port" or
    // "tcp-rigol/host/port" name a TCP instrument; anything else none.
    explicit InstrumentSockets(const std::string& conn);
    ~InstrumentSockets();
    InstrumentSockets(const InstrumentSockets&) = delete;
    InstrumentSockets& operator=(const InstrumentSockets&) = delete;

    bool Known() const { return m_port > 0; }

    // Looks the host up on a thread of its own, waiting `seconds` at most
    // (a lookup with no answer can take minutes) or until `stop`; the conn
    // for libsigrok with the host as the address found (of several, the
    // first that takes a connection), whose connections are the
    // instrument's from then on. Empty: no address, and `problem` says why
    // (the name does not resolve, the lookup had no answer in time).
    std::string Resolve(double seconds, const std::atomic<bool>& stop, std::string& problem);

    // The sockets to the instrument now, connecting or connected.
    std::vector<ino_t> Present() const;
    // Whether one of them is new since `before`.
    bool NewSince(const std::vector<ino_t>& before) const;

    // Keeps the connections of an open device in mind: once the instrument
    // resets one it is no longer listed and is found no other way.
    void Remember();
    void Forget();

    // Ends every connection to the instrument, and every attempt to
    // connect: a blocked connect or read returns at once, a write fails.
    void ShutDown();

    // Whether a connection of the open device was closed or reset from the
    // instrument's side (it was switched off or its server ended).
    bool ClosedByPeer();

    // Sends small writes at once: libsigrok writes a setting and its
    // "*OPC?" separately, and an instrument that delays its ACKs would
    // otherwise hold each setting up by tens of milliseconds.
    void SendAtOnce();

private:
    struct Address
    {
        int family = 0;
        std::array<std::uint8_t, 16> bytes{};
    };
    using Owned = std::pair<int, ino_t>; // our duplicate, and its socket

    std::vector<Owned> TakeConnections() const; // duplicates of those present

    std::string m_prefix, m_host; // "tcp-raw/", "scope.lan"
    int m_port = 0;
    mutable std::mutex m_lock;
    Address m_address;               // what the host resolved to; family 0: not yet
    std::vector<Owned> m_remembered; // duplicates kept while the device is open
};
