// The entity's side of physics: mass, forces and torques, velocities,
// friction, gravity, swept collision, collision type, shape, the placement
// the simulation interpolates between its steps, and the routing of the
// character operations to the character controller. Every physics call
// forwards to the entity's body (made at construction when the world has a
// simulation) or, in character mode, to its controller; none of them steps
// the simulation.

#include "scene/Entity.h"

#include "foundation/Debug.h"
#include "foundation/math/Math.h"
#include "physics/Body.h"
#include "physics/CharacterController.h"
#include "physics/Joint.h"
#include "physics/Simulation.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "scene/Transform.h"
#include "scene/World.h"

#include <cmath>
#include <limits>

namespace Quorvane
{
    void Entity::SetMass(float value)
    {
        if (!Body::FitsMass(value)) return;
        mass = value;
        if (body) body->SetMass(value);
    }

    float Entity::GetMass() { return mass; }

    void Entity::SetPhysicsMode(int mode)
    {
        if (mode == physicsmode) return;
        if (mode != 0 && mode != RigidBodyPhysics && mode != CharacterPhysics)
            Debug::Error("Invalid physics mode.");
        const bool wascharacter = physicsmode == CharacterPhysics;
        physicsmode = mode;
        // A character's body collides with nothing (its controller meets the
        // world): entering or leaving character mode changes what the body
        // touches, and what rested on it must notice.
        if (body && wascharacter != (mode == CharacterPhysics)) body->Wake();
        if (mode == CharacterPhysics)
        {
            if (body) body->SetMass(0.0f);
            ReleaseCharacterController();
            charactercontroller = CharacterController::Create(this, 0.4f, 1.8f, 0.5f, 45.0f, 1.2f);
            return;
        }
        if (mode == RigidBodyPhysics && body) body->SetMass(mass);
        ReleaseCharacterController();
    }

    int Entity::GetPhysicsMode() { return physicsmode; }

    void Entity::SetCharacterControllerAngle(float angle) { charactercontrollerangle = angle; }

    float Entity::GetCharacterControllerAngle() { return charactercontrollerangle; }

    void Entity::SetCollisionType(int type)
    {
        collisiontype = type;
        if (body) body->SetCollisionType(type);
    }

    int Entity::GetCollisionType() { return collisiontype; }

    void Entity::SetShape(Shape* newshape, const Mat4& offset)
    {
        // The new reference first: setting the shape the entity holds keeps
        // it alive.
        if (newshape) newshape->AddRef();
        Shape* old = shape;
        shape = newshape;
        if (old) old->Release();
        if (body) body->SetShape(newshape, offset);
        UpdateAABB(GlobalAABB);
    }

    void Entity::SetShape(Shape* newshape) { SetShape(newshape, Mat4()); }

    Shape* Entity::GetShape() { return shape; }

    void Entity::BuildShape(bool, bool) {}

    void Entity::AddForce(const Vec3& value, bool global)
    {
        const Vec3 force = global ? value : Transform::Vector(value, this, nullptr);
        if (physicsmode == RigidBodyPhysics)
        {
            if (body) body->AddForce(force);
        }
        else if (charactercontroller)
        {
            charactercontroller->AddForce(force);
        }
    }

    void Entity::AddForce(float x, float y, float z, bool global) { AddForce(Vec3(x, y, z), global); }

    void Entity::AddTorque(const Vec3& value, bool global)
    {
        if (!body) return;
        body->AddTorque(global ? value : Transform::Vector(value, this, nullptr));
    }

    void Entity::AddTorque(float x, float y, float z, bool global) { AddTorque(Vec3(x, y, z), global); }

    void Entity::AddPointForce(const Vec3& value, const Vec3& point, bool global)
    {
        if (!body) return;
        if (!global)
        {
            AddPointForce(Transform::Vector(value, this, nullptr), Transform::Point(point, this, nullptr), true);
            return;
        }
        const Vec3 r = point - body->matrix.GetTranslation();
        const Vec3 turn = r.Cross(value);
        AddForce(value, true);
        AddTorque(Vec3(Math::Degrees(turn.x), Math::Degrees(turn.y), Math::Degrees(turn.z)), true);
    }

