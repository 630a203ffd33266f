#pragma once

#include "foundation/Driver.h"
#include "physics/Collision.h"

#include <string>
#include <vector>

namespace Quorvane
{
    class Body;
    class CharacterController;
    class Entity;
    class Joint;
    class Shape;
    class Simulation;
    class Surface;

    // The process-wide entry point of physics: the factory of shapes, the
    // table that says for each pair of collision types whether they collide,
    // ignore each other or only report a trigger, the per-thread lists of
    // collision records that the library's callbacks fill during a step,
    // and the pick sphere that entity sphere picks cast. Loaded shapes are
    // shared through the driver's asset cache.
    //
    // A new driver is not current: only SetCurrent, or the first
    // GetCurrent through the registered creator, makes a driver current, so
    // making a second driver never takes the bodies' driver away from them.
    // Destroying the current driver clears the current pointer. Back ends
    // fill the Create operations.
    class PhysicsDriver : public Driver
    {
    public:
        // Number of collision record arrays, one per library thread index.
        static constexpr int MaxThreads = 32;
        // Collision types index the response table from 0 to 99.
        static constexpr int MaxCollisionTypes = 100;

        // Sets the default responses: Scene, Prop and Character collide
        // with each other and themselves (Scene-Scene excepted), Debris
        // collides with Scene and Prop, Character meets Trigger as a
        // trigger; every other pair answers 0.
        explicit PhysicsDriver(const std::string& name = "");
        // Releases the pick sphere.
        ~PhysicsDriver() noexcept(false) override;

        // Appends a record to the array of a library thread (0 to 31) and
        // returns it; the pointer holds until that array grows again. The
        // arrays only grow, so a step with no more contacts than an earlier
        // one allocates nothing. Null for a thread index outside 0 to 31.
        virtual Collision* AddCollision(Body* body0, Body* body1, const Vec3& position, const Vec3& normal,
                                        float speed, int thread);
        // Every response 0.
        virtual void ClearCollisionResponses();
        // Stores the response of the pair, whatever its order. Types outside
        // 0 to 99 are ignored: the numbers come from scripts and map files.
        virtual void SetCollisionResponse(int a, int b, int response);
        // The response of the pair, whatever its order; 0 for types outside
        // 0 to 99.
        virtual int GetCollisionResponse(int a, int b);

        // A new simulation of the back end (the world sets its world link).
        virtual Simulation* CreateSimulation() = 0;
        // A new body of the back end in the current world's simulation;
        // "No current world." without one.
        virtual Body* CreateBody() = 0;
        // A new joint of the back end in the current world (kind and
        // entities are set by the Joint factories).
        virtual Joint* CreateJoint() = 0;
        // A new character controller of the back end for the entity: an
        // upright cylinder of that radius and height (and crouch height)
        // standing on the entity's position. The maximum slope is not taken:
        // every controller starts at its own default. An entity without a
        // world gets a controller that never steps.
        virtual CharacterController* CreateCharacterController(Entity* entity, float radius, float height,
                                                               float stepheight, float maxslope,
                                                               float crouchheight) = 0;
        // A new empty shape of the back end; this driver is its driver.
        virtual Shape* CreateShape() = 0;
        // Primitive shapes: position x, y, z; rotation pitch, yaw, roll in
        // degrees; size width, height, depth. A box has those full extents;
        // a cylinder and a cone stand along y with radius width / 2 and
        // height height (depth unused); a sphere has radius width / 2
        // (height and depth unused).
        virtual Shape* CreateBox(float x, float y, float z, float pitch, float yaw, float roll, float width,
                                 float height, float depth) = 0;
        virtual Shape* CreateCylinder(float x, float y, float z, float pitch, float yaw, float roll, float width,
                                      float height, float depth) = 0;
        virtual Shape* CreateCone(float x, float y, float z, float pitch, float yaw, float roll, float width,
                                  float height, float depth) = 0;
        virtual Shape* CreateSphere(float x, float y, float z, float pitch, float yaw, float roll, float width,
                                    float height, float depth) = 0;
        // Appends the convex hull of the surface's vertex positions to into
        // (a new shape when null) and returns it. Points that cannot make a
        // solid hull give an empty collision.
        virtual Shape* CreateConvexHull(Surface* surface, Shape* into) = 0;
        // Appends a static triangle mesh of the surface's triangles to into
        // (a new shape when null), sets its kind to Shape::PolyMeshShape and
        // returns it. A surface that is not made of triangles gives an empty
        // mesh.
        virtual Shape* CreatePolyMesh(Surface* surface, Shape* into) = 0;
        // A new shape of at most 32 convex hulls that together cover the
        // surface's triangles.
        virtual Shape* CreateConvexDecomposition(Surface* surface) = 0;

        // The current driver. When there is none, the registered creator
        // makes one, which becomes current; null while no creator is
        // registered or the creator makes none.
        static PhysicsDriver* GetCurrent();
        // Sets the current driver; the previous one is not released.
        static void SetCurrent(PhysicsDriver* driver);
        // The back end GetCurrent makes: a function returning a new driver.
        // The library registers the Bullet driver at start-up; null makes none.
        using Creator = PhysicsDriver* (*)();
        static void SetCreator(Creator creator);
        static Creator GetCreator();

        // One array per library thread index; only the first
        // collisioncounts[thread] records of each are valid. They collect
        // the records of the step running (and of the character moves after
        // it); the simulation whose bodies they name takes them out when the
        // step ends, so records never wait here for another world's step.
        std::vector<Collision> collisions[MaxThreads];
        int collisioncounts[MaxThreads] = {};
        // Response per pair of types, stored at [min][max].
        int collisionresponses[MaxCollisionTypes][MaxCollisionTypes] = {};
        // Owned: a sphere of diameter 1 at the origin, made by the back end.
        Shape* picksphere = nullptr;
    };
}
