#include "network/Client.h"

#include "network/NetworkDriver.h"

namespace Quorvane
{
    Client* Client::Create()
    {
        return NetworkDriver::GetCurrent()->CreateClient();
    }

    Client::Client(NetworkDriver* driver) : driver(driver) {}

    Client::~Client() = default;
}
