/*
 * Ties a convex hull to a scene entity: the hull holds vertices and faces in the brush's local
 * space, and the brush adds bounds, picking, smoothed normals, materials and a physics shape. The
 * ready-made solids run through Finish, while a brush from Create is filled with AddVertex and
 * AddFace and completed by Build. Both paths build surfaces first, then bounds, then normals,
 * because UpdateNormals skips faces without a surface and searches around the global box. Edits to
 * the geometry move hull vertices and must then bring the bounds back in line.
 */
#include "geometry/Brush.h"

#include "foundation/Debug.h"
#include "geometry/ConvexHull.h"
#include "geometry/Face.h"
#include "geometry/Surface.h"
#include "physics/Shape.h"
#include "scene/PickInfo.h"
#include "scene/Transform.h"
#include "scene/World.h"

#include <cmath>
#include <vector>

namespace Quorvane
{
    // Makes no hull. Whoever constructs a brush must assign one at once, since most methods use
    // the hull without testing it.
    Brush::Brush()
    {
        classid = BrushClass;
        navigationmode = true;
        shadowmode = 1;
        renderable = true;
        AdjustRenderableCount(1);
        lit = true;
    }

    Brush::~Brush() noexcept(false)
    {
        if (hull)
        {
            ConvexHull* old = hull;
            // The member is cleared before the release, so the brush no longer points at the hull
            // while that runs.
            hull = nullptr;
            old->Release();
        }
    }

    std::string Brush::GetClassName() { return "Brush"; }

    Brush* Brush::Create(Entity* parent)
    {
        auto* brush = new Brush();
        brush->hull = ConvexHull::Create();
        brush->hull->driver = brush->graphicsdriver;
        if (parent) brush->SetParent(parent, false);
        return brush;
    }

    // Shared last stage of the ready-made solids; the brush must already own its hull. The smooth
    // flag is false for Box and Wedge, which therefore skip UpdateNormals, and true for the round
    // solids. The parent is attached with the flag false, after the geometry is complete.
    Brush* Brush::Finish(Brush* brush, bool smooth, bool immediate, Entity* parent)
    {
        brush->hull->driver = brush->graphicsdriver;
        brush->hull->BuildSurfaces(brush->GetMatrix(true));
        // The boxes come before the normals, so that the search for touching
        // brushes covers where the new brush is.
        brush->UpdateAABB(LocalAABB);
        brush->UpdateAABB(GlobalAABB | RecursiveAABB);
        if (smooth) brush->UpdateNormals();
        brush->UpdateOctree(immediate);
        if (parent) brush->SetParent(parent, false);
        brush->BuildShape();
        return brush;
    }

    Brush* Brush::Box(float width, float height, float depth, Entity* parent)
    {
        auto* brush = new Brush();
        brush->hull = ConvexHull::Box(width, height, depth);
        return Finish(brush, false, true, parent);
    }

    Brush* Brush::Wedge(float width, float height, float depth, Entity* parent)
    {
        auto* brush = new Brush();
        brush->hull = ConvexHull::Wedge(width, height, depth);
        return Finish(brush, false, false, parent);
    }

    Brush* Brush::Cylinder(float width, float height, float depth, int sides, Entity* parent)
    {
        // The hull is made before the brush, so when none comes back the method can return null
        // without leaving a half-built brush behind. Cone and Sphere follow the same order.
        ConvexHull* hull = ConvexHull::Cylinder(width, height, depth, sides);
        if (!hull) return nullptr;
        auto* brush = new Brush();
        brush->hull = hull;
        return Finish(brush, true, false, parent);
    }

    Brush* Brush::Cone(float width, float height, float depth, int sides, Entity* parent)
    {
        ConvexHull* hull = ConvexHull::Cone(width, height, depth, sides);
        if (!hull) return nullptr;
        auto* brush = new Brush();
        brush->hull = hull;
        return Finish(brush, true, false, parent);
    }

    Brush* Brush::Sphere(float width, float height, float depth, int segments, Entity* parent)
    {
        ConvexHull* hull = ConvexHull::Sphere(width, height, depth, segments);
        if (!hull) return nullptr;
        auto* brush = new Brush();
        brush->hull = hull;
        return Finish(brush, true, false, parent);
    }

    int Brush::AddVertex(float x, float y, float z) { return hull->AddVertex(x, y, z); }

    Face* Brush::AddFace()
    {
        Face* face = hull->AddFace();
        // A new face starts with the brush's present material; a later SetMaterial on the brush
        // replaces it on each face.
        face->SetMaterial(material);
        return face;
    }

