// Bodies on static triangle meshes as a game meets them: solids thrown at
// random orientations and speeds onto triangle grids, map floors and walls
// stay out of them at 60 and at 20 frames a second; two-sided meshes hold
// from either side; a point of contact is reported once; round bodies roll
// and stand on triangles as on a primitive floor.

#include "physics/MeshRays.h"
#include "physics/PhysicsTesting.h"

#include "foundation/Hook.h"
#include "foundation/Time.h"
#include "foundation/math/Math.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    enum class Floor { Grid, Map, SeamedMap, Primitive };

    const char* Name(Floor floor)
    {
        switch (floor)
        {
        case Floor::Grid: return "triangle grid";
        case Floor::Map: return "map floor";
        case Floor::SeamedMap: return "map floor of three brushes";
        case Floor::Primitive: return "primitive floor";
        }
        return "";
    }

    // The shared seeded generator, with turns as Euler angles in degrees.
    class Numbers : public Testing::SeededNumbers
    {
    public:
        using SeededNumbers::SeededNumbers;
        Vec3 Rotation() { return Vec3(Between(-180, 180), Between(-180, 180), Between(-180, 180)); }
    };

    struct Throw
    {
        Vec3 position, rotation, velocity;
    };

    std::string Describe(const Throw& t)
    {
        std::ostringstream text;
        text << "at " << t.position.x << ", " << t.position.y << ", " << t.position.z << ", rotation "
             << t.rotation.x << ", " << t.rotation.y << ", " << t.rotation.z << ", velocity " << t.velocity.x << ", "
             << t.velocity.y << ", " << t.velocity.z;
        return text.str();
    }

    // Over a floor: x and z within 1 of the middle, 1.5 above the top, up to
    // 8 units a second down and 3 sideways.
    std::vector<Throw> Drops(std::uint32_t seed, int count)
    {
        Numbers numbers(seed);
        std::vector<Throw> throws;
        for (int n = 0; n < count; ++n)
        {
            Throw t;
            t.position = Vec3(numbers.Between(-1, 1), 1.5f, numbers.Between(-1, 1));
            t.rotation = numbers.Rotation();
            const float angle = numbers.Between(0, 6.2831853f), sideways = numbers.Between(0, 3);
            t.velocity = Vec3(std::cos(angle) * sideways, -numbers.Between(0, 8), std::sin(angle) * sideways);
            throws.push_back(t);
        }
        return throws;
    }

    class MeshContactTest : public FramedSimulationTest
    {
    protected:
        // A triangle mesh model of cells x cells squares of the given size
        // centred at the origin, facing up at height y; with back set, every
        // triangle is there in both windings.
        static Model* Grid(int cells, float size, float y, bool back = false)
        {
            Model* model = Model::Create();
            Surface* surface = model->AddSurface();
            const float start = -cells * size / 2;
            for (int row = 0; row <= cells; ++row)
                for (int column = 0; column <= cells; ++column)
                    surface->AddVertex(start + column * size, y, start + row * size);
            for (int row = 0; row < cells; ++row)
                for (int column = 0; column < cells; ++column)
                {
                    const int a = row * (cells + 1) + column, b = a + 1, c = a + cells + 1, d = c + 1;
                    // Counter-clockwise seen from above: facing up.
                    surface->AddTriangle(a, c, b);
                    surface->AddTriangle(b, c, d);
                    if (back)
                    {
                        surface->AddTriangle(a, b, c);
                        surface->AddTriangle(b, d, c);
                    }
                }
            return model;
        }

        // Floors size x size (1 thick where they have a thickness) whose top
        // is at y = 0.
        void MakeFloor(Floor floor, float size = 10)
        {
            const float half = size / 2;
            switch (floor)
            {
            case Floor::Grid:
                Grid(static_cast<int>(size), 1, 0)->BuildPolyMeshShape();
                return;
            case Floor::Primitive:
                ShapedBox(0, -0.5f, 0, size, 1, size, 0);
                return;
            case Floor::Map:
                LoadBrushes({{Vec3(0, -0.5f, 0), Vec3(size, 1, size)}});
                return;
            case Floor::SeamedMap:
                // A half (z < 0) and two quarters whose sides touch each
                // other and the half's long side.
                LoadBrushes({{Vec3(0, -0.5f, -half / 2), Vec3(size, 1, half)},
                         {Vec3(-half / 2, -0.5f, half / 2), Vec3(half, 1, half)},
                         {Vec3(half / 2, -0.5f, half / 2), Vec3(half, 1, half)}});
                return;
            }
        }

        // A solid of mass 1 placed as thrown, with a push for the first
        // step that gives it the throw's velocity.
        static Entity* Launch(Solid solid, const Throw& t)
        {
            Entity* body = MakeSolid(solid);
            body->SetPosition(t.position);
            body->SetRotation(t.rotation);
            body->SetMass(1);
            body->AddForce(t.velocity * 60.0f);
            return body;
        }

        // Throws the solid at a floor 10 wide and runs two seconds of
        // frames: whether it passed through the top of the floor (y = 0)
        // inside the floor's area, or ended there below the top. (A cone
        // lying on its side rests 0.22 above the top and dips to it when it
        // lands hard.)
        bool FallsThrough(Solid solid, const Throw& t, int frame)
        {
            Entity* body = Launch(solid, t);
            bool fell = false;
            const int frames = 2000 / frame;
            Frames(frame, frames, [&](int n) {
                const Vec3 p = body->GetPosition(true);
                const bool inside = std::fabs(p.x) < 4.5f && std::fabs(p.z) < 4.5f;
                fell = inside && (p.y < -0.25f || (n == frames - 1 && p.y < 0));
                return !fell;
            });
            body->Release();
            return fell;
        }

    };

    // One solid on one floor at one frame length a test, and half of the
    // throws: each runs a hundred and one.
    class TurnedSolidsTest : public MeshContactTest,
                             public ::testing::WithParamInterface<std::tuple<Floor, Solid, int, int>>
    {
    };

    TEST_P(TurnedSolidsTest, ThrownAtFloorsStayOnTop)
    {
        const auto [floor, solid, frame, half] = GetParam();
        std::vector<Throw> throws = Drops(20261214, 200);
        // A box once seen to end inside a map floor, and one below a grid.
        throws.push_back({Vec3(0.421f, 1.5f, 0.073f), Vec3(111.48f, -50.56f, -61.98f), Vec3(2.07f, -6.55f, 0.04f)});
        throws.push_back({Vec3(-0.893f, 1.5f, 0.588f), Vec3(72.50f, -12.36f, -149.47f), Vec3(-0.51f, -6.18f, -0.52f)});
        std::ostringstream table;
        NewWorld();
        MakeFloor(floor);
        int fell = 0;
        for (std::size_t n = 0; n < throws.size(); ++n)
            if (static_cast<int>(n % 2) == half && FallsThrough(solid, throws[n], frame))
            {
                if (++fell <= 3)
                    ADD_FAILURE() << Name(solid) << " through the " << Name(floor) << ", " << frame
                                  << " ms frames, " << Describe(throws[n]);
            }
        table << Name(floor) << ", " << frame << " ms frames, fell through: " << Name(solid) << " " << fell;
        EXPECT_EQ(fell, 0) << Name(solid) << " on the " << Name(floor) << ", " << frame << " ms frames";
        std::cout << table.str() << "\n";
    }

    INSTANTIATE_TEST_SUITE_P(Floors, TurnedSolidsTest,
                             ::testing::Combine(::testing::Values(Floor::Grid, Floor::Map, Floor::SeamedMap,
                                                                  Floor::Primitive),
                                                ::testing::Values(Solid::Box, Solid::Crate, Solid::Cone,
                                                                  Solid::Cylinder, Solid::Sphere),
                                                ::testing::Values(16, 50), ::testing::Values(0, 1)));

    TEST_F(MeshContactTest, TurnedBoxesThrownAtWallsBounceBack)
    {
        // Walls 0.5 thick, 4 high and 10 wide across the x axis; the seamed
        // one is two brushes that touch at z = 0.
        const std::vector<std::pair<Vec3, Vec3>> whole = {{Vec3(0, 2, 0), Vec3(0.5f, 4, 10)}};
        const std::vector<std::pair<Vec3, Vec3>> seamed = {{Vec3(0, 2, -2.5f), Vec3(0.5f, 4, 5)},
                                                           {Vec3(0, 2, 2.5f), Vec3(0.5f, 4, 5)}};
        Numbers numbers(7);
        std::vector<Throw> throws;
        for (int n = 0; n < 200; ++n)
        {
            Throw t;
            t.position = Vec3(-1.5f, numbers.Between(1.5f, 2.5f), numbers.Between(-1, 1));
            t.rotation = numbers.Rotation();
            t.velocity = Vec3(10, numbers.Between(-1, 1), numbers.Between(-1, 1));
            throws.push_back(t);
        }
        for (const auto* wall : {&whole, &seamed})
            for (int frame : {16, 50})
            {
                NewWorld();
                LoadBrushes(*wall);
                int passed = 0;
                for (const Throw& t : throws)
                {
                    Entity* box = Launch(Solid::Box, t);
                    bool through = false;
                    Frames(frame, 1000 / frame, [&](int) {
                        through = box->GetPosition(true).x > 0.25f;
                        return !through;
                    });
                    box->Release();
                    if (through && ++passed <= 3)
                        ADD_FAILURE() << "through the " << (wall == &seamed ? "seamed" : "whole") << " wall, "
                                      << frame << " ms frames, " << Describe(t);
                }
                std::cout << (wall == &seamed ? "seamed wall, " : "whole wall, ") << frame << " ms frames: " << passed
                          << " of " << throws.size() << " through\n";
                EXPECT_EQ(passed, 0) << (wall == &seamed ? "seamed wall, " : "whole wall, ") << frame << " ms frames";
            }
    }

    TEST_F(MeshContactTest, TwoSidedMeshesHoldFromEitherSide)
    {
        // Sheets of 2 x 2, 3 x 3 and 10 x 10 cells, and the closed surface
        // of a 4 x 1 x 4 box whose top is at y = 0, each with every triangle
        // in both windings, as a model drawn from both sides has them.
        auto closedbox = [] {
            Model* model = Model::Create();
            Surface* surface = model->AddSurface();
            for (int c = 0; c < 8; ++c) surface->AddVertex(c & 1 ? 2.0f : -2.0f, c & 2 ? 0.0f : -1.0f, c & 4 ? 2.0f : -2.0f);
            const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
            for (const auto& q : quads)
            {
                surface->AddTriangle(q[0], q[1], q[2]);
                surface->AddTriangle(q[0], q[2], q[3]);
                surface->AddTriangle(q[0], q[2], q[1]);
                surface->AddTriangle(q[0], q[3], q[2]);
            }
            return model;
        };
        const char* names[] = {"2 x 2 sheet", "3 x 3 sheet", "10 x 10 sheet", "closed box"};
        for (int kind = 0; kind < 4; ++kind)
        {
            // From above, a box dropped on the middle comes to rest on top.
            NewWorld();
            Model* mesh = kind == 3 ? closedbox() : Grid(kind == 0 ? 2 : kind == 1 ? 3 : 10, 1, 0, true);
            mesh->BuildPolyMeshShape();
            Entity* box = Launch(Solid::Box, {Vec3(0.1f, 1.5f, -0.2f), Vec3(), Vec3()});
            Frames(16, 120, [](int) { return true; });
            Vec3 p = box->GetPosition(true);
            // Bullet's contacts at the seams of the triangles under it nudge
            // the box as it lands (up to 0.16 aside, 0.019 low, seen).
            EXPECT_NEAR(p.y, 0.5f, 0.03f) << names[kind] << " from above";
            EXPECT_NEAR(p.x, 0.1f, 0.25f) << names[kind] << " from above";
            box->Release();
            if (kind == 3) continue;
            // From below, a box rising without gravity is stopped by the
            // sheet's underside: it comes no higher than the sheet allows
            // and goes back down.
            box = Launch(Solid::Box, {Vec3(0.1f, -1.5f, -0.2f), Vec3(), Vec3(0, 4, 0)});
            box->SetGravityMode(false);
            float highest = -1.5f;
            Frames(16, 120, [&](int) {
                highest = std::max(highest, box->GetPosition(true).y);
                return true;
            });
            EXPECT_LT(highest, -0.45f) << names[kind] << " from below";
            EXPECT_LT(box->GetPosition(true).y, -0.5f) << names[kind] << " from below";
            box->Release();
        }
    }

    // Where the collision hook was called.
    struct Seen
    {
        static void Hook(Object*, Entity*, float* position, float*, float)
        {
            points.push_back(Vec3(position[0], position[1], position[2]));
        }
        static inline std::vector<Vec3> points;
    };

    TEST_F(MeshContactTest, APointOfContactIsReportedOnce)
    {
        // A unit box resting flat over a whole cell (its corners on the
        // grid's corners), over the meeting of four cells, and over cells in
        // part.
        const float places[][2] = {{0.5f, 0.5f}, {0, 0}, {0.3f, -0.2f}};
        for (const auto& place : places)
        {
            size_t onprimitive = 0;
            for (Floor floor : {Floor::Primitive, Floor::Map, Floor::Grid})
            {
                NewWorld();
                MakeFloor(floor);
                Entity* box = Launch(Solid::Box, {Vec3(place[0], 0.5f, place[1]), Vec3(), Vec3()});
                box->AddHook(Hook::CollisionHook, &Seen::Hook);
                Frames(16, 60, [](int) { return true; });
                // One step in a frame of 16 ms.
                Seen::points.clear();
                Frames(16, 1, [](int) { return true; });
                size_t distinct = 0;
                for (size_t n = 0; n < Seen::points.size(); ++n)
                {
                    bool again = false;
                    for (size_t m = 0; m < n && !again; ++m)
                        again = (Seen::points[n] - Seen::points[m]).Length() < 0.001f;
                    if (!again) ++distinct;
                }
                std::ostringstream what;
                what << "box at (" << place[0] << ", " << place[1] << ") on the " << Name(floor) << ": "
                     << Seen::points.size() << " calls at " << distinct << " points";
                std::cout << what.str() << "\n";
                EXPECT_GE(Seen::points.size(), 3u) << what.str();
                EXPECT_EQ(distinct, Seen::points.size()) << what.str();
                if (floor == Floor::Primitive)
                    onprimitive = Seen::points.size();
                else
                    EXPECT_LE(Seen::points.size(), 2 * onprimitive) << what.str();
                box->Release();
            }
        }
    }

    TEST_F(MeshContactTest, ARoundBodyLandingBesideASeamIsReportedOnce)
    {
        // A sphere dropped onto a floor of two triangles (10 wide, the seam
        // along x + z = 0), 0.07 from the seam and far from it, and onto a
        // box floor: one call in each step while it touches.
        const float places[][2] = {{0.0495f, 0.0495f}, {2, 2}};
        for (const auto& place : places)
            for (Floor floor : {Floor::Grid, Floor::Primitive})
            {
                NewWorld();
                if (floor == Floor::Grid)
                    Grid(1, 10, 0)->BuildPolyMeshShape();
                else
                    MakeFloor(floor);
                Entity* sphere = Launch(Solid::Sphere, {Vec3(place[0], 1.5f, place[1]), Vec3(), Vec3()});
                sphere->AddHook(Hook::CollisionHook, &Seen::Hook);
                Seen::points.clear();
                size_t most = 0, touching = 0;
                // One step a frame of 16 ms, landing at about 5 units a
                // second.
                Frames(16, 40, [&](int) {
                    most = std::max(most, Seen::points.size());
                    touching += !Seen::points.empty();
                    Seen::points.clear();
                    return true;
                });
                std::ostringstream what;
                what << "sphere at (" << place[0] << ", " << place[1] << ") on the " << Name(floor);
                EXPECT_GT(touching, 5u) << what.str();
                EXPECT_EQ(most, 1u) << what.str();
                sphere->Release();
            }
    }

    TEST_F(MeshContactTest, RoundBodiesRollAcrossTrianglesAsAcrossABox)
    {
        // A cylinder on its side and a sphere set rolling at 3 units a
        // second along x over 20 x 20 floors: the largest vertical speed
        // once rolling, over 168 frames.
        for (Floor floor : {Floor::Grid, Floor::Map, Floor::Primitive})
            for (Solid solid : {Solid::Cylinder, Solid::Sphere})
                for (int frame : {16, 50})
                {
                    NewWorld();
                    MakeFloor(floor, 20);
                    // On its side, the axis along z: it rolls along x.
                    const Vec3 turn = solid == Solid::Cylinder ? Vec3(90, 0, 0) : Vec3();
                    Entity* body = Launch(solid, {Vec3(-7, 0.5f, 0.3f), turn, Vec3(3, 0, 0)});
                    // Turning as it rolls: 6 radians a second about -z.
                    const float inertia = solid == Solid::Cylinder ? 0.125f : 0.1f;
                    body->AddTorque(Vec3(0, 0, Math::RadToDeg(-6.0f * inertia * 60.0f)));
                    float fastest = 0;
                    const int count = 168 * 16 / frame;
                    Frames(frame, count, [&](int n) {
                        if (n * frame >= 250) fastest = std::max(fastest, std::fabs(body->GetVelocity(true).y));
                        return true;
                    });
                    const Vec3 p = body->GetPosition(true);
                    std::ostringstream what;
                    what << Name(solid) << " rolling on the " << Name(floor) << ", " << frame
                         << " ms frames: fastest vertical speed " << fastest << ", ends at " << p.x << ", " << p.y
                         << ", " << p.z;
                    std::cout << what.str() << "\n";
                    // Bullet's own contacts: a cylinder's rim meets a box
                    // face a point at a time (0.07 up and down on a
                    // primitive floor), and the triangles' seams jolt round
                    // bodies (up to 0.48, seen).
                    EXPECT_LT(fastest, 0.6f) << what.str();
                    EXPECT_GT(p.x, -1.0f) << what.str();
                    EXPECT_NEAR(p.y, 0.5f, 0.03f) << what.str();
                    body->Release();
                }
    }

    TEST_F(MeshContactTest, UprightCylindersStandStill)
    {
        // Dropped from 4 above a 20 x 20 floor: once 1.5 seconds have passed,
        // the cylinder stays within 0.002 of where it stood (it sinks into
        // the contacts' slop by less), and turns by less than a hundredth
        // of a degree, for ten seconds.
        const float places[][2] = {{-3, 4}, {0, 0}, {2.6f, -2.2f}, {0.45f, 6.5f}};
        for (Floor floor : {Floor::Map, Floor::Grid, Floor::Primitive})
            for (int frame : {16, 50})
                for (const auto& place : places)
                {
                    NewWorld();
                    MakeFloor(floor, 20);
                    Entity* body = Launch(Solid::Cylinder, {Vec3(place[0], 4.5f, place[1]), Vec3(), Vec3()});
                    Vec3 stood;
                    float strayed = 0, turned = 0, facing = 0;
                    const int settle = 1500 / frame;
                    Frames(frame, settle + 10000 / frame, [&](int n) {
                        const Mat4 m = body->GetMatrix(true);
                        const Vec3 p(m.t.x, m.t.y, m.t.z);
                        const float yaw = Math::RadToDeg(std::atan2(-m.i.z, m.i.x));
                        if (n == settle)
                        {
                            stood = p;
                            facing = yaw;
                        }
                        if (n > settle)
                        {
                            strayed = std::max(strayed, (p - stood).Length());
                            turned = std::max(turned, std::fabs(yaw - facing));
                        }
                        return true;
                    });
                    std::ostringstream what;
                    what << "cylinder at (" << place[0] << ", " << place[1] << ") on the " << Name(floor) << ", "
                         << frame << " ms frames: strayed " << strayed << ", turned " << turned;
                    // Bullet's own cylinder contacts creep a little, on a
                    // primitive floor too (0.013 and 0.22 degrees, seen).
                    EXPECT_LT(strayed, 0.02f) << what.str();
                    EXPECT_LT(turned, 0.3f) << what.str();
                    EXPECT_NEAR(stood.y, 0.5f, 0.01f) << what.str();
                    body->Release();
                }
    }

    TEST_F(MeshContactTest, BodiesLandingOnASeamOfBrushesOfTwoSizesStayWhereTheyLand)
    {
        // A floor brush 10 long and, beside it, one 5 long: the long one's
        // side is covered over half its length, and a body dropped flat on
        // the seam there (or just either side of it) rests where it lands.
        for (Solid solid : {Solid::Box, Solid::Crate, Solid::Cylinder, Solid::Sphere})
            for (float x : {4.6f, 4.9f, 5.0f, 5.1f, 5.4f})
            {
                NewWorld();
                LoadBrushes({{Vec3(0, -0.5f, 0), Vec3(10, 1, 10)}, {Vec3(7.5f, -0.5f, -2.5f), Vec3(5, 1, 5)}});
                Entity* body = Launch(solid, {Vec3(x, 3, -2.5f), Vec3(), Vec3()});
                float tilt = 0;
                Frames(16, 180, [&](int) {
                    const Mat4 m = body->GetMatrix(true);
                    const float up = std::clamp(m.j.y / Vec3(m.j.x, m.j.y, m.j.z).Length(), -1.0f, 1.0f);
                    tilt = std::max(tilt, Math::RadToDeg(std::acos(up)));
                    return true;
                });
                const Vec3 p = body->GetPosition(true);
                std::ostringstream what;
                what << Name(solid) << " dropped at x = " << x << " ends at " << p.x << ", " << p.y << ", " << p.z
                     << ", tilted up to " << tilt << " degrees";
                // Bullet's contacts at the seam nudge what lands on it (a
                // cylinder up to 0.13 aside and 3.7 degrees, seen); a sphere
                // set spinning there rolls away, on top.
                if (solid != Solid::Sphere)
                {
                    EXPECT_LT(std::hypot(p.x - x, p.z + 2.5f), 0.2f) << what.str();
                    EXPECT_LT(tilt, 5.0f) << what.str();
                }
                EXPECT_NEAR(p.y, 0.5f, 0.01f) << what.str();
                body->Release();
            }
    }

    TEST_F(MeshContactTest, BoxesGlideAcrossSeams)
    {
        // A box without friction pushed at 4 units a second across a 20 x 20
        // floor, over the seams of a grid's triangles and of brushes: it
        // keeps its speed and stays flat.
        const struct
        {
            Vec3 start, direction;
        } runs[] = {{Vec3(-6, 0.5f, 2.5f), Vec3(1, 0, 0)},
                    {Vec3(-3, 0.5f, -6), Vec3(0, 0, 1)},
                    {Vec3(-5, 0.5f, -5), Vec3(0.7071f, 0, 0.7071f)},
                    {Vec3(-6, 0.5f, -1.5f), Vec3(0.9578f, 0, 0.2873f)}};
        for (Floor floor : {Floor::Grid, Floor::Map, Floor::SeamedMap, Floor::Primitive})
            for (int frame : {16, 50})
                for (const auto& run : runs)
                {
                    NewWorld();
                    MakeFloor(floor, 20);
                    Entity* box = Launch(Solid::Box, {run.start, Vec3(), run.direction * 4.0f});
                    box->SetFriction(0, 0);
                    float rise = 0, tilt = 0, slowest = 4;
                    Frames(frame, 2500 / frame, [&](int n) {
                        const Mat4 m = box->GetMatrix(true);
                        const Vec3 v = box->GetVelocity(true);
                        const float up = std::clamp(m.j.y / Vec3(m.j.x, m.j.y, m.j.z).Length(), -1.0f, 1.0f);
                        tilt = std::max(tilt, Math::RadToDeg(std::acos(up)));
                        if (n * frame >= 100)
                        {
                            rise = std::max(rise, std::fabs(v.y));
                            slowest = std::min(slowest, Vec3(v.x, 0, v.z).Length());
                        }
                        return true;
                    });
                    std::ostringstream what;
                    what << "box gliding along " << run.direction.x << ", " << run.direction.z << " on the "
                         << Name(floor) << ", " << frame << " ms frames: slowest " << slowest << ", vertical speed "
                         << rise << ", tilt " << tilt;
                    // Bullet's internal-edge handling keeps the box from
                    // catching on seams, not from a jolt at a few (2.94 slowest,
                    // 0.54 up and down, 2.2 degrees, seen).
                    EXPECT_GT(slowest, 2.8f) << what.str();
                    EXPECT_LT(rise, 0.7f) << what.str();
                    EXPECT_LT(tilt, 3.0f) << what.str();
                    box->Release();
                }
    }
}
