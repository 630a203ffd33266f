#pragma once

#include <BulletCollision/CollisionDispatch/btConvexConcaveCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>

#include <algorithm>
#include <array>
#include <vector>
#include <btBulletCollisionCommon.h>

namespace Quorvane
{
    struct BulletMesh;

    // Bullet's adjustment of a contact between a convex body and a triangle
    // of a mesh near an edge the triangle shares with another
    // (btAdjustInternalEdgeContacts, both sides of the triangles, from the
    // mesh's edge information): a contact at a seam takes the surface's
    // normal instead of the edge's, so that bodies do not catch on seams.
    //
    // Bullet turns the normal as though the body lay where the two triangles
    // face, however it lies; at the foot of a wall (two triangles meeting in
    // a hollow) it can turn a wall's contact to point into the floor, and on
    // a slope a contact to point from the body into the triangle. The turned
    // normal is kept only where it pushes the body's centre away from the
    // triangle's plane, or along it, and not into the back of the triangle
    // across the edge; otherwise the contact stays as Bullet found it.
    //
    // triangle is the triangle's wrapper, whose collision object holds the
    // mesh (a btBvhTriangleMeshShape or a scaled view of one with its edge
    // information); convex the other body's; part and index name the
    // triangle in the mesh.
    void AdjustEdgeContact(btManifoldPoint& point, const btCollisionObjectWrapper* triangle,
                           const btCollisionObjectWrapper* convex, int part, int index);

    // Bullet's algorithm for a convex body and a triangle mesh (it meets
    // the body with each triangle the body's bounds reach), which also
    // keeps, for the pair, the side of each surface of the mesh the body is
    // held on (see SurfaceConvexAlgorithm).
    class SurfacePairAlgorithm : public btConvexConcaveCollisionAlgorithm
    {
    public:
        SurfacePairAlgorithm(const btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* a,
                             const btCollisionObjectWrapper* b, bool swapped);
        ~SurfacePairAlgorithm() override;

        void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                              const btDispatcherInfo& info, btManifoldResult* result) override;
        void getAllContactManifolds(btManifoldArray& all) override;

        // Of the manifold given for the points of the body and a triangle of
        // the mesh this pair meets, the one that takes them: where the
        // triangle (b, or a) is one of this pair's mesh, the manifold for
        // the way the triangle faces the body (see manifolds below).
        btPersistentManifold* For(btPersistentManifold* given, const btCollisionObjectWrapper* a,
                                  const btCollisionObjectWrapper* b);

        // The side of the surface (see BulletMesh::surfaces) the body is
        // held on: 1 the way the surface faces, -1 the other, 0 not known.
        int Side(int surface) const;
        // The body touches the surface in this step, at a triangle (its
        // three corners) facing the way the surface faces there; while its
        // side is not known, it is taken from the triangle whose closest
        // point is nearest the body's centre, of those touched and those
        // glimpsed (see Glimpse): the side (as Side answers) the centre is
        // on there, at that distance (0: that triangle tells nothing).
        // lean is the centre's height over the triangle's plane, seen
        // from the side the surface faces.
        void Touch(int surface, const btVector3& facing, const btVector3* corners, btScalar distance, int side,
                   btScalar lean);
        // A triangle of the surface that the body's bounds reach gives it
        // no points in this step, while the side is not known: it reads the
        // side all the same, as Touch has it, without touching the surface.
        // The nearest point of a surface is not always on a triangle the
        // body touches. A plate thrown into the corner of a floor, a side
        // wall and an end wall (blocks of one mesh) first touched the side
        // wall's bottom face, which lies on the floor: its centre was above
        // that face's plane, so the face read it as inside the wall, and
        // was nearer than the wall's end face, which read it as outside.
        // The side face, nearer than both, had no points. Held inside the
        // side wall, the plate was pushed into it.
        void Glimpse(int surface, btScalar distance, int side, btScalar lean);
        // The body reaches over an edge of the surface that no other
        // triangle shares (or three or more do) in this step: it can go
        // round that edge, and is on neither side while it does.
        void Rim(int surface);
        // Whether the body reached over such an edge in this step or the
        // one before.
        bool OnRim(int surface) const;
        // Whether the manifold held the point when this step's contacts
        // began to be found (a point made in this step is not).
        bool Older(const btPersistentManifold* manifold, const btManifoldPoint& point) const;
        // The side the body was held on before it reached round a thin part
        // of the surface (0: not known).
        int Kept(int surface) const;
        // While the body touches both faces of a thin part of the surface,
        // the way out of the part it is pushed along; null where the
        // surface is not touched.
        btVector3* WayOut(int surface);
        // Whether the body reached over an open edge of the surface in this
        // step or the one before.
        bool OnEdge(int surface) const;
        // The body reaches over an open edge of the surface (no other
        // triangle shares it) in this step: it may go round it, so its side
        // is read again at the end of each step it does, as on a first
        // touch (from where its centre was, seen from the touched triangle
        // nearest it), and the refusals stay on where a triangle's own
        // reading agrees (another surface may go on past the edge: a floor
        // at a ramp's foot).
        void Edge(int surface);

