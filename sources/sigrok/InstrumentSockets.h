// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The TCP connections this process holds to a network instrument, found by
// the instrument's port (libsigrok keeps its sockets to itself). A watchdog
// needs them: libsigrok's reads have no timeout, and only shutting a socket
// down ends a read from an instrument that stopped answering.
class InstrumentSockets
{
public:
    // `conn` as libsigrok takes it: "tcp-raw/host/port" or
    // "tcp-rigol/host/port" name a TCP instrument; anything else none.
    explicit InstrumentSockets(const std::string& conn);

    bool Known() const { return m_port > 0; }

    // Keeps the connections of an open device in mind: once the instrument
    // resets one it has no peer any more and is found no other way.
    void Remember();
    void Forget();

    // Ends every connection to the instrument: a blocked read returns at
    // once, a write fails.
    void ShutDown();

    // Whether a connection of the open device was closed or reset from the
    // instrument's side (it was switched off or its server ended).
    bool ClosedByPeer();

    // Sends small writes at once: libsigrok writes a setting and its
    // "*OPC?" separately, and an instrument that delays its ACKs would
    // otherwise hold each setting up by tens of milliseconds.
    void SendAtOnce();

private:
    using Socket = std::pair<int, ino_t>; // descriptor, and the socket it was

    std::vector<Socket> Connected() const;
    std::vector<int> Remembered() const; // those still the same socket

    int m_port = 0;
    mutable std::mutex m_lock;
    std::vector<Socket> m_remembered;
};
