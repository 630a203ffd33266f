#pragma once

#include "foundation/LinkedList.h"
#include "foundation/Object.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Vec3.h"
#include "scene/Entity.h"

#include <map>

namespace Quorvane
{
    class Camera;
    class GraphicsDriver;
    class OcclusionQuery;
    class OctreeView;
    class PickInfo;

    // One cell of the world's octree. A node covers a box and holds the root
    // entities whose recursive box fits inside it but inside none of its
    // children, filed in five lists by view range (0 to 3 as the entity
    // constants, 4 for entities no distance culls), plus the point and spot
    // lights among them. Children are made on demand while entities are
    // placed and are never pruned; the root lives as long as its world.
    //
    // counts[r] (r = 0..3) is the number of entities of view range r in the
    // subtree; counts[4] those of view range 4 plus the point and spot
    // lights (an entity that is both counts once). The visible traversal
    // skips every subtree whose counts say nothing in it can be seen from
    // the viewer's distance.
    //
    // Child (i, j, k) sits at index i*4 + j*2 + k (i along x, j along y, k
    // along z); every walk visits children in that order and a node's
    // children before its own entities.
    class OctreeNode : public Object
    {
    public:
        using EntityCallback = void (*)(Entity* entity, void* extra);
        // The callback of the visible traversal; camera is the view's camera
        // (null for a view made without one).
        using VisibleCallback = void (*)(Camera* camera, Entity* entity, void* extra);
        using NodeCallback = void (*)(OctreeNode* node, const AABB& box, void* extra);
        // Point and spot lights are entities of those classes.
        using LightCallback = void (*)(Entity* light, void* extra);

        static constexpr int ViewRanges = 5;

        // A new node with that box and that many further subdivisions below
        // it; no parent.
        static OctreeNode* Create(const AABB& box, int levels);

        OctreeNode(const AABB& box, int levels);
        // Deletes every child and clears this node's slot in its parent.
        // Entities are not touched: the world removes them first.
        ~OctreeNode() noexcept(false) override;

        // The lights placed in this subtree whose recursive box meets box.
        virtual void ForEachLightDo(const AABB& box, LightCallback callback, void* extra);
        // Files the entity in the list of its view range (and, for a point
        // or spot light, in the light list) and sets its node.
        virtual void AddEntity(Entity* entity);
        virtual void RemoveEntity(Entity* entity);
        // Adds the deltas to the counts of this node and every ancestor.
        virtual void AddCounts(int d0, int d1, int d2, int d3, int d4);
        // Every entity of this subtree whose recursive box meets box (all
        // five lists), children's entities first.
        virtual void ForEachEntityInAABBDo(const AABB& box, EntityCallback callback, void* extra);
        // The child (i, j, k), made when missing; the caller checks that
        // levels is above 0.
        virtual OctreeNode* GetChild(int i, int j, int k);
        // This node, then every existing child whose box meets box.
        virtual void ForEachNodeInAABBDo(const AABB& box, NodeCallback callback, void* extra);
        // Reports the entities the view may see: the distance rule and the
        // counts prune subtrees, the view's frustum culls child nodes, and
        // the view's own entity test decides each entity.
        virtual void ForEachVisibleEntityDo(OctreeView& view, VisibleCallback callback, void* extra);
        // The deepest node that contains box, probing (and so making) the
        // children on the way. A box that fits in no child stays here.
        virtual OctreeNode* FindNode(const AABB& box);
        virtual OctreeNode* FindNodeForPoint(const Vec3& point);
        // Ray (radius 0) or swept-sphere pick of the entities of this
        // subtree; with closest the nearest hit wins. filter > 0 tests only
        // entities that collide with that collision type.
        virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, int filter);

        // The child (i, j, k) when it exists, without making it.
        OctreeNode* FindChild(int i, int j, int k) const;

        // What the traversals read of every node they pass comes first and
        // together: children, counts and the box as six floats.
        OctreeNode* children[8] = {};
        int counts[ViewRanges] = {};
        // The sum of each child's counts, kept here so that a walk passes
        // over empty children without reading them.
        int childtotals[8] = {};
        // box.min then box.max; the box never changes.
        float bounds[6] = {};
        AABB box;
        // Maker of the node's graphics objects; children copy their parent's.
        GraphicsDriver* graphicsdriver = nullptr;
        OctreeNode* parent = nullptr;
        // Further subdivisions allowed below this node; 0 for a leaf.
        int levels = 0;
        LinkedList<Entity, &Entity::octreenodelink> entities[ViewRanges];
        LinkedList<Entity, &Entity::octreelightlink> lights;
        // (i, j, k) of this node in its parent.
        int index[3] = {0, 0, 0};
        // One occlusion query per camera that culls by occlusion; each
        // belongs to its camera, which deletes it.
        std::map<Camera*, OcclusionQuery*> occlusionqueries;

    private:
        // The visible traversal below a node; inside is set once a node lies
        // wholly inside the frustum, which then holds for all below it.
        void VisitVisible(OctreeView& view, VisibleCallback callback, void* extra, bool inside);
    };
}
