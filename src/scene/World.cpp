#include "scene/World.h"

#include "foundation/Event.h"
#include "graphics/GraphicsDriver.h"
#include "physics/PhysicsDriver.h"
#include "physics/Simulation.h"
#include "navigation/NavMesh.h"

namespace Quorvane
{
    namespace
    {
        World*& Current()
        {
            static World* current = nullptr;
            return current;
        }

        // Key and mouse-move events reach the script components of every
        // entity of the current world, in the order of the world's entity
        // list; without a current world nothing is called. A script may
        // delete entities, or the world itself (which ends the walk), while
        // the walk runs.
        void ForwardInputToScripts(Event* event)
        {
            World* world = Current();
            if (!world) return;
            const char* function = event->id == Event::KeyDown ? "OnKeyDown"
                                   : event->id == Event::KeyUp ? "OnKeyUp"
                                                               : "OnMouseMove";
            const int a = event->id == Event::MouseMove ? event->x : event->data;
            const int b = event->id == Event::MouseMove ? event->y : 0;
            const std::string name = function;
            world->entities.ForEach([&](Entity* entity) {
                if (entity->components.empty()) return;
                CallGuard guard(entity);
                // Nothing of the entity is read after its call; the walk's
                // cursor moves past what leaves the list.
                (void)entity->CallComponents(guard, name, a, b);
            });
        }
    }

    World* World::Create() { return new World(); }

    void World::SetCurrent(World* world)
    {
        // A world that is being destroyed never becomes current again (a
        // script run by the destruction of its entities may ask for it).
        if (world && world->destroying) return;
        Current() = world;
    }

    World* World::GetCurrent() { return Current(); }

    World::World()
    {
        // The first world connects the window's input events to the scene.
        static const bool forwarding = [] {
            Event::SetScriptDispatch(&ForwardInputToScripts);
            return true;
        }();
        (void)forwarding;
        shadowdirection = Vec3(-0.1f, -1.0f, -0.15f).Normalize();
        // The octree root is a 1024 box lowered by 10 below: not a cube.
        const float half = 512.0f;
        bounds.min = Vec3(-half, -half, -half);
        bounds.max = Vec3(half, half, half);
        bounds.min.y -= 10.0f;
        bounds.Update();
        octree = OctreeNode::Create(bounds, 7);
        graphicsdriver = GraphicsDriver::GetCurrent();
        if (PhysicsDriver* physics = PhysicsDriver::GetCurrent())
        {
            simulation = physics->CreateSimulation();
            if (simulation) simulation->world = this;
        }
        SetCurrent(this);
        octree->graphicsdriver = graphicsdriver;
        // The size arguments are not used: the mesh is a 1024 cube.
        navmesh = NavMesh::Create(this, 1024.0f, 1024.0f, 1024.0f, 0.0f, 0.0f, 0.0f, 0.5f, 1.8f, 0.5f);
        Subsystems& subsystems = GetSubsystems();
        if (!subsystems.navigationmoved)
            subsystems.navigationmoved = [](World* world, Entity* entity) { world->InvalidateNavigation(entity); };
    }

    World::~World() noexcept(false)
    {
        destroying = true;
        // No longer current first: an entity made while the entities are
        // destroyed (by a destroy hook) must not join a dying world.
        if (Current() == this) Current() = nullptr;
        Clear(true);
        // What is left is dying further up the stack (a script its
        // destruction ran destroyed this world): it finishes without it.
        while (Entity* entity = entities.Front()) entity->LeaveDestroyedWorld(this);
        // Bodies freed with the entities are deleted by the simulation, which
        // a script stepping it may be inside still (World::Update deletes
        // it when the step returns).
        if (simulating > 0 && simulation)
            simulation->world = nullptr;
        else
            delete simulation;
        simulation = nullptr;
        // Entities have left their nodes by now; a walk that a script of
        // this world's entities destroyed it from may still be in the tree.
        OctreeNode::DeleteRoot(octree);
        octree = nullptr;
        // Waits for the tile builds still running.
        delete navmesh;
        navmesh = nullptr;
        if (Current() == this) Current() = nullptr;
    }

    int World::Release()
    {
        if (destroying) return 0;
        return Object::Release();
    }

    std::string World::GetClassName() { return "World"; }

    std::string World::Debug() { return "{ambientlight=" + ambientlight.Debug() + "}"; }

    int World::CountEntities() { return entities.Count(); }

    Entity* World::GetEntity(int index) { return entities.At(index); }

    void World::Clear(bool deleteentities)
    {
        // A snapshot, because destroying one entity may destroy others (a
        // parent releasing its children): each dying entity nulls its own
        // slot, so nothing is destroyed twice. A clear that a script starts
        // inside this one lists what is not listed yet and walks the whole
        // snapshot.
        CallGuard alive(this);
        struct Depth
        {
            World* world;
            const CallGuard& alive;
            ~Depth()
            {
                if (!alive.Alive() || --world->clearing > 0) return;
                // What a clear cut short (by an error) left listed keeps no
                // index into the emptied snapshot.
                for (Entity* entity : world->clearsnapshot)
                    if (entity) entity->clearindex = -1;
                world->clearsnapshot.clear();
            }
        } depth{this, alive};
        ++clearing;
        for (Entity* entity = entities.Front(); entity; entity = decltype(entities)::Next(entity))
        {
            const int listed = entity->clearindex;
            if (listed >= 0 && listed < static_cast<int>(clearsnapshot.size()) && clearsnapshot[listed] == entity)
                continue;
            entity->clearindex = static_cast<int>(clearsnapshot.size());
            clearsnapshot.push_back(entity);
        }
        for (size_t index = 0; index < clearsnapshot.size(); ++index)
        {
            Entity* entity = clearsnapshot[index];
            if (!entity) continue;
            entity->clearindex = -1;
            clearsnapshot[index] = nullptr;
            if (deleteentities)
                entity->Free();
            else
                entity->Release();
            // A script destroyed the world: its own clear did the rest.
            if (!alive.Alive()) return;
        }
    }

    void World::UpdateOctree()
    {
        octreequeue.ForEach([this](Entity* entity) {
            entity->octreequeued = false;
            octreequeue.Remove(entity);
            entity->UpdateOctree(true);
        });
        // Nodes emptied while walks ran are freed now.
        if (octree) octree->PruneEmpty();
    }

    void World::ForEachVisibleEntityDo(Camera* camera, OctreeNode::VisibleCallback callback, void* extra)
    {
        if (!camera) return;
        UpdateOctree();
        octree->ForEachVisibleEntityDo(camera, callback, extra);
    }

    void World::SetAmbientLight(float r, float g, float b, float a) { ambientlight = Vec4(r, g, b, a); }

    void World::SetAmbientLight(float r, float g, float b)
    {
        ambientlight.x = r;
        ambientlight.y = g;
        ambientlight.z = b;
    }

    void World::SetAmbientLight(float value) { SetAmbientLight(value, value, value); }

    Vec4 World::GetAmbientLight() { return ambientlight; }
}
