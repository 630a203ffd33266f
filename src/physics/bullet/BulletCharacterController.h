#pragma once

#include "physics/CharacterController.h"

#include <btBulletCollisionCommon.h>

#include <memory>
#include <vector>

namespace Quorvane
{
    class BulletBody;
    class BulletSimulation;
    class PickInfo;

    // The Bullet back end of CharacterController. The character is not a
    // simulated library body: each step it integrates its own velocity at
    // 1/60 s and moves with Bullet's queries on the main thread, after the
    // library step.
    //
    // Static ground (the library's static bodies: primitives and brushes of
    // mass 0, triangle meshes) is met only through convex sweeps of the
    // character's cylinder, so the character never enters it:
    // - it moves the way sweep-based controllers do: raised a little off
    //   the ground, moved along the ground sliding along what it meets, and
    //   lowered onto the ground again. Where that move met something, it is
    //   tried again raised by the step height (not while rising): a step is
    //   climbed when the cylinder fits above it and comes down on walkable
    //   ground no higher than the step height, or on the riser of such a
    //   step where that riser is a face too steep to stand on (a bevel, a
    //   rounded nosing): it holds the character on its way up. Under
    //   something hanging over the step (a ceiling, a lintel) it is raised
    //   as far as the room there allows. The move that gets further is
    //   kept. Standing, it keeps to walkable ground that falls away under it
    //   as steeply as it may climb; falling, feet that come within a
    //   hundredth of walkable ground stand on it;
    // - walkable or steep is read from the surface met: of the faces through
    //   the point touched (of a triangle mesh, of a box or hull), the one
    //   that faces most upwards (an edge of a top counts as the top,
    //   whichever triangle the library reported, however large); held from
    //   below on an edge of steep faces only, by the touch's own normal;
    // - coming down on steep ground it slides along it, so it falls down
    //   slopes it may not stand on; held by steep faces that leave it no way
    //   down (a crease) it stands; with nothing under it it falls (lowered
    //   straight down, only what its bottom meets holds it, not a touch up
    //   its side);
    // - static ground that appears around it, or that it is placed into,
    //   pushes it out through the ways the rest of the static ground leaves
    //   (a floor it sank into lifts it, a thin piece through its body pushes
    //   it aside); ground that holds it on every side is left to the sweeps,
    //   which let it out but not further in. It is pushed out only into
    //   free space: never where its middle would cross the ground on the
    //   way (through a thin wall, past a spike). Held where nothing is
    //   under its middle but free room below, it falls out downwards (put
    //   in a hole narrower than itself, it drops through). Being pushed out
    //   gives it no speed.
    //
    // Other characters stop its moves along the ground as walls do: the
    // move is swept against their cylinders too (by the library's cast) and
    // turned along them, and one it already overlaps (set into it) lets it
    // move out or along but not deeper. One that overlaps others moves in
    // its own step by half of each overlap, away from each (the sum of
    // those ways out, so one in the middle of a crowd waits for those round
    // it), passing by those it overlaps or touches (which it presses on in
    // turn) and stopped by the rest; two on the same spot take opposite ways
    // of their own, set by the order they were made in, so a crowd on one
    // spot spreads out. Its whole move in a step, walking and parting, is no
    // longer than its walk or than its walking pace (an idle one's 1.4 units
    // a second); a wall that turns the way out far off its course holds it
    // instead of sliding it along (pressed to a wall by one passing, it is
    // not pushed along). A walk that the steps off the faces it slid along
    // would take deeper into another is not made. It gains no speed from
    // parting. However many push from behind, none goes into another. Two
    // navigating characters are kept apart by their crowd instead.
    //
    // Bodies that move (dynamic bodies, platforms) are met by contacts
    // after the move, as the library reports them: they push the character
    // (half the penetration against a body, which is shoved on ahead, up to
    // the character's speed, in proportion to the masses) and it stands on
    // the upward ones; those pushes are swept against static ground and
    // other characters too, so a body pressing the character into the
    // floor or a wall is held there by it, never through.
    //
    // Placed elsewhere (its position or matrix set, moved, given a parent)
    // it starts there from rest: the speed it had is gone.
    //
    // A body the library moves carries the character standing on it as far
    // as it moved in each step (its pose before and after, not its
    // velocity), turning its heading with it, swept against static ground;
    // the character's own velocity is kept apart from the one it is carried
    // at, which it keeps once it leaves the body. A body that flew apart in
    // the step carries nobody. On a body it stands with the rim of its
    // cylinder on the face, as on static ground.
    //
    // An idle character on still ground sleeps; one standing on a body that
    // carried it in its last few steps stays awake and is carried. The body it stands on
    // (its ground) knows it: moving, hiding or freeing that body, or the
    // body moving on under it, wakes a sleeping character, which then falls
    // or is carried. A moving body that reaches a sleeping character wakes
    // it too.
    class BulletCharacterController : public CharacterController
    {
    public:
        // Speed below which an idle character on still ground sleeps, and
        // above which ground moving under a sleeping character wakes it.
        static constexpr float SleepSpeed = 0.01f;

