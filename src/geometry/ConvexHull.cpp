/*
 * Keeps one shared vertex list and derives everything else from it: edges from the faces' index
 * loops, planes and box from the positions, and several sets of drawable surfaces. Faces refer to
 * hull vertices by index and map them to their own local vertices; offsets stored in each face
 * then lead to the same vertex inside the solid and merged surfaces. Geometry comes first, then
 * Update for edges, planes and box, then BuildSurfaces, and BuildMergedSurfaces after that, since
 * it joins the surfaces the faces already have.
 */
#include "geometry/ConvexHull.h"

#include "foundation/Debug.h"
#include "geometry/Edge.h"
#include "geometry/Face.h"
#include "geometry/Surface.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"

#include <map>

// Lifetime, building, access, transforms, copying and the surfaces of hulls.
// Intersection tests and picking are in ConvexHullQueries.cpp, the primitive
// builders in ConvexHullBuilders.cpp.

namespace Quorvane
{
    namespace
    {
        // Accepts 0 to count - 1, so an empty hull has no valid index.
        void CheckVertexIndex(int index, size_t count)
        {
            if (index < 0 || static_cast<size_t>(index) >= count) Debug::Error("Vertex index out of range.");
        }

        // Appends every vertex (all attributes) and index of source to
        // target, the indices offset by target's former vertex count.
        void AppendSurface(Surface* source, Surface* target)
        {
            // Taken before the loop adds vertices: with 4 vertices already in target, index 2 of
            // source becomes 6.
            const int base = target->CountVertices();
            const int vertexcount = source->CountVertices();
            for (int i = 0; i < vertexcount; ++i)
            {
                const int k = target->AddVertex(source->GetVertexPosition(i), source->GetVertexNormal(i),
                                                source->GetVertexTexCoords(i, 0), source->GetVertexTexCoords(i, 1),
                                                source->GetVertexColor(i));
                // AddVertex takes no binormal or tangent, so both are carried over separately to
                // the new vertex k.
                const Vec3 binormal = source->GetVertexBinormal(i);
                const Vec3 tangent = source->GetVertexTangent(i);
                target->SetVertexBinormal(k, binormal.x, binormal.y, binormal.z);
                target->SetVertexTangent(k, tangent.x, tangent.y, tangent.z);
            }
            const int indexcount = source->CountIndices();
            for (int i = 0; i < indexcount; ++i) target->AddIndice(source->GetIndice(i) + base);
        }

        // Clears the caller's pointer before releasing, so the member never refers to a surface
        // that has been given up, even if Release throws. Null is accepted.
        void ReleaseSurface(Surface*& surface)
        {
            Surface* old = surface;
            surface = nullptr;
            if (old) old->Release();
        }
    }

    ConvexHull* ConvexHull::Create() { return new ConvexHull; }

    ConvexHull::ConvexHull() = default;

    ConvexHull::~ConvexHull() noexcept(false)
    {
        ReleaseSurface(wiresurface);
        ReleaseSurface(solidsurface);
        ClearSurfaces();
        std::vector<Face*> oldfaces;
        // The lists are emptied before their elements are released, so code reached from a Release
        // finds no dying faces or edges in the hull.
        oldfaces.swap(faces);
        for (Face* face : oldfaces) face->Release();
        std::vector<Edge*> oldedges;
        oldedges.swap(edges);
        for (Edge* edge : oldedges) edge->Release();
    }

    // Drops the per-material surfaces and unlinks the faces from them. The reset to -1 matters
    // because SetVertexPosition uses mergedindex to index the surfaces list, which is now empty.
    void ConvexHull::ClearSurfaces()
    {
        std::vector<Surface*> old;
        old.swap(surfaces);
        for (Surface* surface : old) surface->Release();
        for (Face* face : faces)
        {
            face->mergedindex = -1;
            face->mergedoffset = -1;
        }
    }

