#include "physics/bullet/BulletCharacterController.h"

#include "foundation/Debug.h"
#include "foundation/math/Math.h"
#include "navigation/Agent.h"
#include "physics/PhysicsDriver.h"
#include "physics/bullet/BulletBody.h"
#include "physics/bullet/BulletCharacterSurface.h"
#include "physics/bullet/BulletMath.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Entity.h"
#include "scene/PickInfo.h"
#include "scene/Transform.h"
#include "scene/World.h"

#include <LinearMath/btTransformUtil.h>

#include <algorithm>
#include <cmath>

namespace Quorvane
{
    namespace
    {
        // Share of the way to the agent's position taken each step.
        constexpr float SteeringGain = 0.2f;
        constexpr float AirborneAcceleration = 0.25f;
        constexpr float OverSpeedAcceleration = 0.5f;
        // Degrees per step a navigating character turns.
        constexpr float TurnRate = 5.0f;
        constexpr float VelocityKeep = 0.985f;
        constexpr float NearbyMargin = 1.0f;
        // Units per second an idle character is parted from another at.
        constexpr float PartingPace = 1.4f;
        // A parting move turned further than this (the cosine of the angle)
        // off its way by static ground is not slid along it.
        constexpr float PartingTurn = 0.5f;
        // A character overlapping another by more than this stays awake.
        constexpr float AwakeOverlap = 0.001f;
        // Steps a body must have stood still under an idle rider before the
        // rider sleeps on it: more than the steps of a long frame.
        constexpr int StillSteps = 8;
        // Degrees a step a body must turn its sleeping rider's heading by to
        // wake it.
        constexpr float TurnThreshold = 0.05f;
        // How far a body may have gone from where its velocities took it in
        // a step and still carry its riders.
        constexpr float CarryTolerance = 0.01f;
        // How much more or less than in the step before a body may carry
        // its rider in a step (60 units a second faster or slower).
        constexpr float MaxJolt = 1.0f;
        constexpr int MaxCastHits = 10;
        constexpr int MaxRayHits = 9;
        // Sweeps start this share of the step height above the feet and end
        // this far below them.
        constexpr float GroundCastTop = 1.05f;
        constexpr float GroundCastDepth = 0.1f;

        float HorizontalLength(const Vec3& v) { return std::sqrt(v.x * v.x + v.z * v.z); }
    }

    // Keeps at most ten hits of a sweep, whatever their distance, from the
    // bodies the controller accepts.
    struct CastCallback : btCollisionWorld::ConvexResultCallback
    {
        CastCallback(BulletCharacterController& controller, const btVector3& direction)
            : controller(controller), direction(direction)
        {
        }

        bool needsCollision(btBroadphaseProxy* proxy) const override
        {
            return controller.Accepts(static_cast<const btCollisionObject*>(proxy->m_clientObject));
        }

        btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalinworld) override
        {
            if (static_cast<int>(controller.casthits.size()) >= MaxCastHits) return m_closestHitFraction;
            btVector3 normal = normalinworld ? result.m_hitNormalLocal
                                             : result.m_hitCollisionObject->getWorldTransform().getBasis() *
                                                   result.m_hitNormalLocal;
            // Facing against the sweep, whichever side of a triangle was met.
            if (normal.dot(direction) > 0) normal = -normal;
            BulletCharacterController::Hit hit;
            hit.point = FromBullet(result.m_hitPointLocal);
            hit.normal = FromBullet(normal);
            btVector3 face;
            if (SurfaceMet(result.m_hitCollisionObject, result.m_localShapeInfo, result.m_hitPointLocal, normal, face))
                hit.face = FromBullet(face);
            hit.object = result.m_hitCollisionObject;
            controller.casthits.push_back(hit);
            // Every hit is wanted, not only the nearest.
            return m_closestHitFraction;
        }

