#include "physics/bullet/BulletPhysicsDriver.h"

#include "foundation/math/Mat4.h"
#include "geometry/Surface.h"
#include "physics/bullet/BulletMath.h"
#include "navigation/Agent.h"
#include "physics/bullet/BulletBody.h"
#include "physics/bullet/BulletCharacterController.h"
#include "physics/bullet/BulletJoint.h"
#include "scene/World.h"
#include "physics/bullet/BulletShape.h"
#include "physics/bullet/BulletSimulation.h"

#include <HACD/hacdHACD.h>

#include <cmath>
#include <vector>

namespace Quorvane
{
    namespace
    {
        constexpr size_t MaxHulls = 32;

        // The positions of a surface, three floats each.
        std::vector<float> Positions(Surface* surface)
        {
            std::vector<float> points;
            int count = surface ? surface->CountVertices() : 0;
            points.reserve(static_cast<size_t>(count) * 3);
            for (int n = 0; n < count; ++n)
            {
                Vec3 p = surface->GetVertexPosition(n);
                points.insert(points.end(), {p.x, p.y, p.z});
            }
            return points;
        }

        // The corner indices of a triangle surface's triangles; none for
        // other primitive types.
        std::vector<int> Triangles(Surface* surface)
        {
            std::vector<int> indices;
            if (!surface || surface->primitivetype != Surface::Triangles) return indices;
            int count = surface->CountTriangles();
            indices.reserve(static_cast<size_t>(count) * 3);
            for (int t = 0; t < count; ++t)
                for (int c = 0; c < 3; ++c) indices.push_back(surface->GetTriangleVertex(t, c));
            return indices;
        }

        // The hulls of one HACD run: point lists, three doubles each.
        std::vector<std::vector<HACD::Vec3<HACD::Real>>> Decompose(std::vector<HACD::Vec3<HACD::Real>>& points,
                                                                   std::vector<HACD::Vec3<long>>& triangles,
                                                                   double concavity)
        {
            HACD::HACD hacd;
            hacd.SetPoints(points.data());
            hacd.SetNPoints(points.size());
            hacd.SetTriangles(triangles.data());
            hacd.SetNTriangles(triangles.size());
            hacd.SetCompacityWeight(0.1);
            hacd.SetVolumeWeight(0.0);
            hacd.SetNClusters(1);
            hacd.SetNVerticesPerCH(100);
            hacd.SetConcavity(concavity);
            hacd.SetAddExtraDistPoints(false);
            hacd.SetAddNeighboursDistPoints(false);
            // Concavity is measured at the vertices and at the face centres:
            // with the vertices alone the inner corner of a shape whose
            // vertices all lie near its hull goes unnoticed.
            hacd.SetAddFacesPoints(true);
            std::vector<std::vector<HACD::Vec3<HACD::Real>>> hulls;
            if (!hacd.Compute()) return hulls;
            for (size_t c = 0; c < hacd.GetNClusters(); ++c)
            {
                size_t pointcount = hacd.GetNPointsCH(c), trianglecount = hacd.GetNTrianglesCH(c);
                std::vector<HACD::Vec3<HACD::Real>> hull(pointcount);
                std::vector<HACD::Vec3<long>> faces(trianglecount);
                if (pointcount == 0 || !hacd.GetCH(c, hull.data(), faces.data())) continue;
                hulls.push_back(std::move(hull));
            }
            return hulls;
        }
    }

    BulletPhysicsDriver* BulletPhysicsDriver::Create() { return new BulletPhysicsDriver(); }

    BulletPhysicsDriver::BulletPhysicsDriver() : PhysicsDriver("Bullet")
    {
        picksphere = CreateSphere(0, 0, 0, 0, 0, 0, 1, 1, 1);
    }

    BulletPhysicsDriver::~BulletPhysicsDriver() noexcept(false) = default;

    void BulletPhysicsDriver::ClearCollisionResponses()
    {
        PhysicsDriver::ClearCollisionResponses();
        ++responsechanges;
    }

    void BulletPhysicsDriver::SetCollisionResponse(int a, int b, int response)
    {
        if (GetCollisionResponse(a, b) == response) return;
        PhysicsDriver::SetCollisionResponse(a, b, response);
        ++responsechanges;
    }

    Simulation* BulletPhysicsDriver::CreateSimulation()
    {
        auto* simulation = new BulletSimulation;
        simulation->driver = this;
        return simulation;
    }

    Body* BulletPhysicsDriver::CreateBody()
    {
        auto* body = new BulletBody;
        body->driver = this;
        return body;
    }

    Joint* BulletPhysicsDriver::CreateJoint() { return new BulletJoint; }

