// Sizes of a character from 0 to 1e30 and negative: its setters keep the
// ones a character can have and refuse the others, no size throws a
// character beside it, makes its values non-finite or lets either fall
// through the floor, and the extremes walk over a bumpy triangle mesh.

#include "physics/PhysicsTesting.h"

#include "physics/CharacterController.h"
#include "physics/CharacterWalks.h"
#include "scene/Pivot.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr float Values[] = {-1e30f, -1.0f, 0.0f, 0.005f, 0.01f, 0.049f, 0.05f, 0.2f, 2.0f, 45.0f, 90.0f,
                                91.0f, 100.0f, 101.0f, 1000.0f, 1e20f, 1e30f};

    enum Size
    {
        Radius,
        Height,
        CrouchHeight,
        StepHeight,
        MaxSlope
    };
    const char* const Names[] = {"radius", "height", "crouch height", "step height", "max slope"};

    void Set(CharacterController* c, Size size, float value)
    {
        switch (size)
        {
        case Radius: c->SetRadius(value); break;
        case Height: c->SetHeight(value); break;
        case CrouchHeight: c->SetCrouchHeight(value); break;
        case StepHeight: c->SetStepHeight(value); break;
        case MaxSlope: c->SetMaxSlope(value); break;
        }
    }

    float Get(CharacterController* c, Size size)
    {
        switch (size)
        {
        case Radius: return c->GetRadius();
        case Height: return c->GetHeight();
        case CrouchHeight: return c->GetCrouchHeight();
        case StepHeight: return c->GetStepHeight();
        case MaxSlope: return c->GetMaxSlope();
        }
        return 0.0f;
    }

    // What a character can have: radius and heights from 0.05 to 100 (a
    // character of 0.01 fell through a bumpy triangle mesh), a step height
    // from 0 to 100, a slope from 0 to 90 degrees.
    bool Taken(Size size, float value)
    {
        switch (size)
        {
        case StepHeight: return value >= 0.0f && value <= 100.0f;
        case MaxSlope: return value >= 0.0f && value <= 90.0f;
        default: return value >= 0.05f && value <= 100.0f;
        }
    }

    class CharacterSizesTest : public SimulationTest
    {
    protected:
        void Step(int count = 1) { SimulationTest::Step(count, true); }

        Pivot* Character(float x, float z)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetPosition(x, 0.0f, z);
            pivot->SetMass(1.0f);
            pivot->SetPhysicsMode(Entity::CharacterPhysics);
            return pivot;
        }

        static Vec3 At(Entity* entity) { return entity->charactercontroller->matrix.GetTranslation(); }
    };

    TEST_F(CharacterSizesTest, TheSettersKeepOnlySizesACharacterCanHave)
    {
        Pivot* pivot = Character(0, 0);
        CharacterController* c = pivot->charactercontroller;
        c->SetCrouchHeight(1.0f);
        for (int size = Radius; size <= MaxSlope; ++size)
            for (float value : Values)
            {
                const float before = Get(c, Size(size));
                Set(c, Size(size), value);
                EXPECT_EQ(Get(c, Size(size)), Taken(Size(size), value) ? value : before)
                    << Names[size] << " " << value;
            }
        // The factory makes none of a size no character can have.
        Pivot* plain = Pivot::Create();
        plain->SetMass(1);
        for (float value : {-1.0f, 0.0f, 1000.0f, 1e30f})
            for (int slot = 0; slot < 4; ++slot)
            {
                float sizes[4] = {0.4f, 1.8f, 0.5f, 1.2f};
                sizes[slot] = value;
                CharacterController* made =
                    CharacterController::Create(plain, sizes[0], sizes[1], sizes[2], 45.0f, sizes[3]);
                EXPECT_EQ(made != nullptr, Taken(slot == 2 ? StepHeight : Radius, value))
                    << "size " << slot << " " << value;
                delete made;
            }
    }

    // A character given each size (crouched for the crouch height) one unit
    // from another on a box floor, both idle for two seconds: the other is
    // moved no faster than a walking pace, both stand on the floor, and
    // every position stays finite.
    TEST_F(CharacterSizesTest, NoSizeThrowsAnotherCharacterOrSinksIntoTheFloor)
    {
        Pivot* floor = ShapedBox(0, -0.5f, 0, 60, 1, 60, 0.0f);
        int worst = 0;
        for (int size = Radius; size <= StepHeight; ++size)
            for (float value : Values)
            {
                const std::string what = std::string(Names[size]) + " " + std::to_string(value);
                Pivot* odd = Character(0.0f, 0.0f);
                Pivot* other = Character(0.0f, 1.0f);
                if (size == CrouchHeight) odd->SetInput(0, 0, 0, 0, true);
                Set(odd->charactercontroller, Size(size), value);
                float fastest = 0.0f;
                Vec3 last = At(other);
                for (int step = 0; step < 120; ++step)
                {
                    Step();
                    const Vec3 now = At(other);
                    fastest = std::max(fastest, std::hypot(now.x - last.x, now.z - last.z) * 60.0f);
                    last = now;
                }
                const Vec3 a = At(odd), b = At(other);
                if (fastest > 1.8f || !(std::fabs(a.y) < 0.05f)) ++worst;
                if (fastest > 1.8f || !(std::fabs(a.y) < 0.05f))
                    std::printf("%s: the other at %.2f %.2f %.2f (fastest %.2f), this one's feet at %.2f\n",
                                what.c_str(), b.x, b.y, b.z, fastest, a.y);
                EXPECT_LE(fastest, 1.4f + 0.4f) << what;
                EXPECT_NEAR(b.y, 0.0f, 0.02f) << what;
                EXPECT_NEAR(a.y, 0.0f, 0.02f) << what;
                EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.z) && std::isfinite(b.x) && std::isfinite(b.z))
                    << what;
                EXPECT_FALSE(other->GetAirborne()) << what;
                odd->Release();
                other->Release();
            }
        std::printf("%d sizes threw the other or sank\n", worst);
        floor->Release();
    }

    // With each maximum slope, a walk along +z on a flat floor goes
    // straight along it for three seconds at 3 units a second.
    TEST_F(CharacterSizesTest, AWalkOnFlatGroundGoesStraightWithAnySlope)
    {
        ShapedBox(0, -0.5f, 0, 60, 1, 60, 0.0f);
        for (float slope : {-1e30f, -1.0f, 0.0f, 10.0f, 90.0f, 91.0f, 1e30f})
        {
            Pivot* walker = Character(0.0f, -10.0f);
            walker->charactercontroller->SetMaxSlope(slope);
            for (int step = 0; step < 180; ++step)
            {
                walker->SetInput(0, 3);
                Step();
            }
            const Vec3 p = At(walker);
            std::printf("max slope %g: ends at %.2f %.2f %.2f\n", slope, p.x, p.y, p.z);
            EXPECT_NEAR(p.x, 0.0f, 0.01f) << slope;
            EXPECT_NEAR(p.y, 0.0f, 0.02f) << slope;
            EXPECT_NEAR(p.z, -10.0f + 9.0f, 0.3f) << slope;
            walker->Release();
        }
    }
}

