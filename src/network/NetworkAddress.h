#pragma once

#include <cstdint>
#include <string>

namespace Quorvane
{
    // The remote end of a connection: an IPv4 host in network byte order,
    // a port and a name (kept for callers; nothing fills it).
    class NetworkAddress
    {
    public:
        NetworkAddress() = default;
        NetworkAddress(uint32_t host, uint16_t port);
        // Resolves a host name or dotted-decimal text. A name that cannot be
        // resolved to an IPv4 address leaves the host 0, which no client
        // connects to.
        NetworkAddress(const std::string& name, uint16_t port);

        NetworkAddress(const NetworkAddress&) = default;
        NetworkAddress& operator=(const NetworkAddress&) = default;

        uint32_t host = 0;
        uint16_t port = 0;
        std::string name;
    };
}
