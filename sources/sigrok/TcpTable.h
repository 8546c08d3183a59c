// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A TCP socket as the kernel lists it in /proc/net/tcp and /proc/net/tcp6:
// where it connects to (or tries to) and its state. The only place that
// names the far end of a socket still connecting.
struct TcpEntry
{
    ino_t inode = 0;
    int family = 0;                      // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> remote{}; // network order; 4 bytes for AF_INET
    int port = 0;
    int state = 0; // the kernel's TCP_* numbers: 1 established, 2 connecting
};

// The entries of one such table (`family` says which of the two it is);
// lines that do not parse are left out.
std::vector<TcpEntry> ParseTcpTable(const std::string& text, int family);

// Both tables of this process's network namespace.
std::vector<TcpEntry> ReadTcpTables();
