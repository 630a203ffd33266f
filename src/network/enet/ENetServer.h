#pragma once

#include "network/Server.h"

#include <enet/enet.h>

namespace Quorvane
{
    class ENetNetworkDriver;
    class ENetPeer;

    // A server over its own ENet host bound to every local interface
    // (up to 1024 peers, 64 channels, no bandwidth limits). Packets go out
    // on channel 0 with the delivery the caller's flags ask for.
    //
    // Each connection's peer object is kept in its ENet peer's user data and
    // holds the server's reference. When the connection ends the server cuts
    // the object loose from ENet (whose slot may then serve a new connection)
    // and drops its reference; the object goes with the last message that
    // names it. Deleting the server drops every connection first.
    class ENetServer : public Server
    {
    public:
        explicit ENetServer(ENetNetworkDriver* driver);
        ~ENetServer() override;

        // Creates the host; false when the port cannot be bound.
        bool Listen(int port);

        Message* Update(int timeout) override;
        void Disconnect(Peer* peer, bool force) override;
        bool Send(Peer* peer, int id, const std::string& text, int channel, int flags) override;
        bool Send(Peer* peer, int id, Bank* data, int channel, int flags) override;
        bool Broadcast(int id, Bank* data, int channel, int flags) override;
        bool Broadcast(int id, const std::string& text, int channel, int flags) override;

        ENetHost* GetHost() const { return host; }

        // ENet packet flags for the caller's flags: reliable with bit 2,
        // unsequenced without bit 1.
        static enet_uint32 PacketFlags(int flags);

    private:
        // The peer object when it belongs to a live connection of this host.
        ENetPeer* Connected(Peer* peer) const;
        // Cuts the object loose from its ENet peer and drops the server's
        // reference.
        void Retire(ENetPeer* object);
        bool SendPayload(Peer* peer, int id, const void* payload, size_t size, int flags);
        bool BroadcastPayload(int id, const void* payload, size_t size, int flags);

        ENetNetworkDriver* enetdriver;
        ENetHost* host = nullptr;
    };
}
