// Entity construction, destruction and copying.

#include "scene/Entity.h"

#include "foundation/Debug.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"
#include "graphics/OcclusionQuery.h"
#include "scene/OctreeNode.h"
#include "scene/World.h"

namespace Quorvane
{
    namespace
    {
        // Takes the entity off one of its world's lists if the flag says it
        // is on it.
        template <typename List>
        void Unlist(bool& listed, List& list, Entity* entity)
        {
            if (!listed) return;
            listed = false;
            list.Remove(entity);
        }
    }

    Entity::Entity()
    {
        driver = GraphicsDriver::GetCurrent();
        world = World::GetCurrent();
        if (world) world->entities.PushFront(this);
        // One driver serves both: asking again would only retry a back end
        // that just failed to start.
        graphicsdriver = driver;
        CreateBody();
        if (world)
        {
            world->updatelist.PushFront(this);
            world->updatephysicslist.PushFront(this);
            world->postrenderlist.PushFront(this);
        }
        UpdateOctree(false);
    }

    Entity::~Entity() noexcept(false)
    {
        // From here on no script may destroy the entity again: a release is
        // refused, a clear passes it over, a world destroyed meanwhile lets
        // it go (LeaveDestroyedWorld).
        life = LifeDying;
        if (clearindex >= 0 && world && clearindex < static_cast<int>(world->clearsnapshot.size()))
            world->clearsnapshot[clearindex] = nullptr;
        clearindex = -1;
        if (world)
        {
            Unlist(inupdatelist, world->updatelist, this);
            Unlist(inupdatephysicslist, world->updatephysicslist, this);
            Unlist(inpostrenderlist, world->postrenderlist, this);
        }
        // Scripts and hooks run first, while the entity still has all it
        // owns: the "Delete" of each component that has not run it (an
        // entity deleted directly, or one that a script of its own freed
        // while it was going), the components (their class's "Cleanup"),
        // the children and the prefab it was made from. Whatever they give
        // the entity meanwhile (a character, a sound) goes with the rest
        // below, where nothing runs a script of it any more.
        if (!components.empty())
        {
            CallGuard guard(this);
            // A dying entity is not destroyed again, whatever the scripts do.
            (void)CallDelete(guard);
        }
        while (!components.empty() || !kids.Empty())
        {
            if (!components.empty()) ReleaseComponents();
            if (!LetKidsGo()) break;
        }
        // An instance holds one reference to the prefab it was made from
        // (the template root holds none: the prefab clears it before the
        // root goes).
        if (Object* held = prefab)
        {
            prefab = nullptr;
            held->Release();
        }
        // Each class undoes its own state in its own destructor; the calls
        // below reach the entity's own versions.
        SetShadowMode(0);
        ReleaseCharacterController();
        ReleaseSources();
        sequences.clear();
        sequencelengths.clear();
        StopFollowers();
        ClearLights();
        DeleteJoints();
        navtiles.clear();
        ReleaseComponents();
        FreeBody();
        ReleaseShape();
        SetMaterial(nullptr, false);
        RemoveFromOctree();
        // A child that stayed above (put back by a hook) leaves now; the
        // count bounds the walk.
        for (int count = kids.Count(); count > 0; --count)
        {
            Entity* child = kids.Front();
            if (!child) break;
            CallGuard childalive(child);
            child->SetParent(nullptr, true);
            if (childalive.Alive() && child->parent == nullptr) child->Release();
        }
        SetParent(nullptr, false);
        RemoveFromOctree();
        // The entity's queries die with it: each leaves its camera's lists
        // and this map, so no camera keeps a query naming a dead owner.
        while (!occlusionqueries.empty()) delete occlusionqueries.begin()->second;
        LeaveCameraLists();
        LeaveWorld();
        world = nullptr;
    }

    void Entity::LeaveWorld()
    {
        if (world)
        {
            // The navigation mesh rebuilds the tiles that held the entity's
            // geometry and those under it.
            Unlist(movedqueued, world->movedlist, this);
            if (navigationmode || !navtiles.empty()) world->InvalidateNavigation(this);
            world->entities.Remove(this);
        }
        if (octreequeued)
        {
            if (world)
            {
                Debug::Assert(!world->octreequeue.Empty());
                world->octreequeue.Remove(this);
            }
            octreequeued = false;
        }
    }

    const Mat4& Entity::Identity()
    {
        static const Mat4* identity = new Mat4();
        return *identity;
    }

    int Entity::Release()
    {
        // An entity that is going or dying holds no count of its own any
        // more: a script that releases it again (from its "Delete", say)
        // changes nothing.
        if (life != LifeWhole) return 0;
        if (!ReleaseDestroys()) return Object::Release();
        Dispose();
        return 0;
    }

    void Entity::Free()
    {
        if (life == LifeWhole)
            Dispose();
        else if (life == LifeGoing)
            delete this;
    }

    void Entity::Dispose()
    {
        life = LifeGoing;
        if ((!components.empty() || !kids.Empty()) && !LetGo()) return;
        delete this;
    }

