/*
 * Keeps the current driver and the creator in one shared slot, which the constructor, the
 * destructor and the static functions all go through.
 */
#include "network/NetworkDriver.h"

#include "foundation/DriverSlot.h"

namespace Quorvane
{
    namespace
    {
        DriverSlot<NetworkDriver>& Slot()
        {
            // Constructed on the first call, so code running during static initialisation can
            // already use it.
            static DriverSlot<NetworkDriver> slot;
            return slot;
        }
    }

    NetworkDriver::NetworkDriver(const std::string& name) : Driver(name)
    {
        Slot().Set(this);
    }

    NetworkDriver::~NetworkDriver() noexcept(false)
    {
        Slot().Forget(this);
    }

    NetworkDriver* NetworkDriver::GetCurrent()
    {
        return Slot().Get();
    }

    void NetworkDriver::SetCurrent(NetworkDriver* driver)
    {
        Slot().Set(driver);
    }

    void NetworkDriver::SetCreator(Creator creator)
    {
        Slot().SetCreator(creator);
    }

    NetworkDriver::Creator NetworkDriver::GetCreator()
    {
        return Slot().GetCreator();
    }
}
