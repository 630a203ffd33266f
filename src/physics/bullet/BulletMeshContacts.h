#pragma once

#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btManifoldPoint.h>
#include <LinearMath/btVector3.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class btPersistentManifold;

namespace Quorvane
{
    struct BulletMesh;

    // Contacts of a convex shape with a static triangle mesh.
    //
    // Every triangle within reach gives the points it finds with the shape
    // in the step, so that a body across several triangles is seen standing
    // on all of them. What the mesh is, worked out once when it is built
    // (Classify), shapes those points:
    // - a normal leaning across an edge further than the surface turns
    //   there is turned back to that limit, and a contact turned to the
    //   face is worked out again along the face's normal (the shape's
    //   feature facing the face, clipped against the triangle): where the
    //   mesh goes on in the triangle's plane (the seams of a grid, the tops
    //   of brushes side by side) a body landing on a seam is neither pushed
    //   sideways nor let through, and only at an outer edge may a contact
    //   lean, by as much as the surface turns there;
    // - a triangle is met from the side its shape comes from: the front of
    //   the face of a solid (behind it is inside), otherwise the side of its
    //   plane the shape lay wholly on, so that a body that lands hard and
    //   sinks into a sheet for a step is pushed back out, not through;
    // - buried triangles give no contact: faces where two solids of the
    //   mesh touch (brushes merged into one mesh) lie inside them. A
    //   two-sided sheet or model has no solid behind either side and
    //   collides from both.
    // Then all the triangles' points of the shape are gathered by the
    // direction of their normals and each group is reduced to at most four
    // points (the deepest, and those spanning the largest area), which the
    // solver meets in one manifold: a point several triangles find at one
    // place is one contact.
    class BulletMeshContacts : public btActivatingCollisionAlgorithm
    {
    public:
        // Works out which triangles of a mesh whose tree is built are
        // buried, how far contacts may lean across each edge, and the
        // distance below which the mesh's corners count as one (a millionth
        // of its size).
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
        struct Touch
        {
            // The triangle with its faces and edges, made when the contact
            // begins: Bullet would work them out again for every triangle
            // at every step, at a cost far above that of the contact.
            std::unique_ptr<btTriangleShape> triangle;
            // The pass that last met the triangle.
            unsigned pass = 0;
            // The side of the triangle the shape is met from: 1 front, -1
            // back, 0 not known yet.
            int side = 0;
            // The triangle's plane in the mesh's space: its unit normal and
            // its distance from the origin along it.
            btVector3 normal = btVector3(0, 0, 0);
            btScalar offset = 0;
        };

        // The points of one direction the solver meets.
        struct Plane
        {
            btPersistentManifold* manifold = nullptr;
            btVector3 normal;
            unsigned pass = 0;
        };

        // Gathers the triangles' points into the planes' manifolds.
        void Gather(const btCollisionObject* convex, const btCollisionObject* mesh);
        // Replaces the points of a plane's manifold by the chosen ones,
        // each taking over what the solver knew of the old point at its
        // place.
        static void Write(btPersistentManifold* manifold, const std::vector<const btManifoldPoint*>& chosen);

        // Triangles met, by part and index.
        std::unordered_map<std::uint64_t, Touch> touches;
        // The manifold the triangles' algorithms are given: it stays empty,
        // their points go to the candidates.
        std::unique_ptr<btPersistentManifold> found;
        // The points of all triangles in this step; Gather's lists, kept
        // from step to step.
        std::vector<btManifoldPoint> candidates;
        std::vector<btVector3> directions;
        std::vector<std::uint32_t> groupof;
        std::vector<const btManifoldPoint*> points, chosen;
        std::vector<Plane> planes;
        unsigned pass = 0;
        bool swapped;
    };
}
