/*
 * Collects debug drawing calls into surfaces. Each batch is a begin, a run of vertex calls and an
 * end: begin makes the surface, vertex appends to it, and end either drops it or adds the
 * triangles and keeps it in the list. When no surface could be made, the rest of the batch does
 * nothing. The colours and texture coordinates passed in are discarded.
 */
#include "navigation/NavMeshDebugger.h"

#include "foundation/System.h"
#include "geometry/Surface.h"
#include "graphics/Material.h"

namespace Quorvane
{
    NavMeshDebugger::~NavMeshDebugger()
    {
        Clear();
        if (material) material->Release();
        material = nullptr;
    }

    void NavMeshDebugger::depthMask(bool) {}

    void NavMeshDebugger::texture(bool) {}

    void NavMeshDebugger::begin(duDebugDrawPrimitives kind, float)
    {
        primitive = kind;
        surface = Surface::Create();
        if (!materialloaded)
        {
            // Set before the load, so a failed load is not tried again for each batch.
            materialloaded = true;
            material = Material::Load("Materials/Common/NavMesh.mat", 0);
        }
        if (!surface) return;
        surface->SetMaterial(material);
        switch (kind)
        {
        case DU_DRAW_POINTS: surface->primitivetype = Surface::Points; break;
        case DU_DRAW_LINES: surface->primitivetype = Surface::Lines; break;
        case DU_DRAW_TRIS:
        case DU_DRAW_QUADS: surface->primitivetype = Surface::Triangles; break;
        default: break;
        }
    }

    void NavMeshDebugger::vertex(float x, float y, float z, unsigned int, float, float)
    {
        if (surface) surface->AddVertex(Vec3(x, y, z), Vec3(0.0f), Vec2(0.0f), Vec2(0.0f), Vec4(1.0f));
    }

    void NavMeshDebugger::vertex(const float* p, unsigned int colour, const float*) { vertex(p[0], p[1], p[2], colour, 0.0f, 0.0f); }

    void NavMeshDebugger::vertex(float x, float y, float z, unsigned int colour) { vertex(x, y, z, colour, 0.0f, 0.0f); }

    void NavMeshDebugger::vertex(const float* p, unsigned int colour) { vertex(p[0], p[1], p[2], colour, 0.0f, 0.0f); }

    void NavMeshDebugger::end()
    {
        if (!surface) return;
        if (primitive == DU_DRAW_POINTS || primitive == DU_DRAW_LINES || surface->CountVertices() == 0)
        {
            surface->Release();
            surface = nullptr;
            return;
        }
        surfaces.push_back(surface);
        const int count = surface->CountVertices();
        if (primitive == DU_DRAW_TRIS)
        {
            // Triangles share no vertices here, so each can carry one flat normal. Leftover
            // vertices are ignored: 7 vertices give two triangles.
            for (int s = 0; s + 2 < count; s += 3)
            {
                const int triangle = surface->AddTriangle(s, s + 1, s + 2);
                const Vec3 normal = surface->GetTriangleNormal(triangle);
                for (int k = 0; k < 3; ++k) surface->SetVertexNormal(s + k, normal);
            }
        }
        else if (primitive == DU_DRAW_QUADS)
        {
            Print(count);
            for (int q = 0; q + 3 < count; q += 4)
            {
                // Both halves share a diagonal and keep the same winding: vertices 0 to 3 become
                // 0, 1, 2 and 2, 3, 0.
                surface->AddTriangle(q, q + 1, q + 2);
                surface->AddTriangle(q + 2, q + 3, q);
            }
        }
    }

    void NavMeshDebugger::Clear()
    {
        for (Surface* kept : surfaces) kept->Release();
        surfaces.clear();
        // After end, this is null or the last kept surface, whose reference the loop has just
        // released.
        surface = nullptr;
    }
}
