/*
 * Makes ENet clients, servers and peers, and turns message ids and payloads into ENet packets and
 * back. On the way out CreatePacket puts the id in front of the payload and SendPacket queues the
 * result, so a caller can pass on whatever CreatePacket gave, null included. On the way in
 * ReadPacket parses the same layout into a Message and leaves the packet to its caller, while
 * TakePacket frees it as well. A null from either reader means there is no message to deliver.
 */
#include "network/enet/ENetNetworkDriver.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "network/Message.h"
#include "network/enet/ENetClient.h"
#include "network/enet/ENetPeer.h"
#include "network/enet/ENetServer.h"

#include <climits>
#include <cstring>

namespace Quorvane
{
    namespace
    {
        // Whether ENet has been started in this process. (On Windows the
        // start-up also raises the system timer resolution to 1 ms; on Linux
        // it has nothing to do.)
        bool& LibraryStarted()
        {
            static bool started = false;
            return started;
        }
    }

    ENetNetworkDriver::ENetNetworkDriver() : NetworkDriver("ENet")
    {
        if (!LibraryStarted())
        {
            if (enet_initialize() != 0) Debug::Error("Failed to initialize ENet.");
            LibraryStarted() = true;
        }
    }

    ENetNetworkDriver::~ENetNetworkDriver() noexcept(false) = default;

    Client* ENetNetworkDriver::CreateClient()
    {
        return new ENetClient(this);
    }

    Peer* ENetNetworkDriver::CreatePeer()
    {
        return new ENetPeer(this);
    }

    Server* ENetNetworkDriver::CreateServer(int port)
    {
        auto* server = new ENetServer(this);
        if (!server->Listen(port))
        {
            // A failed Listen leaves the server without a host, so its destructor has nothing to
            // tear down.
            delete server;
            return nullptr;
        }
        return server;
    }

    ENetPacket* ENetNetworkDriver::CreatePacket(int id, const void* payload, size_t size, enet_uint32 flags)
    {
        // The bound covers the payload alone and also keeps size + 4 from wrapping round.
        if (size > ENET_HOST_DEFAULT_MAXIMUM_PACKET_SIZE) return nullptr;
        // With null data ENet allocates the buffer but copies nothing into it; the lines below
        // fill it.
        ENetPacket* packet = enet_packet_create(nullptr, size + 4, flags);
        if (!packet) return nullptr;
        // Shifting an unsigned copy keeps negative ids well defined: 258 goes out as 02 01 00 00,
        // and -3 as FD FF FF FF.
        auto bits = static_cast<uint32_t>(id);
        packet->data[0] = static_cast<enet_uint8>(bits);
        packet->data[1] = static_cast<enet_uint8>(bits >> 8);
        packet->data[2] = static_cast<enet_uint8>(bits >> 16);
        packet->data[3] = static_cast<enet_uint8>(bits >> 24);
        if (size > 0) std::memcpy(packet->data + 4, payload, size);
        return packet;
    }

    bool ENetNetworkDriver::SendPacket(::ENetPeer* handle, ENetPacket* packet)
    {
        if (!packet) return false;
        if (!handle || enet_peer_send(handle, 0, packet) < 0)
        {
            // A packet that ENet has put in a queue carries a reference and is freed by ENet; at
            // count 0 nobody else will free it.
            if (packet->referenceCount == 0) enet_packet_destroy(packet);
            return false;
        }
        return true;
    }

    Message* ENetNetworkDriver::ReadPacket(const ENetPacket* packet, Peer* peer)
    {
        if (!packet || !packet->data || packet->dataLength < 4) return nullptr;
        const enet_uint8* bytes = packet->data;
        uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        // Copying the bits brings the sign back: FD FF FF FF reads as -3.
        int32_t id;
        std::memcpy(&id, &bits, sizeof id);
        // Only this layer makes connection messages.
        if (id == Message::Connect || id == Message::Disconnect) return nullptr;

        size_t size = packet->dataLength - 4;
        // Bank sizes are int, so a larger payload would not survive the casts below.
        if (size > static_cast<size_t>(INT_MAX)) return nullptr;
        Bank* data = nullptr;
        if (size > 0)
        {
            data = Bank::Create(static_cast<int>(size));
            data->PokeBytes(0, bytes + 4, static_cast<int>(size));
        }
        return new Message(id, peer, data);
    }

    Message* ENetNetworkDriver::TakePacket(ENetPacket* packet, Peer* peer)
    {
        if (!packet) return nullptr;
        Message* message = nullptr;
        // Building the message allocates memory and may throw; the packet must be freed on that
        // path too.
        try
        {
            if (peer) message = ReadPacket(packet, peer);
        }
        catch (...)
        {
            enet_packet_destroy(packet);
            throw;
        }
        enet_packet_destroy(packet);
        return message;
    }
}
