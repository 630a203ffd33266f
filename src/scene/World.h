#pragma once

#include "foundation/LinkedList.h"
#include "foundation/Object.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "scene/Entity.h"
#include "scene/OctreeNode.h"

#include <list>
#include <string>
#include <vector>

namespace Quorvane
{
    class Camera;
    class CharacterController;
    class DirectionalLight;
    class GraphicsDriver;
    class Joint;
    class Light;
    class NavMesh;
    class OctreeView;
    class PickInfo;
    class Simulation;

    // The container of a scene. Every entity made while a world is current
    // registers itself in that world's lists and stays there until it is
    // destroyed; destroying the world deletes every entity. One world is the
    // process-wide current world; creating a world makes it current.
    //
    // Every list inserts at the front, so walks visit the newest member
    // first; members keep their own list positions and leave in constant
    // time, and walks survive callbacks that delete members.
    class World : public Object
    {
    public:
        // A new world, current at once, with a reference count of 1.
        static World* Create();
        // No reference is taken; null leaves no current world. A world that
        // is being destroyed is refused: the current world stays as it is.
        static void SetCurrent(World* world);
        // Null before the first world exists and after the current one is
        // destroyed.
        static World* GetCurrent();

        // Makes a world (or none) current for its own lifetime: what is made
        // meanwhile joins that world, and the world current before is
        // current again however the scope ends (none, when a script
        // destroyed it meanwhile or is destroying it).
        class CurrentScope
        {
        public:
            explicit CurrentScope(World* world) : previous(GetCurrent()), alive(previous) { SetCurrent(world); }
            ~CurrentScope() { SetCurrent(alive.Alive() && !(previous && previous->destroying) ? previous : nullptr); }
            CurrentScope(const CurrentScope&) = delete;
            CurrentScope& operator=(const CurrentScope&) = delete;

        private:
            World* previous;
            CallGuard alive;
        };

        World();
        // Deletes every entity (World::Clear(true)); when this is the
        // current world there is no current world afterwards.
        ~World() noexcept(false) override;

        // Refused (0) while the world is being destroyed: a script run by the
        // destruction of its entities may release it again.
        int Release() override;
        std::string GetClassName() override;
        // "{ambientlight=" + the ambient colour's Debug text + "}".
        std::string Debug() override;

        // Number of entities in the world.
        virtual int CountEntities();
        // The entity at a position of the entity list (0 is the newest);
        // null for a negative index or one not below the count.
        virtual Entity* GetEntity(int index);
        // Releases every entity once (false) or deletes every entity
        // whatever its reference count (true). An entity destroyed as a
        // consequence of another's destruction is not touched again; one
        // whose destructor is running (further up the stack) is passed over.
        // A script run meanwhile may clear the world again (that clear
        // finishes the work) or destroy it (the clear ends there).
        virtual void Clear(bool deleteentities = false);
        // Takes every root entity queued for octree placement out of the
        // queue and places it.
        virtual void UpdateOctree();
        virtual void SetAmbientLight(float r, float g, float b, float a);
        // Alpha unchanged.
        virtual void SetAmbientLight(float r, float g, float b);
        virtual void SetAmbientLight(float value);
        virtual Vec4 GetAmbientLight();

        // ---- The frame --------------------------------------------------

        // Steps the simulation, runs the update list ("UpdateWorld" script
        // functions and Hook::UpdateHook hooks; an entity with neither
        // leaves the list), hands the moved entities to the navigation mesh
        // and lets the sound driver assign its voices. Stores its duration
        // in updatetime.
        virtual void Update();
        // Counts the render pass, zeroes the statistics, places the queued
        // root entities, renders the cameras, switches shading off and runs
        // the post-render list ("PostRender" script functions and
        // Hook::PostRenderHook hooks; an entity with neither leaves the
        // list). Stores its duration in rendertime.
        virtual void Render();
        // The walk the simulation runs before each of its steps:
        // "UpdatePhysics" script functions and Hook::UpdatePhysicsHook hooks;
        // an entity with neither leaves the update-physics list.
        virtual void UpdatePhysicsList();
        // Hands the moved entities to the navigation mesh, then runs one
        // navigation update (NavMesh::Update) and returns its result.
        virtual bool UpdateNavigation();
        // False while any tile of the navigation mesh is dirty or being
        // built (until its build is merged).
        virtual bool GetNavigationReady();
        // Queues the navigation tiles that hold the entity's geometry (and
        // forgets them) and, in navigation mode, those under its box.
        virtual void InvalidateNavigation(Entity* entity);
        // Queues the navigation tiles under the box (NavMesh::Invalidate).
        virtual void InvalidateNavigation(const AABB& box);

        // ---- Queries through the octree (queued placements are done first)

