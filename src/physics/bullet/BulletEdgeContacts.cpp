#include "physics/bullet/BulletEdgeContacts.h"

#include "physics/bullet/BulletContinuousCollision.h"
#include "physics/bullet/BulletMath.h"
#include "physics/bullet/BulletShape.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>
#include <BulletCollision/CollisionDispatch/btConvexPlaneCollisionAlgorithm.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btStaticPlaneShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPolyhedralContactClipping.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <vector>

namespace Quorvane
{
    namespace
    {
        // How far a turned normal may lean against what it must not push
        // into (a hundredth: about half a degree), for rounding.
        constexpr btScalar Lean = btScalar(0.01);

        const btBvhTriangleMeshShape* MeshOf(const btCollisionObjectWrapper* triangle)
        {
            const btCollisionShape* whole = triangle->getCollisionObject()->getCollisionShape();
            if (whole->getShapeType() == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE)
                return static_cast<const btScaledBvhTriangleMeshShape*>(whole)->getChildShape();
            if (whole->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE)
                return static_cast<const btBvhTriangleMeshShape*>(whole);
            return nullptr;
        }

        // Of the triangle's edges in the mask (bit e: the edge from corner e
        // to the next), the one nearest the point; -1 when none is nearer
        // than a very large distance. away receives its distance.
        int NearestEdge(const btVector3& point, const btVector3* corner, int mask, btScalar* away = nullptr)
        {
            int nearest = -1;
            btScalar distance = BT_LARGE_FLOAT;
            for (int e = 0; e < 3; ++e)
            {
                if (!(mask & (1 << e))) continue;
                const btVector3& from = corner[e];
                const btVector3 along = corner[(e + 1) % 3] - from;
                const btScalar length2 = along.length2();
                const btScalar t =
                    length2 > 0 ? std::clamp((point - from).dot(along) / length2, btScalar(0), btScalar(1)) : 0;
                const btScalar d = (point - (from + along * t)).length();
                if (d < distance)
                {
                    distance = d;
                    nearest = e;
                }
            }
            if (away) *away = distance;
            return nearest;
        }

        // How far a body reaches from its origin: its bounding sphere about
        // that point.
        btScalar Reach(const btCollisionShape& body)
        {
            btVector3 middle;
            btScalar radius;
            body.getBoundingSphere(middle, radius);
            return radius + middle.length();
        }

        // The normal (in the mesh's space) of the triangle across the edge
        // nearest the point, which is the edge Bullet's adjustment turns the
        // contact about, from the edge information as Bullet reads it: it
        // faces the way the triangle's own corners turn.
        bool NormalAcross(const btCollisionObjectWrapper* triangle, int part, int index, const btVector3& point,
                          btVector3& normal)
        {
            const btBvhTriangleMeshShape* mesh = MeshOf(triangle);
            const btTriangleInfoMap* edges = mesh ? mesh->getTriangleInfoMap() : nullptr;
            if (!edges) return false;
            // Bullet's key of a triangle in the map: the part above the
            // triangle's number (parts take the top 10 bits).
            const btTriangleInfo* info = edges->find(btHashInt((part << 21) | index));
            if (!info) return false;
            const auto* shape = static_cast<const btTriangleShape*>(triangle->getCollisionShape());
            const btVector3* corner = shape->m_vertices1;
            const btScalar angles[3] = {info->m_edgeV0V1Angle, info->m_edgeV1V2Angle, info->m_edgeV2V0Angle};
            const int swapped[3] = {TRI_INFO_V0V1_SWAP_NORMALB, TRI_INFO_V1V2_SWAP_NORMALB, TRI_INFO_V2V0_SWAP_NORMALB};
            int turned = 0;
            for (int e = 0; e < 3; ++e)
                if (btFabs(angles[e]) < edges->m_maxEdgeAngleThreshold) turned |= 1 << e;
            const int nearest = NearestEdge(point, corner, turned);
            if (nearest < 0) return false;
            btVector3 own;
            shape->calcNormal(own);
            const btVector3 edge = corner[nearest] - corner[(nearest + 1) % 3];
            normal = quatRotate(btQuaternion(edge, angles[nearest]), own);
            if (info->m_flags & swapped[nearest]) normal = -normal;
            return true;
        }

        // Which way of the triangle (numbered index in its mesh) the body
        // whose contacts with the mesh are being found is held on: 1 the
        // way its corners turn, -1 the other, 0 not known.
        int HeldWay(const btCollisionObjectWrapper* triangle, int index);
    }

    void AdjustEdgeContact(btManifoldPoint& point, const btCollisionObjectWrapper* triangle,
                           const btCollisionObjectWrapper* convex, int part, int index)
    {
        btManifoldPoint turned = point;
        btAdjustInternalEdgeContacts(turned, triangle, convex, part, index, BT_TRIANGLE_CONVEX_DOUBLE_SIDED);
        const btVector3& normal = turned.m_normalWorldOnB;
        if (normal == point.m_normalWorldOnB) return;
        const auto* shape = static_cast<const btTriangleShape*>(triangle->getCollisionShape());
        const btTransform& placement = triangle->getWorldTransform();
        const btVector3* corner = shape->m_vertices1;
        btVector3 facing = placement.getBasis() * (corner[1] - corner[0]).cross(corner[2] - corner[0]);
        if (facing.length2() <= 0) return;
        facing.normalize();
        // The side of the triangle's plane the body's centre is on: the
        // turned normal must not push it towards the other.
        const btScalar side = (convex->getWorldTransform().getOrigin() - placement * corner[0]).dot(facing);
        if (normal.dot(facing) * (side >= 0 ? 1 : -1) < -Lean) return;
        // Nor towards the back of the triangle across the edge, seen from
        // the side of the surface the body is held on: the edge information
        // gives that triangle's normal the way this one's corners turn,
        // which faces the body only where the body is held in front of them
        // (a level's faces may look into its walls).
        btVector3 across;
        if (NormalAcross(triangle, part, index, point.m_localPointB, across) &&
            normal.dot(placement.getBasis() * across) * (HeldWay(triangle, index) < 0 ? -1 : 1) < -Lean)
            return;
        point = turned;
    }

    namespace
    {
        // The pair of a body and a mesh whose contacts are being found, and
        // the margin of the mesh's triangles.
        SurfacePairAlgorithm* pairing = nullptr;
        btScalar trianglemargin = 0;

        // The manifolds a pair of a body and a mesh made beyond Bullet's own,
        // each with its place among the pair's.
        std::unordered_map<const btPersistentManifold*, int>& Extra()
        {
            static std::unordered_map<const btPersistentManifold*, int> extra;
            return extra;
        }

        // A side stays known this many steps after the body last touched
        // the surface: a body that bounces on it stays on its side.
        constexpr int Grace = 2;

        // Faces more than 120 degrees apart face opposite ways.
        constexpr btScalar Opposite = btScalar(-0.5);

        // A push leaning less than this (about 3 degrees) towards the back
        // of a face runs along it.
        constexpr btScalar Into = btScalar(0.05);

        // Faces more than 45 degrees apart make a crease.
        constexpr btScalar Crease = btScalar(0.7071);

        // A triangle nearer than this to a plane lies in it.
        constexpr btScalar Apart = btScalar(0.001);
        // Faces across an edge turned more than about 170 degrees from each
        // other lie back to back.
        constexpr btScalar BackToBack = btScalar(-0.985);
        // Readings of the side this near in distance are taken at one spot.
        constexpr btScalar Tie = btScalar(1e-5);

        // Points of a manifold along one face whose depths differ by less
        // than this are as deep as each other: the depths of a loaded body
        // resting on a face (the bottom box of a tower) spread over a few
        // thousandths as the solver settles it.
        constexpr btScalar AsDeep = btScalar(0.005);

        // Whether two faces (the way each faces the body, and corners on
        // each) make a hollow: each reaches in front of the other's plane.
        // Two faces meeting at a ridge, or the two sides of a thin part,
        // reach only behind each other.
        bool Hollow(const btVector3& one, const btVector3* onecorners, const btVector3& other,
                    const btVector3* othercorners)
        {
            btScalar reach = -BT_LARGE_FLOAT, otherreach = -BT_LARGE_FLOAT;
            for (int c = 0; c < 3; ++c)
            {
                reach = std::max(reach, (othercorners[c] - onecorners[0]).dot(one));
                otherreach = std::max(otherreach, (onecorners[c] - othercorners[0]).dot(other));
            }
            return reach > Apart && otherreach > Apart;
        }

        // Where the way from the point, within the distance, passes through
        // the triangle (more than Apart from the point): the distance along
        // it, 0 where it does not. Only a triangle facing the way more than
        // square (the cosine of the angle between them) is met.
        btScalar Crossing(const btVector3& from, const btVector3& way, btScalar within, const btVector3* corner,
                          btScalar square = SIMD_EPSILON)
        {
            btVector3 facing = (corner[1] - corner[0]).cross(corner[2] - corner[0]);
            const btScalar towards = facing.dot(way);
            if (!(btFabs(towards) > square * facing.length())) return 0;
            const btScalar t = facing.dot(corner[0] - from) / towards;
            if (!(t > Apart && t < within)) return 0;
            const btVector3 at = from + way * t;
            for (int e = 0; e < 3; ++e)
                if ((corner[(e + 1) % 3] - corner[e]).cross(at - corner[e]).dot(facing) < 0) return 0;
            return t;
        }

        bool Crosses(const btVector3& from, const btVector3& way, btScalar within, const btVector3* corner)
        {
            return Crossing(from, way, within, corner) > 0;
        }

        // Of the triangles of the mesh (the concave shape the wrapper comes
        // from) other than the one with the corners own, the nearest across
        // the way from the point within the distance (as Crossing meets
        // them): its distance, 0 where none is. The first found, where any
        // will do; with beside, only those sharing an edge with own.
        btScalar NearestCrossing(const btCollisionObjectWrapper* triangle, const btVector3& from, const btVector3& way,
                                 btScalar within, const btVector3* own, btScalar square, bool any, bool beside = false)
        {
            const btCollisionObjectWrapper* up = triangle->m_parent;
            while (up && !up->getCollisionShape()->isConcave()) up = up->m_parent;
            if (!up) return 0;
            struct Across : btTriangleCallback
            {
                const btTransform* placement;
                const btVector3* own;
                btVector3 from, way;
                btScalar within, square, nearest = 0;
                bool any, beside;
                void processTriangle(btVector3* triangle, int, int) override
                {
                    if (any && nearest > 0) return;
                    btVector3 corners[3];
                    for (int c = 0; c < 3; ++c) corners[c] = *placement * triangle[c];
                    if (corners[0] == own[0] && corners[1] == own[1] && corners[2] == own[2]) return;
                    if (beside)
                    {
                        int shared = 0;
                        for (const btVector3& corner : corners)
                            for (int o = 0; o < 3; ++o) shared += corner == own[o];
                        if (shared != 2) return;
                    }
                    const btScalar t = Crossing(from, way, nearest > 0 ? nearest : within, corners, square);
                    if (t > 0) nearest = t;
                }
            } across;
            across.placement = &up->getWorldTransform();
            across.own = own;
            across.from = from;
            across.way = way;
            across.within = within;
            across.square = square;
            across.any = any;
            across.beside = beside;
            const btTransform inverse = up->getWorldTransform().inverse();
            const btVector3 a = inverse * from, b = inverse * (from + way * within);
            btVector3 low = a, high = a;
            low.setMin(b);
            high.setMax(b);
            static_cast<const btConcaveShape*>(up->getCollisionShape())->processAllTriangles(&across, low, high);
            return across.nearest;
        }

