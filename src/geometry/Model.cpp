/*
 * Holds a list of counted surfaces on top of an entity and loads, shares, picks, draws and
 * serialises them. Loading goes through a factory, cached by path unless the caller opts out,
 * whose instances append the same surface objects with one more reference each; copies append
 * duplicates. Picking carries the segment into the model's space, shortens it hit by hit and
 * carries the result back out. Drawing queues ordinary surfaces in their batches and leaves
 * sorting ones to a later call with sorted set. Code that changes vertices must refit the boxes
 * before the octree is updated.
 */
#include "geometry/Model.h"

#include "foundation/Debug.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "geometry/Batch.h"
#include "geometry/ModelFactory.h"
#include "geometry/Surface.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"
#include "physics/Shape.h"
#include "scene/Camera.h"
#include "scene/PickInfo.h"
#include "scene/Transform.h"

#include <cmath>

namespace Quorvane
{
    namespace
    {
        // Bytes of the entity record before a model's surface count.
        constexpr int EntityRecordSize = (16 + 6) * 4;
        // Models nest through their children's records: a stream deeper than
        // this is refused rather than read on an ever deeper stack.
        constexpr int MaxReadDepth = 256;
        // Shared by all models, since a nested child is read by a TryRead of its own on another
        // object.
        int readdepth = 0;

        // The nearest triangle of a surface the segment a-b passes through,
        // both sides counted: position, unit face normal and triangle.
        bool PickTriangles(Surface* surface, const Vec3& a, const Vec3& b, PickInfo& pick)
        {
            if (surface->primitivetype != Surface::Triangles) return false;
            const Vec3 d = b - a;
            const int triangles = surface->CountTriangles();
            const int vertices = surface->CountVertices();
            // Accepted hits lie between 0 and 1 along the segment, so 2 lets the first one through
            // without a special case.
            float best = 2.0f;
            int hit = -1;
            Vec3 hitnormal;
            for (int t = 0; t < triangles; ++t)
            {
                const int i0 = surface->GetTriangleVertex(t, 0);
                const int i1 = surface->GetTriangleVertex(t, 1);
                const int i2 = surface->GetTriangleVertex(t, 2);
                // An index outside the vertex range drops its triangle before any position is
                // fetched with it.
                if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= vertices || i1 >= vertices || i2 >= vertices) continue;
                const Vec3 v0 = surface->GetVertexPosition(i0);
                const Vec3 e1 = surface->GetVertexPosition(i1) - v0;
                const Vec3 e2 = surface->GetVertexPosition(i2) - v0;
                const Vec3 p = d.Cross(e2);
                const float det = e1.Dot(p);
                // The determinant is near zero when the segment runs parallel to the triangle or
                // the triangle has no area, and dividing by it would be useless. Taking the
                // absolute value is what lets both sides count.
                if (std::fabs(det) < 1e-12f) continue;
                const float inv = 1.0f / det;
                const Vec3 s = a - v0;
                // u and v weigh the two edges from v0, and the point is inside when neither is
                // negative and their sum is at most 1. With edges (1, 0, 0) and (0, 1, 0) from the
                // origin, a segment from (0.25, 0.25, 1) to (0.25, 0.25, -1) gives det 2, u 0.25,
                // v 0.25 and along 0.5, so the hit is (0.25, 0.25, 0).
                const float u = s.Dot(p) * inv;
                if (u < 0.0f || u > 1.0f) continue;
                const Vec3 q = s.Cross(e1);
                const float v = d.Dot(q) * inv;
                if (v < 0.0f || u + v > 1.0f) continue;
                const float along = e2.Dot(q) * inv;
                // Equal distances are refused too, so of two triangles hit at the same place the
                // earlier one is kept.
                if (along < 0.0f || along > 1.0f || along >= best) continue;
                best = along;
                hit = t;
                // The normal follows the winding and not the side that was hit: from behind it
                // points away from the segment's start.
                hitnormal = e1.Cross(e2).Normalize();
            }
            if (hit < 0) return false;
            pick.position = a + d * best;
            pick.normal = hitnormal;
            pick.triangle = hit;
            return true;
        }

