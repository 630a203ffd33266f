#pragma once

#include "foundation/math/Vec2.h"
#include "scene/Entity.h"

#include <list>
#include <set>
#include <string>

namespace Quorvane
{
    // An entity that gives light. Point and spot lights are linked both ways
    // with the models and brushes their box reaches: the entity's light list
    // holds the light and the light's lit set holds the entity, and the two
    // sides are always built and torn down together. A light that moves
    // gathers the entities in its box through the octree; an entity that
    // moves gathers the lights around it from its side (Entity::UpdateLights).
    // Directional lights link nothing: they light every drawn entity and
    // the renderer reads them from the world's directional-light list.
    //
    // Every light is listed in its world's light list for its whole life.
    class Light : public Entity
    {
    public:
        // Unlinks every lit entity and leaves the world's light list.
        ~Light() noexcept(false) override;

        std::string GetClassName() override;
        // Unlinks the light from every entity it lights.
        void ClearLights() override;
        // Relinks the light with the models and brushes its global box meets.
        void UpdateLights() override;
        // The entity behaviour, then (point and spot lights) UpdateLights.
        void SetMatrix(const Mat4& m, bool global = true) override;
        void UpdateMatrix() override;
        // Only when hidden: the entity behaviour, then UpdateLights.
        void Show() override;

        // Radius in world units; sizes the box of point and spot lights.
        virtual void SetRange(float range);
        virtual float GetRange();

        // True for the kinds that link with entities (point and spot lights).
        bool IsLocal();

        // Position in the world's light list.
        std::list<Light*>::iterator worldlightlink;
        bool inworldlights = false;
        // The entities whose light list holds this light.
        std::set<Entity*> litentities;
        float range = 5.0f;
        // (outer, inner) cone angles in degrees; spot lights use them.
        Vec2 coneangles = Vec2(0.0f, 90.0f);
        // Scratch value of Entity::SortLights.
        float sortdistance = 0.0f;

    protected:
        // Marks the entity as a light and lists it in its world.
        Light();
        // Range and cone angles to a copy or instance of the same kind.
        void CopyLightTo(Light* target);
        // The box of point and spot lights: a cube of the range about the
        // light's origin (the cone does not narrow it).
        void UpdateRangeAABB(int& mask);
    };
}
