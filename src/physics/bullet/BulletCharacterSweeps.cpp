// The character's movement against static ground: convex sweeps of its
// cylinder raise it, move it along the ground and lower it again (see
// BulletCharacterController.h).

#include "physics/bullet/BulletCharacterController.h"

#include "foundation/math/Math.h"
#include "physics/PhysicsDriver.h"
#include "physics/bullet/BulletBody.h"
#include "physics/bullet/BulletCharacterMeshSweep.h"
#include "physics/bullet/BulletCharacterSurface.h"
#include "physics/bullet/BulletMath.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Entity.h"

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane
{
    namespace
    {
        // How far above the ground the cylinder moves along it: clear of
        // the ground's own triangles and their seams.
        constexpr float Clearance = 0.01f;
        // How far off a face the cylinder stays once it slid along it (the
        // library's sweeps stop within a thousandth of a touch).
        constexpr float Skin = 0.002f;
        // Below the target height the ground is looked for this far (or as
        // far as the move reaches sideways, on a slope at the steepest
        // walkable inclination) while the character stands.
        constexpr float GroundReach = 0.1f;
        // Feet of a falling character this close above walkable ground
        // stand on it.
        constexpr float LandingReach = 0.01f;
        // Sweeps a move takes at most: along a face, into a corner, out.
        constexpr int SlideSweeps = 4;
        // The height of the rounded rim at the bottom of the cylinder (the
        // library's margin), where it meets an edge it may step over.
        constexpr float Rim = 0.05f;
        // Touches this close (world units) are at the same place.
        constexpr float Tie = 1e-3f;
        // A contact normal this close to the face of a walkable surface is
        // on the face, not on one of its edges.
        constexpr float OnFace = 0.985f;
        // Steep faces that leave less than this share of a fall (where they
        // meet in a crease) hold the character up.
        constexpr float HeldShare = 0.25f;
        // A stepped move must get this much further than the plain one.
        constexpr float Further = 1e-3f;
        constexpr float Tiny = 1e-6f;
        // The library's sweeps stop within this of a touch.
        constexpr float Touch = 0.001f;
        // The least horizontal share of a steep face's normal a slide off
        // it is worked out with.
        constexpr float MinAcross = 0.1f;
        // Tries of a step up: the step height, then lower under what hangs
        // over the step.
        constexpr int StepAttempts = 4;
        // Normals this close belong to one face met again.
        constexpr float SameFace = 0.999f;
        // How close (world units) another character is touched when parting.
        constexpr float PartingTouch = 0.01f;
        // Places straight below a held cylinder looked at for room to fall
        // out into.
        constexpr int FallProbes = 8;

        // A move turned along a face that goes back into the face met before
        // it runs along the line where the two meet (into a corner, a
        // crease); the same face met again leaves it as it is.
        Vec3 Crease(const Vec3& move, const Vec3& before, const Vec3& now)
        {
            if (before == Vec3() || !(move.Dot(before) < 0.0f) || before.Dot(now) > SameFace) return move;
            const Vec3 line = before.Cross(now);
            const float length = line.Length();
            return length > Tiny ? line / length * move.Dot(line / length) : Vec3();
        }

        // Whether a triangle met by a contact lies under the character: the
        // vertical through its feet passes through it. A face standing on
        // end (a wall) counts, its way out being along its face anyway.
        bool Under(const BulletCharacterController::Hit& hit, const Vec3& feet)
        {
            if (std::fabs(hit.face.y) < 0.1f) return true;
            const Vec3* c = hit.corners;
            float sign = 0.0f;
            for (int k = 0; k < 3; ++k)
            {
                const Vec3& a = c[k];
                const Vec3& b = c[(k + 1) % 3];
                const float side = (b.x - a.x) * (feet.z - a.z) - (b.z - a.z) * (feet.x - a.x);
                if (side == 0.0f) continue;
                if (sign == 0.0f) sign = side;
                else if ((side > 0.0f) != (sign > 0.0f)) return false;
            }
            return true;
        }

        // The first touch of a swept cylinder with static ground; among
        // touches at the same place, the surface that faces most upwards.
        struct SweepCallback : btCollisionWorld::ConvexResultCallback
        {
            SweepCallback(const btVector3& direction, float length) : direction(direction)
            {
                tie = length > 0.0f ? Tie / length : 1.0f;
            }

            btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalinworld) override
            {
                const btCollisionObject* object = result.m_hitCollisionObject;
                // Lowered straight down, only its bottom meets what holds
                // it: a touch up its side, above where the feet are at the
                // touch (the edge of a hole narrower than itself that it was
                // put in), does not.
                if (result.m_hitPointLocal.y() > feet + drop * result.m_hitFraction + Rim)
                    return m_closestHitFraction;
                btVector3 normal = normalinworld ? result.m_hitNormalLocal
                                                 : object->getWorldTransform().getBasis() * result.m_hitNormalLocal;
                if (!(normal.length2() > btScalar(1e-12))) return m_closestHitFraction;
                normal.normalize();
                // Facing against the sweep, whichever side of a triangle was
                // met.
                if (normal.dot(direction) > 0) normal = -normal;
                const btScalar fraction = result.m_hitFraction;
                const bool tied = found && std::fabs(fraction - best) <= tie;
                if (found && !(fraction < best - tie) && !tied) return m_closestHitFraction;
                if (!tied) count = 0;
                Note(object, result.m_hitPointLocal);
                btVector3 face;
                if (!SurfaceMet(object, result.m_localShapeInfo, result.m_hitPointLocal, normal, face)) face = normal;
                if (tied && !(face.y() > this->face.y())) return m_closestHitFraction;
                found = true;
                best = tied ? std::min(best, fraction) : fraction;
                reach = best + tie;
                point = result.m_hitPointLocal;
                this->normal = normal;
                this->face = face;
                this->object = object;
                // Every touch is looked at, not only nearer ones.
                return m_closestHitFraction;
            }

            // Every body touched at the nearest place, once.
            void Note(const btCollisionObject* object, const btVector3& at)
            {
                for (int n = 0; n < count; ++n)
                    if (touched[n] == object) return;
                if (count == MaxTouched) return;
                touched[count] = object;
                points[count++] = at;
            }

            static constexpr int MaxTouched = BulletCharacterController::Hit::MaxTied + 1;
            const btCollisionObject* touched[MaxTouched];
            btVector3 points[MaxTouched];
            int count = 0;
            btVector3 direction;
            btScalar tie;
            bool found = false;
            btScalar best = 1;
            // Touches further than this share of the sweep do not count.
            btScalar reach = 1;
            // Of a cylinder lowered straight down: the feet at the start and
            // how far down it is swept (none and no way down for others).
            btScalar feet = std::numeric_limits<btScalar>::infinity();
            btScalar drop = 0;
            btVector3 point;
            btVector3 normal;
            btVector3 face;
            const btCollisionObject* object = nullptr;
        };
    }

    bool BulletCharacterController::IsStaticGround(const btCollisionObject* object) const
    {
        return object && object->isStaticObject() && Accepts(object);
    }

    bool BulletCharacterController::Walkable(const Hit& hit) const
    {
        auto walkable = [&](const Vec3& surface) { return surface.y > 0.0f && Inclination(surface) <= maxslope; };
        if (hit.face == Vec3()) return walkable(hit.normal);
        if (walkable(hit.face)) return true;
        // Held from below on an edge of steep faces (the top edge of a
        // riser, a ridge): the touch's own normal tells. A steep face slid
        // along from there would throw the character sideways as far as the
        // edge is flat.
        return hit.face.Dot(hit.normal) < OnFace && walkable(hit.normal);
    }

    BulletCharacterController::Hit BulletCharacterController::Sweep(const Vec3& from, const Vec3& to)
    {
        Hit none;
        float lift;
        const auto* cylinder = static_cast<const btCylinderShape*>(CurrentCylinder(lift));
        if (!cylinder) return none;
        const btVector3 up(0, lift, 0);
        const btTransform start(btMatrix3x3::getIdentity(), ToBullet(from) + up);
        const btTransform end(btMatrix3x3::getIdentity(), ToBullet(to) + up);
        if (statics.empty())
        {
            if (meetcharacters) SweepCharacters(cylinder, start, end, none);
            return none;
        }
        btVector3 low, high, low2, high2;
        cylinder->getAabb(start, low, high);
        cylinder->getAabb(end, low2, high2);
        low.setMin(low2);
        high.setMax(high2);
        // What only touches the swept bounds (the ground under a cylinder
        // raised off it, a wall beside it) is passed by: within the
        // library's tolerance of a touch it would not stop the sweep.
        const btVector3 inset(Touch, Touch, Touch);
        low += inset;
        high -= inset;
        const btVector3 direction = end.getOrigin() - start.getOrigin();
        SweepCallback callback(direction, direction.length());
        const bool lowered = from.x == to.x && from.z == to.z && to.y < from.y;
        if (lowered)
        {
            callback.feet = from.y;
            callback.drop = to.y - from.y;
        }
        for (const btCollisionObject* object : statics)
        {
            const btBroadphaseProxy* proxy = object->getBroadphaseHandle();
            if (proxy && !TestAabbAgainstAabb2(low, high, proxy->m_aabbMin, proxy->m_aabbMax)) continue;
            if (std::find(leaving.begin(), leaving.end(), object) != leaving.end())
            {
                // Falling out of ground it is held in, straight down into
                // the room found below, nothing of that ground holds it
                // (not the underside its rim is in).
                if (fallingout && lowered && !(to.y < fallfloor)) continue;
                // Of a triangle mesh it is being pushed out of, only the
                // triangles it stands in are passed by: the rest of it (the
                // floor under a ceiling of the same mesh) holds it as
                // separate ground would.
                SweepCylinderAgainstMesh(cylinder, start, end, object, callback, &callback.reach, Clearance);
                continue;
            }
            // A triangle mesh is swept triangle by triangle as the library
            // does, less those the cylinder cannot reach.
            if (SweepCylinderAgainstMesh(cylinder, start, end, object, callback, &callback.reach)) continue;
            if (SweepCylinderAgainstLargeConvex(cylinder, start, end, object, callback)) continue;
            btCollisionWorld::objectQuerySingle(cylinder, start, end, const_cast<btCollisionObject*>(object),
                                                object->getCollisionShape(), object->getWorldTransform(), callback,
                                                0);
        }
        if (!callback.found)
        {
            if (meetcharacters) SweepCharacters(cylinder, start, end, none);
            return none;
        }
        Hit hit;
        hit.fraction = static_cast<float>(callback.best);
        hit.point = FromBullet(callback.point);
        hit.normal = FromBullet(callback.normal);
        hit.face = FromBullet(callback.face);
        hit.object = callback.object;
        for (int n = 0; n < callback.count && hit.tiedcount < Hit::MaxTied; ++n)
        {
            if (callback.touched[n] == hit.object) continue;
            hit.tied[hit.tiedcount] = callback.touched[n];
            hit.tiedpoints[hit.tiedcount++] = FromBullet(callback.points[n]);
        }
        if (meetcharacters) SweepCharacters(cylinder, start, end, hit);
        return hit;
    }

    BulletCharacterController* BulletCharacterController::Blocking(Entity* other)
    {
        if (!other || !entity || other == entity || other->Hidden() ||
            other->GetPhysicsMode() != Entity::CharacterPhysics || !entity->physicsdriver)
            return nullptr;
        auto* them = dynamic_cast<BulletCharacterController*>(other->charactercontroller);
        if (!them || them == this || !them->collisionobject) return nullptr;
        // Two navigating characters are kept apart by their crowd, which
        // steers them round each other: stopped by each other as by walls
        // they jammed in a doorway.
        if (navigating && them->navigating) return nullptr;
        if (entity->physicsdriver->GetCollisionResponse(entity->GetCollisionType(), other->GetCollisionType()) !=
            Collision::Collide)
            return nullptr;
        return them;
    }

    float BulletCharacterController::Inside(const BulletCharacterController& them, const Vec3& p, Vec3& away) const
    {
        const Vec3 q = them.matrix.GetTranslation();
        const float mine = crouched ? crouchheight : height;
        const float theirs = them.crouched ? them.crouchheight : them.height;
        if (!(q.y < p.y + mine) || !(p.y < q.y + theirs)) return 0.0f;
        const float distance = std::hypot(p.x - q.x, p.z - q.z);
        away = Away(them, p);
        const float inside = radius + them.radius - distance;
        return std::isfinite(inside) ? inside : 0.0f;
    }

    Vec3 BulletCharacterController::Away(const BulletCharacterController& them, const Vec3& p) const
    {
        const Vec3 q = them.matrix.GetTranslation();
        const Vec3 apart(p.x - q.x, 0.0f, p.z - q.z);
        const float distance = apart.Length();
        if (distance > Tiny && std::isfinite(distance)) return apart / distance;
        // On the same spot: the later made goes one way and the earlier the
        // opposite one, along x for two made one after the other and turned
        // by the golden angle for each more made between them, so that
        // each of a crowd on one spot gets a way out of its own.
        const unsigned between = std::max(serial, them.serial) - std::min(serial, them.serial);
        const double turn = std::fmod(static_cast<double>(between - 1u) * 2.399963229728653, 6.283185307179586);
        const Vec3 way(static_cast<float>(std::cos(turn)), 0.0f, static_cast<float>(std::sin(turn)));
        return serial >= them.serial ? way : -way;
    }

    void BulletCharacterController::SweepCharacters(const btConvexShape* cylinder, const btTransform& start,
                                                    const btTransform& end, Hit& hit)
    {
        const btVector3 way = end.getOrigin() - start.getOrigin();
        const Vec3 level(static_cast<float>(way.x()), 0.0f, static_cast<float>(way.z()));
        if (!(level.Length() > Tiny)) return;
        float lift;
        CurrentCylinder(lift);
        const Vec3 from = FromBullet(start.getOrigin()) - Vec3(0.0f, lift, 0.0f);
        for (Entity* other : nearby)
        {
            BulletCharacterController* them = Blocking(other);
            if (!them) continue;
            // One it is already in (set into it, or within a touch) holds
            // it at once where it would go deeper: it may move out of it or
            // along it.
            Vec3 away;
            const float inside = Inside(*them, from, away);
            // Parting, it passes by those it overlaps or touches: it is
            // being parted from them, and one it presses into moves on in
            // turn, so a crowd spreads out from its middle (stopped by
            // those round it, the middle of a crowd on one spot stayed in
            // one another).
            if (separating && inside > -PartingTouch) continue;
            if (inside > -Touch)
            {
                if (level.Dot(away) < -Tiny * level.Length() && hit.fraction > 0.0f)
                {
                    hit = Hit();
                    hit.fraction = 0.0f;
                    hit.point = from - away * radius + Vec3(0.0f, lift, 0.0f);
                    hit.normal = away;
                    hit.face = away;
                    hit.object = them->collisionobject.get();
                    hit.character = true;
                }
                continue;
            }
            // Out of reach of the sweep (its axis further from the other's
            // than the two radii, or its heights apart) there is no cast to
            // make.
            const Vec3 q = them->matrix.GetTranslation();
            const float theirheight = them->crouched ? them->crouchheight : them->height;
            const float lowest = std::min(from.y, from.y + static_cast<float>(way.y()));
            if (!(q.y < lowest + 2.0f * lift + static_cast<float>(std::fabs(way.y())) + Touch) ||
                !(lowest < q.y + theirheight + Touch))
                continue;
            const Vec3 toward(q.x - from.x, 0.0f, q.z - from.z);
            const float span = level.Length();
            const float along = std::clamp(toward.Dot(level) / span, 0.0f, span);
            const Vec3 nearest = toward - level / span * along;
            const float reach = radius + them->radius + Skin + Touch;
            if (!(nearest.Dot(nearest) < reach * reach)) continue;
            float theirlift;
            btConvexShape* theirs = them->CurrentCylinder(theirlift);
            if (!theirs) continue;
            const btTransform at(btMatrix3x3::getIdentity(), ToBullet(q) + btVector3(0, theirlift, 0));
            btCollisionObject* object = them->collisionobject.get();
            object->setCollisionShape(theirs);
            object->setWorldTransform(at);
            btCollisionWorld::ClosestConvexResultCallback callback(start.getOrigin(), end.getOrigin());
            btCollisionWorld::objectQuerySingle(cylinder, start, end, object, theirs, at, callback, 0);
            if (!callback.hasHit()) continue;
            const float fraction = static_cast<float>(callback.m_closestHitFraction);
            if (!(fraction < hit.fraction) || !(fraction >= 0.0f)) continue;
            // Upright cylinders meet along the line between their axes,
            // as a wall that turns the move along it. Moving away from the
            // other's axis it is no touch.
            const Vec3 there = from + FromBullet(way) * fraction;
            Vec3 normal(there.x - q.x, 0.0f, there.z - q.z);
            const float length = normal.Length();
            normal = length > Tiny ? normal / length : -level / level.Length();
            if (!(level.Dot(normal) < 0.0f)) continue;
            hit = Hit();
            hit.fraction = fraction;
            hit.point = there - normal * radius + Vec3(0.0f, lift, 0.0f);
            hit.normal = normal;
            hit.face = normal;
            hit.object = object;
            hit.character = true;
        }
    }

    Vec3 BulletCharacterController::NoDeeper(const Vec3& p, const Vec3& move)
    {
        Vec3 left = move;
        // Twice round: a way out of one taken back into another is turned
        // again.
        for (int pass = 0; pass < 2; ++pass)
            for (Entity* other : nearby)
            {
                BulletCharacterController* them = Blocking(other);
                if (!them) continue;
                Vec3 away;
                if (!(Inside(*them, p, away) > -Touch)) continue;
                const float into = left.x * away.x + left.z * away.z;
                if (into < 0.0f)
                {
                    left.x -= away.x * into;
                    left.z -= away.z * into;
                }
            }
        return left;
    }

    BulletCharacterController::Hit BulletCharacterController::Cast(const Vec3& from, const Vec3& move)
    {
        // Swept a little further than asked, so that it stops that little
        // short of what is ahead: a sweep that starts touching a face is
        // not to be trusted along it.
        const float length = move.Length();
        if (!(length > Tiny)) return Hit();
        const Vec3 direction = move / length;
        Hit hit = Sweep(from, from + direction * (length + Skin));
        if (!hit.object) return hit;
        const float travel = std::clamp(hit.fraction * (length + Skin) - Skin, 0.0f, length);
        hit.fraction = travel / length;
        return hit;
    }

    bool BulletCharacterController::Open(const btVector3& low, const btVector3& high) const
    {
        // Whether a triangle of a mesh lies in the box.
        struct Any : btTriangleCallback
        {
            void processTriangle(btVector3*, int, int) override { found = true; }
            bool found = false;
        };
        for (const btCollisionObject* object : statics)
        {
            const btBroadphaseProxy* proxy = object->getBroadphaseHandle();
            if (proxy && !TestAabbAgainstAabb2(low, high, proxy->m_aabbMin, proxy->m_aabbMax)) continue;
            const btCollisionShape* shape = object->getCollisionShape();
            if (!shape || !shape->isConcave()) return false;
            btVector3 locallow, localhigh;
            btTransformAabb(low, high, 0, object->getWorldTransform().inverse(), locallow, localhigh);
            Any any;
            static_cast<const btConcaveShape*>(shape)->processAllTriangles(&any, locallow, localhigh);
            if (any.found) return false;
        }
        return true;
    }

    bool BulletCharacterController::Riser(const Hit& hit, const Vec3& from, float bottom, float limit)
    {
        const Vec3& surface = hit.face == Vec3() ? hit.normal : hit.face;
        Vec3 into(-surface.x, 0.0f, -surface.z);
        const float across = into.Length();
        if (!(surface.y > Tiny) || !(across > Tiny)) return false;
        into = into / across;
        // Steeper than the slope limit, the face reaches the limit within
        // this much of where it was met; past it (and the rim), on its top.
        const float slope = std::tan(std::clamp(maxslope, 1.0f, 89.0f) / 57.2957795f);
        const float way = std::min(std::max(limit - hit.point.y, 0.0f) / slope + Rim, 2.0f * radius);
        const Hit ahead = Cast(from, into * way);
        const Vec3 over = from + into * (way * ahead.fraction);
        const Hit top = Sweep(over, Vec3(over.x, bottom, over.z));
        return top.object && Walkable(top) && top.point.y <= limit;
    }

    // What one try of the move did.
    struct BulletCharacterController::Walk
    {
        Vec3 end;
        // It stands: on walkable ground, or held up by steep faces.
        bool landed = false;
        // The move along the ground was stopped or turned by something low
        // enough to step over, which it may not climb as it is.
        bool met = false;
        // The top of the cylinder where the move started, and the lowest
        // touch above it that held the moving cylinder back (over a raised
        // cylinder: a lintel, the edge of a ceiling over a step).
        float top = 0.0f;
        float overhead = std::numeric_limits<float>::infinity();
        Hit ground;
        // Touches of static ground that held the cylinder back or that it
        // came to rest on, with how far (towards the character), for the
        // step's records.
        static constexpr int MaxTouches = 16;
        Touched touches[MaxTouches];
        int touchcount = 0;

        // The body met and every other body touched at the same place.
        void Add(const Hit& hit, const Vec3& push)
        {
            Add(hit.object, hit.point, hit.normal, push);
            for (int n = 0; n < hit.tiedcount; ++n) Add(hit.tied[n], hit.tiedpoints[n], hit.normal, push);
        }

        void Add(const btCollisionObject* object, const Vec3& point, const Vec3& normal, const Vec3& push)
        {
            if (touchcount < MaxTouches) touches[touchcount++] = {object, point, normal, push};
        }
    };

    Vec3 BulletCharacterController::Slide(const Vec3& from, const Vec3& displacement, bool level, Walk* walk)
    {
        Vec3 p = from;
        Vec3 left = meetcharacters && !separating ? NoDeeper(from, displacement) : displacement;
        Vec3 previous;
        for (int n = 0; n < SlideSweeps && left.Length() > Tiny; ++n)
        {
            const Hit hit = Cast(p, left);
            if (!hit.object)
            {
                p += left;
                break;
            }
            p += left * hit.fraction;
            left = left * (1.0f - hit.fraction);
            Vec3 normal = hit.normal;
            if (walk && hit.point.y > walk->top + Touch) walk->overhead = std::min(walk->overhead, hit.point.y);
            if (level)
            {
                // Along the ground: up over a walkable face (keeping the
                // speed along the ground), round anything else as round a
                // wall. A touch on an edge is no walkable face.
                const bool onface = hit.face == Vec3() || hit.face.Dot(hit.normal) >= OnFace;
                if (Walkable(hit) && onface && normal.y > 0.0f)
                {
                    left.y = -(normal.x * left.x + normal.z * left.z) / normal.y;
                    continue;
                }
                normal.y = 0.0f;
                const float length = normal.Length();
                if (!(length > Tiny))
                {
                    // Straight above or below a level move: nothing to turn.
                    if (walk) walk->met = true;
                    break;
                }
                normal = normal / length;
                // Along a wall the move stays level: a slope it climbed
                // before gives it no way up the wall.
                left.y = 0.0f;
                // Met above the step height it stops a cylinder raised by
                // a step too: only what it met lower may be stepped over.
                // (What lies behind it does not tell: the next step of a
                // stair turning round may stand right behind the riser.)
                // Another character is no step.
                if (walk && !hit.character && hit.point.y <= p.y + stepheight + StepTolerance + Rim)
                    walk->met = true;
            }
            const float into = left.Dot(normal);
            if (into < 0.0f)
            {
                if (walk) walk->Add(hit, normal * -into);
                left -= normal * into;
            }
            // A little way off the face, so that the next sweep along it
            // does not start touching it. (Not off another character: that
            // unswept step could take it into a third; the sweep along a
            // character it touches only counts a move into it.)
            if (!hit.character) p += normal * Skin;
            left = Crease(left, previous, normal);
            previous = normal;
        }
        // Each sweep lets it no deeper into a character it is in, but the
        // steps off the faces it slid along may: such a move (off a wall it
        // walks along, into one standing at the other wall of a narrow
        // corridor) is not made, or walking and parting in turn would
        // squeeze it past, or push the other along.
        if (meetcharacters && !separating && p != from)
            for (Entity* other : nearby)
            {
                BulletCharacterController* them = Blocking(other);
                if (!them) continue;
                Vec3 away;
                const float before = Inside(*them, from, away);
                if (before > -Touch && Inside(*them, p, away) > std::max(before, 0.0f) + Tiny) return from;
            }
        return p;
    }

    BulletCharacterController::Walk BulletCharacterController::TryWalk(const Vec3& start, const Vec3& displacement,
                                                                        float up, float snap, bool stepping)
    {
        Walk walk;
        Vec3 p = start;
        walk.top = start.y + GetHeight();
        if (up > 0.0f)
        {
            // Straight up the cylinder meets only what lies over its top:
            // with nothing there (most of the time) it needs no sweep.
            const float top = p.y + GetHeight();
            const float reach = radius + Skin;
            if (Open(btVector3(p.x - reach, top - Rim, p.z - reach), btVector3(p.x + reach, top + up + Skin, p.z + reach)))
            {
                p.y += up;
            }
            else
            {
                const Hit hit = Cast(p, Vec3(0.0f, up, 0.0f));
                p.y += up * hit.fraction;
            }
        }
        const Vec3 along(displacement.x, 0.0f, displacement.z);
        if (along.Length() > Tiny)
        {
            // Along the ground other characters stop it as walls do.
            meetcharacters = true;
            p = Slide(p, along, true, &walk);
            meetcharacters = false;
        }
        const float target = start.y + displacement.y;
        walk.end = p;
        if (!(p.y > target)) return walk;

        if (stepping)
        {
            // Comes down on walkable ground it passed over (no higher than
            // the step height, nor than the feet it was raised to: not an
            // edge its rim met on the way, the edge of a step it was not
            // raised over where something hangs over the step), or counts
            // for nothing. A face too steep to stand on holds it there only
            // on its way up a step whose riser it is (a bevelled or sloped
            // riser, a rounded nosing): a steep face no higher than a step
            // does not stop the character.
            const float limit = std::min(start.y + stepheight + StepTolerance, p.y + Touch);
            const Hit hit = Sweep(p, Vec3(p.x, target - snap, p.z));
            if (!hit.object || hit.point.y > limit) return walk;
            if (!Walkable(hit) && !Riser(hit, p, target - snap, limit)) return walk;
            walk.end.y = p.y + (target - snap - p.y) * hit.fraction;
            walk.landed = true;
            walk.ground = hit;
            return walk;
        }

        // Down to the target height, sliding down steep faces.
        Vec3 left(0.0f, target - p.y, 0.0f);
        float share = 1.0f;
        bool steep = false;
        Vec3 previous;
        for (int n = 0; n < SlideSweeps && left.Length() > Tiny; ++n)
        {
            const Hit hit = Sweep(p, p + left);
            if (!hit.object)
            {
                p += left;
                left = Vec3();
                break;
            }
            p += left * hit.fraction;
            left = left * (1.0f - hit.fraction);
            if (Walkable(hit))
            {
                walk.landed = true;
                walk.ground = hit;
                // The ground held it this far above where it would have been.
                walk.Add(hit, Vec3(0.0f, std::max(p.y - target, 0.0f), 0.0f));
                left = Vec3();
                break;
            }
            steep = true;
            const float before = left.y;
            const Vec3& face = hit.normal;
            const float into = left.Dot(face);
            if (into < 0.0f)
            {
                walk.Add(hit, face * -into);
                // A face too steep to stand on pushes sideways only: the
                // character goes on falling, pushed off it.
                // (Bounded: a face this steep is no flatter than the slope
                // limit, short of a limit near 0.)
                const float across = std::sqrt(face.x * face.x + face.z * face.z);
                if (across > Tiny)
                    left += Vec3(face.x, 0.0f, face.z) * (-into / (across * std::max(across, MinAcross)));
                else
                    left -= face * into;
            }
            p += face * Skin;
            left = Crease(left, previous, hit.normal);
            previous = hit.normal;
            if (before < 0.0f) share *= std::max(left.y, before) / before;
            walk.ground = hit;
            if (share < HeldShare)
            {
                // Nothing but steep faces under it, and no way down.
                walk.landed = true;
                left = Vec3();
                break;
            }
        }
        walk.end = p;
        if (walk.landed || steep || !(snap > 0.0f)) return walk;
        // Standing, it keeps to walkable ground that falls away under it;
        // falling, it stands on walkable ground its feet come close to.
        const Hit hit = Sweep(p, Vec3(p.x, p.y - snap, p.z));
        if (hit.object && Walkable(hit))
        {
            walk.end.y = p.y - snap * hit.fraction;
            walk.landed = true;
            walk.ground = hit;
        }
        return walk;
    }

    void BulletCharacterController::MoveOnStaticGround(const Vec3& displacement, bool rising, bool grounded)
    {
        const Vec3 start = matrix.GetTranslation();
        const Vec3 along(displacement.x, 0.0f, displacement.z);
        const float length = along.Length();
        // Falling, feet that come this close to walkable ground stand on it.
        const float snap = rising ? 0.0f : grounded ? std::max(GroundReach, length * 1.05f) : LandingReach;
        const float up = std::max(displacement.y, 0.0f);
        Walk walk = TryWalk(start, displacement, up + (rising ? 0.0f : Clearance), snap, false);
        if (walk.met && !rising && stepheight > 0.0f)
        {
            // Raised by the step height the cylinder may pass over a step;
            // held back by what hangs over the step (the edge of a ceiling,
            // a lintel), raised as far as the room under it allows.
            const Vec3 direction = length > 0.0f ? along / length : Vec3();
            const float plain = (walk.end - start).Dot(direction);
            float raise = stepheight + StepTolerance;
            for (int attempt = 0; attempt < StepAttempts; ++attempt)
            {
                Walk stepped = TryWalk(start, displacement, up + raise, snap, true);
                const float further = (stepped.end - start).Dot(direction);
                // Lowered under what hangs over the step, it counts only
                // where nothing held its head back again: the touch that
                // told the room may lie anywhere up the face it met (the
                // front of a ceiling), and a head held back over the riser
                // would leave it on the riser's edge, in the air.
                const bool clear = attempt == 0 || !(stepped.overhead < stepped.top + up + raise - Touch);
                if (stepped.landed && clear && further > plain + Further)
                {
                    walk = stepped;
                    break;
                }
                const float room = stepped.overhead - stepped.top - Skin;
                if (!(room < raise - Touch) || !(room > Clearance)) break;
                raise = room;
            }
        }
        matrix.t = Vec4(walk.end, 1.0f);
        // The ground it came to rest on is touched even where nothing held
        // it back (it followed the ground down, or stepped up onto it).
        if (walk.landed && walk.ground.object && Walkable(walk.ground))
            walk.Add(walk.ground, Vec3(0.0f, std::max(walk.end.y - (start.y + displacement.y), 0.0f), 0.0f));
        for (int n = 0; n < walk.touchcount; ++n)
        {
            const Touched& t = walk.touches[n];
            AddTouch(t.object, t.point, t.normal, t.push);
        }
        if (!walk.landed || rising) return;
        airborne = false;
        BulletBody* body = BodyOf(walk.ground.object);
        if (body && body->entity)
        {
            stepground = body;
            groundvelocity = body->entity->GetPointVelocity(walk.ground.point);
        }
    }

    void BulletCharacterController::AddTouch(const btCollisionObject* object, const Vec3& point, const Vec3& normal,
                                             const Vec3& push)
    {
        if (!object) return;
        for (Touched& t : touched)
        {
            if (t.object != object) continue;
            if (push.Length() > t.push.Length()) t = {object, point, normal, push};
            return;
        }
        touched.push_back({object, point, normal, push});
    }

    void BulletCharacterController::RecordTouches()
    {
        for (const Touched& t : touched)
        {
            BulletBody* body = BodyOf(t.object);
            if (!body || !entity || !entity->body || !entity->physicsdriver) continue;
            entity->physicsdriver->AddCollision(entity->body, body, t.point, t.normal,
                                                ContactSpeed(t.object, t.point, t.normal), 0);
        }
        touched.clear();
    }

    bool BulletCharacterController::Overlap(const btCollisionObject* object, const Vec3& p, Vec3& low, Vec3& high,
                                            float& deepest, bool note)
    {
        std::vector<Hit>& hits = contacthits;
        hits.clear();
        Contacts(0.0f, GetHeight(), object, hits);
        bool inside = false;
        // A triangle through the cylinder's middle tells no side: it is
        // heeded only where nothing else of the ground is (a lone plate);
        // the rest of a thin wall whose face runs through the middle puts
        // the character out on the nearer side.
        for (int pass = 0; pass < 2 && !inside; ++pass)
            for (const Hit& hit : hits)
            {
                if (!(hit.depth > Clearance * 0.5f)) continue;
                Vec3 n = hit.normal;
                float depth = hit.depth;
                if (hit.triangle && Under(hit, p))
                {
                    // A floor it sank into, under its middle: a triangle has
                    // no inside, so the way out is along its face, to the
                    // side the cylinder's middle is on, as far as the
                    // cylinder reaches behind it. (A triangle off the middle,
                    // a thin rail through its body, it leaves the way the
                    // contact says, sideways.)
                    n = hit.face;
                    const Vec3 middle = p + Vec3(0.0f, GetHeight() * 0.5f, 0.0f);
                    const float side = n.Dot(middle - hit.corners[0]);
                    if (std::fabs(side) < Touch && pass == 0) continue;
                    if (side < 0.0f) n = -n;
                    Vec3 inmost = middle + Vec3(0.0f, n.y > 0.0f ? -GetHeight() * 0.5f : GetHeight() * 0.5f, 0.0f);
                    const Vec3 across(n.x, 0.0f, n.z);
                    if (across.Length() > Tiny) inmost -= across / across.Length() * radius;
                    depth = n.Dot(hit.corners[0] - inmost);
                    if (!(depth > Clearance * 0.5f)) continue;
                }
                else if (pass == 1)
                {
                    continue;
                }
                inside = true;
                deepest = std::max(deepest, depth);
                // Out onto walkable ground, sideways out of steep ground,
                // down from under it.
                if (n.y >= 0.001f)
                {
                    if (Walkable(hit))
                        n = Vec3(0.0f, 1.0f, 0.0f);
                    else
                        n.y = 0.0f;
                }
                const float across = n.Length();
                if (note && across > Tiny) AddTouch(object, hit.point, n / across, n * depth);
                low = Math::Min(low, n * depth);
                high = Math::Max(high, n * depth);
            }
        return inside;
    }

    void BulletCharacterController::LeaveStaticGround()
    {
        const Vec3 p = matrix.GetTranslation();
        // Placed elsewhere or in another posture since the latest step:
        // nothing is known to be clear.
        if (!cleared || p != leftat || crouched != leftcrouched) clear.clear();
        std::vector<Clear>& still = stillclear;
        still.clear();
        stuck.clear();
        leaving.clear();
        Vec3 low, high;
        float deepest = 0.0f;
        for (const btCollisionObject* object : statics)
        {
            const btBroadphaseProxy* proxy = object->getBroadphaseHandle();
            const btVector3 a = proxy ? proxy->m_aabbMin : btVector3(0, 0, 0);
            const btVector3 b = proxy ? proxy->m_aabbMax : btVector3(0, 0, 0);
            const Clear now{object, object->getCollisionShape(), object->getUpdateRevisionInternal(), a, b};
            const auto known = std::find_if(clear.begin(), clear.end(), [&](const Clear& c) {
                return c.object == now.object && c.shape == now.shape && c.revision == now.revision &&
                       c.low == now.low && c.high == now.high;
            });
            if (known != clear.end())
            {
                still.push_back(now);
                continue;
            }
            Vec3 outlow, outhigh;
            if (Overlap(object, p, outlow, outhigh, deepest, true))
            {
                // Pushed both ways along the ground by one mesh (the two
                // faces of a thin wall of it through its body, each pushing
                // it to the side of it its middle is on), it goes out the
                // nearer way, past the far face too: to the side its
                // middle is on. The two pushes together held it in the
                // wall, and one face's push alone left it in the other.
                const btCollisionShape* shape = object->getCollisionShape();
                if (shape && shape->isConcave())
                    for (float Vec3::*axis : {&Vec3::x, &Vec3::z})
                    {
                        const float back = -(outlow.*axis), ahead = outhigh.*axis;
                        if (!(back > Touch) || !(ahead > Touch)) continue;
                        const float up = std::max(ahead, 2.0f * radius - back);
                        const float down = std::max(back, 2.0f * radius - ahead);
                        outlow.*axis = down < up ? -down : 0.0f;
                        outhigh.*axis = down < up ? 0.0f : up;
                    }
                low = Math::Min(low, outlow);
                high = Math::Max(high, outhigh);
                leaving.push_back(object);
                stuck.push_back(now);
            }
            else
            {
                still.push_back(now);
            }
        }
        clear.swap(still);
        // Out of the ground it is in (whose sweeps would only hold it
        // there) as far as the rest lets it go.
        const Vec3 push = low + high;
        const Vec3 middle(0.0f, GetHeight() * 0.5f, 0.0f);
        if (push != Vec3())
        {
            matrix.t = Vec4(Slide(p, push, false, nullptr), 1.0f);
            // Pushed no less deep into the ground it is in (into more of
            // the same mesh, from which the next step would push it back)
            // it has found no way out: it stays. Nor is a way out one its
            // middle takes across the ground (through a thin wall, past a
            // spike): the next step would push it on to the far side.
            const Vec3 q = matrix.GetTranslation();
            float after = 0.0f;
            Vec3 unused, unused2;
            const float moved = (q - p).Length();
            if (moved >= Touch)
                for (const Clear& c : stuck) Overlap(c.object, q, unused, unused2, after, false);
            if (!(after < deepest - Touch) ||
                (moved >= Touch && Crosses(p + middle, q + middle + (q - p) / moved * Clearance)))
                matrix.t = Vec4(p, 1.0f);
        }
        leaving.clear();
        // Held where it is (pushed every way at once, or into the rest of
        // the ground), it is left to its sweeps, which let it move out but
        // not further in, until the ground changes again; with room below
        // its middle it falls out through the ground it is in, which its
        // sweeps in this step pass by.
        if ((matrix.GetTranslation() - p).Length() < Touch)
        {
            // (Falling out, it is looked at again in the next step.)
            if (!stuck.empty() && FallsOut(p))
            {
                for (const Clear& c : stuck) leaving.push_back(c.object);
                pushedout = true;
                fallingout = true;
            }
            else
            {
                clear.insert(clear.end(), stuck.begin(), stuck.end());
            }
        }
        else
        {
            pushedout = true;
        }
    }

    bool BulletCharacterController::Crosses(const Vec3& from, const Vec3& to) const
    {
        const btTransform a(btMatrix3x3::getIdentity(), ToBullet(from));
        const btTransform b(btMatrix3x3::getIdentity(), ToBullet(to));
        for (const btCollisionObject* object : statics)
        {
            const btCollisionShape* shape = object->getCollisionShape();
            if (!shape) continue;
            btCollisionWorld::ClosestRayResultCallback callback(a.getOrigin(), b.getOrigin());
            // A face is crossed going into it, from its front: not out of a
            // wall its middle is in.
            callback.m_flags |= btTriangleRaycastCallback::kF_FilterBackfaces;
            btCollisionWorld::rayTestSingle(a, b, const_cast<btCollisionObject*>(object), shape,
                                            object->getWorldTransform(), callback);
            if (callback.hasHit()) return true;
        }
        return false;
    }

    bool BulletCharacterController::FallsOut(const Vec3& p)
    {
        const Vec4 at = matrix.t;
        const float middle = GetHeight() * 0.5f;
        const float most = GetHeight() + stepheight;
        bool falls = false;
        for (int n = 1; n <= FallProbes; ++n)
        {
            const Vec3 q(p.x, p.y - most * static_cast<float>(n) / FallProbes, p.z);
            matrix.t = Vec4(q, 1.0f);
            bool free = true;
            float deepest = 0.0f;
            Vec3 low, high;
            for (const btCollisionObject* object : statics)
                if (Overlap(object, q, low, high, deepest, false))
                {
                    free = false;
                    break;
                }
            if (!free) continue;
            // The first free place below: reached only where the middle
            // crosses nothing on its way down (not through a floor).
            falls = !Crosses(p + Vec3(0.0f, middle, 0.0f), q + Vec3(0.0f, middle - Clearance, 0.0f));
            fallfloor = q.y;
            break;
        }
        matrix.t = at;
        return falls;
    }
}