    void Entity::AddPointForce(float fx, float fy, float fz, float px, float py, float pz, bool global)
    {
        AddPointForce(Vec3(fx, fy, fz), Vec3(px, py, pz), global);
    }

    Vec3 Entity::GetVelocity(bool global)
    {
        Vec3 velocity;
        if (physicsmode == RigidBodyPhysics)
        {
            if (body) velocity = body->GetVelocity();
        }
        else if (charactercontroller)
        {
            velocity = charactercontroller->GetVelocity();
        }
        return global ? velocity : Transform::Vector(velocity, nullptr, this);
    }

    Vec3 Entity::GetOmega(bool global)
    {
        if (!body) return Vec3();
        const Vec3 w = body->GetOmega();
        const Vec3 degrees(Math::Degrees(w.x), Math::Degrees(w.y), Math::Degrees(w.z));
        return global ? degrees : Transform::Vector(degrees, nullptr, this);
    }

    Vec3 Entity::GetPointVelocity(const Vec3& point)
    {
        if (!body) return Vec3();
        // The body's angular velocity is in radians per second.
        const Vec3 r = point - body->matrix.GetTranslation();
        return GetVelocity(true) + body->GetOmega().Cross(r);
    }

    Vec3 Entity::GetPointVelocity(float x, float y, float z) { return GetPointVelocity(Vec3(x, y, z)); }

    void Entity::SetFriction(float staticfriction, float kineticfriction)
    {
        if (body) body->SetFriction(staticfriction, kineticfriction);
    }

    void Entity::SetGravityMode(bool mode)
    {
        if (body) body->SetGravityMode(mode);
    }

    bool Entity::GetGravityMode() { return body ? body->GetGravityMode() : false; }

    void Entity::SetSweptCollisionMode(bool mode)
    {
        if (body) body->SetSweptCollisionMode(mode);
    }

    bool Entity::GetSweptCollisionMode() { return body ? body->GetSweptCollisionMode() : false; }

    bool Entity::GetPhysicsUpdated() { return body ? body->GetUpdated() : false; }

    // A game calls the drives below every frame, after the world's update
    // has run the frame's last step: their force acts on the next step and
    // is worked out from the pose and velocity that step starts from. The
    // body's own fields still hold the step before, and a drive fed one step
    // late overshoots more at every frame. A force meant for one step would
    // carry the body past its target in the further steps of a slow frame:
    // the body works the drive out again before each of them (Body::Steer).
    //
    // The position drive replaces the body's velocity by the one that
    // covers the strength's share of the way left in one step (all of it
    // at 1 or more, none at 0 or less): the body closes on its target
    // (1.5, 2.25, 2.625, ... of 3 at 0.5) and never passes it. Scaling the
    // velocity's correction by the strength as well would keep the rest
    // of the velocity the body had, which carries it past the target and
    // back (1.5, 3, 3.75, 3.75, 3.375, ... at 0.5).
    Vec3 Entity::PositionDriveForce(const Vec3& target, float strength)
    {
        const Body::Motion start = body->GetNextStepStart();
        const float share = strength >= 1.0f ? 1.0f : strength > 0.0f ? strength : 0.0f;
        Vec3 d = (target - start.position) * (60.0f * share);
        d = d - (physicsmode == RigidBodyPhysics ? start.velocity : GetVelocity(true));
        return d * (GetMass() * 60.0f);
    }

    // The rotation drive starts its step without angular velocity and
    // pushes with the mass times 60 over the strength per degree of turn,
    // which the body bounds to what reaches the target in that step about
    // each of its axes: a light or slim body (a ball, a plank about its
    // length) is not flung past its target and round again.
    Vec3 Entity::RotationDriveTorque(const Quat& target, float strength)
    {
        const Quat current = body->GetNextStepStart().rotation;
        // An engine quaternion turns the other way round from the library's
        // angular velocity about the same axis: the velocity from the target
        // back to the current rotation turns the body towards the target.
        const Vec3 turn = target.GetAngularVelocity(current, 1.0);
        const float perdegree =
            strength > 0.0f ? GetMass() * 60.0f / strength : std::numeric_limits<float>::infinity();
        return body->DriveTorque(turn, perdegree);
    }

