// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// A board reached over the network rather than on a port, as
// DSO_SERIAL_PORT names it:
//   tcp://HOST:PORT              the library connects to a board or a bridge that listens
//   tcp-listen://[ADDRESS]:PORT  the library listens, and the board connects
//   udp://[ADDRESS]:PORT         the board sends datagrams to this port
// An IPv6 address goes in brackets (tcp://[::1]:9000); HOST may be a name.
// Left out, ADDRESS is every interface.
struct NetworkAddress
{
    enum class Kind
    {
        Connect,
        Listen,
        Datagrams,
    };
    Kind kind = Kind::Connect;
    std::string host; // empty: every interface (Listen and Datagrams only)
    std::string port; // 1 to 65535, as digits
};

// Whether `text` is meant as a network address: it starts with one of the
// three schemes.
bool IsNetworkAddress(const std::string& text);

// Reads `text`; false with why in `problem` when it is not a whole,
// usable address.
bool ParseNetworkAddress(const std::string& text, NetworkAddress& address, std::string& problem);
