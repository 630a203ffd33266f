#include "physics/bullet/BulletSimulation.h"

#include "foundation/Hook.h"
#include "foundation/Time.h"
#include "foundation/math/Math.h"
#include "navigation/NavMesh.h"
#include "physics/CharacterController.h"
#include "physics/PhysicsDriver.h"
#include "physics/bullet/BulletContinuousCollision.h"
#include "physics/bullet/BulletEdgeContacts.h"
#include "physics/bullet/BulletMath.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "scene/Component.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>

#include <algorithm>

namespace Quorvane
{
    namespace
    {
        BulletBody* BodyOf(const btCollisionObject* object)
        {
            return object ? static_cast<BulletBody*>(object->getUserPointer()) : nullptr;
        }

        // The simulation whose step is running (Bullet steps on the calling
        // thread, one world at a time).
        BulletSimulation* stepping = nullptr;

        // Collision dispatches running, of any simulation: a script may run
        // a frame of this world or another from a collision function, and
        // all of them read the driver's one list of records.
        int dispatches = 0;

        // A record that no dispatch will deliver any more: its bodies stop
        // counting it.
        void Forget(const Collision& record)
        {
            if (record.body0) --record.body0->records;
            if (record.body1) --record.body1->records;
        }

        // A record the simulation took: its bodies count it.
        void Count(const Collision& record)
        {
            if (record.body0) ++record.body0->records;
            if (record.body1) ++record.body1->records;
        }

        // Flags the pair filter keeps in a library body's third user index.
        constexpr int Excluded = 1;  // freed, hidden or moved by a character controller
        constexpr int Listening = 2; // has collision hooks or components

        // The filter's flags of a library body, read from its entity once
        // per step: the bodies of a step are read a few times each, their
        // entities only once.
        int FilterFlags(btCollisionObject* object)
        {
            const int step = stepping ? stepping->stepcounter : -1;
            if (object->getUserIndex2() == step) return object->getUserIndex3();
            int flags = 0;
            BulletBody* body = BodyOf(object);
            Entity* entity = body ? body->entity : nullptr;
            if (!entity || !body->driver || entity->GetPhysicsMode() == Entity::CharacterPhysics || entity->Hidden())
                flags |= Excluded;
            else if (entity->CountHooks(Hook::CollisionHook) > 0 || !entity->components.empty())
                flags |= Listening;
            object->setUserIndex2(step);
            object->setUserIndex3(flags);
            return flags;
        }

        // The response of a pair: 0 ignore, Collision::Collide, or
        // Collision::Trigger.
        int Response(btCollisionObject* a, btCollisionObject* b, int flagsa, int flagsb)
        {
            if (!stepping || !stepping->driver || ((flagsa | flagsb) & Excluded)) return Collision::None;
            return stepping->driver->GetCollisionResponse(a->getUserIndex(), b->getUserIndex());
        }

        // Forgets what the pair knew: its contact manifolds go with its
        // algorithm, so nothing keeps resting on a body it no longer meets.
        void DropPair(btBroadphasePair& pair, btCollisionDispatcher& dispatcher)
        {
            if (!pair.m_algorithm) return;
            pair.m_algorithm->~btCollisionAlgorithm();
            dispatcher.freeCollisionAlgorithm(pair.m_algorithm);
            pair.m_algorithm = nullptr;
        }

        // Notes whether any point the closest-point query reports lies on
        // or inside both shapes.
        struct OverlapResult : btManifoldResult
        {
            OverlapResult(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b)
                : btManifoldResult(a, b)
            {
            }
            void addContactPoint(const btVector3&, const btVector3&, btScalar depth) override
            {
                if (depth <= 0) overlap = true;
            }
            bool overlap = false;
        };

        // "Collision"(other entity, position, normal, speed) of every script
        // component of the entity, in its component order, under the
        // dispatch's guard over both entities of the contact.
        Outcome CallComponents(const CallGuard& guard, Entity* entity, Entity* other, const Vec3& position,
                               const Vec3& normal, float speed)
        {
            if (entity->components.empty()) return guard.After(false);
            static const std::string name = "Collision";
            return entity->CallComponents(guard, name, other, position, normal, speed);
        }

        bool Overlap(const btCollisionObject* a, const btCollisionObject* b, btCollisionDispatcher& dispatcher,
                     const btDispatcherInfo& info)
        {
            btCollisionObjectWrapper wrapa(nullptr, a->getCollisionShape(), a, a->getWorldTransform(), -1, -1);
            btCollisionObjectWrapper wrapb(nullptr, b->getCollisionShape(), b, b->getWorldTransform(), -1, -1);
            btCollisionAlgorithm* algorithm =
                dispatcher.findAlgorithm(&wrapa, &wrapb, nullptr, BT_CLOSEST_POINT_ALGORITHMS);
            if (!algorithm) return false;
            OverlapResult result(&wrapa, &wrapb);
            algorithm->processCollision(&wrapa, &wrapb, info, &result);
            algorithm->~btCollisionAlgorithm();
            dispatcher.freeCollisionAlgorithm(algorithm);
            return result.overlap;
        }

        // Contacts meet with the smaller friction and the product of the
        // elasticities. Bullet asks these whenever it adds or refreshes a
        // contact point.
        btScalar SmallerFriction(const btCollisionObject* a, const btCollisionObject* b)
        {
            return std::min(a->getFriction(), b->getFriction());
        }

        btScalar ProductOfRestitutions(const btCollisionObject* a, const btCollisionObject* b)
        {
            return a->getRestitution() * b->getRestitution();
        }

