/*
 * Keeps one process-wide record of acceleration, orientation and touch points, and answers queries
 * from it. The touch queries share one index check, so a bad index reads as untouched instead of
 * running off the array.
 */
#include "foundation/Device.h"

namespace Quorvane
{
    namespace
    {
        struct TouchPoint
        {
            bool down = false;
            bool hit = false;
            float x = 0.0f;
            float y = 0.0f;
        };

        struct DeviceState
        {
            float acceleration[3] = {0.0f, 0.0f, 0.0f};
            int orientation = Device::Landscape;
            TouchPoint touches[Device::TouchPoints];
        };

        DeviceState& State()
        {
            // Built on the first call, so it is ready even when another file's static initialiser
            // asks for it.
            static DeviceState state;
            return state;
        }

        TouchPoint* Touch(int index)
        {
            // Index 19 is the last one accepted; 20 gives null, which callers must test for.
            if (index < 0 || index >= Device::TouchPoints) return nullptr;
            return &State().touches[index];
        }
    }

    Vec3 Device::GetAcceleration()
    {
        const float* a = State().acceleration;
        return Vec3(a[0], a[1], a[2]);
    }

    void Device::SetOrientation(int orientation) { State().orientation = orientation; }

    int Device::GetOrientation() { return State().orientation; }

    bool Device::TouchDown(int index)
    {
        TouchPoint* touch = Touch(index);
        return touch && touch->down;
    }

    bool Device::TouchHit(int index)
    {
        TouchPoint* touch = Touch(index);
        if (!touch) return false;
        bool hit = touch->hit;
        // Cleared so that one hit is reported to one caller only.
        touch->hit = false;
        return hit;
    }

    float Device::TouchX(int index)
    {
        TouchPoint* touch = Touch(index);
        return touch ? touch->x : 0.0f;
    }

    float Device::TouchY(int index)
    {
        TouchPoint* touch = Touch(index);
        return touch ? touch->y : 0.0f;
    }
}
