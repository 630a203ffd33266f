// The character's contacts with what moves (bodies and other characters):
// the library's penetrations, the pushes and forces they give, and the
// records and script calls they make.

#include "physics/bullet/BulletCharacterController.h"

#include "foundation/math/Math.h"
#include "physics/PhysicsDriver.h"
#include "physics/bullet/BulletBody.h"
#include "physics/bullet/BulletMath.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Component.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <BulletCollision/CollisionShapes/btTriangleShape.h>

#include <algorithm>
#include <cmath>

namespace Quorvane
{
    namespace
    {
        constexpr float UpwardNormal = 0.001f;
        // How close (world units) two characters' cylinders touch.
        constexpr float CharacterTouch = 0.01f;

        // Every penetration of a pair, its normal turned towards the
        // character's object.
        struct PenetrationCallback : btCollisionWorld::ContactResultCallback
        {
            btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                                     const btCollisionObjectWrapper* b, int, int) override
            {
                const btScalar distance = point.getDistance();
                if (distance >= 0) return 0;
                BulletCharacterController::Hit hit;
                hit.point = FromBullet((point.getPositionWorldOnA() + point.getPositionWorldOnB()) * btScalar(0.5));
                // The normal lies on the second object and points to the
                // first.
                const bool first = a && a->getCollisionObject() == self;
                hit.normal = FromBullet(first ? point.m_normalWorldOnB : -point.m_normalWorldOnB);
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
                    const Vec3 met = FromBullet(face);
                    hit.face = met.Dot(hit.normal) < 0.0f ? -met : met;
                    hit.triangle = true;
                    for (int c = 0; c < 3; ++c) hit.corners[c] = FromBullet(side->getWorldTransform() * v[c]);
                }
                hits->push_back(hit);
                return 0;
            }

