#include "physics/bullet/BulletCharacterController.h"

#include "foundation/Debug.h"
#include "foundation/math/Math.h"
#include "foundation/math/Plane.h"
#include "navigation/Agent.h"
#include "physics/PhysicsDriver.h"
#include "physics/bullet/BulletBody.h"
#include "physics/bullet/BulletMath.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Component.h"
#include "scene/Entity.h"
#include "scene/PickInfo.h"
#include "scene/Transform.h"
#include "scene/World.h"

#include <BulletCollision/CollisionShapes/btTriangleShape.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane
{
    namespace
    {
        constexpr float StepRate = 60.0f;
        // Share of the way to the agent's position taken each step.
        constexpr float SteeringGain = 0.2f;
        constexpr float AirborneAcceleration = 0.25f;
        constexpr float OverSpeedAcceleration = 0.5f;
        // Degrees per step a navigating character turns.
        constexpr float TurnRate = 5.0f;
        constexpr float VelocityKeep = 0.985f;
        constexpr float StepTolerance = 0.01f;
        // How far above a step's top a contact may lie and still be one of
        // its riser's (the library's points on its edge scatter a little).
        constexpr float RiserTolerance = 0.03f;
        // A lift by the ground's contacts this much more than the step's
        // fall is looked at again.
        constexpr float SupportTolerance = 0.001f;
        constexpr float UpwardNormal = 0.001f;
        constexpr float NearbyMargin = 1.0f;
        constexpr int MaxCastHits = 10;
        constexpr int MaxRayHits = 9;
        // Sweeps start this share of the step height above the feet and end
        // this far below them.
        constexpr float GroundCastTop = 1.05f;
        constexpr float GroundCastDepth = 0.1f;

        BulletBody* BodyOf(const btCollisionObject* object)
        {
            return object ? static_cast<BulletBody*>(object->getUserPointer()) : nullptr;
        }

        bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

        float HorizontalLength(const Vec3& v) { return std::sqrt(v.x * v.x + v.z * v.z); }

        // The upward normal of the triangle a sweep touched on a triangle
        // mesh body, in world space; false for any other shape.
        bool FaceNormal(const btCollisionWorld::LocalConvexResult& result, btVector3& normal)
        {
            const btCollisionWorld::LocalShapeInfo* info = result.m_localShapeInfo;
            const btCollisionObject* object = result.m_hitCollisionObject;
            const btCollisionShape* shape = object ? object->getCollisionShape() : nullptr;
            btVector3 scaling(1, 1, 1);
            if (shape && shape->getShapeType() == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE)
            {
                const auto* scaled = static_cast<const btScaledBvhTriangleMeshShape*>(shape);
                scaling = scaled->getLocalScaling();
                shape = scaled->getChildShape();
            }
            if (!info || !shape || shape->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE) return false;
            const btStridingMeshInterface* arrays = static_cast<const btTriangleMeshShape*>(shape)->getMeshInterface();
            if (!arrays || info->m_shapePart < 0 || info->m_shapePart >= arrays->getNumSubParts()) return false;
            const unsigned char* vertexbase = nullptr;
            const unsigned char* indexbase = nullptr;
            int vertexcount = 0, vertexstride = 0, indexstride = 0, facecount = 0;
            PHY_ScalarType vertextype = PHY_FLOAT, indextype = PHY_INTEGER;
            arrays->getLockedReadOnlyVertexIndexBase(&vertexbase, vertexcount, vertextype, vertexstride, &indexbase,
                                                     indexstride, facecount, indextype, info->m_shapePart);
            btVector3 corners[3];
            bool read = vertexbase && indexbase && info->m_triangleIndex >= 0 && info->m_triangleIndex < facecount &&
                        (vertextype == PHY_FLOAT || vertextype == PHY_DOUBLE) &&
                        (indextype == PHY_INTEGER || indextype == PHY_SHORT || indextype == PHY_UCHAR);
            for (int c = 0; read && c < 3; ++c)
            {
                const unsigned char* face = indexbase + static_cast<size_t>(info->m_triangleIndex) * indexstride;
                const int index = indextype == PHY_INTEGER ? reinterpret_cast<const int*>(face)[c]
                                  : indextype == PHY_SHORT ? reinterpret_cast<const unsigned short*>(face)[c]
                                                           : face[c];
                if (index < 0 || index >= vertexcount)
                {
                    read = false;
                    break;
                }
                const unsigned char* vertex = vertexbase + static_cast<size_t>(index) * vertexstride;
                if (vertextype == PHY_FLOAT)
                {
                    const float* v = reinterpret_cast<const float*>(vertex);
                    corners[c].setValue(v[0], v[1], v[2]);
                }
                else
                {
                    const double* v = reinterpret_cast<const double*>(vertex);
                    corners[c].setValue(btScalar(v[0]), btScalar(v[1]), btScalar(v[2]));
                }
                corners[c] *= arrays->getScaling() * scaling;
            }
            arrays->unLockReadOnlyVertexBase(info->m_shapePart);
            if (!read) return false;
            normal = object->getWorldTransform().getBasis() * (corners[1] - corners[0]).cross(corners[2] - corners[0]);
            if (!(normal.length2() > btScalar(1e-12))) return false;
            normal.normalize();
            if (normal.y() < 0) normal = -normal;
            return true;
        }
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
            if (FaceNormal(result, face)) hit.face = FromBullet(face);
            hit.object = result.m_hitCollisionObject;
            controller.casthits.push_back(hit);
            // Every hit is wanted, not only the nearest.
            return m_closestHitFraction;
        }

        BulletCharacterController& controller;
        btVector3 direction;
    };

    // The first touch of a cylinder lowered onto static bodies, among the
    // touches from the fraction first on (earlier ones are at the start).
    struct SupportCallback : btCollisionWorld::ConvexResultCallback
    {
        SupportCallback(BulletCharacterController& controller, btScalar first) : controller(controller), first(first) {}

        bool needsCollision(btBroadphaseProxy* proxy) const override
        {
            const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
            if (!controller.Accepts(object)) return false;
            BulletBody* body = BodyOf(object);
            return body && body->entity && body->entity->GetMass() == 0.0f;
        }

        btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalinworld) override
        {
            const btScalar fraction = result.m_hitFraction;
            if (fraction < first) return m_closestHitFraction;
            btVector3 normal = normalinworld ? result.m_hitNormalLocal
                                             : result.m_hitCollisionObject->getWorldTransform().getBasis() *
                                                   result.m_hitNormalLocal;
            if (normal.y() < 0) normal = -normal;
            if (normal.length2() > 0) normal.normalize();
            // On a triangle mesh the touched triangle's own face tells
            // whether it can be stood on: a rim meeting an edge gives a
            // normal anywhere between the faces that meet there.
            btVector3 face;
            if (FaceNormal(result, face)) normal = face;
            // Where faces meet at an edge all of them are touched at once:
            // the one facing most upwards holds the character.
            const bool tied = found && std::fabs(fraction - best) <= Tie;
            if (found && !(fraction < best - Tie) && !(tied && normal.y() > this->normal.y())) return m_closestHitFraction;
            found = true;
            best = std::min(best, fraction);
            point = result.m_hitPointLocal;
            this->normal = normal.length2() > 0 ? normal : btVector3(0, 1, 0);
            object = result.m_hitCollisionObject;
            return m_closestHitFraction;
        }

        // Touches this close in fraction are at the same height.
        static constexpr btScalar Tie = btScalar(1e-3);
        BulletCharacterController& controller;
        btScalar first;
        bool found = false;
        btScalar best = 1;
        btVector3 point;
        btVector3 normal;
        const btCollisionObject* object = nullptr;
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
        // Every penetration of a pair.
        struct PenetrationCallback : btCollisionWorld::ContactResultCallback
        {
            btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                                     const btCollisionObjectWrapper* b, int, int) override
            {
                const btScalar distance = point.getDistance();
                if (distance >= 0) return 0;
                BulletCharacterController::Hit hit;
                hit.point = FromBullet((point.getPositionWorldOnA() + point.getPositionWorldOnB()) * btScalar(0.5));
                hit.normal = FromBullet(point.m_normalWorldOnB);
                hit.depth = -distance;
                // A triangle of a mesh comes as a triangle shape of its own.
                for (const btCollisionObjectWrapper* side : {a, b})
                {
                    const btCollisionShape* shape = side ? side->getCollisionShape() : nullptr;
                    if (!shape || shape->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE) continue;
                    const btVector3* v = static_cast<const btTriangleShape*>(shape)->m_vertices1;
                    btVector3 face = side->getWorldTransform().getBasis() * (v[1] - v[0]).cross(v[2] - v[0]);
                    if (!(face.length2() > btScalar(1e-12))) continue;
                    face.normalize();
                    hit.face = FromBullet(face.y() < 0 ? -face : face);
                }
                hits->push_back(hit);
                return 0;
            }

            std::vector<BulletCharacterController::Hit>* hits = nullptr;
        };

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

    BulletCharacterController::BulletCharacterController() = default;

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
        if (GetSimulation())
        {
            collisionobject = std::make_unique<btCollisionObject>();
            collisionobject->setCollisionShape(standcylinder.get());
        }
    }

    btConvexShape* BulletCharacterController::CurrentCylinder(float& lift)
    {
        lift = (crouched ? crouchheight : height) * 0.5f;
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
        if (sleeping || !entity) return;
        BulletSimulation* simulation = GetSimulation();
        if (!simulation) return;
        stepstamp = simulation->stepcounter;
        prevmatrix = matrix;
        prevrotation = rotation;
        float lift;
        if (collisionobject) collisionobject->setCollisionShape(CurrentCylinder(lift));
        const Vec3 gravity = entity->world->gravity;
        Vec3 position = matrix.GetTranslation();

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
        v += groundvelocity;

        if (!(entity->GetMass() > 0.0f))
        {
            // A character without mass stays put; its agent stays with it.
            if (!navigating && !followtarget && agent) agent->GoToPoint(position.x, position.y, position.z);
            settled = false;
            return;
        }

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
        airborne = true;
        stepground = nullptr;
        Vec3 old = position;
        if (navigating && agent && Finite(agent->position))
            position = (position + agent->position + gravity / StepRate) * 0.5f;
        else
            position += velocity / StepRate;
        matrix.t = Vec4(position, 1.0f);

        FindNearbyEntities();
        if (velocity.y <= 0.0f && FindGround()) old.y = position.y;
        pushmin = Vec3();
        pushmax = Vec3();
        raised = 0.0f;
        sunk = false;
        steptopknown = false;
        // How far the step took the feet down: as deep as the ground's
        // contacts may lift them back without a second look.
        const float fell = std::max(prevmatrix.t.y - position.y, 0.0f);
        // A script told of a contact may delete this character.
        CallGuard alive(this);
        Move();
        if (!alive.Alive() || !entity) return;
        position += pushmin + pushmax;
        matrix.t = Vec4(position, 1.0f);
        const bool supported = (sunk || raised > fell + SupportTolerance) && Support();
        position = matrix.GetTranslation();

        velocity = (position - old) * StepRate * VelocityKeep;
        if (!airborne || supported) velocity.y = std::min(velocity.y, 0.0f);
        // Ground freed by a script during the step is no ground.
        SetGround(airborne || !stepground || !stepground->entity ? nullptr : stepground);
        // Idle on still ground it sleeps (its ground wakes it); ground that
        // moves carries it.
        if (!navigating && !followtarget && velocity.Length() < SleepSpeed && input.Length() == 0.0f && !airborne &&
            ground && groundvelocity.Length() < SleepSpeed)
            Sleep();
        nearby.clear();
        input.y = 0.0f;
        if (agent && !navigating && !followtarget) agent->GoToPoint(position.x, position.y, position.z);
        rotation = Quat(Vec3(0.0f, angle, 0.0f));
        settled = false;
    }

    void BulletCharacterController::FindNearbyEntities()
    {
        nearby.clear();
        if (!entity || !entity->world) return;
        const Vec3 here = entity->GetPosition(true);
        const float reach = 2.0f * height;
        for (CharacterController* other : entity->world->charactercontrollers)
        {
            Entity* e = other->entity;
            if (!e || e == entity) continue;
            if ((e->GetPosition(true) - here).Length() >= reach) continue;
            if (e->Hidden() || e->GetPhysicsMode() != Entity::CharacterPhysics) continue;
            nearby.push_back(e);
        }
        BulletSimulation* simulation = GetSimulation();
        if (!simulation) return;
        const Vec3 p = matrix.GetTranslation();
        const btVector3 low(p.x - radius - NearbyMargin, p.y - NearbyMargin, p.z - radius - NearbyMargin);
        const btVector3 high(p.x + radius + NearbyMargin, p.y + height + NearbyMargin, p.z + radius + NearbyMargin);
        BoxCallback box;
        simulation->GetLibraryWorld()->getBroadphase()->aabbTest(low, high, box);
        for (const btCollisionObject* object : box.objects)
        {
            BulletBody* body = BodyOf(object);
            Entity* e = body ? body->entity : nullptr;
            if (!e || e->Hidden() || e->GetPhysicsMode() != Entity::RigidBodyPhysics) continue;
            nearby.push_back(e);
        }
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

    bool BulletCharacterController::Lower(float below, float& rise, Hit& touch)
    {
        BulletSimulation* simulation = GetSimulation();
        float lift;
        btConvexShape* cylinder = CurrentCylinder(lift);
        const float top = stepheight * GroundCastTop;
        const float reach = stepheight + StepTolerance;
        if (!simulation || !cylinder || !(top > 0.0f) || !(reach > 0.0f)) return false;
        const Vec3 p = matrix.GetTranslation();
        below = std::max(below, 0.0f);
        const float span = top + below;
        const btTransform start(btMatrix3x3::getIdentity(), btVector3(p.x, p.y + top + lift, p.z));
        const btTransform end(btMatrix3x3::getIdentity(), btVector3(p.x, p.y - below + lift, p.z));
        SupportCallback callback(*this, std::max(0.0f, (top - reach) / span));
        simulation->GetLibraryWorld()->convexSweepTest(cylinder, start, end, callback);
        if (!callback.found) return false;
        rise = top - span * static_cast<float>(callback.best);
        touch.point = FromBullet(callback.point);
        touch.normal = FromBullet(callback.normal);
        touch.object = callback.object;
        return true;
    }

    float BulletCharacterController::StepTop()
    {
        if (steptopknown) return steptop;
        steptopknown = true;
        steptop = -std::numeric_limits<float>::infinity();
        float rise = 0.0f;
        Hit touch;
        if (Lower(0.0f, rise, touch) && rise > 0.0f && Inclination(touch.normal) <= maxslope)
            steptop = std::max(matrix.t.y + rise, touch.point.y);
        return steptop;
    }

    bool BulletCharacterController::Support()
    {
        // Down to where the ground's contacts lifted the feet from.
        const float below = std::max(raised, 0.0f);
        float rise = 0.0f;
        Hit touch;
        if (!Lower(below, rise, touch))
        {
            // Nothing under the feet as far down as they were lifted: the
            // lift came from a contact the library misplaced.
            if (!(below > 0.0f)) return false;
            matrix.t.y -= below;
            return true;
        }
        const bool walkable = Inclination(touch.normal) <= maxslope;
        // Steep ground holds the character up but never lifts it above
        // where it was.
        if (!walkable && rise > 0.0f) rise = std::min(rise, std::max(prevmatrix.t.y - matrix.t.y, 0.0f));
        if (rise == 0.0f) return false;
        matrix.t.y += rise;
        if (walkable)
        {
            airborne = false;
            BulletBody* body = BodyOf(touch.object);
            if (body && body->entity)
            {
                if (!stepground) stepground = body;
                groundvelocity = body->entity->GetPointVelocity(touch.point);
            }
        }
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

    void BulletCharacterController::Contacts(float low, float high, const btCollisionObject* other,
                                             std::vector<Hit>& hits)
    {
        BulletSimulation* simulation = GetSimulation();
        if (!simulation || !collisionobject || high <= low) return;
        const float r = radius;
        btCylinderShape band(btVector3(r, (high - low) * 0.5f, r));
        const Vec3 p = matrix.GetTranslation();
        collisionobject->setCollisionShape(&band);
        collisionobject->setWorldTransform(
            btTransform(btMatrix3x3::getIdentity(), btVector3(p.x, p.y + (low + high) * 0.5f, p.z)));
        PenetrationCallback callback;
        callback.hits = &hits;
        const size_t first = hits.size();
        simulation->GetLibraryWorld()->contactPairTest(collisionobject.get(), const_cast<btCollisionObject*>(other),
                                                       callback);
        // A contact of the band lies on the band. Against a large triangle
        // the library now and then reports one far away, with a depth that
        // would throw the character off the ground.
        const float slack = 2.0f * band.getMargin() + StepTolerance;
        hits.erase(std::remove_if(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end(),
                                  [&](const Hit& hit) {
                                      const float dx = hit.point.x - p.x, dz = hit.point.z - p.z;
                                      return !Finite(hit.point) || dx * dx + dz * dz > (r + slack) * (r + slack) ||
                                             hit.point.y < p.y + low - slack || hit.point.y > p.y + high + slack;
                                  }),
                   hits.end());
        float lift;
        collisionobject->setCollisionShape(CurrentCylinder(lift));
    }

    void BulletCharacterController::Uncut(std::vector<Hit>& hits, size_t first, float split, float top,
                                          const btCollisionObject* other)
    {
        // The bottom of the upper band is no face of the character. When a
        // body's top reaches only a little above the cut, the library's
        // shallowest way out of the band is upwards, onto that top, which
        // would lift the character onto a face above its step height. The
        // whole cylinder reaches down to the feet: its shallowest way out is
        // sideways, through the face that is to block.
        const Vec3 p = matrix.GetTranslation();
        const Vec3 centre(p.x, p.y + top * 0.5f, p.z);
        auto towards = [&centre](const Hit& hit) {
            const float length = hit.normal.Length();
            if (!(length > 0.0f)) return Vec3();
            const Vec3 n = hit.normal / length;
            return Plane(hit.point, n).DistanceToPoint(centre) < 0.0f ? -n : n;
        };
        std::vector<Hit> whole;
        bool queried = false;
        for (size_t n = first; n < hits.size(); ++n)
        {
            const Vec3 up = towards(hits[n]);
            if (!(up.y >= UpwardNormal) || Inclination(up) >= maxslope) continue;
            if (!queried)
            {
                Contacts(0.0f, top, other, whole);
                queried = true;
            }
            // The deepest steep contact of the whole cylinder, kept above
            // the cut where the band met the body.
            const Hit* side = nullptr;
            for (const Hit& hit : whole)
            {
                const Vec3 out = towards(hit);
                if (out == Vec3() || Inclination(out) <= maxslope) continue;
                if (!side || hit.depth > side->depth) side = &hit;
            }
            if (!side) continue;
            const float y = std::max(side->point.y, std::max(hits[n].point.y, p.y + split));
            hits[n] = *side;
            hits[n].point.y = y;
        }
    }

    void BulletCharacterController::Move()
    {
        // A walk over a copy: scripts reached by the contacts may change the
        // list, delete what it names or delete this character.
        CallGuard alive(this);
        WatchedList<Entity> candidates(nearby.size());
        for (Entity* other : nearby) candidates.Add(other);
        for (size_t n = 0; n < candidates.Count(); ++n)
        {
            if (!alive.Alive() || !entity) return;
            Entity* other = candidates[n];
            if (!other) continue;
            if (other->GetPhysicsMode() == Entity::RigidBodyPhysics)
                MoveAgainstBody(other);
            else
                MoveAgainstCharacter(other);
        }
    }

    void BulletCharacterController::MoveAgainstBody(Entity* other)
    {
        auto* body = static_cast<BulletBody*>(other->body);
        if (!body || !body->rigidbody || !body->inlibraryworld || !entity->physicsdriver) return;
        PhysicsDriver* driver = entity->physicsdriver;
        const float othermass = other->GetMass();
        const float mass = entity->GetMass();
        const int response = driver->GetCollisionResponse(other->GetCollisionType(), entity->GetCollisionType());
        if (response == Collision::None) return;
        const Vec3 p = matrix.GetTranslation();
        const float h = GetHeight();
        std::vector<Hit> hits;
        // Two bands split at the step height (see the class comment); a
        // step height at or above the height leaves one.
        const float split = stepheight + StepTolerance;
        if (split > 0.0f && split < h)
        {
            Contacts(0.0f, split, body->rigidbody.get(), hits);
            const size_t lower = hits.size();
            Contacts(split, h, body->rigidbody.get(), hits);
            Uncut(hits, lower, split, h, body->rigidbody.get());
        }
        else
        {
            Contacts(0.0f, h, body->rigidbody.get(), hits);
        }
        if (response == Collision::Trigger)
        {
            // A trigger is reported once and never moves the character.
            if (!hits.empty() && entity->body) driver->AddCollision(entity->body, body, Vec3(), Vec3(), 0.0f, 0);
            return;
        }
        if (response != Collision::Collide) return;
        const Vec3 centre(p.x, p.y + h * 0.5f, p.z);
        const float firstdepth = hits.empty() ? 0.0f : hits.front().depth;
        for (const Hit& hit : hits)
        {
            const float d = hit.depth;
            if (d == 0.0f) continue;
            const Vec3 point = hit.point;
            Vec3 n = hit.normal;
            const float length = n.Length();
            if (!(length > 0.0f)) continue;
            n = n / length;
            // Towards the character.
            if (Plane(point, n).DistanceToPoint(centre) < 0.0f) n = -n;
            if (other->body && othermass > 0.0f)
                other->AddPointForce(-n * d * StepRate * mass / othermass, point, true);
            // Steep when the way out or a triangle's own face is: where
            // triangles meet, the way out lies anywhere between their faces.
            const float inclination = std::max(Inclination(n), hit.face == Vec3() ? 0.0f : Inclination(hit.face));
            if (othermass == 0.0f && point.y <= p.y + stepheight + StepTolerance)
            {
                // A steep face no higher than a step, under a top the
                // character comes down on, does not stop it: it is the
                // step's riser and the top lifts it.
                if (inclination > maxslope)
                {
                    sunk = true;
                    if (point.y <= StepTop() + RiserTolerance) continue;
                }
                if (inclination <= maxslope) groundvelocity = other->GetPointVelocity(point);
            }
            if (n.y >= UpwardNormal)
            {
                if (inclination < maxslope)
                {
                    airborne = false;
                    n = Vec3(0.0f, 1.0f, 0.0f);
                    velocity.y = 0.0f;
                    if (!stepground) stepground = body;
                    if (othermass == 0.0f) raised = std::max(raised, d);
                }
                else
                {
                    n.y = 0.0f;
                }
            }
            if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) continue;
            n = n * d;
            const Vec3 push = othermass != 0.0f ? n * 0.5f : n;
            pushmin = Math::Min(pushmin, push);
            pushmax = Math::Max(pushmax, push);
            if (entity->body) driver->AddCollision(entity->body, body, point, n, firstdepth, 0);
            if (!entity) return;
        }
    }

    void BulletCharacterController::MoveAgainstCharacter(Entity* other)
    {
        CharacterController* them = other->charactercontroller;
        if (!them) return;
        const Vec3 p = matrix.GetTranslation();
        const Vec3 q0 = them->matrix.GetTranslation();
        if (q0.y > p.y + GetHeight() || p.y > q0.y + them->GetHeight()) return;
        Vec3 q(p.x - q0.x, 0.0f, p.z - q0.z);
        const float distance = q.Length();
        const float overlap = radius + them->radius - distance;
        if (overlap <= 0.0f) return;
        them->Wake();
        PhysicsDriver* driver = entity->physicsdriver;
        const int response = driver ? driver->GetCollisionResponse(entity->GetCollisionType(), other->GetCollisionType())
                                    : Collision::None;
        if (response == Collision::None) return;
        // "Collision" of both characters' components, under a guard over
        // this character and both entities: once one died, nothing more.
        Entity* self = entity;
        CallGuard guard(this, self, other);
        static const std::string collision = "Collision";
        auto call = [&](Entity* owner, Entity* with, const Vec3& at, const Vec3& normal) {
            if (owner->components.empty()) return guard.After(false);
            return owner->CallComponents(guard, collision, with, at, normal, 0.0f);
        };
        if (response == Collision::Trigger)
        {
            if (call(other, self, Vec3(), Vec3()).Survived() && entity)
            {
                // Nothing of either is read after the second call.
                (void)call(self, other, Vec3(), Vec3());
            }
            return;
        }
        // Two characters on the same spot part along x.
        const Vec3 direction = distance > 0.0f ? q / distance : Vec3(1.0f, 0.0f, 0.0f);
        q = direction * (overlap * 0.5f);
        if (!navigating)
        {
            pushmin.x = std::min(pushmin.x, q.x);
            pushmin.z = std::min(pushmin.z, q.z);
            pushmax.x = std::max(pushmax.x, q.x);
            pushmax.z = std::max(pushmax.z, q.z);
        }
        other->AddForce(-q * StepRate, true);
        const Vec3 at = entity->GetPosition(true) + q;
        if (call(other, self, at, q).Survived() && entity)
        {
            // Nothing of either is read after the second call.
            (void)call(self, other, at, q);
        }
    }
}
