/*
 * Makes the Bullet versions of the engine's physics objects and counts changes to the table of
 * collision responses. The four primitive creators turn full sizes into half dimensions and meet
 * in MakePrimitive, while the creators that take a surface first flatten it into plain arrays of
 * coordinates and corner indices. Both routes add their pieces to a BulletShape and call
 * BuildSurfaces last, once the pieces are in place. The driver also owns two cast shapes that
 * GetCastSphere resizes and lends out, one of them the ellipsoid whose support function and
 * inertia are worked out at the end.
 */
#include "physics/bullet/BulletPhysicsDriver.h"

#include "foundation/math/Mat4.h"
#include "geometry/Surface.h"
#include "physics/bullet/BulletMath.h"
#include "navigation/Agent.h"
#include "physics/bullet/BulletBody.h"
#include "physics/bullet/BulletCharacterController.h"
#include "physics/bullet/BulletDecomposition.h"
#include "physics/bullet/BulletJoint.h"
#include "scene/World.h"
#include "physics/bullet/BulletShape.h"
#include "physics/bullet/BulletSimulation.h"

#include <algorithm>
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
            // Vertex n starts at index 3n, so a corner index can address this list directly. A
            // null surface counts as having no vertices and gives an empty list.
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
            // A null surface gives an empty list as well, so callers need no check of their own.
            if (!surface || surface->primitivetype != Surface::Triangles) return indices;
            int count = surface->CountTriangles();
            indices.reserve(static_cast<size_t>(count) * 3);
            for (int t = 0; t < count; ++t)
                for (int c = 0; c < 3; ++c) indices.push_back(surface->GetTriangleVertex(t, c));
            return indices;
        }
    }

    BulletPhysicsDriver* BulletPhysicsDriver::Create() { return new BulletPhysicsDriver(); }

    BulletPhysicsDriver::BulletPhysicsDriver() : PhysicsDriver("Bullet")
    {
        // Width 1 makes a sphere of radius 0.5 at the origin.
        picksphere = CreateSphere(0, 0, 0, 0, 0, 0, 1, 1, 1);
    }

    BulletPhysicsDriver::~BulletPhysicsDriver() noexcept(false) = default;

    void BulletPhysicsDriver::ClearCollisionResponses()
    {
        PhysicsDriver::ClearCollisionResponses();
        // Counted even when no response was set before, unlike in SetCollisionResponse, where an
        // unchanged value is not counted.
        ++responsechanges;
    }

    void BulletPhysicsDriver::SetCollisionResponse(int a, int b, int response)
    {
        // Has to come before the base call, which overwrites the value compared here. Setting the
        // same response again leaves responsechanges as it was.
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
        // Without an entity, a world or a navmesh the controller gets no agent here; the rest of
        // it is still set up.
        if (world && world->navmesh) controller->agent = new Agent(world->navmesh, entity->GetPosition(true));
        // A cylinder is centred on its position, so raising it by half its height puts its base at
        // y = 0: a height of 1.8 gives a centre at 0.9 and a span from 0 to 1.8. The crouching
        // shape is raised by its own half height, so both stand on the same level.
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
            // begin() is the new controller only because it was just pushed to the front; nothing
            // may be inserted between these two lines.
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
        // The cast holds because CreateShape makes a BulletShape.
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
        // Written after the turn is multiplied in, so the position is exactly the caller's.
        offset.t = Vec4(x, y, z, 1.0f);
        shape->AddPrimitive(type, dimensions, ToBullet(offset));
        shape->position = Vec3(x, y, z);
        // The caller's rotation, without the 90 degree turn of an upright primitive, which is kept
        // only in the primitive's own offset.
        shape->rotation = Vec3(pitch, yaw, roll);
        shape->size = size;
        shape->BuildSurfaces();
        return shape;
    }

    Shape* BulletPhysicsDriver::CreateBox(float x, float y, float z, float pitch, float yaw, float roll, float width,
                                          float height, float depth)
    {
        // Half extents are made positive, while size keeps the sign the caller gave: a width of -2
        // gives a half extent of 1 and a size of -2.
        btVector3 half(std::fabs(width) / 2, std::fabs(height) / 2, std::fabs(depth) / 2);
        const Vec3 size(width, height, depth);
        return MakePrimitive(BulletCollision::Box, x, y, z, pitch, yaw, roll, size, half, false);
    }

    Shape* BulletPhysicsDriver::CreateCylinder(float x, float y, float z, float pitch, float yaw, float roll,
                                               float width, float height, float depth)
    {
        btScalar radius = std::fabs(width) / 2;
        // Half the height comes first because the primitive lies along x until MakePrimitive turns
        // it upright. A height of 4 and a width of 1 give (2, 0.5, 0.5); depth goes into size
        // only.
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
        // Width alone sets the radius; height and depth are just recorded in size.
        btScalar radius = std::fabs(width) / 2;
        btVector3 dimensions(radius, radius, radius);
        const Vec3 size(width, height, depth);
        return MakePrimitive(BulletCollision::Sphere, x, y, z, pitch, yaw, roll, size, dimensions, false);
    }

    Shape* BulletPhysicsDriver::CreateConvexHull(Surface* surface, Shape* into)
    {
        Shape* shape = into ? into : CreateShape();
        // A new shape has been through Attach in CreateShape already, but one passed in as into
        // may not have been, so Attach must bear being called twice.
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
        // Without triangles the vertices are left out too, so the mesh is added with both counts
        // at zero.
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
        bool finite = true;
        // A single infinite or NaN coordinate makes this false. The decomposition is then skipped
        // and the shape comes back without hulls.
        for (float coordinate : positions) finite = finite && std::isfinite(coordinate);
        // HACD needs real triangles: corners repeated make none.
        std::vector<int> indices = Triangles(surface), triangles;
        for (size_t n = 0; n + 2 < indices.size(); n += 3)
        {
            int a = indices[n], b = indices[n + 1], c = indices[n + 2];
            const int count = static_cast<int>(positions.size() / 3);
            // Corners index positions, so a triangle pointing outside it is dropped before the
            // decomposition can read it.
            if (std::min({a, b, c}) < 0 || std::max({a, b, c}) >= count) continue;
            if (a != b && b != c && a != c) triangles.insert(triangles.end(), {a, b, c});
        }
        std::vector<std::vector<float>> hulls;
        if (finite) hulls = DecomposeConvex(positions, triangles, MaxHulls);
        // A flat piece (a part of a flat face that the split set apart) has
        // no hull of its own: its points go to the solid piece whose middle
        // is nearest, so the solid still holds them.
        std::vector<bool> solid(hulls.size());
        std::vector<Vec3> middles(hulls.size());
        for (size_t h = 0; h < hulls.size(); ++h)
        {
            // A trial run: the hull is added only to see whether it comes out Empty, then removed
            // again, so the shape holds no hulls after this loop. The real ones are added once the
            // flat pieces' points are handed out.
            shape->AddConvexHull(hulls[h].data(), static_cast<int>(hulls[h].size() / 3));
            solid[h] = shape->collisions.back().type != BulletCollision::Empty;
            shape->collisions.pop_back();
            for (size_t n = 0; n < hulls[h].size(); n += 3)
                middles[h] += Vec3(hulls[h][n], hulls[h][n + 1], hulls[h][n + 2]) / float(hulls[h].size() / 3);
        }
        for (size_t h = 0; h < hulls.size(); ++h)
        {
            if (solid[h]) continue;
            // hulls.size() stands for none found yet. The first solid piece is then taken without
            // a comparison, which keeps middles[nearest] within range. On equal distances the
            // earlier piece stays.
            size_t nearest = hulls.size();
            for (size_t other = 0; other < hulls.size(); ++other)
                if (solid[other] && (nearest == hulls.size() || middles[h].DistanceToPoint(middles[other]) <
                                                                  middles[h].DistanceToPoint(middles[nearest])))
                    nearest = other;
            // The two lists are never the same one, since h is flat and nearest is solid;
            // inserting a vector's own range into itself would not be allowed. If no piece is
            // solid, the points are dropped.
            if (nearest < hulls.size()) hulls[nearest].insert(hulls[nearest].end(), hulls[h].begin(), hulls[h].end());
        }
        for (size_t h = 0; h < hulls.size(); ++h)
        {
            if (!solid[h]) continue;
            shape->AddConvexHull(hulls[h].data(), static_cast<int>(hulls[h].size() / 3));
            if (shape->collisions.back().type == BulletCollision::Empty) shape->collisions.pop_back();
        }
        // The hulls are one solid, as one compound collision would be.
        shape->compound = true;
        shape->BuildSurfaces();
        return shape;
    }

    // The driver keeps ownership of the shape returned, and a later call may resize that same
    // object, so callers must use it at once and not store or delete it.
    btConvexShape* BulletPhysicsDriver::GetCastSphere(const Vec3& radius)
    {
        btVector3 r(std::fabs(radius.x), std::fabs(radius.y), std::fabs(radius.z));
        // An exact comparison: (2, 2, 2) gives the sphere, while (2, 2, 1) gives the ellipsoid.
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
        // The custom type makes Bullet ask the virtual functions below for support points instead
        // of using its built-in code for known shapes.
        m_shapeType = CUSTOM_CONVEX_SHAPE_TYPE;
        // With no margin the support points lie on the ellipsoid itself, and it isn't swollen by
        // Bullet's default margin.
        setMargin(0);
    }

    void BulletEllipsoid::SetRadii(const btVector3& value) { radii = value; }

    // Finds the point of the ellipsoid furthest along a direction d as r * (r * d) / |r * d|,
    // taken per axis. Radii (3, 4, 1) and direction (1, 1, 0) give a stretched vector (3, 4, 0) of
    // length 5 and the point (1.8, 3.2, 0). The direction need not be of unit length, as its scale
    // cancels out.
    btVector3 BulletEllipsoid::localGetSupportingVertexWithoutMargin(const btVector3& direction) const
    {
        const btVector3 stretched = direction * radii;
        const btScalar length = stretched.length();
        // Written as a negation so that a NaN length ends up here too. A zero direction has no
        // furthest point, so the tip on the x axis is returned instead of dividing by zero.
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
        // The inertia of a solid ellipsoid about its centre. Mass 5 and radii (1, 2, 3) give (13,
        // 10, 5); equal radii give the 2/5 m r² of a solid sphere.
        const btVector3 square = radii * radii;
        inertia.setValue(mass * (square.y() + square.z()) / 5, mass * (square.x() + square.z()) / 5,
                         mass * (square.x() + square.y()) / 5);
    }
}
