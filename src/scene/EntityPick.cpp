// Picking an entity: its pick sphere, then its children, filtered by the
// physics driver's collision responses.

#include "scene/Entity.h"

#include "physics/PhysicsDriver.h"
#include "scene/PickInfo.h"

#include <cmath>

namespace Quorvane
{
    namespace
    {
        // First point where the segment a-b enters the sphere (centre c,
        // radius r): position and outward normal. A segment that starts
        // inside the sphere enters nowhere, as with hull picks.
        bool PickSphere(const Vec3& a, const Vec3& b, const Vec3& c, double r, Vec3& position, Vec3& normal)
        {
            const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
            const double fx = double(a.x) - c.x, fy = double(a.y) - c.y, fz = double(a.z) - c.z;
            const double dd = dx * dx + dy * dy + dz * dz;
            if (dd == 0.0) return false;
            const double fd = fx * dx + fy * dy + fz * dz;
            const double ff = fx * fx + fy * fy + fz * fz - r * r;
            if (ff < 0.0) return false;
            const double discriminant = fd * fd - dd * ff;
            if (discriminant < 0.0) return false;
            const double t = (-fd - std::sqrt(discriminant)) / dd;
            if (t < 0.0 || t > 1.0) return false;
            const double px = a.x + dx * t, py = a.y + dy * t, pz = a.z + dz * t;
            position = Vec3(float(px), float(py), float(pz));
            normal = Vec3(float((px - c.x) / r), float((py - c.y) / r), float((pz - c.z) / r));
            return true;
        }
    }

    bool Entity::CollidesWith(int type)
    {
        if (!physicsdriver) return true;
        return physicsdriver->GetCollisionResponse(collisiontype, type) == Collision::Collide;
    }

    bool Entity::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, bool recursive,
                      int filter)
    {
        Vec3 end = p1;
        bool hit = false;
        // A sphere of no size is a point a segment cannot be said to enter.
        const double sphere = double(pickradius) + double(radius);
        if (filter >= 0 && pickmode == SpherePick && sphere > 0.0)
        {
            Vec3 position, normal;
            if (PickSphere(p0, p1, mat.GetTranslation(), sphere, position, normal))
            {
                pick.position = position;
                pick.normal = normal;
                pick.entity = this;
                if (!closest) return true;
                hit = true;
                end = position;
            }
        }
        if (!recursive) return hit;
        decltype(kids)::Cursor cursor(kids);
        while (Entity* child = cursor.Next())
        {
            if (filter > 0 && !child->CollidesWith(filter)) continue;
            if (child->hidden) continue;
            if (child->recursiveaabbdirty) child->UpdateAABB(RecursiveAABB);
            // The child's box is met by the swept segment, as at the octree's
            // level, so a swept pick finds children it only grazes.
            if (!child->recursiveaabb.IntersectsLine(p0, end, radius)) continue;
            if (!child->Pick(p0, end, pick, radius, closest, true, filter)) continue;
            if (!closest) return true;
            end = pick.position;
            if (end == p0) return true;
            hit = true;
        }
        return hit;
    }
}