    // Completes a brush after its vertices and faces were added or changed. The hull is updated
    // and its windings checked before surfaces are built from it, and the normals wait for both
    // the surfaces and the new global box.
    void Brush::Build()
    {
        hull->driver = graphicsdriver;
        hull->Update();
        hull->CheckWindings();
        hull->BuildSurfaces(GetMatrix(true));
        localaabb = hull->aabb;
        UpdateAABB(GlobalAABB | RecursiveAABB);
        UpdateNormals();
        UpdateTexCoords();
        BuildShape();
        UpdateOctree(false);
    }

    void Brush::UpdateTexCoords() { hull->UpdateTexCoords(GetMatrix(true)); }

    void Brush::BuildShape(bool, bool)
    {
        // Without a body or a wire surface there is nothing to build, and whatever shape was set
        // before stays in place.
        if (!body || !hull->wiresurface) return;
        Shape* shape = Shape::ConvexHull(hull->wiresurface);
        if (!shape) return;
        SetShape(shape, Mat4());
        // Ends this method's own hold on the shape, so the pointer must not be used after this
        // line.
        shape->Release();
    }

    int Brush::CountFaces() { return hull->CountFaces(); }

    Face* Brush::GetFace(int index) { return hull->GetFace(index); }

    Vec3 Brush::GetVertexPosition(int index) { return hull->GetVertex(index); }

    void Brush::SetVertexPosition(int index, float x, float y, float z)
    {
        hull->SetVertexPosition(index, x, y, z, true);
        // Unlike the bulk edits below, which refresh the global box and octree once after their
        // loops, a single vertex move only queues the brush as moved.
        QueueMoved();
    }

    // Handles the local and global boxes from the hull and clears each bit once it is done. A call
    // with GlobalAABB | RecursiveAABB thus computes the global box here and passes only the
    // recursive bit to Entity.
    void Brush::UpdateAABB(int mask)
    {
        if (mask & LocalAABB)
        {
            localaabb = hull->aabb;
            mask &= ~LocalAABB;
        }
        if (mask & GlobalAABB)
        {
            const int count = hull->CountVertices();
            // An empty hull keeps its former global box; running the loop's result through would
            // store infinite bounds.
            if (count > 0)
            {
                const Mat4 matrix = GetMatrix(true);
                Vec3 low(INFINITY, INFINITY, INFINITY);
                Vec3 high(-INFINITY, -INFINITY, -INFINITY);
                for (int i = 0; i < count; ++i)
                {
                    // Each vertex is taken to world space, which gives a box at least as tight as
                    // one drawn around the turned corners of the local box.
                    const Vec3 p = Transform::Point(hull->vertices[i], matrix, Mat4());
                    low = Vec3(std::fmin(low.x, p.x), std::fmin(low.y, p.y), std::fmin(low.z, p.z));
                    high = Vec3(std::fmax(high.x, p.x), std::fmax(high.y, p.y), std::fmax(high.z, p.z));
                }
                aabb.min = low;
                aabb.max = high;
                aabb.Update();
            }
            mask &= ~GlobalAABB;
        }
        if (mask) Entity::UpdateAABB(mask);
    }

