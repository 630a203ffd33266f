#pragma once

#include "physics/Body.h"

#include <btBulletDynamicsCommon.h>

#include "foundation/OnDemand.h"

#include <memory>
#include <vector>

namespace Quorvane
{
    class BulletCharacterController;
    class BulletSimulation;

    // The Bullet back end of Body. The library body (a btRigidBody in the
    // simulation's dynamics world) is made at the first build that finds a
    // collision to use: a shape, a positive mass or a joint. Each body owns
    // its own collision: clones of the shape's convex pieces (a compound
    // when the shape has several pieces or sits away from the body's
    // origin) and scaled views of its triangle meshes, scaled by the entity's
    // scale.
    //
    // Bullet has no centre-of-mass offset: the library body's frame is the
    // entity's frame moved to the collision's centre of mass (massframe), so
    // that the body turns about that point. Every conversion between the two
    // goes through ToLibrary and FromLibrary.
    //
    // A body whose shape holds a triangle mesh stays static in Bullet (which
    // cannot simulate a moving mesh) while its mass is kept.
    class BulletBody : public Body
    {
    public:
        BulletBody();
        // Leaves every list of its simulation that names it (bodies to
        // build, to interpolate, to refresh, whose neighbours wake, moved by
        // the step) and the library world; destroys the library body, which
        // no contact names any more, and the collision.
        ~BulletBody() override;

        void RequestBuild() override;
        void SetFriction(float staticfriction, float kineticfriction) override;
        Vec2 GetFriction() override;
        Vec3 GetOmega() override;
        void SetGravityMode(bool mode) override;
        void SetSweptCollisionMode(bool mode) override;
        bool GetSweptCollisionMode() override;
        void SetCollisionType(int type) override;
        void AddForce(const Vec3& force) override;
        void AddTorque(const Vec3& torque) override;
        bool GetAwake() override;
        bool GetUpdated() override;
        void Free() override;
        void SetShape(Shape* shape, const Mat4& offset) override;
        Vec3 GetVelocity() override;
        void SetMass(float mass) override;
        void SetScale(const Vec3& scale) override;
        void SetMatrix(const Mat4& matrix, const Quat& rotation) override;
        void SetFrame(const Mat4& frame, const Quat& rotation) override;
        void SetVelocity(float x, float y, float z) override;
        void SetOmega(float x, float y, float z) override;
        void Wake() override;
        // The library body's state once the step begun last has run (Bullet
        // runs it to its end where it begins), unless a placement, a new
        // collision or a velocity waits for the next build.
        Motion GetNextStepStart() override;
        Vec3 DriveTorque(const Vec3& turn, float perdegree) override;

        // Queues the body for building before the next step (once).
        virtual void QueueUpdate();
        // Applies every pending change to the library; run by the
        // simulation between steps only.
        virtual void Build();

        // The library body's transform for an entity frame, and back.
        btTransform ToLibrary(const Mat4& entityframe) const;
        Mat4 FromLibrary(const btTransform& transform) const;
        // The diagonal inertia the library body was given (zero without one).
        Vec3 GetInertia() const;
        // Wakes the sleeping characters standing on this body and forgets
        // them all (each finds its ground again at its next step).
        void WakeRiders();
        // Wakes the sleeping characters standing on this body that its point
        // velocity under them would carry away.
        void WakeCarriedRiders();

