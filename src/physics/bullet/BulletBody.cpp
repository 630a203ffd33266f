#include "physics/bullet/BulletBody.h"

#include "foundation/Debug.h"
#include "physics/bullet/BulletCharacterController.h"
#include "physics/bullet/BulletContinuousCollision.h"
#include "physics/bullet/BulletJoint.h"
#include "physics/bullet/BulletMath.h"
#include "physics/bullet/BulletShape.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Entity.h"

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>

#include <algorithm>
#include <cmath>

namespace Quorvane
{
    namespace
    {
        // Scales below this are taken as this: a collision scaled to nothing
        // has no bounds the broadphase can use.
        constexpr float MinimumScale = 0.0001f;

        // A body-owned copy of a convex piece, unscaled. A hull is moved to
        // be centred on its own origin; centre receives where that origin
        // sits in the piece's space.
        std::unique_ptr<btCollisionShape> CloneConvex(const BulletCollision& piece, btVector3& centre)
        {
            centre.setValue(0, 0, 0);
            std::unique_ptr<btCollisionShape> clone;
            const btVector3& d = piece.dimensions;
            switch (piece.type)
            {
            case BulletCollision::Box:
                clone = std::make_unique<btBoxShape>(d);
                break;
            case BulletCollision::Sphere:
                return std::make_unique<btSphereShape>(d.x());
            case BulletCollision::Cylinder:
                clone = std::make_unique<btCylinderShapeX>(d);
                break;
            case BulletCollision::Cone:
                clone = std::make_unique<btConeShapeX>(d.y(), 2 * d.x());
                break;
            case BulletCollision::Hull:
            {
                const size_t count = piece.points.size() / 3;
                if (count == 0) return nullptr;
                btVector3 low(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), high = -low;
                for (size_t n = 0; n < count; ++n)
                {
                    btVector3 p(piece.points[3 * n], piece.points[3 * n + 1], piece.points[3 * n + 2]);
                    low.setMin(p);
                    high.setMax(p);
                }
                centre = (low + high) * btScalar(0.5);
                auto hull = std::make_unique<btConvexHullShape>();
                for (size_t n = 0; n < count; ++n)
                    hull->addPoint(btVector3(piece.points[3 * n], piece.points[3 * n + 1], piece.points[3 * n + 2]) -
                                       centre,
                                   false);
                hull->recalcLocalAabb();
                clone = std::move(hull);
                break;
            }
            default:
                return nullptr;
            }
            clone->setMargin(0);
            return clone;
        }

        // Boxes and hulls that know their polygons meet other boxes, hulls
        // and triangles face to face: the contact points are the corners
        // of one face clipped against the other, all found in one step
        // (see BulletSimulation). The polygons are those of the piece at its
        // final scale.
        void FindPolygons(btCollisionShape* shape)
        {
            const int type = shape->getShapeType();
            if (type == COMPOUND_SHAPE_PROXYTYPE)
            {
                auto* compound = static_cast<btCompoundShape*>(shape);
                for (int c = 0; c < compound->getNumChildShapes(); ++c) FindPolygons(compound->getChildShape(c));
                return;
            }
            if (type == BOX_SHAPE_PROXYTYPE || type == CONVEX_HULL_SHAPE_PROXYTYPE)
                static_cast<btPolyhedralConvexShape*>(shape)->initializePolyhedralFeatures();
        }

        // Volume of a piece's bounds: the weight of its share of the mass.
        btScalar BoundsVolume(const btCollisionShape* shape, const btTransform& placement)
        {
            btVector3 low, high;
            shape->getAabb(placement, low, high);
            btVector3 size = high - low;
            return std::max(btScalar(0), size.x()) * std::max(btScalar(0), size.y()) * std::max(btScalar(0), size.z());
        }
    }

    void BulletBody::MotionState::getWorldTransform(btTransform& transform) const
    {
        transform = body->ToLibrary(body->matrix);
    }