        BulletCharacterController& controller;
        btVector3 direction;
    };

    // The hits of one ray, while fewer than nine are kept.
    struct RayCallback : btCollisionWorld::RayResultCallback
    {
        RayCallback(BulletCharacterController& controller, const btVector3& from, const btVector3& to)
            : controller(controller), from(from), to(to)
        {
        }

        bool needsCollision(btBroadphaseProxy* proxy) const override
        {
            return controller.Accepts(static_cast<const btCollisionObject*>(proxy->m_clientObject));
        }

        btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalinworld) override
        {
            if (static_cast<int>(controller.casthits.size()) >= MaxRayHits) return 0;
            btVector3 normal = normalinworld ? result.m_hitNormalLocal
                                             : result.m_collisionObject->getWorldTransform().getBasis() *
                                                   result.m_hitNormalLocal;
            if (normal.dot(to - from) > 0) normal = -normal;
            BulletCharacterController::Hit hit;
            hit.point = FromBullet(from.lerp(to, result.m_hitFraction));
            hit.normal = FromBullet(normal);
            hit.object = result.m_collisionObject;
            controller.casthits.push_back(hit);
            m_collisionObject = result.m_collisionObject;
            return m_closestHitFraction;
        }

        BulletCharacterController& controller;
        btVector3 from;
        btVector3 to;
    };

    namespace
    {
        // Collects the library bodies whose bounds meet a box.
        struct BoxCallback : btBroadphaseAabbCallback
        {
            bool process(const btBroadphaseProxy* proxy) override
            {
                objects.push_back(static_cast<const btCollisionObject*>(proxy->m_clientObject));
                return true;
            }
            std::vector<const btCollisionObject*> objects;
        };
    }

    BulletCharacterController::BulletCharacterController()
    {
        static unsigned made = 0;
        serial = ++made;
    }

    BulletBody* BulletCharacterController::BodyOf(const btCollisionObject* object)
    {
        return object ? static_cast<BulletBody*>(object->getUserPointer()) : nullptr;
    }

    bool BulletCharacterController::Finite(const Vec3& v)
    {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    }

    BulletCharacterController::~BulletCharacterController() noexcept(false) { SetGround(nullptr); }

    void BulletCharacterController::SetGround(BulletBody* body)
    {
        if (body == ground) return;
        if (ground)
        {
            std::vector<BulletCharacterController*>& riders = ground->riders;
            riders.erase(std::remove(riders.begin(), riders.end(), this), riders.end());
        }
        ground = body;
        if (ground) ground->riders.push_back(this);
    }

    BulletSimulation* BulletCharacterController::GetSimulation() const
    {
        World* world = entity ? entity->world : nullptr;
        return world ? dynamic_cast<BulletSimulation*>(world->simulation) : nullptr;
    }

    void BulletCharacterController::Setup(float r, float h, float c)
    {
        standcylinder = std::make_unique<btCylinderShape>(btVector3(r, h * 0.5f, r));
        crouchcylinder = std::make_unique<btCylinderShape>(btVector3(r, c * 0.5f, r));
        cylinders = Vec3(r, h, c);
        if (GetSimulation() && !collisionobject) collisionobject = std::make_unique<btCollisionObject>();
        if (collisionobject) collisionobject->setCollisionShape(standcylinder.get());
    }

    btConvexShape* BulletCharacterController::CurrentCylinder(float& lift)
    {
        // Sizes set since the cylinders were made are taken now; sizes no
        // character can have (written straight into the fields) are not:
        // it keeps the cylinders and the height it had.
        const Vec3 sizes(radius, height, crouchheight);
        const bool fit = FitsSize(radius) && FitsSize(height) && FitsSize(crouchheight);
        if (fit && sizes != cylinders && standcylinder) Setup(radius, height, crouchheight);
        lift = (crouched ? cylinders.z : cylinders.y) * 0.5f;
        return crouched ? crouchcylinder.get() : standcylinder.get();
    }

    void BulletCharacterController::AddForce(const Vec3& force)
    {
        // A character without mass takes no force (it would reach an
        // infinite speed).
        const float mass = entity ? entity->GetMass() : 0.0f;
        if (!(mass > 0.0f)) return;
        velocity += force / mass;
    }

    Vec3 BulletCharacterController::GetVelocity() { return velocity; }

    void BulletCharacterController::Placed()
    {
        velocity = Vec3();
        carriedvelocity = Vec3();
        arrival = Vec3();
    }

    Vec3 BulletCharacterController::GetVelocity(bool local)
    {
        return local && entity ? Transform::Vector(velocity, nullptr, entity) : velocity;
    }

    void BulletCharacterController::ReservedSet(bool) {}

    int BulletCharacterController::ReservedGet() { return 0; }

    void BulletCharacterController::ReservedCall(int, int) {}

    float BulletCharacterController::Inclination(const Vec3& normal)
    {
        return 90.0f - Math::ASin(Math::Clamp(normal.y, -1.0f, 1.0f));
    }

    bool BulletCharacterController::Accepts(const btCollisionObject* object) const
    {
        BulletBody* body = BodyOf(object);
        if (!body || !entity || body == entity->body || !body->entity) return false;
        // Hidden entities collide with nothing.
        if (body->entity->Hidden()) return false;
        Debug::Assert(entity->physicsdriver != nullptr);
        return entity->physicsdriver->GetCollisionResponse(body->entity->GetCollisionType(),
                                                           entity->GetCollisionType()) == Collision::Collide;
    }

    void BulletCharacterController::UpdatePhysics()
    {
        const float c = Math::Cos(angle);
        const float s = Math::Sin(angle);
        CharacterController::UpdatePhysics();
        if (!entity) return;
        // Asleep, it takes no part in the step unless a moving body reaches
        // it or the body it sleeps on moved under it (which carries it in
        // this very step).
        if (sleeping && !((Reached() || Carried()) && Wake()))
        {
            // What its ground did under it meanwhile is no carry.
            if (ground && ground->rigidbody) groundpose = ground->rigidbody->getWorldTransform();
            return;
        }
        BulletSimulation* simulation = GetSimulation();
        // The first frame completes a step before any began: the world's
        // bodies are not built yet, and there is no ground to move on.
        if (!simulation || simulation->stepcounter < 0) return;
        stepstamp = simulation->stepcounter;
        prevmatrix = matrix;
        prevrotation = rotation;
        arrival = velocity;
        float lift;
        if (collisionobject) collisionobject->setCollisionShape(CurrentCylinder(lift));
        const Vec3 gravity = entity->world->gravity;
        Vec3 position = matrix.GetTranslation();
        // Placed elsewhere since its latest step, it stands on nothing yet:
        // it falls onto whatever is under it.
        if (position != leftat) stood = false;

        // The velocity the character wants, horizontal.
        Vec3 v;
        if (navigating && agent)
        {
            v.x = (agent->position.x - position.x) * StepRate * SteeringGain;
            v.z = (agent->position.z - position.z) * StepRate * SteeringGain;
        }
        else
        {
            v.x = Math::Cos(-angle) * input.x + s * input.z;
            v.z = Math::Sin(-angle) * input.x + c * input.z;
        }
        if (input.y > 0.0f) velocity.y += input.y;
        if (airborne) groundvelocity = Vec3();

        if (!(entity->GetMass() > 0.0f))
        {
            // A character without mass stays put; its agent stays with it.
            if (!navigating && !followtarget && agent) agent->GoToPoint(position.x, position.y, position.z);
            settled = false;
            return;
        }

        // A body it stood on carries it as far as that body moved in the
        // library's step (see Carry); its own velocity is the rest. Off it
        // (in the air), it keeps the speed it was carried at and loses it as
        // it would its own.
        Vec3 carry;
        float turn = 0.0f;
        if (Carry(carry, turn)) velocity -= carriedvelocity;

        Vec3 change = v - velocity;
        change.y = 0.0f;
        float acceleration = maxacceleration;
        if (airborne) acceleration *= AirborneAcceleration;
        if (HorizontalLength(velocity) > HorizontalLength(v)) acceleration *= OverSpeedAcceleration;
        const float length = change.Length();
        if (length > 0.0f) velocity += change / length * std::min(acceleration, length);
        if (navigating && velocity.Length() > SleepSpeed)
            angle = Math::IncAngle(Math::ATan2(velocity.x, velocity.z), angle, TurnRate);

        velocity += gravity / StepRate;
        // Only ground it stood on at its latest step holds it to the
        // ground; a character just placed falls onto it.
        const bool grounded = stood && !airborne;
        airborne = true;
        stepground = nullptr;
        onbody = false;
        Vec3 old = position;
        // Where the step takes the feet: by the velocity, or along the
        // ground halfway to the agent when navigating. The agent's height is
        // the navigation mesh's, which only comes near the ground (over a
        // stair it may lie well above a tread): a navigating character too
        // falls by its velocity, and the ground lifts it.
        Vec3 displacement = velocity / StepRate;
        if (navigating && agent && Finite(agent->position))
        {
            displacement.x = (agent->position.x - position.x) * 0.5f;
            displacement.z = (agent->position.z - position.z) * 0.5f;
            // No faster than the agent walks: held back (by a wall, by
            // others in a crowd) it catches up at the agent's pace instead
            // of being flung after it.
            const float most = agent->params.maxSpeed / StepRate;
            const float along = HorizontalLength(displacement);
            if (most > 0.0f && along > most)
            {
                displacement.x *= most / along;
                displacement.z *= most / along;
            }
        }
        const bool rising = velocity.y > 0.0f;
        reach = displacement.Length() + carry.Length();
        touched.clear();
        pushedout = false;
        FindNearbyEntities();
        // Put out of static ground it was placed in or that was made round
        // it: no motion of its own, it gains no speed from it.
        LeaveStaticGround();
        old += matrix.GetTranslation() - position;
        // Carried as far as static ground lets it go; turned with its
        // ground.
        Vec3 carried;
        if (carry.Length() > 0.0f)
        {
            const Vec3 from = matrix.GetTranslation();
            matrix.t = Vec4(Slide(from, carry, false, nullptr), 1.0f);
            carried = matrix.GetTranslation() - from;
            old += carried;
            angle += turn;
        }
        const Vec3 walkfrom = matrix.GetTranslation();
        MoveOnStaticGround(displacement, rising, grounded);
        leaving.clear();
        fallingout = false;
        RecordTouches();
        position = matrix.GetTranslation();
        // A landing does not count as vertical motion.
        if (!airborne && !rising) old.y = position.y;

        pushmin = Vec3();
        pushmax = Vec3();
        parting = Vec3();
        overlapped = 0.0f;
        // A script told of a contact may delete this character, or run a
        // frame of its world that steps it (and builds or deletes bodies
        // this step's lists name): that was its step.
        CallGuard alive(this);
        const int frames = simulation->updates;
        Move();
        if (!alive.Alive() || !entity || simulation->updates != frames) return;
        if (onbody && !rising) old.y = position.y;
        const Vec3 push = pushmin + pushmax;
        if (push != Vec3())
        {
            // Pushed by bodies as far as static ground and other
            // characters let it go.
            meetcharacters = true;
            position = Slide(position, push, false, nullptr);
            meetcharacters = false;
            matrix.t = Vec4(position, 1.0f);
        }
        // On a body it stands on as on static ground: the rim on the face.
        if (onbody && !rising)
        {
            const float sunk = Sunk(position);
            if (sunk > 0.0f)
            {
                position = Slide(position, Vec3(0.0f, sunk, 0.0f), false, nullptr);
                matrix.t = Vec4(position, 1.0f);
            }
        }

        // Parted from the characters it overlaps as far as static ground
        // and the characters it does not overlap let it go, and with no
        // speed from it: characters never throw each other. Its move along
        // the ground in the step, walking and parting together, is no longer
        // than its walk or its walking pace (a walking pace, idle).
        Vec3 part(parting.x, 0.0f, parting.z);
        if (part.Length() > 0.0f && Finite(part))
        {
            const Vec3 walked(position.x - walkfrom.x, 0.0f, position.z - walkfrom.z);
            const float most = std::max(std::max(HorizontalLength(v), PartingPace) / StepRate, walked.Length());
            const Vec3 total = walked + part;
            if (total.Length() > most) part = total * (most / total.Length()) - walked;
            const Vec3 from = position;
            meetcharacters = true;
            separating = true;
            position = Slide(position, part, false, nullptr);
            // Turned far off its way by a wall (pressed to it by one going
            // past), it is not slid along the wall: it goes straight as far
            // as it can.
            const Vec3 moved(position.x - from.x, 0.0f, position.z - from.z);
            if (moved.Dot(part) < PartingTurn * moved.Length() * part.Length())
                position = from + part * Cast(from, part).fraction;
            separating = false;
            meetcharacters = false;
            matrix.t = Vec4(position, 1.0f);
            old += position - from;
        }

        velocity = (position - old) * StepRate * VelocityKeep;
        if (!airborne) velocity.y = std::min(velocity.y, 0.0f);
        // Its velocity in the world: its own and its ground's.
        carriedvelocity = carried * StepRate;
        velocity += carriedvelocity;
        // Ground freed by a script during the step is no ground.
        SetGround(airborne || !stepground || !stepground->entity ? nullptr : stepground);
        if (ground && ground->rigidbody) groundpose = ground->rigidbody->getWorldTransform();
        // Idle on still ground it sleeps (its ground wakes it); ground that
        // moves carries it. A body that carried it lately may move again in
        // any step (a platform driven a frame at a time stands still in the
        // frame's other steps): its riders stay awake with it.
        stillsteps = carried.Length() * StepRate > SleepSpeed ? 0 : std::min(stillsteps + 1, StillSteps);
        const btRigidBody* under = ground ? ground->rigidbody.get() : nullptr;
        const bool still = under && (under->isStaticOrKinematicObject() || !under->isActive() || stillsteps >= StillSteps);
        // Pushed out of static ground in this step, it may be in it yet
        // (the second face of a thin wall): it stays awake to be pushed on.
        if (!navigating && !followtarget && velocity.Length() < SleepSpeed && input.Length() == 0.0f && !airborne &&
            still && groundvelocity.Length() < SleepSpeed && !pushedout && !(overlapped > AwakeOverlap))
            Sleep();
        stood = !airborne;
        leftat = position;
        leftcrouched = crouched;
        cleared = true;
        nearby.clear();
        statics.clear();
        input.y = 0.0f;
        if (agent && !navigating && !followtarget) agent->GoToPoint(position.x, position.y, position.z);
        rotation = Quat(Vec3(0.0f, angle, 0.0f));
        settled = false;
    }

    void BulletCharacterController::FindNearbyEntities()
    {
        nearby.clear();
        statics.clear();
        if (!entity || !entity->world) return;
        const Vec3 here = entity->GetPosition(true);
        const float distance = 2.0f * height;
        for (CharacterController* other : entity->world->charactercontrollers)
        {
            Entity* e = other->entity;
            if (!e || e == entity) continue;
            // Near enough to touch in this step's move, or to stand on.
            const Vec3 apart = e->GetPosition(true) - here;
            const float touch = radius + other->radius + reach + NearbyMargin;
            if (!(apart.Dot(apart) < distance * distance) && !(apart.Dot(apart) < touch * touch)) continue;
            if (e->Hidden() || e->GetPhysicsMode() != Entity::CharacterPhysics) continue;
            nearby.push_back(e);
        }
        BulletSimulation* simulation = GetSimulation();
        if (!simulation) return;
        // Round the cylinder, as far as the step's move may take it (raised
        // by a step, moved, lowered to find the ground).
        const Vec3 p = matrix.GetTranslation();
        const float side = radius + NearbyMargin + reach;
        const float below = NearbyMargin + reach + stepheight;
        const float above = GetHeight() + NearbyMargin + reach + stepheight;
        const btVector3 low(p.x - side, p.y - below, p.z - side);
        const btVector3 high(p.x + side, p.y + above, p.z + side);
        BoxCallback box;
        simulation->GetLibraryWorld()->getBroadphase()->aabbTest(low, high, box);
        for (const btCollisionObject* object : box.objects)
        {
            BulletBody* body = BodyOf(object);
            Entity* e = body ? body->entity : nullptr;
            if (!e || e->Hidden() || e->GetPhysicsMode() != Entity::RigidBodyPhysics) continue;
            if (IsStaticGround(object))
                statics.push_back(object);
            else
                nearby.push_back(e);
        }
    }

    bool BulletCharacterController::Carry(Vec3& carry, float& turn)
    {
        carry = Vec3();
        turn = 0.0f;
        // Only a body the library moves carries: static ground placed
        // elsewhere does not take its riders along.
        if (!stood || !ground || !ground->rigidbody || !ground->entity) return false;
        const btRigidBody& body = *ground->rigidbody;
        if (body.isStaticOrKinematicObject() || !ground->inlibraryworld) return false;
        // Where the body took the feet since the character's latest step,
        // and where its velocities (which the library keeps after its step)
        // took them in the step.
        const btTransform& now = body.getWorldTransform();
        const btTransform motion = now * groundpose.inverse();
        btTransform before;
        btTransformUtil::integrateTransform(now, -body.getLinearVelocity(), -body.getAngularVelocity(),
                                            btScalar(1.0f / StepRate), before);
        const btVector3 feet = ToBullet(matrix.GetTranslation());
        const Vec3 went = FromBullet(motion * feet - feet);
        const Vec3 moved = FromBullet(now * (before.inverse() * feet) - feet);
        // A body that went elsewhere than its velocities say was thrown
        // about within the step, and one that changed the speed it carries
        // the feet at by more than any platform does in a step jolted: a
        // body much lighter than what presses on it flies apart so. It
        // carries nobody in that step, and its rider keeps none of the speed
        // it was carried at.
        if (!((went - moved).Length() <= CarryTolerance) ||
            !((went - carriedvelocity / StepRate).Length() <= MaxJolt))
            return true;
        carry = went;
        // The heading turns as the body turned about the upright.
        const btVector3 heading(Math::Sin(angle), 0, Math::Cos(angle));
        const btVector3 turned = motion.getBasis() * heading;
        if (turned.x() * turned.x() + turned.z() * turned.z() > btScalar(1e-8))
            turn = Math::DeltaAngle(angle, Math::ATan2(turned.x(), turned.z()));
        if (!Finite(carry) || !std::isfinite(turn))
        {
            carry = Vec3();
            turn = 0.0f;
        }
        return true;
    }

    float BulletCharacterController::Sunk(const Vec3& feet)
    {
        // Ground freed by a script during the step is no ground.
        if (!stepground || !stepground->entity || !stepground->rigidbody || !stepground->inlibraryworld) return 0.0f;
        const btRigidBody* body = stepground->rigidbody.get();
        float lift;
        btConvexShape* cylinder = CurrentCylinder(lift);
        if (!cylinder) return 0.0f;
        // The cylinder lowered onto the body from as high as its rim can lie
        // over a face of any slope (its radius) to the feet: where it meets
        // the body. Started in the body (a part of it overhead) it tells
        // nothing.
        const btVector3 bottom = ToBullet(feet) + btVector3(0, lift, 0);
        const btVector3 top = bottom + btVector3(0, radius, 0);
        btCollisionWorld::ClosestConvexResultCallback callback(top, bottom);
        btCollisionWorld::objectQuerySingle(cylinder, btTransform(btMatrix3x3::getIdentity(), top),
                                            btTransform(btMatrix3x3::getIdentity(), bottom),
                                            const_cast<btRigidBody*>(body), body->getCollisionShape(),
                                            body->getWorldTransform(), callback, 0);
        if (!callback.hasHit() || !(callback.m_closestHitFraction > 0.0f)) return 0.0f;
        const Vec3 normal = FromBullet(callback.m_hitNormalWorld);
        if (!(normal.y > 0.0f) || Inclination(normal.Normalize()) > maxslope) return 0.0f;
        const float sunk = radius * (1.0f - static_cast<float>(callback.m_closestHitFraction));
        return std::isfinite(sunk) ? sunk : 0.0f;
    }

    bool BulletCharacterController::Carried()
    {
        Vec3 carry;
        float turn = 0.0f;
        return Carry(carry, turn) && (carry.Length() * StepRate > SleepSpeed || std::fabs(turn) > TurnThreshold);
    }

    bool BulletCharacterController::FindGround()
    {
        const Vec3 p = matrix.GetTranslation();
        const Vec3 from(p.x, p.y + stepheight * GroundCastTop, p.z);
        const Vec3 to(p.x, p.y - GroundCastDepth, p.z);
        PickInfo pick;
        if (!ConvexCastPick(from, to, pick) || p.y > pick.position.y) return false;
        airborne = false;
        velocity.y = std::max(velocity.y, 0.0f);
        groundvelocity = pick.entity ? pick.entity->GetPointVelocity(pick.position) : Vec3();
        if (pick.entity) stepground = static_cast<BulletBody*>(pick.entity->body);
        return true;
    }

    bool BulletCharacterController::ConvexCastPick(const Vec3& from, const Vec3& to, PickInfo& pick)
    {
        casthits.clear();
        BulletSimulation* simulation = GetSimulation();
        float lift;
        btConvexShape* cylinder = CurrentCylinder(lift);
        if (!simulation || !cylinder) return false;
        const btVector3 up(0, lift, 0);
        const btTransform start(btMatrix3x3::getIdentity(), ToBullet(from) + up);
        const btTransform end(btMatrix3x3::getIdentity(), ToBullet(to) + up);
        CastCallback callback(*this, ToBullet(to - from));
        simulation->GetLibraryWorld()->convexSweepTest(cylinder, start, end, callback);
        return SelectGroundContact(from, to, pick);
    }

    bool BulletCharacterController::RayCastPick(const Vec3& from, const Vec3& to, PickInfo& pick)
    {
        casthits.clear();
        BulletSimulation* simulation = GetSimulation();
        if (!simulation) return false;
        const Vec3 offsets[] = {Vec3(), Vec3(radius, 0, 0), Vec3(0, 0, radius), Vec3(-radius, 0, 0),
                                Vec3(0, 0, -radius)};
        for (const Vec3& offset : offsets)
        {
            const btVector3 a = ToBullet(from + offset), b = ToBullet(to + offset);
            RayCallback callback(*this, a, b);
            simulation->GetLibraryWorld()->rayTest(a, b, callback);
        }
        return SelectGroundContact(from, to, pick);
    }

    bool BulletCharacterController::SelectGroundContact(const Vec3& from, const Vec3& to, PickInfo& pick)
    {
        const float feet = matrix.t.y;
        const Hit* best = nullptr;
        for (const Hit& hit : casthits)
        {
            if (hit.point.y < feet || !BodyOf(hit.object)) continue;
            if (hit.point.y < to.y || hit.point.y > from.y) continue;
            if (!(hit.normal.y > 0.0f) || Inclination(hit.face == Vec3() ? hit.normal : hit.face) > maxslope) continue;
            if (!best || hit.point.y > best->point.y) best = &hit;
        }
        if (!best) return false;
        pick.entity = BodyOf(best->object)->entity;
        pick.position = best->point;
        pick.normal = -best->normal;
        return true;
    }
}
