// Picking against a surface's triangles through a static triangle-mesh
// collision shape of the physics driver, built when first needed and
// dropped whenever the geometry changes.

#include "geometry/Surface.h"

#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"

namespace Quorvane
{
    Object* Surface::BuildShape()
    {
        PhysicsDriver* physics = PhysicsDriver::GetCurrent();
        if (!physics || primitivetype != Triangles || CountTriangles() <= 0) return nullptr;
        return physics->CreatePolyMesh(this, nullptr);
    }

    bool Surface::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest)
    {
        return Pick(p0, p1, pick, Vec3(radius, radius, radius), closest);
    }

    bool Surface::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, const Vec3& radius, bool closest)
    {
        if (!shape) shape = BuildShape();
        auto* mesh = dynamic_cast<Shape*>(shape);
        if (!mesh) return false;
        return mesh->Pick(p0, p1, pick, radius, closest);
    }

    Surface* Surface::GetTrianglesInAABB(const AABB& box)
    {
        if (!shape) shape = BuildShape();
        auto* mesh = dynamic_cast<Shape*>(shape);
        return mesh ? mesh->GetTrianglesInAABB(box) : nullptr;
    }
}
