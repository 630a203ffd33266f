#include "network/Server.h"

#include "network/NetworkDriver.h"

namespace Quorvane
{
    Server* Server::Create(int port)
    {
        return NetworkDriver::GetCurrent()->CreateServer(port);
    }

    Server::Server(NetworkDriver* driver) : driver(driver) {}

    Server::~Server() = default;
}
