// Bodies dropped flat onto a floor come to rest where they land: a box, an
// upright cylinder, a sphere and a crate brush (a hull) on a primitive box
// floor, on the triangle mesh a map makes of its static brushes (one brush,
// or three whose touching faces end up inside the mesh) and on a mesh built
// from a model in code, at 20 and at 60 frames a second.

#include "physics/PhysicsTesting.h"

#include "foundation/Time.h"
#include "foundation/math/Math.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    enum class Floor { Primitive, Map, SeamedMap, Mesh };

    const char* Name(Floor floor)
    {
        switch (floor)
        {
        case Floor::Primitive: return "primitive floor";
        case Floor::Map: return "map floor";
        case Floor::SeamedMap: return "map floor of three brushes";
        case Floor::Mesh: return "mesh floor";
        }
        return "";
    }

    // What a drop came to: where the body ended against where a body of its
    // size touches the floor, and how far it strayed on the way.
    struct Landing
    {
        float height = 0; // final height above the resting height
        float sunk = 0;   // deepest below the resting height from 0.25 s after landing
        float tilt = 0;   // largest tilt of the up axis, degrees
        float turn = 0;   // final turn about y, degrees
        float slide = 0;  // final distance from the drop point, sideways
    };

    class RestingTest : public FramedSimulationTest
    {
    protected:
        // A 20 x 1 x 20 floor centred at the origin: its top is at 0.5.
        void MakeFloor(Floor floor)
        {
            switch (floor)
            {
            case Floor::Primitive:
                ShapedBox(0, 0, 0, 20, 1, 20, 0);
                return;
            case Floor::Mesh:
                Model::Box(20, 1, 20)->BuildPolyMeshShape();
                return;
            case Floor::Map:
                LoadBrushes({{Vec3(0, 0, 0), Vec3(20, 1, 20)}});
                return;
            case Floor::SeamedMap:
                // A half (z < 0) and two quarters: the quarters' side faces
                // touch each other, and the half's long side touches both.
                LoadBrushes({{Vec3(0, 0, -5), Vec3(20, 1, 10)},
                             {Vec3(-5, 0, 5), Vec3(10, 1, 10)},
                             {Vec3(5, 0, 5), Vec3(10, 1, 10)}});
                return;
            }
        }

        // The solid of unit size, dropped flat from y = 5 at (x, z) and
        // watched for three seconds of frames of the given length.
        Landing Drop(Solid solid, float x, float z, int frame)
        {
            Entity* body = MakeSolid(solid);
            body->SetPosition(x, 5, z);
            body->SetMass(1);
            // Every solid is one unit high: its centre rests 0.5 above the
            // floor's top.
            const float rest = 1.0f;
            Landing landing;
            int landed = -1;
            Frames(frame, 3000 / frame, [&](int n) {
                const Mat4 m = body->GetMatrix(true);
                if (landed < 0 && m.t.y <= rest + 0.05f) landed = n;
                // The impact dents the floor for a few steps, as on any
                // floor; a body that has landed then stays on top.
                if (landed >= 0 && (n - landed) * frame >= 250) landing.sunk = std::max(landing.sunk, rest - m.t.y);
                const float up = std::clamp(m.j.y / Vec3(m.j.x, m.j.y, m.j.z).Length(), -1.0f, 1.0f);
                landing.tilt = std::max(landing.tilt, Math::RadToDeg(std::acos(up)));
                return true;
            });
            const Mat4 m = body->GetMatrix(true);
            landing.height = m.t.y - rest;
            landing.turn = Math::RadToDeg(std::atan2(-m.i.z, m.i.x));
            landing.slide = std::hypot(m.t.x - x, m.t.z - z);
            return landing;
        }

    };

    TEST_F(RestingTest, SolidsDroppedFlatRestWhereTheyLand)
    {
        const Floor floors[] = {Floor::Primitive, Floor::Map, Floor::SeamedMap, Floor::Mesh};
        const Solid solids[] = {Solid::Box, Solid::Cylinder, Solid::Sphere, Solid::Crate};
        // The middle (where the brushes of the seamed floor meet), a point
        // well inside a triangle, two across the diagonals of the top's
        // triangles, and two just across the seams of the brushes.
        const float points[][2] = {{0, 0}, {5, -2}, {-2.6f, -2.2f}, {3.1f, -2.8f}, {0.45f, 6.5f}, {-5, 0.3f}};
        const int frames[] = {50, 16};
        for (Floor floor : floors)
            for (Solid solid : solids)
                for (const auto& point : points)
                    for (int frame : frames)
                    {
                        NewWorld();
                        MakeFloor(floor);
                        const Landing l = Drop(solid, point[0], point[1], frame);
                        std::ostringstream what;
                        what << Name(solid) << " on " << Name(floor) << " at (" << point[0] << ", " << point[1]
                             << "), " << frame << " ms frames: height " << l.height << ", sunk " << l.sunk
                             << ", tilt " << l.tilt << ", turn " << l.turn << ", slide " << l.slide;
                        EXPECT_LT(std::fabs(l.height), 0.01f) << what.str();
                        if (floor == Floor::Primitive)
                        {
                            EXPECT_LT(l.sunk, 0.01f) << what.str();
                            EXPECT_LT(l.tilt, 1.0f) << what.str();
                            EXPECT_LT(std::fabs(l.turn), 1.0f) << what.str();
                            EXPECT_LT(l.slide, 0.01f) << what.str();
                            continue;
                        }
                        // On triangles, Bullet's contacts at the edges under
                        // a landing body (turned to the surface's normal, but
                        // where the edge is) push it aside and turn it: up to
                        // 0.65 aside, 9 degrees of tilt and 6.5 of turn, 0.027
                        // deep, seen; a sphere set spinning rolls on.
                        EXPECT_LT(l.sunk, 0.04f) << what.str();
                        EXPECT_LT(l.slide, 0.8f) << what.str();
                        if (solid == Solid::Sphere) continue;
                        EXPECT_LT(l.tilt, 12.0f) << what.str();
                        EXPECT_LT(std::fabs(l.turn), 9.0f) << what.str();
                    }
    }

    TEST_F(RestingTest, ASheetWithABackFaceHoldsWhatFallsOnIt)
    {
        // A 20 x 20 square facing up and the same square facing down, as a
        // model draws a two-sided sheet: no solid lies behind either face.
        NewWorld();
        Model* sheet = Model::Create();
        Surface* surface = sheet->AddSurface();
        const float corners[4][2] = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
        for (const auto& corner : corners) surface->AddVertex(corner[0], 0.5f, corner[1]);
        surface->AddTriangle(0, 2, 1);
        surface->AddTriangle(0, 3, 2);
        surface->AddTriangle(0, 1, 2);
        surface->AddTriangle(0, 2, 3);
        sheet->BuildPolyMeshShape();
        const Landing l = Drop(Solid::Box, 5, -2, 16);
        EXPECT_LT(std::fabs(l.height), 0.01f);
        EXPECT_LT(l.tilt, 1.0f);
        EXPECT_LT(l.slide, 0.01f);
    }
}