namespace
{
    // QUORVANE_FULL_CHARACTER_SIZES=1 walks every combination of the
    // extreme sizes over the bumpy mesh at every slope limit.
    bool FullSizes()
    {
        const char* full = std::getenv("QUORVANE_FULL_CHARACTER_SIZES");
        return full && *full == '1';
    }

    // The extremes of the sizes a character can have (radius, height and
    // crouch height each the least or the most, crouched or not, a step
    // height of 0 or the most, and slope limits from 45 to 90) walking at
    // move 4 and strafe 1 for three seconds over a 40 x 40 mesh of 1-unit
    // cells whose corners lie up to 0.3 above or below the plane: the feet
    // never go more than 0.05 under the mesh below its axis. (At radius,
    // height and crouch height 0.01, the least the setters took before, a
    // character fell 6.3 through such a mesh with a step height of 100.)
    TEST_F(CharacterSizesTest, EveryExtremeSizeWalksOverABumpyMesh)
    {
        constexpr int Cells = 40;
        std::vector<float> vertices;
        std::vector<int> indices;
        Numbers numbers(7);
        for (int j = 0; j <= Cells; ++j)
            for (int i = 0; i <= Cells; ++i)
            {
                vertices.push_back(static_cast<float>(i - Cells / 2));
                vertices.push_back(numbers.Between(-0.3f, 0.3f));
                vertices.push_back(static_cast<float>(j - Cells / 2));
            }
        for (int j = 0; j < Cells; ++j)
            for (int i = 0; i < Cells; ++i)
            {
                const int a = j * (Cells + 1) + i, b = a + 1, c = a + Cells + 2, d = a + Cells + 1;
                for (int k : {a, c, b, a, d, c}) indices.push_back(k);
            }
        Model* mesh = StaticMesh(vertices, indices);
        const TriangleGrid grid(vertices, indices, Cells);
        const float least = CharacterController::MinSize, most = CharacterController::MaxSize;
        struct Sizes
        {
            float radius, height, crouchheight, stepheight;
            bool crouch;
        };
        std::vector<Sizes> cases;
        for (float radius : {least, most})
            for (float height : {least, most})
                for (float crouchheight : {least, most})
                    for (bool crouch : {false, true})
                        for (float stepheight : {0.0f, most})
                        {
                            // By default every combination with the
                            // least radius, and the others standing.
                            if (!FullSizes() && radius == most && (crouch || stepheight > 0.0f)) continue;
                            cases.push_back({radius, height, crouchheight, stepheight, crouch});
                        }
        std::vector<float> slopes = {45.0f, 90.0f};
        if (FullSizes()) slopes = {45.0f, 60.0f, 75.0f, 90.0f};
        int failed = 0;
        for (const Sizes& c : cases)
            for (float slope : slopes)
            {
                if (!FullSizes() && slope == 90.0f && c.radius == most) continue;
                Pivot* walker = Character(0.0f, -10.0f);
                walker->SetPosition(0.0f, 0.5f, -10.0f);
                CharacterController* controller = walker->charactercontroller;
                controller->SetRadius(c.radius);
                controller->SetHeight(c.height);
                controller->SetCrouchHeight(c.crouchheight);
                controller->SetStepHeight(c.stepheight);
                controller->SetMaxSlope(slope);
                float deepest = 0.0f;
                int frame = 0;
                for (int step = 1; step <= 180; ++step)
                {
                    walker->SetInput(0, 4, 1, 0, c.crouch);
                    Step();
                    const Vec3 p = At(walker);
                    const float ground = grid.Under(p.x, p.z);
                    if (ground == TriangleGrid::Nothing || !std::isfinite(p.y)) continue;
                    if (ground - p.y > deepest)
                    {
                        deepest = ground - p.y;
                        if (!frame && deepest > 0.05f) frame = step;
                    }
                }
                const Vec3 p = At(walker);
                char what[200];
                std::snprintf(what, sizeof what,
                              "radius %g height %g crouch height %g%s step %g slope %g", c.radius, c.height,
                              c.crouchheight, c.crouch ? " crouching" : "", c.stepheight, slope);
                std::printf("%s: ends at %.2f %.2f %.2f, deepest under the mesh %.3f%s\n", what, p.x, p.y, p.z,
                            deepest, frame ? (" from step " + std::to_string(frame)).c_str() : "");
                if (deepest > 0.05f) ++failed;
                EXPECT_LE(deepest, 0.05f) << what;
                EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << what;
                walker->Release();
            }
        std::printf("%d combinations went under the mesh\n", failed);
        mesh->Release();
    }
}
