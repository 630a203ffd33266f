#pragma once

#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <LinearMath/btVector3.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class btPersistentManifold;

namespace Quorvane
{
    struct BulletMesh;

    // Contacts of a convex shape with a static triangle mesh, one contact
    // manifold per triangle touched.
    //
    // Bullet's own algorithm keeps the points of every triangle in one
    // manifold of at most four points: a box resting across two triangles
    // of a flat floor keeps three corners and a point on the shared edge,
    // and tips over the corner it lost. Here every triangle keeps its own
    // points, so the body stands on all of them.
    //
    // Two kinds of contact a floor must not give are left out:
    // - a point whose normal leans across an edge where the mesh goes on in
    //   the triangle's plane (a body dipping into the floor near the seam
    //   of two triangles, or of two brushes' tops, would otherwise be
    //   pushed sideways by the edge);
    // - every point of a buried triangle: one covered by triangles of its
    //   plane facing the other way, all of whose edges meet further
    //   triangles, such as the touching faces of two brushes merged into
    //   one mesh. A two-sided sheet (a quad and its back, with open edges)
    //   still collides.
    class BulletMeshContacts : public btActivatingCollisionAlgorithm
    {
    public:
        // Works out which triangles of a mesh whose tree is built are
        // buried, and the distance below which the mesh's corners count as
        // one (a millionth of its size).
        static void Classify(BulletMesh& mesh);

        BulletMeshContacts(const btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* convex,
                           const btCollisionObjectWrapper* mesh, bool swapped);
        ~BulletMeshContacts() override;

        void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                              const btDispatcherInfo& info, btManifoldResult* result) override;
        // Continuous collision of bodies runs through the world's sweeps,
        // never through pair algorithms.
        btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                       btManifoldResult*) override;
        void getAllContactManifolds(btManifoldArray& manifolds) override;

        // Makes the algorithm for a convex shape (the first of the pair, or
        // the second when m_swapped is set) and a triangle mesh.
        struct CreateFunc : btCollisionAlgorithmCreateFunc
        {
            btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                           const btCollisionObjectWrapper* a,
                                                           const btCollisionObjectWrapper* b) override;
        };

    private:
        // Whether coplanar triangles facing the other way cover triangle t.
        static bool Covered(const BulletMesh& mesh, size_t t, const std::vector<btVector3>& normals,
                            btScalar tolerance);

        struct Touch
        {
            btPersistentManifold* manifold = nullptr;
            // The triangle with its faces and edges, made when the contact
            // begins: Bullet would work them out again for every triangle
            // at every step, at a cost far above that of the contact.
            std::unique_ptr<btTriangleShape> triangle;
            // The pass that last met the triangle.
            unsigned pass = 0;
        };

        // Triangles met, by part and index.
        std::unordered_map<std::uint64_t, Touch> touches;
        unsigned pass = 0;
        bool swapped;
    };
}
