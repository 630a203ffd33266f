// A character placed by any of the entity's transform setters, asleep or
// awake, falls whenever nothing walkable is under it and lands on the
// ground below, on a box floor and on a triangle mesh.

#include "physics/PhysicsTesting.h"

#include "physics/CharacterController.h"
#include "physics/CharacterWalks.h"
#include "scene/Pivot.h"
#include "scene/Transform.h"

#include <algorithm>
#include <functional>
#include <string>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class CharacterPlacementTest : public SimulationTest
    {
    protected:
        void Step(int count = 1) { SimulationTest::Step(count, true); }

        static Vec3 At(Entity* entity) { return entity->charactercontroller->matrix.GetTranslation(); }
    };

    struct Placement
    {
        const char* name;
        std::function<void(Entity* character, float x, float y, float z)> place;
    };

    // Put at 0.1, 0.5 and 1 over the floor by each way of placing an
    // entity, an idle character asleep on the floor (or awake) leaves the
    // height it was put at and stands on the floor within two seconds.
    TEST_F(CharacterPlacementTest, ACharacterPlacedInTheAirFallsAndLands)
    {
        std::vector<Pivot*> parents;
        const Placement placements[] = {
            {"SetPosition", [](Entity* e, float x, float y, float z) { e->SetPosition(x, y, z); }},
            {"SetPosition local under a parent",
             [&](Entity* e, float x, float y, float z) {
                 Pivot* parent = Pivot::Create();
                 parent->SetPosition(1.0f, 0.0f, 0.0f);
                 parents.push_back(parent);
                 e->SetParent(parent, true);
                 e->SetPosition(x - 1.0f, y, z, false);
             }},
            {"SetMatrix",
             [](Entity* e, float x, float y, float z) {
                 Mat4 m = e->GetMatrix(true);
                 m.t = Vec4(x, y, z, 1.0f);
                 e->SetMatrix(m, true);
             }},
            {"the controller's SetMatrix",
             [](Entity* e, float x, float y, float z) {
                 Mat4 m = e->GetMatrix(true);
                 m.t = Vec4(x, y, z, 1.0f);
                 e->charactercontroller->SetMatrix(m);
             }},
            {"Move",
             [](Entity* e, float x, float y, float z) {
                 // Along the entity's own axes (a character is turned to
                 // its heading).
                 const Vec3 p = e->GetPosition(true);
                 e->Move(Transform::Vector(Vec3(x, y, z) - p, nullptr, e), false);
             }},
            {"SetParent keeping the local position",
             [&](Entity* e, float x, float y, float z) {
                 // The local position stays what the global one was: the
                 // parent's position is the way it is put.
                 const Vec3 p = e->GetPosition(true);
                 Pivot* parent = Pivot::Create();
                 parent->SetPosition(x - p.x, y - p.y, z - p.z);
                 parents.push_back(parent);
                 e->SetParent(parent, false);
             }},
        };
        Pivot* box = ShapedBox(0, -0.5f, 0, 40, 1, 40, 0.0f);
        Model* mesh = StaticMesh({-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 2, 1, 0, 3, 2});
        mesh->SetPosition(0, 0, 60);
        int place = 0;
        for (const float z : {0.0f, 60.0f})
            for (const Placement& placement : placements)
                for (const bool asleep : {true, false})
                    for (const float over : {0.1f, 0.5f, 1.0f})
                    {
                        const std::string what = std::string(placement.name) + (asleep ? " asleep" : " awake") +
                                                 " over " + std::to_string(over) + (z > 0.0f ? " mesh" : " box");
                        const float x = -15.0f + static_cast<float>(place++ % 30);
                        Pivot* character = Pivot::Create();
                        character->SetPosition(x, 0.0f, z);
                        character->SetMass(1.0f);
                        character->SetPhysicsMode(Entity::CharacterPhysics);
                        CharacterController* controller = character->charactercontroller;
                        if (asleep)
                        {
                            for (int n = 0; n < 120 && !controller->sleeping; ++n) Step();
                            ASSERT_TRUE(controller->sleeping) << what;
                        }
                        else
                        {
                            Step();
                        }
                        placement.place(character, x, over, z + 1.0f);
                        // A move input too small to wake it changes nothing.
                        character->SetInput(controller->angle, 0.001f);
                        EXPECT_NEAR(At(character).y, over, 1e-4f) << what;
                        EXPECT_NEAR(At(character).z, z + 1.0f, 1e-4f) << what;
                        Step();
                        EXPECT_LT(At(character).y, over) << what;
                        Step(119);
                        EXPECT_NEAR(At(character).y, 0.0f, 0.02f) << what;
                        EXPECT_NEAR(character->GetPosition(true).y, 0.0f, 0.02f) << what;
                        EXPECT_NEAR(At(character).x, x, 0.01f) << what;
                        EXPECT_FALSE(character->GetAirborne()) << what;
                        character->Release();
                    }
        for (Pivot* parent : parents) parent->Release();
        box->Release();
        mesh->Release();
    }

    // Placed where it stands, a sleeping character sleeps on: a turn or a
    // placement at the same point is no reason to wake.
    TEST_F(CharacterPlacementTest, PlacedWhereItStandsItSleepsOn)
    {
        ShapedBox(0, -0.5f, 0, 40, 1, 40, 0.0f);
        Pivot* character = Pivot::Create();
        character->SetMass(1.0f);
        character->SetPhysicsMode(Entity::CharacterPhysics);
        for (int n = 0; n < 120 && !character->charactercontroller->sleeping; ++n) Step();
        ASSERT_TRUE(character->charactercontroller->sleeping);
        const Vec3 p = character->GetPosition(true);
        character->SetPosition(p.x, p.y, p.z);
        EXPECT_TRUE(character->charactercontroller->sleeping);
        character->SetRotation(0, 30, 0);
        EXPECT_TRUE(character->charactercontroller->sleeping);
    }

    class CharacterPlacementFramesTest : public FramedSimulationTest
    {
    };

    // At 20, 60 and 144 frames a second and on frames of uneven length, a
    // sleeping character put 0.5 or 1 over the floor in a frame falls and
    // stands on the floor two seconds later.
    TEST_F(CharacterPlacementFramesTest, ACharacterPlacedInTheAirFallsAtAnyFrameRate)
    {
        ShapedBox(0, -0.5f, 0, 40, 1, 40, 0.0f);
        Pivot* character = Pivot::Create();
        character->SetMass(1.0f);
        character->SetPhysicsMode(Entity::CharacterPhysics);
        CharacterController* controller = character->charactercontroller;
        for (const int frame : {50, 17, 7, 0})
            for (const float over : {0.5f, 1.0f})
            {
                const std::string what = std::to_string(frame) + " ms over " + std::to_string(over);
                // Uneven frames: 7, 50, 3, 31 ms in turn.
                const int uneven[] = {7, 50, 3, 31};
                int count = 0;
                const auto length = [&] { return frame > 0 ? frame : uneven[count++ % 4]; };
                for (int n = 0; n < 400 && !controller->sleeping; ++n) Frames(length(), 1, [](int) { return true; });
                ASSERT_TRUE(controller->sleeping) << what;
                character->SetPosition(0.0f, over, 0.0f);
                float highest = 0.0f;
                int elapsed = 0;
                while (elapsed < 2000)
                {
                    const int ms = length();
                    elapsed += ms;
                    Frames(ms, 1, [](int) { return true; });
                    highest = std::max(highest, character->GetPosition(true).y);
                }
                EXPECT_LE(highest, over + 1e-4f) << what;
                EXPECT_NEAR(character->GetPosition(true).y, 0.0f, 0.02f) << what;
                EXPECT_FALSE(character->GetAirborne()) << what;
            }
    }
}
