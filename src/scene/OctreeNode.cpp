#include "scene/OctreeNode.h"

#include "geometry/ConvexHull.h"
#include "geometry/Face.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/OcclusionQuery.h"
#include "scene/Camera.h"
#include "scene/OctreeView.h"
#include "scene/PickInfo.h"

#include <cmath>
#include <type_traits>

namespace Quorvane
{
    namespace
    {
        bool IsPlacedLight(Entity* entity)
        {
            const int id = entity->GetClass();
            return id == Object::PointLightClass || id == Object::SpotLightClass;
        }

        // A view range outside the five lists is refused when it is set; a
        // damaged value still lands in a list rather than outside the array.
        int ListOf(const Entity* entity)
        {
            const int range = entity->viewrange;
            return range < 0 ? 0 : range >= OctreeNode::ViewRanges ? OctreeNode::ViewRanges - 1 : range;
        }
    }

    int OctreeNode::walkers = 0;
    unsigned long OctreeNode::additions = 0;
    OctreeNode* OctreeNode::retired = nullptr;

    void OctreeNode::DeleteRoot(OctreeNode* root)
    {
        if (!root) return;
        if (walkers == 0)
        {
            delete root;
            return;
        }
        root->parent = retired;
        retired = root;
    }

    void OctreeNode::FreeRetired()
    {
        while (OctreeNode* root = retired)
        {
            retired = root->parent;
            root->parent = nullptr;
            delete root;
        }
    }

    namespace
    {
        // The bounds (min, then max) of child (i, j, k) of a node whose box
        // has those bounds, computed as the child's box is made.
        inline void ChildBounds(const float* box, int i, int j, int k, float* b)
        {
            const float half[3] = {(box[3] - box[0]) * 0.5f, (box[4] - box[1]) * 0.5f, (box[5] - box[2]) * 0.5f};
            float min[3] = {box[0], box[1], box[2]};
            if (i) min[0] += half[0];
            if (j) min[1] += half[1];
            if (k) min[2] += half[2];
            for (int axis = 0; axis < 3; ++axis)
            {
                b[axis] = min[axis];
                b[3 + axis] = min[axis] + half[axis];
            }
        }

        // AABB::IntersectsAABB with margin 0, for a box given as six floats.
        bool BoundsMeet(const float* b, const AABB& region)
        {
            if (region.min.x > b[3] || region.min.y > b[4] || region.min.z > b[5]) return false;
            if (region.max.x < b[0] || region.max.y < b[1] || region.max.z < b[2]) return false;
            return true;
        }

        bool BoundsHold(const float* b, const Vec3& p)
        {
            return p.x >= b[0] && p.y >= b[1] && p.z >= b[2] && p.x <= b[3] && p.y <= b[4] && p.z <= b[5];
        }

        // Packs a list whose removed entries outnumber its live ones,
        // keeping the order; empties it whole when nothing is left.
        void Pack(OctreeEntityList& list)
        {
            const size_t size = list.entries.size();
            if (list.live == 0)
            {
                std::vector<OctreeEntityList::Entry>().swap(list.entries);
                return;
            }
            if (size - static_cast<size_t>(list.live) <= static_cast<size_t>(list.live)) return;
            size_t kept = 0;
            for (size_t n = 0; n < size; ++n)
            {
                if (!list.entries[n].entity) continue;
                if (kept != n) list.entries[kept] = list.entries[n];
                list.entries[kept].entity->octreeslot = static_cast<int>(kept);
                ++kept;
            }
            list.entries.resize(kept);
        }
    }

    namespace
    {
        // Freed nodes are kept for the next ones; the blocks are never given
        // back (the octree of a world that held many entities is likely to
        // hold many again).
        struct NodePool
        {
            static constexpr std::size_t PerBlock = 256;
            std::size_t size = 0;
            void* free = nullptr;
            char* next = nullptr;
            char* end = nullptr;
        };

        NodePool& Pool()
        {
            static auto* pool = new NodePool;
            return *pool;
        }
    }

