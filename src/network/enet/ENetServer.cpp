/*
 * Runs an ENet host that serves many connections and turns its events into Messages. Listen must
 * succeed before Update or a broadcast, since both hand the host straight to ENet. Update gives
 * each new connection a peer object and stores it in the ENet peer's user data; Send and
 * Disconnect accept a Peer only while that link holds in both directions, which Connected checks.
 * A connection ends either through a disconnect event in Update or directly in Disconnect, and
 * both ways cut the link and drop the server's reference.
 */
#include "network/enet/ENetServer.h"

#include "foundation/Bank.h"
#include "foundation/System.h"
#include "network/Message.h"
#include "network/enet/ENetNetworkDriver.h"
#include "network/enet/ENetPeer.h"

namespace Quorvane
{
    ENetServer::ENetServer(ENetNetworkDriver* driver) : Server(driver), enetdriver(driver) {}

    ENetServer::~ENetServer()
    {
        if (!host) return;
        // Every connection is dropped, and its object let go, before the host.
        for (size_t i = 0; i < host->peerCount; ++i)
        {
            // Slots without a peer object have null user data and are skipped.
            if (auto* object = static_cast<ENetPeer*>(host->peers[i].data))
            {
                object->DisconnectNow();
                object->Release();
            }
        }
        enet_host_destroy(host);
        host = nullptr;
    }

    bool ENetServer::Listen(int port)
    {
        // A second Listen is refused while a host exists, as replacing it would leak the host and
        // strand its peers.
        if (host || port < 0 || port > 65535) return false;
        ENetAddress address;
        address.host = ENET_HOST_ANY;
        address.port = static_cast<enet_uint16>(port);
        host = enet_host_create(&address, MaxPeers, ChannelCount, 0, 0);
        if (!host) return false;
        // With port 0 the system picked one; the host has read it back.
        this->port = host->address.port;
        return true;
    }

    enet_uint32 ENetServer::PacketFlags(int flags)
    {
        enet_uint32 result = 0;
        // The two bits are independent: 0 gives unsequenced, 1 gives no ENet flag, 2 gives
        // reliable plus unsequenced, and 3 gives reliable alone.
        if (flags & 2) result |= ENET_PACKET_FLAG_RELIABLE;
        if (!(flags & 1)) result |= ENET_PACKET_FLAG_UNSEQUENCED;
        return result;
    }

    ENetPeer* ENetServer::Connected(Peer* peer) const
    {
        // The cast yields null both for a null peer and for a peer of another driver's type.
        auto* object = dynamic_cast<ENetPeer*>(peer);
        if (!object || !object->handle || object->handle->host != host) return nullptr;
        // The slot must point back at this object; otherwise it serves another connection, and
        // using the handle would reach the wrong remote end.
        if (object->handle->data != object) return nullptr;
        return object;
    }

    void ENetServer::Retire(ENetPeer* object)
    {
        // Detach comes first because the release may delete the object.
        object->Detach();
        object->Release();
    }

