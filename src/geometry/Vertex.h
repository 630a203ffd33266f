#pragma once

#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "foundation/math/iVec4.h"

namespace Quorvane
{
    // Every attribute of one vertex as a value: what welding compares and
    // merges.
    class Vertex
    {
    public:
        Vec3 position;
        Vec3 normal;
        // Sets 0 and 1.
        Vec2 texcoords[2];
        Vec4 color = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
        Vec3 binormal;
        Vec3 tangent;
        // The four bone weights, 0 to 1.
        Vec4 boneweights;
        iVec4 boneindices;
        // The vertex number given by welding.
        int index = 0;

        // Zero vectors, opaque white, no bones, index 0.
        Vertex() = default;
        // The other fields keep their defaults.
        Vertex(const Vec3& position, const Vec3& normal, const Vec2& texcoords0, const Vec2& texcoords1,
               const Vec4& color);

        // Strict ordering: position, normal, texture sets 0 and 1 and colour
        // each component by component, smaller first; then bone index and
        // weight of slot 0, 1, 2 and 3, larger first. Binormal, tangent and
        // index take no part. A NaN component orders after every number.
        static bool Compare(const Vertex& a, const Vertex& b);
        bool operator<(const Vertex& v) const { return Compare(*this, v); }
    };
}