        // Whether a triangle of the mesh other than the one with the corners
        // own lies across the way from the point, within the distance.
        bool AnyCrosses(const btCollisionObjectWrapper* triangle, const btVector3& from, const btVector3& way,
                        btScalar within, const btVector3* own)
        {
            return NearestCrossing(triangle, from, way, within, own, SIMD_EPSILON, true) > 0;
        }

        // How far behind the plane of a triangle (its corners own, facing
        // way) another triangle of the mesh, not square to it, lies along
        // the line square to that plane through the point on it: the
        // nearest such within the distance; 0 where none is.
        btScalar FaceBehind(const btCollisionObjectWrapper* triangle, const btVector3& on, const btVector3& way,
                            btScalar within, const btVector3* own)
        {
            return NearestCrossing(triangle, on, -way, within, own, -Opposite, false);
        }

        // How a body meets an edge that three or more triangles of the mesh
        // share (two blocks of a level touching along one edge, a wall
        // standing under a floor), seen from one of them.
        struct SharedEdge
        {
            // The body is held in a hollow there: between two triangles
            // that are neighbours around the edge, less than 180 degrees
            // apart, whose faces towards the body's side of their surfaces
            // both look into the space between them. It cannot go round the
            // edge there, as in a groove.
            bool hollow = false;
            // The triangle is one of those two; across is the other's face
            // towards the body (world space). A triangle that is not lies
            // behind them: the body meets it only through them.
            bool bounds = false;
            btVector3 across{0, 0, 0};
            // The two are 180 degrees apart instead: a flat face goes on
            // across the edge (two blocks' tops flush, a floor meeting the
            // ground at a wall's foot), and the body is over it.
            bool flat = false;
        };

        btVector3 FaceTowards(const btVector3* corner, int number, int side);

        // The space around the edge (from corner edge to the next of the
        // triangle, corners in world space) the body's centre is in, among
        // the triangles of the mesh sharing it. The face of each towards
        // the body is towards the side of its surface the body is held on
        // (side answers it, 0 for unknown: then the way the surface faces).
        // A centre in a space that faces look out of (sunk a little behind
        // one of them) is taken to be in the space beside it across the
        // nearer of the two.
        template <typename SideOf>
        SharedEdge AtSharedEdge(const btCollisionObjectWrapper* triangle, const BulletMesh& mesh, const btVector3* corner,
                                int edge, const btVector3& centre, const SideOf& sideof)
        {
            SharedEdge shared;
            const btCollisionObjectWrapper* up = triangle->m_parent;
            while (up && !up->getCollisionShape()->isConcave()) up = up->m_parent;
            if (!up) return shared;
            const btVector3& from = corner[edge];
            const btVector3& to = corner[(edge + 1) % 3];
            btVector3 along = to - from;
            if (!(along.length2() > 0)) return shared;
            along.normalize();
            // Angles about the edge, from the centre's direction square to it.
            btVector3 out = centre - from;
            out -= along * out.dot(along);
            if (!(out.length() > Apart)) return shared;
            const btVector3 x = out.normalized(), y = along.cross(x);
            // The triangles round the edge, from the fan the mesh keeps of
            // them in the order they turn about it: only the two about the
            // space the centre is in and one beyond each are read.
            const int number = triangle->m_index;
            if (number < 0 || static_cast<size_t>(number) >= mesh.surfaces.size()) return shared;
            const BulletMesh::Fan* fan = mesh.FanOf(number, edge);
            if (!fan || fan->count < 3) return shared;
            const btTransform& placement = up->getWorldTransform();
            btVector3 scaling = mesh.arrays->getScaling();
            if (up->getCollisionShape()->getShapeType() == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE)
                scaling *= static_cast<const btScaledBvhTriangleMeshShape*>(up->getCollisionShape())->getLocalScaling();
            if (scaling.x() == 0 || scaling.y() == 0 || scaling.z() == 0) return shared;
            auto vertex = [&mesh](int n) {
                const float* v = &mesh.vertices[3 * static_cast<size_t>(n)];
                return btVector3(v[0], v[1], v[2]);
            };
            // The centre's turn about the edge in the mesh's space, as the
            // fan's triangles are turned: the fan's order is the mesh's, which a
            // placement keeps and a mirroring scale reverses.
            const btVector3 origin = vertex(fan->from);
            const btVector3 meshalong = (vertex(fan->to) - origin).normalized();
            auto third = [&](int member) {
                const int* corners = &mesh.indices[3 * static_cast<size_t>(mesh.fanned[static_cast<size_t>(member)])];
                for (int c = 0; c < 3; ++c)
                    if (corners[c] != fan->from && corners[c] != fan->to) return corners[c];
                return corners[0];
            };
            btVector3 meshx = vertex(fan->zero) - origin;
            meshx -= meshalong * meshx.dot(meshalong);
            if (!(meshx.length2() > 0)) return shared;
            meshx.normalize();
            btVector3 local = placement.invXform(centre) / scaling - origin;
            local -= meshalong * local.dot(meshalong);
            const auto turn = static_cast<float>(btAtan2(local.dot(meshalong.cross(meshx)), local.dot(meshx)));
            const float* turns = &mesh.turns[static_cast<size_t>(fan->first)];
            const int count = fan->count;
            // The last triangle turned no further than the centre (the last
            // of all where none is), and the way the fan's order runs as
            // seen here: forwards where the edge runs from the triangle's
            // corner from and the scale does not mirror.
            int before = static_cast<int>(std::upper_bound(turns, turns + count, turn) - turns) - 1;
            if (before < 0) before = count - 1;
            const bool forward = mesh.indices[3 * static_cast<size_t>(number) + static_cast<size_t>(edge)] == fan->from;
            const bool mirrored = scaling.x() * scaling.y() * scaling.z() < 0;
            const int way = forward != mirrored ? 1 : -1;
            // Round the edge from the centre, the triangle before it is
            // member 0; the members are those k places on from it.
            const int in = way > 0 ? before : (before + 1) % count;
            struct Around
            {
                btScalar angle;
                btVector3 front;
                bool own;
            };
            auto member = [&](int k) {
                const int at = ((in + way * k) % count + count) % count;
                const int index = mesh.fanned[static_cast<size_t>(fan->first + at)];
                const int* corners = &mesh.indices[3 * static_cast<size_t>(index)];
                btVector3 world[3];
                for (int c = 0; c < 3; ++c) world[c] = placement * (vertex(corners[c]) * scaling);
                btVector3 into = placement * (vertex(third(fan->first + at)) * scaling) - from;
                into -= along * into.dot(along);
                const int surface = mesh.surfaces[static_cast<size_t>(index)];
                const int side = sideof(surface >> 1);
                return Around{btAtan2(into.dot(y), into.dot(x)), FaceTowards(world, surface, side != 0 ? side : 1),
                              index == number};
            };
            const Around around[4] = {member(-1), member(0), member(1), member(2)};
            for (const Around& each : around)
                if (each.front.isZero()) return shared;
            // Space k lies between member k and the next round the edge; it
            // is open where both their faces look into it.
            auto turned = [&](btScalar angle) { return y * btCos(angle) - x * btSin(angle); };
            auto width = [&](int k) {
                const btScalar w = around[k + 2].angle - around[k + 1].angle;
                return w < 0 ? w + SIMD_2_PI : w;
            };
            auto open = [&](int k) {
                const Around& a = around[k + 1];
                const Around& b = around[k + 2];
                return a.front.dot(turned(a.angle)) > 0 && b.front.dot(turned(b.angle)) < 0;
            };
            int chosen = 0;
            if (!open(0))
            {
                // Through the nearer of its two triangles.
                btScalar past = -around[1].angle, ahead = around[2].angle;
                if (past < 0) past += SIMD_2_PI;
                if (ahead < 0) ahead += SIMD_2_PI;
                chosen = past <= ahead ? -1 : 1;
                if (!open(chosen)) return shared;
            }
            if (width(chosen) > SIMD_PI + Lean) return shared;
            if (width(chosen) >= SIMD_PI - Lean)
                shared.flat = true;
            else
                shared.hollow = true;
            const Around& a = around[chosen + 1];
            const Around& b = around[chosen + 2];
            if (a.own || b.own)
            {
                shared.bounds = true;
                shared.across = a.own ? b.front : a.front;
            }
            return shared;
        }

        // The unit normal of the triangle (corners in world space) of the
        // surface whose number BulletMesh::surfaces gives, turned towards
        // the side of the surface (1 the way it faces, -1 the other); zero
        // for a triangle without area.
        btVector3 FaceTowards(const btVector3* corner, int number, int side)
        {
            btVector3 facing = (corner[1] - corner[0]).cross(corner[2] - corner[0]);
            if (!(facing.length2() > 0)) return btVector3(0, 0, 0);
            return facing.normalized() * btScalar((number & 1) ? -side : side);
        }

        // Bullet's own algorithm for a convex body and a plane: the plane
        // through the point facing front, standing in for the triangle (part
        // and index) of the mesh's object; its points go into the manifold.
        void MeetPlane(btDispatcher* dispatcher, btPersistentManifold* manifold, const btCollisionObjectWrapper* convex,
                       const btCollisionObjectWrapper* parent, const btCollisionObject* mesh, const btVector3& front,
                       const btVector3& on, int part, int index, const btDispatcherInfo& info,
                       btManifoldResult* result)
        {
            const btStaticPlaneShape plane(front, front.dot(on));
            const btCollisionObjectWrapper flat(parent, &plane, mesh, btTransform::getIdentity(), part, index);
            btCollisionAlgorithmConstructionInfo construction(dispatcher, 0);
            construction.m_manifold = manifold;
            const bool sphere = convex->getCollisionShape()->getShapeType() == SPHERE_SHAPE_PROXYTYPE;
            btConvexPlaneCollisionAlgorithm onplane(manifold, construction, convex, &flat, false, sphere ? 0 : 3, 3);
            onplane.processCollision(convex, &flat, info, result);
        }

        // The points Bullet's clipping gives for one triangle, held back
        // until the axis they were found along is known to be right.
        class HeldPoints : public btManifoldResult
        {
        public:
            explicit HeldPoints(const btManifoldResult& result)
            {
                m_body0Wrap = result.getBody0Wrap();
                m_body1Wrap = result.getBody1Wrap();
                m_closestPointDistanceThreshold = result.m_closestPointDistanceThreshold;
            }

            void addContactPoint(const btVector3& normal, const btVector3& point, btScalar depth) override
            {
                if (count < Capacity)
                    held[count++] = {normal, point, depth};
                else
                    overflow = true;
            }

            void PassOn(btManifoldResult& result) const
            {
                for (int n = 0; n < count; ++n) result.addContactPoint(held[n].normal, held[n].point, held[n].depth);
            }

            // Leaves out the points that overlap the triangle.
            void KeepApart()
            {
                int kept = 0;
                for (int n = 0; n < count; ++n)
                    if (held[n].depth >= 0) held[kept++] = held[n];
                count = kept;
            }

            struct Point
            {
                btVector3 normal, point;
                btScalar depth;
            };
            // A triangle clipped by a face of a hull has at most as many
            // corners as the face has sides, plus three.
            static constexpr int Capacity = 64;
            Point held[Capacity];
            int count = 0;
            bool overflow = false;
        };

        // The triangle mesh, or the scaled view of one, that holds the
        // triangle, as the world places it (with the triangle's transform;
        // it may be a piece of a compound).
        const btConcaveShape* MeshView(const btCollisionObjectWrapper* triangle)
        {
            for (const btCollisionObjectWrapper* up = triangle->m_parent; up; up = up->m_parent)
            {
                const int type = up->getCollisionShape()->getShapeType();
                if (type == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE || type == TRIANGLE_MESH_SHAPE_PROXYTYPE)
                    return static_cast<const btConcaveShape*>(up->getCollisionShape());
            }
            return nullptr;
        }