        // The simulation's list of bodies to build.
        ListLink<BulletBody> dirtylink;
        // The simulation's list of bodies to interpolate.
        ListLink<BulletBody> interpolatedlink;
        // Null while the body has no library body.
        std::unique_ptr<btRigidBody> rigidbody;
        // The body's collision; null without one. A lone primitive at the
        // body's origin, unscaled, is the shape's own library shape, shared;
        // anything else is the body's own.
        std::shared_ptr<btCollisionShape> collision;
        // Clones inside a compound collision.
        OnDemand<std::vector<std::unique_ptr<btCollisionShape>>> parts;
        // Shared library objects a scaled mesh view reads.
        OnDemand<std::vector<std::shared_ptr<void>>> keepalive;
        // Entity frame to library frame (centre of mass).
        btTransform massframe = btTransform::getIdentity();
        // Inertia per unit of mass about the centre of mass.
        btVector3 unitinertia = btVector3(0, 0, 0);
        // The collision holds a triangle mesh: static in the library.
        bool meshcollision = false;
        bool inlibraryworld = false;
        bool queued = false;
        bool rebuildcollision = false;
        bool matrixchanged = false;
        bool scalechanged = false;
        bool masschanged = false;
        bool velocitychanged = false;
        bool omegachanged = false;
        bool collisiontypechanged = false;
        int pendingcollisiontype = 0;
        bool pendinggravitymode = true;
        // The step number when the motion was last read back.
        int stepstamp = -1;
        // The step number when the library last moved the body.
        int movedstamp = -1;
        // The body's place in the simulation's moved bodies; -1 while it is
        // not listed there.
        int movedindex = -1;
        bool sleeping = true;
        Vec3 velocity;
        // Radians per second.
        Vec3 omega;
        float staticfriction = 0.3f;
        float kineticfriction = 0.3f;
        float elasticity = 0.1f;
        float pendingstaticfriction = 0.3f;
        float pendingkineticfriction = 0.3f;
        float pendingelasticity = 0.1f;
        // A trigger record named the body during the step.
        bool triggered = false;
        // The bodies touching this one and the characters standing on it
        // wake before the next step: the body was hidden or shown, placed by
        // its matrix, or freed.
        bool wakeneighbours = false;
        // Listed in the simulation's bodies whose neighbours wake after the
        // builds (at most once), with the position in that list.
        bool waking = false;
        ListLink<BulletBody> wakinglink;
        // Character controllers that stood on this body at their latest
        // step (their ground).
        OnDemand<std::vector<BulletCharacterController*>> riders;
        // The pair filter reads the entity once per step and keeps what it
        // needs on the library body, which it reads anyway: the user index
        // holds the collision type, the second the step of the last reading
        // and the third its flags (see BulletSimulation).
        bool interpolated = false;
        // PairKey when the body's pairs were last made, which the pair
        // filter reads; -1 from Free on.
        int pairkey = -1;
        // The pair key before a change that waits for the simulation's
        // refresh of pairs (at the end of the builds); NotRefreshing while
        // none waits.
        static constexpr int NotRefreshing = -3;
        int formerkey = NotRefreshing;
        // Velocities given for the next build; made by the first.
        struct PendingMotion
        {
            Vec3 velocity;
            Vec3 omega;
        };
        std::unique_ptr<PendingMotion> pendingmotion;
        PendingMotion& Pending()
        {
            if (!pendingmotion) pendingmotion = std::make_unique<PendingMotion>();
            return *pendingmotion;
        }

    private:
        BulletSimulation* GetSimulation() const;
        // The library has put the moving body to sleep.
        bool Asleep() const;
        // What decides the body's pairs: its collision type, or -1 while it
        // collides with nothing (no entity, hidden, in character mode).
        int PairKey() const;
        // Makes the collision from the shape (or an empty one), with the
        // scale applied and the mass frame worked out.
        void MakeCollision();
        // Sends mass and inertia; the body leaves and re-enters the library
        // world so that it moves between its static and dynamic lists.
        void ApplyMass();
        void AddToLibraryWorld();
        void RemoveFromLibraryWorld();
        void DestroyLibraryBody();
        // Destroys the library body between steps (character mode, nothing
        // left to collide with), waking the bodies touching it and the
        // characters standing on it first.
        void LeaveLibrary();
        // Lists the body with the simulation for the waking of its
        // neighbours (when it has a library body).
        void QueueWaking();
        // The library stopped moving the body (made static or taken out):
        // it stays at its latest pose, without velocity, and its entity is
        // placed there at the next stepping frame.
        void Settle();

        // Tells the simulation that the library moved the body.
        struct MotionState : btMotionState
        {
            BulletBody* body = nullptr;
            void getWorldTransform(btTransform& transform) const override;
            void setWorldTransform(const btTransform& transform) override;
        };
        MotionState motionstate;
    };
}