    void BulletBody::MotionState::setWorldTransform(const btTransform&)
    {
        BulletSimulation* simulation = body->GetSimulation();
        if (!simulation || body->movedstamp == simulation->stepcounter) return;
        body->movedstamp = simulation->stepcounter;
        // Listed once until the dispatch reads the list.
        if (body->movedindex >= 0) return;
        body->movedindex = static_cast<int>(simulation->movedbodies.size());
        simulation->movedbodies.push_back(body);
    }

    BulletBody::BulletBody() { motionstate.body = this; }

    BulletBody::~BulletBody()
    {
        BulletSimulation* owner = GetSimulation();
        if (owner && interpolated) owner->interpolatedbodies.Remove(this);
        interpolated = false;
        if (owner && queued) owner->dirtybodies.Remove(this);
        queued = false;
        if (owner && waking) owner->wakingbodies.Remove(this);
        waking = false;
        if (owner && formerkey != NotRefreshing) owner->ForgetRefresh(this);
        if (owner && movedindex >= 0) owner->movedbodies[static_cast<size_t>(movedindex)] = nullptr;
        movedindex = -1;
        for (BulletCharacterController* rider : riders) rider->ground = nullptr;
        riders.clear();
        DestroyLibraryBody();
        collision.reset();
        parts.clear();
    }

    BulletSimulation* BulletBody::GetSimulation() const { return static_cast<BulletSimulation*>(simulation); }

    void BulletBody::QueueUpdate()
    {
        if (queued) return;
        queued = true;
        if (BulletSimulation* owner = GetSimulation(); owner && world) owner->dirtybodies.PushFront(this);
    }

    void BulletBody::RequestBuild()
    {
        if (rigidbody) return;
        rebuildcollision = true;
        QueueUpdate();
    }

    void BulletBody::SetFriction(float staticvalue, float kineticvalue)
    {
        pendingstaticfriction = staticvalue;
        pendingkineticfriction = kineticvalue;
        QueueUpdate();
    }

    Vec2 BulletBody::GetFriction() { return Vec2(staticfriction, kineticfriction); }

    Vec3 BulletBody::GetOmega() { return Asleep() ? Vec3() : omega; }

    bool BulletBody::Asleep() const
    {
        // The library puts a body to sleep at the end of a step and clears
        // its velocities only in the next: a sleeping body stands still.
        return rigidbody && rigidbody->getActivationState() == ISLAND_SLEEPING &&
               !rigidbody->isStaticOrKinematicObject();
    }

    int BulletBody::PairKey() const
    {
        if (!entity || !driver || entity->GetPhysicsMode() == Entity::CharacterPhysics || entity->Hidden()) return -1;
        return collisiontype;
    }

    void BulletBody::SetGravityMode(bool mode)
    {
        if (mode == pendinggravitymode) return;
        pendinggravitymode = mode;
        QueueUpdate();
    }

    void BulletBody::SetSweptCollisionMode(bool mode)
    {
        if (mode == sweptcollision) return;
        sweptcollision = mode;
        QueueUpdate();
    }

    bool BulletBody::GetSweptCollisionMode() { return sweptcollision; }

    void BulletBody::SetCollisionType(int type)
    {
        pendingcollisiontype = type;
        collisiontypechanged = true;
        QueueUpdate();
    }

    void BulletBody::AddForce(const Vec3& value)
    {
        QueueUpdate();
        force += value;
    }

    void BulletBody::AddTorque(const Vec3& value)
    {
        QueueUpdate();
        torque += value;
    }

    bool BulletBody::GetAwake()
    {
        // Read from the library: a body that falls asleep is not reported
        // as moved by the step in which it does.
        return rigidbody && !rigidbody->isStaticOrKinematicObject() && rigidbody->isActive();
    }

    bool BulletBody::GetUpdated() { return simulation && simulation->stepcounter == stepstamp + 1; }

    void BulletBody::Free()
    {
        BulletSimulation* owner = GetSimulation();
        if (queued && owner && world) owner->dirtybodies.Remove(this);
        queued = false;
        // What rested on the body falls once it is gone.
        WakeRiders();
        if (rigidbody && owner && world) QueueWaking();
        // A body that records still name (whatever its mode now: a hook may
        // have taken a character out of character mode before releasing it)
        // or that the library still holds stays until the next collision
        // dispatch that runs inside no other ends.
        const bool named = rigidbody || records > 0 || (owner && owner->Waiting(this));
        // It collides with nothing from now on.
        pairkey = -1;
        Body::Free();
        if (!named || !owner)
        {
            delete this;
            return;
        }
        owner->freedbodies.push_back(this);
    }

