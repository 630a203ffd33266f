/*
 * Draws a flat quad that turns to face whichever camera is drawing it. Each sprite owns a surface
 * holding a unit quad; size and angle stay out of the vertices and enter through the matrix built
 * for each draw. The bounding box therefore has to cover every way the quad may turn, which
 * UpdateAABB sees to by widening the entity's box by the quad's reach.
 */
#include "scene/Sprite.h"

#include "foundation/math/Mat4.h"
#include "geometry/Batch.h"
#include "geometry/Surface.h"
#include "graphics/GraphicsDriver.h"
#include "scene/Camera.h"
#include "scene/World.h"

#include <cmath>

namespace Quorvane
{
    Sprite::Sprite()
    {
        renderable = true;
        AdjustRenderableCount(1);
        // Without a graphics driver the sprite has no surface, so every use of it below checks for
        // null.
        surface = graphicsdriver ? graphicsdriver->CreateSurface() : nullptr;
        if (surface)
        {
            struct Corner
            {
                float x, y, u, v;
            };
            // The quad is one unit wide and high about the origin, so scaling by the size gives
            // the final width and height. v runs downwards: the lower corners have 1, the upper
            // ones 0.
            const Corner corners[4] = {{-0.5f, -0.5f, 0.0f, 1.0f},
                                       {0.5f, -0.5f, 1.0f, 1.0f},
                                       {0.5f, 0.5f, 1.0f, 0.0f},
                                       {-0.5f, 0.5f, 0.0f, 0.0f}};
            for (const Corner& c : corners) surface->AddVertex(c.x, c.y, 0.0f, 0.0f, 0.0f, 1.0f, c.u, c.v);
            // The two triangles share the diagonal from corner 0 to corner 2.
            surface->AddTriangle(0, 1, 2);
            surface->AddTriangle(0, 2, 3);
        }
        UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
    }

    Sprite::~Sprite() noexcept(false)
    {
        if (surface) surface->Release();
        surface = nullptr;
    }

    Sprite* Sprite::Create(Entity* parent)
    {
        Sprite* sprite = new Sprite();
        if (parent) sprite->SetParent(parent, false);
        return sprite;
    }

    std::string Sprite::GetClassName() { return "Sprite"; }

    Entity* Sprite::Copy(bool)
    {
        Sprite* copy = Create(nullptr);
        copy->size = size;
        copy->angle = angle;
        if (copy->surface) copy->surface->SetMaterial(material);
        CopyTo(copy, 1);
        // Runs after CopyTo, so that the boxes follow the state just taken over as well as the
        // size set above.
        copy->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
        return copy;
    }

    Entity* Sprite::Instance(bool)
    {
        Sprite* instance = Create(nullptr);
        instance->size = size;
        instance->angle = angle;
        // An instance looks like its original: the quad shows the material
        // the entity takes over.
        if (instance->surface) instance->surface->SetMaterial(material);
        CopyTo(instance, 0);
        instance->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
        return instance;
    }

    void Sprite::SetMaterial(Material* newmaterial, bool)
    {
        // The surface and the entity each keep a material, so both are set to stay in step.
        if (surface) surface->SetMaterial(newmaterial);
        Entity::SetMaterial(newmaterial, false);
    }

    void Sprite::SetSize(float width, float height)
    {
        size = Vec2(width, height);
        UpdateAABB(LocalAABB | GlobalAABB);
        // The recursive box encloses the one just changed, so it is marked out of date instead of
        // being rebuilt here.
        InvalidateRecursiveAABB();
        if (!parent) UpdateOctree(false);
    }

    Vec2 Sprite::GetSize() { return size; }

    void Sprite::SetAngle(float degrees) { angle = degrees; }

