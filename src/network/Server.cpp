/*
 * Makes servers through the current network driver, returning null when there is no driver.
 */
#include "network/Server.h"

#include "network/NetworkDriver.h"

namespace Quorvane
{
    Server* Server::Create(int port)
    {
        NetworkDriver* driver = NetworkDriver::GetCurrent();
        return driver ? driver->CreateServer(port) : nullptr;
    }

    Server::Server(NetworkDriver* driver) : driver(driver) {}

    Server::~Server() = default;
}