    void BulletBody::SetShape(Shape* newshape, const Mat4& offset)
    {
        if (newshape) newshape->AddRef();
        Shape* old = shape;
        shape = newshape;
        if (old) old->Release();
        // The identity needs no record.
        if (shapeoffset)
            *shapeoffset = offset;
        else if (!(offset == Mat4()))
            shapeoffset = std::make_unique<Mat4>(offset);
        rebuildcollision = true;
        QueueUpdate();
    }

    Vec3 BulletBody::GetVelocity() { return Asleep() ? Vec3() : velocity; }

    void BulletBody::SetMass(float value)
    {
        if (!FitsMass(value) || value == mass) return;
        mass = value;
        QueueUpdate();
        masschanged = true;
        if (!shape) rebuildcollision = true;
    }

    void BulletBody::SetScale(const Vec3& value)
    {
        Vec3 clamped = value;
        for (int axis = 0; axis < 3; ++axis)
        {
            float& s = clamped[axis];
            if (!std::isfinite(s)) s = 1.0f;
            if (std::fabs(s) < MinimumScale) s = s < 0.0f ? -MinimumScale : MinimumScale;
        }
        if (clamped == scale) return;
        scale = clamped;
        QueueUpdate();
        scalechanged = true;
    }

    void BulletBody::SetMatrix(const Mat4& value, const Quat& quaternion) { SetFrame(Orthonormal(value), quaternion); }

    void BulletBody::SetFrame(const Mat4& frame, const Quat& quaternion)
    {
        matrix = frame;
        rotation = quaternion;
        KeepCurrentAsPrevious();
        QueueUpdate();
        matrixchanged = true;
    }

    void BulletBody::SetVelocity(float x, float y, float z)
    {
        QueueUpdate();
        velocitychanged = true;
        Pending().velocity = Vec3(x, y, z);
    }

    void BulletBody::SetOmega(float x, float y, float z)
    {
        QueueUpdate();
        omegachanged = true;
        Pending().omega = Vec3(x, y, z);
    }

    Body::Motion BulletBody::GetNextStepStart()
    {
        Motion start = Body::GetNextStepStart();
        if (!matrixchanged && rigidbody && !rigidbody->isStaticOrKinematicObject())
        {
            const Mat4 frame = FromLibrary(rigidbody->getWorldTransform());
            start.position = frame.GetTranslation();
            start.rotation = frame.GetQuaternion();
            start.velocity = Asleep() ? Vec3() : FromBullet(rigidbody->getLinearVelocity());
        }
        // The build places a body whose placement or collision changed
        // without linear velocity (see Build).
        if (matrixchanged || rebuildcollision || scalechanged) start.velocity = Vec3();
        if (velocitychanged) start.velocity = Pending().velocity;
        return start;
    }

    Vec3 BulletBody::DriveTorque(const Vec3& turn, float perdegree)
    {
        if (!rigidbody) return Body::DriveTorque(turn, perdegree);
        // The principal axes the step starts from: the torque's turn about
        // each is its inverse inertia times the torque (in radians) over
        // one step squared.
        const btMatrix3x3 axes =
            matrixchanged ? ToLibrary(matrix).getBasis() : rigidbody->getWorldTransform().getBasis();
        const btVector3 inverse = rigidbody->getInvInertiaDiagLocal();
        const btVector3 local = axes.transpose() * ToBullet(turn);
        const float stepsquared = Simulation::StepSeconds * Simulation::StepSeconds;
        btVector3 torque;
        for (int axis = 0; axis < 3; ++axis)
        {
            // An axis the body cannot turn about takes no torque.
            const float limit = inverse[axis] > 0 ? 1.0f / (inverse[axis] * stepsquared) : 0.0f;
            torque[axis] = std::min(perdegree, limit) * local[axis];
        }
        return FromBullet(axes * torque);
    }

