/*
 * Keeps a camera's view volume, gathers and draws what it sees, converts between world and screen,
 * and runs the post effects. DrawEntities walks the octree, and what that gathers waits in lists
 * that DrawBatches, RefreshProjectedShadows and DrawSorted take later. Scripts run in between and
 * may destroy entities or the camera itself, so the walks use call guards and compare each entry's
 * stamp with a log of deaths. UpdateBuffers has to prepare the effect buffers before
 * DrawPostEffects uses them. Projection and the orthographic frustum depend on the buffer that is
 * current at the time.
 */
#include "scene/Camera.h"

#include "foundation/ObjectWatch.h"
#include "foundation/Stream.h"
#include "foundation/math/Math.h"
#include "geometry/Batch.h"
#include "geometry/ConvexHull.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "graphics/Buffer.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Color.h"
#include "graphics/Material.h"
#include "graphics/OcclusionQuery.h"
#include "graphics/Shader.h"
#include "graphics/Texture.h"
#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"
#include "navigation/NavTile.h"
#include "scene/OctreeView.h"
#include "scene/Transform.h"
#include "scene/World.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace Quorvane
{
    namespace
    {
        // Holds the one process-wide pointer behind GetRendering and SetRendering. It is handed
        // out by reference so that the destructor can clear it when the camera being rendered
        // dies.
        Camera*& Rendering()
        {
            static Camera* camera = nullptr;
            return camera;
        }

        // The world's camera pass: every shown camera that projects, in
        // camera-list order. A camera made by a render's scripts waits for
        // the next pass; one they destroy is passed over.
        void RenderCameras(World* world)
        {
            // The world's list may change while scripts run, so the pass walks a copy whose
            // entries go null when their camera is destroyed.
            WatchedList<Camera> cameras;
            for (Camera* camera : world->cameras) cameras.Add(camera);
            for (size_t n = 0; n < cameras.Count(); ++n)
            {
                Camera* camera = cameras[n];
                if (camera && camera->projectionmode != Camera::OffProjection && !camera->shadowcamera &&
                    !camera->Hidden())
                    camera->Render(nullptr);
            }
        }
    }

    namespace
    {
        // Takes the entries a pass walked (the first count) off its list;
        // what was added meanwhile stays.
        template <typename T>
        void DropWalked(std::vector<T>& list, size_t count)
        {
            // The list may have become shorter than the walked count, when a nested pass cleared
            // it, hence the minimum. With 5 entries walked and 2 added meanwhile, the first 5 go
            // and the 2 stay.
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size())));
        }
    }

    // The graphics driver makes the camera, so that it is of the kind the driver needs. Without a
    // current driver the result is null, which callers have to check.
    Camera* Camera::Create(Entity* parent)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        if (!graphics) return nullptr;
        return graphics->CreateCamera(parent);
    }

    Camera* Camera::GetRendering() { return Rendering(); }

    void Camera::SetRendering(Camera* camera) { Rendering() = camera; }

    Camera::Camera()
    {
        classid = CameraClass;
        frustum = ConvexHull::Box(1.0f, 1.0f, 1.0f);
        if (world)
        {
            world->cameras.push_back(this);
            // The position in the world's list is kept so that the destructor can erase the entry
            // without a search. It may only be used while inworldlist is true.
            worldposition = std::prev(world->cameras.end());
            inworldlist = true;
            World::Subsystems& subsystems = World::GetSubsystems();
            // The first camera made in a world installs the camera pass; a pass that is already
            // set is left alone.
            if (!subsystems.rendercameras) subsystems.rendercameras = &RenderCameras;
        }
        MakeBoxSurfaces();
        // Comes last because it needs the hull made above, and it also sets the boxes and the
        // place in the octree.
        UpdateFrustum();
    }

    Camera::~Camera() noexcept(false)
    {
        // Nobody may find a destroyed camera through GetRendering.
        if (Rendering() == this) Rendering() = nullptr;
        ClearPostEffects();
        ReleaseBuffers();
        for (Shader*& shader : blurshaders)
        {
            if (shader) shader->Release();
            shader = nullptr;
        }
        // A camera made while there was no world has no list position, and erasing through an
        // unset one would be undefined.
        if (world && inworldlist) world->cameras.erase(worldposition);
        inworldlist = false;
        delete frustum;
        frustum = nullptr;
        // Batches that still list this camera's instances are cleared here, while the lists are
        // intact.
        ForgetGathered();
        // Each query leaves the lists and its owner's map as it dies.
        pendingqueries.clear();
        while (!ownedqueries.empty()) delete ownedqueries.front();
        if (solidbox) solidbox->Release();
        if (linebox) linebox->Release();
        solidbox = linebox = nullptr;
        // The owner's shadow ends with its camera. The link goes first, so
        // that switching the shadow off does not release this camera again.
        if (Entity* owner = shadowowner)
        {
            shadowowner = nullptr;
            // The owner may have been given another shadow camera since, and that one must stay
            // untouched.
            if (owner->shadowcamera == this)
            {
                owner->shadowcamera = nullptr;
                owner->SetShadowMode(0);
            }
        }
        shadowupdatelist.clear();
        if (target) target->Release();
        target = nullptr;
    }

    // Makes two unit cubes centred on the origin, one of triangles and one of lines, for drawing
    // boxes. Their sides run from -0.5 to 0.5, so scaling by a box's size and moving to its centre
    // fits them to it. Without a driver both stay null.
    void Camera::MakeBoxSurfaces()
    {
        if (!graphicsdriver) return;
        solidbox = graphicsdriver->CreateSurface();
        if (solidbox)
        {
            struct Face
            {
                Vec3 normal;
                Vec3 corners[4];
                // True when the corners, taken in order, wind against the normal. Such a face gets
                // its indices backwards.
                bool reversed;
            };
            const float h = 0.5f;
            // Each face has four vertices of its own, 24 in all, because the three faces that meet
            // at a corner need different normals there.
            const Face faces[6] = {
                {Vec3(0, 0, -1), {Vec3(-h, -h, -h), Vec3(-h, h, -h), Vec3(h, h, -h), Vec3(h, -h, -h)}, false},
                {Vec3(0, 0, 1), {Vec3(-h, -h, h), Vec3(-h, h, h), Vec3(h, h, h), Vec3(h, -h, h)}, true},
                {Vec3(-1, 0, 0), {Vec3(-h, -h, -h), Vec3(-h, h, -h), Vec3(-h, h, h), Vec3(-h, -h, h)}, true},
                {Vec3(1, 0, 0), {Vec3(h, -h, -h), Vec3(h, h, -h), Vec3(h, h, h), Vec3(h, -h, h)}, false},
                {Vec3(0, -1, 0), {Vec3(-h, -h, -h), Vec3(-h, -h, h), Vec3(h, -h, h), Vec3(h, -h, -h)}, true},
                {Vec3(0, 1, 0), {Vec3(-h, h, -h), Vec3(-h, h, h), Vec3(h, h, h), Vec3(h, h, -h)}, false},
            };
            const Vec2 uv[4] = {Vec2(0, 0), Vec2(0, 1), Vec2(1, 1), Vec2(1, 0)};
            for (const Face& face : faces)
            {
                int first = 0;
                for (int corner = 0; corner < 4; ++corner)
                {
                    const int v =
                        solidbox->AddVertex(face.corners[corner], face.normal, uv[corner], Vec2(0.0f), Vec4(1.0f));
                    if (corner == 0) first = v;
                }
                if (face.reversed)
                {
                    // Reading the corners backwards turns the winding round. For the face at +z
                    // the corners in order would give a triangle facing -z; as 2, 1, 0 it faces +z
                    // like its normal, so all twelve triangles face outwards.
                    solidbox->AddTriangle(first + 2, first + 1, first);
                    solidbox->AddTriangle(first + 3, first + 2, first);
                }
                else
                {
                    solidbox->AddTriangle(first, first + 1, first + 2);
                    solidbox->AddTriangle(first, first + 2, first + 3);
                }
            }
        }
        linebox = graphicsdriver->CreateSurface();
        if (linebox)
        {
            linebox->primitivetype = Surface::Lines;
            const float h = 0.5f;
            const Vec3 corners[8] = {Vec3(-h, -h, -h), Vec3(h, -h, -h), Vec3(h, -h, h), Vec3(-h, -h, h),
                                     Vec3(-h, h, -h),  Vec3(h, h, -h),  Vec3(h, h, h),  Vec3(-h, h, h)};
            for (const Vec3& corner : corners) linebox->AddVertex(corner, Vec3(0.0f), Vec2(0.0f), Vec2(0.0f), Vec4(1.0f));
            // Pairs of corners, one pair for each of the twelve edges: the ring at the bottom
            // (corners 0 to 3), the ring at the top (4 to 7), then the four uprights that join
            // them.
            const int edges[24] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};
            for (int index : edges) linebox->AddIndice(index);
        }
    }

    std::string Camera::GetClassName() { return "Camera"; }

    Entity* Camera::Copy(bool recursive)
    {
        // The driver makes the new camera, as in Create, and without one there is no copy. Mode 1
        // marks a copy and mode 0, in Instance, an instance; the children are made in the same
        // mode.
        Camera* copy = graphicsdriver ? graphicsdriver->CreateCamera(nullptr) : nullptr;
        if (!copy) return nullptr;
        CopySettingsTo(copy, 1);
        if (recursive) CopyKids(copy, 1);
        return copy;
    }

    Entity* Camera::Instance(bool recursive)
    {
        Camera* instance = graphicsdriver ? graphicsdriver->CreateCamera(nullptr) : nullptr;
        if (!instance) return nullptr;
        CopySettingsTo(instance, 0);
        if (recursive) CopyKids(instance, 0);
        return instance;
    }

    // Shared by Copy and Instance. The values are written straight into the other camera's fields,
    // past the setters that would rebuild its frustum each time, so one rebuild at the end has to
    // follow.
    void Camera::CopySettingsTo(Camera* other, int mode)
    {
        other->clearcolor = clearcolor;
        other->clearmode = clearmode;
        other->range = range;
        // Slope is the reciprocal of zoom, so the two have to be copied together.
        other->slope = slope;
        other->zoom = zoom;
        other->projectionmatrix = projectionmatrix;
        CopyTo(other, mode);
        other->UpdateFrustum();
    }

    // The order of the writes is the stored format: the entity's own data, the field of view, the
    // clear colour, the three modes, the range and last the children. A reader has to take them in
    // the same order. The field of view is stored in degrees in place of the zoom, from which
    // GetFOV derives it.
    void Camera::WriteCamera(Stream* stream)
    {
        if (!stream) return;
        Write(stream);
        stream->WriteFloat(GetFOV());
        stream->WriteFloat(clearcolor.x);
        stream->WriteFloat(clearcolor.y);
        stream->WriteFloat(clearcolor.z);
        stream->WriteFloat(clearcolor.w);
        stream->WriteInt(projectionmode);
        stream->WriteInt(drawmode);
        stream->WriteInt(clearmode);
        stream->WriteFloat(range.x);
        stream->WriteFloat(range.y);
        WriteKids(stream);
    }

    void Camera::UpdateMatrix()
    {
        MatrixHooks hooks;
        Entity::UpdateMatrix();
        // The hull's corners are stored in world space, so each change of the matrix has to
        // rebuild them. The hull is missing while the camera is being built or torn down.
        if (frustum) UpdateFrustum();
    }

    void Camera::UpdateAABB(int mask)
    {
        int flags = mask & ~LocalAABB;
        if ((flags & GlobalAABB) && frustum)
        {
            // A camera's global box encloses what it can see, not a body of its own, so it comes
            // from the hull.
            aabb = frustum->aabb;
            flags = mask & ~GlobalAABB;
        }
        if (flags) Entity::UpdateAABB(flags);
    }

    void Camera::Draw(Camera* camera, bool recursive, bool sorted)
    {
        // A shadow camera met while another camera gathers is the sign that its owner's shadow may
        // be seen. The owner is only listed here; RefreshProjectedShadows does the rendering once
        // the walk is over. Clearing the dirty flag first keeps the owner from being listed again
        // until something marks its shadow dirty anew.
        if (shadowcamera && shadowowner && shadowowner->shadowdirty && camera && camera != this)
        {
            shadowowner->shadowdirty = false;
            camera->shadowupdatelist.push_back(ShadowUpdate{shadowowner});
        }
        Entity::Draw(camera, recursive, sorted);
    }

    float Camera::GetZoom() { return zoom; }

    void Camera::SetZoom(float value)
    {
        zoom = value;
        // Slope is half the view's height at depth 1: zoom 2 gives slope 0.5, so at depth 10 the
        // view reaches 5 units up and 5 down. The value must not be zero.
        slope = static_cast<float>(1.0 / static_cast<double>(value));
        UpdateFrustum();
    }

    void Camera::SetFOV(float degrees)
    {
        // The angle is the full vertical one, so half of it gives the slope: 90 degrees halves to
        // 45, whose tangent is 1, and the zoom becomes 1.
        double half = static_cast<double>(degrees) / 2.0;
        SetZoom(static_cast<float>(1.0 / Math::Tan(half)));
    }

    float Camera::GetFOV()
    {
        // The inverse of SetFOV: zoom 1 gives an arc tangent of 45 degrees, doubled to 90. The
        // angle is worked out from the zoom each time, so there is no second value to keep in
        // step.
        return static_cast<float>(2.0 * std::atan(1.0 / static_cast<double>(zoom)) * Math::RadiansToDegrees);
    }

    Vec2 Camera::GetRange() { return range; }

    void Camera::SetRange(float nearrange, float farrange) { range = Vec2(nearrange, farrange); }

    void Camera::SetProjectionMode(int mode)
    {
        projectionmode = mode;
        // The hull has another shape in each mode: a cut pyramid in perspective, a box in
        // orthographic projection.
        UpdateFrustum();
    }

    int Camera::GetProjectionMode() { return projectionmode; }

    void Camera::SetClearColor(const Vec4& colour) { clearcolor = colour; }

    void Camera::SetClearColor(float r, float g, float b, float a) { clearcolor = Vec4(r, g, b, a); }

    Vec4 Camera::GetClearColor() { return clearcolor; }

    void Camera::SetClearMode(int mode) { clearmode = mode; }

    int Camera::GetClearMode() { return clearmode; }

    void Camera::SetDrawMode(int mode) { drawmode = mode; }

    int Camera::GetDrawMode() { return drawmode; }

    void Camera::SetRenderLevel(int level) { renderlevel = level; }

    int Camera::GetRenderLevel() { return renderlevel; }

    void Camera::SetPassMode(int mode) { passmode = mode; }

    int Camera::GetPassMode() { return passmode; }

    void Camera::SetScaleMode(int mode) { scalemode = mode; }

    void Camera::SetModelMode(int mode) { modelmode = mode; }

    void Camera::SetGridMode(bool mode) { gridmode = mode; }

    void Camera::SetGridSize(float spacing, int majorinterval)
    {
        gridspacing = spacing;
        gridinterval = majorinterval;
    }

    void Camera::SetTint(float r, float g, float b, float a)
    {
        tint = Vec4(r, g, b, a);
        tinted = true;
    }

    Vec4 Camera::GetTint() { return tint; }

    void Camera::SetFlagA(bool flag) { flaga = flag; }

    void Camera::SetIntegerPair(int a, int b)
    {
        integerpair[0] = a;
        integerpair[1] = b;
    }

    void Camera::SetTarget(Object* object)
    {
        // The new target gets its reference before the old one loses its own. Setting the same
        // object again would otherwise release what may be its last reference and then keep a dead
        // pointer.
        if (object) object->AddRef();
        Object* previous = target;
        target = object;
        if (previous) previous->Release();
    }

    void Camera::SetDebugEntityBoxesMode(bool mode) { debugentityboxesmode = mode; }

    bool Camera::GetDebugEntityBoxesMode() { return debugentityboxesmode; }

    void Camera::SetDebugPhysicsMode(bool mode) { debugphysicsmode = mode; }

    bool Camera::GetDebugPhysicsMode() { return debugphysicsmode; }

    void Camera::SetDebugNavigationMode(bool mode) { debugnavigationmode = mode; }

    bool Camera::GetDebugNavigationMode() { return debugnavigationmode; }

    // Rebuilds the hull from the range, slope, zoom and aspect, then everything that follows from
    // it: the global box, the recursive box and the place in the octree. Corners 0 to 3 are the
    // lower ones and 4 to 7 the upper ones, in the same order round the volume.
    void Camera::UpdateFrustum()
    {
        if (!frustum) return;
        const float n = range.x, f = range.y, s = slope, a = aspect;
        Vec3 corners[8];
        bool known = true;
        if (projectionmode == PerspectiveProjection)
        {
            // Half the width and height at the near and the far plane. With range 1 to 100, slope
            // 0.5 and aspect 2 the near plane reaches 1 by 0.5 from the axis and the far plane 100
            // by 50.
            const float nx = n * a * s, ny = n * s, fx = f * a * s, fy = f * s;
            const Vec3 c[8] = {Vec3(-nx, -ny, n), Vec3(nx, -ny, n), Vec3(fx, -fy, f), Vec3(-fx, -fy, f),
                               Vec3(-nx, ny, n),  Vec3(nx, ny, n),  Vec3(fx, fy, f),  Vec3(-fx, fy, f)};
            std::copy(c, c + 8, corners);
        }
        else if (projectionmode == OrthographicProjection)
        {
            // The frustum of the buffer the camera renders into, which is
            // current during every render.
            Buffer* buffer = Buffer::GetCurrent();
            if (!buffer || zoom == 0.0f)
            {
                // Without a buffer there is no size to work from, and a zoom of zero would divide
                // by zero: the hull keeps the corners it had.
                known = false;
            }
            else
            {
                // Zoom is pixels per unit here: a buffer of 800 by 600 at zoom 2 shows 400 by 300
                // units, so the sides lie 200 and 150 from the axis at every depth.
                const float x = 0.5f * static_cast<float>(buffer->GetWidth()) / zoom;
                const float y = 0.5f * static_cast<float>(buffer->GetHeight()) / zoom;
                const Vec3 c[8] = {Vec3(-x, -y, n), Vec3(x, -y, n), Vec3(x, -y, f), Vec3(-x, -y, f),
                                   Vec3(-x, y, n),  Vec3(x, y, n),  Vec3(x, y, f),  Vec3(-x, y, f)};
                std::copy(c, c + 8, corners);
            }
        }
        else
        {
            known = false;
        }
        if (known)
        {
            // The corners were built in the camera's own space, and its global matrix takes them
            // into the world.
            for (int v = 0; v < 8; ++v) frustum->SetVertex(v, mat * corners[v]);
        }
        // The hull has to be up to date before its box is read below. The recursive box is then
        // rebuilt from that, and the octree is told last, when the boxes are final.
        frustum->Update();
        MarkRecursiveAABBDirty();
        aabb = frustum->aabb;
        UpdateAABB(RecursiveAABB);
        UpdateOctree(false);
    }

    // Returns true when the entity need not be drawn. The tests go from cheap to dear: bounding
    // sphere against the hull, box against the hull, distance, and then the entity's own occlusion
    // test, which therefore is reached only by entities that passed the others.
    bool Camera::CullEntity(Entity* entity)
    {
        ++culltests;
        // The recursive box takes in the children, so culling the entity may drop its whole
        // branch. A stale box could cull something visible, hence the update first.
        if (entity->recursiveaabbdirty) entity->UpdateAABB(RecursiveAABB);
        const AABB& box = entity->recursiveaabb;
        if (frustum)
        {
            if (!frustum->IntersectsPoint(box.center.x, box.center.y, box.center.z, box.radius)) return true;
            if (!frustum->IntersectsAABB(box)) return true;
        }
        const float distance = mat.GetTranslation().DistanceToPoint(box.center);
        const int viewrange = entity->viewrange;
        if (viewrange == MaxViewRange)
        {
            // At the maximum view range the camera's far range decides, with the radius allowed on
            // top: with a far range of 1000 and a radius of 5 the entity goes beyond 1005. The
            // nearer ranges use the world's distance table, measured to the centre alone.
            if (distance > range.y + box.radius) return true;
        }
        else if (viewrange >= NearViewRange && viewrange < MaxViewRange && world)
        {
            if (distance > world->viewdistance[viewrange]) return true;
        }
        return entity->OcclusionTest(this);
    }

    // Turns a world point into pixels of the current buffer, with y running down and z keeping the
    // depth in camera space. At 800 by 600 and slope 1, the camera-space point (1, 1, 2) lands at
    // (550, 150, 2). Without a usable buffer, or at depth 0 in perspective, the result is the zero
    // vector. Points behind the camera are not refused: they come back with a negative z, which
    // the caller has to check.
    Vec3 Camera::Project(const Vec3& point)
    {
        const Vec3 q = Transform::Point(point, nullptr, this);
        Buffer* buffer = Buffer::GetCurrent();
        if (!buffer || buffer->GetWidth() <= 0 || buffer->GetHeight() <= 0) return Vec3(0.0f);
        const float w = static_cast<float>(buffer->GetWidth()), h = static_cast<float>(buffer->GetHeight());
        const float a = w / h;
        if (projectionmode == PerspectiveProjection)
        {
            if (q.z == 0.0f || slope == 0.0f) return Vec3(0.0f);
            return Vec3(w / 2.0f + (q.x / q.z) * w * 0.5f / a / slope, h / 2.0f - (q.y / q.z) * h * 0.5f / slope, q.z);
        }
        if (projectionmode == OrthographicProjection)
        {
            return Vec3(q.x * zoom + w / 2.0f, -q.y * zoom + h / 2.0f, q.z);
        }
        return q;
    }

    // The inverse of Project: x and y are pixels and z is the depth in camera space, not a
    // depth-buffer value. The pixel (550, 150) at depth 2, in 800 by 600 with slope 1, becomes 0.5
    // and -0.5 after the scaling, then (1, 1, 2) in camera space, and from there goes into the
    // world.
    Vec3 Camera::UnProject(const Vec3& point)
    {
        Buffer* buffer = Buffer::GetCurrent();
        if (!buffer || buffer->GetWidth() <= 0 || buffer->GetHeight() <= 0) return Vec3(0.0f);
        const float w = static_cast<float>(buffer->GetWidth()), h = static_cast<float>(buffer->GetHeight());
        const float a = w / h;
        float x = 2.0f * (point.x - w / 2.0f) / w * a;
        float y = 2.0f * (point.y - h / 2.0f) / h;
        const float z = point.z;
        if (projectionmode == PerspectiveProjection)
        {
            // A point on the camera plane has no place on the screen.
            if (z == 0.0f) return Vec3(0.0f);
            x = x * z * slope;
            y = -y * z * slope;
        }
        else if (projectionmode == OrthographicProjection)
        {
            if (zoom == 0.0f) return Vec3(0.0f);
            // Width and height cancel out, leaving the distance from the centre in pixels divided
            // by the zoom: 100 pixels to the right at zoom 2 are 50 units.
            x = x * h * 0.5f / zoom;
            y = -y * h * 0.5f / zoom;
        }
        return Transform::Point(Vec3(x, y, z), this, nullptr);
    }

    bool Camera::Pick(int x, int y, PickInfo& pick, float radius, bool closest, int filter)
    {
        if (!world) return false;
        // The ray runs through the pixel from the near to the far range. Both ends come from
        // UnProject, so the buffer the pixel refers to has to be current during the call.
        const Vec3 p0 = UnProject(Vec3(static_cast<float>(x), static_cast<float>(y), range.x));
        const Vec3 p1 = UnProject(Vec3(static_cast<float>(x), static_cast<float>(y), range.y));
        return world->Pick(p0, p1, pick, radius, closest, filter);
    }

    void Camera::ResetStats()
    {
        culltests = 0;
        batchesdrawn = 0;
        instancesdrawn = 0;
        drawcalls = 0;
        nodesvisited = 0;
    }

    void Camera::DrawEntities()
    {
        // What a render that drew no sorted pass (a shadow render, say) left
        // behind is not drawn now.
        sortedlist.clear();
        // Owners listed by an earlier walk that nobody took are dropped too, so the lists hold
        // only what this walk finds.
        shadowupdatelist.clear();
        if (!world || !world->octree) return;
        // The view stops the walk when a script destroys this camera.
        CameraView view(this);
        // Entities are drawn unsorted here, which is the gathering step; DrawSorted calls the same
        // Draw again with sorted true for those that were put off.
        world->ForEachVisibleEntityDo(
            view, [](Camera* camera, Entity* entity, void*) { entity->Draw(camera, true, false); }, nullptr);
        // A destroyed camera has no counter left to write to: the view's pointer tells whether
        // this object still exists.
        if (view.camera) nodesvisited += view.nodesvisited;
    }

    void Camera::DrawBatches()
    {
        // The list is taken first: an instance added while a batch draws
        // lists its batch for the next pass instead of growing this one.
        std::vector<Batch*> listed;
        listed.swap(batches);
        // Asked once for the whole list, so that a pass without any death skips the check of the
        // instances.
        const bool died = AnyGatheredDied();
        for (Batch* batch : listed)
        {
            // Instances of entities that died since they were gathered go.
            if (died) batch->DropDied();
            const int instances = batch->count;
            if (instances == 0)
            {
                // A batch may be left empty when all its instances died. It is still cleared, so
                // that it can be listed again.
                batch->Clear();
                continue;
            }
            ++batchesdrawn;
            instancesdrawn += instances;
            if (world)
            {
                ++world->batches;
                // Instances are counted as draw calls here, and polygons as instances times
                // triangles: 10 instances of a surface with 12 triangles add 120.
                world->drawcalls += instances;
                if (batch->surface) world->polygons += instances * batch->surface->CountTriangles();
            }
            batch->Draw(this, 0);
            batch->Clear();
        }
    }

    void Camera::DrawOcclusionQueries()
    {
        std::vector<OcclusionQuery*> queries;
        // The list is emptied before anything is drawn, so each query is issued once, and a query
        // queued from now on belongs to the next pass.
        queries.swap(pendingqueries);
        for (OcclusionQuery* query : queries)
        {
            // Only what is drawn between Begin and End counts for the query, and that is just the
            // entity's box as a solid.
            query->Begin();
            DrawBox(query->box, false);
            query->End();
        }
        queriesissued = static_cast<int>(queries.size());
    }

    void Camera::QueueDebugBox(const AABB& box) { debugboxes.push_back(box); }

    // Renders the shadows listed by Draw during the gathering. It has to run after that walk,
    // since an owner's render may gather and draw on its own.
    void Camera::RefreshProjectedShadows()
    {
        if (shadowupdatelist.empty()) return;
        // The shadows' renders run scripts, which may destroy owners (their
        // entries are passed over) or this camera; owners listed meanwhile
        // wait for the next render.
        CallGuard alive(this);
        const size_t listed = shadowupdatelist.size();
        // The size is read again in each round because a nested render of this camera may clear
        // the list, while entries added at its end lie beyond the fixed count.
        for (size_t n = 0; n < listed && n < shadowupdatelist.size(); ++n)
        {
            // Taken by value: an owner added during the render may move the list's storage, and a
            // reference into it would dangle.
            const ShadowUpdate entry = shadowupdatelist[n];
            Entity* owner = entry.owner;
            if (!owner || GatheredDied(owner, entry.stamp)) continue;
            CallGuard owned(owner);
            owner->UpdateProjectedShadow();
            // This camera is checked before the owner, because going on with the loop already
            // touches its members.
            if (!alive.Alive()) return;
            if (!owned.Alive()) continue;
            // A receiver model the gathering did not reach this frame (it
            // was out of place before the refresh) is drawn now.
            Model* receivers = owner->shadowmodel;
            // The frame number tells whether the model was drawn in this frame already; without
            // the check its instances would be added twice.
            if (receivers && receivers->drawnframe != frame) receivers->Draw(this, true, false);
            if (!alive.Alive()) return;
        }
        DropWalked(shadowupdatelist, listed);
    }

    void Camera::DrawDebugBoxes()
    {
        std::vector<AABB> boxes;
        boxes.swap(debugboxes);
        for (const AABB& box : boxes) DrawBox(box, true);
    }

    // Larger distances come first, so that transparent surfaces blend over what lies behind them:
    // 5, 20 and 10 are drawn as 20, 10, 5. Equal distances compare as equal, which a sort needs,
    // and the stable sort leaves them in the order they were gathered.
    bool CompareSortedObjects(const SortedObject& a, const SortedObject& b) { return a.distance > b.distance; }

    void Camera::DrawSorted()
    {
        if (sortedlist.empty()) return;
        std::stable_sort(sortedlist.begin(), sortedlist.end(), CompareSortedObjects);
        // The entries stay in the list while they are drawn: one whose entity
        // a script destroys goes null. What drawing adds waits for the next
        // pass, and a script that destroys this camera ends the walk.
        CallGuard alive(this);
        const size_t listed = sortedlist.size();
        for (size_t n = 0; n < listed && n < sortedlist.size(); ++n)
        {
            Entity* entity = sortedlist[n].entity;
            // Both checks are needed: the pointer may have been cleared, or it may name an address
            // whose entity died after the entry was made.
            if (!entity || GatheredDied(entity, sortedlist[n].stamp)) continue;
            // Not recursive: children that need sorting have entries of their own at their own
            // distance.
            entity->Draw(this, false, true);
            if (!alive.Alive()) return;
        }
        DropWalked(sortedlist, listed);
    }

    void Camera::ForgetGathered()
    {
        // The batches are free for other cameras again.
        std::vector<Batch*> listed;
        // The list is taken away before the batches are cleared, so that nothing done by clearing
        // can disturb the walk.
        listed.swap(batches);
        for (Batch* batch : listed) batch->Clear();
        sortedlist.clear();
        shadowupdatelist.clear();
    }

    void Camera::ForgetBatch(Batch* batch)
    {
        // Removes the batch wherever it stands, and does nothing when it is not listed, so it can
        // be called for a batch that is about to go without asking first.
        batches.erase(std::remove(batches.begin(), batches.end(), batch), batches.end());
    }

    namespace
    {
        // The log of entities that died while something gathered may name
        // them (see GatherStamp): the stamp of each death, the renders
        // running and the batches listed with instances. It empties once
        // no render runs and no batch is listed. Main thread only, like
        // every render.
        int gatherrenders = 0;
        int gatherlisted = 0;

        std::unordered_map<const Entity*, GatherStamp>& Died()
        {
            // The map is never deleted, so that entities destroyed at the very end of the process
            // still find it.
            static auto* died = new std::unordered_map<const Entity*, GatherStamp>;
            return *died;
        }

        void EmptyLogWhenIdle()
        {
            // Once neither a render nor a listed batch is left, no entry remains that a death
            // could concern. Clearing then keeps the log from growing with every entity that ever
            // died.
            if (gatherrenders == 0 && gatherlisted == 0 && !Died().empty()) Died().clear();
        }
    }

    void Camera::EntityDied(Entity* entity)
    {
        if (gatherrenders == 0 && gatherlisted == 0) return;
        // The clock moves on before it is stored, so a death is later than everything stamped up
        // to then. An address that dies twice keeps only the later stamp, which covers the earlier
        // one too.
        Died()[entity] = ++gatherclock;
    }

    bool Camera::AnyGatheredDied() { return !Died().empty(); }

    // Tells whether the entity named by a gathered entry died after the entry was stamped. If the
    // address has a death at 8, an entry stamped 7 is dead, while one stamped 8 is alive: it names
    // a new entity at the same address. The pointer is only used as a key and never followed, so
    // it may dangle.
    bool Camera::GatheredDied(const Entity* entity, GatherStamp stamp)
    {
        const auto& died = Died();
        if (died.empty()) return false;
        auto found = died.find(entity);
        return found != died.end() && stamp < found->second;
    }

    // Counts the renders that are running, nested ones included. The log may only be emptied when
    // the outermost one ends, because an outer render can still hold entries gathered before the
    // deaths.
    Camera::RenderScope::RenderScope() { ++gatherrenders; }

    Camera::RenderScope::~RenderScope()
    {
        --gatherrenders;
        EmptyLogWhenIdle();
    }

    // Has to be matched by one BatchUnlisted. A listing without its counterpart would keep the log
    // from ever being emptied, and one taken off too often would let it go while entries still
    // need it.
    void Camera::BatchListed() { ++gatherlisted; }

    void Camera::BatchUnlisted()
    {
        --gatherlisted;
        EmptyLogWhenIdle();
    }

    void Camera::DrawNavigationDebug()
    {
        NavMesh* navmesh = world ? world->navmesh : nullptr;
        if (!navmesh) return;
        // The surfaces are added with no matrix of their own, so their vertices are taken as world
        // positions.
        const Mat4 identity;
        // Carries over from surface to surface: one without a material takes the colour of the
        // last that had one, and white before the first.
        Vec4 colour(1.0f, 1.0f, 1.0f, 1.0f);
        // The grid may be smaller than the fixed table, and must never be walked past the table's
        // end.
        const int n = std::min(navmesh->tilesperside, static_cast<int>(NavMesh::TilesPerSide));
        for (int x = 0; x < n; ++x)
        {
            for (int y = 0; y < n; ++y)
            {
                NavTile* tile = navmesh->tiles[x][y];
                if (!tile || !tile->debugger) continue;
                for (Surface* surface : tile->debugger->surfaces)
                {
                    if (surface->material) colour = surface->material->GetColor(Color::Diffuse);
                    // Only gathered here: the surfaces appear when DrawBatches runs afterwards.
                    if (surface->batch) surface->batch->AddInstance(this, identity, colour, nullptr);
                }
            }
        }
    }

    // ---- Post effects ---------------------------------------------------

    namespace
    {
        // A buffer of the post-effect chain, or null when it cannot be made
        // (no driver, no size, or the back end refused it).
        Buffer* MakeEffectBuffer(int width, int height, bool depth, bool smooth)
        {
            // Sizes halved down to nothing end here: the quarter of a 3-pixel side is 0, so there
            // is no such buffer.
            if (width <= 0 || height <= 0) return nullptr;
            Buffer* buffer = Buffer::Create(width, height, 1, depth, 0);
            if (buffer && smooth)
                if (Texture* colour = buffer->GetColorTexture(0)) colour->SetFilter(Texture::Smooth);
            return buffer;
        }

        void ReleaseBuffer(Buffer*& buffer)
        {
            if (buffer) buffer->Release();
            // The caller's pointer is cleared as well, so a second release does nothing and
            // UpdateBuffers sees that the buffer has to be made again.
            buffer = nullptr;
        }

        const char* const BlurShaderPaths[2] = {"Shaders/PostProcess/BlurX.shader", "Shaders/PostProcess/BlurY.shader"};
    }

    void Camera::AddPostEffect(Shader* shader)
    {
        if (!shader) return;
        // Each entry holds its own reference, so the same shader may be added twice;
        // ClearPostEffects gives back one for each.
        shader->AddRef();
        posteffects.push_back(shader);
        scenebufferneeded = true;
        if (shader->GetUniform("texture0") || shader->GetUniform("texture1")) scenebufferneeded = true;
        // Effects say by their uniforms what they read. Only one that samples texture2 needs the
        // blurred copies, and without such an effect the blur pass is not run.
        if (shader->GetUniform("texture2")) reducedbuffersneeded = true;
    }

    void Camera::ClearPostEffects()
    {
        std::vector<Shader*> shaders;
        // The list is empty before the first shader is released, so nothing can find a released
        // one in it. The buffers stay until the next UpdateBuffers, which sees the cleared flags.
        shaders.swap(posteffects);
        for (Shader* shader : shaders) shader->Release();
        scenebufferneeded = false;
        reducedbuffersneeded = false;
    }

    void Camera::ReleaseBuffers()
    {
        ReleaseBuffer(scenebuffer);
        ReleaseBuffer(pingpongbuffer);
        for (Buffer*& buffer : reducedbuffers) ReleaseBuffer(buffer);
    }

    // Brings the buffers in line with the effects and the target's size. It may be called for
    // every render: a buffer that exists and still fits is kept, one that is no longer needed is
    // released, and one that could not be made is tried again.
    void Camera::UpdateBuffers(int width, int height)
    {
        bool any = scenebuffer || pingpongbuffer;
        for (Buffer* buffer : reducedbuffers) any = any || buffer;
        // All buffers derive from the one size, so a change drops them together, and those still
        // needed are made anew below.
        if (any && (width != bufferwidth || height != bufferheight)) ReleaseBuffers();
        bufferwidth = width;
        bufferheight = height;

        if (posteffects.size() > 1)
        {
            // A single effect reads the scene and writes to the target. Only from two effects on
            // is there an image in between that needs a buffer of its own.
            if (!pingpongbuffer) pingpongbuffer = MakeEffectBuffer(width, height, false, false);
        }
        else
        {
            ReleaseBuffer(pingpongbuffer);
        }

        if (scenebufferneeded)
        {
            // The scene is drawn into this one, so it has a depth buffer, which the effects can
            // sample too.
            if (!scenebuffer) scenebuffer = MakeEffectBuffer(width, height, true, true);
        }
        else
        {
            ReleaseBuffer(scenebuffer);
        }

        if (reducedbuffersneeded && width >= 2 && height >= 2)
        {
            // Halves and quarters truncate: a 2-pixel side has no quarter.
            if (!reducedbuffers[0]) reducedbuffers[0] = MakeEffectBuffer(width / 2, height / 2, false, true);
            // A target of 800 by 600 gives 400 by 300 and 200 by 150. The quarter is taken from
            // the full size, not from the half.
            if (!reducedbuffers[1]) reducedbuffers[1] = MakeEffectBuffer(width / 4, height / 4, false, true);
        }
        else
        {
            for (Buffer*& buffer : reducedbuffers) ReleaseBuffer(buffer);
        }
    }

    // Blurs the scene when the reduced buffers exist, then passes it through the effects in the
    // order they were added, the last one writing to the target. Without a target or a scene
    // buffer nothing is drawn.
    void Camera::DrawPostEffects(Buffer* target)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        if (!graphics) return;
        graphics->SetShader(nullptr);
        Texture* scenecolour = scenebuffer ? scenebuffer->GetColorTexture(0) : nullptr;
        if (!target || !scenecolour) return;

        // The blur pre-pass: the scene blurred across into the half-size
        // buffer, that blurred down into the quarter-size one.
        Buffer* half = reducedbuffers[0];
        Buffer* quarter = reducedbuffers[1];
        if (half)
        {
            if (!blurshadersloaded)
            {
                // Set before loading, so a shader that cannot be loaded is tried once and not in
                // every frame.
                blurshadersloaded = true;
                for (int pass = 0; pass < 2; ++pass)
                    if (!blurshaders[pass]) blurshaders[pass] = Shader::Load(BlurShaderPaths[pass], 0);
            }
            const auto halfwidth = static_cast<float>(half->GetWidth());
            const auto halfheight = static_cast<float>(half->GetHeight());
            // The destination is enabled before the shader is set and the image drawn, since both
            // act on what is current.
            half->Enable();
            graphics->SetShader(blurshaders[0]);
            if (blurshaders[0])
            {
                blurshaders[0]->SetVec2("buffersize", Vec2(halfwidth, halfheight));
                blurshaders[0]->SetVec2("orientation", Vec2(1.0f, 0.0f));
            }
            graphics->DrawImage(scenecolour, 0.0f, 0.0f, halfwidth, halfheight);
            Texture* halfcolour = half->GetColorTexture(0);
            if (quarter && halfcolour)
            {
                const auto quarterwidth = static_cast<float>(quarter->GetWidth());
                const auto quarterheight = static_cast<float>(quarter->GetHeight());
                quarter->Enable();
                graphics->SetShader(blurshaders[1]);
                if (blurshaders[1]) blurshaders[1]->SetVec2("buffersize", Vec2(quarterwidth, quarterheight));
                graphics->DrawImage(halfcolour, 0.0f, 0.0f, quarterwidth, quarterheight);
            }
            // The blur shader must not stay in force for the plain copy of the scene below.
            graphics->SetShader(nullptr);
        }
        // The blurred copy effects read from texture2: the quarter-size one,
        // or the half-size one when the target was too small for a quarter.
        Buffer* blurred = quarter ? quarter : half;

        const int n = static_cast<int>(posteffects.size());
        if (n == 0)
        {
            // The effects were cleared while the scene was being drawn: the
            // scene reaches the target as it is.
            target->Enable();
            graphics->DrawImage(scenecolour, 0.0f, 0.0f, static_cast<float>(target->GetWidth()),
                                static_cast<float>(target->GetHeight()));
            return;
        }
        Texture* depth = scenebuffer->GetDepthTexture();
        Texture* blurcolour = blurred ? blurred->GetColorTexture(0) : nullptr;
        // The image so far: the scene at first, then what the last effect
        // wrote. An effect whose destination is missing is skipped.
        Buffer* source = scenebuffer;
        for (int i = 0; i < n; ++i)
        {
            // The image goes back and forth between the two buffers, so that no pass reads the
            // colour it writes. With three effects: scene to ping-pong, ping-pong to scene, scene
            // to target.
            Buffer* destination = i == n - 1 ? target : (source == scenebuffer ? pingpongbuffer : scenebuffer);
            Texture* sourcecolour = source->GetColorTexture(0);
            if (!destination || !sourcecolour) continue;
            // A window draws in a GL context of its own, apart from the one
            // the camera's buffers were drawn in: every pass binds what it
            // samples once its destination is enabled.
            destination->Enable();
            // The units match the uniform names effects use: 0 is the image so far, 1 the scene's
            // depth and 2 the blurred copy.
            sourcecolour->Bind(0);
            if (depth) depth->Bind(1);
            if (blurcolour) blurcolour->Bind(2);
            Shader* shader = posteffects[static_cast<size_t>(i)];
            graphics->SetShader(shader);
            if (blurred)
                shader->SetVec2("blurbuffersize", Vec2(static_cast<float>(blurred->GetWidth()),
                                                       static_cast<float>(blurred->GetHeight())));
            // Uniforms go to a shader that is already in use, so they come after SetShader.
            shader->SetVec2("gbuffersize", Vec2(static_cast<float>(scenebuffer->GetWidth()),
                                                static_cast<float>(scenebuffer->GetHeight())));
            // The rectangle has to cover the destination enabled above, whose size is read back
            // here because the target may differ from the camera's own buffers.
            Buffer* current = Buffer::GetCurrent();
            if (current)
                graphics->DrawRect(0.0f, 0.0f, static_cast<float>(current->GetWidth()),
                                   static_cast<float>(current->GetHeight()), GraphicsDriver::FilledRect);
            // Reached only by a pass that had a destination: after a skipped one, the next effect
            // reads the same image again.
            source = destination;
        }
        graphics->SetShader(nullptr);
    }

    void Camera::ForgetOcclusionQuery(OcclusionQuery* query)
    {
        // A query that belongs to another camera, or to none any more, has a position that is not
        // in this list, and erasing it would corrupt the list.
        if (query->camera != this) return;
        // The destructor's loop deletes the first query until none is left, so it ends only
        // because each dying query is taken off here.
        ownedqueries.erase(query->position);
        pendingqueries.erase(std::remove(pendingqueries.begin(), pendingqueries.end(), query), pendingqueries.end());
        query->camera = nullptr;
    }
}