        // The library's contacts and hits as the movement reads them.
        struct Hit
        {
            Vec3 point;
            // Unit, towards the character (against a sweep).
            Vec3 normal;
            // The surface met, facing the character (zero where the library
            // gives no more than the normal): a triangle's own face, or the
            // face of a box or hull through the point that faces most
            // upwards. It tells walkable from steep where the normal at an
            // edge lies anywhere between faces.
            Vec3 face;
            float depth = 0.0f;
            // Of a sweep: the share of its way done before the touch.
            float fraction = 1.0f;
            // Of a sweep: other bodies touched at the same place (where two
            // floor slabs meet), with the points touched.
            static constexpr int MaxTied = 3;
            const btCollisionObject* tied[MaxTied] = {};
            Vec3 tiedpoints[MaxTied];
            int tiedcount = 0;
            // Of a sweep: the cylinder of another character was met.
            bool character = false;
            // Of a contact with a triangle of a mesh: its corners.
            bool triangle = false;
            Vec3 corners[3];
            const btCollisionObject* object = nullptr;
        };

        BulletCharacterController();
        // Leaves the riders of its ground.
        ~BulletCharacterController() noexcept(false) override;

        void AddForce(const Vec3& force) override;
        Vec3 GetVelocity() override;
        // One step of movement (see the class comment).
        void UpdatePhysics() override;

        // World space, or the entity's own space when local is set.
        virtual Vec3 GetVelocity(bool local);
        virtual void ReservedSet(bool value);
        virtual int ReservedGet();
        // Five vertical rays (centre and four at the radius) and the ground
        // contact among their hits; the step does not use it.
        virtual bool RayCastPick(const Vec3& from, const Vec3& to, PickInfo& pick);
        // A sweep of the current cylinder and the ground contact among its
        // hits.
        virtual bool ConvexCastPick(const Vec3& from, const Vec3& to, PickInfo& pick);
        // Walkable ground at or above the feet below the character: lands it
        // and takes the ground's velocity. The position is not changed; the
        // step finds its ground with its own move.
        virtual bool FindGround();
        // Resolves the contacts with every nearby entity into pushmin and
        // pushmax, pushes bodies and characters and records the contacts.
        virtual void Move();
        // The highest walkable hit between the feet and from.
        virtual bool SelectGroundContact(const Vec3& from, const Vec3& to, PickInfo& pick);
        // The entities the step meets by contacts (bodies that are not
        // static ground, triggers, characters) and the static ground the
        // cylinder may sweep against this step.
        virtual void FindNearbyEntities();
        virtual void ReservedCall(int a, int b);

        // Makes the two query cylinders (standing and crouched) and, when
        // the entity has a world with a Bullet simulation, the collision
        // object that carries them through the queries (again when the
        // sizes change).
        void Setup(float radius, float height, float crouchheight);
        // The cylinder of the current posture and the height of its centre
        // above the feet: made again first when the sizes were set to
        // others a character can have since.
        btConvexShape* CurrentCylinder(float& lift);

        Vec3 pushmin;
        Vec3 pushmax;
        // World units per second.
        Vec3 velocity;
        // The entities near it in the running step; once the contacts'
        // scripts have run, those they left alive (see Move).
        std::vector<Entity*> nearby;
        // Carries the current cylinder through contact queries; never in
        // the library world. Null without a world.
        std::unique_ptr<btCollisionObject> collisionobject;
        Vec3 groundvelocity;
        // Upright cylinders standing on the position.
        std::unique_ptr<btCylinderShape> standcylinder;
        std::unique_ptr<btCylinderShape> crouchcylinder;
        // The body the character stood on at its latest step, which lists
        // it among its riders; null while airborne. The body clears it when
        // it wakes its riders or goes away.
        BulletBody* ground = nullptr;

    protected:
        // Takes away its speed, and what it was carried at.
        void Placed() override;

    private:
        // What one try of the move against static ground did.
        struct Walk;