    void BulletBody::Wake()
    {
        wakeneighbours = true;
        QueueUpdate();
    }

    void BulletBody::QueueWaking()
    {
        BulletSimulation* owner = GetSimulation();
        if (waking || !owner || !rigidbody) return;
        waking = true;
        owner->wakingbodies.PushFront(this);
    }

    void BulletBody::WakeRiders()
    {
        std::vector<BulletCharacterController*> woken;
        woken.swap(riders);
        for (BulletCharacterController* rider : woken)
        {
            rider->ground = nullptr;
            if (rider->sleeping) rider->Wake();
        }
    }

    void BulletBody::WakeCarriedRiders()
    {
        if (riders.empty() || !entity) return;
        for (size_t n = 0; n < riders.size();)
        {
            BulletCharacterController* rider = riders[n];
            if (!rider->sleeping ||
                entity->GetPointVelocity(rider->matrix.GetTranslation()).Length() < BulletCharacterController::SleepSpeed)
            {
                ++n;
                continue;
            }
            riders.erase(riders.begin() + static_cast<std::ptrdiff_t>(n));
            rider->ground = nullptr;
            rider->Wake();
        }
    }

    btTransform BulletBody::ToLibrary(const Mat4& entityframe) const { return ToBullet(entityframe) * massframe; }

    Mat4 BulletBody::FromLibrary(const btTransform& transform) const
    {
        return FromBullet(transform * massframe.inverse());
    }

    Vec3 BulletBody::GetInertia() const
    {
        if (!rigidbody) return Vec3();
        const btVector3& inverse = rigidbody->getInvInertiaDiagLocal();
        return Vec3(inverse.x() != 0 ? 1 / inverse.x() : 0, inverse.y() != 0 ? 1 / inverse.y() : 0,
                    inverse.z() != 0 ? 1 / inverse.z() : 0);
    }

