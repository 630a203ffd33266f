#include "physics/bullet/BulletMeshContacts.h"

#include "physics/bullet/BulletRoundContacts.h"
#include "physics/bullet/BulletShape.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <numeric>

namespace Quorvane
{
    namespace
    {
        // Two triangles whose normals differ by less than this angle (its
        // cosine) lie in one plane.
        const btScalar Coplanar = std::cos(btScalar(0.5) * SIMD_PI / 180);
        // Points whose normals differ by less than this angle (its cosine)
        // push the body the same way: the solver meets them in one
        // manifold.
        const btScalar SameWay = std::cos(btScalar(20) * SIMD_PI / 180);
        // A neighbour whose far side comes back within this angle of the
        // triangle lies on it: a fold of a sheet, which limits nothing.
        constexpr btScalar FoldBack = btScalar(1e-3);
        // A contact point this close to an edge is a contact with the edge.
        constexpr btScalar EdgeReach = btScalar(0.02);
        // An edge where the surface turns by more than this (radians) may
        // have triangles of other corners going on in the plane beyond it.
        constexpr btScalar Sharp = btScalar(0.2);
        // Leans of normals smaller than this (radians) are noise.
        constexpr btScalar Slack = btScalar(1e-3);
        // Where an edge is looked at for triangles going on beyond it, as
        // fractions of its length.
        constexpr btScalar Along[] = {btScalar(0.05), btScalar(0.25), btScalar(0.5), btScalar(0.75), btScalar(0.95)};

        std::uint64_t Key(std::uint32_t a, std::uint32_t b) { return (std::uint64_t(a) << 32) | b; }

        btVector3 Corner(const std::vector<float>& vertices, int index)
        {
            const size_t at = static_cast<size_t>(index) * 3;
            return btVector3(vertices[at], vertices[at + 1], vertices[at + 2]);
        }

        // The unit normal of the triangle (a, b, c), wound as they go; false
        // for a triangle without area.
        bool UnitNormal(const btVector3& a, const btVector3& b, const btVector3& c, btVector3& normal)
        {
            normal = (b - a).cross(c - a);
            const btScalar length = normal.length();
            if (!(length > 0) || !std::isfinite(length)) return false;
            normal /= length;
            return true;
        }

        // Distances below this are noise for a mesh of these bounds.
        btScalar MeshTolerance(const btVector3& low, const btVector3& high)
        {
            return std::max(btScalar(1e-6), (high - low).length() * btScalar(1e-6));
        }

        // The direction in the triangle's plane, square to edge e (corner e
        // to corner e + 1), away from the triangle.
        btVector3 Outward(const btVector3* corners, const btVector3& normal, int e)
        {
            const btVector3& a = corners[e];
            btVector3 out = (corners[(e + 1) % 3] - a).cross(normal);
            if (out.dot(corners[(e + 2) % 3] - a) > 0) out = -out;
            return out.normalized();
        }

        // Whether point lies in triangle v (within the tolerance), seen
        // along the normal.
        bool Inside(const btVector3* v, const btVector3& normal, const btVector3& point, btScalar tolerance)
        {
            for (int e = 0; e < 3; ++e)
            {
                const btVector3 edge = v[(e + 1) % 3] - v[e];
                const btScalar apex = edge.cross(v[(e + 2) % 3] - v[e]).dot(normal);
                const btScalar at = edge.cross(point - v[e]).dot(normal);
                if ((apex >= 0 ? at : -at) < -tolerance * edge.length()) return false;
            }
            return true;
        }

        // Triangles of the mesh lying in the plane through origin with the
        // normal, facing either way, that the filter takes (it is given the
        // triangle's index and its unit normal) and that hold the points:
        // one bit per point held.
        template <typename Filter>
        unsigned Held(const btConcaveShape* mesh, const Filter& filter, const btVector3& origin, const btVector3& normal,
                      const btVector3* points, int count, btScalar tolerance)
        {
            struct Find : btTriangleCallback
            {
                Find(const Filter& filter) : filter(filter) {}
                void processTriangle(btVector3* v, int, int index) override
                {
                    btVector3 other;
                    if (!UnitNormal(v[0], v[1], v[2], other) || !filter(index, other)) return;
                    if (std::fabs(other.dot(normal)) < Coplanar || std::fabs(normal.dot(v[0] - origin)) > tolerance)
                        return;
                    for (int n = 0; n < count; ++n)
                        if (!(held & (1u << n)) && Inside(v, other, points[n], tolerance)) held |= 1u << n;
                }
                const Filter& filter;
                btVector3 origin, normal;
                const btVector3* points;
                int count;
                btScalar tolerance;
                unsigned held = 0;
            } find(filter);
            find.origin = origin;
            find.normal = normal;
            find.points = points;
            find.count = count;
            find.tolerance = tolerance;
            btVector3 low = points[0], high = points[0];
            for (int n = 1; n < count; ++n)
            {
                low.setMin(points[n]);
                high.setMax(points[n]);
            }
            const btVector3 reach(tolerance, tolerance, tolerance);
            mesh->processAllTriangles(&find, low - reach, high + reach);
            return find.held;
        }

