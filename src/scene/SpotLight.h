#pragma once

#include "foundation/math/Vec2.h"
#include "scene/Light.h"

namespace Quorvane
{
    // A light that shines along its z axis inside a cone: full strength
    // inside the inner angle, fading out to the outer angle, up to its
    // range (10 by default; cones 45 and 35 degrees).
    class SpotLight : public Light
    {
    public:
        // A new spot light in the current world, placed with its box and
        // linked with what it reaches; parented to parent (keeping its world
        // placement) when one is given.
        static SpotLight* Create(Entity* parent = nullptr);

        ~SpotLight() noexcept(false) override;

        std::string GetClassName() override;
        // The local box is the cube of the range about the origin; the cone
        // does not narrow it.
        void UpdateAABB(int mask) override;
        // Copies and instances carry the range and cone angles along.
        Entity* Copy(bool recursive = true) override;
        Entity* Instance(bool recursive = true) override;

        // Degrees; the renderer sends their cosines.
        virtual void SetConeAngles(float outer, float inner);
        // (outer, inner).
        virtual Vec2 GetConeAngles();

    protected:
        SpotLight();
    };
}
