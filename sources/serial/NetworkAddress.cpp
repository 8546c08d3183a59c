// SPDX-License-Identifier: MIT
#include "NetworkAddress.h"

#include <cctype>

namespace
{
// Splits a network name into kind, host and port by its text alone, without looking anything up.
// One table of prefixes serves both the quick test and the full parse, so the two agree on what
// counts as a network name. The parse cuts off the prefix, separates host from port and checks
// both, and writes to the caller's address only once everything has passed.
struct Scheme
{
    const char* prefix;
    NetworkAddress::Kind kind;
};
const Scheme kSchemes[] = {{"tcp://", NetworkAddress::Kind::Connect},
                           {"tcp-listen://", NetworkAddress::Kind::Listen},
                           {"udp://", NetworkAddress::Kind::Datagrams}};

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

bool IsNetworkAddress(const std::string& text)
{
    for (const Scheme& scheme : kSchemes)
        if (StartsWith(text, scheme.prefix))
            return true;
    return false;
}

bool ParseNetworkAddress(const std::string& text, NetworkAddress& address, std::string& problem)
{
    const Scheme* scheme = nullptr;
    // No prefix begins another, so at most one entry matches and the table's order does not
    // matter.
    for (const Scheme& s : kSchemes)
        if (StartsWith(text, s.prefix))
            scheme = &s;
    if (!scheme) {
        problem = "no network address (tcp://HOST:PORT, tcp-listen://:PORT, udp://:PORT)";
        return false;
    }
    const std::string rest = text.substr(std::string(scheme->prefix).size());
    std::string host, port;
    if (!rest.empty() && rest[0] == '[') { // [IPv6]:PORT
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            problem = "an IPv6 address goes in brackets, the port after them ([::1]:9000)";
            return false;
        }
        // For [::1]:9000 the bracket closes at index 4: the host is the 3 characters from 1, the
        // port starts at 6.
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            port = rest; // tcp-listen://9000
        } else {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
        }
        // The split was at the last colon, so ::1:9000 arrives here as host ::1 and is refused as
        // ambiguous.
        if (host.find(':') != std::string::npos) {
            problem = "an IPv6 address goes in brackets ([" + host + "]:PORT)";
            return false;
        }
    }
    // Five digits at most, and digits only, keep std::stol below from throwing; 99999 still fails
    // the range check.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits || std::stol(port) < 1 || std::stol(port) > 65535) {
        problem = "no port from 1 to 65535 after the last ':'";
        return false;
    }
    if (host.empty() && scheme->kind == NetworkAddress::Kind::Connect) {
        problem = "no host to connect to (tcp://HOST:PORT)";
        return false;
    }
    address.kind = scheme->kind;
    address.host = host;
    address.port = port;
    return true;
}
