/*
 * Ends the link between a peer object and its ENet peer, clearing the pointers on both sides so
 * that neither dangles.
 */
#include "network/enet/ENetPeer.h"

namespace Quorvane
{
    ENetPeer::ENetPeer(NetworkDriver* driver) : Peer(driver) {}

    ENetPeer::~ENetPeer()
    {
        DisconnectNow();
    }

    void ENetPeer::DisconnectNow()
    {
        if (handle) enet_peer_disconnect_now(handle, 0);
        Detach();
    }

    void ENetPeer::Detach()
    {
        // The slot may name another object by now, whose pointer must stay.
        if (handle && handle->data == this) handle->data = nullptr;
        handle = nullptr;
    }
}
