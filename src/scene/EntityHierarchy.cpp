// Entity hierarchy, bounding boxes, the octree queue and the moved queue.

#include "scene/Entity.h"

#include "foundation/Debug.h"
#include "physics/Body.h"
#include "physics/Shape.h"
#include "scene/Transform.h"
#include "scene/World.h"

namespace Quorvane
{
    namespace
    {
        // Component writes: the matrix update runs this for every moved
        // entity, and whole-value assignment also copies each value's header.
        void SetPoint(Vec3& v, float x, float y, float z)
        {
            v.x = x;
            v.y = y;
            v.z = z;
        }

        // Grows only min and max. The caller must run Update on the box once it is done widening,
        // or the values derived from the corners stay old.
        void Widen(AABB& box, const AABB& other)
        {
            for (int axis = 0; axis < 3; ++axis)
            {
                if (other.min[axis] < box.min[axis]) box.min[axis] = other.min[axis];
                if (other.max[axis] > box.max[axis]) box.max[axis] = other.max[axis];
            }
        }
    }

    // Moves the entity in two steps, out of the old parent and then into the new one. With global
    // set it keeps its place in the world and its local pose is derived anew; otherwise the local
    // pose is kept and the matrix rebuilt. A null parent makes it a root.
    void Entity::SetParent(Entity* newparent, bool global)
    {
        if (newparent == this) Debug::Error("Cannot parent an entity to itself.");
        if (newparent == parent) return;
        // A tree must not become a loop.
        for (Entity* ancestor = newparent; ancestor; ancestor = ancestor->parent)
            if (ancestor == this) Debug::Error("Cannot parent an entity to its own descendant.");
        // Both values must be taken before the link changes, since Hidden looks up through the
        // parents and the matrix may be rebuilt below.
        const bool washidden = Hidden();
        const Vec3 was = mat.GetTranslation();
        if (parent)
        {
            // The old ancestors give up the totals of the whole subtree, not just this entity's
            // share, so this has to happen while parent still points to them.
            if (lightcount > 0) parent->AdjustLightCount(-lightcount);
            parent->AdjustRenderableCount(-renderablecount);
            parent->InvalidateRecursiveAABB();
            parent->kids.Remove(this);
            parent = nullptr;
            if (global)
                DecomposeMatrix();
            else
                BuildMatrix();
        }
        parent = newparent;
        if (parent)
        {
            if (lightcount > 0) parent->AdjustLightCount(lightcount);
            parent->AdjustRenderableCount(renderablecount);
            parent->InvalidateRecursiveAABB();
            parent->kids.PushFront(this);
            if (global)
                DecomposeMatrix();
            else
                BuildMatrix();
        }
        // Under or out of a hidden parent, the subtree stops or starts
        // colliding, as when it is hidden or shown itself. (Before the
        // subtree moves: its matrix hooks may release it.)
        if (Hidden() != washidden) WakeBodies();
        // Put where the new parent takes it (its local pose kept), a
        // character is placed there: its controller follows (and wakes).
        if (mat.GetTranslation() != was) SyncCharacterController();
        // A child leaves the octree before its subtree moves: the walks its
        // lights make as they move must reach it through its parent only.
        UpdateOctree(false);
        UpdateKidsMatrix();
    }

    Entity* Entity::GetParent() { return parent; }

    int Entity::CountChildren() { return kids.Count(); }

    Entity* Entity::GetChild(int index)
    {
        if (index < 0 || (kids.Count() > 0 && index >= kids.Count())) Debug::Error("Child index out of range.");
        return kids.At(index);
    }

    // Searches depth first and returns the first match: a child is tested before its own subtree,
    // and that subtree before the next sibling. The entity itself is not tested. SetParent adds at
    // the front, so among equal names a later attached sibling is found first.
    Entity* Entity::FindChild(const std::string& name)
    {
        for (Entity* child = kids.Front(); child; child = decltype(kids)::Next(child))
        {
            if (child->GetKeyValue("name", "") == name) return child;
            if (Entity* found = child->FindChild(name)) return found;
        }
        return nullptr;
    }

