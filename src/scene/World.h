#pragma once

#include "foundation/LinkedList.h"
#include "foundation/Object.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "scene/Entity.h"

#include <string>
#include <vector>

namespace Quorvane
{
    class GraphicsDriver;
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
        // No reference is taken; null leaves no current world.
        static void SetCurrent(World* world);
        // Null before the first world exists and after the current one is
        // destroyed.
        static World* GetCurrent();

        World();
        // Deletes every entity (World::Clear(true)); when this is the
        // current world there is no current world afterwards.
        ~World() noexcept(false) override;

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
        // consequence of another's destruction is not touched again.
        virtual void Clear(bool deleteentities = false);
        // Takes every root entity queued for octree placement out of the
        // queue and places it.
        virtual void UpdateOctree();
        virtual void SetAmbientLight(float r, float g, float b, float a);
        // Alpha unchanged.
        virtual void SetAmbientLight(float r, float g, float b);
        virtual void SetAmbientLight(float value);
        virtual Vec4 GetAmbientLight();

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
        // Used only while Clear runs.
        std::vector<Entity*> clearsnapshot;
        // Direction of projected shadows.
        Vec3 shadowdirection;
        // The physics of the scene, made by the physics driver current when
        // the world was made; null without one. Owned.
        Simulation* simulation = nullptr;
    };
}