    void* OctreeNode::operator new(std::size_t size)
    {
        NodePool& pool = Pool();
        const std::size_t slot = (size + 15) & ~std::size_t(15);
        if (pool.size != 0 && pool.size != slot) return ::operator new(size);
        pool.size = slot;
        if (pool.free)
        {
            void* node = pool.free;
            pool.free = *static_cast<void**>(node);
            return node;
        }
        if (pool.next == pool.end)
        {
            pool.next = static_cast<char*>(::operator new(slot * NodePool::PerBlock, std::align_val_t(64)));
            pool.end = pool.next + slot * NodePool::PerBlock;
        }
        void* node = pool.next;
        pool.next += slot;
        return node;
    }

    void OctreeNode::operator delete(void* pointer, std::size_t size)
    {
        NodePool& pool = Pool();
        const std::size_t slot = (size + 15) & ~std::size_t(15);
        if (!pointer) return;
        if (pool.size != slot)
        {
            ::operator delete(pointer);
            return;
        }
        *static_cast<void**>(pointer) = pool.free;
        pool.free = pointer;
    }

    Entity* OctreeEntityList::Front() const
    {
        for (size_t n = entries.size(); n-- > 0;)
            if (entries[n].entity) return entries[n].entity;
        return nullptr;
    }

    OctreeNode* OctreeNode::Create(const AABB& box, int levels) { return new OctreeNode(box, levels); }

