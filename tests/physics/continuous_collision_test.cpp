// Continuous collision: every moving body is swept along a step that could
// take its centre past a surface, so open meshes (a terrain, a model's
// floor, a sheet with or without a back face) hold what a box floor in
// their place holds; a body in swept mode stops where it first touches
// whatever it collides with, and passes through what it does not collide
// with (a trigger volume, a body of a type it ignores).

#include "physics/PhysicsTesting.h"
#include "physics/RealModelDrops.h"

#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "physics/Collision.h"
#include "physics/bullet/BulletMath.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <tuple>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class ContinuousCollisionTest : public SimulationTest
    {
    };

    TEST_F(ContinuousCollisionTest, SweptBodiesPassThroughWhatTheyDoNotCollideWith)
    {
        // A box 0.2 wide of type Character in swept mode, without gravity,
        // moving 5 units a step along x at a wall 0.1 thick whose near face
        // is at x 4.95: a trigger is heard and not felt, a body of a type the
        // box ignores is not met at all, and a solid wall stops the box in
        // front of it.
        const struct
        {
            int type;
            bool passes;
        } walls[] = {{Collision::Trigger, true}, {Collision::Debris, true}, {Collision::Scene, false}};
        for (const auto& wall : walls)
        {
            Pivot* barrier = ShapedBox(5, 0, 0, 0.1f, 4, 4, 0);
            barrier->SetCollisionType(wall.type);
            Pivot* box = ShapedBox(0, 0, 0, 0.2f, 0.2f, 0.2f, 1);
            box->SetCollisionType(Collision::Character);
            box->SetGravityMode(false);
            box->SetSweptCollisionMode(true);
            box->body->SetVelocity(300, 0, 0);
            float farthest = 0;
            for (int n = 0; n < 4; ++n)
            {
                Step();
                farthest = std::max(farthest, box->body->matrix.t.x);
            }
            std::ostringstream what;
            what << "wall of type " << wall.type << ": the box got to x " << farthest;
            if (wall.passes)
                EXPECT_GT(farthest, 15.0f) << what.str();
            else
                EXPECT_LT(farthest, 4.9f) << what.str();
            box->Release();
            barrier->Release();
            Step();
        }
    }

    TEST_F(ContinuousCollisionTest, ASweptBodyStopsWhereItFirstTouches)
    {
        // A unit box in swept mode, without gravity, thrown along x at a
        // primitive wall 0.1 thick whose near face is at x 5: at any speed
        // it stops with its face on the wall's (its centre at 4.5), where a
        // body out of swept mode may end a step inside the wall.
        for (float speed : {10.0f, 25.0f, 40.0f, 70.0f, 100.0f, 300.0f})
        {
            Pivot* wall = ShapedBox(5.05f, 0, 0, 0.1f, 4, 4, 0);
            Pivot* box = ShapedBox(0, 0, 0, 1, 1, 1, 1);
            box->SetGravityMode(false);
            box->SetSweptCollisionMode(true);
            box->body->SetVelocity(speed, 0, 0);
            float farthest = 0;
            for (int n = 0; n < 60; ++n)
            {
                Step();
                farthest = std::max(farthest, box->body->matrix.t.x);
            }
            EXPECT_LT(farthest, 4.51f) << "thrown at " << speed << " units/s";
            box->Release();
            wall->Release();
            Step();
        }
    }

    // Open floors 100 x 100 whose top is y = 0, and the primitive box in
    // their place.
    enum class Floor { Box, OneSided, TwoSided };

    const char* Name(Floor floor)
    {
        switch (floor)
        {
        case Floor::Box: return "box floor";
        case Floor::OneSided: return "one-sided sheet";
        case Floor::TwoSided: return "two-sided sheet";
        }
        return "";
    }

    // One frame length and solid a test.
    class OpenFloorTest : public FramedSimulationTest, public ::testing::WithParamInterface<std::tuple<int, Solid>>
    {
    protected:
        // The floor: cells x cells squares of two triangles (with the
        // reversed copy of each for the two-sided sheet), or the box.
        static void MakeFloor(Floor floor, int cells)
        {
            if (floor == Floor::Box)
            {
                ShapedBox(0, -0.5f, 0, 100, 1, 100, 0);
                return;
            }
            Model* model = Model::Create();
            Surface* surface = model->AddSurface();
            const float size = 100.0f / cells;
            for (int row = 0; row <= cells; ++row)
                for (int column = 0; column <= cells; ++column)
                    surface->AddVertex(-50 + column * size, 0, -50 + row * size);
            for (int row = 0; row < cells; ++row)
                for (int column = 0; column < cells; ++column)
                {
                    const int a = row * (cells + 1) + column, b = a + 1, c = a + cells + 1, d = c + 1;
                    surface->AddTriangle(a, c, b);
                    surface->AddTriangle(b, c, d);
                    if (floor == Floor::TwoSided)
                    {
                        surface->AddTriangle(a, b, c);
                        surface->AddTriangle(b, d, c);
                    }
                }
            model->BuildPolyMeshShape();
        }

        // A solid of the size (a sphere as wide as it), mass 1, debris: the
        // solids of a run fall through each other and meet the floor only.
        static Entity* Prop(Solid solid, const Vec3& size)
        {
            Entity* entity = nullptr;
            if (solid == Solid::Crate)
                entity = Brush::Box(size.x, size.y, size.z);
            else
            {
                Pivot* pivot = Pivot::Create();
                Shape* shape = solid == Solid::Box    ? Shape::Box(0, 0, 0, 0, 0, 0, size.x, size.y, size.z)
                               : solid == Solid::Cone ? Shape::Cone(0, 0, 0, 0, 0, 0, size.x, size.y, size.z)
                               : solid == Solid::Cylinder
                                   ? Shape::Cylinder(0, 0, 0, 0, 0, 0, size.x, size.y, size.z)
                                   : Shape::Sphere(0, 0, 0, 0, 0, 0, size.x, size.x, size.x);
                pivot->SetShape(shape);
                shape->Release();
                entity = pivot;
            }
            entity->SetCollisionType(Collision::Debris);
            return entity;
        }

        // Runs two seconds of frames of the given length: how many of the
        // bodies end with their centre below the floor's top, over it.
        int Below(const std::vector<Entity*>& bodies, int frame)
        {
            Frames(frame, 2000 / frame, [](int) { return true; });
            int below = 0;
            for (Entity* body : bodies)
            {
                const Vec4& p = body->body->matrix.t;
                if (p.y < 0 && std::fabs(p.x) < 50 && std::fabs(p.z) < 50) ++below;
            }
            return below;
        }

        // Each solid 0.6 x 0.8 x 0.6, let fall from y 5 at (5, 5) turned by
        // pitch and roll from 0 to 180 degrees in steps of 15 (169 turns),
        // onto a floor of two triangles.
        int DroppedTurned(Floor floor, Solid solid, int frame)
        {
            NewWorld();
            MakeFloor(floor, 1);
            std::vector<Entity*> bodies;
            for (int pitch = 0; pitch <= 180; pitch += 15)
                for (int roll = 0; roll <= 180; roll += 15)
                {
                    Entity* body = Prop(solid, Vec3(0.6f, 0.8f, 0.6f));
                    body->SetRotation(static_cast<float>(pitch), 0, static_cast<float>(roll));
                    body->SetPosition(5, 5, 5);
                    body->SetMass(1);
                    bodies.push_back(body);
                }
            return Below(bodies, frame);
        }

        // 50 solids of 0.6, turned at random, thrown straight down at the
        // speed from y 2 over a floor of 4-unit cells.
        int ThrownDown(Floor floor, Solid solid, float speed, int frame)
        {
            NewWorld();
            MakeFloor(floor, 25);
            SeededNumbers numbers(4242 + static_cast<std::uint32_t>(solid));
            std::vector<Entity*> bodies;
            for (int n = 0; n < 50; ++n)
            {
                const btVector3 at(numbers.Between(-45, 45), 2, numbers.Between(-45, 45));
                Entity* body = Prop(solid, Vec3(0.6f, 0.6f, 0.6f));
                body->SetMatrix(FromBullet(btTransform(numbers.Turn(), at)), true);
                body->SetMass(1);
                body->body->SetVelocity(0, -speed, 0);
                bodies.push_back(body);
            }
            return Below(bodies, frame);
        }
    };

    // At 20, 60 and 144 frames a second, every solid, every way: no more end
    // below an open floor than below the box floor.
    TEST_P(OpenFloorTest, OpenMeshFloorsHoldWhatABoxFloorHolds)
    {
        const auto [frame, solid] = GetParam();
        std::ostringstream table;
        for (float speed : {0.0f, 10.0f, 20.0f, 30.0f})
        {
            // Speed 0 stands for the drops in 169 turns.
            std::ostringstream what;
            if (speed == 0)
                what << Name(solid) << " dropped in 169 turns";
            else
                what << Name(solid) << " thrown down at " << speed << " units/s";
            what << ", " << frame << " ms frames";
            auto run = [&, solid = solid, frame = frame](Floor floor) {
                return speed == 0 ? DroppedTurned(floor, solid, frame) : ThrownDown(floor, solid, speed, frame);
            };
            const int onbox = run(Floor::Box);
            table << what.str() << ": below the box floor " << onbox;
            for (Floor floor : {Floor::OneSided, Floor::TwoSided})
            {
                const int below = run(floor);
                table << ", the " << Name(floor) << " " << below;
                EXPECT_LE(below, onbox) << what.str() << ", " << Name(floor);
            }
            table << "\n";
        }
        std::cout << table.str();
    }

    INSTANTIATE_TEST_SUITE_P(Frames, OpenFloorTest,
                             ::testing::Combine(::testing::Values(50, 16, 7),
                                                ::testing::Values(Solid::Box, Solid::Crate, Solid::Cone,
                                                                  Solid::Cylinder, Solid::Sphere)));
}