    void BulletBody::MakeCollision()
    {
        collision.reset();
        parts.clear();
        keepalive.clear();
        massframe.setIdentity();
        unitinertia.setValue(0, 0, 0);
        meshcollision = false;
        btVector3 scaling(std::fabs(scale.x), std::fabs(scale.y), std::fabs(scale.z));

        auto* bulletshape = dynamic_cast<BulletShape*>(shape);
        if (!bulletshape)
        {
            collision = std::make_unique<btEmptyShape>();
            return;
        }
        const btTransform placement = ToBullet(Body::Orthonormal(GetShapeOffset()));
        // A lone primitive at the origin, unscaled: the shape's own library
        // shape serves as it is (a copy would be the same shape: same
        // dimensions, margin 0).
        if (bulletshape->collisions.size() == 1 && scaling == btVector3(1, 1, 1))
        {
            const BulletCollision& only = bulletshape->collisions[0];
            const bool primitive = only.type == BulletCollision::Box || only.type == BulletCollision::Sphere ||
                                   only.type == BulletCollision::Cylinder || only.type == BulletCollision::Cone;
            if (primitive && only.shape && placement * only.offset == btTransform::getIdentity())
            {
                collision = only.shape;
                collision->calculateLocalInertia(1, unitinertia);
                return;
            }
        }
        // Pieces of the compound: the library shape and its placement.
        std::vector<std::pair<btCollisionShape*, btTransform>> pieces;
        for (const BulletCollision& piece : bulletshape->collisions)
        {
            if (!piece.shape) continue;
            if (piece.type == BulletCollision::Mesh)
            {
                if (!piece.mesh || !piece.mesh->shape) continue;
                piece.mesh->FindEdges();
                auto view = std::make_unique<btScaledBvhTriangleMeshShape>(piece.mesh->shape.get(),
                                                                           btVector3(1, 1, 1));
                keepalive.push_back(piece.mesh);
                pieces.emplace_back(view.get(), placement * piece.offset);
                parts.push_back(std::move(view));
                meshcollision = true;
                continue;
            }
            btVector3 centre;
            std::unique_ptr<btCollisionShape> clone = CloneConvex(piece, centre);
            if (!clone) continue;
            btTransform local = placement * piece.offset * btTransform(btMatrix3x3::getIdentity(), centre);
            pieces.emplace_back(clone.get(), local);
            parts.push_back(std::move(clone));
        }
        if (pieces.empty())
        {
            parts.clear();
            collision = std::make_unique<btEmptyShape>();
            return;
        }
        // A lone cylinder or cone standing along the body's y axis (as the
        // driver's primitives stand) is Bullet's y-axis shape of the same
        // size, used as it is: Bullet meets it directly, as any other
        // upright cylinder or cone, not as the child of a compound.
        if (pieces.size() == 1 && pieces[0].second.getOrigin().length2() == 0)
        {
            const int type = pieces[0].first->getShapeType();
            const btVector3 axis = pieces[0].second.getBasis() * btVector3(1, 0, 0);
            if ((type == CONE_SHAPE_PROXYTYPE || type == CYLINDER_SHAPE_PROXYTYPE) &&
                (axis - btVector3(0, 1, 0)).length2() < btScalar(1e-10))
            {
                const BulletCollision* piece = nullptr;
                for (const BulletCollision& candidate : bulletshape->collisions)
                    if (candidate.shape) piece = &candidate;
                const btVector3& d = piece->dimensions;
                if (type == CONE_SHAPE_PROXYTYPE)
                    collision = std::make_unique<btConeShape>(d.y(), 2 * d.x());
                else
                    collision = std::make_unique<btCylinderShape>(btVector3(d.y(), d.x(), d.z()));
                collision->setMargin(0);
                parts.clear();
                collision->setLocalScaling(scaling);
                collision->calculateLocalInertia(1, unitinertia);
                return;
            }
        }
        // One piece at the body's origin is used as it is, and so is one
        // convex piece anywhere, with the library body placed where the
        // piece is (its centre of mass, and a shape Bullet's continuous
        // collision sweeps); anything else becomes a compound whose children
        // are then moved so that the centre of mass is the compound's
        // origin.
        const bool convexpiece = pieces.size() == 1 && !meshcollision;
        if (pieces.size() == 1 && (convexpiece || pieces[0].second == btTransform::getIdentity()))
        {
            collision = std::move(parts[0]);
            parts.clear();
            collision->setLocalScaling(scaling);
            FindPolygons(collision.get());
            if (!meshcollision) collision->calculateLocalInertia(1, unitinertia);
            // The piece's place scales with the body, as a compound's
            // children do.
            massframe = pieces[0].second;
            massframe.setOrigin(massframe.getOrigin() * scaling);
            return;
        }
        auto compound = std::make_unique<btCompoundShape>(true, static_cast<int>(pieces.size()));
        for (auto& piece : pieces) compound->addChildShape(piece.second, piece.first);
        compound->setLocalScaling(scaling);
        FindPolygons(compound.get());
        if (!meshcollision)
        {
            const int count = compound->getNumChildShapes();
            std::vector<btScalar> weights(static_cast<size_t>(count));
            btScalar total = 0;
            for (int c = 0; c < count; ++c)
                total += weights[static_cast<size_t>(c)] =
                    BoundsVolume(compound->getChildShape(c), btTransform::getIdentity());
            for (int c = 0; c < count; ++c)
                weights[static_cast<size_t>(c)] = total > 0 ? weights[static_cast<size_t>(c)] / total : btScalar(1) / count;
            btTransform principal;
            compound->calculatePrincipalAxisTransform(weights.data(), principal, unitinertia);
            const btTransform inverse = principal.inverse();
            for (int c = 0; c < count; ++c)
                compound->updateChildTransform(c, inverse * compound->getChildTransform(c), false);
            compound->recalculateLocalAabb();
            massframe = principal;
        }
        collision = std::move(compound);
    }

    void BulletBody::AddToLibraryWorld()
    {
        BulletSimulation* owner = GetSimulation();
        if (!rigidbody || inlibraryworld || !owner) return;
        // The pair filter reads the collision type as the body enters.
        rigidbody->setUserIndex(collisiontype);
        pairkey = PairKey();
        owner->GetLibraryWorld()->addRigidBody(rigidbody.get());
        inlibraryworld = true;
    }

