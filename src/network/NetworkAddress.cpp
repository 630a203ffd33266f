/*
 * Stores an IPv4 host and port, resolving text through ENet, whose lookup returns 0 on success;
 * the text itself is not kept.
 */
#include "network/NetworkAddress.h"

#include <enet/enet.h>

namespace Quorvane
{
    NetworkAddress::NetworkAddress(uint32_t host, uint16_t port) : host(host), port(port) {}

    NetworkAddress::NetworkAddress(const std::string& name, uint16_t port) : port(port)
    {
        ENetAddress address;
        address.host = 0;
        address.port = port;
        if (enet_address_set_host(&address, name.c_str()) == 0)
            host = address.host;
        else
            host = 0;
    }
}
