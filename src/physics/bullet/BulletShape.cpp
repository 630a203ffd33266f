#include "physics/bullet/BulletShape.h"

#include "physics/bullet/BulletMath.h"

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btEmptyShape.h>
#include <BulletCollision/CollisionShapes/btShapeHull.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace Quorvane
{
    namespace
    {
        // Points closer than this are one point of a hull.
        constexpr float WeldDistance = 0.01f;
        // Coordinates beyond this make no collision: Bullet's hull and
        // bounding-volume code scales by the extent of the points, which
        // overflows long before the float range ends.
        constexpr float MaxCoordinate = 1e15f;

        bool Usable(const float* values, size_t count)
        {
            for (size_t n = 0; n < count; ++n)
                if (!std::isfinite(values[n]) || std::fabs(values[n]) > MaxCoordinate) return false;
            return true;
        }

        // Keeps the first of every group of points closer than the weld
        // distance.
        std::vector<float> WeldHull(const float* points, int count)
        {
            const std::vector<std::uint32_t> groups = BulletShape::Weld(points, static_cast<size_t>(count), WeldDistance);
            std::vector<float> kept;
            for (size_t n = 0; n < groups.size(); ++n)
                if (groups[n] == n) kept.insert(kept.end(), points + 3 * n, points + 3 * n + 3);
            return kept;
        }
    }

    std::vector<std::uint32_t> BulletShape::Weld(const float* points, size_t count, float distance)
    {
        // Cells twice the distance wide: a point's partners lie in its own
        // cell or in the neighbour on the nearer side, along each axis. A
        // distance of 0 joins equal points only: any cell size serves.
        const double size = distance > 0 ? 2.0 * static_cast<double>(distance) : 1.0;
        std::vector<std::uint32_t> groups(count);
        auto key = [](std::int64_t x, std::int64_t y, std::int64_t z) {
            return (static_cast<std::uint64_t>(x) * 73856093u) ^ (static_cast<std::uint64_t>(y) * 19349663u) ^
                   (static_cast<std::uint64_t>(z) * 83492791u);
        };
        // The cells that hold points starting a group: an open-addressed
        // table of cell keys, each with the first and last of its points,
        // which are chained in the order they came. Cells whose keys agree
        // share a chain: only the distance test decides.
        size_t capacity = 16;
        while (capacity < 2 * count) capacity *= 2;
        std::vector<std::uint64_t> keys(capacity);
        std::vector<std::int64_t> first(capacity, -1), last(capacity, -1);
        std::vector<std::int64_t> next(count, -1);
        auto slot = [&](std::uint64_t k) {
            size_t at = static_cast<size_t>((k ^ (k >> 31)) * 0x9E3779B97F4A7C15ull) & (capacity - 1);
            while (first[at] >= 0 && keys[at] != k) at = (at + 1) & (capacity - 1);
            return at;
        };
        const float limit = distance * distance;
        for (size_t n = 0; n < count; ++n)
        {
            const float* p = points + 3 * n;
            std::int64_t cell[3], side[3];
            for (int axis = 0; axis < 3; ++axis)
            {
                // Cells beyond the integer range are folded into its ends:
                // only the distance test decides.
                double at = std::clamp(p[axis] / size, -4e18, 4e18);
                if (std::isnan(at)) at = 0;
                cell[axis] = static_cast<std::int64_t>(std::floor(at));
                side[axis] = at - static_cast<double>(cell[axis]) < 0.5 ? -1 : 1;
            }
            std::uint32_t group = static_cast<std::uint32_t>(n);
            for (int probe = 0; probe < 8 && group == n; ++probe)
            {
                const size_t at = slot(key(cell[0] + (probe & 1 ? side[0] : 0), cell[1] + (probe & 2 ? side[1] : 0),
                                           cell[2] + (probe & 4 ? side[2] : 0)));
                for (std::int64_t other = first[at]; other >= 0; other = next[static_cast<size_t>(other)])
                {
                    const float* q = points + 3 * static_cast<size_t>(other);
                    const float ex = p[0] - q[0], ey = p[1] - q[1], ez = p[2] - q[2];
                    if (ex * ex + ey * ey + ez * ez <= limit)
                    {
                        group = static_cast<std::uint32_t>(other);
                        break;
                    }
                }
            }
            groups[n] = group;
            if (group != n) continue;
            const std::uint64_t own = key(cell[0], cell[1], cell[2]);
            const size_t at = slot(own);
            if (first[at] < 0)
            {
                keys[at] = own;
                first[at] = static_cast<std::int64_t>(n);
            }
            else
            {
                next[static_cast<size_t>(last[at])] = static_cast<std::int64_t>(n);
            }
            last[at] = static_cast<std::int64_t>(n);
        }
        return groups;
    }

    BulletShape::BulletShape() = default;

    BulletShape::~BulletShape() noexcept(false) { collisions.clear(); }

    void BulletShape::Reset()
    {
        collisions.clear();
        trianglecount = 0;
        compound = false;
        Shape::Reset();
    }

    Shape* BulletShape::Copy()
    {
        BulletShape* copy = new BulletShape;
        copy->kind = kind;
        return copy;
    }

    int BulletShape::CountCollisions() { return static_cast<int>(collisions.size()); }

    bool BulletShape::HasSolid()
    {
        for (const BulletCollision& collision : collisions)
            if (collision.type != BulletCollision::Empty && collision.shape) return true;
        return false;
    }

    void BulletShape::AddEmpty() { collisions.emplace_back(); }

    void BulletShape::AddPrimitive(int type, const btVector3& dimensions, const btTransform& offset)
    {
        BulletCollision collision;
        collision.type = type;
        collision.offset = offset;
        collision.dimensions = dimensions;
        const btScalar* d = dimensions.m_floats;
        const btMatrix3x3& basis = offset.getBasis();
        bool placed = Usable(offset.getOrigin().m_floats, 3);
        for (int row = 0; row < 3; ++row) placed = placed && Usable(basis[row].m_floats, 3);
        if (!Usable(d, 3) || d[0] < 0 || d[1] < 0 || d[2] < 0 || !placed)
        {
            AddEmpty();
            return;
        }
        switch (type)
        {
        case BulletCollision::Box:
            collision.shape = std::make_shared<btBoxShape>(dimensions);
            break;
        case BulletCollision::Sphere:
            collision.shape = std::make_shared<btSphereShape>(dimensions.x());
            break;
        case BulletCollision::Cylinder:
            collision.shape = std::make_shared<btCylinderShapeX>(dimensions);
            break;
        case BulletCollision::Cone:
            collision.shape = std::make_shared<btConeShapeX>(dimensions.y(), 2 * dimensions.x());
            break;
        default:
            AddEmpty();
            return;
        }
        if (type != BulletCollision::Sphere) collision.shape->setMargin(0);
        // Bodies that use the box as it is meet other boxes, hulls and
        // triangles with its faces (see BulletBody::MakeCollision).
        if (type == BulletCollision::Box) static_cast<btBoxShape*>(collision.shape.get())->initializePolyhedralFeatures();
        collisions.push_back(std::move(collision));
    }

    void BulletShape::AddConvexHull(const float* points, int count)
    {
        if (!points || count < 4 || !Usable(points, static_cast<size_t>(count) * 3))
        {
            AddEmpty();
            return;
        }
        std::vector<float> welded = WeldHull(points, count);
        int weldedcount = static_cast<int>(welded.size() / 3);
        if (weldedcount < 4)
        {
            AddEmpty();
            return;
        }
        btConvexHullComputer hull;
        hull.compute(welded.data(), 3 * sizeof(float), weldedcount, 0, 0);
        int vertexcount = hull.vertices.size();
        int facecount = hull.faces.size();
        if (vertexcount < 4 || facecount < 4)
        {
            AddEmpty();
            return;
        }
        // Points on one plane make a flat hull, which Bullet accepts: only
        // hulls with volume are solids.
        btVector3 centre(0, 0, 0);
        for (int n = 0; n < vertexcount; ++n) centre += hull.vertices[n];
        centre /= btScalar(vertexcount);
        btVector3 low = hull.vertices[0], high = hull.vertices[0];
        for (int n = 1; n < vertexcount; ++n)
        {
            low.setMin(hull.vertices[n]);
            high.setMax(hull.vertices[n]);
        }
        double extent = (high - low).length();
        double volume = 0;
        double area = 0;
        BulletCollision collision;
        collision.type = BulletCollision::Hull;
        for (int f = 0; f < facecount; ++f)
        {
            std::vector<int> corners;
            const btConvexHullComputer::Edge* start = &hull.edges[hull.faces[f]];
            const btConvexHullComputer::Edge* edge = start;
            do
            {
                corners.push_back(edge->getSourceVertex());
                edge = edge->getNextEdgeOfFace();
            } while (edge != start && corners.size() <= static_cast<size_t>(vertexcount));
            if (corners.size() < 3) continue;
            // Outward winding: the polygon's normal points away from the
            // centre of the hull.
            const btVector3& a = hull.vertices[corners[0]];
            btVector3 normal(0, 0, 0);
            for (size_t n = 1; n + 1 < corners.size(); ++n)
                normal += (hull.vertices[corners[n]] - a).cross(hull.vertices[corners[n + 1]] - a);
            double signedvolume = normal.dot(a - centre);
            if (signedvolume < 0) std::reverse(corners.begin(), corners.end());
            volume += std::fabs(signedvolume) / 6.0;
            area += normal.length() / 2.0;
            collision.polygons.push_back(static_cast<int>(corners.size()));
            collision.polygons.insert(collision.polygons.end(), corners.begin(), corners.end());
        }
        // Flat is thin beside the hull's size: twice the volume over the
        // surface area is a slab's thickness. (Volume beside the cube of the
        // size took long solids, a stair tread 1,000 wide, for flat.)
        if (!(area > 0.0 && 2.0 * volume / area > 1e-6 * extent))
        {
            AddEmpty();
            return;
        }
        collision.points.reserve(static_cast<size_t>(vertexcount) * 3);
        for (int n = 0; n < vertexcount; ++n)
        {
            collision.points.push_back(hull.vertices[n].x());
            collision.points.push_back(hull.vertices[n].y());
            collision.points.push_back(hull.vertices[n].z());
        }
        auto shape = std::make_shared<btConvexHullShape>(collision.points.data(), vertexcount, 3 * sizeof(float));
        shape->setMargin(0);
        collision.shape = std::move(shape);
        collisions.push_back(std::move(collision));
    }

    void BulletShape::PrepareTriangles(const float* vertices, int vertexcount, const int* indices, int count,
                                       std::vector<float>& preparedvertices, std::vector<int>& preparedindices,
                                       std::vector<int>& original)
    {
        preparedvertices.clear();
        preparedindices.clear();
        original.clear();
        if (vertexcount <= 0 || count <= 0) return;
        // The size of the mesh: the diagonal of the bounds of its corners.
        double low[3], high[3];
        for (int axis = 0; axis < 3; ++axis) low[axis] = high[axis] = vertices[axis];
        for (int n = 1; n < vertexcount; ++n)
            for (int axis = 0; axis < 3; ++axis)
            {
                low[axis] = std::min(low[axis], static_cast<double>(vertices[3 * n + axis]));
                high[axis] = std::max(high[axis], static_cast<double>(vertices[3 * n + axis]));
            }
        const double size = std::sqrt((high[0] - low[0]) * (high[0] - low[0]) + (high[1] - low[1]) * (high[1] - low[1]) +
                                      (high[2] - low[2]) * (high[2] - low[2]));
        // Corners closer than this are one, and a triangle narrower than
        // this has no area: about the float's precision at the mesh's
        // coordinates (corners meant to be one point that rounding moved
        // apart). A kept triangle's normal has a length Bullet can divide by.
        const double largest = std::max({std::fabs(low[0]), std::fabs(low[1]), std::fabs(low[2]), std::fabs(high[0]),
                                         std::fabs(high[1]), std::fabs(high[2])});
        const double tolerance = std::max(1e-7 * size, 1e-7 * largest);
        if (!(tolerance > 0)) return;
        const std::vector<std::uint32_t> groups =
            Weld(vertices, static_cast<size_t>(vertexcount), static_cast<float>(tolerance));

        // A triangle is known by its three corners, in any order: a repeat
        // and a reversed copy have the same ones. The kept triangles' sorted
        // corners are held in an open-addressed table.
        size_t capacity = 16;
        while (capacity < 2 * static_cast<size_t>(count)) capacity *= 2;
        std::vector<std::array<std::uint32_t, 3>> known(capacity);
        std::vector<bool> used(capacity, false);
        auto add = [&](const std::array<std::uint32_t, 3>& k) {
            std::uint64_t h = k[0];
            h = h * 0x9E3779B97F4A7C15ull ^ k[1];
            h = h * 0x9E3779B97F4A7C15ull ^ k[2];
            size_t at = static_cast<size_t>((h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull) & (capacity - 1);
            while (used[at])
            {
                if (known[at] == k) return false;
                at = (at + 1) & (capacity - 1);
            }
            used[at] = true;
            known[at] = k;
            return true;
        };
        preparedindices.reserve(static_cast<size_t>(count) * 3);
        // The map to the input's numbers starts with the first triangle left
        // out: until then each kept triangle has its own number.
        bool leftout = false;
        auto leave = [&] {
            if (leftout) return;
            leftout = true;
            const int kept = static_cast<int>(preparedindices.size() / 3);
            original.reserve(static_cast<size_t>(count));
            for (int k = 0; k < kept; ++k) original.push_back(k);
        };
        for (int t = 0; t < count; ++t)
        {
            std::uint32_t corner[3];
            for (int c = 0; c < 3; ++c) corner[c] = groups[static_cast<size_t>(indices[3 * t + c])];
            if (corner[0] == corner[1] || corner[1] == corner[2] || corner[0] == corner[2])
            {
                leave();
                continue;
            }
            const float* a = vertices + 3 * static_cast<size_t>(corner[0]);
            const float* b = vertices + 3 * static_cast<size_t>(corner[1]);
            const float* c = vertices + 3 * static_cast<size_t>(corner[2]);
            const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
            const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
            const double w[3] = {double(c[0]) - b[0], double(c[1]) - b[1], double(c[2]) - b[2]};
            const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            const double area2 = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
            const double longest = std::sqrt(std::max({u[0] * u[0] + u[1] * u[1] + u[2] * u[2],
                                                       v[0] * v[0] + v[1] * v[1] + v[2] * v[2],
                                                       w[0] * w[0] + w[1] * w[1] + w[2] * w[2]}));
            // Twice the area over the longest side: the triangle's height
            // above that side.
            std::array<std::uint32_t, 3> key = {corner[0], corner[1], corner[2]};
            std::sort(key.begin(), key.end());
            if (!(area2 > tolerance * longest) || !add(key))
            {
                leave();
                continue;
            }
            for (std::uint32_t k : corner) preparedindices.push_back(static_cast<int>(k));
            if (leftout) original.push_back(t);
        }
        if (preparedindices.empty()) original.clear();
        // The vertices keep their numbers: a joined corner is the first of
        // its group.
        if (!preparedindices.empty())
            preparedvertices.assign(vertices, vertices + static_cast<size_t>(vertexcount) * 3);
    }

    void BulletMesh::FindEdges()
    {
        if (edges || !shape) return;
        edges = std::make_unique<btTriangleInfoMap>();
        btGenerateInternalEdgeInfo(shape.get(), edges.get());
        // Every edge once for each triangle that has it: its corners in
        // order (smaller first), the triangle, and whether the triangle runs
        // along it from the smaller corner.
        struct Side
        {
            std::uint64_t corners;
            int triangle;
            int edge;
            bool forward;
        };
        const size_t count = indices.size() / 3;
        std::vector<Side> sides;
        sides.reserve(3 * count);
        for (size_t t = 0; t < count; ++t)
            for (int c = 0; c < 3; ++c)
            {
                const auto a = static_cast<std::uint32_t>(indices[3 * t + static_cast<size_t>(c)]);
                const auto b = static_cast<std::uint32_t>(indices[3 * t + static_cast<size_t>((c + 1) % 3)]);
                const std::uint64_t key = a < b ? (std::uint64_t(a) << 32 | b) : (std::uint64_t(b) << 32 | a);
                sides.push_back({key, static_cast<int>(t), c, a < b});
            }
        std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
            return x.corners < y.corners || (x.corners == y.corners && x.triangle < y.triangle);
        });
        // The edges exactly two triangles share (the two sides of each), and
        // the neighbours across them: whether they run along the edge the
        // same way (then one faces against the other).
        std::vector<size_t> shared;
        for (size_t n = 0; n + 1 < sides.size(); ++n)
            if (sides[n].corners == sides[n + 1].corners && (n == 0 || sides[n - 1].corners != sides[n].corners) &&
                (n + 2 >= sides.size() || sides[n + 2].corners != sides[n].corners))
                shared.push_back(n);
        joined.assign(count, 0);
        open.assign(count, 0);
        for (size_t n = 0; n < sides.size(); ++n)
            if ((n == 0 || sides[n - 1].corners != sides[n].corners) &&
                (n + 1 >= sides.size() || sides[n + 1].corners != sides[n].corners))
                open[static_cast<size_t>(sides[n].triangle)] |= static_cast<std::uint8_t>(1 << sides[n].edge);
        for (size_t n : shared)
            for (const Side& side : {sides[n], sides[n + 1]})
                joined[static_cast<size_t>(side.triangle)] |= static_cast<std::uint8_t>(1 << side.edge);
        // The triangles are joined into surfaces across those edges, the
        // flattest first: two neighbours that run along their edge the same
        // way face against each other. Where the mesh turns inside out (a
        // strip joined end to end the wrong way round, two-sided parts of a
        // level joined to one-sided ones), some ring of joined triangles
        // cannot face one way all round: the edge that closes such a ring is
        // left unjoined in the surface's way, and, met last, it is the
        // sharpest edge of the ring rather than one in the middle of a flat
        // floor, wherever the ring runs and in whatever order the triangles
        // come.
        //
        // Neighbours facing against each other are joined only where they
        // lie flat (within about 25 degrees, turned to face one way): a flat
        // surface whose triangles turn their corners either way is one
        // surface. Across a sharp edge such neighbours belong to parts that
        // face opposite ways (a level's floor left under a wall's solid,
        // meeting the wall's side): joined there, all that lies beyond
        // would face the other way in the surface from the faces round it,
        // and no one side of the surface would hold a body between them.
        // Such an edge joins nothing.
        std::vector<btVector3> normals(count);
        for (size_t t = 0; t < count; ++t)
        {
            btVector3 corner[3];
            for (int c = 0; c < 3; ++c)
            {
                const float* v = &vertices[3 * static_cast<size_t>(indices[3 * t + static_cast<size_t>(c)])];
                corner[c] = btVector3(v[0], v[1], v[2]);
            }
            normals[t] = (corner[1] - corner[0]).cross(corner[2] - corner[0]);
            if (normals[t].length2() > 0) normals[t].normalize();
        }
        struct Join
        {
            btScalar bend;
            int one, other;
            bool against;
        };
        std::vector<Join> joins;
        joins.reserve(shared.size());
        const btScalar Flat = btScalar(0.9);
        for (size_t n : shared)
        {
            const bool against = sides[n].forward == sides[n + 1].forward;
            const btScalar along = normals[static_cast<size_t>(sides[n].triangle)].dot(
                normals[static_cast<size_t>(sides[n + 1].triangle)]);
            if (against && along > -Flat)
            {
                for (const Side& side : {sides[n], sides[n + 1]})
                    joined[static_cast<size_t>(side.triangle)] &= static_cast<std::uint8_t>(~(1 << side.edge));
                continue;
            }
            joins.push_back({against ? along : -along, sides[n].triangle, sides[n + 1].triangle, against});
        }
        // The fans round the edges three or more triangles share, each
        // turned about its edge: a query near such an edge reads its
        // neighbours in order instead of walking the triangles near it.
        fans.clear();
        fanned.clear();
        turns.clear();
        fanof.clear();
        for (size_t start = 0, end = 0; start < sides.size(); start = end)
        {
            end = start + 1;
            while (end < sides.size() && sides[end].corners == sides[start].corners) ++end;
            if (end - start < 3) continue;
            const auto from = static_cast<int>(sides[start].corners >> 32);
            const auto to = static_cast<int>(sides[start].corners & 0xFFFFFFFFu);
            auto vertex = [this](int n) {
                const float* v = &vertices[3 * static_cast<size_t>(n)];
                return btVector3(v[0], v[1], v[2]);
            };
            const btVector3 origin = vertex(from);
            const btVector3 along = (vertex(to) - origin).normalized();
            std::vector<std::pair<float, int>> round;
            btVector3 x(0, 0, 0), y(0, 0, 0);
            int zero = -1;
            for (size_t n = start; n < end; ++n)
            {
                const auto t = static_cast<size_t>(sides[n].triangle);
                const int third = indices[3 * t + static_cast<size_t>((sides[n].edge + 2) % 3)];
                btVector3 into = vertex(third) - origin;
                into -= along * into.dot(along);
                if (x.isZero() && into.length2() > 0)
                {
                    zero = third;
                    x = into.normalized();
                    y = along.cross(x);
                }
                round.push_back({x.isZero() ? 0.0f : static_cast<float>(btAtan2(into.dot(y), into.dot(x))),
                                 sides[n].triangle});
            }
            if (zero < 0) continue;
            std::sort(round.begin(), round.end());
            const int fan = static_cast<int>(fans.size());
            fans.push_back({from, to, static_cast<int>(fanned.size()), static_cast<int>(round.size()), zero});
            for (const auto& [turn, triangle] : round)
            {
                fanned.push_back(triangle);
                turns.push_back(turn);
            }
            for (size_t n = start; n < end; ++n)
                fanof.push_back({static_cast<std::uint32_t>(3 * sides[n].triangle + sides[n].edge), fan});
        }
        std::sort(fanof.begin(), fanof.end());
        std::stable_sort(joins.begin(), joins.end(), [](const Join& x, const Join& y) { return x.bend < y.bend; });
        // Groups of joined triangles, each triangle with whether it faces
        // against its group's root.
        std::vector<int> parent(count);
        std::vector<std::uint8_t> flip(count, 0);
        for (size_t t = 0; t < count; ++t) parent[t] = static_cast<int>(t);
        auto root = [&parent, &flip](int t) {
            int r = t;
            std::uint8_t f = 0;
            while (parent[static_cast<size_t>(r)] != r)
            {
                f ^= flip[static_cast<size_t>(r)];
                r = parent[static_cast<size_t>(r)];
            }
            // Shortens the path: each triangle on it points at the root.
            std::uint8_t g = f;
            while (parent[static_cast<size_t>(t)] != t)
            {
                const int next = parent[static_cast<size_t>(t)];
                const std::uint8_t own = flip[static_cast<size_t>(t)];
                parent[static_cast<size_t>(t)] = r;
                flip[static_cast<size_t>(t)] = g;
                g ^= own;
                t = next;
            }
            return std::make_pair(r, f);
        };
        for (const Join& join : joins)
        {
            const auto [a, fa] = root(join.one);
            const auto [b, fb] = root(join.other);
            if (a == b) continue;
            // The smaller root stays: a group's root is its first triangle.
            const int low = std::min(a, b), high = std::max(a, b);
            parent[static_cast<size_t>(high)] = low;
            flip[static_cast<size_t>(high)] = static_cast<std::uint8_t>(fa ^ fb ^ (join.against ? 1 : 0));
        }
        // Each surface takes the way its first triangle faces, its number
        // by the order of first triangles.
        surfaces.assign(count, -1);
        std::vector<int> number(count, -1);
        int numbers = 0;
        for (size_t t = 0; t < count; ++t)
        {
            const auto [r, f] = root(static_cast<int>(t));
            if (number[static_cast<size_t>(r)] < 0) number[static_cast<size_t>(r)] = numbers++;
            surfaces[t] = 2 * number[static_cast<size_t>(r)] + f;
        }
    }

    const BulletMesh::Fan* BulletMesh::FanOf(int triangle, int edge) const
    {
        const auto key = static_cast<std::uint32_t>(3 * triangle + edge);
        const auto found = std::lower_bound(fanof.begin(), fanof.end(), std::make_pair(key, 0));
        if (found == fanof.end() || found->first != key) return nullptr;
        return &fans[static_cast<size_t>(found->second)];
    }

    void BulletShape::AddPolyMesh(const float* vertices, int vertexcount, const int* indices, int count)
    {
        kind = PolyMeshShape;
        BulletCollision collision;
        collision.type = BulletCollision::Mesh;
        if (!vertices || !indices || vertexcount <= 0 || count <= 0 ||
            !Usable(vertices, static_cast<size_t>(vertexcount) * 3))
        {
            collisions.push_back(std::move(collision));
            return;
        }
        for (int n = 0; n < 3 * count; ++n)
            if (indices[n] < 0 || indices[n] >= vertexcount)
            {
                collisions.push_back(std::move(collision));
                return;
            }
        trianglecount += count;
        auto mesh = std::make_shared<BulletMesh>();
        PrepareTriangles(vertices, vertexcount, indices, count, mesh->vertices, mesh->indices, mesh->original);
        const int kept = static_cast<int>(mesh->indices.size() / 3);
        if (kept == 0)
        {
            collisions.push_back(std::move(collision));
            return;
        }
        mesh->arrays = std::make_unique<btTriangleIndexVertexArray>(
            kept, mesh->indices.data(), 3 * sizeof(int), static_cast<int>(mesh->vertices.size() / 3),
            mesh->vertices.data(), 3 * sizeof(float));
        // The quantised tree numbers triangles in 21 bits.
        bool quantised = kept < (1 << 21);
        mesh->shape = std::make_unique<btBvhTriangleMeshShape>(mesh->arrays.get(), quantised, true);
        mesh->shape->setUserPointer(mesh.get());
        collision.shape = std::shared_ptr<btCollisionShape>(mesh, mesh->shape.get());
        collision.mesh = std::move(mesh);
        collisions.push_back(std::move(collision));
    }

    void BulletShape::UpdateAABB()
    {
        bool found = false;
        AABB box;
        static const btVector3 directions[6] = {btVector3(-1, 0, 0), btVector3(1, 0, 0), btVector3(0, -1, 0),
                                                btVector3(0, 1, 0),  btVector3(0, 0, -1), btVector3(0, 0, 1)};
        for (const BulletCollision& collision : collisions)
        {
            Vec3 low, high;
            if (collision.IsConvex())
            {
                auto* convex = static_cast<const btConvexShape*>(collision.shape.get());
                btVector3 extreme[6];
                for (int d = 0; d < 6; ++d)
                {
                    btVector3 local = directions[d] * collision.offset.getBasis();
                    extreme[d] = collision.offset(convex->localGetSupportingVertex(local));
                }
                low = Vec3(extreme[0].x(), extreme[2].y(), extreme[4].z());
                high = Vec3(extreme[1].x(), extreme[3].y(), extreme[5].z());
            }
            else if (collision.type == BulletCollision::Mesh && collision.mesh)
            {
                const std::vector<float>& v = collision.mesh->vertices;
                btVector3 lo = collision.offset(btVector3(v[0], v[1], v[2])), hi = lo;
                for (size_t n = 3; n < v.size(); n += 3)
                {
                    btVector3 p = collision.offset(btVector3(v[n], v[n + 1], v[n + 2]));
                    lo.setMin(p);
                    hi.setMax(p);
                }
                low = FromBullet(lo);
                high = FromBullet(hi);
            }
            else
            {
                continue;
            }
            AABB part(low, high);
            if (!found)
                box = part;
            else
                box.Merge(part);
            found = true;
        }
        if (!found) return;
        aabb = box;
        aabb.Update();
    }
}