    void BulletBody::RemoveFromLibraryWorld()
    {
        BulletSimulation* owner = GetSimulation();
        if (!rigidbody || !inlibraryworld || !owner) return;
        owner->GetLibraryWorld()->removeRigidBody(rigidbody.get());
        inlibraryworld = false;
    }

    void BulletBody::LeaveLibrary()
    {
        // Its contacts go with the library body: what touched it wakes now.
        BulletSimulation* owner = GetSimulation();
        if (owner && rigidbody && inlibraryworld)
        {
            btDispatcher* contacts = owner->GetLibraryWorld()->getDispatcher();
            for (int m = 0; m < contacts->getNumManifolds(); ++m)
            {
                btPersistentManifold* manifold = contacts->getManifoldByIndexInternal(m);
                const btCollisionObject* other = nullptr;
                if (manifold->getBody0() == rigidbody.get()) other = manifold->getBody1();
                if (manifold->getBody1() == rigidbody.get()) other = manifold->getBody0();
                if (other && !other->isStaticOrKinematicObject()) const_cast<btCollisionObject*>(other)->activate(true);
            }
        }
        WakeRiders();
        DestroyLibraryBody();
    }

    void BulletBody::DestroyLibraryBody()
    {
        // Constraints on the library body go first; their joints are built
        // again once both sides have library bodies.
        while (rigidbody && rigidbody->getNumConstraintRefs() > 0)
        {
            btTypedConstraint* constraint = rigidbody->getConstraintRef(0);
            auto* joint = static_cast<BulletJoint*>(constraint->getUserConstraintPtr());
            if (joint && joint->constraint.get() == constraint)
            {
                joint->DropConstraint();
                continue;
            }
            rigidbody->removeConstraintRef(constraint);
        }
        RemoveFromLibraryWorld();
        if (BulletSimulation* owner = GetSimulation(); owner && rigidbody) owner->ForgetLibraryBody(rigidbody.get());
        rigidbody.reset();
        inlibraryworld = false;
    }

    void BulletBody::ApplyMass()
    {
        // Bullet cannot move a triangle mesh: such a body stays static.
        const btScalar librarymass = meshcollision ? 0 : mass;
        const bool moving = !rigidbody->isStaticOrKinematicObject();
        btVector3 inertia = unitinertia * librarymass;
        if (librarymass > 0 && inertia.x() == 0 && inertia.y() == 0 && inertia.z() == 0)
            inertia.setValue(librarymass * btScalar(0.001), librarymass * btScalar(0.001), librarymass * btScalar(0.001));
        RemoveFromLibraryWorld();
        rigidbody->setMassProps(librarymass, inertia);
        rigidbody->updateInertiaTensor();
        AddToLibraryWorld();
        if (moving && rigidbody->isStaticOrKinematicObject()) Settle();
    }

    void BulletBody::Settle()
    {
        // The body stays where the last step put it; its entity, shown one
        // step behind while the body moved, is placed there at the next
        // stepping frame.
        KeepCurrentAsPrevious();
        velocity = Vec3();
        omega = Vec3();
        BulletSimulation* owner = GetSimulation();
        if (owner && entity && !interpolated)
        {
            interpolated = true;
            owner->interpolatedbodies.PushFront(this);
        }
    }

