#include "physics/CharacterController.h"

#include "foundation/Time.h"
#include "foundation/math/Math.h"
#include "navigation/Agent.h"
#include "navigation/NavMesh.h"
#include "physics/Body.h"
#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
    namespace
    {
        // Input below these does not wake a sleeping controller.
        constexpr float WakeInput = 0.01f;
        constexpr float WakeTurn = 0.05f;
        // A followed entity is re-targeted about once a second, and only
        // once it moved further than this from the last target.
        constexpr int RepathMillisecs = 1000;
        constexpr float RepathJitter = 250.0f;
        constexpr float RepathDistance = 1.0f;
        // The agent is put back on the character once it drifts this far.
        constexpr float AgentDrift = 1.0f;
        // Crowd update flag that switches obstacle avoidance on.
        constexpr unsigned char ObstacleAvoidance = 2;
        // A sleeping character placed further than this from where it is
        // wakes.
        constexpr float PlacedDistance = 1e-4f;
    }

    CharacterController::CharacterController() = default;

    CharacterController::~CharacterController() noexcept(false)
    {
        Stop();
        for (Shape** shape : {&standshape, &crouchshape})
        {
            if (*shape) (*shape)->Release();
            *shape = nullptr;
        }
        if (inworld && entity && entity->world) entity->world->charactercontrollers.erase(worldposition);
        inworld = false;
        delete agent;
        agent = nullptr;
        entity = nullptr;
    }

    std::string CharacterController::GetClassName() { return "CharacterController"; }

    CharacterController* CharacterController::Create(Entity* entity, float radius, float height, float stepheight,
                                                     float maxslope, float crouchheight)
    {
        PhysicsDriver* driver = PhysicsDriver::GetCurrent();
        if (!driver || !entity) return nullptr;
        // A size no character can have would reach the characters round it
        // (the slope is not taken here).
        if (!FitsSize(radius) || !FitsSize(height) || !FitsSize(crouchheight) || !FitsStep(stepheight)) return nullptr;
        CharacterController* controller =
            driver->CreateCharacterController(entity, radius, height, stepheight, maxslope, crouchheight);
        if (!controller) return nullptr;
        entity->UpdateOctree(false);
        entity->SetCollisionType(Collision::Character);
        // The heading is the yaw of the entity's z axis.
        const Mat4 global = entity->GetMatrix(true);
        controller->angle = Math::ATan2(-global.k.z, global.k.x) - 90.0f;
        controller->rotation = Quat(Vec3(0.0f, controller->angle, 0.0f));
        controller->prevrotation = controller->rotation;
        const Vec3 position = global.GetTranslation();
        controller->SetPosition(position.x, position.y, position.z);
        return controller;
    }

    void CharacterController::Sleep()
    {
        sleeping = true;
        delete agent;
        agent = nullptr;
    }

    bool CharacterController::Wake()
    {
        if (!entity || !entity->world) return false;
        sleeping = false;
        if (!agent && entity->world->navmesh) agent = new Agent(entity->world->navmesh, entity->GetPosition(true));
        return true;
    }

    void CharacterController::SetRotation(float pitch, float yaw, float roll, bool global)
    {
        angle = yaw;
        if (!entity) return;
        // The entity's matrix hooks run once the scope closes, after the
        // last write here.
        Entity::MatrixHooks hooks;
        const bool locked = entity->matrixlocked;
        entity->matrixlocked = true;
        entity->SetRotation(pitch, yaw, roll, global);
        entity->matrixlocked = locked;
        if (!entity->matrixlocked) entity->UpdateKidsMatrix();
    }

    void CharacterController::Interpolate(float t)
    {
        if (!entity || !entity->body) return;
        Body* body = entity->body;
        const Vec3 position =
            body->matrix.GetTranslation() * t + body->GetPrevMatrix().GetTranslation() * (1.0f - t);
        Mat4 placed;
        placed.SetTransform(position, body->GetPrevRotation().Slerp(body->rotation, t), entity->GetScale());
        // The body stays where the step put it; the entity's matrix hooks
        // run once the scope closes, after the last write here.
        Entity::MatrixHooks hooks;
        Agent* kept = agent;
        agent = nullptr;
        entity->placingfrombody = true;
        entity->SetMatrix(placed, true);
        entity->placingfrombody = false;
        agent = kept;
    }

    void CharacterController::SetInput(float newangle, float move, float strafe, float jump, bool crouch,
                                       float acceleration)
    {
        const float heading = newangle + (entity ? entity->GetCharacterControllerAngle() : 0.0f);
        if (sleeping && (std::fabs(move) > WakeInput || std::fabs(strafe) > WakeInput ||
                         std::fabs(jump) > WakeInput || std::fabs(angle - heading) > WakeTurn))
            Wake();
        maxacceleration = acceleration;
        angle = heading;
        input.x = strafe;
        input.z = move;
        // A jump waits for the next step, which uses it up.
        input.y = std::max(input.y, jump);
        crouched = crouch;
    }

    bool CharacterController::GetCrouched() { return crouched; }

    bool CharacterController::GetAirborne() { return airborne; }

    void CharacterController::UpdatePhysics()
    {
        if (!navigating && !followtarget) return;
        if (!entity) return;
        const Vec3 p = entity->GetPosition(true);
        // An agent added before the tile under the character was built
        // stands off the mesh, where the crowd never moves it: it is placed
        // on the character again each step until the tile is there.
        if (agent && ((agent->position - p).Length() > AgentDrift || agent->OffMesh()))
            agent->SetPosition(p.x, p.y, p.z);
        if (!followtarget) return;
        const int now = Time::GetCurrent();
        if (now - repathtime <= RepathMillisecs) return;
        repathtime = now + static_cast<int>(Math::RandomFloat(-RepathJitter, RepathJitter));
        const Vec3 t = followtarget->GetPosition(true);
        if ((t - lasttarget).Length() > RepathDistance)
        {
            navigating = agent && agent->GoToPoint(t.x, t.y, t.z);
            lasttarget = t;
        }
    }

    void CharacterController::SetMatrix(const Mat4& m)
    {
        if (!entity) return;
        Entity::MatrixHooks hooks;
        entity->SetMatrix(m, true);
        if (agent) agent->SetPosition(m.t.x, m.t.y, m.t.z);
    }

    bool CharacterController::GoToPoint(float x, float y, float z, float maxspeed, float acceleration)
    {
        if (!Wake() || !agent) return false;
        agent->params.maxSpeed = maxspeed;
        agent->params.maxAcceleration = acceleration;
        agent->params.updateFlags |= ObstacleAvoidance;
        // An agent the full crowd refused asks again: another character may
        // have gone to sleep or away since. Without a slot the agent's
        // GoToPoint answers false and the controller sleeps (its agent goes).
        if (agent->index < 0)
            agent->TakeSlot(entity->GetPosition(true));
        else if (agent->navmesh && agent->navmesh->crowd)
            agent->navmesh->crowd->updateAgentParameters(agent->index, &agent->params);
        navigating = agent->GoToPoint(x, y, z);
        lasttarget = Vec3(x, y, z);
        // A point replaces any followed entity, which forgets this follower.
        Unfollow();
        if (!navigating) Sleep();
        return navigating;
    }

    bool CharacterController::Follow(Entity* target, float maxspeed, float acceleration)
    {
        if (!target)
        {
            Stop();
            return false;
        }
        if (target == followtarget) return false;
        Unfollow();
        maxacceleration = acceleration;
        const Vec3 p = target->GetPosition(true);
        if (!GoToPoint(p.x, p.y, p.z, maxspeed, acceleration)) return false;
        followtarget = target;
        target->followers.push_back(this);
        return true;
    }

    void CharacterController::Stop()
    {
        Unfollow();
        navigating = false;
        if (agent) agent->Stop();
    }

    void CharacterController::Unfollow()
    {
        if (!followtarget) return;
        followtarget->followers.remove(this);
        followtarget = nullptr;
    }

    bool CharacterController::FitsSize(float size) { return size >= MinSize && size <= MaxSize; }

    bool CharacterController::FitsStep(float size) { return size >= 0.0f && size <= MaxSize; }

    void CharacterController::SetRadius(float value)
    {
        if (FitsSize(value)) radius = value;
    }

    float CharacterController::GetRadius() { return radius; }

    void CharacterController::SetHeight(float value)
    {
        if (FitsSize(value)) height = value;
    }

    float CharacterController::GetHeight() { return crouched ? crouchheight : height; }

    void CharacterController::SetCrouchHeight(float value)
    {
        if (FitsSize(value)) crouchheight = value;
    }

    float CharacterController::GetCrouchHeight() { return crouchheight; }

    void CharacterController::SetStepHeight(float value)
    {
        if (FitsStep(value)) stepheight = value;
    }

    float CharacterController::GetStepHeight() { return stepheight; }

    void CharacterController::SetMaxSlope(float value)
    {
        if (value >= 0.0f && value <= 90.0f) maxslope = value;
    }

    float CharacterController::GetMaxSlope() { return maxslope; }

    void CharacterController::SetPosition(float x, float y, float z)
    {
        // The entity's own pose can differ from the controller's by a
        // rounding: placed back there (or turned), it has not moved.
        const bool moved = !((Vec3(x, y, z) - matrix.GetTranslation()).Length() <= PlacedDistance);
        matrix.t = Vec4(x, y, z, 1.0f);
        prevmatrix.t = matrix.t;
        // Put somewhere else, an idle character wakes: it falls whenever
        // nothing walkable is under it.
        if (moved && sleeping) Wake();
        if (moved) Placed();
        if (agent && entity)
        {
            const Vec3 p = entity->GetPosition(true);
            agent->SetPosition(p.x, p.y, p.z);
        }
    }
}
