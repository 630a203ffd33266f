#pragma once

#include "foundation/LinkedList.h"
#include "foundation/Object.h"
#include "foundation/OnDemand.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Vec3.h"
#include "scene/Entity.h"

#include <map>
#include <memory>
#include <vector>

namespace Quorvane
{
    class Camera;
    class GraphicsDriver;
    class OcclusionQuery;
    class OctreeView;
    class PickInfo;

    // The entities of one view range in one octree node, with a copy of what
    // the visible traversal reads of each (its recursive box, its renderable
    // and light counts), side by side in one array: the traversal tests an
    // entity without reaching into it. The octree keeps the copies in step:
    // placement writes them, and an entity whose box, counts or visibility
    // changed marks its entry stale, so that walks read the entity itself
    // until its next placement.
    //
    // New entities are appended and walks go from the back, so the newest
    // comes first. A removed entity leaves an empty entry (constant time;
    // the entity keeps its index); entries are packed again, in order, when
    // the empty ones outnumber the live ones and no walk is running.
    class OctreeEntityList
    {
    public:
        struct Entry
        {
            // Null for a removed entity.
            Entity* entity = nullptr;
            // The recursive box at placement: min x, y, z, then max x, y, z.
            float bounds[6] = {};
            float center[3] = {};
            float radius = 0.0f;
            int renderablecount = 0;
            int lightcount = 0;
            // Read the entity instead of this copy.
            bool stale = true;
            bool hidden = false;
        };

        int Count() const { return live; }
        bool Empty() const { return live == 0; }
        // The newest entity; null when empty.
        Entity* Front() const;
        // Calls function(entity) for every entity, newest first; removals
        // and additions made by the function are safe (an entity added
        // meanwhile is not visited).
        template <typename F>
        void ForEach(F function)
        {
            for (size_t n = entries.size(); n-- > 0;)
            {
                if (n >= entries.size()) continue;
                if (Entity* entity = entries[n].entity) function(entity);
            }
        }

        std::vector<Entry> entries;
        int live = 0;
    };

    // One cell of the world's octree. A node covers a box and holds the root
    // entities whose recursive box fits inside it but inside none of its
    // children, filed in five lists by view range (0 to 3 as the entity
    // constants, 4 for entities no distance culls), plus the point and spot
    // lights among them. A child is made when an entity goes into it (or
    // below it) and is freed with its subtree when the last entity and light
    // below it leave; the root lives as long as its world.
    //
    // counts[r] (r = 0..3) is the number of entities of view range r in the
    // subtree; counts[4] those of view range 4 plus the point and spot
    // lights (an entity that is both counts once). The visible traversal
    // skips every subtree whose counts say nothing in it can be seen from
    // the viewer's distance. lightcarriers counts the entities of the
    // subtree whose own subtree holds point or spot lights, so that a search
    // for lights passes over the rest.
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
        // Nodes come from blocks of many, so that the nodes made together
        // (the path to a new entity) lie together in memory.
        static void* operator new(std::size_t size);
        static void operator delete(void* pointer, std::size_t size);
        // Deletes every child and clears this node's slot in its parent.
        // Entities are not touched: the world removes them first.
        ~OctreeNode() noexcept(false) override;

