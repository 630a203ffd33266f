/*
 * Generates box, wedge, cylinder, cone and sphere hulls, the round ones from sines and cosines
 * scaled by the half extents. Each builder creates a hull, appends its vertices, names its faces
 * by vertex index and hands the hull to Finish. The indices returned by AddVertex are not read, so
 * the face lists depend on the exact order of the AddVertex calls. Building surfaces is left to
 * the caller.
 */
#include "geometry/ConvexHull.h"

#include "foundation/math/Math.h"
#include "geometry/Face.h"

#include <initializer_list>

// Primitive hulls centred on the origin. Vertices and faces are added in a
// fixed order (other code relies on the box's numbering); faces listed with
// the wrong winding are turned by CheckWindings, and the edges are rebuilt
// afterwards so that they follow the final windings.

namespace Quorvane
{
    namespace
    {
        Face* AddPolygon(ConvexHull* hull, std::initializer_list<int> indices, int smoothinggroups = 0)
        {
            Face* face = hull->AddFace();
            for (int index : indices) face->AddIndice(index);
            face->SetSmoothingGroups(smoothinggroups);
            return face;
        }

        // Update makes edges only when there are none, so a second Update would keep edges that
        // follow the old windings. BuildEdges replaces them once CheckWindings has turned the
        // faces.
        ConvexHull* Finish(ConvexHull* hull)
        {
            hull->Update();
            hull->CheckWindings();
            hull->BuildEdges();
            return hull;
        }

        // Angle of step i of n in degrees.
        float StepAngle(int i, int n) { return static_cast<float>(i) / static_cast<float>(n) * 360.0f; }
    }

    ConvexHull* ConvexHull::Box(float width, float height, float depth)
    {
        const float w = width / 2.0f, h = height / 2.0f, d = depth / 2.0f;
        ConvexHull* hull = Create();
        hull->AddVertex(-w, -h, -d);
        hull->AddVertex(w, -h, -d);
        hull->AddVertex(w, -h, d);
        hull->AddVertex(-w, -h, d);
        hull->AddVertex(-w, h, -d);
        hull->AddVertex(w, h, -d);
        hull->AddVertex(w, h, d);
        hull->AddVertex(-w, h, d);
        AddPolygon(hull, {3, 2, 1, 0});
        AddPolygon(hull, {4, 5, 6, 7});
        // The bottom face closes from 0 to 3 and this face also starts 0 to 3. Neighbours wound
        // alike run along a shared edge in opposite directions, so the lists count on
        // CheckWindings.
        AddPolygon(hull, {0, 3, 7, 4});
        AddPolygon(hull, {1, 2, 6, 5});
        AddPolygon(hull, {0, 1, 5, 4});
        AddPolygon(hull, {6, 7, 3, 2});
        return Finish(hull);
    }

    ConvexHull* ConvexHull::Wedge(float width, float height, float depth)
    {
        const float w = width / 2.0f, h = height / 2.0f, d = depth / 2.0f;
        ConvexHull* hull = Create();
        hull->AddVertex(-w, -h, -d);
        hull->AddVertex(w, -h, -d);
        hull->AddVertex(w, -h, d);
        hull->AddVertex(-w, -h, d);
        // Top corners exist on the -x side alone, so 5 is (-w, h, d) here, the place numbered 7 in
        // the box.
        hull->AddVertex(-w, h, -d);
        hull->AddVertex(-w, h, d);
        AddPolygon(hull, {3, 2, 1, 0});
        AddPolygon(hull, {0, 3, 5, 4});
        AddPolygon(hull, {1, 2, 5, 4});
        AddPolygon(hull, {0, 1, 4});
        AddPolygon(hull, {3, 5, 2});
        return Finish(hull);
    }