        // The triangle mesh a triangle's wrapper comes from (unscaled).
        const btCollisionShape* WholeMesh(const btCollisionObjectWrapper* triangle)
        {
            const btConcaveShape* view = MeshView(triangle);
            if (view && view->getShapeType() == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE)
                return static_cast<const btScaledBvhTriangleMeshShape*>(view)->getChildShape();
            return view;
        }

        int HeldWay(const btCollisionObjectWrapper* triangle, int index)
        {
            if (!pairing) return 0;
            const btCollisionShape* whole = WholeMesh(triangle);
            const BulletMesh* mesh = whole ? BulletMesh::Of(whole) : nullptr;
            if (!mesh || index < 0 || static_cast<size_t>(index) >= mesh->surfaces.size()) return 0;
            const int number = mesh->surfaces[static_cast<size_t>(index)];
            const int held = pairing->Side(number >> 1);
            return (number & 1) ? -held : held;
        }

        // Where the surface goes on past one of the triangle's edges (bit
        // k of joined, and edge k, for the edge from corner k to the next;
        // in the mesh's space): the normal the surface has across that
        // edge, turning the triangle's own normal (corners turning as the
        // triangle's do) by the angle between the two, and the way from that
        // edge into the triangle (square to the edge). False where that edge
        // is not one of the triangle's joined edges: open, or shared by more
        // than two triangles.
        bool Continuation(const btBvhTriangleMeshShape& mesh, const btTriangleShape& shape, int part, int index,
                          int joined, int edge, btVector3& normal, btVector3& inward)
        {
            const btTriangleInfoMap* edges = mesh.getTriangleInfoMap();
            if (!edges || edge < 0) return false;
            const btTriangleInfo* info = edges->find(btHashInt((part << 21) | index));
            if (!info) return false;
            const btVector3* corner = shape.m_vertices1;
            const btScalar angles[3] = {info->m_edgeV0V1Angle, info->m_edgeV1V2Angle, info->m_edgeV2V0Angle};
            if (!(joined & (1 << edge)) || btFabs(angles[edge]) >= edges->m_maxEdgeAngleThreshold) return false;
            btVector3 own;
            shape.calcNormal(own);
            const btVector3 along = corner[edge] - corner[(edge + 1) % 3];
            normal = quatRotate(btQuaternion(along, angles[edge]), own);
            const btVector3 unit = along.normalized();
            const btVector3 opposite = corner[(edge + 2) % 3] - corner[edge];
            inward = opposite - unit * opposite.dot(unit);
            return inward.length2() > 0;
        }

        // The planes that bound a convex body (normal out, offset) in world
        // space: its faces where it knows them, otherwise its bounding box.
        int BoundingPlanes(const btCollisionObjectWrapper* convex, const btConvexPolyhedron* hull, btVector4* planes,
                           int capacity)
        {
            const btTransform& placement = convex->getWorldTransform();
            int count = 0;
            auto add = [&](const btVector3& local, btScalar offset) {
                if (count >= capacity) return;
                const btVector3 normal = placement.getBasis() * local;
                planes[count++] = btVector4(normal.x(), normal.y(), normal.z(), offset - normal.dot(placement.getOrigin()));
            };
            if (hull && hull->m_faces.size() <= capacity)
            {
                for (int f = 0; f < hull->m_faces.size(); ++f)
                {
                    const btScalar* plane = hull->m_faces[f].m_plane;
                    add(btVector3(plane[0], plane[1], plane[2]), plane[3]);
                }
                return count;
            }
            btVector3 low, high;
            convex->getCollisionShape()->getAabb(btTransform::getIdentity(), low, high);
            for (int axis = 0; axis < 3; ++axis)
            {
                btVector3 direction(0, 0, 0);
                direction[axis] = 1;
                add(direction, -high[axis]);
                add(-direction, low[axis]);
            }
            return count;
        }

        // Whether an edge of the triangle (corners in world space) among
        // the edges (bit k for the edge from corner k to the next) passes
        // inside the planes moved out by the distance.
        bool EdgeInside(const btVector4* planes, int count, const btVector3* corner, int edges, btScalar distance)
        {
            for (int e = 0; e < 3; ++e)
            {
                if (!(edges & (1 << e))) continue;
                const btVector3& from = corner[e];
                const btVector3 along = corner[(e + 1) % 3] - from;
                btScalar enter = 0, leave = 1;
                for (int p = 0; p < count && enter <= leave; ++p)
                {
                    const btVector3 normal(planes[p].x(), planes[p].y(), planes[p].z());
                    const btScalar start = normal.dot(from) + planes[p].w() - distance, change = normal.dot(along);
                    if (btFabs(change) < SIMD_EPSILON)
                    {
                        if (start > 0) enter = 2;
                        continue;
                    }
                    const btScalar t = -start / change;
                    if (change < 0)
                        enter = std::max(enter, t);
                    else
                        leave = std::min(leave, t);
                }
                if (enter <= leave) return true;
            }
            return false;
        }

        // Whether the body is thinner than the motion into a surface that
        // Bullet's sweep leaves to the step's contacts: it can pass a
        // triangle whole within a step.
        bool Thin(const btCollisionShape& shape, const btDispatcherInfo& info)
        {
            return shape.isConvex() && 2 * InnerRadius(shape) < info.m_allowedCcdPenetration;
        }

        // Where the body's centre was a step before, by the velocity it
        // moved with in that step: a thin body can pass its centre through a
        // triangle's plane within a step. Not by its velocity now: one given
        // a velocity since (set, or a teleport with one) has not moved by it
        // yet, and a body at rest on a surface set moving away from it at
        // more than its size a step would read as coming from behind the
        // surface and be held there. Bullet keeps the velocity of the last
        // step's motion beside the body's placement; a teleport clears it.
        btVector3 CentreBefore(const btCollisionObjectWrapper* convex, btScalar timestep)
        {
            const btVector3& centre = convex->getWorldTransform().getOrigin();
            const btRigidBody* rigid = btRigidBody::upcast(convex->getCollisionObject());
            if (!rigid) return centre;
            return centre - rigid->getInterpolationLinearVelocity() * timestep;
        }

        // Whether the point at n of a manifold is not the one it held there
        // before (the count points before).
        bool Fresh(const btManifoldPoint& point, const btManifoldPoint* before, int n, int count)
        {
            return n >= count || point.m_localPointA != before[n].m_localPointA ||
                   point.m_localPointB != before[n].m_localPointB ||
                   point.m_normalWorldOnB != before[n].m_normalWorldOnB;
        }

        // Normals within about 5 degrees of each other: the points lie
        // along one face.
        constexpr btScalar OneFace = btScalar(0.996);

        // Whether every one of the points lies along one face with normal.
        bool AlongFace(const btManifoldPoint* points, int count, const btVector3& normal)
        {
            for (int n = 0; n < count; ++n)
                if (points[n].m_normalWorldOnB.dot(normal) < OneFace) return false;
            return true;
        }

        // Bullet keeps the impulses a point carried where a new point comes
        // to its place, so that the solver starts from them (a body at rest
        // stays at rest): in a full manifold a new point can instead go in
        // the place of another, the point it should have renewed then giving
        // way to a later one. A new point within the breaking distance of
        // one the manifold held before (count) and no longer holds, on both
        // bodies (the same spot of the body on the same spot of the mesh: a
        // body sliding on has moved on from it), along the same normal,
        // takes that one's impulses: on a floor of small
        // cells a box's corner on a triangle met early in the step lost its
        // impulse in every step, and the tower it carried rocked and fell.
        void Renew(btPersistentManifold& manifold, const btManifoldPoint* before, int count)
        {
            const btScalar near = manifold.getContactBreakingThreshold();
            // Only where every point lies along one face, as Reduce has it:
            // in a crease the points of each face take their own impulses.
            if (manifold.getNumContacts() == 0) return;
            const btVector3& normal = manifold.getContactPoint(0).m_normalWorldOnB;
            if (!AlongFace(&manifold.getContactPoint(0), manifold.getNumContacts(), normal) ||
                !AlongFace(before, count, normal))
                return;
            bool used[MANIFOLD_CACHE_SIZE] = {};
            for (int k = 0; k < count; ++k)
                for (int n = 0; n < manifold.getNumContacts() && !used[k]; ++n)
                    used[k] = !Fresh(manifold.getContactPoint(n), before + k, 0, 1);
            for (int n = 0; n < manifold.getNumContacts(); ++n)
            {
                btManifoldPoint& point = manifold.getContactPoint(n);
                if (!Fresh(point, before, n, count) || point.m_appliedImpulse != 0) continue;
                for (int k = 0; k < count; ++k)
                {
                    const btManifoldPoint& old = before[k];
                    if (used[k] || (point.m_localPointA - old.m_localPointA).length() >= near ||
                        (point.m_localPointB - old.m_localPointB).length() >= near ||
                        point.m_normalWorldOnB.dot(old.m_normalWorldOnB) < OneFace)
                        continue;
                    used[k] = true;
                    point.m_appliedImpulse = old.m_appliedImpulse;
                    point.m_prevRHS = old.m_prevRHS;
                    point.m_appliedImpulseLateral1 = old.m_appliedImpulseLateral1;
                    point.m_appliedImpulseLateral2 = old.m_appliedImpulseLateral2;
                    point.m_lifeTime = old.m_lifeTime;
                    break;
                }
            }
        }

        // Of a full manifold and the points it held before (count), the
        // four to keep where every one lies along one face (within about 5
        // degrees): the four that span the largest area among those with a
        // point as deep as the deepest (within AsDeep), points it holds
        // winning ties. On a flat face the points of a body resting on it
        // lie nearly equally deep, and the one that happens to be deepest
        // is as often a point inside (where a triangle's corner or edge
        // crosses the body's face, on a floor of small cells) as a corner:
        // held in the set, it took the place of one of the body's corners
        // in every step, and towers standing on such a floor toppled.
        void Reduce(btPersistentManifold& manifold, const btManifoldPoint* before, int count)
        {
            btManifoldPoint all[2 * MANIFOLD_CACHE_SIZE];
            int total = 0;
            for (int n = 0; n < manifold.getNumContacts(); ++n) all[total++] = manifold.getContactPoint(n);
            const int held = total;
            const btScalar near = manifold.getContactBreakingThreshold();
            for (int k = 0; k < count; ++k)
            {
                bool kept = false;
                for (int n = 0; n < held && !kept; ++n)
                    kept = (all[n].m_localPointA - before[k].m_localPointA).length() < near;
                if (!kept) all[total++] = before[k];
            }
            if (total == held) return;
            if (!AlongFace(all, total, all[0].m_normalWorldOnB)) return;
            btScalar least = BT_LARGE_FLOAT;
            for (int n = 0; n < total; ++n) least = std::min(least, all[n].getDistance());
            auto deep = [&](int n) { return all[n].getDistance() < least + AsDeep; };
            auto area = [&](int a, int b, int c, int d) {
                const btVector3 p[4] = {all[a].getPositionWorldOnB(), all[b].getPositionWorldOnB(),
                                        all[c].getPositionWorldOnB(), all[d].getPositionWorldOnB()};
                return std::max({(p[0] - p[1]).cross(p[2] - p[3]).length2(), (p[0] - p[2]).cross(p[1] - p[3]).length2(),
                                 (p[0] - p[3]).cross(p[1] - p[2]).length2()});
            };
            int chosen[4] = {-1, -1, -1, -1};
            btScalar largest = -1;
            for (int a = 0; a < total; ++a)
                for (int b = a + 1; b < total; ++b)
                    for (int c = b + 1; c < total; ++c)
                        for (int d = c + 1; d < total; ++d)
                        {
                            if (!deep(a) && !deep(b) && !deep(c) && !deep(d)) continue;
                            const btScalar spanned = area(a, b, c, d);
                            // Held points come first: a later set must span more.
                            if (spanned > largest * btScalar(1.0001))
                            {
                                largest = spanned;
                                chosen[0] = a;
                                chosen[1] = b;
                                chosen[2] = c;
                                chosen[3] = d;
                            }
                        }
            if (chosen[0] < 0) return;
            // Held points chosen stay in their places; the others go into
            // the places of held points not chosen.
            bool taken[MANIFOLD_CACHE_SIZE] = {};
            for (int k : chosen)
                if (k < held) taken[k] = true;
            for (int k : chosen)
            {
                if (k < held) continue;
                int place = 0;
                while (place < held && taken[place]) ++place;
                if (place >= held) return;
                manifold.getContactPoint(place) = all[k];
                taken[place] = true;
            }
        }

