#include "network/enet/ENetClient.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "network/Message.h"
#include "network/NetworkAddress.h"
#include "network/enet/ENetNetworkDriver.h"
#include "network/enet/ENetPeer.h"

#include <memory>

namespace Quorvane
{
    ENetClient::ENetClient(ENetNetworkDriver* driver) : Client(driver), enetdriver(driver)
    {
        // Harmless to repeat: ENet's start-up only counts on Windows.
        if (enet_initialize() != 0) Debug::Error("Failed to initialize enet.");
        host = enet_host_create(nullptr, 1, ChannelCount, 0, 0);
        if (!host) Debug::Error("Failed to create client.");
    }

    ENetClient::~ENetClient()
    {
        Disconnect(true);
        if (host) enet_host_destroy(host);
        host = nullptr;
    }

    Peer* ENetClient::Connect(const NetworkAddress& address)
    {
        Disconnect(true);
        // Host 0 is what an unresolvable name gives; the system would take
        // it for this machine, so refuse it instead.
        if (address.host == 0) return nullptr;

        ENetAddress target;
        target.host = address.host;
        target.port = address.port;
        ::ENetPeer* handle = enet_host_connect(host, &target, ChannelCount, 0);
        if (!handle) return nullptr;

        auto* object = static_cast<ENetPeer*>(enetdriver->CreatePeer());
        object->handle = handle;
        object->address = address;
        peer = object;
        return peer;
    }

    void ENetClient::Disconnect(bool force)
    {
        if (force) disconnectPending = false;
        if (!peer) return;
        enet_host_flush(host);
        auto* object = static_cast<ENetPeer*>(peer);
        if (force)
        {
            object->DisconnectNow();
            peer = nullptr;
            object->Release();
        }
        else if (object->handle)
        {
            enet_peer_disconnect(object->handle, 0);
            // A connection still being set up is dropped at once and ENet
            // makes no event for it; the caller still gets its -2.
            if (object->handle->state == ENET_PEER_STATE_DISCONNECTED)
            {
                object->Detach();
                disconnectPending = true;
            }
        }
    }

    bool ENetClient::SendPayload(int id, const void* payload, size_t size)
    {
        auto* object = static_cast<ENetPeer*>(peer);
        if (!object || !object->handle) return false;
        ENetPacket* packet = ENetNetworkDriver::CreatePacket(id, payload, size, ENET_PACKET_FLAG_RELIABLE);
        return ENetNetworkDriver::SendPacket(object->handle, packet);
    }

    bool ENetClient::Send(int id, Bank* data, int, int)
    {
        if (!data) return SendPayload(id, nullptr, 0);
        return SendPayload(id, data->GetData(), static_cast<size_t>(data->GetSize()));
    }

    bool ENetClient::Send(int id, const std::string& text, int, int)
    {
        if (text.empty()) return SendPayload(id, nullptr, 0);
        // The characters and their terminating zero byte.
        return SendPayload(id, text.c_str(), text.size() + 1);
    }

    Message* ENetClient::Update(int timeout)
    {
        // Only the connection message names the client's peer: the client
        // has just the one connection, so a -2 and a received packet name
        // none.
        if (disconnectPending)
        {
            disconnectPending = false;
            if (peer) return new Message(Message::Disconnect, nullptr, nullptr);
        }
        ENetEvent event;
        if (enet_host_service(host, &event, timeout > 0 ? static_cast<enet_uint32>(timeout) : 0) <= 0)
            return nullptr;

        auto* object = static_cast<ENetPeer*>(peer);
        bool ours = object && object->handle && object->handle == event.peer;
        switch (event.type)
        {
        case ENET_EVENT_TYPE_CONNECT:
            return ours ? new Message(Message::Connect, object, nullptr) : nullptr;
        case ENET_EVENT_TYPE_DISCONNECT:
            if (!ours) return nullptr;
            enet_host_flush(host);
            // ENet has reset the peer; the object stays until the next
            // Connect but no longer reaches the library.
            object->Detach();
            return new Message(Message::Disconnect, nullptr, nullptr);
        case ENET_EVENT_TYPE_RECEIVE:
        {
            if (!event.packet) return nullptr;
            std::unique_ptr<ENetPacket, void (*)(ENetPacket*)> packet(event.packet, enet_packet_destroy);
            return ours ? ENetNetworkDriver::ReadPacket(packet.get(), nullptr) : nullptr;
        }
        default:
            return nullptr;
        }
    }
}