        long long BytesLeft(Stream* stream)
        {
            // Both values are widened before the subtraction, so a position past the end gives a
            // negative number, which the size checks in TryRead refuse.
            return static_cast<long long>(stream->GetSize()) - static_cast<long long>(stream->GetPos());
        }
    }

    Model::Model()
    {
        classid = ModelClass;
        pickmode = PolygonPick;
        collisiontype = 1;
        shadowmode = 1;
        renderable = true;
        renderablecount = 1;
        lit = true;
    }

    Model::~Model() noexcept(false)
    {
        std::vector<Surface*> held;
        // The list is emptied first, so code reached through a release finds no surfaces on this
        // model.
        held.swap(surfaces);
        for (Surface* surface : held) surface->Release();
        if (factory)
        {
            ModelFactory* held = factory;
            factory = nullptr;
            held->Release();
        }
        if (shadowowner)
        {
            Entity* owner = shadowowner;
            // Both links are cut before the owner's shadow mode changes, so that call cannot reach
            // this dying model through them. An owner that already has another shadow model keeps
            // that pointer.
            shadowowner = nullptr;
            if (owner->shadowmodel == this) owner->shadowmodel = nullptr;
            owner->SetShadowMode(0);
        }
    }

    Model* Model::Create(Entity* parent)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        Model* model = graphics ? graphics->CreateModel() : nullptr;
        if (!model) model = new Model();
        if (parent) model->SetParent(parent, false);
        model->UpdateOctree(false);
        return model;
    }

    Model* Model::Load(const std::string& path, int flags)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        const std::string real = FileSystem::RealPath(path);
        // Spellings of a path that differ only in case share one cache entry, while the factory
        // and the messages keep the real path.
        const std::string key = String::Lower(real);
        if (!graphics)
        {
            Print("Error: Failed to load model \"" + real + "\".");
            return nullptr;
        }
        if (!(flags & Asset::Unmanaged))
        {
            // The cache holds every kind of asset: only a model file counts.
            if (auto* cached = dynamic_cast<ModelFactory*>(graphics->FindAsset(key)))
                if (Model* instance = cached->Instance()) return instance;
        }
        auto* factory = new ModelFactory();
        factory->path = real;
        bool ok = false;
        try
        {
            ok = factory->Reload(flags) && factory->model;
        }
        catch (...)
        {
            // The cache is filled only after a successful read, so a throwing one just drops its
            // factory before the exception goes on.
            factory->path.clear();
            factory->Release();
            throw;
        }
        if (!ok)
        {
            // Deleted at once, quietly: the error line is this loader's.
            factory->path.clear();
            factory->Release();
            Print("Error: Failed to load model \"" + real + "\".");
            return nullptr;
        }
        if (!(flags & Asset::Unmanaged)) graphics->AddAsset(key, factory);
        // The instance has to exist before the loader lets go, or the release would delete the
        // factory. Afterwards one reference is expected, the instance's: the cache entry counts
        // none.
        Model* instance = factory->Instance();
        factory->Release();
        Debug::Assert(factory->GetRefCount() == 1);
        return instance;
    }

    Model* Model::LoadFromStream(Stream* stream, int flags)
    {
        if (!stream || !GraphicsDriver::GetCurrent()) return nullptr;
        auto* factory = new ModelFactory();
        bool ok = false;
        try
        {
            ok = factory->ReadChunks(stream, flags) && factory->model;
        }
        catch (...)
        {
            factory->Release();
            throw;
        }
        if (!ok)
        {
            factory->Release();
            return nullptr;
        }
        Model* instance = factory->Instance();
        factory->Release();
        return instance;
    }

    std::string Model::GetClassName() { return "Model"; }

    Surface* Model::AddSurface()
    {
        if (!GraphicsDriver::GetCurrent())
        {
            Print("Graphics driver does not exist.");
            return nullptr;
        }
        Surface* surface = Surface::Create();
        // The reference from creation passes to the list, so callers must not release the pointer
        // they get.
        if (surface) surfaces.push_back(surface);
        return surface;
    }

    int Model::CountSurfaces() { return static_cast<int>(surfaces.size()); }

    Surface* Model::GetSurface(int index)
    {
        if (index < 0 || index >= CountSurfaces()) Debug::Error("Surface index out of range.");
        return surfaces[static_cast<size_t>(index)];
    }

    Surface* Model::FindSurface(Material* wanted, Texture* lightmap)
    {
        // Materials and lightmaps are compared by pointer, so two equal but separate materials do
        // not match. The second lightmap slot plays no part.
        for (Surface* surface : surfaces)
            if (surface->material == wanted && surface->lightmaps[0] == lightmap) return surface;
        return nullptr;
    }

    void Model::BuildPolyMeshShape()
    {
        // The surfaces' vertices stay in the model's space: the shape moves
        // with the entity.
        Surface* all = driver ? driver->CreateSurface() : nullptr;
        if (!all) return;
        for (Surface* surface : surfaces) surface->Add(all, Mat4());
        if (Shape* shape = Shape::PolyMesh(all))
        {
            SetShape(shape);
            shape->Release();
        }
        // The joined surface is needed only while the shape is built and goes whether or not that
        // worked.
        all->Release();
    }

    void Model::CopySurfacesTo(Model* target, bool duplicate)
    {
        if (!duplicate)
        {
            // A target that already has this factory is left alone, which keeps its count at one
            // reference per model. Otherwise the new reference is taken before the old one is
            // dropped.
            if (factory && target->factory != factory)
            {
                factory->AddRef();
                ModelFactory* old = target->factory;
                target->factory = factory;
                if (old) old->Release();
            }
            for (Surface* surface : surfaces)
            {
                // Each listing needs its own reference because every model's destructor releases
                // its whole list.
                surface->AddRef();
                target->surfaces.push_back(surface);
            }
        }
        else
        {
            for (Surface* surface : surfaces) target->surfaces.push_back(surface->Copy());
        }
        CopyTo(target, duplicate ? 1 : 0);
    }

    Model* Model::Copy(bool recursive)
    {
        Model* copy = Create(nullptr);
        CopySurfacesTo(copy, true);
        if (recursive) CopyKids(copy, 1);
        return copy;
    }

    Model* Model::Instance(bool recursive)
    {
        Model* instance = Create(nullptr);
        CopySurfacesTo(instance, false);
        if (recursive) CopyKids(instance, 0);
        return instance;
    }

    void Model::SetMaterial(Material* newmaterial, bool recursive)
    {
        // Instances hold these same surface objects, so the new material shows on them as well.
        for (Surface* surface : surfaces) surface->SetMaterial(newmaterial);
        Entity::SetMaterial(newmaterial, recursive);
    }

    void Model::UpdateAABB(int mask)
    {
        if (mask & LocalAABB)
        {
            if (surfaces.empty())
            {
                Entity::UpdateAABB(LocalAABB);
            }
            else
            {
                bool first = true;
                for (Surface* surface : surfaces)
                {
                    // Surface boxes are refreshed only when marked out of date, so an unchanged
                    // surface costs just the comparison.
                    if (surface->boundschanged || surface->aabbstale) surface->UpdateAABB();
                    const AABB& box = surface->aabb;
                    // The first box seeds the union, so neither the old box nor the origin leaks
                    // in: boxes spanning x 2 to 3 and 5 to 6 give 2 to 6.
                    if (first)
                    {
                        localaabb.min = box.min;
                        localaabb.max = box.max;
                        first = false;
                        continue;
                    }
                    for (int axis = 0; axis < 3; ++axis)
                    {
                        if (box.min[axis] < localaabb.min[axis]) localaabb.min[axis] = box.min[axis];
                        if (box.max[axis] > localaabb.max[axis]) localaabb.max[axis] = box.max[axis];
                    }
                }
                localaabb.Update();
            }
        }
        // The local bit is removed because the entity's version would replace the union just built
        // with its own box.
        if (mask > 1) Entity::UpdateAABB(mask & ~LocalAABB);
    }

    void Model::Collapse(Entity* target)
    {
        if (target && target != this)
        {
            auto* into = dynamic_cast<Model*>(target);
            // The surfaces go from this model's space into the target's:
            // this model's matrix first, then the inverse of the target's.
            const Mat4 m = target->mat.Inverse() * mat;
            if (into)
            {
                for (Surface* surface : surfaces)
                {
                    // Only a target surface without a first lightmap is joined. One added here is
                    // found again by later surfaces of the same material, so each material adds at
                    // most one.
                    Surface* merged = into->FindSurface(surface->material, nullptr);
                    if (!merged)
                    {
                        merged = into->AddSurface();
                        if (!merged) continue;
                        merged->SetMaterial(surface->material);
                    }
                    surface->Add(merged, m);
                }
            }
        }
        // With a null target no surfaces move, and only the children are collapsed into this
        // model.
        if (!target) target = this;
        Entity::Collapse(target);
        UpdateAABB(LocalAABB | GlobalAABB);
    }

    bool Model::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, bool recursive,
                     int filter)
    {
        // A shadow pick (filter -1) sees only models that cast shadows.
        const bool take = !(filter == -1 && shadowmode != 1);
        if (pickmode != PolygonPick || !take) return Entity::Pick(p0, p1, pick, radius, closest, recursive, filter);
        const Vec3 l0 = Transform::Point(p0, nullptr, this);
        Vec3 l1 = Transform::Point(p1, nullptr, this);
        // A sphere of the world is an ellipsoid in the model's space: the
        // radius divided by the model's scale on each axis.
        Vec3 r;
        if (radius != 0.0f)
        {
            const Vec3 s = GetMatrix(true).GetScale();
            // A radius of 1 under scale (2, 1, 4) becomes (0.5, 1, 0.25).
            r = Vec3(radius / s.x, radius / s.y, radius / s.z);
        }
        bool hit = false;
        for (Surface* surface : surfaces)
        {
            if (filter == -1 && surface->material && !surface->material->GetShadowMode()) continue;
            // A swept sphere is tested through the surface's picking shape,
            // which answers where its centre first touches (asked for the
            // nearest contact even for a first hit, whose place is answered
            // too).
            const bool touched =
                radius != 0.0f ? surface->Pick(l0, l1, pick, r, true) : PickTriangles(surface, l0, l1, pick);
            if (!touched) continue;
            pick.entity = this;
            pick.surface = surface;
            hit = true;
            // Without closest the first surface touched in list order answers, even when a later
            // one is nearer.
            if (!closest) break;
            // Later surfaces must be nearer.
            l1 = pick.position;
        }
        // A miss on the surfaces still goes to the entity's pick with the full segment, which may
        // find a child.
        if (!hit) return Entity::Pick(p0, p1, pick, radius, closest, recursive, filter);
        // First hits and closest hits alike are answered in world space.
        pick.position = Transform::Point(pick.position, this, nullptr);
        pick.normal = Transform::Normal(pick.normal, this, nullptr);
        // This must follow the conversion above, as the entity's pick takes world positions. Its
        // result is ignored because the surface hit already stands, and a nearer child simply
        // overwrites pick.
        if (closest) Entity::Pick(p0, pick.position, pick, radius, closest, recursive, filter);
        return true;
    }

    void Model::FlipNormals()
    {
        for (Surface* surface : surfaces) surface->FlipNormals();
    }

    void Model::TranslateGeometry(float x, float y, float z)
    {
        for (Surface* surface : surfaces) surface->Translate(x, y, z);
        // The boxes are refitted before the octree is updated, since the moved vertices have made
        // the old ones wrong.
        UpdateAABB(LocalAABB | GlobalAABB);
        UpdateOctree(false);
    }

    void Model::RotateGeometry(float pitch, float yaw, float roll)
    {
        for (Surface* surface : surfaces) surface->Rotate(pitch, yaw, roll);
        UpdateAABB(LocalAABB | GlobalAABB);
        UpdateOctree(false);
    }

    void Model::ScaleGeometry(float x, float y, float z)
    {
        for (Surface* surface : surfaces) surface->Scale(x, y, z);
        UpdateAABB(LocalAABB | GlobalAABB);
        UpdateOctree(false);
    }

    void Model::Draw(Camera* camera, bool recursive, bool sorted)
    {
        // Another entity's shadow receivers show only in the scene's pass.
        if (shadowowner && camera && camera->GetPassMode() != 1) return;
        if (camera) drawnframe = camera->frame;
        // Cameras in model mode 2 show the third colour slot.
        const int slot = camera && camera->modelmode == 2 ? 2 : Color::Diffuse;
        Vec4 colour = color[slot];
        const float scale = intensity[slot];
        // Only the colour is scaled and alpha stays as set: (1, 0.5, 0, 1) at intensity 2 becomes
        // (2, 1, 0, 1).
        colour.x *= scale;
        colour.y *= scale;
        colour.z *= scale;
        // Models the editor marks are drawn with their alpha lowered, once
        // per drawn model whatever its number of surfaces.
        if (editorflag) colour.w -= 10.0f;
        bool queued = false;
        for (Surface* surface : surfaces)
        {
            Material* surfacematerial = surface->material;
            // Blend mode 5 marks surfaces that are never drawn.
            if (surfacematerial && surfacematerial->GetBlendMode() == 5) continue;
            const bool sorts = surfacematerial && surfacematerial->GetSortMode();
            if (sorted)
            {
                // The camera's sorted pass draws the sorting surfaces at once.
                if (sorts && surface->batch) surface->batch->DrawInstance(camera, mat, colour, this);
                continue;
            }
            // Without a camera there is no sorted list to join, so a sorting surface goes to its
            // batch like the others.
            if (sorts && camera)
            {
                // One entry per model for the camera's far-to-near pass.
                if (!queued)
                {
                    queued = true;
                    // The distance is measured to the centre of the box, so a stale box is
                    // refreshed first.
                    if (recursiveaabbdirty) UpdateAABB(RecursiveAABB);
                    const float distance = camera->mat.GetTranslation().DistanceToPoint(aabb.center);
                    camera->sortedlist.push_back(SortedObject{this, surface, distance});
                }
                continue;
            }
            if (surface->batch) surface->batch->AddInstance(camera, mat, colour, this);
        }
        if (sorted)
        {
            // The entity's own drawing is skipped here because the unsorted call already ran it;
            // only the children need the second pass.
            if (recursive) DrawKids(camera, true);
            return;
        }
        Entity::Draw(camera, recursive, sorted);
    }

    void Model::DrawImmediate(Camera* camera, bool recursive)
    {
        for (Surface* surface : surfaces)
            if (surface->batch) surface->batch->DrawInstance(camera, mat, Vec4(0.0f, 0.0f, 0.0f, 1.0f), this);
        if (recursive && !kids.Empty()) DrawChildren(camera, false, true);
    }

    void Model::Write(Stream* stream)
    {
        // TryRead depends on this exact order, and the count must come before the surfaces because
        // nothing marks their end.
        Entity::Write(stream);
        stream->WriteInt(CountSurfaces());
        for (Surface* surface : surfaces) surface->Write(stream);
        WriteKids(stream);
    }

    // The result is dropped here, so callers that must know about a failure use TryRead.
    void Model::Read(Stream* stream) { TryRead(stream); }

    bool Model::TryRead(Stream* stream)
    {
        auto fail = [] {
            Print("Error: Failed to read model.");
            return false;
        };
        if (readdepth >= MaxReadDepth) return fail();
        struct Depth
        {
            Depth() { ++readdepth; }
            // The destructor lowers the count on every way out, early returns and exceptions
            // included.
            ~Depth() { --readdepth; }
        } depth;
        // The record takes 22 values of 4 bytes, 88 in all, and the surface count 4 more, so fewer
        // than 92 bytes cannot hold a model.
        if (BytesLeft(stream) < EntityRecordSize + 4) return fail();
        Entity::Read(stream);
        const int count = stream->ReadInt();
        // A surface record is at least its array count and index flag.
        if (count < 0 || count > BytesLeft(stream) / 8) return fail();
        for (int n = 0; n < count; ++n)
        {
            Surface* surface = AddSurface();
            // The surface is listed before it is read, so one that fails halfway stays with the
            // model and is released along with it.
            if (!surface || !surface->TryRead(stream)) return false;
        }
        ReadKids(stream);
        UpdateAABB(LocalAABB | GlobalAABB);
        return true;
    }
}