    // Nodes are made by the thousand, belong to their tree alone and are never
    // shared or counted, so they stay out of the registry of live objects.
    OctreeNode::OctreeNode(const AABB& box, int levels)
        : Object(ValueTag{}), levels(static_cast<signed char>(levels < 0 ? 0 : levels > 127 ? 127 : levels))
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            bounds[axis] = box.min[axis];
            bounds[3 + axis] = box.max[axis];
        }
    }

    OctreeNode::~OctreeNode() noexcept(false)
    {
        for (OctreeNode*& child : children)
        {
            // The child's destructor clears its own slot.
            if (child) delete child;
        }
        if (parent)
        {
            parent->children[slot] = nullptr;
            parent->childtotals[slot] = 0;
            parent->childmask &= static_cast<unsigned char>(~(1u << slot));
            parent->soleleaf[slot] = nullptr;
        }
        // The node's queries die with it: each leaves its camera's lists
        // and this map.
        while (!occlusionqueries.empty()) delete occlusionqueries.begin()->second;
    }

    OcclusionQuery* OctreeNode::GetOcclusionQuery(Camera* camera)
    {
        if (!camera) return nullptr;
        auto found = occlusionqueries.find(camera);
        if (found != occlusionqueries.end()) return found->second;
        GraphicsDriver* driver = GetGraphicsDriver();
        if (!driver) driver = camera->graphicsdriver;
        OcclusionQuery* query = driver ? driver->CreateOcclusionQuery() : nullptr;
        if (!query) return nullptr;
        occlusionqueries[camera] = query;
        query->Attach(camera, nullptr, this);
        return query;
    }

    GraphicsDriver* OctreeNode::GetGraphicsDriver() const
    {
        const OctreeNode* node = this;
        while (node->parent) node = node->parent;
        return node->graphicsdriver;
    }

    AABB OctreeNode::GetBox() const
    {
        AABB box;
        box.min = Vec3(bounds[0], bounds[1], bounds[2]);
        box.max = Vec3(bounds[3], bounds[4], bounds[5]);
        box.Update();
        return box;
    }

    const OctreeEntityList& OctreeNode::GetEntities(int range) const
    {
        static const OctreeEntityList* none = new OctreeEntityList;
        return contents && range >= 0 && range < ViewRanges ? contents->entities[range] : *none;
    }

    Entity* OctreeNode::GetFirstLight() const { return contents ? contents->lights.Front() : nullptr; }

    OctreeNode* OctreeNode::FindChild(int i, int j, int k) const { return children[i * 4 + j * 2 + k]; }

    OctreeNode* OctreeNode::GetChild(int i, int j, int k)
    {
        OctreeNode*& child = children[i * 4 + j * 2 + k];
        if (!child)
        {
            float b[6];
            ChildBounds(bounds, i, j, k, b);
            AABB childbox;
            childbox.min = Vec3(b[0], b[1], b[2]);
            childbox.max = Vec3(b[3], b[4], b[5]);
            child = new OctreeNode(childbox, levels - 1);
            child->parent = this;
            child->slot = static_cast<unsigned char>(i * 4 + j * 2 + k);
        }
        return child;
    }

    OctreeNode* OctreeNode::FindNode(const AABB& target)
    {
        if (levels > 0)
        {
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    for (int k = 0; k < 2; ++k)
                    {
                        float b[6];
                        ChildBounds(bounds, i, j, k, b);
                        if (Contains(b, target)) return GetChild(i, j, k)->FindNode(target);
                    }
        }
        return this;
    }

    OctreeNode* OctreeNode::FindNodeForPoint(const Vec3& point)
    {
        if (levels > 0)
        {
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    for (int k = 0; k < 2; ++k)
                    {
                        float b[6];
                        ChildBounds(bounds, i, j, k, b);
                        if (!BoundsHold(b, point)) continue;
                        OctreeNode* found = GetChild(i, j, k)->FindNodeForPoint(point);
                        // A path made only for this answer holds nothing: it
                        // goes with the next pruning.
                        if (found->Unused())
                            for (OctreeNode* n = found; n && !n->prunepending; n = n->parent) n->prunepending = true;
                        return found;
                    }
        }
        return this;
    }

    void OctreeNode::AddCounts(int d0, int d1, int d2, int d3, int d4)
    {
        const int total = d0 + d1 + d2 + d3 + d4;
        for (OctreeNode* node = this; node; node = node->parent)
        {
            node->counts[0] += d0;
            node->counts[1] += d1;
            node->counts[2] += d2;
            node->counts[3] += d3;
            node->counts[4] += d4;
            if (node->parent)
            {
                const int slot = node->slot;
                int& childtotal = node->parent->childtotals[slot];
                childtotal += total;
                if (childtotal != 0)
                    node->parent->childmask |= static_cast<unsigned char>(1u << slot);
                else
                    node->parent->childmask &= static_cast<unsigned char>(~(1u << slot));
            }
        }
    }

    void OctreeNode::Fill(OctreeEntityList::Entry& entry, Entity* entity)
    {
        entry.entity = entity;
        const AABB& b = entity->recursiveaabb;
        entry.bounds[0] = b.min.x;
        entry.bounds[1] = b.min.y;
        entry.bounds[2] = b.min.z;
        entry.bounds[3] = b.max.x;
        entry.bounds[4] = b.max.y;
        entry.bounds[5] = b.max.z;
        entry.center[0] = b.center.x;
        entry.center[1] = b.center.y;
        entry.center[2] = b.center.z;
        entry.radius = b.radius;
        entry.renderablecount = entity->renderablecount;
        entry.lightcount = entity->lightcount;
        entry.stale = entity->recursiveaabbdirty;
        entry.hidden = entity->Hidden();
    }

    inline OctreeEntityList::Entry* OctreeNode::EntryOf(Entity* entity)
    {
        if (!contents) return nullptr;
        std::vector<OctreeEntityList::Entry>& entries = contents->entities[ListOf(entity)].entries;
        const int slot = entity->octreeslot;
        if (slot < 0 || slot >= static_cast<int>(entries.size()) || entries[slot].entity != entity) return nullptr;
        return &entries[slot];
    }

    inline void OctreeNode::AddLightCarriers(int delta)
    {
        for (OctreeNode* node = this; node; node = node->parent) node->lightcarriers += delta;
    }

    void OctreeNode::AddEntity(Entity* entity)
    {
        int deltas[ViewRanges] = {};
        const int list = ListOf(entity);
        deltas[list] = 1;
        ++additions;
        if (!contents) contents = std::make_unique<Contents>();
        if (IsPlacedLight(entity))
        {
            contents->lights.PushFront(entity);
            deltas[4] = 1;
        }
        AddCounts(deltas[0], deltas[1], deltas[2], deltas[3], deltas[4]);
        OctreeEntityList& entries = contents->entities[list];
        entries.entries.emplace_back();
        Fill(entries.entries.back(), entity);
        ++entries.live;
        listmask |= static_cast<unsigned char>(1u << list);
        entity->octreeslot = static_cast<int>(entries.entries.size()) - 1;
        entity->octreenode = this;
        NoteEntries();
        NoteSole();
        if (entity->lightcount > 0) AddLightCarriers(1);
    }

    void OctreeNode::RemoveEntity(Entity* entity)
    {
        int deltas[ViewRanges] = {};
        const int list = ListOf(entity);
        deltas[list] = -1;
        if (!contents) return;
        if (IsPlacedLight(entity))
        {
            // The light leaves the light list with the node, so the list never
            // keeps a light that lives elsewhere or no longer lives.
            contents->lights.Remove(entity);
            deltas[4] = -1;
        }
        AddCounts(deltas[0], deltas[1], deltas[2], deltas[3], deltas[4]);
        OctreeEntityList& entries = contents->entities[list];
        if (OctreeEntityList::Entry* entry = EntryOf(entity))
        {
            if (entry->lightcount > 0) AddLightCarriers(-1);
            entry->entity = nullptr;
            if (--entries.live == 0) listmask &= static_cast<unsigned char>(~(1u << list));
            NoteEntries();
        }
        NoteSole();
        entity->octreenode = nullptr;
        entity->octreeslot = -1;
        if (walkers == 0)
        {
            Pack(entries);
            if (!Prune())
            {
                Tidy();
                NoteEntries();
            }
        }
        else
        {
            for (OctreeNode* node = this; node && !node->prunepending; node = node->parent) node->prunepending = true;
        }
    }

    void OctreeNode::MarkStale(Entity* entity)
    {
        if (OctreeEntityList::Entry* entry = EntryOf(entity)) entry->stale = true;
    }

    void OctreeNode::Refresh(Entity* entity)
    {
        OctreeEntityList::Entry* entry = EntryOf(entity);
        if (!entry) return;
        const int before = entry->lightcount;
        Fill(*entry, entity);
        if ((before > 0) != (entry->lightcount > 0)) AddLightCarriers(entry->lightcount > 0 ? 1 : -1);
    }

    void OctreeNode::LightCountChanged(Entity* entity)
    {
        OctreeEntityList::Entry* entry = EntryOf(entity);
        if (!entry) return;
        const bool had = entry->lightcount > 0;
        entry->lightcount = entity->lightcount;
        if (had != (entry->lightcount > 0)) AddLightCarriers(had ? -1 : 1);
    }

    void OctreeNode::Move(Entity* entity, OctreeNode* from, OctreeNode* to)
    {
        {
            // The destination may be an empty node just made, or an ancestor
            // that the removal empties: nothing is freed before the entity
            // is in.
            WalkGuard guard;
            if (from) from->RemoveEntity(entity);
            to->AddEntity(entity);
        }
        if (from && walkers == 0) from->Prune();
    }

    bool OctreeNode::Unused() const
    {
        if (!parent) return false;
        for (int count : counts)
            if (count != 0) return false;
        return !contents || contents->lights.Empty();
    }

    OctreeNode* OctreeNode::SoleLeaf() const
    {
        if (listmask) return const_cast<OctreeNode*>(this);
        // A bit of childmask is set exactly while that child's total is not 0.
        return childmask ? soleleaf[__builtin_ctz(childmask)] : nullptr;
    }

    void OctreeNode::NoteSole()
    {
        for (OctreeNode* node = this; node->parent; node = node->parent)
        {
            OctreeNode* up = node->parent;
            const int slot = node->slot;
            up->soleleaf[slot] = up->childtotals[slot] == 1 ? node->SoleLeaf() : nullptr;
        }
    }

    void OctreeNode::NoteEntries()
    {
        firstentries = nullptr;
        if (!contents || !listmask) return;
        firstentries = contents->entities[__builtin_ctz(listmask)].entries.data();
    }

    void OctreeNode::Tidy()
    {
        if (!contents || walkers != 0 || !contents->lights.Empty()) return;
        for (const OctreeEntityList& list : contents->entities)
            if (!list.entries.empty()) return;
        contents.reset();
    }

    bool OctreeNode::Prune()
    {
        if (!Unused()) return false;
        OctreeNode* node = this;
        while (node && node->Unused())
        {
            OctreeNode* up = node->parent;
            delete node;
            node = up;
        }
        return true;
    }

    void OctreeNode::PruneEmpty()
    {
        if (!prunepending || walkers != 0) return;
        prunepending = false;
        if (contents)
            for (OctreeEntityList& list : contents->entities) Pack(list);
        Tidy();
        NoteEntries();
        for (OctreeNode* child : children)
        {
            if (!child || !child->prunepending) continue;
            child->PruneEmpty();
            if (child->Unused()) delete child;
        }
    }

    int OctreeNode::CountNodes() const
    {
        int total = 1;
        for (const OctreeNode* child : children)
            if (child) total += child->CountNodes();
        return total;
    }

    void OctreeNode::ForEachNodeInAABBDo(const AABB& region, NodeCallback callback, void* extra)
    {
        WalkGuard guard;
        callback(this, region, extra);
        for (OctreeNode* child : children)
            if (child && BoundsMeet(child->bounds, region)) child->ForEachNodeInAABBDo(region, callback, extra);
    }

    void OctreeNode::ForEachEntityInAABBDo(const AABB& region, EntityCallback callback, void* extra)
    {
        WalkGuard guard;
        for (OctreeNode* child : children)
            if (child && BoundsMeet(child->bounds, region)) child->ForEachEntityInAABBDo(region, callback, extra);
        if (!contents) return;
        for (auto& list : contents->entities)
        {
            list.ForEach([&](Entity* entity) {
                if (entity->recursiveaabbdirty) entity->UpdateAABB(Entity::RecursiveAABB);
                if (entity->recursiveaabb.IntersectsAABB(region, 0.0f)) callback(entity, extra);
            });
        }
    }

    void OctreeNode::ForEachLightCarrierDo(const AABB& region, EntityCallback callback, void* extra)
    {
        WalkGuard guard;
        for (OctreeNode* child : children)
            if (child && child->lightcarriers > 0 && BoundsMeet(child->bounds, region))
                child->ForEachLightCarrierDo(region, callback, extra);
        if (!contents) return;
        for (auto& list : contents->entities)
        {
            for (size_t n = list.entries.size(); n-- > 0;)
            {
                if (n >= list.entries.size()) continue;
                const OctreeEntityList::Entry& entry = list.entries[n];
                Entity* entity = entry.entity;
                if (!entity || (!entry.stale && entry.lightcount <= 0) || entity->lightcount <= 0) continue;
                if (entity->recursiveaabbdirty) entity->UpdateAABB(Entity::RecursiveAABB);
                if (entity->recursiveaabb.IntersectsAABB(region, 0.0f)) callback(entity, extra);
            }
        }
    }

    void OctreeNode::ForEachLightDo(const AABB& region, LightCallback callback, void* extra)
    {
        WalkGuard guard;
        for (OctreeNode* child : children)
            if (child && child->counts[4] != 0 && BoundsMeet(child->bounds, region))
                child->ForEachLightDo(region, callback, extra);
        if (!contents) return;
        contents->lights.ForEach([&](Entity* light) {
            if (light->recursiveaabb.IntersectsAABB(region, 0.0f)) callback(light, extra);
        });
    }

    namespace
    {
        enum class Side
        {
            Outside,
            // Across exactly one plane and behind all others: the corner
            // nearest that plane's back lies behind every plane, inside the
            // hull, and the hull's own test finds it there.
            StraddlesOne,
            Straddles,
            Inside
        };

        // Where a box (min, max as six floats) lies against the hull's face
        // planes (four floats each; normals point out of the hull): wholly
        // in front of one plane is outside, wholly behind every plane is
        // inside. A straddling box may still miss a convex hull; the hull's
        // own test settles that.
        template <typename WalkPlane>
        Side ClassifyPlanes(const WalkPlane* planes, int count, const float* b)
        {
            int across = 0;
            for (int n = 0; n < count; ++n)
            {
                const float* p = planes[n].p;
                const int* near = planes[n].nearest;
                const float nearest = p[0] * b[near[0]] + p[1] * b[near[1]] + p[2] * b[near[2]] + p[3];
                if (nearest > 0) return Side::Outside;
                const int* far = planes[n].farthest;
                const float farthest = p[0] * b[far[0]] + p[1] * b[far[1]] + p[2] * b[far[2]] + p[3];
                if (farthest > 0) ++across;
            }
            return across == 0 ? Side::Inside : across == 1 ? Side::StraddlesOne : Side::Straddles;
        }

        // Distance from a point to the box (min, max as six floats); 0 on
        // or inside it.
        float Distance(const float* b, const Vec3& p)
        {
            float sum = 0.0f;
            for (int axis = 0; axis < 3; ++axis)
            {
                const float v = p[axis];
                const float d = v < b[axis] ? b[axis] - v : v > b[3 + axis] ? v - b[3 + axis] : 0.0f;
                sum += d * d;
            }
            return std::sqrt(sum);
        }
    }

    void OctreeNode::ForEachVisibleEntityDo(OctreeView& view, VisibleCallback callback, void* extra)
    {
        WalkGuard guard;
        // The frustum's face planes as plain floats, with the corners each
        // one tests.
        std::vector<WalkPlane> planes;
        if (view.frustum)
        {
            planes.reserve(view.frustum->faces.size());
            for (Face* face : view.frustum->faces)
            {
                const Plane& p = face->plane;
                WalkPlane plane{{p.x, p.y, p.z, p.d}, {0, 1, 2}, {3, 4, 5}};
                const float normal[3] = {p.x, p.y, p.z};
                for (int axis = 0; axis < 3; ++axis)
                {
                    plane.nearest[axis] = normal[axis] > 0 ? axis : 3 + axis;
                    plane.farthest[axis] = normal[axis] > 0 ? 3 + axis : axis;
                }
                planes.push_back(plane);
            }
        }
        Walk walk{view, callback, extra, planes.data(), static_cast<int>(planes.size())};
        walk.defer = view.CanDeferEntities();
        walk.skipchains = walk.defer;
        VisitVisible(walk, false);
        Drain(walk);
    }

    void OctreeNode::ForEachVisibleEntityDo(Camera* camera, VisibleCallback callback, void* extra)
    {
        if (!camera || !camera->frustum) return;
        // A callback may release the camera: it lives until the walk ends.
        // One that deletes it by force ends the walk.
        camera->AddRef();
        CameraView view(camera);
        ForEachVisibleEntityDo(view, callback, extra);
        if (!view.camera) return;
        camera->nodesvisited += view.nodesvisited;
        camera->Release();
    }

    namespace
    {
        // The frustum test of an entity's box (as its copy in an entry): the
        // planes settle a box wholly in front of one of them; otherwise the
        // hull's own tests decide, as the entity test does.
        template <typename WalkPlane>
        bool InFrustum(ConvexHull* hull, const WalkPlane* planes, int planecount, const OctreeEntityList::Entry& entry)
        {
            const Side side = ClassifyPlanes(planes, planecount, entry.bounds);
            if (side == Side::Outside) return false;
            // Behind every face plane, or with a corner behind all of them:
            // the hull's own tests find it inside.
            if (side == Side::Inside || side == Side::StraddlesOne) return true;
            if (!hull->IntersectsPoint(entry.center[0], entry.center[1], entry.center[2], entry.radius)) return false;
            AABB box;
            box.min = Vec3(entry.bounds[0], entry.bounds[1], entry.bounds[2]);
            box.max = Vec3(entry.bounds[3], entry.bounds[4], entry.bounds[5]);
            box.size = box.max - box.min;
            box.center = Vec3(entry.center[0], entry.center[1], entry.center[2]);
            box.radius = entry.radius;
            return hull->IntersectsAABB(box);
        }

        // The lowest view range that can be seen from this distance; the
        // last test that holds wins.
        int LowestRange(const OctreeView& view, float distance)
        {
            int lowest = 4;
            if (view.farrange > distance) lowest = 3;
            if (view.viewdistance[2] > distance) lowest = 2;
            if (view.viewdistance[1] > distance) lowest = 1;
            if (view.viewdistance[0] > distance) lowest = 0;
            return lowest;
        }

        // The view-range rule on an entry of list range.
        bool BeyondRange(const OctreeView& view, int range, const OctreeEntityList::Entry& entry)
        {
            if (range == 4) return false;
            const float distance = view.position.DistanceToPoint(Vec3(entry.center[0], entry.center[1], entry.center[2]));
            if (range == Entity::MaxViewRange) return distance > view.farrange + entry.radius;
            return distance > view.viewdistance[range];
        }
    }

    void OctreeNode::VisitVisible(Walk& walk, bool inside)
    {
        OctreeView& view = walk.view;
        ++view.nodesvisited;
        const int lowest = LowestRange(view, Distance(bounds, view.position));

        if (counts[4] == 0 && lowest <= 3)
        {
            bool any = false;
            for (int range = lowest; range <= 3; ++range) any = any || counts[range] != 0;
            if (!any) return;
        }

        // The node's own entries are read after the children: fetch them
        // meanwhile.
        PrefetchEntries();

        // The children to visit are chosen first, from boxes computed here
        // (as each child's box was made), and fetched together; then each is
        // visited in child order.
        OctreeNode* visit[8];
        OctreeNode* sole[8];
        bool visitinside[8];
        int visits = 0;
        for (unsigned mask = childmask; mask; mask &= mask - 1)
        {
            // A subtree that holds nothing is not worth a frustum test: only
            // children whose totals are not 0 are looked at.
            const int slot = __builtin_ctz(mask);
            OctreeNode* child = children[slot];
            if (!child) continue;
            bool childinside = inside || !view.frustum;
            if (!childinside)
            {
                // Inside the frustum, every descendant is too: no more tests
                // below.
                float b[6];
                ChildBounds(bounds, slot >> 2, (slot >> 1) & 1, slot & 1, b);
                const Side side = ClassifyPlanes(walk.planes, walk.planecount, b);
                if (side == Side::Outside) continue;
                if (side == Side::Straddles)
                {
                    AABB childbox;
                    childbox.min = Vec3(b[0], b[1], b[2]);
                    childbox.max = Vec3(b[3], b[4], b[5]);
                    childbox.Update();
                    if (!view.frustum->IntersectsAABB(childbox)) continue;
                }
                childinside = side == Side::Inside;
            }
            // A child leading to one entity only is passed over to the node
            // that holds it, when the view allows.
            OctreeNode* target = walk.skipchains && childtotals[slot] == 1 && soleleaf[slot] ? soleleaf[slot] : child;
            const char* line = reinterpret_cast<const char*>(target);
            for (int offset = 0; offset < 256; offset += 64) __builtin_prefetch(line + offset);
            visit[visits] = child;
            sole[visits] = target;
            visitinside[visits] = childinside;
            ++visits;
        }
        for (int v = 0; v < visits; ++v)
        {
            if (view.stopped) return;
            // A child hidden behind others in an earlier frame is skipped
            // with everything below it.
            if (view.NodeOccluded(this, visit[v])) continue;
            // Reports before this one may have placed entities: then every
            // node is walked again.
            if (walk.skipchains && sole[v] != visit[v])
                sole[v]->VisitSole(walk, visitinside[v]);
            else
                visit[v]->VisitVisible(walk, visitinside[v]);
        }

        if (view.stopped) return;
        if (view.drawboxes) view.DrawBox(GetBox());

        // Every entity placed in a node other than the root lies inside the
        // node's box (a stale entry aside): in a node inside the frustum, it
        // is inside too.
        QueueEntries(walk, lowest, inside && parent != nullptr);
    }

    void OctreeNode::PrefetchEntries() const
    {
        if (listmask)
        {
            __builtin_prefetch(contents.get());
            __builtin_prefetch(firstentries);
        }
    }

    void OctreeNode::QueueEntries(Walk& walk, int lowest, bool accept)
    {
        for (int range = 0; range < ViewRanges; ++range)
        {
            if ((range < 4 && range < lowest) || !(listmask & (1u << range))) continue;
            OctreeEntityList& list = contents->entities[range];
            for (size_t n = list.entries.size(); n-- > 0;)
            {
                if (walk.view.stopped) return;
                // Entries removed meanwhile are left empty: an empty one is
                // never filled again.
                if (n >= list.entries.size() || !list.entries[n].entity) continue;
                Queue(walk, PendingEntry{&list, n, range, accept});
            }
        }
    }

    inline void OctreeNode::DecideOldest(Walk& walk)
    {
        const PendingEntry oldest = walk.pending[walk.first];
        walk.first = (walk.first + 1) % Walk::Lookahead;
        --walk.waiting;
        Decide(walk, oldest);
    }

    void OctreeNode::Drain(Walk& walk)
    {
        while (walk.waiting > 0 && !walk.view.stopped) DecideOldest(walk);
    }

    void OctreeNode::VisitSole(Walk& walk, bool inside)
    {
        // Every node on the way holds this node's box: whatever the walk
        // would have decided there, the entity's own test and this node's
        // distance rule decide as well.
        OctreeView& view = walk.view;
        ++view.nodesvisited;
        PrefetchEntries();
        QueueEntries(walk, LowestRange(view, Distance(bounds, view.position)), inside);
    }

    void OctreeNode::Queue(Walk& walk, const PendingEntry& item)
    {
        if (!walk.defer)
        {
            Drain(walk);
            Decide(walk, item);
            return;
        }
        // Two steps of fetching while the entries ahead are decided: a new
        // entry is fetched; halfway through the queue, the entity of an
        // entry that may pass.
        __builtin_prefetch(item.list->entries.data() + item.index);
        if (walk.waiting >= Walk::Lookahead / 2)
        {
            const PendingEntry& middle =
                walk.pending[(walk.first + walk.waiting - Walk::Lookahead / 2) % Walk::Lookahead];
            if (middle.index < middle.list->entries.size())
            {
                const OctreeEntityList::Entry& entry = middle.list->entries[middle.index];
                if (entry.entity && (entry.stale || (entry.renderablecount > 0 && !entry.hidden)))
                {
                    const char* line = reinterpret_cast<const char*>(entry.entity);
                    for (int offset = 0; offset < 448; offset += 64) __builtin_prefetch(line + offset);
                }
            }
        }
        if (walk.waiting == Walk::Lookahead) DecideOldest(walk);
        walk.pending[(walk.first + walk.waiting) % Walk::Lookahead] = item;
        ++walk.waiting;
    }

    void OctreeNode::Decide(Walk& walk, const PendingEntry& item)
    {
        OctreeView& view = walk.view;
        if (view.stopped || item.index >= item.list->entries.size()) return;
        const OctreeEntityList::Entry& entry = item.list->entries[item.index];
        Entity* entity = entry.entity;
        if (!entity) return;
        if (entry.stale || !view.boxtests)
        {
            if (entity->renderablecount > 0 && !entity->Hidden() && !view.CullEntity(entity))
            {
                const unsigned long before = additions;
                walk.callback(view.camera, entity, walk.extra);
                if (additions != before) walk.defer = walk.skipchains = false;
            }
            return;
        }
        if (entry.renderablecount <= 0 || entry.hidden) return;
        // The entity test on the copy: the frustum (unless the node lies
        // inside it), then the view-range rule.
        if (!item.accept && view.frustum && !InFrustum(view.frustum, walk.planes, walk.planecount, entry))
        {
            view.EntityCulled(entity);
            return;
        }
        if (BeyondRange(view, item.range, entry))
        {
            view.EntityCulled(entity);
            return;
        }
        if (view.CullPassedEntity(entity)) return;
        const unsigned long before = additions;
        walk.callback(view.camera, entity, walk.extra);
        // A callback that placed entities may have put them in nodes the
        // walk has passed already: from now on each entry is decided as it
        // is found, as without the queue.
        if (additions != before) walk.defer = walk.skipchains = false;
    }

    bool OctreeNode::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, int filter)
    {
        WalkGuard guard;
        Vec3 end = p1;
        bool hit = false;
        for (OctreeNode* child : children)
        {
            if (!child || !child->GetBox().IntersectsLine(p0, end, radius)) continue;
            if (!child->Pick(p0, end, pick, radius, closest, filter)) continue;
            if (!closest) return true;
            hit = true;
            end = pick.position;
            if (end == p0) return true;
        }
        if (!contents) return hit;
        for (auto& list : contents->entities)
        {
            for (size_t n = list.entries.size(); n-- > 0;)
            {
                if (n >= list.entries.size()) continue;
                Entity* entity = list.entries[n].entity;
                if (!entity) continue;
                if (filter > 0 && !entity->CollidesWith(filter)) continue;
                if (entity->recursiveaabbdirty) entity->UpdateAABB(Entity::RecursiveAABB);
                if (!entity->recursiveaabb.IntersectsLine(p0, end, radius)) continue;
                if (!entity->Pick(p0, end, pick, radius, closest, true, filter)) continue;
                if (!closest) return true;
                hit = true;
                end = pick.position;
                if (end == p0) return true;
            }
        }
        return hit;
    }
}