    bool Entity::LetGo()
    {
        if (!components.empty())
        {
            CallGuard guard(this);
            const Outcome deleted = CallDelete(guard);
            if (!deleted.Survived()) return false;
        }
        // The scripts that run meanwhile may add components and children.
        while (!components.empty() || !kids.Empty())
        {
            CallGuard guard(this);
            if (!components.empty())
            {
                ReleaseComponents();
                if (!guard.Alive()) return false;
            }
            // A child that stays (one a hook put back) is the destructor's.
            if (!LetKidsGo()) return guard.Alive();
        }
        return true;
    }

    bool Entity::LetKidsGo()
    {
        // The walk's cursor ends when this entity dies: its list of children
        // goes with it.
        decltype(kids)::Cursor alive(kids);
        while (Entity* child = kids.Front())
        {
            // A child with no hooks and no children runs none as it leaves;
            // its release may still run its scripts.
            if (!child->MayHaveHooks() && child->kids.Empty())
            {
                child->SetParent(nullptr, true);
                child->Release();
            }
            else
            {
                CallGuard childalive(child);
                child->SetParent(nullptr, true);
                if (childalive.Alive() && child->parent == nullptr) child->Release();
            }
            if (alive.ListGone() || kids.Front() == child) return false;
        }
        return true;
    }

    void Entity::LeaveDestroyedWorld(World* old)
    {
        Unlist(inupdatelist, old->updatelist, this);
        Unlist(inupdatephysicslist, old->updatephysicslist, this);
        Unlist(inpostrenderlist, old->postrenderlist, this);
        Unlist(movedqueued, old->movedlist, this);
        Unlist(octreequeued, old->octreequeue, this);
        // What belongs to the world's simulation, octree and navigation
        // mesh goes with them.
        ReleaseCharacterController();
        DeleteJoints();
        FreeBody();
        RemoveFromOctree();
        navtiles.clear();
        clearindex = -1;
        old->entities.Remove(this);
        if (world == old) world = nullptr;
    }

    void Entity::Collapse(Entity* target)
    {
        // A child's scripts may destroy this entity.
        CallGuard alive(this);
        kids.ForEach([target](Entity* child) { child->Collapse(target); });
        if (!alive.Alive()) return;
        // A child's destructor takes it out of the list; one that is dying
        // already is its destructor's.
        while (Entity* child = kids.Front())
        {
            child->Free();
            if (!alive.Alive() || kids.Front() == child) return;
        }
    }

    void Entity::CopyTo(Entity* target, int mode)
    {
        (void)mode;
        target->prefabmember = prefabmember;
        target->navigationmode = navigationmode;
        // The target's old material is released exactly once.
        if (material) material->AddRef();
        Material* old = target->material;
        target->material = material;
        if (old) old->Release();
        target->SetShadowMode(shadowmode);
        target->SetShape(GetShape(), Mat4());
        target->bones.assign(bones.size(), nullptr);
        target->sequences = sequences;
        target->sequencelengths = sequencelengths;
        target->position = position;
        target->rotation = rotation;
        target->scale = scale;
        target->quaternion = quaternion;
        target->mat = mat;
        // The body takes the copied place, turn and scale: left as it was
        // made, its first step would carry the copy back to the origin.
        target->SyncBody(true);
        for (int slot = 0; slot < 3; ++slot) target->color[slot] = color[slot];
        target->keys = keys;
        target->hidden = hidden;
        // A placed target's octree entry copied its visibility.
        if (target->octreenode) target->octreenode->MarkStale(target);
        target->localaabb = localaabb;
        target->aabb = aabb;
        target->lit = lit;
        target->skeletonmember = skeletonmember;
        target->skeletonroot = skeletonroot;
        if (rare)
            target->Rare().bindmat = rare->bindmat;
        else if (target->rare)
            target->rare->bindmat = Mat4();
        CopyComponentsTo(target);
        target->SetMass(GetMass());
        target->SetPhysicsMode(physicsmode);
        target->SetCharacterControllerAngle(charactercontrollerangle);
    }

    void Entity::CopyKids(Entity* target, int mode)
    {
        kids.ForEach([this, target, mode](Entity* child) {
            Entity* copy = mode == 1 ? child->Copy(true) : child->Instance(true);
            // Kinds that are not duplicated (listeners, joints) answer null
            // and are left out.
            if (!copy) return;
            // The copy holds the global matrix it copied: it lands where the
            // child is.
            copy->SetParent(target, true);
            if (skeletonroot) copy->SetSkeletonOwner(target);
        });
    }

    void Entity::AddHook(int hookid, HookFunction function)
    {
        if (world)
        {
            if (hookid == Hook::UpdateHook && !inupdatelist)
            {
                inupdatelist = true;
                world->updatelist.PushFront(this);
            }
            else if (hookid == Hook::UpdatePhysicsHook && !inupdatephysicslist)
            {
                inupdatephysicslist = true;
                world->updatephysicslist.PushFront(this);
            }
        }
        Object::AddHook(hookid, function);
    }
}
