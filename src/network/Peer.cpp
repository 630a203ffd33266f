/*
 * Counts a peer's references; Release keeps the count in a local because the member is gone after
 * the delete.
 */
#include "network/Peer.h"

namespace Quorvane
{
    Peer::Peer(NetworkDriver* driver) : driver(driver) {}

    Peer::~Peer() = default;

    int Peer::Release()
    {
        int left = --refcount;
        if (left <= 0) delete this;
        return left;
    }
}