    CharacterController* BulletPhysicsDriver::CreateCharacterController(Entity* entity, float radius, float height,
                                                                        float stepheight, float,
                                                                        float crouchheight)
    {
        auto* controller = new BulletCharacterController;
        controller->entity = entity;
        World* world = entity ? entity->world : nullptr;
        if (world && world->navmesh) controller->agent = new Agent(world->navmesh, entity->GetPosition(true));
        controller->standshape = CreateCylinder(0, height * 0.5f, 0, 0, 0, 0, radius * 2, height, radius * 2);
        controller->crouchshape =
            CreateCylinder(0, crouchheight * 0.5f, 0, 0, 0, 0, radius * 2, crouchheight, radius * 2);
        controller->standshape->kind = Shape::CylinderShape;
        controller->crouchshape->kind = Shape::CylinderShape;
        controller->Setup(radius, height, crouchheight);
        controller->radius = radius;
        controller->height = height;
        controller->crouchheight = crouchheight;
        controller->ReservedSet(true);
        if (world)
        {
            world->charactercontrollers.push_front(controller);
            controller->worldposition = world->charactercontrollers.begin();
            controller->inworld = true;
        }
        controller->stepheight = stepheight;
        return controller;
    }

    Shape* BulletPhysicsDriver::CreateShape()
    {
        BulletShape* shape = new BulletShape;
        Attach(shape);
        return shape;
    }

    BulletShape* BulletPhysicsDriver::MakePrimitive(int type, float x, float y, float z, float pitch, float yaw,
                                                    float roll, const Vec3& size, const btVector3& dimensions,
                                                    bool upright)
    {
        auto* shape = static_cast<BulletShape*>(CreateShape());
        Mat4 offset;
        offset.SetRotation(pitch, yaw, roll);
        if (upright)
        {
            // Bullet's x-axis primitive rolled by 90 degrees stands along y.
            Mat4 turn;
            turn.SetRotation(0.0f, 0.0f, 90.0f);
            offset *= turn;
        }
        offset.t = Vec4(x, y, z, 1.0f);
        shape->AddPrimitive(type, dimensions, ToBullet(offset));
        shape->position = Vec3(x, y, z);
        shape->rotation = Vec3(pitch, yaw, roll);
        shape->size = size;
        shape->BuildSurfaces();
        return shape;
    }

    Shape* BulletPhysicsDriver::CreateBox(float x, float y, float z, float pitch, float yaw, float roll, float width,
                                          float height, float depth)
    {
        btVector3 half(std::fabs(width) / 2, std::fabs(height) / 2, std::fabs(depth) / 2);
        const Vec3 size(width, height, depth);
        return MakePrimitive(BulletCollision::Box, x, y, z, pitch, yaw, roll, size, half, false);
    }

    Shape* BulletPhysicsDriver::CreateCylinder(float x, float y, float z, float pitch, float yaw, float roll,
                                               float width, float height, float depth)
    {
        btScalar radius = std::fabs(width) / 2;
        btVector3 dimensions(std::fabs(height) / 2, radius, radius);
        const Vec3 size(width, height, depth);
        return MakePrimitive(BulletCollision::Cylinder, x, y, z, pitch, yaw, roll, size, dimensions, true);
    }

    Shape* BulletPhysicsDriver::CreateCone(float x, float y, float z, float pitch, float yaw, float roll, float width,
                                           float height, float depth)
    {
        btScalar radius = std::fabs(width) / 2;
        btVector3 dimensions(std::fabs(height) / 2, radius, radius);
        const Vec3 size(width, height, depth);
        return MakePrimitive(BulletCollision::Cone, x, y, z, pitch, yaw, roll, size, dimensions, true);
    }

    Shape* BulletPhysicsDriver::CreateSphere(float x, float y, float z, float pitch, float yaw, float roll,
                                             float width, float height, float depth)
    {
        btScalar radius = std::fabs(width) / 2;
        btVector3 dimensions(radius, radius, radius);
        const Vec3 size(width, height, depth);
        return MakePrimitive(BulletCollision::Sphere, x, y, z, pitch, yaw, roll, size, dimensions, false);
    }

    Shape* BulletPhysicsDriver::CreateConvexHull(Surface* surface, Shape* into)
    {
        Shape* shape = into ? into : CreateShape();
        Attach(shape);
        std::vector<float> points = Positions(surface);
        shape->AddConvexHull(points.data(), static_cast<int>(points.size() / 3));
        shape->BuildSurfaces();
        return shape;
    }

