#pragma once

#include "foundation/math/Mat4.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "scene/Entity.h"

#include <list>
#include <string>
#include <vector>

namespace Quorvane
{
    class Batch;
    class ConvexHull;
    class OcclusionQuery;
    class PickInfo;
    class Shader;
    class Surface;

    // What a render gathers (batch instances, sorted entries, shadow
    // updates) names entities by address, and each entry carries the stamp
    // of the moment it was gathered. An entity that dies while anything
    // gathered may still name it is logged with a later stamp (see
    // Camera::EntityDied): the entries gathered before are passed over, and
    // an entity made at the same address afterwards is not.
    using GatherStamp = unsigned long long;
    // Counts the logged deaths; main thread only, like every render.
    inline GatherStamp gatherclock = 0;
    inline GatherStamp CurrentGatherStamp() { return gatherclock; }

    // A blended object gathered during a render: the entity, the object of
    // its own to draw (a surface, say) and its distance from the camera.
    struct SortedObject
    {
        Entity* entity = nullptr;
        Object* object = nullptr;
        float distance = 0.0f;
        GatherStamp stamp = CurrentGatherStamp();
    };

    // An owner of a projected shadow gathered during a render.
    struct ShadowUpdate
    {
        Entity* owner = nullptr;
        GatherStamp stamp = CurrentGatherStamp();
    };

    // Farther first.
    bool CompareSortedObjects(const SortedObject& a, const SortedObject& b);

    // The entity through which a world is seen: projection settings
    // (perspective or orthographic, near and far range, zoom), clear colour
    // and mode, draw mode, debug switches, the view frustum as a convex hull
    // in world space, and the per-frame lists the renderer fills (batches
    // with instances for this camera, pending occlusion queries). The
    // renderer's camera class fills the drawing operations and is what
    // Camera::Create makes.
    //
    // Camera space looks along +z with +y up; the frustum hull keeps the
    // vertex numbering of ConvexHull::Box, -z near and +z far.
    class Camera : public Entity
    {
    public:
        static constexpr int OffProjection = 0;
        static constexpr int PerspectiveProjection = 1;
        static constexpr int OrthographicProjection = 2;
        // Clear mode bits.
        static constexpr int ClearColorBit = 1;
        static constexpr int ClearDepthBit = 2;

        // A new camera of the current graphics driver, attached to parent
        // (world placement kept); null without a graphics driver.
        static Camera* Create(Entity* parent = nullptr);
        // The camera whose render is running; null outside a render. Shaders
        // read the camera group of their built-in values through it.
        static Camera* GetRendering();
        static void SetRendering(Camera* camera);

        // Leaves the world's camera list, deletes the frustum hull, every
        // query made for the camera and both box surfaces.
        ~Camera() noexcept(false) override;

        std::string GetClassName() override;
        // Cameras made through the entity's graphics driver, with the clear
        // settings, range, zoom, field of view and projection matrix.
        Entity* Copy(bool recursive = true) override;
        Entity* Instance(bool recursive = true) override;
        // The entity's matrix update, then the frustum from the new matrix.
        void UpdateMatrix() override;
        // The global box is the frustum hull's box.
        void UpdateAABB(int mask) override;
        // Drawn by another camera: a shadow camera whose owner's shadow is
        // out of date lists the owner for that camera's render to refresh;
        // then the entity's drawing.
        void Draw(Camera* camera, bool recursive = true, bool sorted = false) override;

        // ---- Settings ---------------------------------------------------

