// A character placed where static ground overlaps it is put where it fits,
// whatever the ground is made of: floor, ceiling and wall as primitive
// boxes, as a triangle mesh each, or as one mesh together (of a quad a face,
// or of cells no larger than 0.5). Placed (by its
// position, its matrix or a new parent) under a ceiling lower than its
// height it stands on the floor, never below it; placed across a thin wall
// it is moved out to the side its middle is on, onto the floor, never left
// in the wall. And a placed character starts from rest: put back at a
// checkpoint while falling fast, it falls from there as one put there
// standing still would.
//
// Each row prints the figures. QUORVANE_FULL_CHARACTER_FITTING=1 runs every
// ceiling height, wall and offset on every ground kind.

#include "physics/CharacterCourse.h"
#include "physics/PhysicsTesting.h"

#include "foundation/Hook.h"
#include "physics/CharacterController.h"
#include "scene/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    bool Full()
    {
        const char* full = std::getenv("QUORVANE_FULL_CHARACTER_FITTING");
        return full && *full == '1';
    }

    // How the floor, ceiling and wall are made.
    // One mesh of a quad a face, or of cells no larger than 0.5.
    enum class Making { Primitives, SeparateMeshes, OneMesh, OneFineMesh };

    const char* MakingName(Making making)
    {
        switch (making)
        {
        case Making::Primitives: return "primitives";
        case Making::SeparateMeshes: return "separate meshes";
        case Making::OneMesh: return "one mesh";
        case Making::OneFineMesh: return "one fine mesh";
        }
        return "";
    }

    void Build(const std::vector<CourseBox>& boxes, Making making)
    {
        if (making == Making::Primitives)
            BuildCourse(boxes, GroundKind::Primitive);
        else if (making == Making::OneMesh)
            BuildCourse(boxes, GroundKind::CoarseMesh);
        else if (making == Making::OneFineMesh)
            BuildCourse(boxes, GroundKind::FineMesh);
        else
            for (const CourseBox& box : boxes) BuildCourse({box}, GroundKind::CoarseMesh);
    }

    struct Placement
    {
        const char* name;
        std::function<void(Entity* character, const Vec3& at, std::vector<Pivot*>& parents)> place;
    };

    const std::vector<Placement>& Placements()
    {
        static const std::vector<Placement> placements = {
            {"position", [](Entity* e, const Vec3& at, std::vector<Pivot*>&) { e->SetPosition(at); }},
            {"matrix",
             [](Entity* e, const Vec3& at, std::vector<Pivot*>&) {
                 Mat4 m = e->GetMatrix(true);
                 m.t = Vec4(at, 1.0f);
                 e->SetMatrix(m, true);
             }},
            {"parent",
             [](Entity* e, const Vec3& at, std::vector<Pivot*>& parents) {
                 // The local position stays what the global one was: the
                 // parent's position puts it there.
                 Pivot* parent = Pivot::Create();
                 parent->SetPosition(at - e->GetPosition(true));
                 parents.push_back(parent);
                 e->SetParent(parent, false);
             }},
        };
        return placements;
    }

    // Where a placed character ended, a second later.
    struct Fit
    {
        Vec3 feet;
        bool airborne = false;
        // The lowest the feet went.
        float lowest = 0.0f;
    };

    class CharacterFittingTest : public FramedSimulationTest
    {
    protected:
        // A default character (radius 0.4, height 1.8) standing on the
        // floor away from the boxes is placed with its feet at the point,
        // then runs a second of frames of the rate.
        Fit Place(const std::vector<CourseBox>& boxes, Making making, const Placement& placement, const Vec3& at,
                  int fps)
        {
            NewWorld();
            Build(boxes, making);
            Pivot* character = Walker(6.0f, 0.0f, 0.0f);
            Frames(16, 10, [](int) { return true; });
            std::vector<Pivot*> parents;
            placement.place(character, at, parents);
            Fit fit;
            fit.lowest = character->charactercontroller->matrix.t.y;
            for (int length : FrameLengths(fps, 1.0f))
            {
                Frames(length, 1, [](int) { return true; });
                fit.lowest = std::min(fit.lowest, character->charactercontroller->matrix.t.y);
            }
            fit.feet = character->charactercontroller->matrix.GetTranslation();
            fit.airborne = character->GetAirborne();
            character->Release();
            for (Pivot* parent : parents) parent->Release();
            return fit;
        }
    };

    const std::vector<CourseBox> Floor = {{Vec3(0, -0.5f, 0), Vec3(20, 1, 20)}};

    // Under a ceiling 1.2 to 1.79 over the floor, a character 1.8 tall put
    // with its feet on the floor stays on the floor: its feet never go
    // below it (they sank by nearly the difference into a floor of the
    // ceiling's mesh of small cells: to -0.57 under a ceiling of 1.2).
    TEST_F(CharacterFittingTest, UnderALowCeilingItStandsOnTheFloor)
    {
        std::vector<float> ceilings = {1.2f, 1.6f, 1.7f, 1.79f};
        if (Full()) ceilings = {1.2f, 1.3f, 1.4f, 1.5f, 1.6f, 1.65f, 1.7f, 1.75f, 1.79f};
        for (Making making : {Making::Primitives, Making::SeparateMeshes, Making::OneMesh, Making::OneFineMesh})
            for (float ceiling : ceilings)
                for (const Placement& placement : Placements())
                    for (int fps : CourseRates)
                    {
                        std::vector<CourseBox> boxes = Floor;
                        boxes.push_back({Vec3(0, ceiling + 0.25f, 0), Vec3(4, 0.5f, 4)});
                        const Fit fit = Place(boxes, making, placement, Vec3(0, 0, 0), fps);
                        const bool below = fit.lowest < -0.01f;
                        std::printf("ceiling %.2f, %-15s by %-8s at %-9s: feet %.3f (lowest %.3f)%s\n", ceiling,
                                    MakingName(making), placement.name, RateName(fps).c_str(), fit.feet.y, fit.lowest,
                                    below ? ", in the floor" : "");
                        const std::string what = std::string(MakingName(making)) + " ceiling " + Number(ceiling) +
                                                 " by " + placement.name + " at " + RateName(fps);
                        // On the floor: no lower, and no higher than the
                        // hundredth within which feet stand on the ground.
                        EXPECT_GE(fit.lowest, -0.01f) << what;
                        EXPECT_NEAR(fit.feet.y, 0.0f, 0.0125f) << what;
                        EXPECT_NEAR(fit.feet.x, 0.0f, 0.05f) << what;
                    }
    }

    // A wall 0.05 to 0.3 thick (2 high, standing on the floor) through the
    // character's body: it is moved out to the side its middle is on (either,
    // with its middle in the wall's), clear of the wall, and stands on the
    // floor.
    TEST_F(CharacterFittingTest, AcrossAThinWallItIsMovedOutToItsSide)
    {
        constexpr float Radius = 0.4f;
        std::vector<float> thicknesses = {0.05f, 0.1f, 0.2f, 0.3f};
        // Where the character's middle is put, from the wall's middle (-0.05:
        // on a face of a wall 0.1 thick).
        std::vector<float> offsets = {0.0f, -0.05f, 0.12f, -0.3f};
        if (Full())
        {
            thicknesses = {0.05f, 0.08f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f};
            offsets = {0.0f, 0.02f, -0.05f, 0.12f, -0.2f, 0.3f, -0.38f};
        }
        for (Making making : {Making::Primitives, Making::SeparateMeshes, Making::OneMesh, Making::OneFineMesh})
            for (float thickness : thicknesses)
                for (float offset : offsets)
                    for (const Placement& placement : Placements())
                        for (int fps : CourseRates)
                        {
                            std::vector<CourseBox> boxes = Floor;
                            boxes.push_back({Vec3(0, 1, 0), Vec3(thickness, 2, 4)});
                            const Fit fit = Place(boxes, making, placement, Vec3(offset, 0, 0), fps);
                            const float clear = std::fabs(fit.feet.x) - (Radius + thickness * 0.5f);
                            const bool side = offset == 0.0f || (fit.feet.x > 0.0f) == (offset > 0.0f);
                            std::printf("wall %.2f, middle %+.2f, %-15s by %-8s at %-9s: x %+.3f, feet %.3f, %s, %s%s\n",
                                        thickness, offset, MakingName(making), placement.name, RateName(fps).c_str(),
                                        fit.feet.x, fit.feet.y, clear < -0.01f ? "in the wall" : "clear",
                                        fit.airborne ? "airborne" : "standing", side ? "" : ", wrong side");
                            const std::string what = std::string(MakingName(making)) + " wall " + Number(thickness) +
                                                     " middle " + Number(offset) + " by " + placement.name + " at " +
                                                     RateName(fps);
                            EXPECT_GE(clear, -0.01f) << what;
                            EXPECT_TRUE(side) << what;
                            EXPECT_NEAR(fit.feet.y, 0.0f, 0.01f) << what;
                            EXPECT_FALSE(fit.airborne) << what;
                        }
    }

    // A character falling from high up is put back at a checkpoint 3 over
    // the floor by its position, its matrix, a new parent or a move: it falls from
    // there as from rest, landing in as many steps as one dropped there
    // (36 to 38 at 20 units a second each second), and the floor's
    // "Collision" hook hears the landing at the speed of a fall of 3, about
    // 9 (it fell on at 18 and landed in 10 steps, heard at about 20).
    TEST_F(CharacterFittingTest, PutBackWhileFallingItFallsFromRest)
    {
        static std::vector<float> heard;
        std::vector<Placement> placements = Placements();
        placements.push_back({"move", [](Entity* e, const Vec3& at, std::vector<Pivot*>&) {
                                  // Along the entity's own axes (a character
                                  // is turned to its heading).
                                  e->Move(Transform::Vector(at - e->GetPosition(true), nullptr, e), false);
                              }});
        for (const Placement& placement : placements)
            for (int fps : CourseRates)
            {
                NewWorld();
                std::vector<Entity*> made;
                BuildCourse(Floor, GroundKind::Primitive, &made);
                heard.clear();
                made[0]->AddHook(Hook::CollisionHook,
                                 +[](Object*, Entity*, float*, float*, float speed) { heard.push_back(speed); });
                Pivot* character = Walker(0.0f, 100.0f, 0.0f);
                // Falling for two seconds: about 18 units a second (a
                // character keeps a little less of its speed each step
                // than a body).
                Frames(16, 125, [](int) { return true; });
                const float falling = -character->charactercontroller->GetVelocity().y;
                std::vector<Pivot*> parents;
                placement.place(character, Vec3(0, 3, 0), parents);
                const int before = simulation->stepcounter;
                int steps = -1;
                for (int length : FrameLengths(fps, 2.0f))
                {
                    Frames(length, 1, [](int) { return true; });
                    if (steps < 0 && !character->GetAirborne()) steps = simulation->stepcounter - before;
                }
                const float landing = heard.empty() ? -1.0f : heard.front();
                std::printf("put back by %-8s at %-9s while falling at %.1f: landed in %d steps, heard at %.2f\n",
                            placement.name, RateName(fps).c_str(), falling, steps, landing);
                const std::string what = std::string(placement.name) + " at " + RateName(fps);
                EXPECT_GT(falling, 15.0f) << what;
                // From rest, a fall of 3 at 20 units a second each second
                // takes 0.55 s: 33 steps, and a little more for what a
                // character keeps of its speed.
                EXPECT_GE(steps, 32) << what;
                EXPECT_LE(steps, 40) << what;
                EXPECT_GT(landing, 8.0f) << what;
                EXPECT_LT(landing, std::sqrt(2.0f * 20.0f * 3.0f) + 0.5f) << what;
                character->Release();
                for (Pivot* parent : parents) parent->Release();
            }
    }
}