        // Takes the sides of solids facing the other way from a triangle.
        struct Covering
        {
            bool operator()(int index, const btVector3& normal) const
            {
                return index != skip && static_cast<size_t>(index) < edges.size() &&
                       edges[static_cast<size_t>(index)].solid && normal.dot(facing) <= -Coplanar;
            }
            const std::vector<BulletMesh::Edges>& edges;
            btVector3 facing;
            int skip;
        };

        // Takes the triangles that give contacts, but for the one given.
        struct Open
        {
            bool operator()(int index, const btVector3&) const
            {
                return index != skip && !(static_cast<size_t>(index) < buried.size() && buried[static_cast<size_t>(index)]);
            }
            const std::vector<bool>& buried;
            int skip;
        };

        // A triangle shape with the faces and edges Bullet clips boxes and
        // hulls against: its two sides and its three edges. Bullet's own
        // way builds a hull of the corners and then searches for the
        // largest box inside it, which a flat triangle never holds.
        std::unique_ptr<btTriangleShape> MakeTriangle(const btVector3* corners, btScalar margin)
        {
            auto triangle = std::make_unique<btTriangleShape>(corners[0], corners[1], corners[2]);
            triangle->setMargin(margin);
            btVector3 normal;
            if (!UnitNormal(corners[0], corners[1], corners[2], normal)) return triangle;
            btConvexPolyhedron faces;
            btVector3 low = corners[0], high = corners[0];
            for (int c = 0; c < 3; ++c)
            {
                faces.m_vertices.push_back(corners[c]);
                faces.m_uniqueEdges.push_back((corners[(c + 1) % 3] - corners[c]).normalized());
                low.setMin(corners[c]);
                high.setMax(corners[c]);
            }
            for (int side = 0; side < 2; ++side)
            {
                btFace face;
                const btVector3 facing = side == 0 ? normal : -normal;
                for (int c = 0; c < 3; ++c) face.m_indices.push_back(side == 0 ? c : 2 - c);
                for (int axis = 0; axis < 3; ++axis) face.m_plane[axis] = facing[axis];
                face.m_plane[3] = -facing.dot(corners[0]);
                faces.m_faces.push_back(face);
            }
            // What lies surely inside: nothing but the centre.
            faces.m_localCenter = (corners[0] + corners[1] + corners[2]) / 3;
            faces.m_radius = 0;
            faces.m_extents.setValue(0, 0, 0);
            faces.mC = (low + high) / 2;
            faces.mE = (high - low) / 2;
            triangle->setPolyhedralFeatures(faces);
            return triangle;
        }

        // Takes the points one triangle finds with the convex shape into
        // the step's list, each normal turned back where it leans across an
        // edge further than the surface turns there (the normals point from
        // the triangle to the shape).
        class TriangleResult : public btManifoldResult
        {
        public:
            TriangleResult(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* triangle,
                           std::vector<btManifoldPoint>& points, btScalar reach)
                : btManifoldResult(convex, triangle), points(points), reach(reach)
            {
            }

            // The edges' limits apply to a shape met from the given side
            // (+1 front, -1 back, 0 not known yet); corners in the mesh's
            // space. Answers the side the shape is met from.
            int Limit(const BulletMesh* mesh, const btConcaveShape* concave, int index, const btVector3* corners,
                      int side, btScalar step)
            {
                const btTransform& placement = m_body1Wrap->getWorldTransform();
                btVector3 face;
                if (!UnitNormal(corners[0], corners[1], corners[2], face)) return side;
                edges = &mesh->edges[static_cast<size_t>(index)];
                this->mesh = mesh;
                this->concave = concave;
                this->index = index;
                for (int c = 0; c < 3; ++c) local[c] = corners[c];
                localface = face;
                const btVector3 up = placement.getBasis() * face;
                for (int e = 0; e < 3; ++e)
                {
                    outward[e] = placement.getBasis() * Outward(corners, face, e);
                    world[e] = placement(corners[e]);
                }
                this->up = up;
                // The side of a solid's face is met from the front. Other
                // triangles are met from the side of their plane the shape
                // lies wholly on, or lay wholly on a step before (a body
                // landing hard goes some way into a floor in one step);
                // while it lies across the plane, from the side last known.
                // Not known, from the side its centre is on.
                if (edges->solid)
                    side = 1;
                else
                {
                    const btTransform& shapeplacement = m_body0Wrap->getWorldTransform();
                    const auto* shape = static_cast<const btConvexShape*>(m_body0Wrap->getCollisionShape());
                    const btScalar top =
                        (shapeplacement(shape->localGetSupportingVertex(up * shapeplacement.getBasis())) - world[0])
                            .dot(up);
                    const btScalar bottom =
                        (shapeplacement(shape->localGetSupportingVertex(-up * shapeplacement.getBasis())) - world[0])
                            .dot(up);
                    // A body resting on the triangle sinks into it by a
                    // little: it still lies wholly on its side.
                    const btScalar sunk = m_manifoldPtr->getContactBreakingThreshold();
                    auto wholly = [&](btScalar low, btScalar high) { return low >= -sunk ? 1 : high <= sunk ? -1 : 0; };
                    if (const int now = wholly(bottom, top))
                        side = now;
                    else if (side == 0)
                        if (const btRigidBody* body = btRigidBody::upcast(m_body0Wrap->getCollisionObject()))
                        {
                            const btScalar moved = body->getLinearVelocity().dot(up) * step;
                            side = wholly(bottom - moved, top - moved);
                        }
                }
                this->side = side;
                centred = (m_body0Wrap->getWorldTransform().getOrigin() - world[0]).dot(up) >= 0;
                return side;
            }

