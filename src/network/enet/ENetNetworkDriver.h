#pragma once

#include "network/NetworkDriver.h"

#include <enet/enet.h>

#include <cstddef>

namespace Quorvane
{
    class Message;

    // The network driver over ENet (reliable UDP). Starts the library once
    // per process and makes ENet clients, servers and peers.
    class ENetNetworkDriver : public NetworkDriver
    {
    public:
        ENetNetworkDriver();
        ~ENetNetworkDriver() noexcept(false) override;

        Client* CreateClient() override;
        Peer* CreatePeer() override;
        Server* CreateServer(int port) override;

        // A packet of the id (4 bytes, little-endian) followed by a copy of
        // the payload; null when it cannot be made.
        static ENetPacket* CreatePacket(int id, const void* payload, size_t size, enet_uint32 flags);
        // Queues the packet on channel 0; frees it when the peer refuses it.
        static bool SendPacket(::ENetPeer* handle, ENetPacket* packet);
        // The message a received packet stands for, naming the given peer, or
        // null: packets under 4 bytes and packets that carry the local
        // connection ids -1 and -2 are dropped. The packet is not freed.
        static Message* ReadPacket(const ENetPacket* packet, Peer* peer);
        // ReadPacket for a received packet, which is freed in any case. With
        // no peer the packet is only freed.
        static Message* TakePacket(ENetPacket* packet, Peer* peer);
    };
}
