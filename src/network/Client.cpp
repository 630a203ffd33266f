/*
 * Makes clients through the current network driver, returning null when there is no driver.
 */
#include "network/Client.h"

#include "network/NetworkDriver.h"

namespace Quorvane
{
    Client* Client::Create()
    {
        NetworkDriver* driver = NetworkDriver::GetCurrent();
        return driver ? driver->CreateClient() : nullptr;
    }

    Client::Client(NetworkDriver* driver) : driver(driver) {}

    Client::~Client() = default;
}