            void addContactPoint(const btVector3& normal, const btVector3& point, btScalar depth) override
            {
                if (!edges)
                {
                    Keep(normal, point, depth);
                    return;
                }
                if (Hidden(point)) return;
                // The side the contact is met from, and the face's normal
                // towards it.
                const bool front = side > 0 || (side == 0 && centred);
                const btVector3 facing = front ? up : -up;
                btVector3 turned = normal;
                bool changed = false;
                const float* limits = front ? edges->front : edges->back;
                for (int e = 0; e < 3; ++e)
                {
                    const btScalar lean = turned.dot(outward[e]);
                    if (lean <= Slack) continue;
                    const btScalar rise = turned.dot(facing);
                    // Only a contact at the edge itself may lean across it,
                    // by as much as the surface turns there.
                    btScalar limit = 0;
                    if (limits[e] > 0 && AtEdge(e, point))
                    {
                        limit = limits[e];
                        if ((edges->partial & (1u << e)) && Continues(e, point)) limit = 0;
                    }
                    if (std::atan2(lean, rise) <= limit + Slack) continue;
                    // Turn the normal about the edge to the limit.
                    const btScalar length = std::sqrt(lean * lean + rise * rise);
                    turned +=
                        outward[e] * (length * std::sin(limit) - lean) + facing * (length * std::cos(limit) - rise);
                    changed = true;
                }
                // A normal through the triangle towards the side the shape
                // is not met from is turned to the face, unless the point is
                // where the surface ends or folds away steeply (a body may go
                // round such an edge).
                if (side != 0 && turned.dot(facing) < 0 && !Wraps(limits, point))
                {
                    turned = facing;
                    changed = true;
                }
                if (!changed)
                {
                    Keep(normal, point, depth);
                    return;
                }
                turned.normalize();
                // A contact turned to the face is worked out again along
                // the face's normal, once the algorithm is done (Face).
                if (turned.dot(facing) > 1 - Slack)
                {
                    toface = true;
                    faced = facing;
                    return;
                }
                // Otherwise the shape's point stays, its distance taken
                // along the new normal.
                const btVector3 onshape = point + normal * depth;
                const btScalar distance = (onshape - point).dot(turned);
                Keep(turned, onshape - turned * distance, distance);
            }

            // Whether the triangle's edges all let no normal lean across
            // them from the side the shape is met from (the mesh goes on in
            // its plane beyond each one): then the contact is the face's
            // (see Face).
            bool Inner()
            {
                if (!edges || edges->covered) return false;
                const bool front = side > 0 || (side == 0 && centred);
                const float* limits = front ? edges->front : edges->back;
                if (limits[0] > 0 || limits[1] > 0 || limits[2] > 0) return false;
                toface = true;
                faced = front ? up : -up;
                return true;
            }

            // The contact with the face, along its normal, when a contact
            // was turned to it: the shape's feature facing the triangle
            // clipped against it.
            void Face(const btTriangleShape* triangle)
            {
                if (!toface) return;
                FaceContacts found;
                found.Find(static_cast<const btConvexShape*>(m_body0Wrap->getCollisionShape()),
                           m_body0Wrap->getWorldTransform(), triangle, m_body1Wrap->getWorldTransform(), faced,
                           m_manifoldPtr->getContactBreakingThreshold());
                for (int n = 0; n < found.count; ++n)
                {
                    const btVector3 point = found.points[n] - faced * found.distances[n];
                    if (!Hidden(point)) Keep(faced, point, found.distances[n]);
                }
            }

        private:
            // Takes a point as Bullet's manifolds take them (the normal from
            // the triangle to the shape, the point on the triangle), into
            // the step's list, however many there are.
            void Keep(const btVector3& normal, const btVector3& point, btScalar depth)
            {
                if (depth > reach) return;
                const btCollisionObject* shape = m_body0Wrap->getCollisionObject();
                const btCollisionObject* mesh = m_body1Wrap->getCollisionObject();
                const btVector3 onshape = point + normal * depth;
                btManifoldPoint kept(shape->getWorldTransform().invXform(onshape),
                                     mesh->getWorldTransform().invXform(point), normal, depth);
                kept.m_positionWorldOnA = onshape;
                kept.m_positionWorldOnB = point;
                kept.m_combinedFriction = gCalculateCombinedFrictionCallback(shape, mesh);
                kept.m_combinedRestitution = gCalculateCombinedRestitutionCallback(shape, mesh);
                kept.m_combinedRollingFriction = gCalculateCombinedRollingFrictionCallback(shape, mesh);
                kept.m_combinedSpinningFriction = gCalculateCombinedSpinningFrictionCallback(shape, mesh);
                btPlaneSpace1(kept.m_normalWorldOnB, kept.m_lateralFrictionDir1, kept.m_lateralFrictionDir2);
                kept.m_partId0 = m_partId0;
                kept.m_index0 = m_index0;
                kept.m_partId1 = m_partId1;
                kept.m_index1 = m_index1;
                points.push_back(kept);
            }