        // Convex pairs without an algorithm of their own (all but box and
        // box, sphere and sphere, sphere and triangle) go through GJK, which
        // finds one contact point per step. A body landing flat would stand
        // on one point of its face while the contact fills up over the
        // following steps: it tips over that point, slides and turns. These
        // pairs also take the points of slightly turned poses, so the
        // contact is complete in the step it starts. A sphere touches in
        // one point: a turned sphere's point carried back lies beside its
        // lowest point and would roll it, so pairs with a sphere keep one.
        // (Boxes and hulls meet boxes, hulls and triangles face to face
        // instead, see BulletBody.)
        struct MultipointCreateFunc : btConvexConvexAlgorithm::CreateFunc
        {
            using btConvexConvexAlgorithm::CreateFunc::CreateFunc;

            btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                           const btCollisionObjectWrapper* a,
                                                           const btCollisionObjectWrapper* b) override
            {
                const bool sphere = a->getCollisionShape()->getShapeType() == SPHERE_SHAPE_PROXYTYPE ||
                                    b->getCollisionShape()->getShapeType() == SPHERE_SHAPE_PROXYTYPE;
                void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(SurfaceConvexAlgorithm));
                return new (memory) SurfaceConvexAlgorithm(SurfaceManifold(info.m_manifold, a, b), info, a, b,
                                                           m_pdSolver, sphere ? 0 : PoseCount, PoseCount);
            }

