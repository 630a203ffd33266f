#pragma once

#include "physics/Collision.h"
#include "physics/Simulation.h"
#include "physics/bullet/BulletBody.h"
#include "physics/bullet/BulletJoint.h"

#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

namespace Quorvane
{
    // The Bullet back end of Simulation: a btDiscreteDynamicsWorld with a
    // dynamic-tree broadphase and no world gravity (the engine applies each
    // body's gravity with its forces before every step). Bullet runs on the
    // main thread: every step runs to its end where it starts.
    //
    // The library reaches the engine at five places during a step: a
    // pre-step callback applies gravity, forces and torques; the pair
    // filter of the broadphase keeps out of the pair cache every pair that
    // the driver's response table says never collides (hidden entities,
    // bodies of character-mode entities and freed bodies collide with
    // nothing), so that such pairs join no sleeping group and bodies that
    // pass through each other sleep on their own; the near callback checks
    // each pair again (a pair that stops colliding loses its contacts),
    // records trigger overlaps and the contacts of entities that have
    // collision hooks or components; Bullet's combining callbacks give
    // each contact the smaller friction and the product of the elasticities
    // (process-wide settings of Bullet); the motion states of the bodies list
    // those the library moved.
    //
    // Contacts are Bullet's own: boxes and hulls are clipped face against
    // face (and against triangles), other convex pairs also take the points
    // of slightly turned poses so that a body landing flat has its whole
    // contact in the step it lands, and contacts near the shared edges of a
    // triangle mesh take the surface's normal (Bullet's internal-edge
    // adjustment, from its contact-added callback, set for mesh bodies only,
    // where it loses nothing: see BulletEdgeContacts.h); a contact with a
    // triangle that would push a body through a mesh's surface is found
    // again along the surface's face (SurfaceConvexAlgorithm). Moving bodies
    // are swept by Bullet's continuous collision (see
    // BulletContinuousCollision.h); a sweep passes through the bodies a pair
    // filter or a trigger response keeps from colliding.
    class BulletSimulation : public Simulation
    {
    public:
        BulletSimulation();
        // Deletes the freed bodies; bodies still alive leave the library.
        ~BulletSimulation() noexcept(false) override;

        void Update() override;
        // Counts the step, runs the "UpdatePhysics" pass and builds the
        // queued bodies.
        virtual void BeginStep();
        // Runs one library step of 1/60 s and keeps its contact records for
        // the dispatch that ends it.
        virtual void Advance();
        // Character controllers move, collisions are dispatched and the
        // step's time is kept.
        virtual void EndStep();
        // Places the entities of moved bodies between their last two poses
        // by the time since the last step; stepped empties the list.
        virtual void UpdateEntities(bool stepped);
        // Builds every queued body, wakes what touches the bodies listed for
        // waking and builds every queued joint.
        virtual void UpdateBodies();
        // Takes the contact records not dispatched yet and calls the
        // "Collision" hooks of both entities of each, reads the moved bodies
        // back and deletes the bodies freed meanwhile.
        virtual void DispatchCollisions();

        btDiscreteDynamicsWorld* GetLibraryWorld() { return libraryworld.get(); }