            // Whether the point (on the triangle, in the world) lies on the
            // part of a face covered in part that the sides of other solids
            // cover: inside the solid that covers it.
            bool Hidden(const btVector3& point) const
            {
                if (!edges->covered) return false;
                const btVector3 at = m_body1Wrap->getWorldTransform().invXform(point);
                return Held(concave, Covering{mesh->edges, localface, index}, local[0], localface, &at, 1,
                            mesh->tolerance) != 0;
            }

            // Whether the point lies at an edge where normals may turn by a
            // right angle or more.
            bool Wraps(const float* limits, const btVector3& point) const
            {
                for (int e = 0; e < 3; ++e)
                    if (limits[e] >= SIMD_HALF_PI - Slack && AtEdge(e, point)) return true;
                return false;
            }

            // Whether the point lies at edge e (in the world).
            bool AtEdge(int e, const btVector3& point) const
            {
                const btVector3& a = world[e];
                const btVector3 edge = world[(e + 1) % 3] - a;
                const btScalar along = btClamped(edge.dot(point - a) / edge.length2(), btScalar(0), btScalar(1));
                return (a + edge * along - point).length2() <= EdgeReach * EdgeReach;
            }

            // Whether the mesh goes on in the triangle's plane just beyond
            // edge e, next to the point (in the world).
            bool Continues(int e, const btVector3& point) const
            {
                const btTransform& placement = m_body1Wrap->getWorldTransform();
                const btVector3 at = placement.invXform(point);
                const btVector3& a = local[e];
                const btVector3 edge = local[(e + 1) % 3] - a;
                const btScalar along = btClamped(edge.dot(at - a) / edge.length2(), btScalar(0), btScalar(1));
                const btVector3 beyond = a + edge * along + Outward(local, localface, e) * (4 * mesh->tolerance);
                return Held(concave, Open{mesh->buried, index}, a, localface, &beyond, 1, mesh->tolerance) != 0;
            }

            const BulletMesh::Edges* edges = nullptr;
            const BulletMesh* mesh = nullptr;
            const btConcaveShape* concave = nullptr;
            int index = 0;
            btVector3 local[3];
            btVector3 localface;
            // The triangle's normal in the world, and the side it is met
            // from (1 front, -1 back, 0 not known).
            btVector3 up;
            int side = 0;
            // Whether the shape's centre lies in front of the triangle's
            // plane: the side it is met from while that is not known.
            bool centred = true;
            // The face's normal the contact was turned to, for Face.
            btVector3 faced;
            btVector3 outward[3];
            btVector3 world[3];
            bool toface = false;
            std::vector<btManifoldPoint>& points;
            btScalar reach;
        };
    }

