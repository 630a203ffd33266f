#pragma once

#include "foundation/Object.h"
#include "foundation/math/Plane.h"
#include "foundation/math/Vec3.h"

#include <string>

namespace Quorvane
{
    // Axis-aligned bounding box. center, size and radius (half the diagonal)
    // are derived from min and max by Update: code that writes min or max
    // directly calls Update afterwards.
    class AABB : public Object
    {
    public:
        Vec3 min;
        Vec3 max;
        Vec3 center;
        Vec3 size;
        float radius = 0.0f;

        // Everything 0 (no Update needed).
        AABB() : Object(ValueTag{}) {}
        // The corners as given (not ordered).
        AABB(const Vec3& min, const Vec3& max);
        // The corners ordered per axis.
        AABB(float x0, float y0, float z0, float x1, float y1, float z1);

        std::string GetClassName() override;
        std::string Debug() override;
        // "%f, %f, %f; %f, %f, %f" with min, then max.
        std::string ToString() override;
        std::string ToString() const;
        // min, then max, as three 32-bit floats each.
        void Write(Stream* stream) override;
        void Read(Stream* stream) override;

        // Recomputes size, center and radius from min and max.
        virtual void Update();
        // The point lies in the box grown by radius (faces included).
        virtual bool IntersectsPoint(const Vec3& p, float radius = 0.0f) const;
        // The boxes overlap or touch, with the margin added to this box.
        virtual bool IntersectsAABB(const AABB& b, float margin = 0.0f) const;
        // Grows the box to enclose b.
        virtual void Merge(const AABB& b);
        // All six bounds equal.
        virtual bool operator==(const AABB& b) const;
        // b lies wholly inside this box (faces included).
        virtual bool ContainsAABB(const AABB& b) const;
        // 1 when the box lies in front of the plane (corners on it allowed),
        // -1 when behind, 0 when it straddles or lies wholly on it.
        virtual int IntersectsPlane(const Plane& p) const;
        // The segment p0-p1 meets the box grown by radius (faces included).
        virtual bool IntersectsLine(const Vec3& p0, const Vec3& p1, float radius = 0.0f) const;
        // 0 within the grown box; otherwise the distance to the box itself
        // less radius, never below 0.
        virtual float DistanceToPoint(const Vec3& p, float radius = 0.0f) const;

        bool operator!=(const AABB& b) const { return !(*this == b); }
    };
}