        // Steps a second: the character's step is 1/60 s.
        static constexpr float StepRate = 60.0f;
        // How far over its step height a step is still climbed.
        static constexpr float StepTolerance = 0.01f;
        // The engine body of a library body (null for one of the
        // character's own queries).
        static BulletBody* BodyOf(const btCollisionObject* object);
        static bool Finite(const Vec3& v);

        BulletSimulation* GetSimulation() const;
        // Stands on another body (or none): leaves the old one's riders and
        // joins the new one's.
        void SetGround(BulletBody* body);
        // Whether a library body takes part in this controller's casts.
        bool Accepts(const btCollisionObject* object) const;
        // Whether a library body is static ground for this character.
        bool IsStaticGround(const btCollisionObject* object) const;
        // Whether the character rides a body the library moves (the one it
        // stood on at its latest step): how far that body carried its feet
        // in the library's step just taken, and by how many degrees it
        // turned its heading.
        bool Carry(Vec3& carry, float& turn);
        // Whether that body moved the character (asleep on it) in the step.
        bool Carried();
        // How far the feet lie below where the cylinder lowered onto the body
        // it stands on in the running step meets it (0 where it does not).
        float Sunk(const Vec3& feet);

        // The movement against static ground (BulletCharacterSweeps.cpp).
        // The first touch of the cylinder swept from feet at from to feet at
        // to; fraction 1 and no object when nothing is in the way.
        Hit Sweep(const Vec3& from, const Vec3& to);
        // The same for a move that is to stop a little short of what it
        // meets; the fraction is of the move.
        Hit Cast(const Vec3& from, const Vec3& move);
        // Whether no static ground lies in the box (world space): no convex
        // body's bounds reach into it, no triangle of a mesh.
        bool Open(const btVector3& low, const btVector3& high) const;
        // Whether a steep face the cylinder came down on (feet lowered from
        // from towards bottom) is the riser of a step: carried on into it,
        // raised as it is, as far as such a face can run below the limit,
        // the cylinder comes down on walkable ground no higher than the
        // limit.
        bool Riser(const Hit& hit, const Vec3& from, float bottom, float limit);
        // Moves the feet from the start by the displacement for the step
        // (see the class comment): the end, whether it stands, and what it
        // stands on.
        void MoveOnStaticGround(const Vec3& displacement, bool rising, bool grounded);
        // One try: raised by up, moved by the horizontal displacement,
        // lowered to the target height (and down to snap below it to find
        // the ground); with stepping it counts only on walkable ground.
        Walk TryWalk(const Vec3& start, const Vec3& displacement, float up, float snap, bool stepping);
        // Moves the feet by the displacement, sliding along what it meets:
        // along steep faces horizontally when level, over walkable ones.
        Vec3 Slide(const Vec3& from, const Vec3& displacement, bool level, Walk* walk);
        // Pushes the cylinder out of static ground it overlaps at the start
        // of the step (ground made or moved around it, or it was placed
        // there), through what the rest of the static ground leaves free.
        void LeaveStaticGround();
        // Whether the cylinder with its feet at p lies in static ground
        // deeper than the clearance: the ways out of it gathered into low
        // and high, the deepest overlap into deepest, and with note, the
        // touches noted.
        bool Overlap(const btCollisionObject* object, const Vec3& p, Vec3& low, Vec3& high, float& deepest,
                     bool note);
        // Notes a touch of static ground in the running step: each body
        // once, with its largest push (towards the character).
        void AddTouch(const btCollisionObject* object, const Vec3& point, const Vec3& normal, const Vec3& push);
        // Records the step's touches of static ground for its dispatch:
        // each with its unit normal and the speed the character met it at.
        void RecordTouches();
        // Whether a moving body reaches the sleeping character.
        bool Reached();
        // Whether the surface met may be stood on.
        bool Walkable(const Hit& hit) const;
        // Of the nearby entities, another character this one meets as a
        // wall: awake or asleep, shown, colliding with it, and not both
        // navigating. Null for any other.
        BulletCharacterController* Blocking(Entity* other);
        // How far the cylinder with its feet at p lies in another
        // character's (its axis that much nearer than the two radii, their
        // heights overlapping; 0 or less when apart), and the level unit
        // way out of it.
        float Inside(const BulletCharacterController& them, const Vec3& p, Vec3& away) const;
        // The level unit way out of another character for the cylinder
        // with its feet at p: away from the other's axis, or for two on the
        // same spot a way of that pair's own, opposite for the other one
        // (set by the order the two were made in).
        Vec3 Away(const BulletCharacterController& them, const Vec3& p) const;
        // Whether the segment goes into the nearby static ground: through
        // the front of a triangle of a mesh, or into a primitive.
        bool Crosses(const Vec3& from, const Vec3& to) const;
        // Whether the cylinder held in static ground with its feet at p has
        // free room straight below, no further than its height and a step,
        // that its middle reaches without crossing the ground: it falls out
        // of the ground it is in that way (as low as fallfloor).
        bool FallsOut(const Vec3& p);
        // The first touch of the cylinder swept from feet at from to feet
        // at to with the characters it does not overlap yet, into hit where
        // it comes before the hit's own fraction.
        void SweepCharacters(const btConvexShape* cylinder, const btTransform& start, const btTransform& end,
                             Hit& hit);
        // The move less what goes further into the characters the cylinder
        // at p already overlaps (set into one another): it may move out of
        // them or along them, not deeper.
        Vec3 NoDeeper(const Vec3& p, const Vec3& move);

