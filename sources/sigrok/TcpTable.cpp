// SPDX-License-Identifier: GPL-3.0-or-later
#include "TcpTable.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{
// The whole text must be used up: strtoull leaves `end` at the first character it cannot read, so
// "1F90" gives 8080 while "1F9G" fails.
bool Hex(const std::string& text, unsigned long long& value)
{
    // Without this check empty text would pass as zero, since `end` would already be at the
    // terminator.
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 16);
    return *end == '\0';
}

// "0100007F:1F90": the address as the kernel prints it, 32-bit words in
// the machine's own order, so each word's bytes are back in network order
// once stored as a word again.
bool ParseEndpoint(const std::string& text, int family, TcpEntry& entry)
{
    const std::size_t colon = text.find(':');
    const std::size_t words = family == AF_INET6 ? 4 : 1;
    // The address must be 8 digits for AF_INET or 32 for AF_INET6. A missing colon gives npos and
    // fails here too, which keeps the substr calls below in range.
    if (colon != words * 8)
        return false;
    for (std::size_t w = 0; w < words; ++w) {
        unsigned long long value = 0;
        if (!Hex(text.substr(w * 8, 8), value))
            return false;
        const auto word = static_cast<std::uint32_t>(value);
        // On a little-endian machine "0100007F" is stored as the bytes 7F 00 00 01, which is
        // 127.0.0.1.
        std::memcpy(entry.remote.data() + w * 4, &word, 4);
    }
    unsigned long long port = 0;
    if (!Hex(text.substr(colon + 1), port) || port > 65535)
        return false;
    // The port needs no byte swap: it is printed as a plain number, so "1F90" is 8080.
    entry.port = static_cast<int>(port);
    return true;
}
} // namespace

std::vector<TcpEntry> ParseTcpTable(const std::string& text, int family)
{
    std::vector<TcpEntry> entries;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // Columns after the inode are ignored; a line that ends before it is skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        TcpEntry entry;
        entry.family = family;
        unsigned long long st = 0;
        char* end = nullptr;
        const unsigned long long number = std::strtoull(inode.c_str(), &end, 10);
        // Inode 0 means no socket file stands behind the line, as in TIME_WAIT.
        if (!ParseEndpoint(remote, family, entry) || !Hex(state, st) || *end != '\0' || number == 0)
            continue;
        entry.state = static_cast<int>(st);
        entry.inode = static_cast<ino_t>(number);
        entries.push_back(entry);
    }
    return entries;
}

std::vector<TcpEntry> ReadTcpTables()
{
    std::vector<TcpEntry> all;
    for (const auto& table : {std::make_pair("/proc/self/net/tcp", AF_INET), std::make_pair("/proc/self/net/tcp6", AF_INET6)}) {
        // A table that cannot be opened, such as tcp6 without IPv6, gives empty text and so adds
        // no entries.
        std::ifstream in(table.first);
        std::stringstream text;
        text << in.rdbuf();
        const std::vector<TcpEntry> entries = ParseTcpTable(text.str(), table.second);
        all.insert(all.end(), entries.begin(), entries.end());
    }
    return all;
}