    void Entity::PhysicsSetPosition(float x, float y, float z, float strength)
    {
        if (!body) return;
        const Vec3 target(x, y, z);
        const Vec3 d = PositionDriveForce(target, strength);
        body->force = Vec3();
        body->AddForce(d);
        body->DrivePosition(target, strength, d);
    }

    void Entity::PhysicsSetRotation(float pitch, float yaw, float roll, float strength)
    {
        if (!body) return;
        const Quat target(Vec3(pitch, yaw, roll));
        const Vec3 w = RotationDriveTorque(target, strength);
        body->AddTorque(w);
        body->SetOmega(0.0f, 0.0f, 0.0f);
        body->DriveRotation(target, strength, w);
    }

    namespace
    {
        // A placement from the physics, made in world space at the scale
        // the entity shows there: its own times its parent's, which
        // SetMatrix takes the parent's back out of (placed at its own scale,
        // a child of a scaled parent would shrink or grow by the parent's
        // scale at every placement).
        void SetPlacement(Mat4& placed, const Entity* entity, const Vec3& position, const Quat& turned)
        {
            if (!entity->parent)
            {
                placed.SetTransform(position, turned, entity->scale);
                return;
            }
            const Vec3 outer = entity->parent->mat.GetScale();
            const Vec3& own = entity->scale;
            placed.SetTransform(position, turned, Vec3(own.x * outer.x, own.y * outer.y, own.z * outer.z));
        }
    }

    void Entity::InterpolatePhysics(float t)
    {
        if (physicsmode != RigidBodyPhysics)
        {
            InterpolateCharacter(t);
            return;
        }
        if (!body) return;
        const Vec3 position =
            body->matrix.GetTranslation() * t + body->GetPrevMatrix().GetTranslation() * (1.0f - t);
        const Quat turned = body->GetPrevRotation().Slerp(body->rotation, t);
        Mat4 placed;
        SetPlacement(placed, this, position, turned);
        // The body is where the simulation put it: it is not moved back. The
        // matrix hooks of the entity and its children run once the scope
        // closes, after the last write here.
        MatrixHooks hooks;
        placingfrombody = true;
        SetMatrix(placed, true);
        placingfrombody = false;
    }

    Vec3 Entity::CalcAverageOmega(Quat q0, Quat q1, const double& time)
    {
        if (q0.Dot(q1) < 0.0f) return CalcAverageOmega(q0, Quat(-q1.x, -q1.y, -q1.z, -q1.w), time);
        const Quat q = q0.Inverse() * q1;
        const double dot = double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z;
        if (0.00001 * 0.00001 > dot) return Vec3();
        const double inverse = 1.0 / std::sqrt(dot);
        const double s = dot * inverse;
        const double angle = 2.0 * Math::ATan2(static_cast<float>(s), q.w) / time;
        const double k = inverse * angle;
        return Vec3(static_cast<float>(q.x * k), static_cast<float>(q.y * k), static_cast<float>(q.z * k));
    }

    void Entity::InterpolateCharacter(float t)
    {
        CharacterController* controller = charactercontroller;
        if (!controller) return;
        // The matrix hooks run once the scope closes, after the last write
        // here.
        MatrixHooks hooks;
        // Neither the controller nor its agent hears of this placement.
        Agent* agent = controller->agent;
        controller->agent = nullptr;
        Vec3 position;
        Quat turned;
        Simulation* simulation = world ? world->simulation : nullptr;
        if (simulation && controller->stepstamp == simulation->stepcounter)
        {
            position = controller->matrix.GetTranslation() * t + controller->prevmatrix.GetTranslation() * (1.0f - t);
            turned = controller->prevrotation.Slerp(controller->rotation, t);
        }
        else
        {
            position = controller->matrix.GetTranslation();
            turned = controller->rotation;
            controller->settled = true;
        }
        Mat4 placed;
        SetPlacement(placed, this, position, turned);
        charactercontroller = nullptr;
        SetMatrix(placed, true);
        if (charactercontrollerangle != 0.0f) Turn(0.0f, charactercontrollerangle, 0.0f, false);
        charactercontroller = controller;
        controller->agent = agent;
    }

