#pragma once

#include "foundation/ObjectWatch.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Vec3.h"

namespace Quorvane
{
    class Camera;
    class ConvexHull;
    class Entity;
    class OctreeNode;
    class World;

    // What the octree's visible traversal needs to know of a viewer: the
    // view frustum as a convex hull in world space, the eye position and the
    // far range, with the world's view distances and render pass. A camera
    // describes itself through a view for each traversal; a view made
    // directly from a hull serves tools, tests and benchmarks.
    //
    // The traversal asks the view's CullEntity about every entity it may
    // report and DrawBox about every node it visits while drawboxes is set;
    // a camera's view passes both on to the camera.
    class OctreeView
    {
    public:
        // frustum is not owned and must outlive the view. The view distances
        // start at the world's defaults (50, 250, 1000) until SetWorld.
        OctreeView(ConvexHull* frustum, const Vec3& position, float farrange, Camera* camera = nullptr);
        virtual ~OctreeView() = default;

        // Takes the view distances and the render pass of the world.
        void SetWorld(World* world);

        // True when the entity is not to be reported. The base test: the
        // entity's recursive box (brought up to date first) must meet the
        // frustum (sphere test, then box test), and its distance from the
        // eye must lie within its view range: the far range plus the box's
        // radius for Entity::MaxViewRange, the world's view distance for
        // ranges 0 to 2, no limit for range 4.
        virtual bool CullEntity(Entity* entity);
        // While boxtests is set, the traversal applies the frustum and
        // view-range parts of the entity test itself, to the copies of the
        // boxes it keeps, and then asks this for the rest of the test (true
        // culls). It counts as one entity test; nothing more here.
        virtual bool CullPassedEntity(Entity* entity);
        // The traversal culled the entity by its box or range: counts as one
        // entity test.
        virtual void EntityCulled(Entity* entity);
        // True when the traversal may decide entries a few behind its walk of
        // the nodes (fetching their entities meanwhile) and pass over chains
        // of nodes that lead to a single entity: nothing the view does per
        // node (box drawing, node occlusion queries) may then depend on the
        // nodes visited. Here: while drawboxes is clear.
        virtual bool CanDeferEntities() const;
        // Draws a visited node's box while drawboxes is set; nothing here.
        virtual void DrawBox(const AABB& box);
        // True when child, a child of the node being walked (parent) that
        // passed the frustum test, is hidden behind others (its subtree is
        // then skipped); never here. A camera's view asks the child's
        // occlusion query, which tests the parent's box.
        virtual bool NodeOccluded(OctreeNode* parent, OctreeNode* child);

        // Handed to the traversal's callback; may be null.
        Camera* camera = nullptr;
        // World-space view volume; not owned.
        ConvexHull* frustum = nullptr;
        // World-space eye position.
        Vec3 position;
        // Far range in world units.
        float farrange = 1000.0f;
        // Distances of the near, medium and far view ranges, world units.
        float viewdistance[3] = {50.0f, 250.0f, 1000.0f};
        int renderpass = 0;
        // CullEntity is the base test (frustum, then view-range rule) plus
        // what CullPassedEntity adds: the traversal may then settle the
        // first two parts by the boxes it keeps. A view with another entity
        // test clears it, and every entity goes through CullEntity.
        bool boxtests = true;
        // When set, the traversal calls DrawBox for every node it visits.
        bool drawboxes = false;
        // Nodes the traversals of this view entered (pruned ones included).
        int nodesvisited = 0;
        // Entities CullEntity was asked about.
        int culltests = 0;
        // Set when what the traversal relies on is gone (a callback
        // destroyed the camera of a camera's view): the traversal reports
        // nothing more and ends at once.
        bool stopped = false;
    };

    // The camera as the visible traversal sees it: its frustum, eye
    // position and far range, the view distances and render pass of its
    // world, its own entity test (with the entities' occlusion queries), its
    // octree box switch and, while the camera culls by occlusion, the
    // octree nodes' queries. The view reads the camera as it stands while
    // the traversal runs; nodes visited are counted in the view, not in the
    // camera. When a callback destroys the camera, the view's camera goes
    // null and the traversal stops.
    class CameraView : public OctreeView
    {
    public:
        explicit CameraView(Camera* camera);

        bool CullEntity(Entity* entity) override;
        // The rest of the camera's entity test once the traversal found the
        // entity inside the frustum and its view range: its occlusion test.
        bool CullPassedEntity(Entity* entity) override;
        void EntityCulled(Entity* entity) override;
        // Node occlusion queries are issued in walk order.
        bool CanDeferEntities() const override;
        // Queued on the camera, drawn after its batches.
        void DrawBox(const AABB& box) override;
        // While the camera culls by occlusion: the child's query for the
        // camera (made on first use) is used for this pass. With the camera
        // inside the parent's box the query starts over and the child is
        // visited; otherwise an idle query (never started, or answered) is
        // queued on the camera with the parent's box, and the child is
        // hidden while the last answer saw no samples.
        bool NodeOccluded(OctreeNode* parent, OctreeNode* child) override;

    private:
        // Stops the view when its camera dies.
        class CameraWatch : private ObjectWatch
        {
        public:
            explicit CameraWatch(CameraView& view);

        private:
            void Died(Object* object) override;
            CameraView& view;
        };
        CameraWatch watch;
    };
}