    ConvexHull* ConvexHull::Cylinder(float width, float height, float depth, int sides)
    {
        if (sides < 3) return nullptr;
        const float w = width / 2.0f, h = height / 2.0f, d = depth / 2.0f;
        const int n = sides;
        ConvexHull* hull = Create();
        // The bottom ring takes 0..n-1 and the top ring n..2n-1, which puts the vertex above i at
        // n + i.
        for (float y : {-h, h})
        {
            for (int i = 0; i < n; ++i)
            {
                const float a = StepAngle(i, n);
                hull->AddVertex(Math::Cos(a) * w, y, Math::Sin(a) * d);
            }
        }
        // Both caps list their ring in the same direction though they face opposite ways, so one
        // has to be turned in Finish.
        Face* bottom = hull->AddFace();
        for (int i = 0; i < n; ++i) bottom->AddIndice(i);
        Face* top = hull->AddFace();
        for (int i = 0; i < n; ++i) top->AddIndice(n + i);
        for (int i = 0; i < n - 1; ++i) AddPolygon(hull, {i, i + 1, n + i + 1, n + i}, 1);
        // The last side wraps round to the start of both rings: 6 sides give {5, 0, 6, 11}.
        AddPolygon(hull, {n - 1, 0, n, 2 * n - 1}, 1);
        return Finish(hull);
    }

    ConvexHull* ConvexHull::Cone(float width, float height, float depth, int sides)
    {
        if (sides < 3) return nullptr;
        const float w = width / 2.0f, h = height / 2.0f, d = depth / 2.0f;
        const int n = sides;
        ConvexHull* hull = Create();
        for (int i = 0; i < n; ++i)
        {
            const float a = StepAngle(i, n);
            hull->AddVertex(Math::Cos(a) * w, -h, Math::Sin(a) * d);
        }
        hull->AddVertex(0.0f, h, 0.0f);
        Face* base = hull->AddFace();
        for (int i = 0; i < n; ++i) base->AddIndice(i);
        for (int i = 0; i < n - 1; ++i) AddPolygon(hull, {i, i + 1, n}, 1);
        AddPolygon(hull, {n - 1, 0, n}, 1);
        return Finish(hull);
    }

    ConvexHull* ConvexHull::Sphere(float width, float height, float depth, int segments)
    {
        if (segments < 4) return nullptr;
        const float w = width / 2.0f, h = height / 2.0f, d = depth / 2.0f;
        const int n = segments;
        // An odd count rounds down: 7 segments give r = 3 and two rings of 7 vertices. The minimum
        // of 4 gives r = 2, so at least one ring lies between the poles.
        const int r = n / 2;
        ConvexHull* hull = Create();
        hull->AddVertex(0.0f, h, 0.0f);
        for (int k = 1; k < r; ++k)
        {
            const float p = static_cast<float>(k) / static_cast<float>(r) * 180.0f;
            for (int j = 0; j < n; ++j)
            {
                const float b = StepAngle(j, n);
                hull->AddVertex(Math::Cos(b) * Math::Sin(p) * w, Math::Cos(p) * h, Math::Sin(b) * Math::Sin(p) * d);
            }
        }
        hull->AddVertex(0.0f, -h, 0.0f);

        // Top fan around the upper pole, bottom fan around the lower one.
        for (int j = 1; j < n; ++j) AddPolygon(hull, {0, j, j + 1}, 1);
        AddPolygon(hull, {0, n, 1}, 1);
        // First index of the lowest ring. With 8 segments r is 4, the rings start at 1, 9 and 17,
        // and the lower pole is 25.
        const int last = 1 + (r - 2) * n;
        const int pole = last + n;
        for (int j = last; j < last + n - 1; ++j) AddPolygon(hull, {pole, j, j + 1}, 1);
        AddPolygon(hull, {pole, last + n - 1, last}, 1);

        // Quads between neighbouring rings.
        for (int t = 0; t <= r - 3; ++t)
        {
            // The four corners span two parallel chords, so each quad is flat even with unequal
            // extents. With 8 segments the first is {1, 2, 10, 9}; with r = 2 the outer loop does
            // not run and the two fans share the single ring.
            for (int j = 0; j < n - 1; ++j)
                AddPolygon(hull, {t * n + j + 1, t * n + j + 2, (t + 1) * n + j + 2, (t + 1) * n + j + 1}, 1);
            AddPolygon(hull, {t * n + n, t * n + 1, (t + 1) * n + 1, (t + 1) * n + n}, 1);
        }
        return Finish(hull);
    }
}
