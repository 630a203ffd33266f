#pragma once

#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>
#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <BulletCollision/NarrowPhaseCollision/btDiscreteCollisionDetectorInterface.h>

class btConvexPenetrationDepthSolver;
class btConvexShape;
class btPersistentManifold;
class btPolyhedralConvexShape;

namespace Quorvane
{
    // The points of contact of a convex shape with a shape that knows its
    // faces (a box, a hull, a triangle of a mesh) along a given normal,
    // pointing from the faced shape to the convex one: the convex shape's
    // feature facing the other way (a face of a box or a hull, four points
    // of the rim of a cylinder's or a cone's end, the segment along a
    // straight side, or else its deepest point) clipped against the face of
    // the other that the normal leaves, each point at its own distance from
    // that face. Points further than the reach are left out.
    struct FaceContacts : btDiscreteCollisionDetectorInterface::Result
    {
        static constexpr int Most = 16;

        void Find(const btConvexShape* shape, const btTransform& placement, const btPolyhedralConvexShape* faced,
                  const btTransform& facedplacement, const btVector3& normal, btScalar reach);

        void setShapeIdentifiersA(int, int) override {}
        void setShapeIdentifiersB(int, int) override {}
        // As clipping reports them: the normal from the convex shape to the
        // other, the point on the convex shape, its distance.
        void addContactPoint(const btVector3& normal, const btVector3& point, btScalar depth) override;

        // Found: the points on the convex shape and their distances from
        // the face.
        btVector3 points[Most];
        btScalar distances[Most];
        int count = 0;
    };

    // Contacts of a cylinder or a cone with a shape that knows its faces.
    //
    // GJK finds one point of a pair per step; a cylinder lying on a face
    // touches along a line and one standing on it along a circle. Points
    // gathered over several steps, or from slightly turned poses, lie
    // beside the line or off the circle as the body rolls or settles, and
    // rock it. Here the direction of the contact is the one along which the
    // shapes part furthest (or overlap least) of the closest points' normal
    // and the other shape's face normals (near touching GJK's normal is
    // poorly defined), and the contact's points come from FaceContacts, all
    // at once.
    class BulletRoundContacts : public btActivatingCollisionAlgorithm
    {
    public:
        BulletRoundContacts(btPersistentManifold* manifold, const btCollisionAlgorithmConstructionInfo& info,
                            const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                            btConvexPenetrationDepthSolver* solver, bool swapped);
        ~BulletRoundContacts() override;

        void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                              const btDispatcherInfo& info, btManifoldResult* result) override;
        btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                       btManifoldResult*) override;
        void getAllContactManifolds(btManifoldArray& manifolds) override;

        // The shape types of the pairs this algorithm may take: a cylinder
        // or a cone (round) with a box, a hull or a triangle (faced).
        static bool RoundType(int type);
        static bool FacedType(int type);

        // Makes the algorithm for a round shape (the first of the pair, or
        // the second when swapped) and a shape with faces; a pair whose
        // faced shape has no face list goes to otherwise.
        struct CreateFunc : btCollisionAlgorithmCreateFunc
        {
            CreateFunc(btConvexPenetrationDepthSolver* solver, btCollisionAlgorithmCreateFunc* otherwise,
                       bool swapped)
                : solver(solver), otherwise(otherwise)
            {
                m_swapped = swapped;
            }
            btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                           const btCollisionObjectWrapper* a,
                                                           const btCollisionObjectWrapper* b) override;
            btConvexPenetrationDepthSolver* solver;
            btCollisionAlgorithmCreateFunc* otherwise;
        };

    private:
        btPersistentManifold* manifold;
        bool ownmanifold;
        btConvexPenetrationDepthSolver* solver;
        bool swapped;
    };
}