    // Joins the visible faces into one surface per material, in face order, starting afresh on
    // each call.
    void ConvexHull::BuildMergedSurfaces()
    {
        ClearSurfaces();
        for (Face* face : faces)
        {
            // A face added since the last BuildSurfaces has nothing to merge.
            if (!face->visible || !face->surface) continue;
            int i = FindSurface(face->material);
            if (i < 0)
            {
                Debug::Assert(driver != nullptr, "Assert failed.");
                Surface* surface = driver->CreateSurface();
                Debug::Assert(surface != nullptr, "Assert failed.");
                // FindSurface compares this material, so it must be set for the next face with the
                // same one to join this surface.
                surface->SetMaterial(face->material);
                surfaces.push_back(surface);
                i = static_cast<int>(surfaces.size()) - 1;
            }
            face->mergedindex = i;
            // Read before appending, so it is where the face's vertices will start. For two faces
            // of 4 vertices with one material the offsets are 0 and 4, and local vertex 2 of the
            // second is merged vertex 6.
            face->mergedoffset = surfaces[i]->CountVertices();
            AppendSurface(face->surface, surfaces[i]);
        }
    }

    // Compares material pointers, not contents; faces without a material match each other and
    // share one surface. Returns -1 when there is none yet.
    int ConvexHull::FindSurface(Material* material)
    {
        for (size_t i = 0; i < surfaces.size(); ++i)
            if (surfaces[i]->GetMaterial() == material) return static_cast<int>(i);
        return -1;
    }

    // Makes a deep copy with its own faces, edges and wire and solid surfaces; the driver pointer
    // is shared. The merged surfaces are not copied and have to be built on the copy. Faces are
    // copied first because the edges need the complete old-to-new face map.
    ConvexHull* ConvexHull::Copy()
    {
        ConvexHull* copy = new ConvexHull;
        copy->aabb = aabb;
        copy->vertices = vertices;
        copy->driver = driver;
        std::map<Face*, Face*> facemap;
        for (Face* face : faces)
        {
            Face* facecopy = face->Copy();
            facecopy->hull = copy;
            copy->faces.push_back(facecopy);
            facemap[face] = facecopy;
        }
        // The copied edges name the copy's faces at the same positions.
        for (Edge* edge : edges)
        {
            Edge* edgecopy = edge->Copy();
            auto found0 = facemap.find(edge->face0);
            auto found1 = facemap.find(edge->face1);
            // A side without a face, or with one that is not in this hull, becomes null rather
            // than pointing into the source.
            edgecopy->face0 = found0 != facemap.end() ? found0->second : nullptr;
            edgecopy->face1 = found1 != facemap.end() ? found1->second : nullptr;
            copy->edges.push_back(edgecopy);
        }
        if (wiresurface) copy->wiresurface = wiresurface->Copy();
        if (solidsurface) copy->solidsurface = solidsurface->Copy();
        return copy;
    }

    // Shifts the vertices and the box by the same offset, so the box needs no rescan. Planes and
    // surfaces are not touched here.
    void ConvexHull::Translate(float x, float y, float z)
    {
        const Vec3 offset(x, y, z);
        for (Vec3& vertex : vertices) vertex = vertex + offset;
        aabb.min = aabb.min + offset;
        aabb.max = aabb.max + offset;
        aabb.center = aabb.center + offset;
    }

    void ConvexHull::Rotate(float, float, float) {}

    // Scales about the centre of the stored box, which must therefore be up to date. With centre 2
    // and factor 2, a vertex at 3 moves to 4. Surfaces follow through SetVertexPosition; planes
    // are left to UpdatePlanes.
    void ConvexHull::Scale(float x, float y, float z)
    {
        const Vec3 c = aabb.center;
        const Vec3 s(x, y, z);
        const int count = CountVertices();
        for (int i = 0; i < count; ++i)
        {
            const Vec3 v = c + (vertices[i] - c) * s;
            SetVertexPosition(i, v.x, v.y, v.z, true);
        }
        UpdateAABB();
    }