    bool Entity::GoToPoint(float x, float y, float z, float maxspeed, float maxacceleration)
    {
        if (physicsmode != CharacterPhysics || !charactercontroller) return false;
        CharacterController* controller = charactercontroller;
        // The same target again is not asked for twice.
        if (controller->navigating && (Vec3(x, y, z) - controller->lasttarget).Length() < 0.1f) return true;
        return controller->GoToPoint(x, y, z, maxspeed, maxacceleration);
    }

    bool Entity::GoToPoint(const Vec3& point, float maxspeed, float maxacceleration)
    {
        return GoToPoint(point.x, point.y, point.z, maxspeed, maxacceleration);
    }

    bool Entity::Follow(Entity* target, float maxspeed, float maxacceleration)
    {
        if (physicsmode != CharacterPhysics || !charactercontroller) return false;
        return charactercontroller->Follow(target, maxspeed, maxacceleration);
    }

    void Entity::Stop()
    {
        if (physicsmode == CharacterPhysics && charactercontroller) charactercontroller->Stop();
    }

    void Entity::SetInput(float angle, float move, float strafe, float jump, bool crouch, float maxacceleration)
    {
        if (physicsmode == CharacterPhysics && charactercontroller)
            charactercontroller->SetInput(angle, move, strafe, jump, crouch, maxacceleration);
    }

    bool Entity::GetAirborne()
    {
        return physicsmode == CharacterPhysics && charactercontroller && charactercontroller->GetAirborne();
    }

    bool Entity::GetCrouched()
    {
        return physicsmode == CharacterPhysics && charactercontroller && charactercontroller->GetCrouched();
    }

    void Entity::SyncBody(bool withscale)
    {
        if (!body || placingfrombody) return;
        // The body lives in world space: its rotation and scale are the
        // entity's global ones.
        const Mat4 frame = Body::Orthonormal(mat);
        body->SetFrame(frame, frame.GetQuaternion());
        if (withscale) body->SetScale(mat.GetScale());
    }

    void Entity::SyncCharacterController()
    {
        if (charactercontroller) charactercontroller->SetPosition(mat.t.x, mat.t.y, mat.t.z);
    }

    void Entity::ReleaseCharacterController()
    {
        if (!charactercontroller) return;
        CharacterController* controller = charactercontroller;
        charactercontroller = nullptr;
        delete controller;
    }

    void Entity::StopFollowers()
    {
        // Stopping takes each follower out of the list.
        while (!followers.empty())
        {
            CharacterController* follower = followers.front();
            follower->Stop();
            if (!followers.empty() && followers.front() == follower) followers.pop_front();
        }
    }

    void Entity::DeleteJoints()
    {
        // A joint loses both sides and its constraint; it stays alive for
        // whoever holds it. Detaching takes it out of this list.
        while (!joints.empty())
        {
            Joint* joint = joints.front();
            joint->Detach();
            if (!joints.empty() && joints.front() == joint) joints.pop_front();
        }
    }

    void Entity::ReleaseShape()
    {
        // The body held a reference of its own.
        Shape* held = shape;
        shape = nullptr;
        if (held) held->Release();
    }

    void Entity::FreeBody()
    {
        if (!body) return;
        Body* owner = body;
        body = nullptr;
        owner->Free();
    }

    void Entity::CreateBody()
    {
        physicsdriver = PhysicsDriver::GetCurrent();
        if (!world || !physicsdriver || !world->simulation) return;
        body = physicsdriver->CreateBody();
        if (!body) return;
        body->entity = this;
        body->SetCollisionType(collisiontype);
    }
}