        virtual float GetZoom();
        // Zoom; the frustum slope becomes tan(45 degrees) / zoom.
        virtual void SetZoom(float zoom);
        // Field of view in degrees: SetZoom(1 / tan(fov / 2)).
        virtual void SetFOV(float degrees);
        virtual float GetFOV();
        virtual Vec2 GetRange();
        // Taken at the next frustum update.
        virtual void SetRange(float nearrange, float farrange);
        virtual void SetProjectionMode(int mode);
        virtual int GetProjectionMode();
        virtual void SetClearColor(const Vec4& colour);
        virtual void SetClearColor(float r, float g, float b, float a);
        virtual Vec4 GetClearColor();
        virtual void SetClearMode(int mode);
        virtual int GetClearMode();
        // 1 points, 2 lines, 4 filled; other values keep the polygon mode.
        virtual void SetDrawMode(int mode);
        virtual int GetDrawMode();
        virtual void SetRenderLevel(int level);
        virtual int GetRenderLevel();
        virtual void SetPassMode(int mode);
        virtual int GetPassMode();
        virtual void SetScaleMode(int mode);
        virtual void SetModelMode(int mode);
        virtual void SetGridMode(bool mode);
        virtual void SetGridSize(float spacing, int majorinterval);
        virtual void SetTint(float r, float g, float b, float a);
        virtual Vec4 GetTint();
        virtual void SetFlagA(bool flag);
        virtual void SetIntegerPair(int a, int b);
        // Releases the previous target, keeps one reference of the new one.
        virtual void SetTarget(Object* target);
        virtual void SetDebugEntityBoxesMode(bool mode);
        virtual bool GetDebugEntityBoxesMode();
        virtual void SetDebugPhysicsMode(bool mode);
        virtual bool GetDebugPhysicsMode();
        virtual void SetDebugNavigationMode(bool mode);
        virtual bool GetDebugNavigationMode();
        // Copies the clear colour and mode, range, slope, zoom and projection
        // matrix, then the entity's state.
        virtual void CopySettingsTo(Camera* target, int mode);
        // Writes the entity record (Write), then the field of view, the clear
        // colour (four floats), the projection, draw and clear modes (int32
        // each), the near and far range, and the children (WriteKids).
        virtual void WriteCamera(Stream* stream);

        // ---- Views, culling and conversions -----------------------------

        // The frustum corners from range, slope, aspect (or the current
        // buffer in orthographic mode) and the camera's matrix; then the
        // hull's planes and box, the camera's boxes and its octree place.
        virtual void UpdateFrustum();
        // True when the entity is not to be drawn: outside the frustum,
        // beyond its view range, or hidden behind others by its occlusion
        // query.
        virtual bool CullEntity(Entity* entity);
        // World point to screen pixels (y down) and camera-space depth.
        // A point on the camera plane, or no current buffer, gives (0,0,0).
        virtual Vec3 Project(const Vec3& point);
        // Screen pixels and camera-space depth to a world point; no current
        // buffer gives (0,0,0).
        virtual Vec3 UnProject(const Vec3& point);
        // The world's segment pick from the near to the far plane through
        // the screen point.
        virtual bool Pick(int x, int y, PickInfo& pick, float radius = 0.0f, bool closest = false, int filter = 0);
        virtual void ResetStats();

        // ---- Rendering --------------------------------------------------

        // Renders the camera's world into the current buffer (null), or only
        // an entity and its subtree.
        virtual void Render(Entity* entity = nullptr) = 0;
        // Draws every visible entity of the world for this camera; the
        // entities fill the batches and the sorted list.
        virtual void DrawEntities();
        // Draws every batch listed for this camera from its first instance,
        // clears each one and empties the list; counts the world's batches,
        // draw calls and polygons.
        virtual void DrawBatches();
        // Begins a query, draws its box solid and ends the query, for each
        // pending query in order; stores their number as queries issued and
        // empties the list. Renderers replace it with a pass of their own.
        virtual void DrawOcclusionQueries();
        // Draws a box at once (wire: the line box) in white.
        virtual void DrawBox(const AABB& box, bool wire) = 0;
        virtual void DrawGrid() = 0;
        virtual void DrawDebugPrimitives() = 0;
        // The sorted list farthest first (a stable sort: equal distances
        // keep their order), each entry's entity drawn with
        // Draw(this, false, true); then the list is empty.
        virtual void DrawSorted();
        // Adds one instance of every debug surface of every tile of the
        // world's navigation mesh to the surface's batch, in the colour of
        // the surface's material (a surface without one takes the colour
        // of the one before, white at first). The next DrawBatches draws
        // them.
        virtual void DrawNavigationDebug();