            // Turned poses tried while the contact has fewer points than
            // this.
            static constexpr int PoseCount = 3;
        };

        // Bullet's own configuration, with the pose-turning variant above for
        // convex pairs (a convex shape and a triangle of a mesh included).
        class CollisionConfiguration : public btDefaultCollisionConfiguration
        {
        public:
            CollisionConfiguration() : btDefaultCollisionConfiguration(Sizes()), multipoint(m_pdSolver) {}

            btCollisionAlgorithmCreateFunc* getCollisionAlgorithmCreateFunc(int a, int b) override
            {
                btCollisionAlgorithmCreateFunc* chosen =
                    btDefaultCollisionConfiguration::getCollisionAlgorithmCreateFunc(a, b);
                if (chosen == m_convexConcaveCreateFunc) return &surface;
                if (chosen == m_swappedConvexConcaveCreateFunc) return &swappedsurface;
                return chosen == m_convexConvexCreateFunc ? &multipoint : chosen;
            }

        private:
            // Room in the dispatcher's pool for the algorithms of convex
            // bodies and meshes, which keep what they learn of the pair.
            static btDefaultCollisionConstructionInfo Sizes()
            {
                btDefaultCollisionConstructionInfo info;
                info.m_customCollisionAlgorithmMaxElementSize = sizeof(SurfacePairAlgorithm);
                return info;
            }

            MultipointCreateFunc multipoint;
            SurfacePairAlgorithm::CreateFunc surface{false};
            SurfacePairAlgorithm::CreateFunc swappedsurface{true};
        };

        // Bullet's solver, given the manifolds of a pair of a body and a mesh
        // in the order the pair made them (see OrderSurfaceManifolds).
        class Solver : public btSequentialImpulseConstraintSolver
        {
        public:
            btScalar solveGroup(btCollisionObject** bodies, int bodycount, btPersistentManifold** manifolds,
                                int manifoldcount, btTypedConstraint** constraints, int constraintcount,
                                const btContactSolverInfo& info, btIDebugDraw* draw, btDispatcher* dispatcher) override
            {
                OrderSurfaceManifolds(manifolds, manifoldcount);
                return btSequentialImpulseConstraintSolver::solveGroup(bodies, bodycount, manifolds, manifoldcount,
                                                                       constraints, constraintcount, info, draw,
                                                                       dispatcher);
            }
        };

        // Bullet's dispatcher, which continuous collision also asks whether a
        // body it sweeps is stopped by another: a pair that only triggers is
        // not (an overlap is heard, never felt).
        class Dispatcher : public btCollisionDispatcher
        {
        public:
            using btCollisionDispatcher::btCollisionDispatcher;

            bool needsResponse(const btCollisionObject* a, const btCollisionObject* b) override
            {
                if (!btCollisionDispatcher::needsResponse(a, b)) return false;
                const BulletBody* bodya = BodyOf(a);
                const BulletBody* bodyb = BodyOf(b);
                if (!bodya || !bodyb || !bodya->driver) return true;
                return bodya->driver->GetCollisionResponse(a->getUserIndex(), b->getUserIndex()) == Collision::Collide;
            }
        };

        // Wakes the moving bodies of a pair whose contacts begin or end
        // outside a step.
        void WakePair(btBroadphasePair& pair)
        {
            for (btBroadphaseProxy* proxy : {pair.m_pProxy0, pair.m_pProxy1})
            {
                auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
                if (!object->isStaticOrKinematicObject()) object->activate(true);
            }
        }

        // A body whose pairs wait for a refresh.
        bool Refreshing(const btBroadphaseProxy* proxy)
        {
            const BulletBody* body = BodyOf(static_cast<const btCollisionObject*>(proxy->m_clientObject));
            return body && body->formerkey != BulletBody::NotRefreshing;
        }

        // Takes out of the pair cache every pair (or every pair of a body
        // waiting for a refresh) that the filter no longer keeps; what they
        // touched wakes.
        struct StalePairs : btOverlapCallback
        {
            StalePairs(const btOverlapFilterCallback& filter, bool refreshing) : filter(filter), refreshing(refreshing)
            {
            }
            bool processOverlap(btBroadphasePair& pair) override
            {
                if (refreshing && !Refreshing(pair.m_pProxy0) && !Refreshing(pair.m_pProxy1)) return false;
                if (filter.needBroadphaseCollision(pair.m_pProxy0, pair.m_pProxy1)) return false;
                WakePair(pair);
                return true;
            }
            const btOverlapFilterCallback& filter;
            bool refreshing;
        };

        // Whether a body whose pair key changes may gain pairs: a key that
        // collides with a type the former one did not.
        bool MayGain(int former, int now, PhysicsDriver* driver)
        {
            if (now < 0) return false;
            if (former < 0 || !driver) return true;
            for (int type = 0; type < PhysicsDriver::MaxCollisionTypes; ++type)
                if (driver->GetCollisionResponse(now, type) != Collision::None &&
                    driver->GetCollisionResponse(former, type) == Collision::None)
                    return true;
            return false;
        }

        // Bodies refreshed one by one (each asks the broadphase for its
        // neighbours and looks each pair up) cost about as much as one walk
        // over a pair cache of this many times as many pairs (measured on a
        // pile of 2,000 boxes, bench_pairs): more bodies take the walk.
        constexpr size_t WalkShare = 128;

        // Adds the pairs of one proxy with every proxy its bounds meet; the
        // cache asks the filter and keeps the pairs it has. Both bodies of a
        // new pair wake.
        struct MissingPairs : btBroadphaseAabbCallback
        {
            MissingPairs(btBroadphaseProxy* proxy, btOverlappingPairCache* cache) : proxy(proxy), cache(cache) {}
            bool process(const btBroadphaseProxy* other) override
            {
                if (other == proxy) return true;
                const int before = cache->getNumOverlappingPairs();
                btBroadphasePair* pair = cache->addOverlappingPair(proxy, const_cast<btBroadphaseProxy*>(other));
                if (pair && cache->getNumOverlappingPairs() != before) WakePair(*pair);
                return true;
            }
            btBroadphaseProxy* proxy;
            btOverlappingPairCache* cache;
        };

        // The pairs of one proxy with every proxy whose bounds in the
        // broadphase meet its own (the pairs the broadphase keeps): a pair
        // the filter now refuses leaves the cache, one it now keeps is
        // added; both bodies of a pair that comes or goes wake.
        struct OwnPairs : btBroadphaseAabbCallback
        {
            OwnPairs(btBroadphaseProxy* proxy, btOverlappingPairCache* cache, const btOverlapFilterCallback& filter,
                     btDispatcher* dispatcher)
                : proxy(proxy), cache(cache), filter(filter), dispatcher(dispatcher)
            {
            }
            bool process(const btBroadphaseProxy* other) override
            {
                if (other == proxy) return true;
                auto* them = const_cast<btBroadphaseProxy*>(other);
                btBroadphasePair* pair = cache->findPair(proxy, them);
                const bool keep = filter.needBroadphaseCollision(proxy, them);
                if (pair && !keep)
                {
                    WakePair(*pair);
                    cache->removeOverlappingPair(proxy, them, dispatcher);
                }
                else if (!pair && keep)
                {
                    if (btBroadphasePair* added = cache->addOverlappingPair(proxy, them)) WakePair(*added);
                }
                return true;
            }
            btBroadphaseProxy* proxy;
            btOverlappingPairCache* cache;
            const btOverlapFilterCallback& filter;
            btDispatcher* dispatcher;
        };

        // Bullet calls this for every contact point it adds or refreshes on
        // a body flagged for it: the static triangle meshes (see BulletBody).
        // A convex shape touching a mesh near an edge that two triangles
        // share meets that edge's own normal, which points across the seam
        // and tips, lifts or stops a body sliding over it; the point's normal
        // is turned to the surface's with the mesh's edge information where
        // that loses nothing (see BulletEdgeContacts.h). Mesh triangles
        // collide from both sides, and so do their edges.
        bool MeshContactAdded(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                              const btCollisionObjectWrapper* b, int partb, int indexb)
        {
            // In the contacts of a convex shape with a mesh, the mesh is the
            // second body (the convex one owns the manifold's first side).
            if (!b || b->getCollisionShape()->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE) return false;
            const btCollisionObject* object = b->getCollisionObject();
            if (!(object->getCollisionFlags() & btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK)) return false;
            const int whole = object->getCollisionShape()->getShapeType();
            if (whole == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE || whole == TRIANGLE_MESH_SHAPE_PROXYTYPE)
            {
                AdjustEdgeContact(point, b, a, partb, indexb);
                return false;
            }
            // A mesh that is one piece of a compound: Bullet's adjustment
            // reads the mesh from the collision object, so it is given an
            // object of the mesh piece alone, placed where the piece is.
            const btCollisionObjectWrapper* piece = b->m_parent;
            while (piece && piece->getCollisionShape()->getShapeType() != SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE &&
                   piece->getCollisionShape()->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE)
                piece = piece->m_parent;
            if (!piece) return false;
            btCollisionObject alone;
            alone.setCollisionShape(const_cast<btCollisionShape*>(piece->getCollisionShape()));
            alone.setWorldTransform(b->getWorldTransform());
            btCollisionObjectWrapper triangle(piece, b->getCollisionShape(), &alone, b->getWorldTransform(), partb,
                                              indexb);
            AdjustEdgeContact(point, &triangle, a, partb, indexb);
            return false;
        }

        // The distance within which two points of a pair along one normal
        // are one place, where a triangle mesh takes part (0 where none
        // does): half the inner radius of the thinner convex shape. A round
        // body touching a face near a seam meets each triangle, and the
        // point of the one beside it, turned to the face's normal, lies on
        // the seam, a little way from the body's own point on the face (a
        // sphere 1 across landing 0.07 from the seam: 0.09 to 0.13 away).
        // Points of one face of a solid lie at its corners, as far apart as
        // the solid is thick or farther.
        btScalar OnePlace(const btCollisionObject* a, const btCollisionObject* b)
        {
            bool mesh = false;
            btScalar inner = BT_LARGE_FLOAT;
            for (const btCollisionObject* object : {a, b})
            {
                const btCollisionShape* shape = object->getCollisionShape();
                if (shape->isConcave())
                    mesh = true;
                else if (shape->isConvex())
                    inner = std::min(inner, InnerRadius(*shape));
            }
            return mesh && inner < BT_LARGE_FLOAT ? inner / 2 : 0;
        }

        // Records every contact point of the pair's manifolds, once for
        // each place: of points of one pair along one normal (within about
        // 5 degrees) at one place (see OnePlace), the deepest.
        void RecordContacts(btBroadphasePair& pair)
        {
            btManifoldArray manifolds;
            pair.m_algorithm->getAllContactManifolds(manifolds);
            struct Heard
            {
                BulletBody* a;
                BulletBody* b;
                btVector3 position, normal;
                btScalar distance;
                float speed;
            };
            std::vector<Heard> heard;
            for (int m = 0; m < manifolds.size(); ++m)
            {
                btPersistentManifold* manifold = manifolds[m];
                const int count = manifold->getNumContacts();
                if (count == 0) continue;
                const auto* objecta = static_cast<const btCollisionObject*>(manifold->getBody0());
                const auto* objectb = static_cast<const btCollisionObject*>(manifold->getBody1());
                BulletBody* a = BodyOf(objecta);
                BulletBody* b = BodyOf(objectb);
                if (!a || !b) continue;
                const btRigidBody* rigida = btRigidBody::upcast(objecta);
                const btRigidBody* rigidb = btRigidBody::upcast(objectb);
                const btScalar place = OnePlace(objecta, objectb);
                for (int c = 0; c < count; ++c)
                {
                    const btManifoldPoint& point = manifold->getContactPoint(c);
                    // The normal points from the second body to the first:
                    // the way the first is pushed.
                    const btVector3& normal = point.m_normalWorldOnB;
                    const btVector3& position = point.getPositionWorldOnB();
                    btVector3 va = rigida ? rigida->getVelocityInLocalPoint(position - rigida->getCenterOfMassPosition())
                                          : btVector3(0, 0, 0);
                    btVector3 vb = rigidb ? rigidb->getVelocityInLocalPoint(position - rigidb->getCenterOfMassPosition())
                                          : btVector3(0, 0, 0);
                    const float speed = -(va - vb).dot(normal);
                    const Heard now{a, b, position, normal, point.getDistance(), speed};
                    auto same = std::find_if(heard.begin(), heard.end(), [&](const Heard& earlier) {
                        return earlier.a == a && earlier.b == b && earlier.normal.dot(normal) >= btScalar(0.996) &&
                               (earlier.position - position).length() < place;
                    });
                    if (same == heard.end())
                        heard.push_back(now);
                    else if (now.distance < same->distance)
                        *same = now;
                }
            }
            for (const Heard& each : heard)
                each.a->driver->AddCollision(each.a, each.b, FromBullet(each.position), FromBullet(each.normal),
                                             each.speed, 0);
        }
    }

    // The contacts Bullet's continuous collision adds in a step (a manifold
    // for each swept body and what its sweep met, in the dispatcher's list
    // beside the pairs' own) stay until the next step begins, and removing a
    // body from the world does not take them away. A library body deleted
    // between steps (that of a body freed from a "Collision" hook goes at
    // the end of the dispatch, that of a body made a character, or left
    // without shape and mass, in the next builds) would still be named by
    // them, and the walks over the contacts that wake a body's neighbours
    // would read it.
    class BulletSimulation::LibraryWorld : public ContinuousCollisionWorld
    {
    public:
        LibraryWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase, btConstraintSolver* solver,
                     btCollisionConfiguration* configuration)
            : ContinuousCollisionWorld(dispatcher, broadphase, solver, configuration)
        {
            nobody.setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
        }

        // The sweep contacts naming the object lose their points and name a
        // placeholder in its place; Bullet releases them when the next step
        // begins, as it would have. (Released now, they would reorder the
        // dispatcher's list of contacts, and with it the solver's work.)
        void Forget(const btCollisionObject* object)
        {
            for (int n = 0; n < m_predictiveManifolds.size(); ++n)
            {
                btPersistentManifold* manifold = m_predictiveManifolds[n];
                const btCollisionObject* a = manifold->getBody0();
                const btCollisionObject* b = manifold->getBody1();
                if (a != object && b != object) continue;
                manifold->clearManifold();
                manifold->setBodies(a == object ? &nobody : a, b == object ? &nobody : b);
            }
        }

    private:
        // Static and no engine body's: walks over the contacts pass it by.
        btCollisionObject nobody;
    };

    BulletSimulation::BulletSimulation()
    {
        configuration = std::make_unique<CollisionConfiguration>();
        dispatcher = std::make_unique<Dispatcher>(configuration.get());
        dispatcher->setNearCallback(&BulletSimulation::NearCallback);
        broadphase = std::make_unique<btDbvtBroadphase>();
        solver = std::make_unique<Solver>();
        libraryworld = std::make_unique<LibraryWorld>(dispatcher.get(), broadphase.get(), solver.get(),
                                                      configuration.get());
        // Pairs that do not collide never enter the pair cache, so they
        // join no sleeping group.
        broadphase->getOverlappingPairCache()->setOverlapFilterCallback(&filter);
        // Polyhedra that know their faces are clipped against each other
        // and against triangles.
        libraryworld->getDispatchInfo().m_enableSatConvex = true;
        // Pairs are processed, and contacts solved, in the order of their
        // bodies rather than of the pair cache's hash table, whose layout
        // depends on every other pair: a body's path does not change with
        // bodies it never meets.
        libraryworld->getDispatchInfo().m_deterministicOverlappingPairs = true;
        gCalculateCombinedFrictionCallback = &SmallerFriction;
        gCalculateCombinedRestitutionCallback = &ProductOfRestitutions;
        gContactAddedCallback = &MeshContactAdded;
        // The engine applies gravity itself, per body.
        libraryworld->setGravity(btVector3(0, 0, 0));
        libraryworld->setInternalTickCallback(&BulletSimulation::PreStep, this, true);
    }

    BulletSimulation::~BulletSimulation() noexcept(false)
    {
        // Records of this simulation still in the driver's arrays name its
        // bodies: no other simulation's dispatch may take them.
        TakeRecords();
        for (const Collision& record : contacts) Forget(record);
        contacts.clear();
        for (BulletBody* body : freedbodies) delete body;
        freedbodies.clear();
        while (BulletBody* body = dirtybodies.Front())
        {
            dirtybodies.Remove(body);
            body->queued = false;
        }
        while (BulletJoint* joint = pendingjoints.Front())
        {
            pendingjoints.Remove(joint);
            joint->queued = false;
        }
        while (BulletBody* body = wakingbodies.Front())
        {
            wakingbodies.Remove(body);
            body->waking = false;
        }
        while (BulletBody* body = interpolatedbodies.Front())
        {
            interpolatedbodies.Remove(body);
            body->interpolated = false;
        }
        // Bodies that outlive the simulation leave the library world now and
        // forget it.
        for (Body* body = bodies.Front(); body; body = decltype(bodies)::Next(body))
        {
            auto* bullet = static_cast<BulletBody*>(body);
            if (bullet->rigidbody && bullet->inlibraryworld) libraryworld->removeRigidBody(bullet->rigidbody.get());
            bullet->inlibraryworld = false;
        }
    }

    bool BulletSimulation::PairFilter::needBroadphaseCollision(btBroadphaseProxy* proxy0,
                                                               btBroadphaseProxy* proxy1) const
    {
        if (!(proxy0->m_collisionFilterGroup & proxy1->m_collisionFilterMask) ||
            !(proxy1->m_collisionFilterGroup & proxy0->m_collisionFilterMask))
            return false;
        auto* a = static_cast<const btCollisionObject*>(proxy0->m_clientObject);
        auto* b = static_cast<const btCollisionObject*>(proxy1->m_clientObject);
        const BulletBody* bodya = BodyOf(a);
        const BulletBody* bodyb = BodyOf(b);
        if (!bodya || !bodyb) return true;
        // The bodies' pair keys, kept by their builds (and Free): the entity
        // is not read for each of the many pairs the broadphase asks about.
        // Pairs that only trigger stay: their overlaps are reported.
        return bodya->pairkey >= 0 && bodyb->pairkey >= 0 && bodya->driver &&
               bodya->driver->GetCollisionResponse(bodya->pairkey, bodyb->pairkey) != Collision::None;
    }

    void BulletSimulation::RefreshPairs()
    {
        StalePairs stale(filter, false);
        broadphase->getOverlappingPairCache()->processAllOverlappingPairs(&stale, dispatcher.get());
        btCollisionObjectArray& objects = libraryworld->getCollisionObjectArray();
        for (int n = 0; n < objects.size(); ++n) RefreshOwnPairs(objects[n]);
    }

    void BulletSimulation::RefreshOwnPairs(btCollisionObject* object)
    {
        auto* proxy = static_cast<btDbvtProxy*>(object->getBroadphaseHandle());
        if (!proxy || !proxy->leaf) return;
        OwnPairs own(proxy, broadphase->getOverlappingPairCache(), filter, dispatcher.get());
        broadphase->aabbTest(proxy->leaf->volume.Mins(), proxy->leaf->volume.Maxs(), own);
    }

    void BulletSimulation::QueueRefresh(BulletBody* body)
    {
        if (body->formerkey == BulletBody::NotRefreshing)
        {
            body->formerkey = body->pairkey;
            refreshing.push_back(body);
        }
        else
        {
            // Changed twice: whatever it met in between, all its pairs are
            // looked at.
            body->formerkey = -1;
        }
    }

    void BulletSimulation::ForgetLibraryBody(const btCollisionObject* object)
    {
        static_cast<LibraryWorld*>(libraryworld.get())->Forget(object);
    }

    void BulletSimulation::ForgetRefresh(BulletBody* body)
    {
        refreshing.erase(std::remove(refreshing.begin(), refreshing.end(), body), refreshing.end());
        body->formerkey = BulletBody::NotRefreshing;
    }

    void BulletSimulation::RefreshQueued()
    {
        if (refreshing.empty()) return;
        btOverlappingPairCache* cache = broadphase->getOverlappingPairCache();
        const bool walk = refreshing.size() * WalkShare >= static_cast<size_t>(cache->getNumOverlappingPairs());
        // The walk takes out the stale pairs of every waiting body at once;
        // then only the bodies that may gain pairs look for them.
        if (walk)
        {
            StalePairs stale(filter, true);
            cache->processAllOverlappingPairs(&stale, dispatcher.get());
        }
        std::vector<BulletBody*> bodies;
        bodies.swap(refreshing);
        for (BulletBody* body : bodies)
        {
            const int former = body->formerkey;
            body->formerkey = BulletBody::NotRefreshing;
            if (!body->rigidbody || !body->inlibraryworld) continue;
            if (!walk)
            {
                RefreshOwnPairs(body->rigidbody.get());
                continue;
            }
            // The walk took out what goes: what is left is to add the pairs
            // with the bodies its own bounds meet, for a key that collides
            // with more than the former one.
            btBroadphaseProxy* proxy = body->rigidbody->getBroadphaseHandle();
            if (!proxy || !MayGain(former, body->pairkey, driver)) continue;
            MissingPairs missing(proxy, cache);
            broadphase->aabbTest(proxy->m_aabbMin, proxy->m_aabbMax, missing);
        }
    }

    void BulletSimulation::PreStep(btDynamicsWorld* world, btScalar)
    {
        auto* simulation = static_cast<BulletSimulation*>(world->getWorldUserInfo());
        const Vec3 gravity = simulation->world ? simulation->world->gravity : Vec3();
        btAlignedObjectArray<btRigidBody*>& moving = simulation->libraryworld->getNonStaticRigidBodies();
        for (int n = 0; n < moving.size(); ++n)
        {
            btRigidBody* rigid = moving[n];
            BulletBody* body = BodyOf(rigid);
            if (!body) continue;
            if (body->mass > 0.0f && rigid->isActive())
            {
                // Drives take the state this step starts from.
                if (body->drives && body->Steer(simulation->updates)) rigid->setAngularVelocity(btVector3(0, 0, 0));
                Vec3 f = body->force;
                if (body->gravitymode) f += gravity * body->mass;
                if (f.x != 0.0f || f.y != 0.0f || f.z != 0.0f) rigid->applyCentralForce(ToBullet(f));
                const Vec3& t = body->torque;
                if (t.x != 0.0f || t.y != 0.0f || t.z != 0.0f)
                    rigid->applyTorque(btVector3(Math::DegToRad(t.x), Math::DegToRad(t.y), Math::DegToRad(t.z)));
            }
            // Forces act during one step only.
            body->force = Vec3();
            body->torque = Vec3();
            if (body->drives) body->SpendDrives();
        }
    }

    void BulletSimulation::NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                                        const btDispatcherInfo& info)
    {
        auto* objecta = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
        auto* objectb = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
        if (!dispatcher.needsCollision(objecta, objectb)) return;
        const int flagsa = FilterFlags(objecta);
        const int flagsb = FilterFlags(objectb);
        const int response = Response(objecta, objectb, flagsa, flagsb);
        if (response == Collision::Trigger)
        {
            DropPair(pair, dispatcher);
            if (Overlap(objecta, objectb, dispatcher, info))
            {
                BulletBody* a = BodyOf(objecta);
                BulletBody* b = BodyOf(objectb);
                a->driver->AddCollision(a, b, Vec3(), Vec3(), 0.0f, 0);
                a->triggered = true;
                b->triggered = true;
            }
            return;
        }
        if (response != Collision::Collide)
        {
            DropPair(pair, dispatcher);
            return;
        }
        btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
        // Records reach only hooks and components: without either on both
        // sides there is nobody to tell.
        if (pair.m_algorithm && ((flagsa | flagsb) & Listening)) RecordContacts(pair);
    }

    void BulletSimulation::Update()
    {
        // The world's clock starts at its first update, which steps once:
        // the game time that ran before it is none of this world's. A game
        // clock that never started (no Time call since start-up or a reset)
        // stands still at 0: then each update steps once, as on the
        // fixed-step clock.
        const bool started = updates > 0 && Time::IsStarted();
        const int elapsed =
            started ? Time::GetCurrent() + remainder - laststeptime : static_cast<int>(StepMillisecs);
        if (!Time::IsFixedStep() && started && static_cast<double>(elapsed) < StepThreshold)
        {
            UpdateEntities(false);
            return;
        }
        ++updates;
        // The step begun by the last stepping frame ends here (in the first
        // stepping frame there is none, and only the dispatch runs).
        EndStep();
        const Schedule schedule = Plan(elapsed);
        for (int n = 0; n < schedule.catchup; ++n)
        {
            BeginStep();
            Advance();
            EndStep();
        }
        UpdateEntities(true);
        remainder = schedule.remainder;
        BeginStep();
        Advance();
    }

    void BulletSimulation::Advance()
    {
        stepping = this;
        libraryworld->stepSimulation(StepSeconds, 0);
        stepping = nullptr;
        // The step's contacts wait here for the dispatch that ends it.
        TakeRecords();
    }

    void BulletSimulation::TakeRecords()
    {
        if (!driver) return;
        for (int slot = 0; slot < PhysicsDriver::MaxThreads; ++slot)
        {
            const int count = driver->collisioncounts[slot];
            if (count <= 0) continue;
            std::vector<Collision>& records = driver->collisions[slot];
            int kept = 0;
            for (int n = 0; n < count; ++n)
            {
                const Collision& record = records[static_cast<size_t>(n)];
                if (record.body0 && record.body0->simulation == this)
                {
                    contacts.push_back(record);
                    Count(record);
                }
                else
                    records[static_cast<size_t>(kept++)] = record;
            }
            driver->collisioncounts[slot] = kept;
        }
    }

    bool BulletSimulation::Waiting(const Body* body) const
    {
        if (!driver) return false;
        for (int slot = 0; slot < PhysicsDriver::MaxThreads; ++slot)
        {
            const std::vector<Collision>& records = driver->collisions[slot];
            for (int n = 0; n < driver->collisioncounts[slot]; ++n)
            {
                const Collision& record = records[static_cast<size_t>(n)];
                if (record.body0 == body || record.body1 == body) return true;
            }
        }
        return false;
    }

    void BulletSimulation::ForgetRecords(const std::vector<BulletBody*>& bodies)
    {
        if (bodies.empty()) return;
        auto names = [&bodies](const Collision& record) {
            for (Body* body : {record.body0, record.body1})
                if (std::binary_search(bodies.begin(), bodies.end(), static_cast<BulletBody*>(body))) return true;
            return false;
        };
        contacts.erase(std::remove_if(contacts.begin(), contacts.end(),
                                      [&names](const Collision& record) {
                                          if (!names(record)) return false;
                                          Forget(record);
                                          return true;
                                      }),
                       contacts.end());
        if (!driver) return;
        for (int slot = 0; slot < PhysicsDriver::MaxThreads; ++slot)
        {
            const int count = driver->collisioncounts[slot];
            if (count <= 0) continue;
            std::vector<Collision>& records = driver->collisions[slot];
            const auto end = std::remove_if(records.begin(), records.begin() + count, names);
            driver->collisioncounts[slot] = static_cast<int>(end - records.begin());
        }
    }

    void BulletSimulation::BeginStep()
    {
        ++stepcounter;
        // The navigation crowd and the tile builds move on before each step.
        if (world && world->navmesh)
        {
            world->navmesh->UpdateAgents(StepSeconds);
            world->navmesh->Update();
        }
        if (world) world->UpdatePhysicsList();
        // A changed response table changes which pairs the cache keeps.
        if (auto* bullet = dynamic_cast<BulletPhysicsDriver*>(driver); bullet && bullet->responsechanges != responsechanges)
        {
            responsechanges = bullet->responsechanges;
            RefreshPairs();
        }
        UpdateBodies();
    }

    void BulletSimulation::UpdateBodies()
    {
        std::vector<const btCollisionObject*> placed;
        while (BulletBody* body = dirtybodies.Front())
        {
            dirtybodies.Remove(body);
            const bool moved = body->matrixchanged;
            body->Build();
            if (moved && body->rigidbody) placed.push_back(body->rigidbody.get());
        }
        RefreshQueued();
        WakeNeighbours();
        // Teleported bodies meet meshes afresh (once the bodies resting on
        // them have been woken through their contacts).
        static_cast<LibraryWorld*>(libraryworld.get())->Placed(placed);
        // Joints are built after the bodies they connect.
        while (BulletJoint* joint = pendingjoints.Front())
        {
            pendingjoints.Remove(joint);
            joint->Build();
        }
    }

    void BulletSimulation::WakeNeighbours()
    {
        if (wakingbodies.Empty()) return;
        btDispatcher* contacts = libraryworld->getDispatcher();
        for (int m = 0; m < contacts->getNumManifolds(); ++m)
        {
            btPersistentManifold* manifold = contacts->getManifoldByIndexInternal(m);
            auto* objecta = const_cast<btCollisionObject*>(manifold->getBody0());
            auto* objectb = const_cast<btCollisionObject*>(manifold->getBody1());
            BulletBody* a = BodyOf(objecta);
            BulletBody* b = BodyOf(objectb);
            if (a && a->waking && !objectb->isStaticOrKinematicObject()) objectb->activate(true);
            if (b && b->waking && !objecta->isStaticOrKinematicObject()) objecta->activate(true);
        }
        while (BulletBody* body = wakingbodies.Front())
        {
            wakingbodies.Remove(body);
            body->waking = false;
            body->wakeneighbours = false;
            body->WakeRiders();
        }
    }

    void BulletSimulation::EndStep()
    {
        // Character controllers move before the collisions are dispatched.
        // A controller may wake or delete others on its way (through
        // scripts): the walk takes a copy and skips the ones gone.
        if (world && !world->charactercontrollers.empty())
        {
            WatchedList<CharacterController> controllers(world->charactercontrollers.size());
            for (CharacterController* controller : world->charactercontrollers) controllers.Add(controller);
            for (size_t n = 0; n < controllers.Count(); ++n)
            {
                if (CharacterController* controller = controllers[n]) controller->UpdatePhysics();
            }
        }
        DispatchCollisions();
        laststeptime = Time::GetCurrent();
    }

    void BulletSimulation::DispatchCollisions()
    {
        // A script may run a whole frame of a world from a collision
        // function: the freed bodies that the records of this walk name stay
        // until no dispatch runs.
        struct Depth
        {
            int& count;
            explicit Depth(int& count) : count(count) { ++count; }
            ~Depth() { --count; }
        } depth(dispatches);
        // The records are this dispatch's alone: a frame that a hook or an
        // "UpdatePhysics" function runs meanwhile dispatches only the steps
        // it runs itself, and none is dispatched twice.
        TakeRecords();
        // Each record is let go of once the walk has passed it; a runtime
        // error that ends the walk lets go of the rest.
        struct Taken
        {
            std::vector<Collision> records;
            size_t next = 0;
            ~Taken()
            {
                for (; next < records.size(); ++next) Forget(records[next]);
            }
        } taken;
        taken.records.swap(contacts);
        for (; taken.next < taken.records.size(); ++taken.next)
        {
            const Collision& record = taken.records[taken.next];
            Deliver(record);
            Forget(record);
        }
        for (BulletBody* body : movedbodies)
        {
            // Deleted since the step moved it.
            if (!body) continue;
            body->movedindex = -1;
            if (body->stepstamp == stepcounter) continue;
            if (body->rigidbody)
            {
                const btRigidBody* rigid = body->rigidbody.get();
                body->velocity = FromBullet(rigid->getLinearVelocity());
                body->omega = FromBullet(rigid->getAngularVelocity());
                body->stepstamp = stepcounter;
                body->sleeping = rigid->getActivationState() == ISLAND_SLEEPING;
                // A placement the game made since the step began wins over
                // the step's result.
                if (body->entity && !body->matrixchanged)
                {
                    if (!body->interpolated)
                    {
                        body->interpolated = true;
                        interpolatedbodies.PushFront(body);
                    }
                    body->RecordPrevious();
                    body->matrix = body->FromLibrary(rigid->getWorldTransform());
                    body->rotation = body->matrix.GetQuaternion();
                    // Characters asleep on a body that moves under them
                    // must be carried (or fall).
                    body->WakeCarriedRiders();
                }
            }
            if (body->triggered) body->QueueUpdate();
        }
        movedbodies.clear();
        // The array keeps its room for the next steps' records.
        if (contacts.empty())
        {
            taken.records.clear();
            taken.next = 0;
            contacts.swap(taken.records);
        }
        // Bodies freed by the hooks above wake what touched them while
        // their contacts are still known.
        WakeNeighbours();
        // Freed bodies go last: the records and the moved list above may
        // still have named them, and so may the records of the steps that
        // frames run from the hooks (not dispatched yet), which go with
        // them.
        if (dispatches > 1) return;
        std::vector<BulletBody*> freed;
        freed.swap(freedbodies);
        std::sort(freed.begin(), freed.end());
        ForgetRecords(freed);
        for (BulletBody* body : freed)
        {
            // Nothing outside a dispatch holds records but the lists just
            // cleaned; a body still counted waits rather than be read freed.
            if (body->records > 0)
                freedbodies.push_back(body);
            else
                delete body;
        }
    }

    void BulletSimulation::Deliver(const Collision& record)
    {
        // A hook may free entities: one whose body lost its entity is
        // passed over.
        auto* a = static_cast<BulletBody*>(record.body0);
        auto* b = static_cast<BulletBody*>(record.body1);
        if (!a || !b || !a->entity || !b->entity) return;
        const Vec3 position = record.position;
        const Vec3 seen = record.normal;
        const float speed = record.speed;
        Entity* first = a->entity;
        Entity* second = b->entity;
        // Script components and hooks of both entities get the contact; one
        // may free either entity (their bodies stay while a record names
        // them) or anything else: what is left of the contact is skipped
        // once either died.
        CallGuard guard(first, second);
        Outcome outcome = CallComponents(guard, first, second, position, seen, speed);
        if (outcome.Survived()) outcome = CallComponents(guard, second, first, position, seen, speed);
        float p[3] = {position.x, position.y, position.z};
        float normal[3] = {seen.x, seen.y, seen.z};
        if (outcome.Survived()) outcome = first->CallHooks(guard, Hook::CollisionHook, second, p, normal, speed);
        // The second entity sees the normal from its side.
        for (float& component : normal) component = -component;
        if (outcome.Survived()) outcome = second->CallHooks(guard, Hook::CollisionHook, first, p, normal, speed);
        if (!outcome.Survived()) return;
        for (BulletBody* body : {a, b})
            if (body->triggered)
            {
                body->triggered = false;
                body->QueueUpdate();
            }
    }

    void BulletSimulation::UpdateEntities(bool stepped)
    {
        const float f = static_cast<float>((Time::GetCurrent() - laststeptime) / StepMillisecs);
        LinkedList<BulletBody, &BulletBody::interpolatedlink>::Cursor cursor(interpolatedbodies);
        while (BulletBody* body = cursor.Next())
        {
            Entity* entity = body->entity;
            if (stepped)
            {
                body->interpolated = false;
                interpolatedbodies.Remove(body);
            }
            // Placing the entity moves its children, whose matrix hooks may
            // release anything, the entity and its body too: nothing of the
            // body is read after.
            if (entity && entity->GetPhysicsMode() == Entity::RigidBodyPhysics) entity->InterpolatePhysics(f);
        }
        if (!world || world->charactercontrollers.empty()) return;
        // Placing an entity runs its hooks, which may delete characters.
        WatchedList<CharacterController> controllers(world->charactercontrollers.size());
        for (CharacterController* controller : world->charactercontrollers) controllers.Add(controller);
        for (size_t n = 0; n < controllers.Count(); ++n)
        {
            CharacterController* controller = controllers[n];
            if (!controller) continue;
            Entity* entity = controller->entity;
            if (entity && entity->GetPhysicsMode() == Entity::CharacterPhysics && !controller->settled)
                entity->InterpolatePhysics(f);
        }
    }
}
