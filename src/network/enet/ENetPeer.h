#pragma once

#include "network/Peer.h"

#include <enet/enet.h>

namespace Quorvane
{
    // A peer object wrapping one ENet peer. The handle is null until the
    // client or server that owns the connection sets it, and again once the
    // connection has ended (ENet then reuses the slot for other connections).
    class ENetPeer : public Peer
    {
    public:
        explicit ENetPeer(NetworkDriver* driver);
        // Drops the connection at once when there still is one.
        ~ENetPeer() override;

        // Drops the connection at once (when there is one) and cuts the
        // object loose from the ENet peer, whose slot ENet may then reuse.
        void DisconnectNow();
        // Cuts the object loose without telling the remote end (the
        // connection has already ended).
        void Detach();

        ::ENetPeer* handle = nullptr;
    };
}
