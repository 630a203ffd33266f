/*
 * Defines the order of vertices that lets welding recognise equal ones. Compare lays the
 * attributes out as float lists and lets the first difference decide, then goes through the bone
 * slots in the opposite direction. Two vertices count as equal when neither comes before the
 * other, so the order has to stay consistent even for NaN.
 */
#include "geometry/Vertex.h"

#include <cmath>

namespace Quorvane
{
    namespace
    {
        // -1, 0 or 1 for a before, equal to or after b; NaN after numbers and
        // equal to itself, so that the order stays strict.
        int Order(float a, float b)
        {
            const bool nana = std::isnan(a), nanb = std::isnan(b);
            // With plain comparisons NaN would seem equal to every number, while those numbers
            // differ among themselves, and sorting needs equality to carry over.
            if (nana || nanb) return nana == nanb ? 0 : (nana ? 1 : -1);
            return a < b ? -1 : (b < a ? 1 : 0);
        }

        int Order(const float* a, const float* b, int components)
        {
            for (int c = 0; c < components; ++c)
                if (int o = Order(a[c], b[c])) return o;
            return 0;
        }
    }

    Vertex::Vertex(const Vec3& position, const Vec3& normal, const Vec2& texcoords0, const Vec2& texcoords1,
                   const Vec4& color)
        : position(position), normal(normal), texcoords{texcoords0, texcoords1}, color(color)
    {
    }

    bool Vertex::Compare(const Vertex& a, const Vertex& b)
    {
        const float pa[] = {a.position.x, a.position.y, a.position.z, a.normal.x, a.normal.y, a.normal.z,
                            a.texcoords[0].x, a.texcoords[0].y, a.texcoords[1].x, a.texcoords[1].y,
                            a.color.x, a.color.y, a.color.z, a.color.w};
        const float pb[] = {b.position.x, b.position.y, b.position.z, b.normal.x, b.normal.y, b.normal.z,
                            b.texcoords[0].x, b.texcoords[0].y, b.texcoords[1].x, b.texcoords[1].y,
                            b.color.x, b.color.y, b.color.z, b.color.w};
        // The 14 floats are 3 + 3 + 2 + 2 + 4; the count must match both lists above.
        if (int o = Order(pa, pb, 14)) return o < 0;
        const float wa[] = {a.boneweights.x, a.boneweights.y, a.boneweights.z, a.boneweights.w};
        const float wb[] = {b.boneweights.x, b.boneweights.y, b.boneweights.z, b.boneweights.w};
        for (int slot = 0; slot < 4; ++slot)
        {
            // Larger first: bone 5 in a slot comes before bone 3, and the weight counts only if
            // the bones match.
            if (a.boneindices[slot] != b.boneindices[slot]) return a.boneindices[slot] > b.boneindices[slot];
            if (int o = Order(wa[slot], wb[slot])) return o > 0;
        }
        return false;
    }
}