    void BulletBody::Build()
    {
        queued = false;
        if (entity && entity->GetPhysicsMode() == Entity::CharacterPhysics)
        {
            // The character controller moves the entity: no library body,
            // whatever the shape. It is made again at the first build after
            // the entity leaves character mode.
            if (rigidbody) LeaveLibrary();
            rebuildcollision = true;
            return;
        }
        staticfriction = pendingstaticfriction;
        kineticfriction = pendingkineticfriction;
        elasticity = pendingelasticity;
        gravitymode = pendinggravitymode;
        if (collisiontypechanged)
        {
            collisiontypechanged = false;
            collisiontype = pendingcollisiontype;
        }
        if (scalechanged)
        {
            scalechanged = false;
            rebuildcollision = true;
        }
        if (rebuildcollision)
        {
            rebuildcollision = false;
            matrixchanged = true;
            masschanged = true;
            const bool jointed = entity && !entity->joints.empty();
            if (!shape && mass <= 0.0f && !jointed)
            {
                // Nothing to collide with and nothing to move: no library body.
                const bool moving = rigidbody && !rigidbody->isStaticOrKinematicObject();
                if (rigidbody) LeaveLibrary();
                if (moving) Settle();
                collision.reset();
                parts.clear();
                keepalive.clear();
            }
            else
            {
                RemoveFromLibraryWorld();
                MakeCollision();
                if (!rigidbody)
                {
                    btRigidBody::btRigidBodyConstructionInfo info(0, &motionstate, collision.get());
                    rigidbody = std::make_unique<btRigidBody>(info);
                    rigidbody->setUserPointer(this);
                }
                else
                {
                    rigidbody->setCollisionShape(collision.get());
                }
            }
        }
        if (masschanged)
        {
            masschanged = false;
            if (rigidbody && collision) ApplyMass();
        }
        // A body the library does not move drops what was added for it.
        if (!rigidbody || rigidbody->isStaticOrKinematicObject())
        {
            force = Vec3();
            torque = Vec3();
            SpendDrives();
        }
        if (!rigidbody) return;
        if (matrixchanged)
        {
            matrixchanged = false;
            // Whatever rested on or against the body at its old place must
            // notice that it moved.
            wakeneighbours = true;
            const btTransform placement = ToLibrary(matrix);
            rigidbody->setWorldTransform(placement);
            rigidbody->setInterpolationWorldTransform(placement);
            rigidbody->setLinearVelocity(btVector3(0, 0, 0));
            rigidbody->setInterpolationLinearVelocity(btVector3(0, 0, 0));
            if (BulletSimulation* owner = GetSimulation(); owner && inlibraryworld)
                owner->GetLibraryWorld()->updateSingleAabb(rigidbody.get());
        }
        // Continuous collision for every moving body (see
        // BulletContinuousCollision.h).
        if (collision && !rigidbody->isStaticOrKinematicObject())
            SetContinuousCollision(*rigidbody, sweptcollision);
        else
            rigidbody->setCcdMotionThreshold(0);
        // Contacts on a triangle mesh pass Bullet's contact-added callback,
        // which smooths them over the mesh's seams (see BulletSimulation).
        const int flags = rigidbody->getCollisionFlags() & ~btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
        rigidbody->setCollisionFlags(meshcollision ? flags | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK : flags);
        // What the pair filter and the contacts read during a step.
        rigidbody->setUserIndex(collisiontype);
        rigidbody->setUserIndex2(-2);
        rigidbody->setFriction(staticfriction);
        rigidbody->setRestitution(elasticity);
        // Any change wakes a moving body.
        if (!rigidbody->isStaticOrKinematicObject()) rigidbody->activate(true);
        if (omegachanged)
        {
            omegachanged = false;
            rigidbody->setAngularVelocity(ToBullet(Pending().omega));
        }
        if (velocitychanged)
        {
            velocitychanged = false;
            rigidbody->setLinearVelocity(ToBullet(Pending().velocity));
        }
        // A body that collides with other types than before (its type
        // changed, it was hidden or shown) has its pairs brought in line
        // once every queued body is built.
        if (const int key = PairKey(); inlibraryworld && key != pairkey)
        {
            if (BulletSimulation* owner = GetSimulation()) owner->QueueRefresh(this);
            pairkey = key;
        }
        // The simulation wakes the neighbours of every such body in one walk
        // over the contacts once all bodies are built.
        if (wakeneighbours) QueueWaking();
        // A static body that changes wakes the bodies joined to it.
        if (rigidbody->isStaticOrKinematicObject())
            for (int n = 0; n < rigidbody->getNumConstraintRefs(); ++n)
            {
                btTypedConstraint* constraint = rigidbody->getConstraintRef(n);
                for (btRigidBody* other : {&constraint->getRigidBodyA(), &constraint->getRigidBodyB()})
                    if (other != rigidbody.get() && !other->isStaticOrKinematicObject()) other->activate(true);
            }
    }
}
