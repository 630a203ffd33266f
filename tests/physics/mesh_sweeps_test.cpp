// Bodies against several faces of one mesh at once, beside the same faces
// as primitive boxes: a plate dropped into a 60-degree V groove whose walls
// are two long triangles each stays in it, comes to rest and sleeps within
// twice the boxes' time, and never stands still while its speed grows (one
// dropped from 3 above at a turn of 45 degrees did: it wedged between the
// walls turning about its contacts with one, whose sweep contact was left
// out for pointing against the other wall's, and the sweep stopped it short
// of that wall every step while its velocity and spin grew); a
// cylinder 1.15 wide pressed down into a trench or pit 1.2 wide whose floor
// and walls are open faces of one mesh stays on the floor.
//
// And tall cylinders let fall tilted onto a two-sided sheet of large cells
// stay on it.

#include "physics/ThrownProps.h"

#include "geometry/Model.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A wall along x through the line y = 0, z = 0, rising at the angle
    // from the horizontal towards -z (side -1) or +z (side 1), long across
    // x: two triangles facing into the groove.
    void AddWall(TestModel& model, float angle, int side, float length, float across)
    {
        const float c = std::cos(angle * 3.14159265f / 180), s = std::sin(angle * 3.14159265f / 180);
        const int first = static_cast<int>(model.vertices.size() / 3);
        const float z = side * c * length, y = s * length;
        model.vertices.insert(model.vertices.end(), {-across / 2, 0, 0, across / 2, 0, 0, across / 2, y, z,
                                                     -across / 2, y, z});
        if (side < 0)
            model.indices.insert(model.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
        else
            model.indices.insert(model.indices.end(), {first, first + 2, first + 1, first, first + 3, first + 2});
    }

    // A V groove along x of two walls each at the angle from the horizontal
    // (60: the groove opens 60 degrees).
    TestModel Groove(float angle, float length, float across)
    {
        TestModel groove;
        AddWall(groove, angle, -1, length, across);
        AddWall(groove, angle, 1, length, across);
        groove.low[0] = -across / 2;
        groove.high[0] = across / 2;
        groove.low[2] = -length;
        groove.high[2] = length;
        return groove;
    }

    class MeshSweepsTest : public ThrowingTest
    {
    public:
        // A static primitive box 1 thick behind a wall of Groove.
        Entity* WallBox(float angle, int side, float length, float across)
        {
            const float r = angle * 3.14159265f / 180;
            const Vec3 along(0, std::sin(r), side * std::cos(r));
            const Vec3 normal(0, std::cos(r), -side * std::sin(r));
            const Vec3 centre = along * (length / 2) - normal * 0.5f;
            for (float pitch : {angle, -angle})
            {
                Pivot* box = ShapedBox(centre.x, centre.y, centre.z, across, 1, length, 0, 0);
                box->SetRotation(side < 0 ? pitch : -pitch, 0, 0);
                const Mat4 m = box->GetMatrix();
                if (std::fabs(m.j.y - normal.y) < 0.01f && std::fabs(m.j.z - normal.z) < 0.01f) return box;
                box->Release();
            }
            ADD_FAILURE() << "no pitch turns the box's top to the wall's normal";
            return nullptr;
        }

    public:
        void StepOnce() { Step(); }
        void Fresh() { NewWorld(); }
        void Run(int frame, int count, const std::function<bool(int)>& each) { Frames(frame, count, each); }
        static Pivot* Box(const Vec3& c, const Vec3& size, float mass)
        {
            return ShapedBox(c.x, c.y, c.z, size.x, size.y, size.z, mass);
        }
    };

    struct Wedged
    {
        bool frozen = false;  // stood still while its speed grew
        float speed = 0;      // at the end
        float spin = 0;       // at the end
        float restedat = -1;  // seconds to sleep, or -1
        float lowest = 0;     // the lowest its centre came
    };

    std::ostream& operator<<(std::ostream& out, const Wedged& w)
    {
        return out << "speed " << w.speed << ", spin " << w.spin << ", asleep at " << w.restedat << " s, lowest "
                   << w.lowest << (w.frozen ? ", frozen while its speed grew" : "");
    }

    // A plate dropped from a place turned by a pitch, yaw and roll.
    struct Dropped
    {
        Vec3 at, turn;
    };

    // The plate dropped into a groove 8 deep (along its walls) and 40 long,
    // of the mesh or of boxes, for 20 s.
    Wedged DropInGroove(MeshSweepsTest& test, bool mesh, const Dropped& drop, int frame)
    {
        const float angle = 60, length = 8, across = 40;
        if (mesh)
        {
            const TestModel groove = Groove(angle, length, across);
            StaticMesh(groove.vertices, groove.indices);
        }
        else
        {
            test.WallBox(angle, -1, length, across);
            test.WallBox(angle, 1, length, across);
        }
        Pivot* plate = MeshSweepsTest::Box(drop.at, Vec3(0.5f, 0.05f, 0.5f), 1);
        plate->SetRotation(drop.turn.x, drop.turn.y, drop.turn.z);
        Wedged w;
        w.lowest = 10;
        Vec3 last;
        float stillfor = 0, lastspeed = 0;
        test.Run(frame, 20000 / frame, [&](int n) {
            const Vec4& at = plate->body->matrix.t;
            const float speed = plate->body->GetVelocity().Length();
            w.lowest = std::min(w.lowest, at.y);
            // Frames without a step leave both as they were.
            if (n > 0 && at.x == last.x && at.y == last.y && at.z == last.z && speed > 1 && speed > lastspeed + 1e-4f)
                stillfor += static_cast<float>(frame) / 1000;
            last = Vec3(at.x, at.y, at.z);
            lastspeed = speed;
            if (!plate->body->GetAwake() && w.restedat < 0) w.restedat = static_cast<float>(n * frame) / 1000;
            return true;
        });
        w.frozen = stillfor > 0.5f;
        w.speed = plate->body->GetVelocity().Length();
        w.spin = plate->body->GetOmega().Length();
        return w;
    }

    void ExpectRestsAsOnBoxes(MeshSweepsTest& test, const std::vector<Dropped>& drops)
    {
        for (const Dropped& drop : drops)
            for (int frame : {50, 16, 7})
            {
                test.Fresh();
                const Wedged onmesh = DropInGroove(test, true, drop, frame);
                test.Fresh();
                const Wedged onboxes = DropInGroove(test, false, drop, frame);
                std::ostringstream what;
                what << "from " << drop.at.x << ", " << drop.at.y << ", " << drop.at.z << " turned " << drop.turn.x
                     << ", " << drop.turn.y << ", " << drop.turn.z << ", " << frame << " ms frames: mesh " << onmesh
                     << "; boxes " << onboxes;
                std::cout << what.str() << "\n";
                ASSERT_GE(onboxes.restedat, 0) << what.str();
                EXPECT_GT(onmesh.lowest, onboxes.lowest - 0.1f) << what.str();
                EXPECT_FALSE(onmesh.frozen) << what.str();
                EXPECT_GE(onmesh.restedat, 0) << what.str();
                EXPECT_LE(onmesh.restedat, 2 * onboxes.restedat) << what.str();
            }
    }

    TEST_F(MeshSweepsTest, APlateDroppedInAGrooveOfLongTrianglesRestsAsOnBoxes)
    {
        const Vec3 low(0.3f, 1.5f, 0.1f);
        ExpectRestsAsOnBoxes(*this, {{low, Vec3(0, 0, 0)},
                                     {low, Vec3(30, 0, 0)},
                                     {low, Vec3(0, 45, 0)},
                                     {low, Vec3(0, 0, 60)},
                                     {Vec3(0, 3, 0), Vec3(45, 0, 0)},
                                     {Vec3(0, 6, 0), Vec3(45, 0, 0)},
                                     {Vec3(0.1f, 5, 0.05f), Vec3(29, 102, 129)}});
    }

    // Reaching the bottom edge-first, the plate was held on the back of one
    // wall there (its contacts turned to push it down through the wall) and
    // fell away.
    TEST_F(MeshSweepsTest, APlateReachingTheGroovesBottomEdgeFirstStaysInIt)
    {
        ExpectRestsAsOnBoxes(*this, {{Vec3(0.3f, 1.5f, 0.1f), Vec3(10, 20, 30)}});
    }

    // A trench 1.2 wide along x with its floor's top at y 0 (with four
    // walls, a pit 1.2 square): the boxes (centre, size) of its floor and
    // walls, 0.5 thick and 1 high.
    std::vector<std::pair<Vec3, Vec3>> Trench(bool pit)
    {
        std::vector<std::pair<Vec3, Vec3>> boxes = {{Vec3(0, -0.25f, 0), Vec3(pit ? 2.2f : 10, 0.5f, 2.2f)},
                                                    {Vec3(0, 0.5f, -0.85f), Vec3(pit ? 2.2f : 10, 1, 0.5f)},
                                                    {Vec3(0, 0.5f, 0.85f), Vec3(pit ? 2.2f : 10, 1, 0.5f)}};
        if (pit)
        {
            boxes.push_back({Vec3(-0.85f, 0.5f, 0), Vec3(0.5f, 1, 1.2f)});
            boxes.push_back({Vec3(0.85f, 0.5f, 0), Vec3(0.5f, 1, 1.2f)});
        }
        return boxes;
    }

    enum class Faces { OneMesh, Boxes };

    // A cylinder 1.15 wide and 0.5 tall standing on the floor of the trench
    // (or pit), given the velocity down every seventh step for 120 steps:
    // the lowest its centre came.
    float Pressed(MeshSweepsTest& test, bool pit, Faces faces, float speed)
    {
        const auto boxes = Trench(pit);
        if (faces == Faces::OneMesh)
        {
            // The faces towards the inside, as open quads.
            TestModel model;
            const float w = pit ? 0.6f : 5;
            auto quad = [&model](const std::vector<Vec3>& corners) {
                const int first = static_cast<int>(model.vertices.size() / 3);
                for (const Vec3& c : corners) model.vertices.insert(model.vertices.end(), {c.x, c.y, c.z});
                model.indices.insert(model.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
            };
            quad({Vec3(-w, 0, -0.6f), Vec3(-w, 0, 0.6f), Vec3(w, 0, 0.6f), Vec3(w, 0, -0.6f)});
            quad({Vec3(-w, 0, -0.6f), Vec3(w, 0, -0.6f), Vec3(w, 1, -0.6f), Vec3(-w, 1, -0.6f)});
            quad({Vec3(-w, 0, 0.6f), Vec3(-w, 1, 0.6f), Vec3(w, 1, 0.6f), Vec3(w, 0, 0.6f)});
            if (pit)
            {
                quad({Vec3(-0.6f, 0, -0.6f), Vec3(-0.6f, 1, -0.6f), Vec3(-0.6f, 1, 0.6f), Vec3(-0.6f, 0, 0.6f)});
                quad({Vec3(0.6f, 0, -0.6f), Vec3(0.6f, 0, 0.6f), Vec3(0.6f, 1, 0.6f), Vec3(0.6f, 1, -0.6f)});
            }
            StaticMesh(model.vertices, model.indices);
        }
        else
                for (const auto& [c, size] : boxes) MeshSweepsTest::Box(c, size, 0);
        Pivot* cylinder = Pivot::Create();
        Shape* shape = Shape::Cylinder(0, 0, 0, 0, 0, 0, 1.15f, 0.5f, 1.15f);
        cylinder->SetShape(shape);
        shape->Release();
        cylinder->SetPosition(0, 0.25f, 0);
        cylinder->SetMass(1);
        float lowest = 1;
        for (int n = 0; n < 120; ++n)
        {
            if (n % 7 == 0) cylinder->body->SetVelocity(0, -speed, 0);
            test.StepOnce();
            const float y = cylinder->body->matrix.t.y;
            lowest = std::min(lowest, y);
        }
        return lowest;
    }

    // Where the floor's points shared one manifold of four with both walls',
    // a push of 10 units/s while the floor had one point left tipped the
    // cylinder about it and sank it through.
    TEST_F(MeshSweepsTest, ACylinderPressedIntoATrenchStaysOnItsFloor)
    {
        for (bool pit : {false, true})
            for (float speed : {10.0f, 20.0f, 30.0f})
            {
                float lowest[2];
                for (Faces faces : {Faces::OneMesh, Faces::Boxes})
                {
                    Fresh();
                    lowest[static_cast<int>(faces)] = Pressed(*this, pit, faces, speed);
                }
                std::cout << (pit ? "pit" : "trench") << ", " << speed << " units/s: lowest " << lowest[0]
                          << " (boxes " << lowest[1] << ")\n";
                EXPECT_GT(lowest[0], std::min(lowest[1], 0.2f) - 0.05f)
                    << (pit ? "pit" : "trench") << ", " << speed << " units/s";
            }
    }
}

namespace
{
    class TallCylindersTest : public ThrowingTest, public ::testing::WithParamInterface<int>
    {
    };

    // Cylinders 0.6 wide and 1.5 tall let fall from 4 above, each in 49
    // turns (pitch and roll 0 to 180 in steps of 30) at seeded places,
    // onto a two-sided sheet of 5-unit cells and onto the box floor in its
    // place. Landing tilted, a cylinder turns about its first contact and
    // brings its other end down far into the sheet (0.38 in one step); its
    // centre, moving too little a step to be swept, came down past the
    // sheet, where the sheet's back took it and it fell through (one in 49
    // in 9 of the 20 seeds, at every rate).
    TEST_P(TallCylindersTest, StayOnATwoSidedSheetOfLargeCells)
    {
        const int frame = GetParam();
        const TestModel mesh = Sheet(80, 5, true);
        const TestModel top = Sheet(80, 5, false);
        int lost = 0, lostonbox = 0;
        for (std::uint32_t seed = 1; seed <= 20; ++seed)
        {
            SeededNumbers numbers(seed);
            std::vector<std::pair<Prop, Throw>> launches;
            for (int pitch = 0; pitch <= 180; pitch += 30)
                for (int roll = 0; roll <= 180; roll += 30)
                {
                    Throw t;
                    t.turn.setEulerZYX(btScalar(roll) * SIMD_RADS_PER_DEG, 0, btScalar(pitch) * SIMD_RADS_PER_DEG);
                    t.x = numbers.Between(-30, 30);
                    t.z = numbers.Between(-30, 30);
                    t.above = 4.0f;
                    t.velocity = btVector3(0, 0, 0);
                    launches.emplace_back(Prop::Cylinder, t);
                }
            int onmesh = 0, onbox = 0;
            for (bool under : Lost(&mesh, top, launches, frame, 2, 1.5f)) onmesh += under ? 1 : 0;
            for (bool under : Lost(nullptr, top, launches, frame, 2, 1.5f)) onbox += under ? 1 : 0;
            if (onmesh > onbox)
                std::cout << "seed " << seed << ", " << frame << " ms frames: " << onmesh << " of 49 lost (box floor "
                          << onbox << ")\n";
            lost += onmesh;
            lostonbox += onbox;
        }
        std::cout << frame << " ms frames: " << lost << " of 980 lost (box floor " << lostonbox << ")\n";
        EXPECT_LE(lost, lostonbox) << frame << " ms frames";
    }

    INSTANTIATE_TEST_SUITE_P(Frames, TallCylindersTest, ::testing::Values(50, 16, 7));
}
