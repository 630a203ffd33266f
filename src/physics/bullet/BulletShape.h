#pragma once

#include "physics/Shape.h"

#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>
#include <btBulletCollisionCommon.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvane
{
    class BulletPhysicsDriver;

    // The triangles of a static triangle mesh as Bullet is given them, and
    // the Bullet objects that read them in place: the tree, and the
    // information on which edges of the mesh are shared by two triangles,
    // which keeps contacts at such edges from pushing across the seam.
    struct BulletMesh
    {
        std::vector<float> vertices; // three per vertex
        std::vector<int> indices;    // three per triangle
        // The number in the surface of each triangle Bullet is given, where
        // triangles were left out; empty when every one was kept.
        std::vector<int> original;
        std::unique_ptr<btTriangleIndexVertexArray> arrays;
        std::unique_ptr<btBvhTriangleMeshShape> shape;
        // Which edges two triangles share, and at what angle: contacts at
        // such an edge take the normal of the surface rather than the
        // edge's (see BulletSimulation). Found when a body first collides
        // with the mesh: picks and sweeps do not need it.
        std::unique_ptr<btTriangleInfoMap> edges;
        // The surfaces the triangles make: triangles joined across edges
        // that exactly two of them share (see joined), one surface facing
        // one way (the way its first triangle faces), its triangles joined
        // the flattest edges first, so that where no one way goes all round
        // (a mesh that turns inside out) the way breaks at the sharpest
        // edge. For each triangle, twice the number of its surface, plus
        // one where its corners turn the other way (it faces against its
        // surface). Found with the edges.
        std::vector<int> surfaces;
        // For each triangle, bit k set where its edge from corner k to the
        // next is shared with exactly one other triangle, the surface going
        // on across it (not where the two face against each other across a
        // sharp edge). Found with the edges.
        std::vector<std::uint8_t> joined;
        // For each triangle, bit k set where that edge is the triangle's
        // alone (an open edge). Found with the edges.
        std::vector<std::uint8_t> open;
        // The triangles round an edge that three or more of them share, in
        // the order they turn about it in the mesh's space: about the way
        // from its corner from to its corner to (from the smaller number),
        // each at its angle about the edge from the way to the vertex zero
        // (-pi to pi; the triangles in fanned[first .. first + count)).
        // Found with the edges.
        struct Fan
        {
            int from, to, first, count, zero;
        };
        std::vector<Fan> fans;
        std::vector<int> fanned;
        std::vector<float> turns;
        // Triangle number times three plus edge, and the fan round that
        // edge, for every side of an edge with a fan; sorted.
        std::vector<std::pair<std::uint32_t, int>> fanof;

        // The fan round the triangle's edge from corner edge to the next;
        // null where no three triangles share that edge.
        const Fan* FanOf(int triangle, int edge) const;

        // Finds the edges and the surfaces unless they are known.
        void FindEdges();
        // The mesh that a triangle mesh shape of a mesh reads.
        static const BulletMesh* Of(const btCollisionShape* shape)
        {
            return shape ? static_cast<const BulletMesh*>(shape->getUserPointer()) : nullptr;
        }
        // The surface's number of a triangle of Bullet's (what picks and
        // contacts report).
        int Original(int triangle) const
        {
            if (original.empty() || triangle < 0 || static_cast<size_t>(triangle) >= original.size()) return triangle;
            return original[static_cast<size_t>(triangle)];
        }
    };

    // The corners of one triangle of a triangle mesh shape (or a scaled view
    // of one), as a query that met it names it, in the space of the shape;
    // false where the shape is no such mesh or does not hold the triangle.
    bool TriangleCorners(const btCollisionShape* shape, const btCollisionWorld::LocalShapeInfo* info,
                         btVector3 (&corners)[3]);

    // One collision of a shape: a Bullet shape (shared with every copy and
    // body that uses it), its placement in the shape's space and the source
    // geometry it was made from.
    struct BulletCollision
    {
        enum Type { Empty, Box, Sphere, Cylinder, Cone, Hull, Mesh };

        int type = Empty;
        // Null for an empty collision. Convex shapes have collision margin
        // 0 (a sphere's radius is its margin), so picks and bounds are
        // exact.
        std::shared_ptr<btCollisionShape> shape;
        // Shape space from the collision's own space.
        btTransform offset = btTransform::getIdentity();
        // Box: half extents. Sphere: radius in every component. Cylinder and
        // cone: half height (along the collision's x axis), radius, radius.
        btVector3 dimensions = btVector3(0, 0, 0);
        // Hull: the welded points (three floats each), and the hull's
        // polygons as runs of a corner count followed by point numbers,
        // wound outward.
        std::vector<float> points;
        std::vector<int> polygons;
        // Mesh: the geometry; null for an empty mesh (also one whose
        // triangles all had no area).
        std::shared_ptr<BulletMesh> mesh;

        bool IsConvex() const { return type != Empty && type != Mesh && shape; }
    };

    // The Bullet back end of Shape: an ordered list of collisions. Primitives
    // and hulls are convex shapes, triangle meshes are
    // btBvhTriangleMeshShape. Shapes are never stepped: queries run on one
    // collision object made for the call.
    //
    // Triangle meshes are two-sided: a ray or a sweep meets a triangle from
    // either side, and the normal it reports faces the side it came from.
    class BulletShape : public Shape
    {
    public:
        BulletShape();
        // Destroys the collisions (Bullet shapes still held by copies or
        // bodies live on).
        ~BulletShape() noexcept(false) override;

        void Reset() override;
        Shape* Copy() override;
        void BuildSurfaces() override;
        bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, const Vec3& radius, bool closest) override;
        bool Sweep(Shape* moving, const Vec3& from, const Vec3& to, PickInfo& pick, bool closest) override;
        Surface* GetTrianglesInAABB(const AABB& box) override;
        void AddConvexHull(const float* points, int count) override;
        void AddPolyMesh(const float* vertices, int vertexcount, const int* indices, int trianglecount) override;
        int CountCollisions() override;
        bool HasSolid() override;

        // Appends a primitive (BulletCollision::Box, Sphere, Cylinder or
        // Cone) with the given dimensions (see BulletCollision) placed by
        // the offset.
        void AddPrimitive(int type, const btVector3& dimensions, const btTransform& offset);
        // Appends an empty collision.
        void AddEmpty();
        // For each point (three floats), the first point closer than the
        // distance: the point itself when it starts a group.
        static std::vector<std::uint32_t> Weld(const float* points, size_t count, float distance);
        // The triangles of a mesh as Bullet takes them: corners closer than
        // about the float's precision at the mesh's coordinates joined, and
        // left out the triangles with no area (corners joined, or all on one
        // line), the repeated ones and the reversed copy of a two-sided one
        // (Bullet's triangles are met from both sides). The input must be valid: finite values,
        // indices within the vertices. The vertices keep their numbers (a
        // joined corner is named by the first of its group); no vertices
        // when no triangle is left. original receives the number of each
        // kept triangle in the input, or nothing when all were kept.
        static void PrepareTriangles(const float* vertices, int vertexcount, const int* indices, int count,
                                     std::vector<float>& preparedvertices, std::vector<int>& preparedindices,
                                     std::vector<int>& original);
        // Recomputes the bounds from the extreme points of every collision
        // along the six axis directions; keeps them when there is no
        // collision with volume or triangles.
        virtual void UpdateAABB();

        std::vector<BulletCollision> collisions;
        // Triangles added to triangle meshes.
        int trianglecount = 0;
        // The collisions are the hulls of one convex decomposition and act as
        // one solid: picks and sweeps meet every one of them (otherwise only
        // the first). Reset clears it.
        bool compound = false;

    private:
        // The number of collisions picks and sweeps meet, from the first.
        size_t CountQueried() const;
        // The driver's cast sphere scaled to the radius; null without a
        // Bullet driver.
        btConvexShape* CastSphere(const Vec3& radius);
        // A convex cast of a shape from one placement to another against the
        // queried collisions. On a hit gives the fraction of the way at
        // which the cast shape first touches and the target's normal there,
        // facing the cast; with first set, any hit ends the search.
        bool Cast(const btConvexShape* cast, const btTransform& from, const btTransform& to, bool first,
                  btScalar& fraction, btVector3& normal);
    };
}