        // Bodies waiting for Build, newest first.
        LinkedList<BulletBody, &BulletBody::dirtylink> dirtybodies;
        // Bodies whose touching bodies and standing characters wake before
        // the next step (hidden, shown, placed or freed), newest first.
        LinkedList<BulletBody, &BulletBody::wakinglink> wakingbodies;
        // Joints waiting for Build, newest first.
        LinkedList<BulletJoint, &BulletJoint::pendinglink> pendingjoints;
        // Bodies the library moved during the running step, in the order it
        // moved them. Each listed body keeps its place in the list
        // (BulletBody::movedindex): a body deleted before the dispatch reads
        // the list leaves a null there.
        std::vector<BulletBody*> movedbodies;
        // Bodies moved since the last stepping frame.
        LinkedList<BulletBody, &BulletBody::interpolatedlink> interpolatedbodies;
        // Freed bodies that still have a library body or that records still
        // name; deleted at the end of the next collision dispatch that runs
        // inside no other.
        std::vector<BulletBody*> freedbodies;
        // Contact records of this simulation's steps (and of its character
        // controllers' moves) that no dispatch has taken yet, oldest first.
        // The driver's arrays only collect the records of the step running:
        // they are moved here when it ends, so each record is dispatched
        // once, by this simulation, and none names a body that was deleted.
        std::vector<Collision> contacts;
        // Game time of the latest EndStep; 0 until then (the first update
        // steps once whatever the game time).
        int laststeptime = 0;
        // Milliseconds carried into the next stepping decision.
        int remainder = 0;
        // Stepping updates begun: a body's drives act in the steps of one
        // (see Body::Drive).
        int updates = 0;

        // True when a record in the driver's arrays, not taken yet by any
        // simulation, names the body (records taken are counted by the
        // bodies themselves, see Body::records).
        bool Waiting(const Body* body) const;

        // Brings the pair cache in line with the pair filter for every body
        // (the response table changed): pairs the filter no longer keeps
        // leave with their contacts, overlapping pairs it now keeps are
        // added; the moving bodies of both wake.
        void RefreshPairs();
        // The body's pair key (BulletBody::pairkey) is about to change in
        // its build: its pairs are brought in line once all queued bodies
        // are built, at the cost of its own neighbours in the broadphase
        // (or, for many bodies at once, of one walk over the pair cache
        // when that costs less).
        void QueueRefresh(BulletBody* body);
        // A body waiting for a refresh goes.
        void ForgetRefresh(BulletBody* body);
        // A library body is about to be deleted: the contacts that Bullet's
        // continuous collision made for the last step, which Bullet keeps
        // until the next one begins whether or not their bodies are still
        // in the world, stop naming it.
        void ForgetLibraryBody(const btCollisionObject* object);

    private:
        // Bullet's dynamics world, with access to the sweep contacts it keeps.
        class LibraryWorld;

        // Keeps out of the pair cache the pairs that never collide: one
        // side excluded (freed, hidden or moved by a character controller)
        // or a response of 0 in the driver's table. Pairs that trigger stay.
        struct PairFilter : btOverlapFilterCallback
        {
            bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override;
        };

        static void PreStep(btDynamicsWorld* world, btScalar timestep);
        static void NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                                 const btDispatcherInfo& info);
        // One walk over the contact manifolds wakes every body touching a
        // body of wakingbodies; then the list is emptied.
        void WakeNeighbours();
        // Moves this simulation's records out of the driver's arrays into
        // contacts; the records of other simulations stay there.
        void TakeRecords();
        // Drops every record, kept or still in the driver's arrays, that
        // names one of the bodies (sorted), which are about to be deleted.
        void ForgetRecords(const std::vector<BulletBody*>& bodies);
        // Calls the "Collision" functions and hooks of both entities of one
        // record.
        void Deliver(const Collision& record);

        // Refreshes the pairs of the bodies queued by QueueRefresh.
        void RefreshQueued();
        // Brings the pairs of one library body with the bodies its bounds
        // in the broadphase meet in line with the pair filter.
        void RefreshOwnPairs(btCollisionObject* object);

        // Bodies whose pair keys changed in the builds running.
        std::vector<BulletBody*> refreshing;
        // The driver's count of response table changes when the pairs were
        // last brought in line with it.
        int responsechanges = 0;
        PairFilter filter;
        std::unique_ptr<btDefaultCollisionConfiguration> configuration;
        std::unique_ptr<btCollisionDispatcher> dispatcher;
        std::unique_ptr<btDbvtBroadphase> broadphase;
        std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
        std::unique_ptr<btDiscreteDynamicsWorld> libraryworld;
    };
}
