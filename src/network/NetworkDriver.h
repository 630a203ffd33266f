#pragma once

#include "foundation/Driver.h"

#include <string>

namespace Quorvane
{
    class Client;
    class Peer;
    class Server;

    // Makes the clients, servers and peer objects of one network back end.
    // Constructing a driver makes it current; destroying the current driver
    // clears the current pointer.
    class NetworkDriver : public Driver
    {
    public:
        explicit NetworkDriver(const std::string& name = "");
        ~NetworkDriver() noexcept(false) override;

        virtual Client* CreateClient() = 0;
        virtual Peer* CreatePeer() = 0;
        // Null when no server can listen on the port (0 lets the system
        // choose one; values outside 0 to 65535 are refused).
        virtual Server* CreateServer(int port) = 0;

        // The current driver; the ENet driver is made on first use. Never null.
        static NetworkDriver* GetCurrent();
        static void SetCurrent(NetworkDriver* driver);
    };
}
