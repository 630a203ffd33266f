#include "scene/OctreeNode.h"

#include "geometry/ConvexHull.h"
#include "geometry/Face.h"
#include "graphics/OcclusionQuery.h"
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

    OctreeNode* OctreeNode::Create(const AABB& box, int levels) { return new OctreeNode(box, levels); }

    // Nodes are made by the thousand, belong to their tree alone and are never
    // shared or counted, so they stay out of the registry of live objects.
    OctreeNode::OctreeNode(const AABB& box, int levels) : Object(ValueTag{}), box(box), levels(levels)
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
            const int slot = index[0] * 4 + index[1] * 2 + index[2];
            parent->children[slot] = nullptr;
            parent->childtotals[slot] = 0;
        }
        // The node's queries die with it: each leaves its camera's lists
        // and this map.
        while (!occlusionqueries.empty()) delete occlusionqueries.begin()->second;
    }

    OctreeNode* OctreeNode::FindChild(int i, int j, int k) const { return children[i * 4 + j * 2 + k]; }

    OctreeNode* OctreeNode::GetChild(int i, int j, int k)
    {
        OctreeNode*& child = children[i * 4 + j * 2 + k];
        if (!child)
        {
            const Vec3 half = (box.max - box.min) * 0.5f;
            AABB childbox;
            childbox.min = box.min;
            if (i) childbox.min.x += half.x;
            if (j) childbox.min.y += half.y;
            if (k) childbox.min.z += half.z;
            childbox.max = childbox.min + half;
            childbox.Update();
            child = new OctreeNode(childbox, levels - 1);
            child->parent = this;
            child->graphicsdriver = graphicsdriver;
            child->index[0] = i;
            child->index[1] = j;
            child->index[2] = k;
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
                        OctreeNode* child = GetChild(i, j, k);
                        if (child->box.ContainsAABB(target)) return child->FindNode(target);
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
                        OctreeNode* child = GetChild(i, j, k);
                        if (child->box.IntersectsPoint(point, 0.0f)) return child->FindNodeForPoint(point);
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
                node->parent->childtotals[node->index[0] * 4 + node->index[1] * 2 + node->index[2]] += total;
        }
    }

    void OctreeNode::AddEntity(Entity* entity)
    {
        int deltas[ViewRanges] = {};
        const int list = ListOf(entity);
        deltas[list] = 1;
        if (IsPlacedLight(entity))
        {
            lights.PushFront(entity);
            deltas[4] = 1;
        }
        AddCounts(deltas[0], deltas[1], deltas[2], deltas[3], deltas[4]);
        entities[list].PushFront(entity);
        entity->octreenode = this;
    }

    void OctreeNode::RemoveEntity(Entity* entity)
    {
        int deltas[ViewRanges] = {};
        const int list = ListOf(entity);
        deltas[list] = -1;
        if (IsPlacedLight(entity))
        {
            // The light leaves the light list with the node, so the list never
            // keeps a light that lives elsewhere or no longer lives.
            lights.Remove(entity);
            deltas[4] = -1;
        }
        AddCounts(deltas[0], deltas[1], deltas[2], deltas[3], deltas[4]);
        entities[list].Remove(entity);
        entity->octreenode = nullptr;
    }

    void OctreeNode::ForEachNodeInAABBDo(const AABB& region, NodeCallback callback, void* extra)
    {
        callback(this, region, extra);
        for (OctreeNode* child : children)
            if (child && child->box.IntersectsAABB(region, 0.0f)) child->ForEachNodeInAABBDo(region, callback, extra);
    }

    void OctreeNode::ForEachEntityInAABBDo(const AABB& region, EntityCallback callback, void* extra)
    {
        for (OctreeNode* child : children)
            if (child && child->box.IntersectsAABB(region, 0.0f)) child->ForEachEntityInAABBDo(region, callback, extra);
        for (auto& list : entities)
        {
            list.ForEach([&](Entity* entity) {
                if (entity->recursiveaabbdirty) entity->UpdateAABB(Entity::RecursiveAABB);
                if (entity->recursiveaabb.IntersectsAABB(region, 0.0f)) callback(entity, extra);
            });
        }
    }

    void OctreeNode::ForEachLightDo(const AABB& region, LightCallback callback, void* extra)
    {
        for (OctreeNode* child : children)
            if (child && child->counts[4] != 0 && child->box.IntersectsAABB(region, 0.0f))
                child->ForEachLightDo(region, callback, extra);
        lights.ForEach([&](Entity* light) {
            if (light->recursiveaabb.IntersectsAABB(region, 0.0f)) callback(light, extra);
        });
    }

    namespace
    {
        enum class Side
        {
            Outside,
            Straddles,
            Inside
        };

        // Where a box (min, max as six floats) lies against the hull's face
        // planes (normals point out of the hull): wholly in front of one
        // plane is outside, wholly behind every plane is inside. A
        // straddling box may still miss a convex hull; the hull's own test
        // settles that.
        Side Classify(ConvexHull* hull, const float* b)
        {
            bool inside = true;
            for (Face* face : hull->faces)
            {
                const Plane& p = face->plane;
                const float nearest = p.x * (p.x > 0 ? b[0] : b[3]) + p.y * (p.y > 0 ? b[1] : b[4]) +
                                      p.z * (p.z > 0 ? b[2] : b[5]) + p.d;
                if (nearest > 0) return Side::Outside;
                const float farthest = p.x * (p.x > 0 ? b[3] : b[0]) + p.y * (p.y > 0 ? b[4] : b[1]) +
                                       p.z * (p.z > 0 ? b[5] : b[2]) + p.d;
                if (farthest > 0) inside = false;
            }
            return inside ? Side::Inside : Side::Straddles;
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
        VisitVisible(view, callback, extra, false);
    }

    void OctreeNode::VisitVisible(OctreeView& view, VisibleCallback callback, void* extra, bool inside)
    {
        ++view.nodesvisited;
        const float distance = Distance(bounds, view.position);

        // The lowest view range that can be seen from this distance; the
        // last test that holds wins.
        int lowest = 4;
        if (view.farrange > distance) lowest = 3;
        if (view.viewdistance[2] > distance) lowest = 2;
        if (view.viewdistance[1] > distance) lowest = 1;
        if (view.viewdistance[0] > distance) lowest = 0;

        if (counts[4] == 0 && lowest <= 3)
        {
            bool any = false;
            for (int range = lowest; range <= 3; ++range) any = any || counts[range] != 0;
            if (!any) return;
        }

        for (int slot = 0; slot < 8; ++slot)
        {
            // A subtree that holds nothing is not worth a frustum test.
            OctreeNode* child = children[slot];
            if (!child || childtotals[slot] == 0) continue;
            bool childinside = inside || !view.frustum;
            if (!childinside)
            {
                // Inside the frustum, every descendant is too: no more tests
                // below.
                const Side side = Classify(view.frustum, child->bounds);
                if (side == Side::Outside) continue;
                if (side == Side::Straddles && !view.frustum->IntersectsAABB(child->box)) continue;
                childinside = side == Side::Inside;
            }
            // A child hidden behind others in an earlier frame is skipped
            // with everything below it.
            if (view.NodeOccluded(child)) continue;
            child->VisitVisible(view, callback, extra, childinside);
        }

        if (view.drawboxes) view.DrawBox(box);

        for (int range = 0; range < ViewRanges; ++range)
        {
            if ((range < 4 && range < lowest) || entities[range].Empty()) continue;
            entities[range].ForEach([&](Entity* entity) {
                if (entity->renderablecount > 0 && !entity->Hidden() && !view.CullEntity(entity))
                    callback(view.camera, entity, extra);
            });
        }
    }

    bool OctreeNode::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, int filter)
    {
        Vec3 end = p1;
        bool hit = false;
        for (OctreeNode* child : children)
        {
            if (!child || !child->box.IntersectsLine(p0, end, radius)) continue;
            if (!child->Pick(p0, end, pick, radius, closest, filter)) continue;
            if (!closest) return true;
            hit = true;
            end = pick.position;
            if (end == p0) return true;
        }
        for (auto& list : entities)
        {
            std::remove_reference_t<decltype(list)>::Cursor cursor(list);
            while (Entity* entity = cursor.Next())
            {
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