    Face* ConvexHull::GetFace(int index)
    {
        if (index < 0 || index >= CountFaces()) Debug::Error("Face index out of range.");
        return faces[index];
    }

    int ConvexHull::CountVertices() { return static_cast<int>(vertices.size()); }

    int ConvexHull::AddVertex(float x, float y, float z)
    {
        vertices.emplace_back(x, y, z);
        // Every face's map holds one slot per hull vertex, with -1 for a vertex the face does not
        // use, so all maps must grow together with the list.
        for (Face* face : faces) face->vertexmap.push_back(-1);
        return CountVertices() - 1;
    }

    Face* ConvexHull::AddFace()
    {
        Face* face = new Face;
        face->hull = this;
        // Gives the new face a slot for each vertex that already exists; AddVertex adds the later
        // ones.
        face->vertexmap.assign(vertices.size(), -1);
        faces.push_back(face);
        return face;
    }

    // Ignores direction, because two neighbouring faces may run along their shared edge in
    // opposite ways.
    Edge* ConvexHull::FindEdge(int a, int b)
    {
        for (Edge* edge : edges)
            if ((edge->v0 == a && edge->v1 == b) || (edge->v0 == b && edge->v1 == a)) return edge;
        return nullptr;
    }

    void ConvexHull::UpdateAABB()
    {
        // Without vertices the previous corners stay, as there is no first vertex to start from.
        if (!vertices.empty())
        {
            aabb.min = vertices[0];
            aabb.max = vertices[0];
            for (const Vec3& v : vertices)
            {
                if (v.x < aabb.min.x) aabb.min.x = v.x;
                if (v.y < aabb.min.y) aabb.min.y = v.y;
                if (v.z < aabb.min.z) aabb.min.z = v.z;
                if (v.x > aabb.max.x) aabb.max.x = v.x;
                if (v.y > aabb.max.y) aabb.max.y = v.y;
                if (v.z > aabb.max.z) aabb.max.z = v.z;
            }
        }
        aabb.Update();
    }

    void ConvexHull::UpdatePlanes()
    {
        for (Face* face : faces) face->UpdatePlane();
    }

    // Call after the vertices and faces are in place. Edges are built only when there are none;
    // after a change of faces, BuildEdges has to be called to list them again.
    void ConvexHull::Update()
    {
        if (edges.empty()) BuildEdges();
        UpdatePlanes();
        UpdateAABB();
    }

    int ConvexHull::CountFaces() { return static_cast<int>(faces.size()); }

    // Moves one hull vertex and its duplicates in the surfaces. Planes and box are left alone, so
    // a caller can move many vertices and refresh those once, as Scale does with the box.
    void ConvexHull::SetVertexPosition(int index, float x, float y, float z, bool updatesurfaces)
    {
        CheckVertexIndex(index, vertices.size());
        vertices[index] = Vec3(x, y, z);
        // The wire surface holds the hull's vertices in the same order, so the hull index applies
        // directly.
        if (wiresurface) wiresurface->SetVertexPosition(index, x, y, z);
        if (!updatesurfaces) return;
        // A face's solid offset is -1 unless its vertices are in the solid
        // surface, and a face made after the last BuildSurfaces has no
        // surface yet: both are passed over rather than writing a wrong
        // vertex.
        if (solidsurface)
        {
            for (Face* face : faces)
            {
                // Each face has its own copy of a shared vertex, so all faces are searched. If the
                // vertex is local 1 in a face whose offset is 8, solid vertex 9 is moved.
                const int k = face->GetLocalIndex(index);
                if (k >= 0 && face->solidoffset >= 0) solidsurface->SetVertexPosition(k + face->solidoffset, x, y, z);
            }
        }
        for (Face* face : faces)
        {
            const int k = face->GetLocalIndex(index);
            if (k < 0) continue;
            if (face->surface) face->surface->SetVertexPosition(k, x, y, z);
            if (face->mergedindex >= 0) surfaces[face->mergedindex]->SetVertexPosition(k + face->mergedoffset, x, y, z);
        }
    }

