/*
 * Each function takes the surface as its first parameter, runs the checks its numbers need, and
 * then forwards to the Surface member of the same name. The checks throw std::out_of_range, so the
 * forwarding line is reached only when every number has passed. Limits are read from the surface
 * at each call, so a vertex or triangle added earlier counts at once. The surface must not be
 * null, since nothing here tests it.
 */
#pragma once

// The Surface functions that take vertex, triangle or texture coordinate set
// numbers, as scripts call them: each number is checked against the surface
// before the surface sees it, so a bad number raises a Lua error (with the
// surface's own text) and changes nothing, where the engine would end the
// process.

#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "geometry/Surface.h"

#include <stdexcept>

namespace Quorvane
{
    namespace SurfaceScript
    {
        // With 3 vertices, 0 to 2 pass while -1 and 3 throw. On a surface without vertices every
        // number throws.
        inline void CheckVertex(Surface* surface, int vertex)
        {
            if (vertex < 0 || vertex >= surface->CountVertices()) throw std::out_of_range("Invalid vertex indice.");
        }

        // Works as CheckVertex does, but against the triangle count: with one triangle only 0
        // passes.
        inline void CheckTriangle(Surface* surface, int triangle)
        {
            if (triangle < 0 || triangle >= surface->CountTriangles())
                throw std::out_of_range("Invalid triangle index.");
        }

        // The two sets are fixed, so no surface is needed to check them.
        inline void CheckSet(int set)
        {
            if (set != 0 && set != 1) throw std::out_of_range("Invalid texture coordinate set.");
        }
    }

    inline Vec3 GetVertexBinormal(Surface* self, int vertex)
    {
        SurfaceScript::CheckVertex(self, vertex);
        return self->GetVertexBinormal(vertex);
    }

    inline Vec3 GetVertexTangent(Surface* self, int vertex)
    {
        SurfaceScript::CheckVertex(self, vertex);
        return self->GetVertexTangent(vertex);
    }

    inline int AddTriangle(Surface* self, int a, int b, int c)
    {
        // All three corners are checked before the surface is called, so a bad third corner cannot
        // leave a partly added triangle. Equal corners are not refused: 0, 0, 0 passes once vertex
        // 0 exists.
        for (int vertex : {a, b, c}) SurfaceScript::CheckVertex(self, vertex);
        return self->AddTriangle(a, b, c);
    }

    inline int AddIndice(Surface* self, int vertex)
    {
        // The number must name a vertex that already exists, so vertices have to be added before
        // the indices that use them.
        SurfaceScript::CheckVertex(self, vertex);
        return self->AddIndice(vertex);
    }

    inline void SetVertexPosition(Surface* self, int vertex, float x, float y, float z)
    {
        SurfaceScript::CheckVertex(self, vertex);
        self->SetVertexPosition(vertex, x, y, z);
    }

    inline void SetVertexPosition(Surface* self, int vertex, const Vec3& position)
    {
        // The same check as in the overload with three floats, so both forms refuse the same
        // numbers.
        SurfaceScript::CheckVertex(self, vertex);
        self->SetVertexPosition(vertex, position);
    }

    inline void SetVertexNormal(Surface* self, int vertex, float x, float y, float z)
    {
        SurfaceScript::CheckVertex(self, vertex);
        self->SetVertexNormal(vertex, x, y, z);
    }

    inline void SetVertexNormal(Surface* self, int vertex, const Vec3& normal)
    {
        SurfaceScript::CheckVertex(self, vertex);
        self->SetVertexNormal(vertex, normal);
    }

    inline void SetVertexTexCoords(Surface* self, int vertex, const Vec2& coords, int set)
    {
        // The vertex is checked before the set, so when both are wrong the script sees the vertex
        // error.
        SurfaceScript::CheckVertex(self, vertex);
        SurfaceScript::CheckSet(set);
        self->SetVertexTexCoords(vertex, coords, set);
    }

    inline void SetVertexTexCoords(Surface* self, int vertex, float u, float v, int set)
    {
        SurfaceScript::CheckVertex(self, vertex);
        SurfaceScript::CheckSet(set);
        self->SetVertexTexCoords(vertex, u, v, set);
    }

    inline void SetVertexColor(Surface* self, int vertex, const Vec4& color)
    {
        // Only the vertex number is checked; the colour's components pass on unchanged, whatever
        // their range.
        SurfaceScript::CheckVertex(self, vertex);
        self->SetVertexColor(vertex, color);
    }

    inline void SetVertexColor(Surface* self, int vertex, float r, float g, float b, float a)
    {
        SurfaceScript::CheckVertex(self, vertex);
        self->SetVertexColor(vertex, r, g, b, a);
    }

    inline void SetVertexTangent(Surface* self, int vertex, float x, float y, float z)
    {
        SurfaceScript::CheckVertex(self, vertex);
        self->SetVertexTangent(vertex, x, y, z);
    }

    inline void SetVertexBinormal(Surface* self, int vertex, float x, float y, float z)
    {
        SurfaceScript::CheckVertex(self, vertex);
        self->SetVertexBinormal(vertex, x, y, z);
    }

    inline Vec3 GetVertexPosition(Surface* self, int vertex)
    {
        SurfaceScript::CheckVertex(self, vertex);
        return self->GetVertexPosition(vertex);
    }

    inline Vec3 GetVertexNormal(Surface* self, int vertex)
    {
        SurfaceScript::CheckVertex(self, vertex);
        return self->GetVertexNormal(vertex);
    }

    inline Vec2 GetVertexTexCoords(Surface* self, int vertex, int set)
    {
        // Keeps the setters' order of checks, so reading and writing with the same bad numbers
        // give the same error.
        SurfaceScript::CheckVertex(self, vertex);
        SurfaceScript::CheckSet(set);
        return self->GetVertexTexCoords(vertex, set);
    }

    inline Vec4 GetVertexColor(Surface* self, int vertex)
    {
        SurfaceScript::CheckVertex(self, vertex);
        return self->GetVertexColor(vertex);
    }

    // The number counts triangles, not indices or vertices, so it has to go through CheckTriangle;
    // a vertex number valid elsewhere may be refused here.
    inline Vec3 GetTriangleNormal(Surface* self, int triangle)
    {
        SurfaceScript::CheckTriangle(self, triangle);
        return self->GetTriangleNormal(triangle);
    }
}