    void Entity::Hide()
    {
        if (hidden) return;
        // Only this entity's flag changes; descendants count as hidden because Hidden looks up
        // through their parents.
        hidden = true;
        ClearLights();
        RemoveFromOctree();
        WakeBodies();
    }

    void Entity::Show()
    {
        if (!hidden) return;
        // The lights are not linked here: Draw sees the flag and relinks a lit entity when it is
        // next drawn.
        lightsdirty = true;
        hidden = false;
        UpdateOctree(false);
        WakeBodies();
    }

    void Entity::WakeBodies()
    {
        // Hidden entities do not collide: bodies that sleep on them or in
        // the subtree must notice the change.
        if (body) body->Wake();
        kids.ForEach([](Entity* child) { child->WakeBodies(); });
    }

    bool Entity::Hidden()
    {
        if (hidden) return true;
        return parent ? parent->Hidden() : false;
    }

    // The recursive box is brought up to date on demand, while the other two are returned as last
    // computed. An unknown kind gets the global box.
    AABB Entity::GetAABB(int kind)
    {
        if (kind == LocalAABB) return localaabb;
        if (kind == RecursiveAABB)
        {
            if (recursiveaabbdirty) UpdateAABB(RecursiveAABB);
            return recursiveaabb;
        }
        return aabb;
    }

    // The mask may combine several kinds. They are handled in the order local, global, recursive
    // because each one is built from the one before.
    void Entity::UpdateAABB(int mask)
    {
        if (mask & LocalAABB)
        {
            localaabb = AABB();
            if (pickmode == SpherePick)
            {
                // The pick sphere's box is centred on the entity's origin: a radius of 2 gives
                // corners at -2 and 2 and a size of 4 on each axis.
                float r = pickradius;
                localaabb.min = Vec3(-r);
                localaabb.max = Vec3(r);
                localaabb.size = Vec3(2.0f * r);
                localaabb.radius = r;
            }
        }
        if (mask & GlobalAABB)
        {
            // Marking comes before the recursive part below, so a call that asks for both kinds
            // rebuilds the recursive box from the new global one.
            MarkRecursiveAABBDirty();
            if (localaabb.radius > 0.0f)
            {
                aabb = Transform::AABB(localaabb, this, nullptr);
            }
            else
            {
                // Without a local extent the box shrinks to a point at the entity's position,
                // which still gives the widening below and the parent's box a valid start.
                const Vec4& t = mat.t;
                SetPoint(aabb.min, t.x, t.y, t.z);
                SetPoint(aabb.max, t.x, t.y, t.z);
                SetPoint(aabb.center, t.x, t.y, t.z);
                SetPoint(aabb.size, 0.0f, 0.0f, 0.0f);
                aabb.radius = 0.0f;
            }
            if (pickmode == SpherePick)
            {
                Vec3 t = mat.GetTranslation();
                // This sphere is laid out in world space, so the entity's scale does not shrink
                // it: at x = 10 with radius 2 the box reaches at least from 8 to 12.
                AABB sphere(t - Vec3(pickradius), t + Vec3(pickradius));
                Widen(aabb, sphere);
                aabb.Update();
            }
            // The collision shape of a body counts as part of the entity.
            if (body && body->shape && body->shape->aabb.radius > 0.0f)
            {
                Widen(aabb, Transform::AABB(body->shape->aabb, this, nullptr));
                aabb.Update();
            }
        }
        if ((mask & RecursiveAABB) && recursiveaabbdirty)
        {
            recursiveaabb = aabb;
            kids.ForEach([this](Entity* child) {
                // Only dirty children are recomputed, so an unchanged branch costs a single
                // widening.
                if (child->recursiveaabbdirty) child->UpdateAABB(RecursiveAABB);
                Widen(recursiveaabb, child->recursiveaabb);
            });
            recursiveaabb.Update();
            // Cleared before the shadow camera is updated, so that a request for the recursive box
            // from there gets the finished one instead of starting over.
            recursiveaabbdirty = false;
            shadowdirty = true;
            if (shadowcamera) UpdateShadowCamera();
        }
        if (navigationmode) QueueMoved();
    }

