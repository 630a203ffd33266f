#pragma once

#include "scene/Entity.h"

#include <string>

namespace Quorvane
{
    // A placed entity holding the settings of a particle attractor: a range
    // in world units, a force and an alpha (fade-out) mode. Scene files and
    // scripts create and configure attractors; the emitters' simulation does
    // not read them.
    class Attractor : public Entity
    {
    public:
        // A new attractor in the current world, parented to parent (keeping
        // its world placement) when one is given; reference count 1.
        static Attractor* Create(float range = 10.0f, float force = 1.0f, Entity* parent = nullptr);

        ~Attractor() noexcept(false) override;

        std::string GetClassName() override;
        // New attractors with the same settings and entity state (and copies
        // or instances of the children when recursive).
        Entity* Copy(bool recursive = true) override;
        Entity* Instance(bool recursive = true) override;

        virtual bool GetAlphaMode();
        virtual void SetAlphaMode(bool mode);
        virtual float GetForce();
        virtual void SetForce(float force);
        virtual float GetRange();
        virtual void SetRange(float range);

        // World units.
        float range = 0.0f;
        float force = 0.0f;
        // The alpha mode.
        bool fadeOut = true;

    protected:
        Attractor();

    private:
        Attractor* Duplicate(int mode, bool recursive);
    };
}
