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
    // 1/60 s and works out its contacts with Bullet's queries on the main
    // thread, after the library step:
    // - the bodies near it come from a broadphase box test and the other
    //   characters from the world's controller list;
    // - the ground is found by a convex sweep of its cylinder from a little
    //   above its step height down to just below its feet;
    // - contacts come from contactPairTest with each nearby body, made in two
    //   bands of the cylinder split at the step height: Bullet gives one
    //   penetration point per pair of convex shapes, and the bands make sure
    //   a face above the step height is always met above it (a wall blocks,
    //   a riser below the step height does not); where the upper band would
    //   be lifted through its cut onto a top just above the step height,
    //   the whole cylinder's contact with that body is taken instead;
    //   a contact the library reports off the band is dropped; on a
    //   triangle mesh a contact is steep when the triangle's own face is;
    // - on static ground the cylinder is also lowered from a little above
    //   its step height: a walkable top it comes down on makes the steep
    //   faces below it a riser (without such a top a steep face pushes like
    //   a wall), a character sunk into static ground is lifted out of it
    //   (onto walkable ground by at most a step, by steep ground no higher
    //   than it was), and a lift by ground contacts that has no ground under
    //   it is taken back. On a triangle mesh a seam, a slope steeper than
    //   the character may climb or a pit narrower than the character thus
    //   never lets it through the surface or throws it off the ground;
    // - other characters are kept apart by distance.
    //
    // An idle character on still ground sleeps; one standing on a body that
    // moves stays awake and is carried. The body it stands on (its ground)
    // knows it: moving, hiding or freeing that body, or the body moving on
    // under it, wakes a sleeping character, which then falls or is carried.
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
            Vec3 normal;
            // The face of the triangle met on a triangle mesh, facing up
            // (zero on other shapes): it tells walkable from steep where
            // the normal at an edge lies anywhere between two faces.
            Vec3 face;
            float depth = 0.0f;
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
        // and takes the ground's velocity. The position is not changed.
        virtual bool FindGround();
        // Resolves the contacts with every nearby entity into pushmin and
        // pushmax, pushes bodies and characters and records the contacts.
        virtual void Move();
        // The highest walkable hit between the feet and from.
        virtual bool SelectGroundContact(const Vec3& from, const Vec3& to, PickInfo& pick);
        virtual void FindNearbyEntities();
        virtual void ReservedCall(int a, int b);

        // Makes the two query cylinders (standing and crouched) and, when
        // the entity has a world with a Bullet simulation, the collision
        // object that carries them through the queries.
        void Setup(float radius, float height, float crouchheight);
        // The cylinder of the current posture and the height of its centre
        // above the feet.
        btConvexShape* CurrentCylinder(float& lift);

        Vec3 pushmin;
        Vec3 pushmax;
        // World units per second.
        Vec3 velocity;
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

    private:
        BulletSimulation* GetSimulation() const;
        // Stands on another body (or none): leaves the old one's riders and
        // joins the new one's.
        void SetGround(BulletBody* body);
        // Whether a library body takes part in this controller's casts.
        bool Accepts(const btCollisionObject* object) const;
        // The penetrations of a cylinder band (from low to high above the
        // feet) with a library body.
        void Contacts(float low, float high, const btCollisionObject* other, std::vector<Hit>& hits);
        // Replaces the walkable contacts of the upper band (hits from first
        // on) that come from its cut at split by the side contact of the
        // whole cylinder (0 to top) with the same body, when it has one.
        void Uncut(std::vector<Hit>& hits, size_t first, float split, float top, const btCollisionObject* other);
        // Places the feet on the static ground under them after the
        // contacts' pushes (see the class comment); whether it moved them.
        bool Support();
        // Lowers the cylinder onto static ground from a little above its
        // step height down to the given depth below the feet: the height
        // of the first touch over the feet (no higher than a step; below
        // them when negative) and the touch.
        bool Lower(float below, float& rise, Hit& touch);
        void MoveAgainstBody(Entity* other);
        void MoveAgainstCharacter(Entity* other);
        // Inclination in degrees of a surface with this unit normal.
        static float Inclination(const Vec3& normal);

        // The hits of the latest cast (shared by the cast and the ground
        // selection).
        std::vector<Hit> casthits;
        // The walkable body found under the character in the running step.
        BulletBody* stepground = nullptr;
        // The height of the walkable top the lowered cylinder comes down
        // on in the running step (no higher than a step): steep faces
        // below it are its riser. Found when first asked for.
        float StepTop();
        float steptop = 0.0f;
        bool steptopknown = false;
        // How far the static ground's contacts lifted the feet this step,
        // and whether a steep static face met the cylinder below the step
        // height: then the feet are placed on the ground under them.
        float raised = 0.0f;
        bool sunk = false;
        friend struct CastCallback;
        friend struct RayCallback;
        friend struct SupportCallback;
    };
}