    Shape* BulletPhysicsDriver::CreatePolyMesh(Surface* surface, Shape* into)
    {
        Shape* shape = into ? into : CreateShape();
        Attach(shape);
        std::vector<int> indices = Triangles(surface);
        std::vector<float> vertices = indices.empty() ? std::vector<float>() : Positions(surface);
        shape->AddPolyMesh(vertices.data(), static_cast<int>(vertices.size() / 3), indices.data(),
                           static_cast<int>(indices.size() / 3));
        shape->kind = Shape::PolyMeshShape;
        shape->BuildSurfaces();
        return shape;
    }

    Shape* BulletPhysicsDriver::CreateConvexDecomposition(Surface* surface)
    {
        auto* shape = static_cast<BulletShape*>(CreateShape());
        std::vector<float> positions = Positions(surface);
        std::vector<int> indices = Triangles(surface);
        std::vector<HACD::Vec3<HACD::Real>> points;
        points.reserve(positions.size() / 3);
        bool finite = true;
        for (size_t n = 0; n < positions.size(); n += 3)
        {
            finite = finite && std::isfinite(positions[n]) && std::isfinite(positions[n + 1]) &&
                     std::isfinite(positions[n + 2]);
            points.emplace_back(positions[n], positions[n + 1], positions[n + 2]);
        }
        // HACD needs real triangles: corners repeated make none.
        std::vector<HACD::Vec3<long>> triangles;
        for (size_t n = 0; n + 2 < indices.size(); n += 3)
        {
            int a = indices[n], b = indices[n + 1], c = indices[n + 2];
            if (a != b && b != c && a != c) triangles.emplace_back(a, b, c);
        }
        if (finite && !triangles.empty())
        {
            // HACD measures concavity on the mesh scaled to a diagonal of
            // 1000 units; a run that leaves too many hulls is repeated with
            // a looser limit, and what is still left over is merged into the
            // last hull.
            double concavity = 10.0;
            std::vector<std::vector<HACD::Vec3<HACD::Real>>> hulls;
            for (int attempt = 0; attempt < 8; ++attempt, concavity *= 2)
            {
                hulls = Decompose(points, triangles, concavity);
                if (hulls.size() <= MaxHulls) break;
            }
            while (hulls.size() > MaxHulls)
            {
                std::vector<HACD::Vec3<HACD::Real>>& last = hulls[hulls.size() - 2];
                last.insert(last.end(), hulls.back().begin(), hulls.back().end());
                hulls.pop_back();
            }
            for (const auto& hull : hulls)
            {
                std::vector<float> corners;
                corners.reserve(hull.size() * 3);
                for (const auto& p : hull)
                    corners.insert(corners.end(), {static_cast<float>(p.X()), static_cast<float>(p.Y()),
                                                   static_cast<float>(p.Z())});
                shape->AddConvexHull(corners.data(), static_cast<int>(hull.size()));
                // A flat piece adds nothing to the solid.
                if (shape->collisions.back().type == BulletCollision::Empty) shape->collisions.pop_back();
            }
        }
        // The hulls are one solid, as one compound collision would be.
        shape->compound = true;
        shape->BuildSurfaces();
        return shape;
    }

    btConvexShape* BulletPhysicsDriver::GetCastSphere(const Vec3& radius)
    {
        btVector3 r(std::fabs(radius.x), std::fabs(radius.y), std::fabs(radius.z));
        if (r.x() == r.y() && r.y() == r.z())
        {
            if (!castsphere) castsphere = std::make_unique<btSphereShape>(1);
            castsphere->setUnscaledRadius(r.x());
            return castsphere.get();
        }
        if (!castellipsoid) castellipsoid = std::make_unique<BulletEllipsoid>();
        castellipsoid->SetRadii(r);
        return castellipsoid.get();
    }

    BulletEllipsoid::BulletEllipsoid()
    {
        m_shapeType = CUSTOM_CONVEX_SHAPE_TYPE;
        setMargin(0);
    }

    void BulletEllipsoid::SetRadii(const btVector3& value) { radii = value; }

    btVector3 BulletEllipsoid::localGetSupportingVertexWithoutMargin(const btVector3& direction) const
    {
        const btVector3 stretched = direction * radii;
        const btScalar length = stretched.length();
        if (!(length > SIMD_EPSILON)) return btVector3(radii.x(), 0, 0);
        return stretched * radii / length;
    }

    void BulletEllipsoid::batchedUnitVectorGetSupportingVertexWithoutMargin(const btVector3* directions,
                                                                           btVector3* points, int count) const
    {
        for (int n = 0; n < count; ++n) points[n] = localGetSupportingVertexWithoutMargin(directions[n]);
    }

    void BulletEllipsoid::calculateLocalInertia(btScalar mass, btVector3& inertia) const
    {
        const btVector3 square = radii * radii;
        inertia.setValue(mass * (square.y() + square.z()) / 5, mass * (square.x() + square.z()) / 5,
                         mass * (square.x() + square.y()) / 5);
    }
}