        // ---- Post effects -----------------------------------------------
        //
        // With post effects the renderer draws the scene into the scene
        // buffer (colour and depth) instead of the target; at the end of
        // the render each effect shader in turn draws a rectangle over its
        // destination, reading the image so far from texture0, the scene's
        // depth from texture1 and, when an effect uses texture2, a blurred
        // quarter-size copy of the scene from texture2. The effects
        // alternate between the ping-pong buffer and the scene buffer; the
        // last one writes into the target. Effects also receive
        // "gbuffersize" (the scene buffer's size in pixels) and, with the
        // blurred copy, "blurbuffersize" (its size).

        // Appends the shader (holding one reference); a null shader is
        // ignored. A shader with a "texture2" uniform brings the blurred
        // copy along.
        virtual void AddPostEffect(Shader* shader);
        // Releases every effect; the buffers go at the next UpdateBuffers.
        virtual void ClearPostEffects();
        // Makes or drops the buffers the effects need for a target of
        // width x height pixels; a change of size remakes all of them. A
        // buffer that cannot be made stays null and is tried again at the
        // next call. Targets smaller than 2 x 2 get no reduced buffers.
        virtual void UpdateBuffers(int width, int height);
        // Runs the blur pre-pass (when the reduced buffers exist) and the
        // effects into the target. An effect whose destination could not be
        // made is skipped and the next one reads what the last one wrote.
        // Without effects (cleared while the scene was drawn) the scene is
        // drawn into the target as it is.
        virtual void DrawPostEffects(Buffer* target);
        // Releases the scene, ping-pong and reduced buffers.
        virtual void ReleaseBuffers();

        // Queues a box outline for the debug pass, which draws it after the
        // batches (what is drawn while entities are gathered would be lost
        // to the clear that follows the gathering).
        void QueueDebugBox(const AABB& box);
        // Draws and empties the queued debug boxes.
        void DrawDebugBoxes();
        // Renders the projected shadows listed while the entities were
        // drawn (each a nested render into its owner's shadow buffer, which
        // changes the current buffer) and draws every receiver model the
        // gathering missed.
        void RefreshProjectedShadows();

        // Removes a query from the owned and pending lists (its destructor
        // calls this).
        void ForgetOcclusionQuery(OcclusionQuery* query);
        // Empties what a render gathered (batches, sorted entries, shadow
        // updates) without drawing it: a render that cannot finish.
        void ForgetGathered();
        // Takes a batch out of the batch list (a listed batch that is
        // destroyed, or left without instances, calls this).
        void ForgetBatch(Batch* batch);
        // An entity is being destroyed: while anything gathered for a render
        // (by any camera, of any world) may still name it, it is logged, so
        // that nothing of it is drawn once it is gone. Constant time; the
        // batches drop the logged entities' instances before they draw.
        static void EntityDied(Entity* entity);
        // Whether an entry gathered with the stamp names an entity that died
        // since.
        static bool GatheredDied(const Entity* entity, GatherStamp stamp);
        // True while the log holds any entity.
        static bool AnyGatheredDied();
        // A camera's render runs while one lives: the log is kept until no
        // render runs and no batch is listed.
        class RenderScope
        {
        public:
            RenderScope();
            ~RenderScope();
            RenderScope(const RenderScope&) = delete;
            RenderScope& operator=(const RenderScope&) = delete;
        };
        // Batches listed in some camera with instances, counted by Batch.
        static void BatchListed();
        static void BatchUnlisted();

        // ---- Fields -----------------------------------------------------