    Message* ENetServer::Update(int timeout)
    {
        ENetEvent event;
        // One call handles at most one event. A timeout of 0 or less polls without waiting, and
        // both no event (0) and a failure (negative) return null.
        if (enet_host_service(host, &event, timeout > 0 ? static_cast<enet_uint32>(timeout) : 0) <= 0)
            return nullptr;

        switch (event.type)
        {
        case ENET_EVENT_TYPE_CONNECT:
        {
            // A slot reused after a connection that ended without an event
            // may still name that connection's object.
            if (auto* stale = static_cast<ENetPeer*>(event.peer->data)) Retire(stale);
            auto* object = static_cast<ENetPeer*>(enetdriver->CreatePeer());
            object->handle = event.peer;
            object->address = NetworkAddress(event.peer->address.host, event.peer->address.port);
            // From here on Connected accepts the object, and later events on this slot find it.
            event.peer->data = object;
            return new Message(Message::Connect, object, nullptr);
        }
        case ENET_EVENT_TYPE_DISCONNECT:
        {
            Print("Disconnected...");
            auto* object = static_cast<ENetPeer*>(event.peer->data);
            // Without an object there is no peer for a message to name, so the event goes
            // unreported.
            if (!object) return nullptr;
            // The message must be made while the server's reference still keeps the object alive;
            // Retire may drop the last one otherwise.
            auto* message = new Message(Message::Disconnect, object, nullptr);
            Retire(object);
            return message;
        }
        case ENET_EVENT_TYPE_RECEIVE:
        {
            if (!event.packet)
            {
                Print("Empty packet received?");
                return nullptr;
            }
            // ENet reports a connection before anything it carries, so every
            // packet has its peer object.
            auto* object = static_cast<ENetPeer*>(event.peer->data);
            return ENetNetworkDriver::TakePacket(event.packet, object);
        }
        default:
            return nullptr;
        }
    }

    void ENetServer::Disconnect(Peer* peer, bool force)
    {
        ENetPeer* object = Connected(peer);
        if (!object) return;
        // Both kinds of disconnection clear the peer's queues, so packets queued earlier are sent
        // out first.
        enet_host_flush(host);
        if (force)
        {
            // No event follows a forced disconnection: the server lets go now.
            object->DisconnectNow();
            object->Release();
            return;
        }
        // The object normally stays linked until the disconnect event arrives in Update, which
        // then retires it.
        enet_peer_disconnect(object->handle, 0);
        // A connection that was not fully up is reset on the spot, again
        // without an event.
        if (object->handle->state == ENET_PEER_STATE_DISCONNECTED) Retire(object);
    }

    bool ENetServer::SendPayload(Peer* peer, int id, const void* payload, size_t size, int flags)
    {
        ENetPeer* object = Connected(peer);
        if (!object) return false;
        Print("data size: " + std::to_string(size + 4));
        ENetPacket* packet = ENetNetworkDriver::CreatePacket(id, payload, size, PacketFlags(flags));
        // A null packet from CreatePacket is passed on as it is; SendPacket answers it with false.
        return ENetNetworkDriver::SendPacket(object->handle, packet);
    }

    bool ENetServer::Send(Peer* peer, int id, Bank* data, int, int flags)
    {
        // Without a bank the packet is just the 4 bytes of the id.
        if (!data) return SendPayload(peer, id, nullptr, 0, flags);
        return SendPayload(peer, id, data->GetData(), static_cast<size_t>(data->GetSize()), flags);
    }

    bool ENetServer::Send(Peer* peer, int id, const std::string& text, int, int flags)
    {
        if (text.empty()) return SendPayload(peer, id, nullptr, 0, flags);
        // The terminating zero byte travels too: "abc" makes 4 bytes of payload and a packet of 8.
        return SendPayload(peer, id, text.c_str(), text.size() + 1, flags);
    }

    bool ENetServer::BroadcastPayload(int id, const void* payload, size_t size, int flags)
    {
        ENetPacket* packet = ENetNetworkDriver::CreatePacket(id, payload, size, PacketFlags(flags));
        if (!packet) return false;
        // The library owns the packet from here (and frees it when no peer
        // took it).
        enet_host_broadcast(host, 0, packet);
        // True means that the packet was made and handed to ENet, even when no peer is connected
        // to take it.
        return true;
    }

    bool ENetServer::Broadcast(int id, Bank* data, int, int flags)
    {
        if (!data) return BroadcastPayload(id, nullptr, 0, flags);
        return BroadcastPayload(id, data->GetData(), static_cast<size_t>(data->GetSize()), flags);
    }

    bool ENetServer::Broadcast(int id, const std::string& text, int, int flags)
    {
        if (text.empty()) return BroadcastPayload(id, nullptr, 0, flags);
        return BroadcastPayload(id, text.c_str(), text.size() + 1, flags);
    }
}