        struct CreateFunc : btCollisionAlgorithmCreateFunc
        {
            explicit CreateFunc(bool swapped) { m_swapped = swapped; }
            btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                           const btCollisionObjectWrapper* a,
                                                           const btCollisionObjectWrapper* b) override;
        };

    private:
        // Whether a box or hull held on one side of a surface has its
        // centre behind the face of a triangle of that surface it touched in
        // the step before: it is sinking through that face. front receives
        // the face towards the body's side, surface the surface's number
        // (as BulletMesh::surfaces has it).
        bool Adrift(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* concave,
                    const btDispatcherInfo& info, btVector3& front, int& surface) const;
        // A body adrift (see Adrift) whose centre lies over a triangle of
        // that face, behind it by no more than the body reaches, meets that
        // triangle's plane, facing the body's side.
        void Resurface(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* concave,
                       const btDispatcherInfo& info, btManifoldResult* result, const btVector3& front,
                       int surface);

        // A triangle touched: the way the surface faces there, its
        // corners, and the side of it the body's centre is on (as Touch
        // has it).
        struct Face
        {
            btVector3 facing{0, 0, 0};
            btVector3 corners[3]{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
            int side = 0;
        };
        // Whether two triangles are walls of a narrow cleft the body is in:
        // they meet at a corner, each in front of the other, and the body's
        // centre is in front of both. (Seen from behind, such walls are the
        // sides of a thin part of the surface, a spike or a fin, that the
        // body may reach round.)
        static bool Cleft(const Face& one, const Face& other);
        // The nearest of several triangles' readings of the side (as
        // Touch has them), in front winning where they tie. Where triangles
        // whose nearest point is one spot (a corner of several) disagree,
        // Side has the centre on the side their planes put it on taken
        // together: the way it lies from that spot along the sum of the
        // ways they face (at the tip of a spike it is in front of a few
        // faces and behind the others).
        struct Reading
        {
            btScalar distance = BT_LARGE_FLOAT;
            int side = 0;
            // Of the readings at the nearest spot (those telling a side):
            // the sum of the centre's heights over their planes, the side
            // the first told, and whether another told the other.
            btScalar spot = BT_LARGE_FLOAT;
            btScalar lean = 0;
            int told = 0;
            bool split = false;

            void Add(btScalar distance, int side, btScalar lean);
            void Add(const Reading& other);
            int Side() const;
        };
        struct Held
        {
            int surface;
            int side;
            int touched;
            btScalar nearest;
            int nearestside;
            int rim;
            int edge;
            // The first triangle touched in the step.
            Face first;
            // The side the body was held on before it reached round a thin
            // part of the surface (0: none was known): the outside of a
            // thin part is one side of its surface, so the body is on that
            // side again when it no longer touches both of the part's faces.
            int kept = 0;
            // While it touches both faces of a thin part, the way out of the
            // part it is pushed along (zero until the first step that tells;
            // kept through a gap of a few steps).
            btVector3 out{0, 0, 0};
            // While no side is known, this step's reading of all the
            // triangles touched, round a thin part too (see Touch).
            Reading firsttouch{};
            // Up to two triangles touched in the step after the first that
            // face other ways (a plate thrown edge first at a thin wall's
            // end touches the end, then both sides).
            std::array<Face, 2> also{};
            int alsos = 0;
        };
        // In the order of their surfaces' numbers: a body on a level of many
        // surfaces finds each by a search of halves.
        std::vector<Held> sides;
        Held* Find(int surface);
        const Held* Find(int surface) const;
        Held& Add(const Held& held);
        int steps = 0;
        // The nearest reading of each surface from triangles without points
        // in this step, in the order of the surfaces' numbers.
        struct Glimpsed
        {
            int surface;
            Reading reading;

            static const Glimpsed* Of(const std::vector<Glimpsed>& all, int surface)
            {
                const auto found = std::lower_bound(all.begin(), all.end(), surface,
                                                    [](const Glimpsed& each, int number) { return each.surface < number; });
                return found != all.end() && found->surface == surface ? &*found : nullptr;
            }
        };
        std::vector<Glimpsed> glimpses;

        // The body's points against faces of the mesh that make a hollow
        // (more than 45 degrees apart, each reaching in front of the other:
        // a floor and a wall, the sides of a groove, the walls of a corner,
        // a pit or a cleft the body is wedged in) go into manifolds of their
        // own, one for each way (up to Ways), as they would against
        // primitives in the faces' place: with one manifold of four points,
        // a body pressed by two or three faces kept the points of the face
        // met last, was squeezed into the others (a crate pushed into a
        // corner) and never came to rest in a groove. A triangle's points go
        // in the manifold whose way is nearest the way the triangle faces
        // the body (corners: the triangle's), unless the two make a hollow.
        // The first manifold is Bullet's (the pair's own for its life), the
        // others are the pair's while it lasts; a manifold's way and place
        // are those of the triangle that first put points in it while it was
        // empty. (Faces meeting at a ridge or a flat seam, and the two sides
        // of a thin part, share one: see SurfaceConvexAlgorithm.)
        btPersistentManifold* Facing(const btVector3& way, const btVector3* corners);
        static constexpr int Ways = 4;
        btPersistentManifold* manifolds[Ways] = {};
        btVector3 ways[Ways];
        btVector3 places[Ways][3];
        // The pair's own manifold (Bullet's).
        btPersistentManifold* contacts = nullptr;
        // The points the manifolds held when this step began (for a body
        // met by GJK).
        struct Begun
        {
            const btPersistentManifold* manifold;
            btManifoldPoint point;
        };
        std::vector<Begun> begun;
    };

    // Puts the manifolds of each pair of a body and a mesh that has more
    // than one (see SurfacePairAlgorithm) in the order the pair made them,
    // in the places they take in the list: Bullet hands the solver the
    // manifolds of an island in the order of their bodies, and those of one
    // pair in an order that depends on every other manifold of the world,
    // which would make a body's path depend on bodies it never touches.
    void OrderSurfaceManifolds(btPersistentManifold** manifolds, int count);

    // The manifold that takes the points of a convex pair: the one given,
    // unless the pair is a body and a triangle of the mesh whose contacts
    // are being found (see SurfacePairAlgorithm::For).
    btPersistentManifold* SurfaceManifold(btPersistentManifold* given, const btCollisionObjectWrapper* a,
                                          const btCollisionObjectWrapper* b);

    // Bullet's algorithm for two convex shapes (GJK, or faces clipped
    // against faces), which also meets a convex body with each triangle of a
    // mesh. A box or a hull that knows its faces meets a triangle face to
    // face: Bullet finds the axis along which the body overlaps the
    // triangle least, one way or the other, and clips the body's face that
    // looks along it against the triangle. Other convex bodies meet it by
    // GJK, the way out of the deepest overlap.
    //
    // Bullet meets the triangle alone, as a flat solid of its own. Near the
    // triangle's edge, a body tilted over it can leave that flat solid by
    // moving down past the edge by less than it would have to rise: for a
    // thin body (a plate) along its own face normal, by less than its
    // thickness. The contact then pushes the body down through the
    // triangle, with the body's top face clipped against it, while the
    // triangle beside holds it up: the body sinks a little in each step,
    // and once its centre has passed the surface it is pushed on through.
    // A cone landing on the seam between two triangles is pushed sideways
    // and down out of each, and held up by neither.
    //
    // Here the surface holds the body on its side: on the side of each
    // surface of the mesh (see BulletMesh::surfaces) the body is on when it
    // begins to touch it (where its centre was a step before), for as long
    // as it touches it. A contact that pushes the body towards the back of
    // the triangle and of the surface across the triangle's nearest edge
    // (in a hollow, of either) is not kept, where the surface goes on round
    // the body (a body that reaches over an open edge may go round it). A
    // box or hull is clipped again along the triangle's face towards the
    // body's side, with Bullet's clipping; another convex body meets the
    // triangle's plane, facing its side, with Bullet's algorithm for a
    // convex body and a plane (only while its centre is in front of that
    // plane). Every other pair, and every contact that was right, is
    // Bullet's as it comes.
    //
    // The triangles of a mesh facing one way put their points in one
    // manifold of four (faces making a hollow have one each: see
    // SurfacePairAlgorithm), and Bullet puts a new point in the place of one
    // near the same spot of the body, or, in a full manifold, of the one
    // whose loss leaves the largest area. Along one face the four kept are
    // chosen again from those and the one given up: the four spanning
    // most, one of them as deep as the deepest, so that a body across a flat
    // seam or a floor of small cells keeps its corners rather than each
    // triangle's points on the seams. A point of
    // one triangle that a point of another, facing more than 45 degrees
    // away, took the place of is kept beside it while the manifold has
    // room.
    class SurfaceConvexAlgorithm : public btConvexConvexAlgorithm
    {
    public:
        using btConvexConvexAlgorithm::btConvexConvexAlgorithm;

        void processCollision(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* other,
                              const btDispatcherInfo& info, btManifoldResult* result) override;

    private:
        // The body's contacts with a triangle of a mesh; before holds the
        // count points the manifold held until then.
        void MeetTriangle(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* other,
                          const btDispatcherInfo& info, btManifoldResult* result, const BulletMesh& mesh,
                          const btManifoldPoint* before, int count);
        // Whether the body meets the triangle through a thin part of the
        // mesh: its centre lies behind the triangle's face (seen from the
        // side of the surface the body is held on) with another triangle of
        // the mesh between, and the contact pushes it along that face (a
        // plate lying on a thin slab, whose edge has sunk to the slab's
        // bottom face, would be pushed down through the slab by it); or,
        // while it touches both faces of a thin part, the triangle is the
        // face beyond the part's middle and the contact pushes the body out
        // through it (see Straddle in the source).
        bool Through(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* other,
                     const btDispatcherInfo& info, const btVector3& axis) const;
        // Whether a contact pushing the body along the axis, at the point
        // (on the triangle, world space), would push it through the
        // surface; front receives the triangle's face towards the body's
        // side. Where the contact is to be taken again against the
        // triangle's whole plane, only while the body's centre was in front
        // of that plane. Keeps the pair's record of the surface.
        bool Refused(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* other,
                     const btDispatcherInfo& info, const btVector3& axis, const btVector3& point, bool wholeplane,
                     btVector3& front) const;
    };
}
