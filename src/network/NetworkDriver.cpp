#include "network/NetworkDriver.h"

#include "network/enet/ENetNetworkDriver.h"

namespace Quorvane
{
    namespace
    {
        NetworkDriver*& Current()
        {
            static NetworkDriver* current = nullptr;
            return current;
        }
    }

    NetworkDriver::NetworkDriver(const std::string& name) : Driver(name)
    {
        Current() = this;
    }

    NetworkDriver::~NetworkDriver() noexcept(false)
    {
        if (Current() == this) Current() = nullptr;
    }

    NetworkDriver* NetworkDriver::GetCurrent()
    {
        // The new driver makes itself current.
        if (!Current()) new ENetNetworkDriver;
        return Current();
    }

    void NetworkDriver::SetCurrent(NetworkDriver* driver)
    {
        Current() = driver;
    }
}
