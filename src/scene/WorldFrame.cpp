// The world's frame (update and render), its octree queries and the walks
// over the per-frame lists.

#include "scene/World.h"

#include "foundation/Time.h"
#include "geometry/ConvexHull.h"
#include "graphics/GraphicsDriver.h"
#include "physics/Simulation.h"
#include "scene/Camera.h"
#include "scene/OctreeView.h"
#include "scene/PickInfo.h"
#include "scripting/Interpreter.h"

#include <memory>

namespace Quorvane
{
    namespace
    {
        // One pass over a per-frame list: each entity's script function of
        // that name and its hooks under that id run; an entity with neither
        // leaves the list. The list's cursor survives callbacks that delete
        // the visited entity or any other (or the world, which ends the
        // walk); an entity deleted by its own function is not touched again.
        template <typename List>
        void RunList(List& list, const std::string& function, int hookid, bool Entity::*flag)
        {
            typename List::Cursor cursor(list);
            while (Entity* entity = cursor.Next())
            {
                // Only entities with a script function or a hook stay on
                // the list, so the guard costs nothing on a world without.
                CallGuard guard(entity);
                Outcome outcome = entity->CallComponents(guard, function, nullptr);
                if (!outcome.Survived()) continue;
                outcome = outcome.Then(entity->CallHooks(guard, hookid));
                if (!outcome.Survived() || outcome.Called()) continue;
                entity->*flag = false;
                list.Remove(entity);
            }
        }

        // A script callback of an octree walk: the global function's name,
        // the fixed objects of every call (the camera of a visible walk and
        // the extra object) and the stack index of the error handler. The
        // fixed objects are pushed once, before the walk, and every call
        // passes those script values: an object that a callback deletes
        // reaches later calls as a cleared value, never as a freed pointer.
        struct ScriptWalk
        {
            std::string function;
            Object* extra = nullptr;
            bool withcamera = false;
            Object* camera = nullptr;
            int handler = 0;
            int cameraindex = 0;
            int extraindex = 0;

            // Calls the function with (camera,) entity, extra; a global that
            // is not a function is passed over. The stack is left as it was.
            void Call(Entity* entity)
            {
                const int size = Interpreter::GetStackSize();
                Interpreter::GetGlobal(function);
                if (Interpreter::IsFunction(-1))
                {
                    if (withcamera) Interpreter::PushValue(cameraindex);
                    Interpreter::PushObject(entity);
                    Interpreter::PushValue(extraindex);
                    CallGuard guard(entity);
                    // Nothing of the entity is read after its call: the
                    // octree walk survives the removal of what it visits
                    // (and the death of its tree) on its own.
                    (void)Interpreter::Call(guard, withcamera ? 3 : 2, 0, handler);
                }
                Interpreter::SetStackSize(size);
            }

            // Runs walk with the error handler and the fixed objects pushed
            // and the stack restored.
            template <typename F>
            void Run(F walk)
            {
                const int size = Interpreter::GetStackSize();
                Interpreter::GetGlobal("LuaErrorHandler");
                handler = Interpreter::GetStackSize();
                if (withcamera)
                {
                    Interpreter::PushObject(camera);
                    cameraindex = Interpreter::GetStackSize();
                }
                Interpreter::PushObject(extra);
                extraindex = Interpreter::GetStackSize();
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
        // A script may destroy the world: the frame ends there.
        CallGuard alive(this);
        // An installed step stands in for the simulation (tests and tools).
        if (subsystems.simulate)
        {
            subsystems.simulate(this);
        }
        else if (Simulation* running = simulation)
        {
            // The first update of the simulation deletes it when a script
            // destroyed the world meanwhile (a script's own frame may run
            // another update inside this one).
            const bool outermost = simulating == 0;
            auto finish = [&] {
                if (alive.Alive())
                    --simulating;
                else if (outermost)
                    delete running;
            };
            ++simulating;
            try
            {
                running->Update();
            }
            catch (...)
            {
                finish();
                throw;
            }
            finish();
        }
        if (!alive.Alive()) return;
        static const std::string updatefunction = "UpdateWorld";
        RunList(updatelist, updatefunction, Hook::UpdateHook, &Entity::inupdatelist);
        if (!alive.Alive()) return;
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
        static const std::string function = "UpdatePhysics";
        RunList(updatephysicslist, function, Hook::UpdatePhysicsHook, &Entity::inupdatephysicslist);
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
        // A script may destroy the world: the frame ends there.
        CallGuard alive(this);
        if (subsystems.rendercameras) subsystems.rendercameras(this);
        if (!alive.Alive()) return;
        if (graphicsdriver) graphicsdriver->SetShader(nullptr);
        static const std::string postrenderfunction = "PostRender";
        RunList(postrenderlist, postrenderfunction, Hook::PostRenderHook, &Entity::inpostrenderlist);
        if (!alive.Alive()) return;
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
        ScriptWalk walk{function, extra, true, view.camera};
        walk.Run([&] {
            octree->ForEachVisibleEntityDo(
                view, [](Camera*, Entity* entity, void* data) { static_cast<ScriptWalk*>(data)->Call(entity); },
                &walk);
        });
    }

    void World::ForEachVisibleEntityDo(Camera* camera, const std::string& function, Object* extra)
    {
        if (!camera || !camera->frustum) return;
        // The view keeps a frustum of its own: a callback may delete the
        // camera.
        std::unique_ptr<ConvexHull> frustum(camera->frustum->Copy());
        OctreeView view(frustum.get(), camera->mat.GetTranslation(), camera->range.y, camera);
        ForEachVisibleEntityDo(view, function, extra);
    }

    void World::ForEachEntityInAABBDo(const AABB& box, OctreeNode::EntityCallback callback, void* extra)
    {
        UpdateOctree();
        octree->ForEachEntityInAABBDo(box, callback, extra);
    }

    void World::ForEachEntityInAABBDo(const AABB& box, const std::string& function, Object* extra)
    {
        UpdateOctree();
        // The walk keeps a box of its own: a callback may delete the one it
        // was given.
        const AABB bounds = box;
        ScriptWalk walk{function, extra};
        walk.Run([&] {
            octree->ForEachEntityInAABBDo(
                bounds, [](Entity* entity, void* data) { static_cast<ScriptWalk*>(data)->Call(entity); }, &walk);
        });
    }
}