    // Climbs towards the root and marks each entity on the way back down, stopping early below a
    // parent that is already dirty. A climb that reaches the root also queues it for a new place
    // in the octree.
    void Entity::InvalidateRecursiveAABB()
    {
        if (!parent)
            UpdateOctree(false);
        else if (!parent->recursiveaabbdirty)
            parent->InvalidateRecursiveAABB();
        MarkRecursiveAABBDirty();
    }

    void Entity::MarkRecursiveAABBDirty()
    {
        recursiveaabbdirty = true;
        if (octreenode) octreenode->MarkStale(this);
    }

    // Keeps renderablecount equal to the total of the whole subtree by passing the change on to
    // each ancestor. Drawing relies on it to skip a child whose count is 0.
    void Entity::AdjustRenderableCount(int delta)
    {
        if (delta == 0) return;
        renderablecount += delta;
        // The node is refreshed after the count has changed, so that it sees the new value.
        if (octreenode) octreenode->Refresh(this);
        if (parent) parent->AdjustRenderableCount(delta);
        if (renderablecount < 0) Debug::Error("Renderable entity count error.");
    }

    // Only entities without a parent stay in the octree; a child is taken out and reached through
    // its parent. Without immediate a root is merely queued, so several changes in a row cost one
    // placement.
    void Entity::UpdateOctree(bool immediate)
    {
        if (parent)
        {
            RemoveFromOctree();
            return;
        }
        if (!immediate)
        {
            // The flag keeps the entity from entering the list twice.
            if (!octreequeued && world)
            {
                octreequeued = true;
                world->octreequeue.PushFront(this);
            }
            return;
        }
        // An immediate update settles a waiting one, so the entry is taken off the queue first.
        if (octreequeued)
        {
            octreequeued = false;
            if (world) world->octreequeue.Remove(this);
        }
        // The placement needs a current box, so a dirty one is rebuilt before it.
        if (recursiveaabbdirty) UpdateAABB(RecursiveAABB);
        if (!world) return;
        if (Hidden())
        {
            RemoveFromOctree();
            return;
        }
        PlaceInOctree();
    }

    int Entity::GetViewRange() { return viewrange; }

    void Entity::QueueMoved()
    {
        // The flag limits the entity to one entry however often it moves. Without a world there is
        // no list to join.
        if (!world || movedqueued) return;
        movedqueued = true;
        world->movedlist.PushFront(this);
    }

    void Entity::SetNavigationMode(bool mode, bool recursive)
    {
        if (mode != navigationmode)
        {
            navigationmode = mode;
            // Queued here for switching off as well, since UpdateAABB queues only entities whose
            // mode is on.
            QueueMoved();
        }
        if (recursive) kids.ForEach([mode](Entity* child) { child->SetNavigationMode(mode, true); });
    }

    bool Entity::GetNavigationMode() { return navigationmode; }

    void Entity::SetPickMode(int mode)
    {
        if (mode == pickmode) return;
        pickmode = mode;
        // The local box must come first, because the global one is computed from it.
        UpdateAABB(LocalAABB);
        UpdateAABB(GlobalAABB);
    }

    int Entity::GetPickMode() { return pickmode; }

    void Entity::SetPickRadius(float radius)
    {
        if (radius == pickradius) return;
        // The radius affects the boxes only under SpherePick; in other modes it is kept until
        // SetPickMode rebuilds them.
        pickradius = radius;
        UpdateAABB(LocalAABB);
        UpdateAABB(GlobalAABB);
    }

    float Entity::GetPickRadius() { return pickradius; }

    float Entity::GetDistanceToEntity(Entity* other)
    {
        // Measures between the two positions, not between the boxes. The other entity must not be
        // null.
        return GetPosition(true).DistanceToPoint(other->GetPosition(true));
    }
}