        // The lights placed in this subtree whose recursive box meets box.
        virtual void ForEachLightDo(const AABB& box, LightCallback callback, void* extra);
        // Files the entity in the list of its view range (and, for a point
        // or spot light, in the light list) and sets its node.
        virtual void AddEntity(Entity* entity);
        // Takes the entity out; a node left with nothing in its subtree is
        // freed with its empty ancestors (later, when a walk is running).
        virtual void RemoveEntity(Entity* entity);
        // This node's occlusion query for the camera, made by the graphics
        // driver on first request and kept for the camera (which owns it);
        // null when the driver makes none.
        virtual OcclusionQuery* GetOcclusionQuery(Camera* camera);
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
        // the view's own entity test decides each entity. Entities of a node
        // that lies wholly inside the frustum skip the frustum part of that
        // test (the view-range rule still holds).
        virtual void ForEachVisibleEntityDo(OctreeView& view, VisibleCallback callback, void* extra);
        // The same for what the camera sees, as when it renders: its frustum
        // and far range, its world's view distances, its entity test with
        // the entities' occlusion queries and, while it culls by occlusion,
        // the nodes' queries. The nodes visited count in the camera's
        // statistics. Nothing for a null camera.
        virtual void ForEachVisibleEntityDo(Camera* camera, VisibleCallback callback, void* extra);
        // The deepest node that contains box. Only the nodes on the way to
        // it are made: probing a child position does not make the child.
        virtual OctreeNode* FindNode(const AABB& box);
        virtual OctreeNode* FindNodeForPoint(const Vec3& point);
        // Ray (radius 0) or swept-sphere pick of the entities of this
        // subtree; with closest the nearest hit wins. filter > 0 tests only
        // entities that collide with that collision type.
        virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, int filter);

        // The root's graphics driver (the maker of the node's occlusion
        // queries).
        GraphicsDriver* GetGraphicsDriver() const;
        // The child (i, j, k) when it exists, without making it.
        OctreeNode* FindChild(int i, int j, int k) const;
        // Every entity whose subtree holds point or spot lights and whose
        // recursive box meets box, in the order of ForEachEntityInAABBDo.
        void ForEachLightCarrierDo(const AABB& box, EntityCallback callback, void* extra);
        // The entity's copied state (box, counts) no longer holds: walks read
        // the entity until it is placed again.
        void MarkStale(Entity* entity);
        // Copies the entity's recursive box and counts into its entry.
        void Refresh(Entity* entity);
        // The entity's light count changed (it is in this node).
        void LightCountChanged(Entity* entity);
        // Takes the entity out of from (when not null) and files it in to;
        // from is freed afterwards when that left it empty.
        static void Move(Entity* entity, OctreeNode* from, OctreeNode* to);
        // Frees the empty nodes left while walks were running.
        void PruneEmpty();
        // Deletes a root with its tree, or keeps it until the walks running
        // end when there are any (a callback of a walk destroyed the world
        // the tree belongs to; the walk goes on through the emptied nodes).
        static void DeleteRoot(OctreeNode* root);
        // Nodes in this subtree, this one included.
        int CountNodes() const;

        // What a node holds itself, made when the first entity comes: most
        // nodes only lead to their children.
        struct Contents
        {
            OctreeEntityList entities[ViewRanges];
            LinkedList<Entity, &Entity::octreelightlink> lights;
        };

        // The node's box, made from its bounds.
        AABB GetBox() const;
        // The box lies inside the node's box (AABB::ContainsAABB).
        bool Contains(const AABB& box) const { return Contains(bounds, box); }
        // The point lies inside the node's box or on its faces
        // (AABB::IntersectsPoint with radius 0).
        bool ContainsPoint(const Vec3& p) const
        {
            return p.x >= bounds[0] && p.y >= bounds[1] && p.z >= bounds[2] && p.x <= bounds[3] && p.y <= bounds[4] &&
                   p.z <= bounds[5];
        }
        // The box lies inside the box given as six floats (min, then max).
        static bool Contains(const float* b, const AABB& box)
        {
            return b[0] <= box.min.x && b[1] <= box.min.y && b[2] <= box.min.z && b[3] >= box.max.x &&
                   b[4] >= box.max.y && b[5] >= box.max.z;
        }
        // The entities of view range range placed in this node, newest
        // first; an empty list while there are none.
        const OctreeEntityList& GetEntities(int range) const;
        // The newest point or spot light placed in this node; null when none.
        Entity* GetFirstLight() const;

        // What the traversals read of every node they pass comes first and
        // together: counts, the box as six floats, children.
        int counts[ViewRanges] = {};
        int lightcarriers = 0;
        // Bit slot set while childtotals[slot] is not 0; bit r set while
        // the list of range r is not empty.
        unsigned char childmask = 0;
        unsigned char listmask = 0;
        // Set on a node (and its ancestors) that may have emptied while a
        // walk was running.
        bool prunepending = false;
        // This node's place in its parent's children: i*4 + j*2 + k.
        unsigned char slot = 0;
        // Further subdivisions allowed below this node; 0 for a leaf.
        signed char levels = 0;
        // The box: min then max; it never changes.
        float bounds[6] = {};
        OctreeNode* children[8] = {};
        // The sum of each child's counts, kept here so that a walk passes
        // over empty children without reading them.
        int childtotals[8] = {};
        // For a child whose subtree holds a single entity: the node below it
        // that holds that entity; null otherwise. A walk that may pass over
        // nodes goes there directly.
        OctreeNode* soleleaf[8] = {};
        // Null while the node holds no entity.
        std::unique_ptr<Contents> contents;
        // The entries of the first list that holds any (null when none): a
        // walk fetches them from memory on its way in, with the contents.
        const void* firstentries = nullptr;
        OctreeNode* parent = nullptr;
        // Maker of the nodes' graphics objects, kept by the root.
        GraphicsDriver* graphicsdriver = nullptr;
        // One occlusion query per camera that culls by occlusion; each
        // belongs to its camera, which deletes it. Made on first use.
        OnDemand<std::map<Camera*, OcclusionQuery*>> occlusionqueries;

        // Walks running over any octree; nodes are not freed and entity
        // lists not packed meanwhile.
        static int walkers;
        // Counts a running walk for as long as it lives.
        struct WalkGuard
        {
            WalkGuard() { ++walkers; }
            ~WalkGuard()
            {
                if (--walkers == 0 && retired) FreeRetired();
            }
            WalkGuard(const WalkGuard&) = delete;
            WalkGuard& operator=(const WalkGuard&) = delete;
        };
        // Entities filed in any octree so far.
        static unsigned long additions;
        // Roots waiting for the walks to end, chained through parent.
        static OctreeNode* retired;
        static void FreeRetired();

    private:
        // A face plane of the frustum, with the box corners nearest to and
        // farthest along its normal as indices into six bounds.
        struct WalkPlane
        {
            float p[4];
            int nearest[3];
            int farthest[3];
        };
        // An entry the visible traversal has yet to decide: its list and
        // place, the list's range and whether its node lies inside the
        // frustum.
        struct PendingEntry
        {
            OctreeEntityList* list;
            size_t index;
            int range;
            bool accept;
        };
        // One visible traversal: the view, the callback and the frustum's
        // face planes; the entries found but not yet decided, oldest first,
        // while the view lets entries be decided a few behind the walk (their
        // entities are fetched from memory meanwhile).
        struct Walk
        {
            static constexpr int Lookahead = 16;
            OctreeView& view;
            VisibleCallback callback;
            void* extra;
            const WalkPlane* planes;
            int planecount;
            bool defer = false;
            // The view may pass over nodes (see OctreeView::CanDeferEntities).
            bool skipchains = false;
            PendingEntry pending[Lookahead] = {};
            int first = 0;
            int waiting = 0;
        };
        // Decides an entry (as it stands now) and reports its entity when
        // the view may see it.
        static void Decide(Walk& walk, const PendingEntry& item);
        // Queues an entry for deciding, deciding the oldest when the queue
        // is full (or at once when the view lets nothing wait).
        static void Queue(Walk& walk, const PendingEntry& item);
        // Takes the oldest queued entry off the queue and decides it.
        static void DecideOldest(Walk& walk);
        // Decides every queued entry, oldest first.
        static void Drain(Walk& walk);
        // The visible traversal below a node; inside is set once a node lies
        // wholly inside the frustum, which then holds for all below it.
        void VisitVisible(Walk& walk, bool inside);
        // True when nothing is left in this subtree.
        bool Unused() const;
        // Frees this node when it is unused, then its ancestors likewise;
        // true when this node went.
        bool Prune();
        // Frees the contents once nothing is left in them (no walk running).
        void Tidy();
        // Brings firstentries up to date.
        void NoteEntries();
        // The node holding the only entity of this subtree (which must hold
        // exactly one).
        OctreeNode* SoleLeaf() const;
        // Brings soleleaf of every ancestor up to date after a change here.
        void NoteSole();
        // The visible traversal of a node reached past a chain of nodes that
        // lead only to it.
        void VisitSole(Walk& walk, bool inside);
        // Starts fetching the node's own entries.
        void PrefetchEntries() const;
        // Queues the node's entries in lists of range lowest and above (and
        // the always-seen list); accept passes the frustum test for them.
        void QueueEntries(Walk& walk, int lowest, bool accept);
        void Fill(OctreeEntityList::Entry& entry, Entity* entity);
        // The entity's entry in this node; null when it has none here.
        OctreeEntityList::Entry* EntryOf(Entity* entity);
        // Adds delta to lightcarriers of this node and every ancestor.
        void AddLightCarriers(int delta);
    };
}
