#pragma once

// Seeded drops of solids onto a real model, in the engine and in a Bullet
// world set up by hand: plain Bullet by default (the same triangles in a
// btBvhTriangleMeshShape, margin 0 on the solids, gravity -20, the smaller
// friction and the product of the elasticities, faces clipped on boxes and
// hulls, turned poses for other convex pairs, Bullet's continuous collision
// sized to each body, contacts at the mesh's shared edges as Bullet's
// algorithms find them), or with the engine's own adjustment of those
// contacts (as the engine sets up its own world), or with Bullet's. Both count the bodies whose
// centre ended on the far side of the model's triangles: the path of each
// centre, frame by frame, crosses the triangles an odd number of times
// (through a surface, or inside a closed model).

#include "physics/MeshRays.h"
#include "physics/PhysicsTesting.h"
#include "physics/TestModels.h"

#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "physics/Collision.h"
#include "physics/bullet/BulletContinuousCollision.h"
#include "physics/bullet/BulletEdgeContacts.h"
#include "physics/bullet/BulletMath.h"

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvane::Testing
{
    // The solids dropped on models: a unit box, a hull of 14 points (a
    // cube's corners and the points 0.7 out along the axes), a cone, a
    // cylinder and a sphere of unit size.
    enum class DropSolid { Box, Hull, Cone, Cylinder, Sphere };

    inline const char* Name(DropSolid solid)
    {
        switch (solid)
        {
        case DropSolid::Box: return "box";
        case DropSolid::Hull: return "14-point hull";
        case DropSolid::Cone: return "cone";
        case DropSolid::Cylinder: return "cylinder";
        case DropSolid::Sphere: return "sphere";
        }
        return "";
    }

    inline std::vector<float> HullPoints()
    {
        std::vector<float> points;
        for (int c = 0; c < 8; ++c) points.insert(points.end(), {c & 1 ? 0.5f : -0.5f, c & 2 ? 0.5f : -0.5f, c & 4 ? 0.5f : -0.5f});
        for (int axis = 0; axis < 3; ++axis)
            for (float side : {-0.7f, 0.7f})
            {
                float p[3] = {0, 0, 0};
                p[axis] = side;
                points.insert(points.end(), p, p + 3);
            }
        return points;
    }

    struct Drop
    {
        btTransform start;
        btVector3 velocity;
    };

    // From 2 above the model's top, over its bounds in x and z, turned at
    // random, up to 8 units a second down and 3 sideways.
    inline std::vector<Drop> SeededDrops(const TestModel& model, std::uint32_t seed, int count)
    {
        SeededNumbers numbers(seed);
        std::vector<Drop> drops;
        for (int n = 0; n < count; ++n)
        {
            Drop drop;
            const btVector3 at(numbers.Between(model.low[0], model.high[0]), model.high[1] + 2,
                               numbers.Between(model.low[2], model.high[2]));
            drop.start = btTransform(numbers.Turn(), at);
            const float angle = numbers.Between(0, 6.2831853f), sideways = numbers.Between(0, 3);
            drop.velocity = btVector3(std::cos(angle) * sideways, -numbers.Between(0, 8), std::sin(angle) * sideways);
            drops.push_back(drop);
        }
        return drops;
    }

    // How bodies are set going inside an interior.
    enum class Launch
    {
        Drop,  // up to 8 units a second down and 3 sideways
        Throw, // 10 to 20 units a second in any direction
        Pile,  // let go in columns of two by two bodies: they fall on each other
    };

    // Seeded launches from clear places inside an interior, turned at random.
    inline std::vector<Drop> SeededLaunchesInside(const TestModel& model, Launch launch, std::uint32_t seed, int count)
    {
        CrossingCounter counter(model);
        SeededNumbers numbers(seed);
        std::vector<Drop> drops;
        auto place = [&] {
            return btVector3(numbers.Between(model.low[0] + 1, model.high[0] - 1),
                             numbers.Between(model.low[1] + 1, model.high[1] - 1),
                             numbers.Between(model.low[2] + 1, model.high[2] - 1));
        };
        // A bounded search: an interior with little room gives fewer.
        for (int tries = 0; tries < 200 * count && static_cast<int>(drops.size()) < count; ++tries)
        {
            const btVector3 at = place();
            if (!ClearInside(model, counter, at)) continue;
            if (launch == Launch::Pile)
            {
                // A column over the place, up to the ceiling.
                for (int layer = 0; layer < 8 && static_cast<int>(drops.size()) < count; ++layer)
                    for (int c = 0; c < 4 && static_cast<int>(drops.size()) < count; ++c)
                    {
                        const btVector3 p = at + btVector3(c & 1 ? 0.55f : -0.55f, 1.1f * layer, c & 2 ? 0.55f : -0.55f);
                        if (ClearInside(model, counter, p)) drops.push_back({btTransform(numbers.Turn(), p), btVector3(0, 0, 0)});
                    }
                continue;
            }
            Drop drop;
            drop.start = btTransform(numbers.Turn(), at);
            if (launch == Launch::Drop)
            {
                const float angle = numbers.Between(0, 6.2831853f), sideways = numbers.Between(0, 3);
                drop.velocity = btVector3(std::cos(angle) * sideways, -numbers.Between(0, 8), std::sin(angle) * sideways);
            }
            else
            {
                const btQuaternion way = numbers.Turn();
                drop.velocity = quatRotate(way, btVector3(1, 0, 0)) * numbers.Between(10, 20);
            }
            drops.push_back(drop);
        }
        return drops;
    }

    struct DropCount
    {
        int through = 0; // ended on the far side of the triangles
        int crossed = 0; // crossed a triangle at some time
    };

    // Follows the centres of bodies from frame to frame.
    struct Paths
    {
        std::vector<btVector3> last;
        std::vector<int> crossings;

        void Start(const std::vector<btVector3>& at)
        {
            last = at;
            crossings.assign(at.size(), 0);
        }
        void Move(CrossingCounter& counter, const std::vector<btVector3>& at)
        {
            for (size_t n = 0; n < at.size(); ++n)
            {
                crossings[n] += counter.Crossings(last[n], at[n]);
                last[n] = at[n];
            }
        }
        DropCount Count() const
        {
            DropCount count;
            for (int c : crossings)
            {
                if (c % 2) ++count.through;
                if (c > 0) ++count.crossed;
            }
            return count;
        }
    };

    // What the hand-made world does at the shared edges of its mesh.
    enum class Edges
    {
        None,   // none: contacts as Bullet's algorithms find them
        Engine, // the engine's adjustment (see BulletEdgeContacts.h)
        Bullet, // Bullet's own, double-sided, as it comes
    };

    // How the hand-made world is set up: plain Bullet by default, so that a
    // fault of the engine's own edge adjustment cannot show on both sides of
    // a comparison; AsTheEngine runs that adjustment inside it (for rows
    // that compare with it deliberately).
    struct RawSetup
    {
        Edges edges = Edges::None;
        bool continuous = true;
    };

    inline constexpr RawSetup PlainBullet{Edges::None, true};
    inline constexpr RawSetup AsTheEngineSetsUp{Edges::Engine, true};

    // The edges of the world being stepped (the callback is one for the
    // whole process).
    inline Edges& RawEdges()
    {
        static Edges edges = Edges::None;
        return edges;
    }

    inline bool RawMeshContactAdded(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                                    const btCollisionObjectWrapper* b, int partb, int indexb)
    {
        if (b->getCollisionShape()->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE ||
            !(b->getCollisionObject()->getCollisionFlags() & btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK))
            return false;
        if (RawEdges() == Edges::Engine)
            AdjustEdgeContact(point, b, a, partb, indexb);
        else if (RawEdges() == Edges::Bullet)
            btAdjustInternalEdgeContacts(point, b, a, partb, indexb, BT_TRIANGLE_CONVEX_DOUBLE_SIDED);
        return false;
    }

    // A Bullet world set up by hand: plain Bullet, or with an adjustment of
    // the contacts at its mesh's shared edges.
    class RawBulletWorld
    {
    public:
        explicit RawBulletWorld(RawSetup setup = RawSetup()) : setup(setup)
        {
            configuration.setConvexConvexMultipointIterations(3, 3);
            dispatcher = std::make_unique<btCollisionDispatcher>(&configuration);
            world = std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), &broadphase, &solver, &configuration);
            world->getDispatchInfo().m_enableSatConvex = true;
            world->getDispatchInfo().m_deterministicOverlappingPairs = true;
            world->setGravity(btVector3(0, -20, 0));
            // The callbacks are the process's: the engine's are put back
            // when the world goes.
            installed = gContactAddedCallback;
            gContactAddedCallback = &RawMeshContactAdded;
            RawEdges() = setup.edges;
            gCalculateCombinedFrictionCallback = [](const btCollisionObject* a, const btCollisionObject* b) {
                return std::min(a->getFriction(), b->getFriction());
            };
            gCalculateCombinedRestitutionCallback = [](const btCollisionObject* a, const btCollisionObject* b) {
                return a->getRestitution() * b->getRestitution();
            };
        }

        ~RawBulletWorld()
        {
            for (auto& body : bodies) world->removeRigidBody(body.get());
            if (meshbody) world->removeRigidBody(meshbody.get());
            gContactAddedCallback = installed;
        }

        // The static mesh: the model's triangles as they are.
        void SetMesh(const TestModel& model)
        {
            vertices = model.vertices;
            indices = model.indices;
            arrays = std::make_unique<btTriangleIndexVertexArray>(model.TriangleCount(), indices.data(), 3 * sizeof(int),
                                                                  model.VertexCount(), vertices.data(),
                                                                  3 * sizeof(float));
            mesh = std::make_unique<btBvhTriangleMeshShape>(arrays.get(), true, true);
            edges = std::make_unique<btTriangleInfoMap>();
            btGenerateInternalEdgeInfo(mesh.get(), edges.get());
            btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, mesh.get());
            info.m_friction = 0.3f;
            info.m_restitution = 0.1f;
            meshbody = std::make_unique<btRigidBody>(info);
            if (setup.edges != Edges::None)
                meshbody->setCollisionFlags(meshbody->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
            world->addRigidBody(meshbody.get(), 1, 1 | 2);
        }

        btCollisionShape* Solid(DropSolid solid)
        {
            if (solids[static_cast<int>(solid)]) return solids[static_cast<int>(solid)].get();
            std::unique_ptr<btCollisionShape> shape;
            switch (solid)
            {
            case DropSolid::Box:
            {
                auto box = std::make_unique<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f));
                box->setMargin(0);
                box->initializePolyhedralFeatures();
                shape = std::move(box);
                break;
            }
            case DropSolid::Hull:
            {
                const std::vector<float> points = HullPoints();
                auto hull = std::make_unique<btConvexHullShape>(points.data(), 14, 3 * sizeof(float));
                hull->setMargin(0);
                hull->initializePolyhedralFeatures();
                shape = std::move(hull);
                break;
            }
            case DropSolid::Cone:
                shape = std::make_unique<btConeShape>(0.5f, 1.0f);
                shape->setMargin(0);
                break;
            case DropSolid::Cylinder:
                shape = std::make_unique<btCylinderShape>(btVector3(0.5f, 0.5f, 0.5f));
                shape->setMargin(0);
                break;
            case DropSolid::Sphere:
                shape = std::make_unique<btSphereShape>(0.5f);
                break;
            }
            solids[static_cast<int>(solid)] = std::move(shape);
            return solids[static_cast<int>(solid)].get();
        }

        // Bodies of mass 1 that meet the mesh but not each other (or, in a
        // pile, each other too).
        void Add(DropSolid solid, const Drop& drop, bool pile = false) { Add(Solid(solid), drop, pile); }

        // The same of a shape of the test's own, which the world keeps.
        void Add(std::unique_ptr<btCollisionShape> shape, const Drop& drop)
        {
            own.push_back(std::move(shape));
            Add(own.back().get(), drop, false);
        }

        void Add(btCollisionShape* shape, const Drop& drop, bool pile)
        {
            btVector3 inertia;
            shape->calculateLocalInertia(1, inertia);
            btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, shape, inertia);
            info.m_startWorldTransform = drop.start;
            info.m_friction = 0.3f;
            info.m_restitution = 0.1f;
            auto body = std::make_unique<btRigidBody>(info);
            body->setLinearVelocity(drop.velocity);
            if (setup.continuous) SetContinuousCollision(*body, false);
            world->addRigidBody(body.get(), 2, pile ? 1 | 2 : 1);
            bodies.push_back(std::move(body));
        }

        // How many of the added bodies are awake.
        int Awake() const
        {
            int awake = 0;
            for (const auto& body : bodies) awake += body->isActive() ? 1 : 0;
            return awake;
        }

        std::vector<btVector3> Centres() const
        {
            std::vector<btVector3> at;
            for (const auto& body : bodies) at.push_back(body->getWorldTransform().getOrigin());
            return at;
        }

        // One frame of the given length in steps of 1/60 s.
        void Frame(btScalar seconds) { world->stepSimulation(seconds, 10, btScalar(1) / 60); }

        std::vector<std::unique_ptr<btRigidBody>> bodies;

    private:
        btDefaultCollisionConfiguration configuration;
        std::unique_ptr<btCollisionDispatcher> dispatcher;
        btDbvtBroadphase broadphase;
        btSequentialImpulseConstraintSolver solver;
        std::unique_ptr<btDiscreteDynamicsWorld> world;
        std::vector<float> vertices;
        std::vector<int> indices;
        std::unique_ptr<btTriangleIndexVertexArray> arrays;
        std::unique_ptr<btBvhTriangleMeshShape> mesh;
        std::unique_ptr<btTriangleInfoMap> edges;
        std::unique_ptr<btRigidBody> meshbody;
        std::unique_ptr<btCollisionShape> solids[5];
        std::vector<std::unique_ptr<btCollisionShape>> own;
        ContactAddedCallback installed = nullptr;
        RawSetup setup;
    };

    // The hand-made world's drops of one solid: 4 seconds of frames of the
    // given length (in milliseconds).
    inline DropCount DropInRawBullet(const TestModel& model, DropSolid solid, const std::vector<Drop>& drops, int frame,
                                     RawSetup setup = RawSetup(), bool pile = false)
    {
        CrossingCounter counter(model);
        RawBulletWorld raw(setup);
        raw.SetMesh(model);
        for (const Drop& drop : drops) raw.Add(solid, drop, pile);
        Paths paths;
        paths.Start(raw.Centres());
        for (int n = 0; n < 4000 / frame; ++n)
        {
            raw.Frame(btScalar(frame) / 1000);
            paths.Move(counter, raw.Centres());
        }
        return paths.Count();
    }

    // An engine model of the triangles, as a static triangle mesh.
    inline Model* EngineModel(const TestModel& model)
    {
        Model* entity = Model::Create();
        Surface* surface = entity->AddSurface();
        for (int v = 0; v < model.VertexCount(); ++v)
            surface->AddVertex(model.vertices[3 * v], model.vertices[3 * v + 1], model.vertices[3 * v + 2]);
        for (int t = 0; t < model.TriangleCount(); ++t)
            surface->AddTriangle(model.indices[3 * t], model.indices[3 * t + 1], model.indices[3 * t + 2]);
        entity->BuildPolyMeshShape();
        return entity;
    }

    // An engine entity of the solid at the drop's start, mass 1, as debris
    // (meets the model, not the other drops) or in a pile as a prop (meets
    // the others too), moving at the drop's speed.
    inline Entity* EngineSolid(DropSolid solid, const Drop& drop, bool pile = false)
    {
        Entity* entity = nullptr;
        if (solid == DropSolid::Hull)
        {
            Surface* points = Surface::Create();
            const std::vector<float> p = HullPoints();
            for (size_t n = 0; n < p.size(); n += 3) points->AddVertex(p[n], p[n + 1], p[n + 2]);
            Shape* shape = Shape::ConvexHull(points);
            points->Release();
            Pivot* pivot = Pivot::Create();
            pivot->SetShape(shape);
            shape->Release();
            entity = pivot;
        }
        else
        {
            entity = MakeSolid(solid == DropSolid::Box        ? Solid::Box
                               : solid == DropSolid::Cone     ? Solid::Cone
                               : solid == DropSolid::Cylinder ? Solid::Cylinder
                                                              : Solid::Sphere);
        }
        entity->SetMatrix(FromBullet(drop.start), true);
        entity->SetCollisionType(pile ? Collision::Prop : Collision::Debris);
        entity->SetMass(1);
        entity->body->SetVelocity(drop.velocity.x(), drop.velocity.y(), drop.velocity.z());
        return entity;
    }
}