    void BulletMeshContacts::Classify(BulletMesh& mesh)
    {
        const std::vector<float>& vertices = mesh.vertices;
        const std::vector<int>& indices = mesh.indices;
        const size_t count = indices.size() / 3;
        mesh.buried.assign(count, false);
        mesh.edges.assign(count, BulletMesh::Edges());
        if (vertices.empty() || count == 0 || !mesh.shape) return;
        btVector3 low = Corner(vertices, 0), high = low;
        for (size_t n = 1; n < vertices.size() / 3; ++n)
        {
            low.setMin(Corner(vertices, static_cast<int>(n)));
            high.setMax(Corner(vertices, static_cast<int>(n)));
        }
        const btScalar tolerance = MeshTolerance(low, high);
        mesh.tolerance = tolerance;
        const std::vector<std::uint32_t> ids = BulletShape::Weld(vertices.data(), vertices.size() / 3, tolerance);

        auto point = [&](size_t t, int c) { return Corner(vertices, indices[3 * t + static_cast<size_t>(c)]); };
        std::vector<std::array<std::uint32_t, 3>> corners(count);
        std::vector<btVector3> normals(count);
        std::vector<bool> flat(count, false); // without area
        // Every triangle's edges by their welded corners, sorted.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> edges;
        edges.reserve(count * 3);
        for (size_t t = 0; t < count; ++t)
        {
            for (int c = 0; c < 3; ++c) corners[t][c] = ids[static_cast<size_t>(indices[3 * t + c])];
            if (!UnitNormal(point(t, 0), point(t, 1), point(t, 2), normals[t]))
            {
                normals[t].setZero();
                flat[t] = true;
            }
            for (int e = 0; e < 3; ++e)
            {
                std::uint32_t from = corners[t][e], to = corners[t][(e + 1) % 3];
                edges.emplace_back(Key(std::min(from, to), std::max(from, to)), static_cast<std::uint32_t>(3 * t + e));
            }
        }
        std::sort(edges.begin(), edges.end());
        // Where the run of each triangle's edge starts in the sorted list.
        std::vector<std::uint32_t> run(count * 3);
        for (size_t n = 0, start = 0; n < edges.size(); ++n)
        {
            if (edges[n].first != edges[start].first) start = n;
            run[edges[n].second] = static_cast<std::uint32_t>(start);
        }
        // Calls visit(u) for every other triangle with area on edge e of t.
        auto neighbours = [&](size_t t, int e, auto&& visit) {
            const size_t start = run[3 * t + static_cast<size_t>(e)];
            for (size_t n = start; n < edges.size() && edges[n].first == edges[start].first; ++n)
            {
                const size_t u = edges[n].second / 3;
                if (u != t && !flat[u]) visit(u);
            }
        };
        // The corner of u off the edge of its shared with t's edge e (-1
        // when u has none).
        auto far = [&](size_t u, size_t t, int e) {
            const std::uint32_t from = corners[t][e], to = corners[t][(e + 1) % 3];
            for (int c = 0; c < 3; ++c)
                if (corners[u][c] != from && corners[u][c] != to) return c;
            return -1;
        };

        // Only a triangle whose plane has triangles facing the other way can
        // be covered by them.
        std::vector<std::uint64_t> planes(count, 0);
        std::unordered_map<std::uint64_t, std::uint8_t> sides;
        for (size_t t = 0; t < count; ++t)
        {
            if (flat[t]) continue;
            btVector3 normal = normals[t];
            std::uint8_t side = 1;
            if (normal[normal.closestAxis()] < 0)
            {
                normal = -normal;
                side = 2;
            }
            const btScalar offset = normal.dot(point(t, 0));
            const double place = std::clamp(static_cast<double>(offset) / (64.0 * tolerance), -4e18, 4e18);
            std::uint64_t key = static_cast<std::uint64_t>(std::llround(place));
            for (int axis = 0; axis < 3; ++axis)
                key = key * 1000003u + static_cast<std::uint64_t>(std::llround(normal[axis] * 1024));
            planes[t] = key;
            sides[key] |= side;
        }
        std::vector<bool> candidate(count, false);
        for (size_t t = 0; t < count; ++t) candidate[t] = !flat[t] && sides[planes[t]] == 3;

        // Triangles joined through their edges to the triangles that go on
        // in their plane facing their way make faces. A face is the side of
        // a solid when every edge of its outline meets a triangle that turns
        // away behind it: the faces of a brush are; a grid, the sides of a
        // sheet, which fold onto each other at its outline, and the inside
        // of a closed model made two-sided are not.
        std::vector<std::uint32_t> group(count);
        std::iota(group.begin(), group.end(), 0u);
        auto root = [&](std::uint32_t t) {
            while (group[t] != t) t = group[t] = group[group[t]];
            return t;
        };
        for (size_t t = 0; t < count; ++t)
        {
            if (flat[t]) continue;
            for (int e = 0; e < 3; ++e)
                neighbours(t, e, [&](size_t u) {
                    if (normals[t].dot(normals[u]) >= Coplanar)
                        group[root(static_cast<std::uint32_t>(u))] = root(static_cast<std::uint32_t>(t));
                });
        }
        std::vector<bool> open(count, false); // by group root
        for (size_t t = 0; t < count; ++t)
        {
            if (flat[t]) continue;
            const std::uint32_t mine = root(static_cast<std::uint32_t>(t));
            for (int e = 0; e < 3 && !open[mine]; ++e)
            {
                bool closed = false;
                const btVector3 a = point(t, e);
                neighbours(t, e, [&](size_t u) {
                    if (closed) return;
                    if (root(static_cast<std::uint32_t>(u)) == mine)
                    {
                        closed = true;
                        return;
                    }
                    const int c = far(u, t, e);
                    if (c >= 0 && std::fabs(normals[t].dot(normals[u])) < Coplanar &&
                        normals[t].dot(point(u, c) - a) < -tolerance)
                        closed = true;
                });
                if (!closed) open[mine] = true;
            }
        }
        std::vector<bool> solid(count, false);
        for (size_t t = 0; t < count; ++t)
        {
            solid[t] = !flat[t] && !open[root(static_cast<std::uint32_t>(t))];
            mesh.edges[t].solid = solid[t];
        }

        // A side of a solid covered by sides of solids facing the other way
        // is buried: the centre, and points just inside each corner and
        // each edge's middle, lie on such triangles.
        for (size_t t = 0; t < count; ++t)
        {
            if (!solid[t] || !candidate[t]) continue;
            const btVector3 corner[3] = {point(t, 0), point(t, 1), point(t, 2)};
            const btVector3 centre = (corner[0] + corner[1] + corner[2]) / 3;
            std::array<btVector3, 7> samples;
            samples[0] = centre;
            for (int c = 0; c < 3; ++c)
            {
                samples[1 + c] = corner[c].lerp(centre, btScalar(0.05));
                samples[4 + c] = ((corner[c] + corner[(c + 1) % 3]) / 2).lerp(centre, btScalar(0.05));
            }
            const unsigned held = Held(mesh.shape.get(), Covering{mesh.edges, normals[t], static_cast<int>(t)},
                                       corner[0], normals[t], samples.data(), static_cast<int>(samples.size()),
                                       tolerance);
            mesh.buried[t] = held == (1u << samples.size()) - 1;
            // Covered in part: contacts on the covered part are left out
            // as they come.
            mesh.edges[t].covered = held != 0 && !mesh.buried[t];
        }

        // How far normals may lean across each edge. A neighbour whose far
        // corner lies at angle beta from the triangle's plane beyond the
        // edge (0: it goes on in the plane, below 0: it turns away from the
        // front) lets normals seen from the front lean by -beta at most and
        // those seen from the back by beta; with several, the least holds;
        // with none, anything goes.
        for (size_t t = 0; t < count; ++t)
        {
            if (flat[t] || mesh.buried[t]) continue;
            BulletMesh::Edges& limits = mesh.edges[t];
            const btVector3 corner[3] = {point(t, 0), point(t, 1), point(t, 2)};
            for (int e = 0; e < 3; ++e)
            {
                const btVector3& a = corner[e];
                const btVector3 along = (corner[(e + 1) % 3] - a).normalized();
                const btVector3 out = Outward(corner, normals[t], e);
                btScalar front = SIMD_PI, back = SIMD_PI;
                neighbours(t, e, [&](size_t u) {
                    const int c = far(u, t, e);
                    if (mesh.buried[u] || c < 0) return;
                    btVector3 away = point(u, c) - a;
                    away -= along * along.dot(away);
                    if (away.length() <= tolerance) return;
                    const btScalar beta = std::atan2(away.dot(normals[t]), away.dot(out));
                    if (std::fabs(beta) > SIMD_PI - FoldBack) return;
                    front = std::min(front, std::max(btScalar(0), -beta));
                    back = std::min(back, std::max(btScalar(0), beta));
                });
                if (std::max(front, back) > Sharp)
                {
                    // Triangles of other corners may go on in the plane
                    // beyond the edge (where brushes of other sizes meet).
                    // (Where the surface only bends a little, as over a
                    // rolling terrain, normals lean that little at most:
                    // nothing to look for.)
                    std::array<btVector3, 5> beyond;
                    for (size_t n = 0; n < beyond.size(); ++n)
                        beyond[n] = a + (corner[(e + 1) % 3] - a) * Along[n] + out * (4 * tolerance);
                    const unsigned held = Held(mesh.shape.get(), Open{mesh.buried, static_cast<int>(t)}, a, normals[t],
                                               beyond.data(), static_cast<int>(beyond.size()), tolerance);
                    if (held == (1u << beyond.size()) - 1)
                        front = back = 0;
                    else if (held)
                        limits.partial |= static_cast<std::uint8_t>(1u << e);
                }
                limits.front[e] = static_cast<float>(front);
                limits.back[e] = static_cast<float>(back);
            }
        }
    }

