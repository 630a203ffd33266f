// The world's frame (update and render), its octree queries and the walks
// over the per-frame lists.

#include "scene/World.h"

#include "foundation/Time.h"
#include "graphics/GraphicsDriver.h"
#include "physics/Simulation.h"
#include "scene/Camera.h"
#include "scene/OctreeView.h"
#include "scene/PickInfo.h"
#include "scripting/Interpreter.h"

namespace Quorvane
{
    namespace
    {
        // One pass over a per-frame list: each entity's script function of
        // that name and its hooks under that id run; an entity with neither
        // leaves the list. The list's cursor survives callbacks that delete
        // the visited entity or any other; a visited entity is not touched
        // again once something of it ran.
        template <typename List>
        void RunList(List& list, const char* function, int hookid, bool Entity::*flag)
        {
            typename List::Cursor cursor(list);
            while (Entity* entity = cursor.Next())
            {
                bool called = entity->CallFunction(function, nullptr);
                // The script function may have deleted the entity.
                if (called && !Object::IsLive(entity)) continue;
                if (entity->CountHooks(hookid) > 0)
                {
                    called = true;
                    entity->CallHooks(hookid);
                }
                if (called) continue;
                entity->*flag = false;
                list.Remove(entity);
            }
        }

        // A script callback of an octree walk: the global function's name,
        // the extra object and the stack index of the error handler.
        struct ScriptWalk
        {
            std::string function;
            Object* extra = nullptr;
            int handler = 0;

            // Calls the function with the objects; a global that is not a
            // function is passed over. The stack is left as it was.
            template <typename... Objects>
            void Call(Objects... objects)
            {
                const int size = Interpreter::GetStackSize();
                Interpreter::GetGlobal(function);
                if (Interpreter::IsFunction(-1))
                {
                    (Interpreter::PushObject(objects), ...);
                    Interpreter::PushObject(extra);
                    Interpreter::Invoke(int(sizeof...(Objects)) + 1, 0, handler);
                }
                Interpreter::SetStackSize(size);
            }

            // Runs walk with the error handler pushed and the stack restored.
            template <typename F>
            void Run(F walk)
            {
                const int size = Interpreter::GetStackSize();
                Interpreter::GetGlobal("LuaErrorHandler");
                handler = Interpreter::GetStackSize();
                walk();
                Interpreter::SetStackSize(size);
            }
        };
    }

    World::Subsystems& World::GetSubsystems()
    {
        static Subsystems subsystems;
        return subsystems;
    }

    void World::Update()
    {
        const int start = Time::Millisecs();
        const Subsystems& subsystems = GetSubsystems();
        // An installed step stands in for the simulation (tests and tools).
        if (subsystems.simulate)
            subsystems.simulate(this);
        else if (simulation)
            simulation->Update();
        RunList(updatelist, "UpdateWorld", Hook::UpdateHook, &Entity::inupdatelist);
        movedlist.ForEach([this, &subsystems](Entity* entity) {
            entity->movedqueued = false;
            movedlist.Remove(entity);
            if (subsystems.navigationmoved) subsystems.navigationmoved(this, entity);
        });
        if (subsystems.updatesound) subsystems.updatesound();
        updatetime = Time::Millisecs() - start;
    }

    void World::UpdatePhysicsList()
    {
        RunList(updatephysicslist, "UpdatePhysics", Hook::UpdatePhysicsHook, &Entity::inupdatephysicslist);
    }

    void World::Render()
    {
        const int start = Time::Millisecs();
        ++renderpass;
        polygons = 0;
        batches = 0;
        drawcalls = 0;
        UpdateOctree();
        const Subsystems& subsystems = GetSubsystems();
        if (subsystems.rendercameras) subsystems.rendercameras(this);
        if (graphicsdriver) graphicsdriver->SetShader(nullptr);
        RunList(postrenderlist, "PostRender", Hook::PostRenderHook, &Entity::inpostrenderlist);
        rendertime = Time::Millisecs() - start;
    }

    bool World::Pick(float x0, float y0, float z0, float x1, float y1, float z1, PickInfo& pick, float radius,
                     bool closest, int collisiontype)
    {
        return Pick(Vec3(x0, y0, z0), Vec3(x1, y1, z1), pick, radius, closest, collisiontype);
    }

    bool World::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, int collisiontype)
    {
        UpdateOctree();
        return octree->Pick(p0, p1, pick, radius, closest, collisiontype);
    }

    void World::ForEachVisibleEntityDo(OctreeView& view, OctreeNode::VisibleCallback callback, void* extra)
    {
        UpdateOctree();
        view.SetWorld(this);
        octree->ForEachVisibleEntityDo(view, callback, extra);
    }

    void World::ForEachVisibleEntityDo(OctreeView& view, const std::string& function, Object* extra)
    {
        UpdateOctree();
        view.SetWorld(this);
        ScriptWalk walk{function, extra};
        walk.Run([&] {
            octree->ForEachVisibleEntityDo(
                view,
                [](Camera* camera, Entity* entity, void* data) {
                    static_cast<ScriptWalk*>(data)->Call(static_cast<Object*>(camera), static_cast<Object*>(entity));
                },
                &walk);
        });
    }

    void World::ForEachEntityInAABBDo(const AABB& box, OctreeNode::EntityCallback callback, void* extra)
    {
        UpdateOctree();
        octree->ForEachEntityInAABBDo(box, callback, extra);
    }

    void World::ForEachEntityInAABBDo(const AABB& box, const std::string& function, Object* extra)
    {
        UpdateOctree();
        ScriptWalk walk{function, extra};
        walk.Run([&] {
            octree->ForEachEntityInAABBDo(
                box,
                [](Entity* entity, void* data) {
                    static_cast<ScriptWalk*>(data)->Call(static_cast<Object*>(entity));
                },
                &walk);
        });
    }
}