    // Half the diagonal, the distance from the centre to a corner, which holds for any turn of the
    // quad. A size of 3 by 4 gives 0.5 * sqrt(25) = 2.5.
    float Sprite::GetReach() const
    {
        const float reach = 0.5f * std::sqrt(size.x * size.x + size.y * size.y);
        // A size that is not a number gives no reach rather than a box that
        // swallows every test.
        return std::isfinite(reach) ? reach : 0.0f;
    }

    void Sprite::UpdateAABB(int mask)
    {
        if (!(mask & GlobalAABB))
        {
            Entity::UpdateAABB(mask);
            return;
        }
        // The recursive part is held back until the global box has been widened; built now, it
        // would miss the quad's reach.
        Entity::UpdateAABB(mask & (LocalAABB | GlobalAABB));
        // The quad is drawn in world units around the global position,
        // turned any way and whatever the entity's rotation and scale.
        const float reach = GetReach();
        if (reach > 0.0f)
        {
            const Vec3 p = mat.GetTranslation();
            for (int axis = 0; axis < 3; ++axis)
            {
                // The box only grows. With the position at 10 and a reach of 2.5, it spans at
                // least 7.5 to 12.5 on that axis.
                if (aabb.min[axis] > p[axis] - reach) aabb.min[axis] = p[axis] - reach;
                if (aabb.max[axis] < p[axis] + reach) aabb.max[axis] = p[axis] + reach;
            }
            // min and max were written directly, so the values derived from them must be
            // refreshed.
            aabb.Update();
        }
        if (mask & RecursiveAABB) Entity::UpdateAABB(RecursiveAABB);
    }

    Mat4 Sprite::GetFacingMatrix(Camera* camera)
    {
        const Vec3 p = mat.GetTranslation();
        Vec3 facing;
        // In perspective the quad turns towards the eye, so its facing depends on where it stands.
        // Otherwise it faces against the camera's z axis, and all sprites lie parallel.
        if (camera->GetProjectionMode() == Camera::PerspectiveProjection)
        {
            facing = camera->mat.GetTranslation() - p;
        }
        else
        {
            const Vec4& forward = camera->mat.k;
            facing = Vec3(-forward.x, -forward.y, -forward.z);
        }
        facing = facing.Normalize();

        Mat4 m;
        m.AlignToVector(facing, 2);
        Mat4 roll;
        roll.SetRotation(0.0f, 0.0f, angle);
        // The roll comes before the scaling, so width and height stretch the axes already turned
        // and the quad stays a rectangle.
        m = m * roll;
        // With a width of 4, the corners at x = -0.5 and 0.5 land 2 units either side of the
        // centre. The third axis needs no scaling, as the quad has no depth.
        m.i = Vec4(m.i.x * size.x, m.i.y * size.x, m.i.z * size.x, m.i.w);
        m.j = Vec4(m.j.x * size.y, m.j.y * size.y, m.j.z * size.y, m.j.w);
        m.t = Vec4(p.x, p.y, p.z, 1.0f);
        return m;
    }

    void Sprite::Draw(Camera* camera, bool, bool sorted)
    {
        // Recorded before the early return, so the pass is noted even when nothing can be drawn.
        if (world) lastrenderpass = world->renderpass;
        if (!camera || !surface || !surface->batch) return;
        const Mat4 m = GetFacingMatrix(camera);
        // The camera draws its collected instances after it has cleared the
        // buffer; what the sorted pass draws comes after that already.
        if (sorted)
            surface->batch->DrawInstance(camera, m, color[Color::Diffuse], this);
        else
            surface->batch->AddInstance(camera, m, color[Color::Diffuse], this);
    }

    void Sprite::DrawImmediate(Camera* camera, bool recursive)
    {
        if (world) lastrenderpass = world->renderpass;
        // Draws at once instead of adding to the collected instances.
        if (camera && surface && surface->batch)
            surface->batch->DrawInstance(camera, GetFacingMatrix(camera), color[Color::Diffuse], this);
        // Children get their turn even when this sprite has no surface to draw.
        if (recursive && !kids.Empty()) DrawChildren(camera, false, true);
    }
}
