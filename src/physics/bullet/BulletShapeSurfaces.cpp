// The debug surfaces of a Bullet shape: every polygon of every collision as
// a fan of triangles in the triangle surface and as a closed outline in the
// line surface, wound outward. Round shapes use one fixed tessellation.

#include "physics/bullet/BulletShape.h"

#include "geometry/Surface.h"
#include "physics/bullet/BulletMath.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quorvane
{
    namespace
    {
        // Tessellation of round shapes: segments around, rings from pole to
        // pole.
        constexpr int Segments = 16;
        // With these values a ring step and a segment step are both 22.5 degrees, and a sphere has
        // 8 times 16, or 128, polygons.
        constexpr int Rings = 8;

        using Polygon = std::vector<btVector3>;

        // Corners of the unit circle around the x axis at angle number n.
        btVector3 Around(int n, btScalar radius, btScalar x)
        {
            // Number 4 of 16 is a quarter turn and gives (x, 0, radius). Number 16 is a full turn
            // and falls on number 0 again up to rounding, so callers can pass s + 1 for the last
            // segment without wrapping it.
            double angle = 2.0 * M_PI * n / Segments;
            return btVector3(x, btScalar(radius * std::cos(angle)), btScalar(radius * std::sin(angle)));
        }

        // The polygons of a convex primitive in its own space, in any
        // winding.
        std::vector<Polygon> PrimitivePolygons(const BulletCollision& collision)
        {
            std::vector<Polygon> polygons;
            // What the dimensions mean depends on the type: half extents for a box, the radius in
            // x for a sphere, and half the length in x with the radius in y for a cylinder or
            // cone, whose axis is x.
            const btVector3& d = collision.dimensions;
            switch (collision.type)
            {
            case BulletCollision::Box:
            {
                for (int axis = 0; axis < 3; ++axis)
                    for (int side = -1; side <= 1; side += 2)
                    {
                        // The two axes that span the face: for axis 0 they are 1 and 2, for axis 2
                        // they are 0 and 1.
                        int u = (axis + 1) % 3, v = (axis + 2) % 3;
                        Polygon face;
                        // The signs walk around the square, each step changing one of them, so the
                        // outline does not cross itself.
                        const int su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
                        for (int c = 0; c < 4; ++c)
                        {
                            btVector3 p;
                            p[axis] = side * d[axis];
                            p[u] = su[c] * d[u];
                            p[v] = sv[c] * d[v];
                            face.push_back(p);
                        }
                        polygons.push_back(face);
                    }
                break;
            }
            case BulletCollision::Sphere:
            {
                btScalar r = d.x();
                // The poles lie on the y axis: ring 0 is at +r, ring 4 is the equator and ring 8
                // is at -r.
                auto point = [r](int ring, int segment) {
                    double theta = M_PI * ring / Rings, phi = 2.0 * M_PI * segment / Segments;
                    return btVector3(btScalar(r * std::sin(theta) * std::cos(phi)), btScalar(r * std::cos(theta)),
                                     btScalar(r * std::sin(theta) * std::sin(phi)));
                };
                // The first and last rings are triangles, because a quad there would have two
                // corners on the same pole.
                for (int ring = 0; ring < Rings; ++ring)
                    for (int s = 0; s < Segments; ++s)
                    {
                        if (ring == 0)
                            polygons.push_back({point(0, 0), point(1, s), point(1, s + 1)});
                        else if (ring == Rings - 1)
                            polygons.push_back({point(ring, s), point(Rings, 0), point(ring, s + 1)});
                        else
                            polygons.push_back({point(ring, s), point(ring + 1, s), point(ring + 1, s + 1),
                                                point(ring, s + 1)});
                    }
                break;
            }
            case BulletCollision::Cylinder:
            {
                // The two caps collect one corner per segment while the side quads are made, which
                // gives 18 polygons in all.
                Polygon top, bottom;
                for (int s = 0; s < Segments; ++s)
                {
                    top.push_back(Around(s, d.y(), d.x()));
                    bottom.push_back(Around(s, d.y(), -d.x()));
                    polygons.push_back({Around(s, d.y(), -d.x()), Around(s + 1, d.y(), -d.x()),
                                        Around(s + 1, d.y(), d.x()), Around(s, d.y(), d.x())});
                }
                polygons.push_back(top);
                polygons.push_back(bottom);
                break;
            }
            case BulletCollision::Cone:
            {
                // Ask the shape which end the apex is at.
                auto* cone = static_cast<const btConvexShape*>(collision.shape.get());
                btScalar apex = cone->localGetSupportingVertex(btVector3(1, 0, 0)).x() > 0 ? d.x() : -d.x();
                Polygon base;
                for (int s = 0; s < Segments; ++s)
                {
                    // The base lies at the opposite end from the apex: an apex at 1 puts it at -1,
                    // with the shape's origin between them.
                    base.push_back(Around(s, d.y(), -apex));
                    polygons.push_back({btVector3(apex, 0, 0), Around(s, d.y(), -apex), Around(s + 1, d.y(), -apex)});
                }
                polygons.push_back(base);
                break;
            }
            // Hulls and meshes give no polygons here; BuildSurfaces reads theirs from their stored
            // points and indices.
            default:
                break;
            }
            return polygons;
        }

        // The unit normal of the first three corners, following their winding: (0,0,0), (1,0,0),
        // (0,1,0) gives +z. Winding must therefore be settled before AddPolygon asks for it.
        btVector3 Normal(const Polygon& polygon)
        {
            if (polygon.size() < 3) return btVector3(0, 0, 0);
            btVector3 n = (polygon[1] - polygon[0]).cross(polygon[2] - polygon[0]);
            btScalar length = n.length();
            // Corners on one line have a cross product of length zero; they get a zero normal
            // instead of a division by zero.
            return length > 0 ? n / length : btVector3(0, 0, 0);
        }

        // Turns a polygon of a convex solid so that its normal points away
        // from the solid's centre.
        void FaceOutward(Polygon& polygon, const btVector3& centre)
        {
            // The average of the corners lies on the face, so the line from the centre to it leads
            // out of the solid. The division needs a polygon with at least one corner.
            btVector3 middle(0, 0, 0);
            for (const btVector3& p : polygon) middle += p;
            middle /= btScalar(polygon.size());
            btVector3 area(0, 0, 0);
            // The sum over the fan is twice the polygon's area along its normal, so one degenerate
            // triangle does not spoil the direction.
            for (size_t n = 1; n + 1 < polygon.size(); ++n)
                area += (polygon[n] - polygon[0]).cross(polygon[n + 1] - polygon[0]);
            // Reversing the corners flips the normal. The test holds only while the centre is
            // inside a convex solid.
            if (area.dot(middle - centre) < 0) std::reverse(polygon.begin(), polygon.end());
        }

        // Adds one polygon: a fan to the triangle surface and a closed
        // outline to the line surface, which gain the same vertices.
        void AddPolygon(Surface* triangles, Surface* lines, const Polygon& polygon)
        {
            int n = static_cast<int>(polygon.size());
            if (n == 0) return;
            Vec3 normal = FromBullet(Normal(polygon));
            // The index of the polygon's first vertex. It serves the line surface too, which works
            // only as long as both surfaces hold equally many vertices.
            int base = triangles->CountVertices();
            for (int i = 0; i < n; ++i)
            {
                Vec3 p = FromBullet(polygon[static_cast<size_t>(i)]);
                // Polygons share no vertices, so each keeps its own flat normal.
                int c = triangles->AddVertex(p, normal);
                lines->AddVertex(p, normal);
                // A four-cornered polygon starting at 0 gives the triangles 0, 1, 2 and 0, 2, 3.
                if (i >= 2) triangles->AddTriangle(base, c - 1, c);
                // The same polygon gives the line pairs 1-0, 2-1 and 3-2 here, and 3-0 below
                // closes it.
                if (i >= 1)
                {
                    lines->AddIndice(c);
                    lines->AddIndice(c - 1);
                }
                if (i == n - 1)
                {
                    lines->AddIndice(c);
                    lines->AddIndice(base);
                }
            }
        }
    }

    // Rebuilds both surfaces from the collisions, with each collision's offset applied. The old
    // surfaces are released first, and the bounds are updated at the end even when no surface
    // could be created.
    void BulletShape::BuildSurfaces()
    {
        ReleaseSurfaces();
        surface = Surface::Create();
        linesurface = surface ? Surface::Create() : nullptr;
        // Either both surfaces exist or neither does, so the code below needs to test only one.
        if (surface && !linesurface)
        {
            surface->Release();
            surface = nullptr;
        }
        if (surface)
        {
            linesurface->primitivetype = Surface::Lines;
            for (const BulletCollision& collision : collisions)
            {
                const btTransform& offset = collision.offset;
                if (collision.type == BulletCollision::Mesh)
                {
                    if (!collision.mesh) continue;
                    const std::vector<float>& v = collision.mesh->vertices;
                    const std::vector<int>& t = collision.mesh->indices;
                    Polygon triangle(3);
                    for (size_t n = 0; n < t.size(); n += 3)
                    {
                        for (size_t c = 0; c < 3; ++c)
                        {
                            // Vertices are stored as three floats each, so vertex 7 starts at
                            // entry 21.
                            size_t i = static_cast<size_t>(t[n + c]) * 3;
                            triangle[c] = offset(btVector3(v[i], v[i + 1], v[i + 2]));
                        }
                        AddPolygon(surface, linesurface, triangle);
                    }
                }
                else if (collision.type == BulletCollision::Hull)
                {
                    const std::vector<float>& p = collision.points;
                    // The list is flat, each polygon a corner count followed by that many point
                    // indices: 3, 0, 1, 2, 4, 0, 2, 3, 5 holds a triangle and a quad. The body
                    // moves n past both, which is why the loop header has no step.
                    for (size_t n = 0; n < collision.polygons.size();)
                    {
                        size_t count = static_cast<size_t>(collision.polygons[n++]);
                        Polygon polygon;
                        for (size_t c = 0; c < count; ++c, ++n)
                        {
                            size_t i = static_cast<size_t>(collision.polygons[n]) * 3;
                            polygon.push_back(offset(btVector3(p[i], p[i + 1], p[i + 2])));
                        }
                        AddPolygon(surface, linesurface, polygon);
                    }
                }
                else if (collision.IsConvex())
                {
                    for (Polygon& polygon : PrimitivePolygons(collision))
                    {
                        // The corners are moved before the facing test, so that they and the
                        // offset's origin, which is the primitive's centre, are in the same space.
                        for (btVector3& corner : polygon) corner = offset(corner);
                        FaceOutward(polygon, offset.getOrigin());
                        AddPolygon(surface, linesurface, polygon);
                    }
                }
            }
        }
        UpdateAABB();
    }
}
