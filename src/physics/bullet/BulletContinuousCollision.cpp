#include "physics/bullet/BulletContinuousCollision.h"

#include "physics/bullet/BulletCharacterMeshSweep.h"

#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>

#include <algorithm>
#include <optional>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace Quorvane
{
    namespace
    {
        // The nearest of the planes that bound the shape in many directions
        // (the integer directions up to 2 along each axis): no nearer than
        // the shape's true inner radius, and close to it.
        btScalar SampledInnerRadius(const btConvexShape& shape)
        {
            btScalar inner = BT_LARGE_FLOAT;
            for (int x = -2; x <= 2; ++x)
                for (int y = -2; y <= 2; ++y)
                    for (int z = -2; z <= 2; ++z)
                    {
                        if (x == 0 && y == 0 && z == 0) continue;
                        const btVector3 direction = btVector3(btScalar(x), btScalar(y), btScalar(z)).normalized();
                        inner = std::min(inner, shape.localGetSupportingVertex(direction).dot(direction));
                    }
            return std::max(btScalar(0), inner);
        }
    }

    btScalar InnerRadius(const btCollisionShape& shape)
    {
        switch (shape.getShapeType())
        {
        case BOX_SHAPE_PROXYTYPE:
        {
            const btVector3 half = static_cast<const btBoxShape&>(shape).getHalfExtentsWithMargin();
            return half[half.minAxis()];
        }
        case SPHERE_SHAPE_PROXYTYPE:
            return static_cast<const btSphereShape&>(shape).getRadius();
        case CYLINDER_SHAPE_PROXYTYPE:
        {
            const auto& cylinder = static_cast<const btCylinderShape&>(shape);
            const btVector3 half = cylinder.getHalfExtentsWithMargin();
            return std::min(cylinder.getRadius(), half[cylinder.getUpAxis()]);
        }
        case CONE_SHAPE_PROXYTYPE:
        {
            // The origin is halfway up the axis: the slanted side is nearer
            // than the base.
            const auto& cone = static_cast<const btConeShape&>(shape);
            const btScalar r = cone.getRadius(), h = cone.getHeight();
            return r * h / 2 / std::sqrt(r * r + h * h) + cone.getMargin();
        }
        case CONVEX_HULL_SHAPE_PROXYTYPE:
        {
            const auto& hull = static_cast<const btConvexHullShape&>(shape);
            if (const btConvexPolyhedron* polyhedron = hull.getConvexPolyhedron())
            {
                btScalar inner = BT_LARGE_FLOAT;
                for (int f = 0; f < polyhedron->m_faces.size(); ++f)
                    inner = std::min(inner, -polyhedron->m_faces[f].m_plane[3]);
                if (polyhedron->m_faces.size() > 0) return std::max(btScalar(0), inner + hull.getMargin());
            }
            return SampledInnerRadius(hull);
        }
        default:
            return shape.isConvex() ? SampledInnerRadius(static_cast<const btConvexShape&>(shape)) : 0;
        }
    }

    void SetContinuousCollision(btRigidBody& body, bool swept)
    {
        const btScalar inner = InnerRadius(*body.getCollisionShape());
        if (inner <= 0)
        {
            body.setCcdMotionThreshold(0);
            return;
        }
        // The sphere is the largest inside the body: where it stops, the
        // body touches and has gone into nothing. A body moving less than
        // that a step cannot end a step with its centre past a surface it
        // started in front of; swept collision sweeps from a quarter of it.
        body.setCcdMotionThreshold(swept ? inner * btScalar(0.25) : inner);
        body.setCcdSweptSphereRadius(inner);
    }

    namespace
    {
        // Whether the object is or may hold a triangle mesh, whose
        // triangles Bullet's sweep meets from either side, even starting
        // behind them. Convex things are met only by a sweep moving into
        // them. (The stand-in for a body deleted while the contacts of the
        // step's sweeps named it has no shape.)
        bool MeshLike(const btCollisionObject& object)
        {
            const btCollisionShape* shape = object.getCollisionShape();
            return shape && (shape->isConcave() || shape->isCompound());
        }

        // Whether a contact's normal on a body points against one of the
        // contacts the pair's manifolds kept from the step before (a
        // hundredth for rounding).
        bool AgainstEarlier(const btManifoldArray& manifolds, const btCollisionObject* body, const btVector3& normal)
        {
            for (int m = 0; m < manifolds.size(); ++m)
            {
                const btPersistentManifold* manifold = manifolds[m];
                const btScalar sign = manifold->getBody0() == body ? 1 : -1;
                for (int c = 0; c < manifold->getNumContacts(); ++c)
                {
                    const btManifoldPoint& point = manifold->getContactPoint(c);
                    if (point.getLifeTime() >= 1 && normal.dot(point.m_normalWorldOnB) * sign < btScalar(-0.01))
                        return true;
                }
            }
            return false;
        }
    }

    namespace
    {
        const btScalar LeastSweptRadius = btScalar(0.01);
        // A face's normal and plane as a sweep meets it: within about 8
        // degrees, and within half a hundredth.
        const btScalar Alike = btScalar(0.99);
        const btScalar InPlane = btScalar(0.005);
    }

    class ContinuousCollisionWorld::Fitted
    {
    public:
        Fitted(ContinuousCollisionWorld& world, btScalar timestep)
        {
            // The nearest any mesh surface a body that will be swept
            // touches comes to its centre; the sphere is made that much
            // smaller, and so is the motion from which the body is swept.
            // Only meshes: a thin body sunk
            // a little into the seam of two boxes side by side has its
            // centre behind their inner sides, and left unswept it drops
            // through the seam.
            //
            // The sweeps' own contacts of the step (see
            // createPredictiveContacts) touch nothing: a point of one is
            // where the body's centre will be when its sphere meets a face.
            // A body sliding along a face it touches meets it at once, and
            // taken for a surface at its centre, that point left the body
            // unswept: a sphere thrown into a narrow groove, sliding down
            // one side, went through the other.
            btDispatcher* dispatcher = world.getDispatcher();
            std::vector<const btPersistentManifold*> sweeps;
            sweeps.reserve(static_cast<size_t>(world.m_predictiveManifolds.size()));
            for (int p = 0; p < world.m_predictiveManifolds.size(); ++p)
                sweeps.push_back(world.m_predictiveManifolds[p]);
            std::sort(sweeps.begin(), sweeps.end());
            for (int m = 0; m < dispatcher->getNumManifolds(); ++m)
            {
                const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
                if (std::binary_search(sweeps.begin(), sweeps.end(), manifold)) continue;
                for (int side = 0; side < 2; ++side)
                {
                    auto* body = const_cast<btRigidBody*>(
                        btRigidBody::upcast(side == 0 ? manifold->getBody0() : manifold->getBody1()));
                    if (!body || !MeshLike(side == 0 ? *manifold->getBody1() : *manifold->getBody0()) ||
                        !Moving(*body))
                        continue;
                    const bool swept = Swept(*body, timestep);
                    const btVector3& centre = body->getWorldTransform().getOrigin();
                    for (int c = 0; c < manifold->getNumContacts(); ++c)
                    {
                        const btManifoldPoint& point = manifold->getContactPoint(c);
                        if (point.getDistance() > manifold->getContactBreakingThreshold()) continue;
                        const btVector3 normal = side == 0 ? point.m_normalWorldOnB : -point.m_normalWorldOnB;
                        const btVector3& on = side == 0 ? point.getPositionWorldOnB() : point.getPositionWorldOnA();
                        const btScalar clear = (centre - on).dot(normal);
                        // A body that moves too little to be swept is swept
                        // all the same where it has sunk into the mesh past
                        // half its sphere, with a sphere and a threshold of
                        // what is left: a long body landing tilted on a
                        // sheet, turned about its first contact, comes down
                        // with its other end far into the sheet, its centre
                        // close above it, and one more step would take the
                        // centre through.
                        if (!swept && clear >= body->getCcdSweptSphereRadius() / 2) continue;
                        Fit(body, clear);
                        if (clear < body->getCcdSweptSphereRadius()) sunk.push_back({body, normal, normal.dot(on)});
                    }
                }
            }
            std::sort(sunk.begin(), sunk.end(), [](const Face& a, const Face& b) { return a.body < b.body; });
            for (Sphere& sphere : spheres)
            {
                if (sphere.clear >= sphere.radius) continue;
                if (sphere.clear > sphere.radius * btScalar(0.01))
                {
                    sphere.body->setCcdSweptSphereRadius(sphere.clear * btScalar(0.9));
                    sphere.body->setCcdMotionThreshold(std::min(sphere.threshold, sphere.clear * btScalar(0.9)));
                }
                else
                    sphere.body->setCcdMotionThreshold(0);
            }
            Widen(world, timestep);
        }

        ~Fitted()
        {
            for (const Sphere& sphere : spheres)
            {
                sphere.body->setCcdSweptSphereRadius(sphere.radius);
                sphere.body->setCcdMotionThreshold(sphere.threshold);
            }
        }

    private:
        struct Sphere
        {
            btRigidBody* body;
            btScalar radius, threshold, clear;
        };

        // Whether Bullet may sweep the body: it has continuous collision,
        // is neither static nor kinematic, and is awake.
        static bool Moving(const btRigidBody& body)
        {
            return body.getCcdMotionThreshold() > 0 && !body.isStaticOrKinematicObject() && body.isActive();
        }

        // Whether Bullet sweeps the body in this step: it moves, and farther
        // than its threshold.
        static bool Swept(const btRigidBody& body, btScalar timestep)
        {
            const btScalar threshold = body.getCcdMotionThreshold();
            return Moving(body) && (body.getLinearVelocity() * timestep).length2() > threshold * threshold;
        }

        // A body that comes near a mesh and nothing else, touching
        // nothing, is swept with a sphere no smaller than the least:
        // Bullet finds where a smaller sphere meets a large triangle only
        // to within about a thousandth, and the normal it finds there
        // may point away from the triangle's face (the sweep then takes
        // the motion for one away from the surface and lets the body
        // through). The body stops short of the surface by the
        // difference, within the reach of its contacts, which take it
        // the rest of the way. Near anything else it keeps its sphere: a
        // sphere larger than the body would hold it off what it meets.
        void Widen(ContinuousCollisionWorld& world, btScalar timestep)
        {
            btDispatcher* dispatcher = world.getDispatcher();
            struct Candidate
            {
                btRigidBody* body;
                btScalar least;
                bool nearmesh = false, excluded = false;
                bool operator<(const btCollisionObject* other) const { return body < other; }
            };
            std::vector<Candidate> candidates;
            for (int b = 0; b < world.m_nonStaticRigidBodies.size(); ++b)
            {
                btRigidBody* body = world.m_nonStaticRigidBodies[b];
                const btScalar radius = body->getCcdSweptSphereRadius();
                // Within half the distance at which the body's contacts
                // begin.
                const btScalar least = std::min(
                    LeastSweptRadius,
                    radius + body->getCollisionShape()->getContactBreakingThreshold(gContactBreakingThreshold) / 2);
                if (radius < least && Swept(*body, timestep)) candidates.push_back({body, least});
            }
            if (candidates.empty()) return;
            std::sort(candidates.begin(), candidates.end(),
                      [](const Candidate& a, const Candidate& b) { return a.body < b.body; });
            auto find = [&candidates](const btCollisionObject* object) -> Candidate* {
                const auto at = std::lower_bound(candidates.begin(), candidates.end(), object);
                return at != candidates.end() && at->body == object ? &*at : nullptr;
            };
            for (int m = 0; m < dispatcher->getNumManifolds(); ++m)
            {
                const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
                for (int c = 0; c < manifold->getNumContacts(); ++c)
                    if (manifold->getContactPoint(c).getDistance() <= manifold->getContactBreakingThreshold())
                    {
                        for (const btCollisionObject* object : {manifold->getBody0(), manifold->getBody1()})
                            if (Candidate* candidate = find(object)) candidate->excluded = true;
                        break;
                    }
            }
            const btBroadphasePairArray& pairs =
                world.getBroadphase()->getOverlappingPairCache()->getOverlappingPairArray();
            for (int p = 0; p < pairs.size(); ++p)
            {
                const auto* a = static_cast<const btCollisionObject*>(pairs[p].m_pProxy0->m_clientObject);
                const auto* b = static_cast<const btCollisionObject*>(pairs[p].m_pProxy1->m_clientObject);
                for (const auto& [object, other] : {std::pair(a, b), std::pair(b, a)})
                    if (Candidate* candidate = find(object))
                        (MeshLike(*other) ? candidate->nearmesh : candidate->excluded) = true;
            }
            for (const Candidate& candidate : candidates)
            {
                if (!candidate.nearmesh || candidate.excluded) continue;
                spheres.push_back({candidate.body, candidate.body->getCcdSweptSphereRadius(),
                                   candidate.body->getCcdMotionThreshold(), BT_LARGE_FLOAT});
                candidate.body->setCcdSweptSphereRadius(candidate.least);
            }
        }

        void Fit(btRigidBody* body, btScalar clear)
        {
            const auto [at, added] = index.try_emplace(body, spheres.size());
            if (!added)
            {
                Sphere& sphere = spheres[at->second];
                sphere.clear = std::min(sphere.clear, clear);
                return;
            }
            spheres.push_back({body, body->getCcdSweptSphereRadius(), body->getCcdMotionThreshold(), clear});
        }

        std::vector<Sphere> spheres;
        std::unordered_map<const btRigidBody*, size_t> index;

        // The faces a body touches that its own sphere reaches into (sorted
        // by body): the normal on the body, and the plane's offset along it.
        struct Face
        {
            const btRigidBody* body;
            btVector3 normal;
            btScalar offset;
        };
        std::vector<Face> sunk;

    public:
        // Whether the body's own sphere reaches into a face it touches that
        // lies in the plane through the point with the normal. The body is
        // into that face already, by at least as much: its centre coming
        // any nearer takes it deeper. (Not a face beyond a fold of the
        // surface that faces nearly the same way, which the body is not
        // into: small plates sliding down a hillside so held dipped under
        // it more often.)
        bool Sunk(const btRigidBody& body, const btVector3& point, const btVector3& normal) const
        {
            auto at = std::lower_bound(sunk.begin(), sunk.end(), &body,
                                       [](const Face& face, const btRigidBody* b) { return face.body < b; });
            for (; at != sunk.end() && at->body == &body; ++at)
                if (at->normal.dot(normal) > Alike && btFabs(at->normal.dot(point) - at->offset) < InPlane) return true;
            return false;
        }
    };

    void ContinuousCollisionWorld::Placed(std::vector<const btCollisionObject*>& bodies)
    {
        if (bodies.empty()) return;
        std::sort(bodies.begin(), bodies.end());
        auto placed = [&bodies](const btBroadphaseProxy* proxy) {
            return std::binary_search(bodies.begin(), bodies.end(),
                                      static_cast<const btCollisionObject*>(proxy->m_clientObject));
        };
        btOverlappingPairCache* cache = getBroadphase()->getOverlappingPairCache();
        btBroadphasePairArray& pairs = cache->getOverlappingPairArray();
        for (int p = 0; p < pairs.size(); ++p)
        {
            btBroadphasePair& pair = pairs[p];
            if (!pair.m_algorithm) continue;
            const auto& a = *static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
            const auto& b = *static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
            if ((placed(pair.m_pProxy0) && MeshLike(b)) || (placed(pair.m_pProxy1) && MeshLike(a)))
                cache->cleanOverlappingPair(pair, getDispatcher());
        }
    }

    namespace
    {
        // The sweep of a body's sphere along its step, as Bullet's own
        // continuous collision makes it: the nearest thing the sphere meets
        // that the body collides with and responds to, passing over what it
        // meets while moving away from it. Triangle meshes are swept after
        // the rest, with their long triangles cut to the part within reach
        // (SweepConvexAgainstMesh): Bullet places a sphere against a
        // triangle reaching far beyond the sweep only roughly, and may miss
        // it (plates dropped flat onto a floor of two triangles 200 or 1,000
        // across went through, half of them).
        class StepSweep : public btCollisionWorld::ClosestConvexResultCallback
        {
        public:
            StepSweep(btCollisionObject* body, const btVector3& from, const btVector3& to, btCollisionWorld& world)
                : ClosestConvexResultCallback(from, to), body(body),
                  pairs(*world.getBroadphase()->getOverlappingPairCache()), dispatcher(*world.getDispatcher()),
                  allowed(world.getDispatchInfo().m_allowedCcdPenetration)
            {
                m_collisionFilterGroup = body->getBroadphaseHandle()->m_collisionFilterGroup;
                m_collisionFilterMask = body->getBroadphaseHandle()->m_collisionFilterMask;
            }

            bool needsCollision(btBroadphaseProxy* proxy) const override
            {
                if (proxy->m_clientObject == body || !ClosestConvexResultCallback::needsCollision(proxy)) return false;
                if (pairs.getOverlapFilterCallback() && !pairs.needsBroadphaseCollision(proxy, body->getBroadphaseHandle()))
                    return false;
                const auto* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
                if (!dispatcher.needsCollision(body, other) || !dispatcher.needsResponse(body, other)) return false;
                // Meshes are swept afterwards, their long triangles cut.
                const int type = other->getCollisionShape()->getShapeType();
                if (type != TRIANGLE_MESH_SHAPE_PROXYTYPE && type != SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE) return true;
                meshes.push_back(other);
                return false;
            }

            btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalinworld) override
            {
                const btCollisionObject* other = result.m_hitCollisionObject;
                if (other == body || !other->hasContactResponse()) return 1;
                const btVector3 motion = m_convexToWorld - m_convexFromWorld;
                // Bullet's own test: a motion away from what is met (or one
                // that would only sink into it a little) is not stopped.
                if (result.m_hitNormalLocal.dot(motion) >= -allowed) return 1;
                return ClosestConvexResultCallback::addSingleResult(result, normalinworld);
            }

            // The meshes the sweep passed by, to be swept with
            // SweepConvexAgainstMesh.
            mutable std::vector<const btCollisionObject*> meshes;

        private:
            btCollisionObject* body;
            btOverlappingPairCache& pairs;
            btDispatcher& dispatcher;
            btScalar allowed;
        };

        // Where the body's step takes it (Bullet's integration of its
        // velocities) and, where Bullet's continuous collision sweeps it
        // (it moves farther than its threshold), the sweep of its sphere
        // along the motion; true where the sphere meets something on the
        // way.
        bool SweepStep(btCollisionWorld& world, btRigidBody& body, btScalar timestep, btTransform& predicted,
                       std::optional<StepSweep>& sweep)
        {
            body.predictIntegratedTransform(timestep, predicted);
            const btVector3& from = body.getWorldTransform().getOrigin();
            const btScalar threshold2 = body.getCcdSquareMotionThreshold();
            if (!world.getDispatchInfo().m_useContinuous || threshold2 == 0 ||
                (predicted.getOrigin() - from).length2() <= threshold2 || !body.getCollisionShape()->isConvex())
                return false;
            const btScalar radius = body.getCcdSweptSphereRadius();
            sweep.emplace(&body, from, predicted.getOrigin(), world);
            const btSphereShape sphere(radius);
            // The sphere keeps the body's turn: only its motion is swept.
            btTransform to = predicted;
            to.setBasis(body.getWorldTransform().getBasis());
            world.convexSweepTest(&sphere, body.getWorldTransform(), to, *sweep);
            for (const btCollisionObject* mesh : sweep->meshes)
                if (sweep->m_closestHitFraction > 0)
                    SweepConvexAgainstMesh(&sphere, body.getWorldTransform(), to, mesh, *sweep);
            return sweep->hasHit() && sweep->m_closestHitFraction < 1;
        }

        // Each body Bullet integrates (active, neither static nor
        // kinematic), its hit fraction reset as Bullet resets it, with where
        // its step takes it and the sweep of its sphere along the step (null
        // where the sphere meets nothing, or Bullet does not sweep it).
        template <class Each>
        void SweepBodies(btCollisionWorld& world, btAlignedObjectArray<btRigidBody*>& bodies, btScalar timestep,
                         Each each)
        {
            btTransform predicted;
            for (int b = 0; b < bodies.size(); ++b)
            {
                btRigidBody& body = *bodies[b];
                body.setHitFraction(1);
                if (!body.isActive() || body.isStaticOrKinematicObject()) continue;
                std::optional<StepSweep> sweep;
                const bool hit = SweepStep(world, body, timestep, predicted, sweep);
                each(body, predicted, hit ? &*sweep : nullptr);
            }
        }
    }

    namespace
    {
        // A body whose step the sweep cut short, where the solver had no
        // contact of the sweep's (it was left out: see
        // createPredictiveContacts), keeps only the velocity it can use:
        // none into the face met.
        // Otherwise it would keep, step after step, the motion it was
        // stopped from making: a body wedged between faces of a mesh that
        // its contacts let turn about them, its centre heading for a face
        // the sweep stops it short of, would stand still while its velocity
        // grew by gravity without end, and its spin with it.
        void KeepUsable(btRigidBody& body, const btVector3& normal)
        {
            const btVector3 velocity = body.getLinearVelocity();
            const btScalar into = velocity.dot(normal);
            if (into < 0) body.setLinearVelocity(velocity - normal * into);
        }
    }

    void ContinuousCollisionWorld::integrateTransforms(btScalar timestep)
    {
        const Fitted fitted(*this, timestep);
        // Bullet's integration with its motion clamping, the sweeps made
        // as above.
        SweepBodies(*this, m_nonStaticRigidBodies, timestep,
                    [this, timestep](btRigidBody& body, btTransform& predicted, const StepSweep* hit) {
                        if (hit)
                        {
                            body.setHitFraction(hit->m_closestHitFraction);
                            body.predictIntegratedTransform(timestep * hit->m_closestHitFraction, predicted);
                            body.setHitFraction(0);
                            if (std::binary_search(unseen.begin(), unseen.end(), &body))
                                KeepUsable(body, hit->m_hitNormalWorld);
                        }
                        body.proceedToTransform(predicted);
                    });
    }

    void ContinuousCollisionWorld::createPredictiveContacts(btScalar timestep)
    {
        releasePredictiveContacts();
        unseen.clear();
        {
            // Bullet's predictive contacts, the sweeps made as above: a
            // contact where the body's sphere will meet something in the
            // step.
            // A sphere fitted to start clear of a face the body is sunk into
            // meets that face a little ahead of the centre, and its contact
            // would let the centre on that far, the body deeper into the
            // face: it lets the centre come no nearer. A wide cylinder lying
            // in a trench, pressed down, was held by the contacts at one
            // side of its rim and that one contact at its centre: each
            // press took it 0.02 further into the floor, until it tilted,
            // wedged itself between the walls and went through the floor.
            const Fitted fitted(*this, timestep);
            SweepBodies(*this, m_nonStaticRigidBodies, timestep,
                        [this, &fitted](btRigidBody& body, const btTransform& predicted, const StepSweep* hit) {
                            if (!hit) return;
                            const btVector3 travel = (predicted.getOrigin() - body.getWorldTransform().getOrigin()) *
                                                     hit->m_closestHitFraction;
                            btScalar distance = travel.dot(-hit->m_hitNormalWorld);
                            if (fitted.Sunk(body, hit->m_hitPointWorld, hit->m_hitNormalWorld))
                                distance = std::min(distance, btScalar(0));
                            const btCollisionObject* other = hit->m_hitCollisionObject;
                            btPersistentManifold* manifold = m_dispatcher1->getNewManifold(&body, other);
                            m_predictiveManifolds.push_back(manifold);
                            const btVector3 at = body.getWorldTransform().getOrigin() + travel;
                            btManifoldPoint point(btVector3(0, 0, 0), other->getWorldTransform().invXform(at),
                                                  hit->m_hitNormalWorld, distance);
                            btManifoldPoint& added =
                                manifold->getContactPoint(manifold->addManifoldPoint(point, true));
                            added.m_combinedRestitution = 0;
                            added.m_combinedFriction = gCalculateCombinedFrictionCallback(&body, other);
                            added.m_positionWorldOnA = body.getWorldTransform().getOrigin();
                            added.m_positionWorldOnB = at;
                        });
        }
        btOverlappingPairCache* pairs = getBroadphase()->getOverlappingPairCache();
        btManifoldArray manifolds;
        for (int p = 0; p < m_predictiveManifolds.size(); ++p)
        {
            btPersistentManifold* predicted = m_predictiveManifolds[p];
            // The swept body is the first; what it meets the second.
            auto* body = const_cast<btCollisionObject*>(predicted->getBody0());
            auto* other = const_cast<btCollisionObject*>(predicted->getBody1());
            if (!MeshLike(*other)) continue;
            btBroadphasePair* pair = pairs->findPair(body->getBroadphaseHandle(), other->getBroadphaseHandle());
            if (!pair || !pair->m_algorithm) continue;
            manifolds.resize(0);
            pair->m_algorithm->getAllContactManifolds(manifolds);
            for (int c = predicted->getNumContacts() - 1; c >= 0; --c)
                if (AgainstEarlier(manifolds, body, predicted->getContactPoint(c).m_normalWorldOnB))
                {
                    predicted->removeContactPoint(c);
                    unseen.push_back(body);
                }
        }
        std::sort(unseen.begin(), unseen.end());
    }
}
