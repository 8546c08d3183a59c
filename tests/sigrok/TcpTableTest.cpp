// SPDX-License-Identifier: MIT
// The kernel's table of TCP sockets, read as the watchdog reads it to find
// the instrument's connections: real sockets on the loopback, each found
// with its far end and state.
#include "InjectedFaults.h"
#include "TcpTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace
{
// The kernel's table names a socket by its inode, so this number links a descriptor to its row.
ino_t Inode(int fd)
{
    struct stat status;
    fstat(fd, &status);
    return status.st_ino;
}

const TcpEntry* Find(const std::vector<TcpEntry>& table, ino_t inode)
{
    for (const TcpEntry& e : table)
        if (e.inode == inode)
            return &e;
    return nullptr;
}
} // namespace

TEST(TcpTable, ListsEachSocketWithItsFarEndAndState)
{
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        sockaddr_storage address{};
        socklen_t length = 0;
        // The address expected in the entry, in network order: 7F 00 00 01 for IPv4, fifteen zero
        // bytes and a 1 for IPv6.
        std::uint8_t bytes[16] = {};
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a;
            std::memcpy(bytes, &a->sin_addr, 4);
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
            std::memcpy(bytes, &a->sin6_addr, 16);
        }
        const int listener = socket(family, SOCK_STREAM, 0);
        // The port is still 0, so the kernel picks a free one; getsockname reads it back below for
        // connect to use.
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        const int port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                                 : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        const int client = socket(family, SOCK_STREAM, 0);
        // The listen queue completes the handshake without an accept, so the client is established
        // once connect returns.
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);

        const std::vector<TcpEntry> table = ReadTcpTables();
        // Both ends of the connection are on this machine; the client's inode picks the end whose
        // far port is the listener's.
        const TcpEntry* e = Find(table, Inode(client));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->family, family);
        EXPECT_EQ(e->port, port);
        EXPECT_EQ(e->state, 1); // established
        EXPECT_EQ(std::memcmp(e->remote.data(), bytes, family == AF_INET ? 4 : 16), 0);
        close(client);
        close(listener);
    }

    // A connection still being attempted: its far end is known already.
    SilentPort silent;
    ASSERT_TRUE(silent.Ready());
    const int connecting = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(silent.Port()));
    // On a non-blocking socket connect returns at once, normally with EINPROGRESS, so the table is
    // read while the attempt is still open.
    connect(connecting, reinterpret_cast<sockaddr*>(&to), sizeof to);
    const std::vector<TcpEntry> table = ReadTcpTables();
    const TcpEntry* e = Find(table, Inode(connecting));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, 2); // connecting
    EXPECT_EQ(e->port, silent.Port());
    close(connecting);
}

// Four rows, one whole: the second has no port on its far end, the third stops before the inode,
// and the fourth has the far port 1FFFFF, above the 16-bit limit FFFF.
TEST(TcpTable, LinesThatDoNotParseAreLeftOut)
{
    const std::string text =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 0100007F:15B3 01 00000000:00000000 00:00000000 00000000     0        0 4242 1 0 20 4 30\n"
        "   1: 0100007F:1F90 0100007F 01 00000000:00000000 00:00000000 00000000     0        0 4343 1 0 20 4 30\n"
        "   2: 0100007F:1F90 0100007F:15B3 01 00000000:00000000\n"
        "   3: 0100007F:1F90 0100007F:1FFFFF 01 00000000:00000000 00:00000000 00000000     0        0 4444 1\n";
    const std::vector<TcpEntry> table = ParseTcpTable(text, AF_INET);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].inode, 4242u);
    // 15B3 in hexadecimal: 4096 + 1280 + 176 + 3 = 5555. The near end's 1F90 would be 8080.
    EXPECT_EQ(table[0].port, 5555);
    // The table prints the address as one 32-bit number in the machine's byte order: 0100007F on a
    // little-endian machine is 7F 00 00 01 in memory.
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(table[0].remote.data(), loopback, 4), 0);
}
