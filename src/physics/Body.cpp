#include "physics/Body.h"

#include "foundation/Debug.h"
#include "physics/Shape.h"
#include "physics/Simulation.h"
#include "scene/World.h"

#include <cmath>

namespace Quorvane
{
    Body::Body()
    {
        world = World::GetCurrent();
        if (!world || !world->simulation) Debug::Error("No current world.");
        simulation = world->simulation;
        simulation->bodies.PushFront(this);
    }

    Body::~Body()
    {
        if (simulation && world) simulation->bodies.Remove(this);
        world = nullptr;
        if (shape)
        {
            Shape* old = shape;
            shape = nullptr;
            old->Release();
        }
    }

    bool Body::GetGravityMode() { return gravitymode; }

    Body::Motion Body::GetNextStepStart() { return Motion{matrix.GetTranslation(), rotation, GetVelocity()}; }

    void Body::Free()
    {
        entity = nullptr;
        if (simulation && world) simulation->bodies.Remove(this);
        world = nullptr;
    }

    Mat4 Body::Orthonormal(const Mat4& m)
    {
        Mat4 result = m;
        Vec4* rows[3] = {&result.i, &result.j, &result.k};
        for (int r = 0; r < 3; ++r)
        {
            Vec4& row = *rows[r];
            const float length = std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z);
            if (length > 0.0f && std::isfinite(length))
            {
                row.x /= length;
                row.y /= length;
                row.z /= length;
            }
            else
            {
                row.x = r == 0 ? 1.0f : 0.0f;
                row.y = r == 1 ? 1.0f : 0.0f;
                row.z = r == 2 ? 1.0f : 0.0f;
            }
        }
        return result;
    }

    const Mat4& Body::GetShapeOffset() const
    {
        static const Mat4* identity = new Mat4();
        return shapeoffset ? *shapeoffset : *identity;
    }
}
