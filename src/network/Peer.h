#pragma once

#include "network/NetworkAddress.h"

namespace Quorvane
{
    class NetworkDriver;

    // The remote end of one connection of a client or a server.
    //
    // A peer object is shared by the client or server that holds the
    // connection and by every message that names it: it starts with one
    // reference (its owner's), each message adds one while it lives, and the
    // last Release deletes it. So the peer of a message stays readable for as
    // long as the message exists, even after the connection has ended.
    class Peer
    {
    public:
        explicit Peer(NetworkDriver* driver);
        virtual ~Peer();

        Peer(const Peer&) = delete;
        Peer& operator=(const Peer&) = delete;

        void AddRef() { ++refcount; }
        // Deletes the peer when the last reference goes; returns the count left.
        int Release();
        int GetRefCount() const { return refcount; }

        NetworkDriver* GetDriver() const { return driver; }

        NetworkDriver* driver;
        NetworkAddress address;

    private:
        int refcount = 1;
    };
}