    // Changes the stored position only; unlike SetVertexPosition it updates no surface.
    void ConvexHull::SetVertex(int index, const Vec3& position)
    {
        CheckVertexIndex(index, vertices.size());
        vertices[index] = position;
    }

    void ConvexHull::SetVertex(int index, float x, float y, float z) { SetVertex(index, Vec3(x, y, z)); }

    Vec3 ConvexHull::GetVertex(int index)
    {
        CheckVertexIndex(index, vertices.size());
        return vertices[index];
    }

    // Needs the driver, and the edges must exist already or the wire surface gets no lines. The
    // matrix goes to the faces for their surfaces and texture mapping. Face surfaces are created
    // once and then only remapped, while the wire and solid surfaces are refilled on each call.
    void ConvexHull::BuildSurfaces(const Mat4& matrix)
    {
        Debug::Assert(driver != nullptr, "Assert failed.");
        for (Face* face : faces)
        {
            // Cleared for all faces first, so a face that is now hidden does not keep an offset
            // into the old contents.
            face->solidoffset = -1;
            if (!face->surface)
                face->BuildSurface(matrix);
            else
                face->UpdateTexCoords(matrix);
        }
        if (!wiresurface) wiresurface = driver->CreateSurface();
        if (!solidsurface) solidsurface = driver->CreateSurface();
        Debug::Assert(wiresurface && solidsurface, "Assert failed.");
        wiresurface->primitivetype = Surface::Lines;
        wiresurface->Clear();
        solidsurface->Clear();
        // All vertices go in, even those no drawn edge uses, which keeps surface and hull indices
        // equal.
        for (const Vec3& v : vertices)
            wiresurface->AddVertex(v, Vec3(0.0f), Vec2(0.0f), Vec2(0.0f), Vec4(1.0f));
        for (Edge* edge : edges)
        {
            // One visible neighbour is enough to draw an edge; it disappears only when neither
            // side has a visible face.
            const bool shown = (edge->face0 && edge->face0->visible) || (edge->face1 && edge->face1->visible);
            if (!shown) continue;
            wiresurface->AddIndice(edge->v0);
            wiresurface->AddIndice(edge->v1);
        }
        for (Face* face : faces)
        {
            if (!face->visible) continue;
            face->solidoffset = solidsurface->CountVertices();
            AppendSurface(face->surface, solidsurface);
        }
    }

    void ConvexHull::UpdateTexCoords(const Mat4& matrix)
    {
        for (Face* face : faces) face->UpdateTexCoords(matrix);
    }

    void ConvexHull::CheckWindings()
    {
        for (Face* face : faces) face->CheckWinding();
    }

    // Rebuilds the edge list by walking each face's closed index loop. Face 0, 1, 2 gives edges
    // 0-1, 1-2 and 2-0; a following face 2, 1, 3 finds 1-2 again and becomes its face1, adding
    // only 1-3 and 3-2.
    void ConvexHull::BuildEdges()
    {
        std::vector<Edge*> old;
        old.swap(edges);
        for (Edge* edge : old) edge->Release();
        for (Face* face : faces)
        {
            const int n = face->CountIndices();
            if (n < 2) continue;
            for (int j = 0; j < n; ++j)
            {
                const int a = face->GetIndice(j);
                // The last index wraps to the first to close the loop.
                const int b = face->GetIndice(j == n - 1 ? 0 : j + 1);
                Edge* edge = FindEdge(a, b);
                if (edge)
                {
                    edge->face1 = face;
                    continue;
                }
                edge = new Edge;
                edge->v0 = a;
                edge->v1 = b;
                edge->face0 = face;
                edges.push_back(edge);
            }
        }
    }
}
