// A character walking into dynamic crates of a tenth, the same and twice its
// mass, alone and in a row of four, at 20, 60 and 144 frames a second and on
// irregular frames: it pushes them ahead along the floor at no more than its
// walking speed, keeps them upright and in their order, never enters them
// and, pinned against a wall, neither passes through them nor drives them
// through the wall. Put into them, it comes apart from them without a throw.

#include "physics/CharacterCourse.h"
#include "physics/PhysicsTesting.h"

#include "physics/CharacterController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    struct PushCase
    {
        float mass;
        int count;
        int fps;
        // A static wall this far beyond the row's far face (none when 0).
        float wall = 0.0f;
        GroundKind wallkind = GroundKind::Primitive;
        // The character put this far into the first crate, standing still.
        float into = 0.0f;
    };

    std::string Describe(const PushCase& c)
    {
        std::ostringstream out;
        out << c.count << " crate(s) of mass " << c.mass << " at " << RateName(c.fps);
        if (c.wall > 0.0f) out << ", wall of " << Name(c.wallkind) << " " << c.wall << " beyond";
        if (c.into > 0.0f) out << ", put " << c.into << " into the first";
        return out.str();
    }

    // How the crates went while the character walked into them.
    struct PushWalk
    {
        // How far each crate moved along the walk, and the character.
        std::vector<float> moved;
        float walked = 0.0f;
        float fastest = 0.0f;
        // The character's front in the first crate, the least room between
        // neighbouring crates (their centres 1 apart at the start), the
        // largest tilt in degrees and the furthest off the floor.
        float deepest = 0.0f;
        float closest = 1.0f;
        float tilt = 0.0f;
        float lifted = 0.0f;
        // The furthest any crate's far face went past the wall's face.
        float intowall = -1.0f;
        float front = 0.0f;
    };

    class CharacterPushTest : public FramedSimulationTest
    {
    protected:
        // The character (mass 1) stands 1.1 in front of the row of unit
        // crates along +z on a floor, and walks at 3 units a second for 3
        // seconds.
        PushWalk Walk(const PushCase& c)
        {
            NewWorld();
            ShapedBox(0, -0.5f, 0, 60, 1, 60, 0);
            std::vector<Pivot*> crates;
            for (int n = 0; n < c.count; ++n)
                crates.push_back(ShapedBox(0, 0.5f, 2.0f + static_cast<float>(n), 1, 1, 1, c.mass));
            const float wallface = 1.5f + static_cast<float>(c.count) + c.wall;
            if (c.wall > 0.0f) BuildCourse({{Vec3(0, 1, wallface + 0.25f), Vec3(4, 2, 0.5f)}}, c.wallkind);
            Pivot* walker = Walker(0, 0, c.into > 0.0f ? 1.1f + c.into : 0.5f);
            if (c.into == 0.0f) Frames(16, 20, [](int) { return true; });
            std::vector<Vec3> starts;
            for (Pivot* crate : crates) starts.push_back(crate->GetPosition(true));
            CharacterController* controller = walker->charactercontroller;
            const float start = controller->matrix.GetTranslation().z;
            PushWalk walk;
            walk.deepest = -1.0f;
            for (int length : FrameLengths(c.fps, 3.0f))
            {
                walker->SetInput(0, c.into > 0.0f ? 0.0f : 3.0f, 0, 0, false, 1);
                Frames(length, 1, [](int) { return true; });
                const float front = controller->matrix.GetTranslation().z + controller->GetRadius();
                walk.deepest = std::max(walk.deepest, front - (crates[0]->GetPosition(true).z - 0.5f));
                for (size_t n = 0; n < crates.size(); ++n)
                {
                    Pivot* crate = crates[n];
                    const Vec3 at = crate->GetPosition(true);
                    walk.fastest = std::max(walk.fastest, crate->GetVelocity(true).Length());
                    const Mat4 m = crate->GetMatrix(true);
                    const Vec3 up = m.j.xyz() / m.j.xyz().Length();
                    walk.tilt = std::max(walk.tilt, std::acos(std::clamp(up.y, -1.0f, 1.0f)) * 57.2957795f);
                    walk.lifted = std::max(walk.lifted, std::fabs(at.y - 0.5f));
                    if (n + 1 < crates.size())
                        walk.closest = std::min(walk.closest, crates[n + 1]->GetPosition(true).z - at.z);
                    if (c.wall > 0.0f) walk.intowall = std::max(walk.intowall, at.z + 0.5f - wallface);
                }
            }
            for (size_t n = 0; n < crates.size(); ++n) walk.moved.push_back(crates[n]->GetPosition(true).z - starts[n].z);
            walk.walked = controller->matrix.GetTranslation().z - start;
            walk.front = controller->matrix.GetTranslation().z + controller->GetRadius();
            // QUORVANE_PUSH_TABLE=1 prints the figures.
            if (const char* table = std::getenv("QUORVANE_PUSH_TABLE"); table && *table == '1')
            {
                std::cout << Describe(c) << ": moved";
                for (float moved : walk.moved) std::cout << " " << moved;
                std::cout << ", walked " << walk.walked << ", fastest " << walk.fastest << ", in the first "
                          << walk.deepest << ", closest " << walk.closest << ", tilt " << walk.tilt << ", lifted "
                          << walk.lifted << ", into the wall " << walk.intowall << "\n";
            }
            return walk;
        }
    };

    // Pushed along with the character: every crate of the row moves most of
    // the way the character would walk (about 7.5 units after it reaches
    // them; a crate of its mass used to move 0.02 and a row of four not at
    // all, one of a tenth was thrown ahead at 5 units a second), none faster
    // than the walk, none tipped, lifted or pressed into its neighbour, and
    // the character keeps up with the first, never inside it.
    TEST_F(CharacterPushTest, CratesAreWalkedAheadOfTheCharacter)
    {
        for (float mass : {0.1f, 1.0f, 2.0f})
            for (int count : {1, 4})
                for (int fps : {20, 60, 144, 0})
                {
                    const PushCase c{mass, count, fps};
                    const PushWalk walk = Walk(c);
                    const std::string what = Describe(c);
                    for (float moved : walk.moved) EXPECT_GT(moved, 5.0f) << what;
                    EXPECT_GT(walk.walked, 6.0f) << what;
                    EXPECT_LT(walk.fastest, 3.5f) << what;
                    EXPECT_LT(walk.tilt, 5.0f) << what;
                    EXPECT_LT(walk.lifted, 0.02f) << what;
                    EXPECT_GT(walk.closest, 0.97f) << what;
                    EXPECT_LT(walk.deepest, 0.1f) << what;
                }
    }

    // Pushed against a wall (a primitive box, or a mesh), the row stops at
    // it: no crate goes into the wall further than the library lets bodies
    // sink into each other while it pushes them apart, and the character
    // does not go into the row. (A crate of a tenth of its mass was thrown
    // about at up to 12 units a second, and the character went through
    // it.)
    TEST_F(CharacterPushTest, CratesPushedAgainstAWallStopThere)
    {
        for (float mass : {0.1f, 1.0f, 2.0f})
            for (int count : {1, 4})
                for (GroundKind kind : {GroundKind::Primitive, GroundKind::CoarseMesh})
                {
                    const PushCase c{mass, count, 60, 1.0f, kind};
                    const PushWalk walk = Walk(c);
                    const std::string what = Describe(c);
                    EXPECT_LT(walk.intowall, 0.06f) << what;
                    EXPECT_GT(walk.intowall, -0.05f) << what;
                    EXPECT_LT(walk.deepest, 0.1f) << what;
                    EXPECT_GT(walk.closest, 0.97f) << what;
                    EXPECT_LT(walk.tilt, 5.0f) << what;
                }
    }
}

namespace
{
    class CharacterPutIntoCratesTest : public CharacterPushTest
    {
    };

    // A character put into a crate, or a row, and left standing: the two
    // come apart without the crate being thrown (a crate of a tenth of its
    // mass put 0.3 into it was thrown 74 units at up to 46 units a second,
    // turned over).
    TEST_F(CharacterPutIntoCratesTest, TheyComeApartWithoutAThrow)
    {
        for (float mass : {0.1f, 1.0f, 2.0f})
            for (int count : {1, 4})
                for (float into : {0.1f, 0.3f})
                {
                    PushCase c{mass, count, 60};
                    c.into = into;
                    const PushWalk walk = Walk(c);
                    const std::string what = Describe(c);
                    EXPECT_LT(walk.fastest, 2.0f) << what;
                    EXPECT_LT(walk.front - (walk.moved[0] + 1.5f), 0.01f) << what;
                    EXPECT_LT(walk.tilt, 5.0f) << what;
                    EXPECT_GT(walk.closest, 0.97f) << what;
                }
    }
}