        // Unit cube with normals and texture coordinates, and its twelve
        // edges as lines; owned.
        Surface* solidbox = nullptr;
        Surface* linebox = nullptr;
        // Position in the world's camera list.
        std::list<Camera*>::iterator worldposition;
        bool inworldlist = false;
        // tan(half the field of view): tan(45 degrees) / zoom.
        float slope = 1.0f;
        // The view frustum in world space; owned.
        ConvexHull* frustum = nullptr;
        Vec4 tint = Vec4(0.0f);
        bool tinted = false;
        Vec2 range = Vec2(0.1f, 1000.0f);
        float zoom = 1.0f;
        // Width / height of the render target, stored by every render.
        float aspect = 1.0f;
        Mat4 projectionmatrix;
        Mat4 projectioncameramatrix;
        Mat4 prevprojectioncameramatrix;
        // Inverse of the camera's global matrix.
        Mat4 viewmatrix;
        int culltests = 0;
        int clearmode = ClearColorBit | ClearDepthBit;
        Vec4 clearcolor = Vec4(0.0f);
        int projectionmode = PerspectiveProjection;
        int drawmode = 4;
        int renderlevel = 3;
        bool flaga = false;
        int frame = 0;
        // One reference.
        Object* target = nullptr;
        int passmode = 1;
        int scalemode = 1;
        int modelmode = 1;
        bool gridmode = false;
        int gridinterval = 10;
        Vec4 gridcolors[3] = {Vec4(0.0f), Vec4(0.0f), Vec4(0.0f)};
        float gridspacing = 1.0f;
        // Batches with instances for this camera, each listed once, in the
        // order of their first instance.
        std::vector<Batch*> batches;
        // Blended objects of this render, drawn far to near by DrawSorted.
        std::vector<SortedObject> sortedlist;
        bool debugphysicsmode = false;
        int batchesdrawn = 0;
        int instancesdrawn = 0;
        int drawcalls = 0;
        bool debugentityboxesmode = false;
        int nodesvisited = 0;
        // Draws the box of every octree node visited.
        bool octreeboxes = false;
        // Entity and node boxes waiting for the debug pass.
        std::vector<AABB> debugboxes;
        // Queries to issue in this frame's occlusion pass.
        std::vector<OcclusionQuery*> pendingqueries;
        // Every query made for this camera; deleted with it.
        std::list<OcclusionQuery*> ownedqueries;
        int queriesissued = 0;
        int integerpair[2] = {4, 4};
        bool debugdraw = false;
        bool debugnavigationmode = false;
        // The screen-marker overlay of orthographic editor views: while it
        // is set, brushes drawn by the camera in projection mode 2 leave the
        // screen points of their centres and hull vertices here (index 0
        // for entities without the editor flag, 1 for those with it), and
        // the render ends by drawing and emptying the lists.
        bool markeroverlay = false;
        std::vector<Vec2> centremarkers[2];
        std::vector<Vec3> vertexmarkers[2];
        // The post-effect scene buffer; null while the camera has no post
        // effects.
        Buffer* scenebuffer = nullptr;
        // Owners of projected shadows seen out of date during this render,
        // each listed once; the render brings their shadows up to date.
        std::vector<ShadowUpdate> shadowupdatelist;
        // Post-effect shaders in order, one reference each.
        std::vector<Shader*> posteffects;
        // What the effects need: the scene buffer (set by any effect) and
        // the reduced buffers (set by an effect reading texture2).
        bool scenebufferneeded = false;
        bool reducedbuffersneeded = false;
        // The other half of the chain, made for two effects or more.
        Buffer* pingpongbuffer = nullptr;
        // Slot 0 half, slot 1 quarter of the target's size; 2 and 3 are
        // never made.
        Buffer* reducedbuffers[4] = {};
        // The horizontal and vertical blur of the pre-pass, loaded on first
        // use and kept until the camera goes. Loading is tried once: a
        // missing file is not read again every frame (the pre-pass then
        // copies without blurring).
        Shader* blurshaders[2] = {};
        bool blurshadersloaded = false;
        // The target size the buffers were made for.
        int bufferwidth = 0;
        int bufferheight = 0;
        // Marks the shadow camera of a projected shadow; the world's render
        // passes such cameras by (their owners render them).
        bool shadowcamera = false;
        // The entity whose projected shadow this camera renders; not counted.
        Entity* shadowowner = nullptr;

    protected:
        // The camera part: fields, frustum hull, world camera list, boxes.
        Camera();

    private:
        void MakeBoxSurfaces();
    };
}
