/*
 * Passes the listener entity's position and orientation to OpenAL and to its driver whenever its
 * matrix is updated. Copy and Instance return null, so callers get no second listener from them.
 */
#include "sound/openal/OpenALListener.h"

#include "sound/openal/OpenALSoundDriver.h"
#include "sound/openal/OpenALValues.h"

#include <cmath>

namespace Quorvane
{
    OpenALListener::OpenALListener(OpenALSoundDriver* driver) : Listener(driver) {}

    Entity* OpenALListener::Copy(bool) { return nullptr; }

    Entity* OpenALListener::Instance(bool) { return nullptr; }

    void OpenALListener::UpdateMatrix()
    {
        Entity::UpdateMatrix();
        auto* driver = static_cast<OpenALSoundDriver*>(sounddriver);
        if (!driver || !driver->IsOpen()) return;
        // AL_ORIENTATION takes the facing vector first and the up vector second, here j and k.
        const float orientation[6] = {mat.j.x, mat.j.y, mat.j.z, mat.k.x, mat.k.y, mat.k.z};
        Vec3 position(mat.t.x, mat.t.y, mat.t.z);
        // OpenAL refuses non-finite values with an error.
        for (float value : orientation)
            if (!std::isfinite(value)) return;
        // Leaving early keeps the previous position in both OpenAL and the driver, so hearing and
        // culling stay in step.
        if (!OpenALValues::Finite(position)) return;
        driver->Use();
        alListener3f(AL_POSITION, position.x, position.y, position.z);
        alListenerfv(AL_ORIENTATION, orientation);
        OpenALSoundDriver::CheckError();
        // Range culling measures from where the sources are heard.
        driver->ListenerPosition = position;
    }
}
