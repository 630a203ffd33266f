#include "physics/bullet/BulletMeshContacts.h"

#include "physics/bullet/BulletShape.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace Quorvane
{
    namespace
    {
        // Two triangles whose normals differ by less than this angle (its
        // cosine) lie in one plane.
        const btScalar Coplanar = std::cos(btScalar(0.5) * SIMD_PI / 180);
        // A contact normal leaning less than this (the sine of about three
        // degrees) from the triangle's normal is a contact with its face.
        constexpr btScalar FaceLean = btScalar(0.05);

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

        btScalar MeshTolerance(const btConcaveShape* mesh)
        {
            btVector3 low, high;
            mesh->getAabb(btTransform::getIdentity(), low, high);
            return MeshTolerance(low, high);
        }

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

        // Whether a triangle of the mesh other than the one touched
        // continues its plane at the point (in the mesh's space).
        bool Continued(const btConcaveShape* mesh, const btVector3& point, const btVector3& normal, btScalar tolerance)
        {
            struct Find : btTriangleCallback
            {
                void processTriangle(btVector3* v, int, int) override
                {
                    btVector3 other;
                    if (found || !UnitNormal(v[0], v[1], v[2], other)) return;
                    if (std::fabs(other.dot(normal)) < Coplanar || std::fabs(other.dot(point - v[0])) > tolerance) return;
                    for (int e = 0; e < 3; ++e)
                    {
                        const btVector3 edge = v[(e + 1) % 3] - v[e];
                        if (edge.cross(point - v[e]).dot(other) < -tolerance * edge.length()) return;
                    }
                    found = true;
                }
                btVector3 point, normal;
                btScalar tolerance;
                bool found = false;
            } find;
            find.point = point;
            find.normal = normal;
            find.tolerance = tolerance;
            const btVector3 reach(tolerance, tolerance, tolerance);
            mesh->processAllTriangles(&find, point - reach, point + reach);
            return find.found;
        }

        // Removes the points of a triangle's manifold whose normals lean
        // across edges where the mesh goes on in the triangle's plane: the
        // body cannot lie beyond such an edge, the triangles there give
        // its contact. The normals point from the triangle to the convex
        // shape; the corners are in the mesh's space, which the transform
        // places in the world.
        void DropInnerEdgeContacts(btPersistentManifold* manifold, const btVector3* corners, const btConcaveShape* mesh,
                                   const btTransform& placement, btScalar tolerance)
        {
            btVector3 face;
            if (!UnitNormal(corners[0], corners[1], corners[2], face)) return;
            // Each edge's direction in the triangle's plane, away from the
            // triangle.
            btVector3 outward[3];
            for (int e = 0; e < 3; ++e)
            {
                const btVector3& a = corners[e];
                btVector3 out = (corners[(e + 1) % 3] - a).cross(face);
                if (out.dot(corners[(e + 2) % 3] - a) > 0) out = -out;
                outward[e] = out.normalized();
            }
            for (int n = manifold->getNumContacts() - 1; n >= 0; --n)
            {
                const btManifoldPoint& contact = manifold->getContactPoint(n);
                const btVector3 normal = contact.m_normalWorldOnB * placement.getBasis();
                const btVector3 lean = normal - face * normal.dot(face);
                if (lean.length2() < FaceLean * FaceLean) continue;
                const btVector3 at = placement.invXform(contact.getPositionWorldOnB());
                bool across = false, outer = false;
                for (int e = 0; e < 3 && !outer; ++e)
                {
                    if (outward[e].dot(lean) <= btScalar(1e-3)) continue;
                    across = true;
                    // Just beyond the edge, at the point nearest the
                    // contact.
                    const btVector3& a = corners[e];
                    const btVector3 edge = corners[(e + 1) % 3] - a;
                    const btScalar along = btClamped(edge.dot(at - a) / edge.length2(), btScalar(0), btScalar(1));
                    const btVector3 beyond = a + edge * along + outward[e] * (4 * tolerance);
                    outer = !Continued(mesh, beyond, face, tolerance);
                }
                if (across && !outer) manifold->removeContactPoint(n);
            }
        }
    }

    void BulletMeshContacts::Classify(BulletMesh& mesh)
    {
        const std::vector<float>& vertices = mesh.vertices;
        const std::vector<int>& indices = mesh.indices;
        const size_t count = indices.size() / 3;
        mesh.buried.assign(count, false);
        if (vertices.empty() || count == 0 || !mesh.shape) return;
        btVector3 low = Corner(vertices, 0), high = low;
        for (size_t n = 1; n < vertices.size() / 3; ++n)
        {
            low.setMin(Corner(vertices, static_cast<int>(n)));
            high.setMax(Corner(vertices, static_cast<int>(n)));
        }
        mesh.tolerance = MeshTolerance(low, high);
        const std::vector<std::uint32_t> ids = BulletShape::Weld(vertices.data(), vertices.size() / 3, mesh.tolerance);

        std::vector<std::array<std::uint32_t, 3>> corners(count);
        std::vector<btVector3> normals(count);
        // Every triangle's edges by their welded corners, sorted.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> edges;
        edges.reserve(count * 3);
        for (size_t t = 0; t < count; ++t)
        {
            for (int c = 0; c < 3; ++c) corners[t][c] = ids[static_cast<size_t>(indices[3 * t + c])];
            if (!UnitNormal(Corner(vertices, indices[3 * t]), Corner(vertices, indices[3 * t + 1]),
                            Corner(vertices, indices[3 * t + 2]), normals[t]))
                normals[t].setZero();
            for (int e = 0; e < 3; ++e)
            {
                std::uint32_t from = corners[t][e], to = corners[t][(e + 1) % 3];
                edges.emplace_back(Key(std::min(from, to), std::max(from, to)), static_cast<std::uint32_t>(t));
            }
        }
        std::sort(edges.begin(), edges.end());
        // The planes the triangles lie in, each with the sides they face:
        // only a triangle whose plane has triangles facing the other way
        // can be covered by them.
        std::vector<std::uint64_t> planes(count, 0);
        std::unordered_map<std::uint64_t, std::uint8_t> sides;
        for (size_t t = 0; t < count; ++t)
        {
            if (normals[t].isZero()) continue;
            btVector3 normal = normals[t];
            std::uint8_t side = 1;
            if (normal[normal.closestAxis()] < 0)
            {
                normal = -normal;
                side = 2;
            }
            const btScalar offset = normal.dot(Corner(vertices, indices[3 * t]));
            const double place = std::clamp(static_cast<double>(offset) / (64.0 * mesh.tolerance), -4e18, 4e18);
            std::uint64_t key = static_cast<std::uint64_t>(std::llround(place));
            for (int axis = 0; axis < 3; ++axis)
                key = key * 1000003u + static_cast<std::uint64_t>(std::llround(normal[axis] * 1024));
            planes[t] = key;
            sides[key] |= side;
        }
        for (size_t t = 0; t < count; ++t)
        {
            if (normals[t].isZero() || sides[planes[t]] != 3) continue;
            // Every edge must meet a triangle that does not lie over this
            // one in its plane (one that turns away, or continues the plane
            // beyond the edge): an open edge belongs to a sheet, not to the
            // surface of a solid.
            bool closed = true;
            for (int e = 0; e < 3 && closed; ++e)
            {
                const std::uint32_t from = corners[t][e], to = corners[t][(e + 1) % 3];
                const btVector3 a = Corner(vertices, indices[3 * t + e]);
                const btVector3 side = (Corner(vertices, indices[3 * t + (e + 1) % 3]) - a).cross(normals[t]);
                const btScalar mine = side.dot(Corner(vertices, indices[3 * t + (e + 2) % 3]) - a);
                bool met = false;
                const std::uint64_t key = Key(std::min(from, to), std::max(from, to));
                for (auto entry = std::lower_bound(edges.begin(), edges.end(), std::make_pair(key, std::uint32_t(0)));
                     entry != edges.end() && entry->first == key && !met; ++entry)
                {
                    const std::uint32_t u = entry->second;
                    if (u == t || normals[u].isZero()) continue;
                    if (std::fabs(normals[t].dot(normals[u])) < Coplanar)
                    {
                        met = true;
                        continue;
                    }
                    int far = 0;
                    while (far < 2 && (corners[u][far] == from || corners[u][far] == to)) ++far;
                    met = side.dot(Corner(vertices, indices[3 * u + far]) - a) * mine < 0;
                }
                closed = met;
            }
            if (closed) mesh.buried[t] = Covered(mesh, t, normals, mesh.tolerance);
        }
    }

    bool BulletMeshContacts::Covered(const BulletMesh& mesh, size_t t, const std::vector<btVector3>& normals,
                                     btScalar tolerance)
    {
        const btVector3 corner[3] = {Corner(mesh.vertices, mesh.indices[3 * t]),
                                     Corner(mesh.vertices, mesh.indices[3 * t + 1]),
                                     Corner(mesh.vertices, mesh.indices[3 * t + 2])};
        const btVector3 centre = (corner[0] + corner[1] + corner[2]) / 3;
        // The centre, and points just inside each corner and each edge's
        // middle.
        std::array<btVector3, 7> samples;
        samples[0] = centre;
        for (int c = 0; c < 3; ++c)
        {
            samples[1 + c] = corner[c].lerp(centre, btScalar(0.05));
            samples[4 + c] = ((corner[c] + corner[(c + 1) % 3]) / 2).lerp(centre, btScalar(0.05));
        }
        std::array<bool, 7> inside{};

        // Every coplanar triangle facing the other way near the triangle.
        struct Cover : btTriangleCallback
        {
            void processTriangle(btVector3* v, int, int index) override
            {
                if (static_cast<size_t>(index) == t || (*normals)[static_cast<size_t>(index)].dot(normal) >= -Coplanar) return;
                if (std::fabs(normal.dot(v[0] - origin)) > tolerance) return;
                for (size_t n = 0; n < samples->size(); ++n)
                {
                    if ((*inside)[n]) continue;
                    // The sample lies on the inner side of every edge.
                    bool in = true;
                    for (int e = 0; e < 3 && in; ++e)
                    {
                        const btVector3 edge = v[(e + 1) % 3] - v[e];
                        const btScalar apex = edge.cross(v[(e + 2) % 3] - v[e]).dot(normal);
                        const btScalar at = edge.cross((*samples)[n] - v[e]).dot(normal);
                        in = (apex >= 0 ? at : -at) >= -tolerance * edge.length();
                    }
                    (*inside)[n] = in;
                }
            }

            size_t t;
            btVector3 normal, origin;
            btScalar tolerance;
            const std::vector<btVector3>* normals;
            const std::array<btVector3, 7>* samples;
            std::array<bool, 7>* inside;
        } cover;
        cover.t = t;
        cover.normal = normals[t];
        cover.origin = corner[0];
        cover.tolerance = tolerance;
        cover.normals = &normals;
        cover.samples = &samples;
        cover.inside = &inside;
        btVector3 low = corner[0], high = corner[0];
        for (const btVector3& c : corner)
        {
            low.setMin(c);
            high.setMax(c);
        }
        const btVector3 margin(tolerance, tolerance, tolerance);
        mesh.shape->processAllTriangles(&cover, low - margin, high + margin);
        return std::all_of(inside.begin(), inside.end(), [](bool in) { return in; });
    }

    BulletMeshContacts::BulletMeshContacts(const btCollisionAlgorithmConstructionInfo& info,
                                           const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* mesh,
                                           bool swapped)
        : btActivatingCollisionAlgorithm(info, convex, mesh), swapped(swapped)
    {
    }

    BulletMeshContacts::~BulletMeshContacts()
    {
        for (auto& entry : touches) m_dispatcher->releaseManifold(entry.second.manifold);
    }

    void BulletMeshContacts::processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                                              const btDispatcherInfo& info, btManifoldResult* result)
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
        struct Visit : btTriangleCallback
        {
            void processTriangle(btVector3* corners, int part, int index) override
            {
                if (buried && part == 0 && index >= 0 && static_cast<size_t>(index) < buried->size() &&
                    (*buried)[static_cast<size_t>(index)])
                    return;
                Touch& touch = owner->touches[Key(static_cast<std::uint32_t>(part), static_cast<std::uint32_t>(index))];
                if (!touch.manifold)
                {
                    touch.manifold =
                        owner->m_dispatcher->getNewManifold(convex->getCollisionObject(), mesh->getCollisionObject());
                    touch.triangle = MakeTriangle(corners, margin);
                }
                touch.pass = owner->pass;
                btCollisionObjectWrapper wrap(mesh, touch.triangle.get(), mesh->getCollisionObject(),
                                              mesh->getWorldTransform(), part, index);
                btCollisionAlgorithm* algorithm =
                    owner->m_dispatcher->findAlgorithm(convex, &wrap, touch.manifold, BT_CONTACT_POINT_ALGORITHMS);
                if (!algorithm) return;
                result->setPersistentManifold(touch.manifold);
                // The result names the triangle for the mesh's side.
                const bool first = result->getBody0Internal() == mesh->getCollisionObject();
                const btCollisionObjectWrapper* kept = first ? result->getBody0Wrap() : result->getBody1Wrap();
                if (first)
                {
                    result->setBody0Wrap(&wrap);
                    result->setShapeIdentifiersA(part, index);
                }
                else
                {
                    result->setBody1Wrap(&wrap);
                    result->setShapeIdentifiersB(part, index);
                }
                algorithm->processCollision(convex, &wrap, *info, result);
                if (first)
                    result->setBody0Wrap(kept);
                else
                    result->setBody1Wrap(kept);
                algorithm->~btCollisionAlgorithm();
                owner->m_dispatcher->freeCollisionAlgorithm(algorithm);
                result->refreshContactPoints();
                DropInnerEdgeContacts(touch.manifold, corners, concave, mesh->getWorldTransform(), tolerance);
            }

            BulletMeshContacts* owner;
            const btCollisionObjectWrapper* convex;
            const btCollisionObjectWrapper* mesh;
            const btDispatcherInfo* info;
            btManifoldResult* result;
            const btConcaveShape* concave;
            const std::vector<bool>* buried;
            btScalar margin;
            btScalar tolerance;
        } visit;
        visit.owner = this;
        visit.convex = convex;
        visit.mesh = mesh;
        visit.info = &info;
        visit.result = result;
        visit.concave = concave;
        visit.buried = data ? &data->buried : nullptr;
        visit.margin = concave->getMargin();
        visit.tolerance = data ? data->tolerance : MeshTolerance(concave);
        concave->processAllTriangles(&visit, low, high);

        // Triangles out of reach lose their contacts.
        for (auto entry = touches.begin(); entry != touches.end();)
        {
            if (entry->second.pass == pass)
            {
                ++entry;
                continue;
            }
            m_dispatcher->releaseManifold(entry->second.manifold);
            entry = touches.erase(entry);
        }
    }

    btScalar BulletMeshContacts::calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                                       btManifoldResult*)
    {
        return 1;
    }

    void BulletMeshContacts::getAllContactManifolds(btManifoldArray& manifolds)
    {
        for (auto& entry : touches) manifolds.push_back(entry.second.manifold);
    }

    btCollisionAlgorithm* BulletMeshContacts::CreateFunc::CreateCollisionAlgorithm(
        btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b)
    {
        void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(BulletMeshContacts));
        return new (memory) BulletMeshContacts(info, m_swapped ? b : a, m_swapped ? a : b, m_swapped);
    }
}
