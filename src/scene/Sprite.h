#pragma once

#include "foundation/math/Vec2.h"
#include "scene/Entity.h"

#include <string>

namespace Quorvane
{
    class Surface;

    // A flat square that turns to face whichever camera draws it: one
    // instance of its own quad surface, sized by width and height and turned
    // about the facing axis by an angle. A perspective camera sees it turned
    // towards the camera's position; an orthographic one sees every sprite
    // facing against its forward axis. The entity's own rotation and scale do
    // not reach the quad.
    //
    // Sprites have no class id of their own (GetClass answers 0).
    class Sprite : public Entity
    {
    public:
        // A new sprite of size (1, 1) in the current world, parented to
        // parent (keeping its local values) when one is given.
        static Sprite* Create(Entity* parent = nullptr);

        // Releases the quad, then the entity part goes.
        ~Sprite() noexcept(false) override;

        std::string GetClassName() override;
        // A new sprite with this one's size, angle and state (copy mode 1);
        // children are never copied, whatever the argument. The quad takes
        // the entity's material.
        Entity* Copy(bool recursive = true) override;
        // As Copy, in instance mode (0).
        Entity* Instance(bool recursive = true) override;
        // The quad and the entity take the material; recursive is not used.
        void SetMaterial(Material* material, bool recursive = false) override;
        // One instance of the quad for the camera, facing it, in the entity's
        // diffuse colour: collected into the quad's batch for the camera's
        // batch pass, or drawn at once in the sorted pass. Records the render
        // pass (GetCulled) and does nothing else: no scripts, hooks or
        // children.
        void Draw(Camera* camera, bool recursive = true, bool sorted = false) override;
        // A render of this entity alone draws no batches: the quad is drawn
        // at once, then the shown, renderable, unculled children (recursive).
        void DrawImmediate(Camera* camera, bool recursive = true) override;
        // The boxes of an entity, the global one (and so the recursive one)
        // widened by the quad: half the quad's diagonal in every direction
        // around the sprite's position, so that a sprite is culled only when
        // no turn of its quad can reach the view. The local box stays the
        // entity's: the quad does not follow the entity's own axes.
        void UpdateAABB(int mask) override;

        // World units; the boxes follow.
        virtual void SetSize(float width, float height);
        virtual Vec2 GetSize();
        // Degrees about the facing axis.
        virtual void SetAngle(float degrees);

        // The quad: four corners at +-0.5 in the xy plane facing +z, two
        // triangles; owned.
        Surface* GetSurface() const { return surface; }

    protected:
        Sprite();

    private:
        Vec2 size = Vec2(1.0f, 1.0f);
        float angle = 0.0f;
        Surface* surface = nullptr;

        // Half the quad's diagonal.
        float GetReach() const;
        // The quad's instance matrix for the camera: z along the facing
        // direction, turned by the angle, scaled by the size, at the global
        // position.
        Mat4 GetFacingMatrix(Camera* camera);
    };
}