        // Whether faces of the mesh turned against the face across an edge
        // (from, to; across its normal) lie on it on both sides of the edge
        // beside the point: the bottom of a wall standing on a floor of the
        // same mesh, the floor going on before the wall. In world space.
        bool Covered(const btConcaveShape& whole, const btTransform& placement, const btVector3& from,
                     const btVector3& to, const btVector3& point, const btVector3& across)
        {
            const btVector3 edge = to - from;
            const btScalar length = edge.length();
            if (!(length > 0) || !(across.length2() > 0)) return false;
            const btVector3 unit = edge / length;
            const btVector3 on = from + unit * std::clamp((point - from).dot(unit), btScalar(0), length);
            const btVector3 aside = across.normalized().cross(unit);
            // A little way off the edge, either side, within the faces.
            const btScalar off = std::min(btScalar(0.02), length * btScalar(0.1));
            struct Over : btTriangleCallback
            {
                const btTransform* placement;
                btVector3 across, spots[2];
                bool covered[2] = {false, false};
                void processTriangle(btVector3* triangle, int, int) override
                {
                    btVector3 corners[3];
                    for (int c = 0; c < 3; ++c) corners[c] = *placement * triangle[c];
                    btVector3 facing = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
                    if (!(facing.length2() > 0)) return;
                    facing.normalize();
                    if (facing.dot(across) > -OneFace) return;
                    for (int k = 0; k < 2; ++k)
                    {
                        if (covered[k] || btFabs((spots[k] - corners[0]).dot(facing)) > Apart) continue;
                        NearestOnTriangle(spots[k], corners[0], corners[1], corners[2], &covered[k]);
                    }
                }
            } over;
            over.placement = &placement;
            over.across = across.normalized();
            over.spots[0] = on + aside * off;
            over.spots[1] = on - aside * off;
            btVector3 low, high;
            btTransformAabb(on, on, off * 2, placement.inverse(), low, high);
            whole.processAllTriangles(&over, low, high);
            return over.covered[0] && over.covered[1];
        }

        // GJK finds the normal against a triangle far larger than the body
        // only as well as the triangle's size allows (a plate 0.005 thick on
        // a triangle 1,000 across: 8 degrees off), and a thin plate pushed
        // along it is spun over and through. The points GJK gave, from the
        // first new one on, that lie on the face farther from each edge than
        // the body reaches and lean less than 25 degrees from it take the
        // face's normal.
        void OnFace(btPersistentManifold& manifold, int from, const btManifoldPoint* before, int count,
                    const btVector3* corners, const btCollisionShape& body, btScalar sign)
        {
            btVector3 facing = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
            if (!(facing.length2() > 0)) return;
            facing.normalize();
            const btScalar reach = Reach(body);
            for (int n = from; n < manifold.getNumContacts(); ++n)
            {
                btManifoldPoint& point = manifold.getContactPoint(n);
                if (!Fresh(point, before, n, count)) continue;
                const btScalar lean = point.m_normalWorldOnB.dot(facing) * sign;
                if (btFabs(lean) < btScalar(0.9)) continue;
                const btVector3& onmesh = sign > 0 ? point.getPositionWorldOnB() : point.getPositionWorldOnA();
                bool far = true;
                for (int e = 0; e < 3 && far; ++e)
                {
                    const btVector3 inward = facing.cross(corners[(e + 1) % 3] - corners[e]).normalized();
                    far = (onmesh - corners[e]).dot(inward) > reach;
                }
                if (far) point.m_normalWorldOnB = facing * (lean > 0 ? sign : -sign);
            }
        }
    }

    SurfacePairAlgorithm::SurfacePairAlgorithm(const btCollisionAlgorithmConstructionInfo& info,
                                               const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                                               bool swapped)
        : btConvexConcaveCollisionAlgorithm(info, a, b, swapped)
    {
        btManifoldArray own;
        btConvexConcaveCollisionAlgorithm::getAllContactManifolds(own);
        contacts = manifolds[0] = own.size() > 0 ? own[0] : nullptr;
        for (int k = 0; k < Ways; ++k)
        {
            ways[k].setZero();
            for (btVector3& corner : places[k]) corner.setZero();
        }
    }

    SurfacePairAlgorithm::~SurfacePairAlgorithm()
    {
        for (int k = 1; k < Ways; ++k)
            if (manifolds[k])
            {
                Extra().erase(manifolds[k]);
                m_dispatcher->releaseManifold(manifolds[k]);
            }
    }

    void OrderSurfaceManifolds(btPersistentManifold** manifolds, int count)
    {
        const auto& extra = Extra();
        if (extra.empty()) return;
        // The places of each pair's manifolds where a pair has more than
        // one, and the manifolds in the order the pair made them.
        std::map<std::pair<const btCollisionObject*, const btCollisionObject*>, std::vector<int>> pairs;
        for (int n = 0; n < count; ++n)
            if (extra.count(manifolds[n])) pairs[{manifolds[n]->getBody0(), manifolds[n]->getBody1()}];
        if (pairs.empty()) return;
        for (int n = 0; n < count; ++n)
        {
            const auto found = pairs.find({manifolds[n]->getBody0(), manifolds[n]->getBody1()});
            if (found != pairs.end()) found->second.push_back(n);
        }
        auto rank = [&extra](const btPersistentManifold* manifold) {
            const auto found = extra.find(manifold);
            return found == extra.end() ? 0 : found->second;
        };
        for (const auto& pair : pairs)
        {
            std::vector<btPersistentManifold*> ordered;
            for (int n : pair.second) ordered.push_back(manifolds[n]);
            std::sort(ordered.begin(), ordered.end(),
                      [&rank](const btPersistentManifold* a, const btPersistentManifold* b) { return rank(a) < rank(b); });
            for (size_t k = 0; k < ordered.size(); ++k) manifolds[pair.second[k]] = ordered[k];
        }
    }

    void SurfacePairAlgorithm::getAllContactManifolds(btManifoldArray& all)
    {
        btConvexConcaveCollisionAlgorithm::getAllContactManifolds(all);
        for (int k = 1; k < Ways; ++k)
            if (manifolds[k]) all.push_back(manifolds[k]);
    }

    btPersistentManifold* SurfacePairAlgorithm::Facing(const btVector3& way, const btVector3* corners)
    {
        int best = -1, free = -1;
        for (int k = 0; k < Ways; ++k)
        {
            if (!manifolds[k] || manifolds[k]->getNumContacts() == 0)
            {
                if (free < 0) free = k;
                continue;
            }
            if (best < 0 || ways[k].dot(way) > ways[best].dot(way)) best = k;
        }
        // Faces making a hollow (more than 45 degrees apart, each reaching
        // in front of the other): a crease, a groove, a corner, the walls of
        // a pit.
        const bool apart = best >= 0 && ways[best].dot(way) < Crease && Hollow(ways[best], places[best], way, corners);
        if (best >= 0 && (!apart || free < 0)) return manifolds[best];
        if (!manifolds[free])
        {
            manifolds[free] = m_dispatcher->getNewManifold(contacts->getBody0(), contacts->getBody1());
            Extra()[manifolds[free]] = free;
        }
        ways[free] = way;
        for (int c = 0; c < 3; ++c) places[free][c] = corners[c];
        return manifolds[free];
    }

    btPersistentManifold* SurfacePairAlgorithm::For(btPersistentManifold* given, const btCollisionObjectWrapper* a,
                                                    const btCollisionObjectWrapper* b)
    {
        if (!given || given != contacts) return given;
        const btCollisionObjectWrapper* triangle =
            b->getCollisionShape()->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE ? b : a;
        const btCollisionObjectWrapper* body = triangle == b ? a : b;
        if (triangle->getCollisionShape()->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE) return given;
        const auto* shape = static_cast<const btTriangleShape*>(triangle->getCollisionShape());
        const btTransform& placement = triangle->getWorldTransform();
        btVector3 corners[3];
        for (int c = 0; c < 3; ++c) corners[c] = placement * shape->m_vertices1[c];
        btVector3 facing = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
        if (!(facing.length2() > 0)) return given;
        facing.normalize();
        // The way the triangle faces the body: towards the side of its
        // surface the body is held on, where that is known, else towards
        // the body's centre. A body wedged in a groove can sink its centre
        // a little behind the plane of one wall; facing it by the centre
        // then, that wall's points went in with the other wall's, and the
        // two walls' contacts, sharing one manifold, let the body through.
        const btCollisionShape* whole = WholeMesh(triangle);
        const BulletMesh* mesh = whole ? BulletMesh::Of(whole) : nullptr;
        const int number = mesh ? mesh->surfaces[static_cast<size_t>(triangle->m_index)] : 0;
        const int held = mesh ? Side(number >> 1) : 0;
        if (held != 0)
            facing = FaceTowards(corners, number, held);
        else if ((body->getWorldTransform().getOrigin() - corners[0]).dot(facing) < 0)
            facing = -facing;
        return Facing(facing, corners);
    }

    btPersistentManifold* SurfaceManifold(btPersistentManifold* given, const btCollisionObjectWrapper* a,
                                          const btCollisionObjectWrapper* b)
    {
        return pairing ? pairing->For(given, a, b) : given;
    }

