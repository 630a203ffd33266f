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

        // The current driver. When there is none, the registered creator
        // makes one, which becomes current; null while no creator is
        // registered or the creator makes none.
        static NetworkDriver* GetCurrent();
        // Sets the current driver; nothing else.
        static void SetCurrent(NetworkDriver* driver);
        // The back end GetCurrent makes: a function returning a new driver.
        // The library registers the ENet driver at start-up; null makes none.
        using Creator = NetworkDriver* (*)();
        static void SetCreator(Creator creator);
        static Creator GetCreator();
    };
}