    BulletMeshContacts::BulletMeshContacts(const btCollisionAlgorithmConstructionInfo& info,
                                           const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* mesh,
                                           bool swapped)
        : btActivatingCollisionAlgorithm(info, convex, mesh), swapped(swapped)
    {
    }

    BulletMeshContacts::~BulletMeshContacts()
    {
        for (Plane& plane : planes) m_dispatcher->releaseManifold(plane.manifold);
    }

    void BulletMeshContacts::processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                                              const btDispatcherInfo& info, btManifoldResult*)
    {
        const btCollisionObjectWrapper* convex = swapped ? b : a;
        const btCollisionObjectWrapper* mesh = swapped ? a : b;
        const auto* concave = static_cast<const btConcaveShape*>(mesh->getCollisionShape());
        // What the engine's meshes keep with their tree.
        const btCollisionShape* tree = concave;
        if (concave->getShapeType() == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE)
            tree = static_cast<const btScaledBvhTriangleMeshShape*>(concave)->getChildShape();
        const auto* data = tree->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE
                               ? static_cast<const BulletMesh*>(tree->getUserPointer())
                               : nullptr;

        // The convex shape's bounds in the mesh's space, widened by the
        // distance at which contacts are kept.
        const btTransform inmesh = mesh->getWorldTransform().inverseTimes(convex->getWorldTransform());
        btVector3 low, high;
        convex->getCollisionShape()->getAabb(inmesh, low, high);
        const btScalar reach = concave->getMargin() +
                               convex->getCollisionShape()->getContactBreakingThreshold(gContactBreakingThreshold);
        low -= btVector3(reach, reach, reach);
        high += btVector3(reach, reach, reach);

        ++pass;
        candidates.clear();
        if (!found)
        {
            const btCollisionObject* shape = convex->getCollisionObject();
            const btCollisionObject* floor = mesh->getCollisionObject();
            const btScalar breaking =
                std::min(shape->getCollisionShape()->getContactBreakingThreshold(gContactBreakingThreshold),
                         floor->getCollisionShape()->getContactBreakingThreshold(gContactBreakingThreshold));
            const btScalar processing =
                std::min(shape->getContactProcessingThreshold(), floor->getContactProcessingThreshold());
            found = std::make_unique<btPersistentManifold>(shape, floor, 0, breaking, processing);
        }
        struct Visit : btTriangleCallback
        {
            void processTriangle(btVector3* corners, int part, int index) override
            {
                const bool known = data && part == 0 && index >= 0 && static_cast<size_t>(index) < data->buried.size();
                if (known && data->buried[static_cast<size_t>(index)]) return;
                Touch& touch = owner->touches[Key(static_cast<std::uint32_t>(part), static_cast<std::uint32_t>(index))];
                if (!touch.triangle)
                {
                    touch.triangle = MakeTriangle(corners, margin);
                    // A triangle in the plane of one the shape already
                    // meets is met from the same side.
                    if (UnitNormal(corners[0], corners[1], corners[2], touch.normal))
                    {
                        touch.offset = touch.normal.dot(corners[0]);
                        const btScalar tolerance = data ? data->tolerance : btScalar(1e-6);
                        for (const auto& entry : owner->touches)
                        {
                            const Touch& other = entry.second;
                            if (other.side == 0) continue;
                            const btScalar along = other.normal.dot(touch.normal);
                            if (std::fabs(along) < Coplanar ||
                                std::fabs(other.offset - touch.offset * (along > 0 ? 1 : -1)) > tolerance)
                                continue;
                            touch.side = along > 0 ? other.side : -other.side;
                            break;
                        }
                    }
                }
                touch.pass = owner->pass;
                // The points of this step only: the algorithms give the
                // whole contact of a pose at once, and points kept from
                // earlier poses (of a body that rolls, say) would crowd out
                // new ones. The algorithms' manifold stays empty; the
                // result keeps every point.
                btPersistentManifold& found = *owner->found;
                const btCollisionObject* floor = mesh->getCollisionObject();
                btCollisionObjectWrapper wrap(mesh, touch.triangle.get(), floor, mesh->getWorldTransform(), part, index);
                TriangleResult result(convex, &wrap, owner->candidates, found.getContactBreakingThreshold());
                result.setPersistentManifold(&found);
                result.setShapeIdentifiersB(part, index);
                if (known) touch.side = result.Limit(data, concave, index, corners, touch.side, info->m_timeStep);
                // Where the mesh goes on in the triangle's plane beyond every
                // edge, every contact with it is one with its face: no need
                // to ask the pair's algorithm.
                if (result.Inner())
                {
                    result.Face(touch.triangle.get());
                    return;
                }
                btCollisionAlgorithm* algorithm =
                    owner->m_dispatcher->findAlgorithm(convex, &wrap, &found, BT_CONTACT_POINT_ALGORITHMS);
                if (!algorithm) return;
                algorithm->processCollision(convex, &wrap, *info, &result);
                result.Face(touch.triangle.get());
                algorithm->~btCollisionAlgorithm();
                owner->m_dispatcher->freeCollisionAlgorithm(algorithm);
            }

            BulletMeshContacts* owner;
            const btCollisionObjectWrapper* convex;
            const btCollisionObjectWrapper* mesh;
            const btDispatcherInfo* info;
            const btConcaveShape* concave;
            const BulletMesh* data;
            btScalar margin;
        } visit;
        visit.owner = this;
        visit.convex = convex;
        visit.mesh = mesh;
        visit.info = &info;
        visit.concave = concave;
        visit.data = data;
        visit.margin = concave->getMargin();
        concave->processAllTriangles(&visit, low, high);

        // Triangles out of reach lose their points.
        for (auto entry = touches.begin(); entry != touches.end();)
        {
            if (entry->second.pass == pass)
                ++entry;
            else
                entry = touches.erase(entry);
        }
        Gather(convex->getCollisionObject(), mesh->getCollisionObject());
    }

    void BulletMeshContacts::Gather(const btCollisionObject* convex, const btCollisionObject* mesh)
    {
        // The points by the way they push: each joins the first group whose
        // normal is near its own.
        directions.clear();
        groupof.resize(candidates.size());
        for (size_t n = 0; n < candidates.size(); ++n)
        {
            const btVector3& normal = candidates[n].m_normalWorldOnB;
            size_t group = 0;
            while (group < directions.size() && directions[group].dot(normal) < SameWay) ++group;
            if (group == directions.size()) directions.push_back(normal);
            groupof[n] = static_cast<std::uint32_t>(group);
        }

        for (size_t group = 0; group < directions.size(); ++group)
        {
            points.clear();
            for (size_t n = 0; n < groupof.size(); ++n)
                if (groupof[n] == group) points.push_back(&candidates[n]);
            // The deepest point; the one farthest from it; the one that
            // spans the largest triangle with both; the one that adds most
            // area beyond that triangle. Points closer than the contacts'
            // tolerance to a chosen one add nothing.
            auto at = [&](size_t n) { return points[n]->getPositionWorldOnA(); };
            chosen.clear();
            // Of points about as deep, the one furthest out from the middle
            // of them all: a body standing flat keeps its outline.
            btScalar deepest = points[0]->getDistance();
            btVector3 middle(0, 0, 0);
            for (size_t n = 0; n < points.size(); ++n)
            {
                deepest = std::min(deepest, points[n]->getDistance());
                middle += at(n);
            }
            middle /= static_cast<btScalar>(points.size());
            size_t first = 0;
            btScalar furthest = -1;
            for (size_t n = 0; n < points.size(); ++n)
            {
                const btScalar out = (at(n) - middle).length2();
                if (points[n]->getDistance() <= deepest + Slack && out > furthest)
                {
                    furthest = out;
                    first = n;
                }
            }
            chosen.push_back(points[first]);
            const btScalar near = btScalar(0.25) * gContactBreakingThreshold;
            size_t second = first;
            btScalar best = near * near;
            for (size_t n = 0; n < points.size(); ++n)
            {
                const btScalar d = (at(n) - at(first)).length2();
                if (d > best)
                {
                    best = d;
                    second = n;
                }
            }
            if (second != first)
            {
                chosen.push_back(points[second]);
                const btVector3 span = at(second) - at(first);
                size_t third = first;
                best = near * near * span.length();
                for (size_t n = 0; n < points.size(); ++n)
                {
                    const btScalar area = span.cross(at(n) - at(first)).length();
                    if (area > best)
                    {
                        best = area;
                        third = n;
                    }
                }
                if (third != first)
                {
                    chosen.push_back(points[third]);
                    const btVector3 corner[3] = {at(first), at(second), at(third)};
                    const btVector3 up = (corner[1] - corner[0]).cross(corner[2] - corner[0]).normalized();
                    size_t fourth = first;
                    best = near * near;
                    for (size_t n = 0; n < points.size(); ++n)
                        for (int e = 0; e < 3; ++e)
                        {
                            // Twice the area of the triangle the point makes
                            // with the edge, on the far side from the rest.
                            const btVector3& p = corner[e];
                            const btScalar area = -(corner[(e + 1) % 3] - p).cross(at(n) - p).dot(up);
                            if (area > best)
                            {
                                best = area;
                                fourth = n;
                            }
                        }
                    if (fourth != first) chosen.push_back(points[fourth]);
                }
            }
            // The plane that pushed this way in the last pass keeps what the
            // solver knew.
            const btVector3& direction = directions[group];
            Plane* plane = nullptr;
            for (Plane& candidate : planes)
                if (candidate.pass != pass && candidate.normal.dot(direction) >= SameWay &&
                    (!plane || candidate.normal.dot(direction) > plane->normal.dot(direction)))
                    plane = &candidate;
            if (!plane)
            {
                planes.push_back({m_dispatcher->getNewManifold(convex, mesh), direction, pass});
                plane = &planes.back();
            }
            plane->normal = direction;
            plane->pass = pass;
            Write(plane->manifold, chosen);
        }
        for (auto plane = planes.begin(); plane != planes.end();)
        {
            if (plane->pass == pass)
            {
                ++plane;
                continue;
            }
            m_dispatcher->releaseManifold(plane->manifold);
            plane = planes.erase(plane);
        }
    }

    void BulletMeshContacts::Write(btPersistentManifold* manifold, const std::vector<const btManifoldPoint*>& chosen)
    {
        std::array<btManifoldPoint, 4> old;
        const int oldcount = manifold->getNumContacts();
        for (int n = 0; n < oldcount; ++n) old[static_cast<size_t>(n)] = manifold->getContactPoint(n);
        manifold->clearManifold();
        const btScalar reach = manifold->getContactBreakingThreshold();
        for (const btManifoldPoint* source : chosen)
        {
            btManifoldPoint point = *source;
            const btManifoldPoint* match = nullptr;
            btScalar best = reach * reach;
            for (int n = 0; n < oldcount; ++n)
            {
                const btScalar d = (old[static_cast<size_t>(n)].m_localPointA - point.m_localPointA).length2();
                if (d < best)
                {
                    best = d;
                    match = &old[static_cast<size_t>(n)];
                }
            }
            if (match)
            {
                point.m_lifeTime = match->m_lifeTime;
                point.m_appliedImpulse = match->m_appliedImpulse;
                point.m_prevRHS = match->m_prevRHS;
                point.m_appliedImpulseLateral1 = match->m_appliedImpulseLateral1;
                point.m_appliedImpulseLateral2 = match->m_appliedImpulseLateral2;
            }
            else
            {
                point.m_lifeTime = 0;
                point.m_appliedImpulse = 0;
                point.m_prevRHS = 0;
                point.m_appliedImpulseLateral1 = 0;
                point.m_appliedImpulseLateral2 = 0;
            }
            manifold->addManifoldPoint(point);
        }
    }

    btScalar BulletMeshContacts::calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                                       btManifoldResult*)
    {
        return 1;
    }

    void BulletMeshContacts::getAllContactManifolds(btManifoldArray& manifolds)
    {
        for (Plane& plane : planes) manifolds.push_back(plane.manifold);
    }

    btCollisionAlgorithm* BulletMeshContacts::CreateFunc::CreateCollisionAlgorithm(
        btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b)
    {
        void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(BulletMeshContacts));
        return new (memory) BulletMeshContacts(info, m_swapped ? b : a, m_swapped ? a : b, m_swapped);
    }
}
