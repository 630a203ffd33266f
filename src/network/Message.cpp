/*
 * Takes its own reference on the peer but adopts the caller's reference on the bank, releasing
 * both on deletion.
 */
#include "network/Message.h"

#include "foundation/Bank.h"
#include "network/Peer.h"

namespace Quorvane
{
    Message::Message(int id, Peer* peer, Bank* data) : id(id), peer(peer), data(data)
    {
        if (peer) peer->AddRef();
    }

    Message::~Message()
    {
        if (data) data->Release();
        data = nullptr;
        if (peer) peer->Release();
        peer = nullptr;
    }
}
