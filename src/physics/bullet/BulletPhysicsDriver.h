#pragma once

#include "physics/PhysicsDriver.h"

#include <btBulletCollisionCommon.h>

#include <memory>

namespace Quorvane
{
    class BulletShape;

    // An ellipsoid of radii per axis around its origin, exact for convex
    // casts (a scaled sphere shape of Bullet is not): its supporting point
    // along v is R^2 v / |R v|, with no margin.
    class BulletEllipsoid : public btConvexInternalShape
    {
    public:
        BulletEllipsoid();
        void SetRadii(const btVector3& radii);
        btVector3 localGetSupportingVertexWithoutMargin(const btVector3& direction) const override;
        void batchedUnitVectorGetSupportingVertexWithoutMargin(const btVector3* directions, btVector3* points,
                                                               int count) const override;
        void calculateLocalInertia(btScalar mass, btVector3& inertia) const override;
        const char* getName() const override { return "Ellipsoid"; }

    private:
        btVector3 radii = btVector3(1, 1, 1);
    };

    // The physics driver on Bullet. Makes BulletShape shapes; its pick
    // sphere is a sphere of radius 0.5 at the origin.
    class BulletPhysicsDriver : public PhysicsDriver
    {
    public:
        // A new driver, not made current (PhysicsDriver::SetCurrent does).
        static BulletPhysicsDriver* Create();

        BulletPhysicsDriver();
        ~BulletPhysicsDriver() noexcept(false) override;

        // The table as PhysicsDriver keeps it; each change is counted, and
        // the simulations bring their pairs in line before their next step.
        void ClearCollisionResponses() override;
        void SetCollisionResponse(int a, int b, int response) override;

        // A BulletSimulation whose driver is this driver.
        Simulation* CreateSimulation() override;
        // A BulletBody in the current world's simulation.
        Body* CreateBody() override;
        // A BulletJoint in the current world.
        Joint* CreateJoint() override;
        // A BulletCharacterController: standing and crouching shapes are
        // upright cylinders standing on the entity's origin; an agent on the
        // world's navigation mesh; listed first in the world's controllers.
        CharacterController* CreateCharacterController(Entity* entity, float radius, float height, float stepheight,
                                                       float maxslope, float crouchheight) override;
        Shape* CreateShape() override;
        Shape* CreateBox(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                         float depth) override;
        Shape* CreateCylinder(float x, float y, float z, float pitch, float yaw, float roll, float width,
                              float height, float depth) override;
        Shape* CreateCone(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                          float depth) override;
        Shape* CreateSphere(float x, float y, float z, float pitch, float yaw, float roll, float width,
                            float height, float depth) override;
        Shape* CreateConvexHull(Surface* surface, Shape* into) override;
        Shape* CreatePolyMesh(Surface* surface, Shape* into) override;
        // Decomposes with HACD (maximum concavity 1% of the mesh's size) into
        // at most 32 hulls, each a collision of the shape; picks and sweeps
        // meet all of them (BulletShape::compound).
        Shape* CreateConvexDecomposition(Surface* surface) override;

        // Changes of the response table so far.
        int responsechanges = 0;

        // The sphere that sphere picks cast, with the radius per axis. Made
        // on first use and reshaped for each pick.
        btConvexShape* GetCastSphere(const Vec3& radius);

    private:
        // A new shape of this driver holding one primitive, placed and
        // turned, remembering the placement and size it was made with, with
        // its debug surfaces built.
        BulletShape* MakePrimitive(int type, float x, float y, float z, float pitch, float yaw, float roll,
                                   const Vec3& size, const btVector3& dimensions, bool upright);

        std::unique_ptr<btSphereShape> castsphere;
        // For radii that differ per axis.
        std::unique_ptr<BulletEllipsoid> castellipsoid;
    };
}