        // The segment p0-p1, swept by radius; with closest the nearest hit
        // wins. A collision type above 0 tests only entities that collide
        // with it. False, with pick untouched, when nothing is hit.
        virtual bool Pick(float x0, float y0, float z0, float x1, float y1, float z1, PickInfo& pick,
                          float radius = 0.0f, bool closest = false, int collisiontype = 0);
        virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f, bool closest = false,
                          int collisiontype = 0);
        // The entities the view may see, with the world's view distances and
        // render pass.
        virtual void ForEachVisibleEntityDo(OctreeView& view, OctreeNode::VisibleCallback callback, void* extra);
        // Calls the global script function of that name with (camera,
        // entity, extra) for each; a name that is not a function does
        // nothing. The script stack is left as it was.
        virtual void ForEachVisibleEntityDo(OctreeView& view, const std::string& function, Object* extra);
        // What the camera sees, as when it renders (OctreeNode's camera
        // form: its entity test and occlusion queries included). Nothing
        // for a null camera.
        virtual void ForEachVisibleEntityDo(Camera* camera, OctreeNode::VisibleCallback callback, void* extra);
        // The script form for a camera: its frustum, eye position and far
        // range (no occlusion tests). Nothing for a null camera.
        virtual void ForEachVisibleEntityDo(Camera* camera, const std::string& function, Object* extra);
        // Every placed entity whose recursive box meets the box.
        virtual void ForEachEntityInAABBDo(const AABB& box, OctreeNode::EntityCallback callback, void* extra);
        // The script form: (entity, extra) for each.
        virtual void ForEachEntityInAABBDo(const AABB& box, const std::string& function, Object* extra);

        // Steps that subsystems built beside the scene graph install when
        // they start: the world calls them at their place in the frame and
        // skips every step left empty.
        struct Subsystems
        {
            // Stands in for the world's simulation when set; the
            // simulation runs UpdatePhysicsList before each of its steps.
            void (*simulate)(World* world) = nullptr;
            // A moved entity: rebuild the navigation tiles that hold its
            // geometry and, in navigation mode, those under its box.
            void (*navigationmoved)(World* world, Entity* entity) = nullptr;
            // The sound driver assigns its hardware voices.
            void (*updatesound)() = nullptr;
            // Renders every shown camera of the world, in camera-list order.
            void (*rendercameras)(World* world) = nullptr;
        };
        static Subsystems& GetSubsystems();

        // Driver current when the world was made.
        GraphicsDriver* graphicsdriver = nullptr;
        Vec4 ambientlight = Vec4(0.25f, 0.25f, 0.25f, 1.0f);
        // Incremented at the start of every render.
        int renderpass = 0;
        // Box of the octree root: (-512, -522, -512) to (512, 512, 512).
        AABB bounds;
        // Every entity of the world.
        LinkedList<Entity, &Entity::worldlink> entities;
        // Entities whose update functions or hooks run in the update.
        LinkedList<Entity, &Entity::updatelink> updatelist;
        // Entities whose update-physics functions or hooks run before each
        // simulation step.
        LinkedList<Entity, &Entity::updatephysicslink> updatephysicslist;
        // Entities whose post-render functions or hooks run after rendering.
        LinkedList<Entity, &Entity::postrenderlink> postrenderlist;
        // Navigation-relevant entities that moved since the last update.
        LinkedList<Entity, &Entity::movedlink> movedlist;
        // Root entities whose octree placement waits for the next render.
        LinkedList<Entity, &Entity::octreequeuelink> octreequeue;
        // Distances of the near, medium and far view ranges.
        float viewdistance[3] = {50.0f, 250.0f, 1000.0f};
        Vec3 gravity = Vec3(0.0f, -20.0f, 0.0f);
        // Milliseconds of the last render and update.
        int rendertime = 0;
        int updatetime = 0;
        // Render statistics.
        int polygons = 0;
        int batches = 0;
        int drawcalls = 0;
        // Used only while Clear runs: every entity listed once, by the
        // outermost clear and by the ones scripts start inside it.
        std::vector<Entity*> clearsnapshot;
        // Clears running.
        int clearing = 0;
        // Set by the destructor.
        bool destroying = false;
        // Direction of projected shadows.
        Vec3 shadowdirection;
        // Every camera of the world, oldest first; each keeps its position.
        std::list<Camera*> cameras;
        // Every light of the world and the directional lights among them,
        // newest first; each keeps its positions.
        std::list<Light*> lights;
        std::list<DirectionalLight*> directionallights;
        // Character controllers of the world's entities, newest first; the
        // physics step moves them in this order. Each keeps its position.
        std::list<CharacterController*> charactercontrollers;
        // Every joint of the world, newest first; each keeps its position.
        std::list<Joint*> joints;
        // Root of the octree over bounds, seven levels deep; owned.
        OctreeNode* octree = nullptr;
        // The physics of the scene, made by the physics driver current when
        // the world was made; null without one. Owned.
        Simulation* simulation = nullptr;
        // Simulation updates running. A script may destroy the world from
        // inside one: the simulation then forgets the world and goes when
        // the update returns.
        int simulating = 0;
        // The walkable polygons of the world; owned, deleted after the
        // entities.
        NavMesh* navmesh = nullptr;
    };
}