        // The penetrations of the cylinder (from low to high above the
        // feet) with a library body, normals towards the character.
        void Contacts(float low, float high, const btCollisionObject* other, std::vector<Hit>& hits);
        // The speed at which the character and a library body come together
        // at a point along the contact's unit normal (towards the
        // character), as a contact between two bodies gives it: positive
        // while they close in.
        float ContactSpeed(const btCollisionObject* object, const Vec3& point, const Vec3& normal) const;
        void MoveAgainstBody(Entity* other);
        void MoveAgainstCharacter(Entity* other);
        // Inclination in degrees of a surface with this unit normal.
        static float Inclination(const Vec3& normal);

        // The hits of the latest cast (shared by the cast and the ground
        // selection).
        std::vector<Hit> casthits;
        // The static ground near the character this step.
        std::vector<const btCollisionObject*> statics;
        // Static ground the cylinder was found clear of, as it was then: it
        // is looked at again once it moved, changed or the character was
        // placed elsewhere or changed posture.
        struct Clear
        {
            const btCollisionObject* object;
            const btCollisionShape* shape;
            int revision;
            btVector3 low;
            btVector3 high;
        };
        std::vector<Clear> clear;
        // Kept from step to step for their room.
        std::vector<Clear> stillclear;
        std::vector<Clear> stuck;
        std::vector<Hit> contacthits;
        // The velocity the character came into the running step with (its
        // ground's included): its contacts' speeds are taken from it.
        Vec3 arrival;
        // Static ground the cylinder is being pushed out of: its sweeps
        // pass through it.
        std::vector<const btCollisionObject*> leaving;
        // Whether it falls out of the ground it is held in (see FallsOut)
        // in the running step: lowered straight down no lower than the feet
        // of the free place found, that ground does not hold it.
        bool fallingout = false;
        float fallfloor = 0.0f;
        // Whether the latest step ended on the ground.
        bool stood = false;
        // Whether the running step pushed it out of static ground.
        bool pushedout = false;
        // World units per second its ground carried it at in the latest
        // step (part of velocity), and for how many steps (up to a few) it
        // has not been carried.
        Vec3 carriedvelocity;
        int stillsteps = 0;
        // Where the library had its ground at the end of the latest step.
        btTransform groundpose = btTransform::getIdentity();
        // Where the latest step left the feet, and in which posture.
        Vec3 leftat;
        bool leftcrouched = false;
        bool cleared = false;
        // The body found under the character in the running step, and
        // whether it stands on a body met by contacts.
        BulletBody* stepground = nullptr;
        bool onbody = false;
        // How far the running step's move may take the feet.
        float reach = 0.0f;
        // The static ground touched in the running step.
        struct Touched
        {
            const btCollisionObject* object;
            Vec3 point;
            // Unit, towards the character.
            Vec3 normal;
            Vec3 push;
        };
        std::vector<Touched> touched;
        // Whether the running sweeps meet other characters too: the walk
        // along the ground, the pushes and the parting do, the way up and
        // down does not (a character coming down on another's head is
        // parted from it sideways).
        bool meetcharacters = false;
        // How the running step parts it from the characters it overlaps:
        // the sum of half of each overlap along its way out, and the
        // deepest overlap.
        Vec3 parting;
        float overlapped = 0.0f;
        // Whether the running sweeps part it from the characters it
        // overlaps: they pass by those it overlaps or touches and are
        // stopped by the others.
        bool separating = false;
        // Its place in the order characters were made in.
        unsigned serial = 0;
        // The radius, height and crouch height the cylinders were made of.
        Vec3 cylinders;
        friend struct CastCallback;
        friend struct RayCallback;
    };
}