    bool Brush::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, bool recursive,
                     int filter)
    {
        // With filter -1, a brush whose shadow mode is not 1 leaves its own hull out of the test,
        // and only the Entity part of the pick runs.
        if (filter == -1 && shadowmode != 1) return Entity::Pick(p0, p1, pick, radius, closest, recursive, filter);
        // The hull's vertices are local, so the segment is brought into local space, and a hit is
        // turned back to world space below.
        const Vec3 lp0 = Transform::Point(p0, nullptr, this);
        const Vec3 lp1 = Transform::Point(p1, nullptr, this);
        if (hull->Pick(lp0, lp1, pick, radius, closest, filter == -1))
        {
            pick.entity = this;
            pick.position = Transform::Point(pick.position, this, nullptr);
            pick.normal = Transform::Normal(pick.normal, this, nullptr);
            // The segment now ends at the brush's own hit, so only something nearer can replace
            // it: a hit 4 units along a 10 unit segment leaves the first 4 to search. The result
            // is ignored because the brush has already been hit.
            if (closest) Entity::Pick(p0, pick.position, pick, radius, closest, recursive, filter);
            return true;
        }
        return Entity::Pick(p0, p1, pick, radius, closest, recursive, filter);
    }

    // Gives the target its own copy of the hull in both modes; deep only chooses the mode handed
    // to CopyTo. Even an instance can therefore have its vertices edited without moving those of
    // the source.
    void Brush::CopyHullTo(Brush* target, bool deep)
    {
        ConvexHull* copy = hull->Copy();
        // The target comes from Create with an empty hull, which would leak if it were not
        // released before being replaced.
        if (target->hull) target->hull->Release();
        target->hull = copy;
        CopyTo(target, deep ? 1 : 0);
    }

    Entity* Brush::Copy(bool recursive)
    {
        Brush* copy = Create(nullptr);
        CopyHullTo(copy, true);
        if (recursive) CopyKids(copy, 1);
        return copy;
    }

    Entity* Brush::Instance(bool recursive)
    {
        Brush* instance = Create(nullptr);
        CopyHullTo(instance, false);
        if (recursive) CopyKids(instance, 0);
        instance->UpdateOctree(false);
        return instance;
    }

    void Brush::SetMaterial(Material* newmaterial, bool recursive)
    {
        // Faces hold materials of their own, so each is set here in addition to the entity's.
        for (Face* face : hull->faces) face->SetMaterial(newmaterial);
        Entity::SetMaterial(newmaterial, recursive);
    }

    void Brush::ScaleHull(float x, float y, float z) { hull->Scale(x, y, z); }

    void Brush::TranslateGeometry(float x, float y, float z)
    {
        const Vec3 offset(x, y, z);
        // The local box is shifted by hand: an offset of (1, 0, 0) turns -0.5..0.5 on x into
        // 0.5..1.5. The later update asks for GlobalAABB alone, since the LocalAABB bit would
        // overwrite this box with the hull's.
        localaabb.min = localaabb.min + offset;
        localaabb.max = localaabb.max + offset;
        localaabb.center = localaabb.center + offset;
        for (int i = 0; i < hull->CountVertices(); ++i)
        {
            const Vec3 v = hull->vertices[i] + offset;
            hull->SetVertexPosition(i, v.x, v.y, v.z, true);
        }
        // Merged surfaces follow the vertices through SetVertexPosition: they
        // are moved once, not twice.
        UpdateAABB(GlobalAABB);
        UpdateOctree(false);
    }

    void Brush::RotateGeometry(float, float, float) {}

    void Brush::ScaleGeometry(float x, float y, float z)
    {
        const Vec3 factor(x, y, z);
        // Scales about the local origin, so a vertex at x = 2 with factor 3 goes to 6 and one at
        // the origin stays put.
        auto scale = [&](const Vec3& v) { return Vec3(v.x * factor.x, v.y * factor.y, v.z * factor.z); };
        localaabb.min = scale(localaabb.min);
        localaabb.max = scale(localaabb.max);
        localaabb.center = scale(localaabb.center);
        for (int i = 0; i < hull->CountVertices(); ++i)
        {
            const Vec3 v = scale(hull->vertices[i]);
            hull->SetVertexPosition(i, v.x, v.y, v.z, true);
        }
        UpdateAABB(GlobalAABB);
        UpdateOctree(false);
    }

    void Brush::CenterPivot()
    {
        // Taken as a copy, because the same centre is needed again for SetPosition after the
        // vertices and boxes have been changed.
        const Vec3 centre = aabb.center;
        const Vec3 d = centre - GetPosition(true);
        for (int i = 0; i < hull->CountVertices(); ++i)
        {
            const Vec3 v = hull->vertices[i] - d;
            SetVertexPosition(i, v.x, v.y, v.z);
        }
        // The hull and the entity each store a local box, so both are shifted by the offset the
        // vertices received.
        for (AABB* box : {&hull->aabb, &localaabb})
        {
            box->min = box->min - d;
            box->max = box->max - d;
            box->center = box->center - d;
        }
        SetPosition(centre, true);
        hull->Update();
    }

    // Moves the transform into the vertices and resets the matrix to identity, so the brush stays
    // where it is. For a brush at (5, 0, 0), the vertex (1, 0, 0) becomes (6, 0, 0).
    void Brush::BakeMatrix()
    {
        const Mat4 matrix = GetMatrix(true);
        for (int i = 0; i < hull->CountVertices(); ++i)
        {
            const Vec3 v = Transform::Point(hull->vertices[i], matrix, Mat4());
            hull->SetVertexPosition(i, v.x, v.y, v.z, true);
        }
        // Planes are recomputed only after the whole loop, since a face's vertices must all have
        // moved first.
        for (Face* face : hull->faces) face->UpdatePlane();
        SetMatrix(Mat4(), true);
    }

    namespace
    {
        struct BrushSearch
        {
            AABB box;
            std::vector<Brush*> brushes;
        };

        // Callback for the world search; extra must point to a BrushSearch. It also walks down the
        // children, but an entity whose global box misses the search box ends that branch,
        // children included.
        void CollectBrushes(Entity* entity, void* extra)
        {
            auto* search = static_cast<BrushSearch*>(extra);
            if (!entity->GetAABB(Entity::GlobalAABB).IntersectsAABB(search->box)) return;
            if (entity->GetClass() == Object::BrushClass) search->brushes.push_back(static_cast<Brush*>(entity));
            entity->kids.ForEach([search](Entity* kid) { CollectBrushes(kid, search); });
        }
    }

    // Gives each surface vertex a normal. Faces in no smoothing group use their plane normal; the
    // others average it with those of faces that share a group and the vertex, in this brush or a
    // touching one, provided the angle between them is small enough.
    void Brush::UpdateNormals()
    {
        AABB region = aabb;
        // The margin lets brushes that merely touch this one be found. It is wider than the 0.01
        // used below to match vertices.
        region.min = region.min - Vec3(0.1f, 0.1f, 0.1f);
        region.max = region.max + Vec3(0.1f, 0.1f, 0.1f);
        region.Update();
        // Normals closer than the smoothing angle are averaged.
        const float threshold = std::cos(smoothingangle * static_cast<float>(M_PI) / 180.0f);
        BrushSearch search;
        bool searched = false;
        for (Face* face : hull->faces)
        {
            if (!face->surface) continue;
            const Vec3 normal = face->plane.GetNormal();
            const int count = face->surface->CountVertices();
            if (face->smoothinggroups == 0)
            {
                for (int k = 0; k < count; ++k) face->SetVertexNormal(k, normal.x, normal.y, normal.z);
                continue;
            }
            // The world is searched at most once per call, and only when some face is smoothed;
            // without a world the neighbour list stays empty.
            if (!searched)
            {
                searched = true;
                search.box = region;
                if (world) world->ForEachEntityInAABBDo(region, &CollectBrushes, &search);
            }
            for (int k = 0; k < count; ++k)
            {
                Vec3 sum = normal;
                // Surface vertex k must correspond to entry k of the face's index list, so
                // vertices may not be added to the surface in another order.
                const int h = face->indices[static_cast<size_t>(k)];
                const Vec3 p = hull->vertices[static_cast<size_t>(h)];
                for (Face* other : hull->faces)
                {
                    // Groups are bit masks: 6 and 3 share the bit 2 and can be smoothed together,
                    // while 4 and 3 share none.
                    if (other == face || !(other->smoothinggroups & face->smoothinggroups)) continue;
                    if (other->GetLocalIndex(h) < 0) continue;
                    const Vec3 n = other->plane.GetNormal();
                    // With an angle of 45 degrees the threshold is about 0.707: a face 30 degrees
                    // away (0.866) is added, one at 90 degrees (0) is not. The small allowance
                    // keeps faces lying right at the limit from dropping out through rounding.
                    if (n.Dot(normal) >= threshold - 1e-5f) sum = sum + n;
                }
                for (Brush* neighbour : search.brushes)
                {
                    if (neighbour == this) continue;
                    ConvexHull* nh = neighbour->hull;
                    for (int i = 0; i < nh->CountVertices(); ++i)
                    {
                        const Vec3 q = Transform::Point(nh->vertices[static_cast<size_t>(i)], neighbour, this);
                        // Separate brushes share no vertex indices, so corners are matched by
                        // position, in this brush's local units.
                        if ((p - q).Length() > 0.01f) continue;
                        for (Face* other : nh->faces)
                        {
                            if (!(other->smoothinggroups & face->smoothinggroups)) continue;
                            if (other->GetLocalIndex(i) < 0) continue;
                            // The neighbour's normal, turned into this brush's space.
                            const Vec3 n = Transform::Normal(other->plane.GetNormal(), neighbour, this);
                            if (n.Dot(normal) >= threshold - 1e-5f) sum = sum + n;
                        }
                    }
                }
                // Normalizing the sum gives the average direction; if the normals cancel out, the
                // vertex receives (0, 0, 0).
                const Vec3 n = sum.Normalize();
                face->SetVertexNormal(k, n.x, n.y, n.z);
            }
        }
    }
}
