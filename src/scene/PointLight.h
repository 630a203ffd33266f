#pragma once

#include "scene/Light.h"

namespace Quorvane
{
    // A light that shines in every direction up to its range (5 by default)
    // and lights the models and brushes its box meets.
    class PointLight : public Light
    {
    public:
        // A new point light of the current graphics driver (which must
        // exist: "Assert failed." otherwise), placed with its box and
        // linked with what it reaches; parented to parent (keeping its world
        // placement) when one is given.
        static PointLight* Create(Entity* parent = nullptr);

        // Use Create: the graphics driver makes point lights.
        PointLight();
        ~PointLight() noexcept(false) override;

        std::string GetClassName() override;
        // Copies and instances carry the range along.
        Entity* Copy(bool recursive = true) override;
        Entity* Instance(bool recursive = true) override;
        // The local box is the cube of the range about the origin.
        void UpdateAABB(int mask) override;
    };
}