    void SurfacePairAlgorithm::processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                                                const btDispatcherInfo& info, btManifoldResult* result)
    {
        ++steps;
        glimpses.clear();
        SurfacePairAlgorithm* outer = pairing;
        pairing = this;
        // Bullet meets a body only with the triangles its bounds overlap
        // (widened by the mesh's margin), and clips faces only where they
        // overlap: a thin body can pass a triangle it touches within a
        // step without ever overlapping it. It meets the triangles within
        // the contact distance, the mesh's margin widening its bounds for
        // this pair alone, and the triangles keeping none (see
        // SurfaceConvexAlgorithm).
        const btCollisionObjectWrapper* convex = a->getCollisionShape()->isConvex() ? a : b;
        auto* concave = const_cast<btCollisionShape*>((convex == a ? b : a)->getCollisionShape());
        // Only a body met by GJK asks which points are older than the step
        // (see SurfaceConvexAlgorithm::processCollision).
        begun.clear();
        if (!convex->getCollisionShape()->isPolyhedral())
            for (const btPersistentManifold* manifold : manifolds)
                for (int n = 0; manifold && n < manifold->getNumContacts(); ++n)
                    begun.push_back({manifold, manifold->getContactPoint(n)});
        const btScalar margin = concave->getMargin();
        const btScalar outermargin = trianglemargin;
        trianglemargin = margin;
        if (Thin(*convex->getCollisionShape(), info) && concave->isConcave())
            concave->setMargin(std::max(margin, gContactBreakingThreshold));
        const btCollisionObjectWrapper* mesh = convex == a ? b : a;
        btVector3 front;
        int sinking = 0;
        const bool adrift = Adrift(convex, mesh, info, front, sinking);
        btConvexConcaveCollisionAlgorithm::processCollision(a, b, info, result);
        // Bullet refreshes the manifold the last triangle's points went in:
        // the others are refreshed here.
        btPersistentManifold* refreshed = result->getPersistentManifold();
        for (btPersistentManifold* manifold : manifolds)
            if (manifold && manifold != refreshed)
            {
                result->setPersistentManifold(manifold);
                result->refreshContactPoints();
            }
        result->setPersistentManifold(contacts);
        concave->setMargin(margin);
        trianglemargin = outermargin;
        pairing = outer;
        if (adrift) Resurface(convex, mesh, info, result, front, sinking);
        // A surface first touched in this step is held on the side the
        // body's centre was on, seen from the touched triangle nearest it
        // (unless the body reaches round an edge of it that three or more
        // triangles share); while the body reaches over an open edge, that
        // side is read again in each step (it may go round the edge). One
        // not touched for a while is forgotten.
        for (Held& held : sides)
        {
            // A body whose first touch reaches round a thin part (a plate
            // landing edge first through both faces of a slab) came from the
            // outside of the surface where the nearest of all its readings,
            // glimpses too, puts it in front (at a spot where several meet,
            // the tip of a spike, as they read together). Where it puts it
            // behind, the surface may face inwards there (a model's folds):
            // the side is left to be read once the body touches one face.
            if (held.touched == steps && held.rim == steps && held.side == 0 && held.kept == 0)
            {
                if (const Glimpsed* glimpse = Glimpsed::Of(glimpses, held.surface))
                    held.firsttouch.Add(glimpse->reading);
                if (held.firsttouch.Side() > 0) held.kept = 1;
            }
        }
        for (Held& held : sides)
            if (held.touched == steps && (held.side == 0 || held.edge == steps) && held.rim < steps)
            {
                // Past a thin part it reached round, the body is on the side
                // it was on before: its centre may lie inside the part, where
                // the nearest face would read it as behind the surface.
                if (held.side == 0 && held.kept != 0 && held.edge != steps)
                {
                    held.side = held.kept;
                    continue;
                }
                // A triangle that gave no points reads the side where it
                // lies nearer the centre than those that gave points, by
                // more than the contact distance where a side is told
                // already: a box landing on the top face of a sliver 0.004
                // thick (an engine block's lip) was read as behind the
                // surface by the sliver's bottom face, 0.001 nearer its
                // centre than the top face it touched, and was pushed down
                // through the block. Where the nearest spot is a corner or
                // an edge several such triangles share and they disagree,
                // the centre's heights over their planes, summed, tell the
                // side, as the normal of the corner or the edge would: in
                // front of one of the faces round a corner, the centre may
                // still be behind the corner.
                const Glimpsed* glimpse = Glimpsed::Of(glimpses, held.surface);
                if (glimpse && glimpse->reading.distance <
                                   held.nearest - (held.nearestside != 0 ? gContactBreakingThreshold : btScalar(0)))
                {
                    held.nearest = glimpse->reading.distance;
                    held.nearestside = glimpse->reading.Side();
                }
                if (held.nearestside != 0) held.side = held.nearestside;
            }
        sides.erase(std::remove_if(sides.begin(), sides.end(),
                                   [this](const Held& held) { return held.touched < steps - Grace; }),
                    sides.end());
    }

    bool SurfacePairAlgorithm::Adrift(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* concave,
                                      const btDispatcherInfo& info, btVector3& front, int& surface) const
    {
        // Bodies met by GJK are left as they are: a cone or a sphere has no
        // face to sink on.
        const btCollisionShape* body = convex->getCollisionShape();
        if (!info.m_enableSatConvex || !body->isPolyhedral() ||
            !static_cast<const btPolyhedralConvexShape*>(body)->getConvexPolyhedron() || concave->m_parent)
            return false;
        const BulletMesh* mesh = BulletMesh::Of(MeshOf(concave));
        if (!mesh || mesh->surfaces.empty() || !contacts) return false;
        const btVector3& centre = convex->getWorldTransform().getOrigin();
        btScalar deepest = 0;
        for (const btPersistentManifold* manifold : manifolds)
            for (int n = 0; manifold && n < manifold->getNumContacts(); ++n)
            {
                const bool first = manifold->getBody0() == convex->getCollisionObject();
                const btManifoldPoint& point = manifold->getContactPoint(n);
                btCollisionWorld::LocalShapeInfo triangle;
                triangle.m_shapePart = first ? point.m_partId1 : point.m_partId0;
                triangle.m_triangleIndex = first ? point.m_index1 : point.m_index0;
                if (triangle.m_triangleIndex < 0 ||
                    static_cast<size_t>(triangle.m_triangleIndex) >= mesh->surfaces.size())
                    continue;
                const int number = mesh->surfaces[static_cast<size_t>(triangle.m_triangleIndex)];
                const int held = Side(number >> 1);
                btVector3 corners[3];
                if (held == 0 || !TriangleCorners(concave->getCollisionShape(), &triangle, corners)) continue;
                for (btVector3& corner : corners) corner = concave->getWorldTransform() * corner;
                const btVector3 way = FaceTowards(corners, number, held);
                if (way.isZero()) continue;
                const btScalar depth = (centre - corners[0]).dot(way);
                if (depth < deepest)
                {
                    deepest = depth;
                    front = way;
                    surface = number;
                }
            }
        return deepest < 0;
    }

    void SurfacePairAlgorithm::Resurface(const btCollisionObjectWrapper* convex,
                                         const btCollisionObjectWrapper* concave, const btDispatcherInfo& info,
                                         btManifoldResult* result, const btVector3& front, int surface)
    {
        const BulletMesh* mesh = BulletMesh::Of(MeshOf(concave));
        if (!mesh || !contacts) return;
        // A contact pushing the body the other way: it lies under a thin
        // shelf of the surface rather than sinking through it.
        for (const btPersistentManifold* manifold : manifolds)
            for (int n = 0; manifold && n < manifold->getNumContacts(); ++n)
            {
                const btScalar sign = manifold->getBody0() == convex->getCollisionObject() ? 1 : -1;
                if (manifold->getContactPoint(n).m_normalWorldOnB.dot(front) * sign < -Into) return;
            }
        const int held = Side(surface >> 1);
        if (held == 0) return;
        const btVector3& centre = convex->getWorldTransform().getOrigin();
        const btScalar reach = Reach(*convex->getCollisionShape());

        // Every triangle within the body's reach; of that face (the
        // surface's triangles facing the body's side within 5 degrees of
        // it), the one whose plane is nearest behind the centre, the centre
        // lying over it.
        struct Nearest : btTriangleCallback
        {
            const BulletMesh* mesh;
            const btTransform* placement;
            btVector3 centre, front;
            btScalar reach;
            int surface, held;
            std::vector<std::array<btVector3, 3>> all;
            std::array<btVector3, 3> chosen;
            btVector3 way;
            btScalar behind = BT_LARGE_FLOAT;
            int part = -1, index = -1;

            void processTriangle(btVector3* triangle, int partid, int triangleindex) override
            {
                std::array<btVector3, 3> corners;
                for (int c = 0; c < 3; ++c) corners[static_cast<size_t>(c)] = *placement * triangle[c];
                all.push_back(corners);
                if (triangleindex < 0 || static_cast<size_t>(triangleindex) >= mesh->surfaces.size()) return;
                const int number = mesh->surfaces[static_cast<size_t>(triangleindex)];
                const btVector3 own = FaceTowards(corners.data(), number, held);
                if (own.isZero()) return;
                const btScalar depth = -(centre - corners[0]).dot(own);
                if ((number >> 1) == (surface >> 1) && own.dot(front) > btScalar(0.9962) && depth > 0 &&
                    depth <= reach && depth < behind)
                {
                    bool inside = false;
                    NearestOnTriangle(centre, corners[0], corners[1], corners[2], &inside);
                    if (inside)
                    {
                        behind = depth;
                        way = own;
                        chosen = corners;
                        part = partid;
                        index = triangleindex;
                    }
                }
            }
        } nearest;
        nearest.mesh = mesh;
        nearest.placement = &concave->getWorldTransform();
        nearest.centre = centre;
        nearest.front = front;
        nearest.reach = reach;
        nearest.surface = surface;
        nearest.held = held;
        btVector3 low, high;
        btTransformAabb(centre, centre, reach, concave->getWorldTransform().inverse(), low, high);
        static_cast<const btConcaveShape*>(concave->getCollisionShape())->processAllTriangles(&nearest, low, high);
        if (nearest.index < 0) return;
        // Another triangle between the centre and that face: the body
        // reaches round a thin part of the mesh (it sits on a block smaller
        // than itself, over the block's bottom), and is not sunk.
        for (const std::array<btVector3, 3>& other : nearest.all)
            if (other != nearest.chosen && Crosses(centre, nearest.way, nearest.behind - Apart, other.data()))
                return;
        // Bullet's own algorithm for a convex body and a plane, the
        // triangle's plane facing the body's side; the contact names the
        // triangle, and the body touches the surface (Bullet passes over a
        // triangle the body lies wholly behind: its side stays known).
        Touch(surface >> 1, nearest.way * btScalar(held), nearest.chosen.data(), nearest.behind, held,
              -nearest.behind);
        if (result->getBody0Wrap()->getCollisionObject() == concave->getCollisionObject())
            result->setShapeIdentifiersA(nearest.part, nearest.index);
        else
            result->setShapeIdentifiersB(nearest.part, nearest.index);
        btPersistentManifold* manifold = Facing(nearest.way * btScalar(held), nearest.chosen.data());
        result->setPersistentManifold(manifold);
        MeetPlane(m_dispatcher, manifold, convex, concave, concave->getCollisionObject(), nearest.way,
                  nearest.chosen[0], nearest.part, nearest.index, info, result);
        result->setPersistentManifold(contacts);
    }

    bool SurfacePairAlgorithm::Cleft(const Face& one, const Face& other)
    {
        bool meet = false;
        for (const btVector3& corner : one.corners)
            for (const btVector3& across : other.corners) meet = meet || corner == across;
        const btVector3 middle = (one.corners[0] + one.corners[1] + one.corners[2]) / 3;
        const btVector3 othermiddle = (other.corners[0] + other.corners[1] + other.corners[2]) / 3;
        return meet && one.side > 0 && other.side > 0 && (othermiddle - middle).dot(one.facing) > Apart &&
               (middle - othermiddle).dot(other.facing) > Apart;
    }

    SurfacePairAlgorithm::Held* SurfacePairAlgorithm::Find(int surface)
    {
        const auto found = std::lower_bound(sides.begin(), sides.end(), surface,
                                            [](const Held& held, int number) { return held.surface < number; });
        return found != sides.end() && found->surface == surface ? &*found : nullptr;
    }

    const SurfacePairAlgorithm::Held* SurfacePairAlgorithm::Find(int surface) const
    {
        return const_cast<SurfacePairAlgorithm*>(this)->Find(surface);
    }

    SurfacePairAlgorithm::Held& SurfacePairAlgorithm::Add(const Held& held)
    {
        const auto place = std::lower_bound(sides.begin(), sides.end(), held.surface,
                                            [](const Held& each, int number) { return each.surface < number; });
        return *sides.insert(place, held);
    }

    int SurfacePairAlgorithm::Side(int surface) const
    {
        const Held* held = Find(surface);
        return held ? (held->rim >= steps - 1 ? 0 : held->side) : 0;
    }

    void SurfacePairAlgorithm::Touch(int surface, const btVector3& facing, const btVector3* corners,
                                     btScalar distance, int side, btScalar lean)
    {
        const Face touched{facing, {corners[0], corners[1], corners[2]}, side};
        if (Held* found = Find(surface))
        {
            Held& held = *found;
            {
                // While no side is known, every triangle touched reads it,
                // those of a thin part it reaches round too (see
                // processCollision).
                if (held.touched != steps) held.firsttouch = Reading();
                if (held.side == 0 && held.kept == 0) held.firsttouch.Add(distance, side, lean);
                // Parts of the surface facing opposite ways in one step (one
                // touched before in it, and this one): the body reaches round
                // a thin part of it. Not the walls of a narrow cleft it is
                // in: a body wedged between them is held on their side.
                if (held.touched == steps)
                {
                    bool other = true;
                    for (int n = -1; n < held.alsos; ++n)
                    {
                        const Face& earlier = n < 0 ? held.first : held.also[n];
                        if (facing.dot(earlier.facing) < Opposite && !Cleft(earlier, touched))
                        {
                            Rim(surface);
                            return;
                        }
                        if (facing.dot(earlier.facing) >= OneFace) other = false;
                    }
                    if (other && held.alsos < 2) held.also[held.alsos++] = touched;
                }
                else
                {
                    // A side not yet known is taken from this step's
                    // readings alone (those taken round a thin part went
                    // with it), the nearest deciding, even where it tells
                    // nothing: a body beside an open edge of the surface
                    // is round the edge, and a triangle beyond it whose
                    // plane the body's centre is behind (across a
                    // diagonal of a window's sill, under the sill) says
                    // nothing of the side it is on. Where triangles
                    // meeting at one spot (a corner of several) disagree,
                    // in front wins, whatever the order they are met in.
                    held.first = touched;
                    held.alsos = 0;
                    held.nearest = BT_LARGE_FLOAT;
                    held.nearestside = 0;
                }
                held.touched = steps;
                if (distance < held.nearest || (distance == held.nearest && side > held.nearestside))
                {
                    held.nearest = distance;
                    held.nearestside = side;
                }
                return;
            }
        }
        Add({surface, 0, steps, distance, side, -Grace - 2, -Grace - 2, touched}).firsttouch.Add(distance, side, lean);
    }

    void SurfacePairAlgorithm::Glimpse(int surface, btScalar distance, int side, btScalar lean)
    {
        auto found = std::lower_bound(glimpses.begin(), glimpses.end(), surface,
                                      [](const Glimpsed& glimpse, int number) { return glimpse.surface < number; });
        if (found == glimpses.end() || found->surface != surface) found = glimpses.insert(found, {surface, Reading()});
        found->reading.Add(distance, side, lean);
    }

    void SurfacePairAlgorithm::Reading::Add(btScalar at, int told, btScalar height)
    {
        Reading one;
        one.distance = one.spot = at;
        one.side = one.told = told;
        one.lean = told != 0 ? height : 0;
        Add(one);
    }

    void SurfacePairAlgorithm::Reading::Add(const Reading& other)
    {
        if (other.distance < distance || (other.distance == distance && other.side > side))
        {
            distance = other.distance;
            side = other.side;
        }
        if (other.told == 0) return;
        if (told == 0 || other.spot < spot - Tie)
        {
            spot = other.spot;
            lean = other.lean;
            told = other.told;
            split = other.split;
        }
        else if (other.spot <= spot + Tie)
        {
            lean += other.lean;
            split = split || other.split || other.told != told;
        }
    }

    int SurfacePairAlgorithm::Reading::Side() const
    {
        if (!split || told == 0 || spot > distance + Tie) return side;
        return lean > 0 ? 1 : lean < 0 ? -1 : side;
    }

    void SurfacePairAlgorithm::Rim(int surface)
    {
        if (Held* found = Find(surface))
        {
            Held& held = *found;
            {
                if (held.side != 0) held.kept = held.side;
                // A new episode after a gap longer than a bounce: the way
                // out is found again. Across a short gap it is kept (a plate
                // thicker than a slab, sunk past the slab's middle while it
                // touched both faces, left one for a step and was then sent
                // out of the bottom).
                if (held.rim < steps - 1 - Grace) held.out.setZero();
                held.touched = held.rim = steps;
                held.side = 0;
                held.nearest = BT_LARGE_FLOAT;
                held.nearestside = 0;
                return;
            }
        }
        Add({surface, 0, steps, BT_LARGE_FLOAT, 0, steps, -Grace - 2, Face()});
    }

    void SurfacePairAlgorithm::Edge(int surface)
    {
        if (Held* held = Find(surface))
            held->edge = steps;
        else
            Add({surface, 0, steps, BT_LARGE_FLOAT, 0, -Grace - 2, steps, Face()});
    }

    bool SurfacePairAlgorithm::OnEdge(int surface) const
    {
        const Held* held = Find(surface);
        return held && held->edge >= steps - 1;
    }

    int SurfacePairAlgorithm::Kept(int surface) const
    {
        const Held* held = Find(surface);
        return held ? held->kept : 0;
    }

    btVector3* SurfacePairAlgorithm::WayOut(int surface)
    {
        Held* held = Find(surface);
        return held ? &held->out : nullptr;
    }

    bool SurfacePairAlgorithm::OnRim(int surface) const
    {
        const Held* held = Find(surface);
        return held && held->rim >= steps - 1;
    }

    bool SurfacePairAlgorithm::Older(const btPersistentManifold* manifold, const btManifoldPoint& point) const
    {
        for (const Begun& was : begun)
            if (was.manifold == manifold && !Fresh(point, &was.point, 0, 1)) return true;
        return false;
    }

    btCollisionAlgorithm* SurfacePairAlgorithm::CreateFunc::CreateCollisionAlgorithm(
        btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b)
    {
        void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(SurfacePairAlgorithm));
        return new (memory) SurfacePairAlgorithm(info, a, b, m_swapped);
    }

    // The dispatcher's pool makes room for Bullet's own algorithm.
    static_assert(sizeof(SurfaceConvexAlgorithm) == sizeof(btConvexConvexAlgorithm));

    namespace
    {
        // A box or hull that touches both faces of a thin part of the mesh
        // at once (a plate landing tilted on a slab, its edge through both
        // faces) is pushed out of the part one way, as a primitive box in
        // the part's place pushes it out along the axis it overlaps least:
        // the way of the face whose side of the part's middle its centre
        // was on a step before, when it first tells, and that way while it
        // touches both. Answers 1 where the triangle is that face, -1 where
        // it is the face beyond the middle (its plane lies behind the
        // triangle's, across the line through the centre, within the body's
        // reach), 0 where the triangle tells nothing (no side held before,
        // the centre not over its face, no face behind it). out receives
        // the triangle's face towards the side held.
        //
        // The centre is over the triangle's face where it is over the
        // triangle or over one beside it in its plane (a slab's face of two
        // triangles): a plate thrown hard at a slab, its edge through both
        // faces and its centre over the bottom face's other triangle, was
        // pushed out of the bottom by the triangle its edge met, which told
        // nothing.
        int Straddle(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* other, btScalar timestep,
                     btVector3& out)
        {
            if (!pairing || !convex->getCollisionShape()->isPolyhedral()) return 0;
            const btCollisionShape* whole = WholeMesh(other);
            const BulletMesh* mesh = whole ? BulletMesh::Of(whole) : nullptr;
            if (!mesh || other->m_index < 0 || static_cast<size_t>(other->m_index) >= mesh->surfaces.size()) return 0;
            const int number = mesh->surfaces[static_cast<size_t>(other->m_index)];
            const int kept = pairing->Kept(number >> 1);
            btVector3* way = pairing->WayOut(number >> 1);
            if (!pairing->OnRim(number >> 1) || kept == 0 || !way) return 0;
            const auto* shape = static_cast<const btTriangleShape*>(other->getCollisionShape());
            btVector3 corners[3];
            for (int c = 0; c < 3; ++c) corners[c] = other->getWorldTransform() * shape->m_vertices1[c];
            out = FaceTowards(corners, number, kept);
            if (out.isZero()) return 0;
            const btVector3 centre = CentreBefore(convex, timestep);
            const btScalar reach = 2 * Reach(*convex->getCollisionShape());
            const btScalar ahead = (centre - corners[0]).dot(out);
            if (btFabs(ahead) > reach) return 0;
            bool over = false;
            NearestOnTriangle(centre, corners[0], corners[1], corners[2], &over);
            // Or over a triangle beside it in its plane: one crossed, facing
            // along the plane's normal, by the line through the centre
            // within a hair of the plane.
            const btVector3 foot = centre - out * ahead;
            if (!over && !(NearestCrossing(other, foot + out * (2 * Apart), -out, 4 * Apart, corners, OneFace, true,
                                           true) > 0))
                return 0;
            const btScalar behind = FaceBehind(other, foot, out, reach, corners);
            if (!(behind > 0)) return 0;
            if (!way->isZero()) return out.dot(*way) > 0 ? 1 : -1;
            const int at = ahead > -behind / 2 ? 1 : -1;
            *way = out * btScalar(at);
            return at;
        }
    }

    namespace
    {
        // A box or hull touching both faces of a thin part of the mesh, that
        // the face beyond the middle pushes back towards the way out of the
        // part (see Straddle): where it has gone past that face, its points
        // there are only as deep as it is past the face, while the face on
        // the way out has it deeper by the part's thickness at the same
        // spot. Those points took the deeper ones' places in the manifold: a
        // plate landing tilted on a slab 0.02 thick, its edge through both
        // faces, was held up by the shallower push as it levelled out, and
        // its centre sank under the slab's bottom face. Its points short of
        // the face stay: they keep the body from reaching it (a plate
        // standing against a thin wall, halfway into it, stopped there).
        bool BackFromBeyond(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* other,
                            btScalar timestep, const btVector3& axis)
        {
            btVector3 out;
            return Straddle(convex, other, timestep, out) < 0 && axis.dot(out) < -Into;
        }
    }

    bool SurfaceConvexAlgorithm::Through(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* other,
                                         const btDispatcherInfo& info, const btVector3& axis) const
    {
        btVector3 out;
        if (Straddle(convex, other, info.m_timeStep, out) < 0 && axis.dot(out) > Into) return true;
        const btCollisionShape* whole = WholeMesh(other);
        const BulletMesh* mesh = whole ? BulletMesh::Of(whole) : nullptr;
        if (!mesh) return false;
        const int number = mesh->surfaces[static_cast<size_t>(other->m_index)];
        const int held = pairing->Side(number >> 1);
        if (held == 0) return false;
        const auto* shape = static_cast<const btTriangleShape*>(other->getCollisionShape());
        btVector3 corners[3];
        for (int c = 0; c < 3; ++c) corners[c] = other->getWorldTransform() * shape->m_vertices1[c];
        const btVector3 front = FaceTowards(corners, number, held);
        if (front.isZero() || axis.dot(front) <= Into) return false;
        const btVector3& centre = convex->getWorldTransform().getOrigin();
        const btScalar depth = (corners[0] - centre).dot(front);
        return depth > 2 * Apart && AnyCrosses(other, centre, front, depth - Apart, corners);
    }

    namespace
    {
        // What a triangle of a mesh says of the side of its surface a body's
        // centre is on.
        struct Sighting
        {
            // 1 in front of the surface, -1 behind it, 0 nothing.
            int seen = 0;
            // From the centre (a step before) to the triangle's nearest point.
            btScalar distance = 0;
            // The centre a step before is in front of the triangle's plane.
            bool infront = false;
            // The triangle's normal, and the way its surface faces there.
            btVector3 facing, along;
            // The centre's height (a step before) over the triangle's plane,
            // seen from the side its surface faces.
            btScalar lean = 0;
        };

        // The triangle's reading of the side, for a body held on that side
        // of the surface (0: none yet); false for a triangle without area.
        bool Sight(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* other,
                   const btDispatcherInfo& info, const BulletMesh& mesh, int held, Sighting& sight)
        {
            const btCollisionShape* whole = WholeMesh(other);
            const auto* shape = static_cast<const btTriangleShape*>(other->getCollisionShape());
            const btTransform& placement = other->getWorldTransform();
            btVector3 corners[3];
            for (int c = 0; c < 3; ++c) corners[c] = placement * shape->m_vertices1[c];
            // The triangle faces with its surface or against it.
            const int surface = mesh.surfaces[static_cast<size_t>(other->m_index)];
            const int joined = mesh.joined[static_cast<size_t>(other->m_index)];
            btVector3 facing = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
            if (!(facing.length2() > 0)) return false;
            facing.normalize();
            const btVector3 along = (surface & 1) ? -facing : facing;
            // The side of the triangle the body's centre was on a step before,
            // by the closest point of the triangle to it: where that lies on an
            // edge the surface across it counts as much as the triangle. Round
            // an edge that bends away (a centre above the top of a cliff is
            // behind the plane of its face, one over a box's top near its side
            // is behind the side's) the centre is in front where it is in front
            // of either; in a hollow, where it is in front of both. At a corner
            // both edges there count (over the corner of a roof's ridge the
            // edge along the roof's face says nothing of the face beyond the
            // ridge): the centre is in front where either says so.
            const btVector3 before = CentreBefore(convex, info.m_timeStep);
            bool inside = false;
            const btVector3 closest = NearestOnTriangle(before, corners[0], corners[1], corners[2], &inside);
            const btVector3 offset = before - closest;
            btVector3 across, inward;
            const auto& bvh = *static_cast<const btBvhTriangleMeshShape*>(whole);
            const bool infront = offset.dot(along) >= 0;
            int seen = infront ? 1 : -1;
            if (!inside)
            {
                bool roundopen = false;
                int edges[2] = {NearestEdge(placement.invXform(closest), shape->m_vertices1, 7), -1};
                for (int c = 0; c < 3; ++c)
                    if (closest == corners[c])
                    {
                        edges[0] = c;
                        edges[1] = (c + 2) % 3;
                    }
                for (int n = 0; n < 2 && edges[n] >= 0; ++n)
                {
                    bool infrontthere = infront;
                    if (Continuation(bvh, *shape, other->m_partId, other->m_index, joined, edges[n], across, inward))
                    {
                        const btVector3 beyond =
                            placement.getBasis() * across * (along.dot(facing) >= 0 ? btScalar(1) : btScalar(-1));
                        const bool infrontbeyond = offset.dot(beyond) >= 0;
                        // Faces back to back (a thin fin's two sides) make no
                        // hollow a body could lie in, whichever way the tiny
                        // angle between them turns: it is in front where it is
                        // in front of either.
                        const bool backtoback = beyond.dot(along) < BackToBack;
                        infrontthere = !backtoback && beyond.dot(placement.getBasis() * inward) > Lean
                                           ? infront && infrontbeyond
                                           : infront || infrontbeyond;
                    }
                    const int reading = infrontthere ? 1 : -1;
                    seen = n == 0 ? reading : std::max(seen, reading);
                    if (mesh.open[static_cast<size_t>(other->m_index)] & (1 << edges[n])) roundopen = true;
                }
                // Behind the plane beyond an open edge, a body that begins to
                // touch the surface is round the edge rather than behind the
                // surface (a body falling past the mouth of an open cone): that
                // triangle tells nothing. In front of it, it is in front (a
                // plate sliding onto a floor over its edge); and a body already
                // held on one side that is found behind it there went round the
                // edge.
                if (roundopen && seen < 0 && held == 0) seen = 0;
            }
            // A centre found just behind the face of a triangle, over the
            // triangle itself, within half the body's thickness, of a body held
            // on one side of the surface: the body still straddles the face. It
            // was pushed into the face (a fast landing), not round an edge, and
            // keeps its side.
            if (inside && held != 0 && seen == -held &&
                btFabs(offset.dot(along)) < InnerRadius(*convex->getCollisionShape()) / 2)
                seen = held;
            // Bullet's face clipping can give points in a triangle's plane
            // beyond its edges: a triangle whose nearest point lies beyond the
            // body's reach tells nothing of the side the body is on.
            const btScalar reach = Reach(*convex->getCollisionShape()) +
                                   (convex->getWorldTransform().getOrigin() - before).length() +
                                   2 * gContactBreakingThreshold;
            if (offset.length() > reach) seen = 0;
            sight.seen = seen;
            sight.distance = offset.length();
            sight.infront = infront;
            sight.facing = facing;
            sight.along = along;
            sight.lean = offset.dot(along);
            return true;
        }
    }

    namespace
    {
        // A triangle that gave the body no points reads the side of its
        // surface while that is not known (see SurfacePairAlgorithm::Glimpse).
        void Glimpse(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* other,
                     const btDispatcherInfo& info, const BulletMesh& mesh)
        {
            const int surface = mesh.surfaces[static_cast<size_t>(other->m_index)] >> 1;
            if (pairing->Side(surface) != 0) return;
            Sighting sight;
            if (Sight(convex, other, info, mesh, 0, sight))
                pairing->Glimpse(surface, sight.distance, sight.seen, sight.lean);
        }
    }

    bool SurfaceConvexAlgorithm::Refused(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* other,
                                         const btDispatcherInfo& info, const btVector3& axis, const btVector3& point,
                                         bool wholeplane, btVector3& front) const
    {
        const btCollisionShape* whole = WholeMesh(other);
        const BulletMesh* mesh = whole ? BulletMesh::Of(whole) : nullptr;
        const auto* shape = static_cast<const btTriangleShape*>(other->getCollisionShape());
        const btTransform& placement = other->getWorldTransform();
        btVector3 corners[3];
        for (int c = 0; c < 3; ++c) corners[c] = placement * shape->m_vertices1[c];
        const int surface = mesh->surfaces[static_cast<size_t>(other->m_index)];
        const int joined = mesh->joined[static_cast<size_t>(other->m_index)];
        // The side of the surface the body is held on (none while it only
        // begins to touch it).
        const int held = pairing->Side(surface >> 1);
        Sighting sight;
        if (!Sight(convex, other, info, *mesh, held, sight)) return false;
        const btVector3& facing = sight.facing;
        const btVector3& along = sight.along;
        const bool infront = sight.infront;
        const int seen = sight.seen;
        btVector3 across, inward;
        const auto& bvh = *static_cast<const btBvhTriangleMeshShape*>(whole);
        // The side of the surface the body is held on; while the body only
        // begins to touch it, the side its centre was on.
        int side = held;
        pairing->Touch(surface >> 1, along, corners, sight.distance, seen, sight.lean);
        if (side == 0) side = seen;
        // While the body reaches over an open edge its side is only read
        // again once a step: a triangle whose own reading says otherwise
        // (the body went round the edge within the step, or lies in a fold
        // where planes pass behind its centre) holds it on neither side.
        else if (seen != 0 && seen != side && pairing->OnEdge(surface >> 1))
            return false;
        // A body touching both faces of a thin part: the face on its way
        // out keeps it from going on into the part; the face beyond pushes
        // it back towards that way as Bullet has it, and its pushes out
        // through itself count for nothing (see Through).
        {
            btVector3 out;
            const int at = Straddle(convex, other, info.m_timeStep, out);
            if (at > 0 && axis.dot(out) < -Into)
            {
                front = out;
                return true;
            }
            if (at != 0) return false;
        }
        // Against the whole plane of a triangle its centre is behind, the
        // body would be pushed right through it: a body reaching round a
        // sharp edge of the surface meets the faces beyond it from behind.
        if (side == 0 || (wholeplane && (infront ? 1 : -1) != side)) return false;
        front = along * btScalar(side);
        // Only where the surface goes on round the body: one over the edge
        // of a wall standing under a floor (three or more triangles at one
        // edge) is not on either side of the wall, and one over a sharp
        // edge may go round it. Where the nearest edge is open the triangle
        // itself goes on round the body, as far as it reaches (the middle
        // of a long triangle, far from every edge; a body that reaches over
        // an open edge has its side read afresh, see Edge).
        const bool intotriangle = axis.dot(front) < -Into;
        // A body reaching round a thin part of the surface is on neither
        // side of it, and its contacts are Bullet's as they come; not a box
        // or a hull pushed into the back of a triangle whose plane its
        // centre has just passed, from over the triangle and in front of it
        // a step before: it went through the triangle, not round its edge. A
        // plate landing tilted on a slab 0.02 thick, its edge through both
        // faces, levels out about that edge; as its centre came down past
        // the top face, the top face's clipping pushed it on down, and the
        // bottom face's pushed it through.
        if (pairing->OnRim(surface >> 1))
        {
            const btVector3& centre = convex->getWorldTransform().getOrigin();
            if (!intotriangle || !convex->getCollisionShape()->isPolyhedral() ||
                (centre - corners[0]).dot(front) > 0)
                return false;
            const btVector3 before = CentreBefore(convex, info.m_timeStep);
            bool over = false;
            NearestOnTriangle(before, corners[0], corners[1], corners[2], &over);
            return over && (before - corners[0]).dot(front) > 2 * Apart;
        }
        btScalar edgeaway = 0;
        const int nearest = NearestEdge(placement.invXform(point), shape->m_vertices1, 7, &edgeaway);
        // Where the nearest edge lies beyond the body's reach from the
        // point, the triangle goes on round the body on every side: a push
        // into its back is a push through the surface, whatever lies across
        // its edges (a plate pushed down into a slab's wide top face, far
        // from the slab's sides).
        const btScalar reach = Reach(*convex->getCollisionShape());
        if (nearest >= 0 && edgeaway > 2 * reach) return intotriangle;
        // Nor where the body's centre, a step before, lay over the triangle
        // farther from that edge than the body reaches: it does not reach
        // the edge to go round it (a plate that landed tilted beside a
        // slab's side and levelled out, sunk to the top face's plane, was
        // pushed down through the slab).
        if (nearest >= 0 && intotriangle)
        {
            const btVector3 before = CentreBefore(convex, info.m_timeStep);
            bool over = false;
            NearestOnTriangle(before, corners[0], corners[1], corners[2], &over);
            btScalar centreaway = 0;
            NearestEdge(placement.invXform(before), shape->m_vertices1, 1 << nearest, &centreaway);
            if (over && centreaway > reach) return true;
        }
        // Where three or more triangles share the nearest edge and the body
        // is held in a hollow there, the surface across is the hollow's
        // other face. Where it is over a flat face that goes on across the
        // edge (two blocks' tops flush, a floor meeting the ground along a
        // wall's foot), a push into the back of the triangle is a push
        // through the surface, as within a joined surface.
        if (nearest >= 0 && !(joined & (1 << nearest)) &&
            !(mesh->open[static_cast<size_t>(other->m_index)] & (1 << nearest)))
        {
            const SharedEdge shared = AtSharedEdge(other, *mesh, corners, nearest, convex->getWorldTransform().getOrigin(),
                                                   [](int number) { return pairing->Side(number); });
            if (shared.flat) return shared.bounds && intotriangle;
            return shared.hollow && shared.bounds && (intotriangle || axis.dot(shared.across) < -Into);
        }
        if (!Continuation(bvh, *shape, other->m_partId, other->m_index, joined, nearest, across, inward))
        {
            if (nearest < 0 || !(mesh->open[static_cast<size_t>(other->m_index)] & (1 << nearest))) return false;
            shape->calcNormal(across);
            inward = btVector3(0, 0, 0);
        }
        // The surface across the edge, on the body's side; seen from that
        // side the edge is a hollow where the surface across rises over the
        // triangle. A push towards the back of both, or in a hollow towards
        // the back of either, is a push through the surface.
        const btVector3 own = placement.getBasis() * across;
        const btVector3 rising = placement.getBasis() * inward;
        across = own * (front.dot(facing) >= 0 ? btScalar(1) : btScalar(-1));
        const bool hollow = across.dot(rising) > Lean;
        const bool intoacross = axis.dot(across) < -Into;
        if ((intotriangle && intoacross) || (hollow && (intotriangle || intoacross))) return true;
        // A face across a sharp edge that lies on a face of the mesh turned
        // the other way (the bottom of a wall standing on a floor of the
        // same mesh) is no face of the solid: seen from before the wall, the
        // edge is a hollow between the wall and the floor, and a push into
        // the floor is a push through it. A plate thrown edge first into
        // the foot of such a wall met the edge, and the wall pushed it down
        // into the floor, where it stayed.
        const btVector3& centre = convex->getWorldTransform().getOrigin();
        if (hollow || inward.isZero() || (centre - point).dot(front) <= 0) return false;
        btVector3 floor = -own;
        if ((centre - point).dot(floor) < 0) floor = -floor;
        if (!(floor.dot(rising) > Lean) || !(intotriangle || axis.dot(floor) < -Into)) return false;
        const btConcaveShape* view = MeshView(other);
        return view && Covered(*view, placement, corners[nearest], corners[(nearest + 1) % 3], point, own);
    }

    void SurfaceConvexAlgorithm::processCollision(const btCollisionObjectWrapper* convex,
                                                  const btCollisionObjectWrapper* other, const btDispatcherInfo& info,
                                                  btManifoldResult* result)
    {
        const btCollisionShape* body = convex->getCollisionShape();
        const btCollisionShape* whole = pairing ? WholeMesh(other) : nullptr;
        const BulletMesh* mesh = whole ? BulletMesh::Of(whole) : nullptr;
        // The points go in this pair's manifold (for a triangle of a mesh,
        // the one for the way it faces the body).
        if (getManifold()) result->setPersistentManifold(const_cast<btPersistentManifold*>(getManifold()));
        btPersistentManifold* manifold = result->getPersistentManifold();
        if (!mesh || mesh->surfaces.empty() || !manifold || !body->isConvex() ||
            other->getCollisionShape()->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE || other->m_index < 0 ||
            static_cast<size_t>(other->m_index) >= mesh->surfaces.size())
        {
            btConvexConvexAlgorithm::processCollision(convex, other, info, result);
            return;
        }
        // The triangle's margin as the mesh has it (widened only to meet
        // more triangles).
        const_cast<btCollisionShape*>(other->getCollisionShape())->setMargin(trianglemargin);
        btManifoldPoint kept[MANIFOLD_CACHE_SIZE];
        const int count = manifold->getNumContacts();
        for (int n = 0; n < count; ++n) kept[n] = manifold->getContactPoint(n);
        MeetTriangle(convex, other, info, result, *mesh, kept, count);
        // A point found again where a full manifold held one keeps its
        // impulses (only a full manifold puts a new point in the place of
        // another).
        if (count == MANIFOLD_CACHE_SIZE) Renew(*manifold, kept, count);
        // A point of another triangle facing another way that a point of
        // this one took the place of stays beside it while there is room (a
        // body in a crease kept only the face it met last, and sank through
        // the other).
        const bool first = manifold->getBody0() == convex->getCollisionObject();
        auto triangle = [first](const btManifoldPoint& point) {
            return first ? std::make_pair(point.m_partId1, point.m_index1)
                         : std::make_pair(point.m_partId0, point.m_index0);
        };
        const std::pair<int, int> own(other->m_partId, other->m_index);
        const bool round =
            !body->isPolyhedral() && pairing->OnRim(mesh->surfaces[static_cast<size_t>(other->m_index)] >> 1);
        // A full manifold takes every new point in the place of one it held,
        // the one whose loss leaves the largest area: a point within the
        // others goes in all the same. Along one face, the points kept are
        // chosen again from those it holds and those it gave up to this
        // triangle: the four that span the most, one of them as deep as
        // the deepest (a body across a flat seam met each triangle's points at the seam
        // in the place of its corners in every step; its stack lost the
        // impulses those carried and toppled).
        if (count == MANIFOLD_CACHE_SIZE && manifold->getNumContacts() == count) Reduce(*manifold, kept, count);
        for (int n = 0; n < count && n < manifold->getNumContacts(); ++n)
        {
            const btManifoldPoint& now = manifold->getContactPoint(n);
            if (triangle(now) != own || triangle(kept[n]) == own) continue;
            if (now.m_normalWorldOnB.dot(kept[n].m_normalWorldOnB) > Crease)
            {
                // Along one way, of two triangles' points found at one spot
                // of a body met by GJK in this step, while it touches both
                // faces of a thin part, the deeper stays, as the deeper of
                // two primitives there would push: a cone whose tip went
                // through both faces of a thin slab within a step was held
                // by the bottom face's push up, shallower than the top
                // face's, which it took the place of, and came to rest
                // inside the slab.
                if (round && kept[n].getDistance() < now.getDistance() - AsDeep && !pairing->Older(manifold, kept[n]))
                    manifold->getContactPoint(n) = kept[n];
                continue;
            }
            if (manifold->getNumContacts() >= MANIFOLD_CACHE_SIZE) break;
            manifold->addManifoldPoint(kept[n]);
        }
    }

    void SurfaceConvexAlgorithm::MeetTriangle(const btCollisionObjectWrapper* convex,
                                              const btCollisionObjectWrapper* other, const btDispatcherInfo& info,
                                              btManifoldResult* result, const BulletMesh& mesh,
                                              const btManifoldPoint* before, int count)
    {
        const btCollisionShape* body = convex->getCollisionShape();
        btPersistentManifold* manifold = result->getPersistentManifold();
        const btConvexPolyhedron* hull =
            body->isPolyhedral() ? static_cast<const btPolyhedralConvexShape*>(body)->getConvexPolyhedron() : nullptr;
        const auto* shape = static_cast<const btTriangleShape*>(other->getCollisionShape());
        const btTransform& placement = other->getWorldTransform();
        btVector3 corners[3];
        for (int c = 0; c < 3; ++c) corners[c] = placement * shape->m_vertices1[c];
        // A body that reaches over an edge of the surface that is not
        // joined can go round it: an edge of three or more triangles, or an
        // open edge.
        const int joined = mesh.joined[static_cast<size_t>(other->m_index)];
        if (joined != 7)
        {
            btVector4 planes[32];
            const int bounds = BoundingPlanes(convex, hull, planes, 32);
            const int open = mesh.open[static_cast<size_t>(other->m_index)];
            const int surface = mesh.surfaces[static_cast<size_t>(other->m_index)] >> 1;
            const btScalar distance = manifold->getContactBreakingThreshold();
            // An edge of three or more triangles counts only where the
            // body is not held in a hollow there (see AtSharedEdge). A
            // triangle there behind the hollow's two is met only through
            // them: faces clipped against it push the body along its face,
            // into the hollow's other side or out past the edge, so a body
            // that meets triangles face to face keeps no points of it. (A
            // body met by GJK meets it at its point nearest the body, on
            // the shared edge, as it meets the hollow's own two there.)
            const bool faces = info.m_enableSatConvex && hull;
            bool rim = false;
            const btVector3& centre = convex->getWorldTransform().getOrigin();
            for (int e = 0; e < 3; ++e)
            {
                if (!(7 & ~joined & ~open & (1 << e)) || !EdgeInside(planes, bounds, corners, 1 << e, distance))
                    continue;
                const SharedEdge shared = AtSharedEdge(other, mesh, corners, e, centre,
                                                       [](int number) { return pairing->Side(number); });
                if (!shared.hollow)
                    rim = true;
                else if (!shared.bounds && faces)
                    return;
            }
            if (rim)
                pairing->Rim(surface);
            else if (open && EdgeInside(planes, bounds, corners, open, distance))
                pairing->Edge(surface);
        }
        btVector3 front;
        btDispatcherInfo gjk = info;
        bool thin = false;
        if (info.m_enableSatConvex && hull)
        {
            // Faces clipped: the points are held back until their axis is
            // known to be right; clipping comes last and its points carry
            // the axis.
            HeldPoints held(*result);
            btConvexConvexAlgorithm::processCollision(convex, other, info, &held);
            result->setPersistentManifold(manifold);
            // Faces are clipped only where the body and the triangle
            // overlap: a body that merely touches it has no contact. A thin
            // body can pass a triangle whole within a step unmet (a plate
            // resting on a floor where the sweep stopped it): it meets a
            // triangle it does not overlap by GJK, which finds what lies
            // within the contact distance.
            if (held.count > 0 || !Thin(*body, info))
            {
                if (held.count > 0 && Through(convex, other, info, held.held[held.count - 1].normal)) return;
                if (held.count > 0 && BackFromBeyond(convex, other, info.m_timeStep, held.held[held.count - 1].normal))
                {
                    held.KeepApart();
                    if (held.count == 0) return;
                }
                if (held.count == 0)
                {
                    Glimpse(convex, other, info, mesh);
                    return;
                }
                if (held.overflow ||
                    !Refused(convex, other, info, held.held[held.count - 1].normal,
                             held.held[held.count - 1].point, false, front))
                {
                    held.PassOn(*result);
                    return;
                }
                btVertexArray polygon, clipped;
                for (const btVector3& corner : corners) polygon.push_back(corner);
                const btScalar threshold =
                    manifold->getContactBreakingThreshold() + result->m_closestPointDistanceThreshold;
                btPolyhedralContactClipping::clipFaceAgainstHull(front, *hull, convex->getWorldTransform(), polygon,
                                                                 clipped, btScalar(-1e30) - threshold, threshold,
                                                                 *result);
                return;
            }
            gjk.m_enableSatConvex = false;
            thin = true;
        }
        // GJK: its points (and those of the turned poses) go into the
        // manifold as they are found, which the poses read; the manifold is
        // put back as it was where their normal is refused.
        btConvexConvexAlgorithm::processCollision(convex, other, gjk, result);
        int found = -1;
        for (int n = 0; n < manifold->getNumContacts() && found < 0; ++n)
        {
            if (Fresh(manifold->getContactPoint(n), before, n, count)) found = n;
        }
        if (found < 0)
        {
            Glimpse(convex, other, info, mesh);
            return;
        }
        const btManifoldPoint& point = manifold->getContactPoint(found);
        const btScalar sign = manifold->getBody0() == convex->getCollisionObject() ? 1 : -1;
        const btVector3& onmesh = sign > 0 ? point.getPositionWorldOnB() : point.getPositionWorldOnA();
        if (Through(convex, other, info, point.m_normalWorldOnB * sign))
        {
            for (int n = 0; n < count; ++n) manifold->getContactPoint(n) = before[n];
            manifold->setNumContacts(count);
            return;
        }
        if (!Refused(convex, other, info, point.m_normalWorldOnB * sign, onmesh, true, front))
        {
            if (thin) OnFace(*manifold, found, before, count, corners, *body, sign);
            return;
        }
        for (int n = 0; n < count; ++n) manifold->getContactPoint(n) = before[n];
        manifold->setNumContacts(count);
        // The triangle's plane, facing the body's side.
        MeetPlane(m_dispatcher, manifold, convex, other->m_parent, other->getCollisionObject(), front, corners[0],
                  other->m_partId, other->m_index, info, result);
    }
}
