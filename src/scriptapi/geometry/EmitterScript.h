#pragma once

// The slot and count functions of Emitter as scripts call them: an emitter
// keeps two velocities and two particle colours (slots 0 and 1), and a
// particle count lies from 0 to Emitter::MaxParticles. Anything else raises
// a Lua error and leaves the emitter as it was.

#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "geometry/Emitter.h"

#include <stdexcept>

namespace Quorvane
{
    namespace EmitterScript
    {
        inline void CheckSlot(int index, const char* message)
        {
            if (index < 0 || index > 1) throw std::out_of_range(message);
        }

        inline void CheckCount(int count)
        {
            if (count < 0 || count > Emitter::MaxParticles)
                throw std::out_of_range("Particle count out of range.");
        }

        inline Emitter* Create(int count, Entity* parent)
        {
            CheckCount(count);
            return Emitter::Create(count, parent);
        }
    }

    inline void SetVelocity(Emitter* self, float x, float y, float z, int index)
    {
        EmitterScript::CheckSlot(index, "Velocity index out of range.");
        self->SetVelocity(x, y, z, index);
    }

    inline Vec3 GetVelocity(Emitter* self, int index)
    {
        EmitterScript::CheckSlot(index, "Velocity index out of range.");
        return self->GetVelocity(index);
    }

    inline void SetParticleCount(Emitter* self, int count)
    {
        EmitterScript::CheckCount(count);
        self->SetParticleCount(count);
    }

    inline void SetParticleColor(Emitter* self, float r, float g, float b, float a, int index)
    {
        EmitterScript::CheckSlot(index, "Color index out of range.");
        self->SetParticleColor(r, g, b, a, index);
    }

    inline Vec4 GetParticleColor(Emitter* self, int index)
    {
        EmitterScript::CheckSlot(index, "Color index out of range.");
        return self->GetParticleColor(index);
    }
}