            const btCollisionObject* self = nullptr;
            std::vector<BulletCharacterController::Hit>* hits = nullptr;
        };

        // Of the speed that would clear a penetration in one step, the share
        // a body is given where that is more than the character's own speed:
        // a body the character was put into, or that slid into it, is let
        // out gently (as the library lets out bodies that overlap), not
        // thrown.
        constexpr float LetOut = 0.2f;
        // And no faster than this, units a second.
        constexpr float MostLetOut = 1.0f;

        // The character's shove on a body it walks into, which the library
        // then carries on to whatever the body touches (a row of crates):
        // the body's speed at the point touched, away from the character, is
        // raised by what clears the penetration in one step times the
        // character's mass over the body's, up to the character's own speed
        // that way (or a share of that clearing speed where greater). A
        // lighter body is taken along at the character's speed and no faster
        // (never thrown ahead); a heavier one gains a share of it each step,
        // which the character's half of the penetration then holds back.
        // It is shoved at the height of its centre of mass: the library
        // gives the touch anywhere up the cylinder's side, and a shove low
        // down rocked a crate pinned against a wall to and fro.
        void Shove(btRigidBody& body, const Vec3& point, const Vec3& away, float clearing, float ratio, float own)
        {
            if (body.isStaticOrKinematicObject() || !(body.getInvMass() > 0)) return;
            const btVector3 centre = body.getCenterOfMassPosition();
            const btVector3 at(point.x, centre.y(), point.z);
            const btVector3 direction = ToBullet(away);
            const btVector3 arm = at - centre;
            const float moving = static_cast<float>(body.getVelocityInLocalPoint(arm).dot(direction));
            const float most = std::max(std::min(clearing * LetOut, MostLetOut), own);
            const float change = std::min(clearing * ratio, most - moving);
            const btScalar denominator = body.computeImpulseDenominator(at, direction);
            if (!(change > 0.0f) || !(denominator > 0) || !std::isfinite(change)) return;
            body.activate(true);
            body.applyImpulse(direction * (change / denominator), arm);
        }
    }

    float BulletCharacterController::ContactSpeed(const btCollisionObject* object, const Vec3& point,
                                                  const Vec3& normal) const
    {
        const btRigidBody* body = btRigidBody::upcast(object);
        const Vec3 other = body ? FromBullet(body->getVelocityInLocalPoint(ToBullet(point) -
                                                                           body->getCenterOfMassPosition()))
                                : Vec3();
        const float speed = (other - arrival).Dot(normal);
        return std::isfinite(speed) ? speed : 0.0f;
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
        callback.self = collisionobject.get();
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
                                      return !Finite(hit.point) || !Finite(hit.normal) ||
                                             dx * dx + dz * dz > (r + slack) * (r + slack) ||
                                             hit.point.y < p.y + low - slack || hit.point.y > p.y + high + slack;
                                  }),
                   hits.end());
        float lift;
        collisionobject->setCollisionShape(CurrentCylinder(lift));
    }

    bool BulletCharacterController::Reached()
    {
        BulletSimulation* simulation = GetSimulation();
        if (!simulation || !entity || !entity->physicsdriver) return false;
        const Vec3 p = matrix.GetTranslation();
        const btVector3 low(p.x - radius, p.y, p.z - radius);
        const btVector3 high(p.x + radius, p.y + GetHeight(), p.z + radius);
        // Bodies the library moves, awake, whose bounds reach the character.
        struct Moving : btBroadphaseAabbCallback
        {
            bool process(const btBroadphaseProxy* proxy) override
            {
                const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
                if (object && !object->isStaticOrKinematicObject() && object->isActive()) objects.push_back(object);
                return true;
            }
            std::vector<const btCollisionObject*> objects;
        } moving;
        simulation->GetLibraryWorld()->getBroadphase()->aabbTest(low, high, moving);
        std::vector<Hit> hits;
        for (const btCollisionObject* object : moving.objects)
        {
            if (!Accepts(object)) continue;
            Contacts(0.0f, GetHeight(), object, hits);
            if (!hits.empty()) return true;
        }
        return false;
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
        if (!alive.Alive() || !entity) return;
        // The slides after the move sweep against the characters of the
        // list: it keeps those the scripts left alive.
        nearby.clear();
        for (size_t n = 0; n < candidates.Count(); ++n)
            if (Entity* other = candidates[n]) nearby.push_back(other);
    }

    void BulletCharacterController::MoveAgainstBody(Entity* other)
    {
        auto* body = static_cast<BulletBody*>(other->body);
        if (!body || !body->rigidbody || !body->inlibraryworld || !entity->physicsdriver) return;
        PhysicsDriver* driver = entity->physicsdriver;
        const int response = driver->GetCollisionResponse(other->GetCollisionType(), entity->GetCollisionType());
        if (response == Collision::None) return;
        // Static ground that collides was met by the move's sweeps.
        if (response == Collision::Collide && IsStaticGround(body->rigidbody.get())) return;
        const float othermass = other->GetMass();
        const float mass = entity->GetMass();
        std::vector<Hit> hits;
        Contacts(0.0f, GetHeight(), body->rigidbody.get(), hits);
        if (response == Collision::Trigger)
        {
            // A trigger is reported once and never moves the character.
            if (!hits.empty() && entity->body) driver->AddCollision(entity->body, body, Vec3(), Vec3(), 0.0f, 0);
            return;
        }
        if (response != Collision::Collide) return;
        for (const Hit& hit : hits)
        {
            const float d = hit.depth;
            if (d == 0.0f) continue;
            const Vec3 point = hit.point;
            Vec3 n = hit.normal;
            const float length = n.Length();
            if (!(length > 0.0f)) continue;
            n = n / length;
            // Stood on, the body is pressed straight through its centre of
            // mass: the library gives the contact anywhere round the rim of
            // the cylinder, and a push there turned a light body to and fro
            // and walked it (with its rider) across the floor. Met from the
            // side, it is shoved on ahead (see Shove).
            const bool standing = n.y >= UpwardNormal && Inclination(n) < maxslope;
            // The contact as the body's own contacts give it: the unit
            // normal towards the character and the speed they meet at
            // (taken before the shove).
            const Vec3 normal = n;
            const float speed = ContactSpeed(body->rigidbody.get(), point, normal);
            if (other->body && othermass > 0.0f)
            {
                if (standing)
                    other->AddForce(-n * d * StepRate * mass / othermass, true);
                else
                    Shove(*body->rigidbody, point, -n, d * StepRate, mass / othermass,
                          std::max(velocity.Dot(-n), arrival.Dot(-n)));
            }
            if (n.y >= UpwardNormal)
            {
                if (standing)
                {
                    // It stands on the body and is carried by it.
                    airborne = false;
                    n = Vec3(0.0f, 1.0f, 0.0f);
                    velocity.y = 0.0f;
                    if (!stepground) stepground = body;
                    groundvelocity = other->GetPointVelocity(point);
                    onbody = true;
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
            if (entity->body) driver->AddCollision(entity->body, body, point, normal, speed, 0);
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
        if (!std::isfinite(overlap)) return;
        PhysicsDriver* driver = entity->physicsdriver;
        const int response = driver ? driver->GetCollisionResponse(entity->GetCollisionType(), other->GetCollisionType())
                                    : Collision::None;
        // Characters that collide stop each other's moves a little short
        // of a touch (as walls do): within this they touch.
        const bool touching = response == Collision::Collide && overlap > -CharacterTouch;
        if (!(overlap > 0.0f) && !touching) return;
        if (overlap > 0.0f) them->Wake();
        if (response == Collision::None) return;
        // "Collision" of both characters' components, under a guard over
        // this character and both entities: once one died, nothing more.
        Entity* self = entity;
        CallGuard guard(this, self, other);
        static const std::string collision = "Collision";
        auto call = [&](Entity* owner, Entity* with, const Vec3& at, const Vec3& normal, float speed) {
            if (owner->components.empty()) return guard.After(false);
            return owner->CallComponents(guard, collision, with, at, normal, speed);
        };
        if (response == Collision::Trigger)
        {
            if (call(other, self, Vec3(), Vec3(), 0.0f).Survived() && entity)
            {
                // Nothing of either is read after the second call.
                (void)call(self, other, Vec3(), Vec3(), 0.0f);
            }
            return;
        }
        // Two characters on the same spot part along a way of their own.
        const auto* theirs = dynamic_cast<const BulletCharacterController*>(them);
        const Vec3 direction = theirs ? Away(*theirs, p) : distance > 0.0f ? q / distance : Vec3(1.0f, 0.0f, 0.0f);
        // As a body's contact: the unit normal towards this character and
        // the speed the two close at along it.
        const float closing = (them->GetVelocity() - arrival).Dot(direction);
        const float speed = std::isfinite(closing) ? closing : 0.0f;
        q = direction * (std::max(overlap, 0.0f) * 0.5f);
        // Each of the two moves itself out by half in its own step (the
        // other was woken for it), at no more than its walking pace; neither
        // is given speed, which would throw it on long after they parted.
        // The halves of all its overlaps add up: pressed from opposite sides
        // it waits for the others to make room. A navigating character is
        // kept apart by its crowd.
        if (!navigating)
        {
            parting.x += q.x;
            parting.z += q.z;
            overlapped = std::max(overlapped, overlap);
        }
        const Vec3 at = entity->GetPosition(true) + q;
        if (call(other, self, at, direction, speed).Survived() && entity)
        {
            // Nothing of either is read after the second call.
            (void)call(self, other, at, direction, speed);
        }
    }
}
