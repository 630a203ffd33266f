// A body freed by a "Collision" hook or script function while the records of
// its step still name it. A character (or a box) set down where two floor
// slabs meet touches both, so each step records two contacts or more; the
// first one heard takes its entity through physics-mode changes and releases
// it. The records left must not reach it, whatever its mode by then (a body
// taken out of character mode has no library body until the next step
// builds it, and a frame run from the hook may build it before the release).
// A body that a frame run from an "UpdatePhysics" hook moved, and that the
// hook then took out of the library, is released between frames while the
// moved bodies of that step still name it. A body released or made a
// character as Bullet's continuous collision of the step met it (the
// contacts it adds stay until the next step) loses its library body before
// the contacts are walked again. A box whose library body went is released
// by a matrix hook that placing it runs in the next stepping frame.
// The program also runs under the sanitizers (sanitized.physics_freed_bodies).

#include "physics/PhysicsTesting.h"

#include "foundation/Hook.h"
#include "scripting/Interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr int None = 0;
    constexpr int Rigid = Entity::RigidBodyPhysics;
    constexpr int Character = Entity::CharacterPhysics;

    // One way to end the body: the mode it starts in and the modes the hook
    // gives it, in order, before the release.
    struct Ending
    {
        const char* name;
        int start;
        std::vector<int> modes;
    };

    void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

    const std::vector<Ending>& Endings()
    {
        static const std::vector<Ending> endings = {
            {"Character", Character, {}},
            {"CharacterToRigid", Character, {Rigid}},
            {"CharacterToNone", Character, {None}},
            {"CharacterToNoneToRigid", Character, {None, Rigid}},
            {"Rigid", Rigid, {}},
            {"RigidToCharacter", Rigid, {Character}},
            {"RigidToCharacterAndBack", Rigid, {Character, Rigid}},
            {"RigidToNone", Rigid, {None}},
        };
        return endings;
    }

    std::string Named(const ::testing::TestParamInfo<Ending>& info) { return info.param.name; }

    // What the C++ hook works with: the entity to end and how, and what it
    // heard.
    struct Hooked
    {
        Entity* victim = nullptr;
        const Ending* ending = nullptr;
        // A frame of the world runs between the first mode change and the
        // next, so that the step it begins builds the body in its new mode.
        bool frame = false;
        World* world = nullptr;
        int* clock = nullptr;
        // The released entity, only compared with.
        const Entity* gone = nullptr;
        int released = 0;
        int heardafter = 0;
    };
    Hooked hooked;

    void Heard(Object*, Entity* other, float*, float*, float)
    {
        if (other == hooked.gone) ++hooked.heardafter;
        if (!hooked.victim || other != hooked.victim) return;
        hooked.victim = nullptr;
        for (size_t n = 0; n < hooked.ending->modes.size(); ++n)
        {
            other->SetPhysicsMode(hooked.ending->modes[n]);
            if (n == 0 && hooked.frame)
            {
                *hooked.clock += 17;
                Time::Update();
                hooked.world->Update();
            }
        }
        hooked.gone = other;
        other->Release();
        ++hooked.released;
    }

    // The body to end: a character standing at the seam, or a box lying on
    // it.
    Entity* Victim(int start)
    {
        if (start == Character)
        {
            Pivot* walker = Pivot::Create();
            walker->SetPosition(0, 0.2f, 0);
            walker->SetMass(1);
            walker->SetPhysicsMode(Character);
            return walker;
        }
        Entity* box = MakeSolid(Solid::Box);
        box->SetPosition(0, 0.55f, 0);
        box->SetMass(1);
        return box;
    }

    // Hooks on both slabs, or on one, with or without a frame run from the
    // hook.
    struct Variant
    {
        int hooked;
        bool frame;
    };

    class FreedBodyHookTest : public FramedSimulationTest,
                              public ::testing::WithParamInterface<Ending>
    {
    protected:
        void Run(const Variant& variant)
        {
            SCOPED_TRACE(::testing::Message() << variant.hooked << " hooked slab(s), frame " << variant.frame);
            NewWorld();
            Pivot* slabs[2] = {ShapedBox(-1, -0.5f, 0, 2, 1, 2, 0), ShapedBox(1, -0.5f, 0, 2, 1, 2, 0)};
            for (int n = 0; n < variant.hooked; ++n) slabs[n]->AddHook(Hook::CollisionHook, &Heard);
            hooked = Hooked();
            hooked.ending = &GetParam();
            hooked.frame = variant.frame;
            hooked.world = world;
            hooked.clock = &Clock();
            hooked.victim = Victim(GetParam().start);
            Frames(17, 60, [](int) { return hooked.released == 0; });
            EXPECT_EQ(hooked.released, 1);
            Frames(17, 30, [](int) { return true; });
            EXPECT_EQ(hooked.heardafter, 0);
            EXPECT_EQ(hooked.released, 1);
        }
    };

    TEST_P(FreedBodyHookTest, NoRecordReachesTheBodyAfterTheRelease)
    {
        for (const Variant& variant : {Variant{2, false}, Variant{1, false}, Variant{2, true}}) Run(variant);
    }

    INSTANTIATE_TEST_SUITE_P(Endings, FreedBodyHookTest, ::testing::ValuesIn(Endings()), Named);

    // The same from a map: two scripted floor brushes whose "Collision"
    // function ends the entity it meets.
    const char* const SlabScript = R"(
function Script:Start() slabs = slabs + 1 end
function Script:Collision(entity, position, normal, speed)
    if entity ~= victim then return end
    victim = nil
    for _, mode in ipairs(modes) do entity:SetPhysicsMode(mode) end
    entity:Release()
    released = released + 1
end
)";

    class FreedBodyScriptTest : public ScriptedPhysicsTest, public ::testing::WithParamInterface<Ending>
    {
    protected:
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE(ScriptedPhysicsTest::SetUp());
            folder.Put("Slab.lua", SlabScript);
            SceneWriter writer;
            for (float x : {-1.0f, 1.0f})
            {
                SceneWriter::Record slab(SceneWriter::BrushKind);
                slab.position = Vec3(x, -0.5f, 0);
                slab.brush = SceneWriter::BoxBrush(Vec3(2, 1, 2));
                slab.scripts.push_back({"Slab.lua", {}});
                writer.Add(slab);
            }
            folder.Put("seam.map", writer.Write());
        }

        void TearDown() override
        {
            EXPECT_TRUE(Interpreter::ExecuteString("world:Release()"));
            ScriptedPhysicsTest::TearDown();
        }
    };

    TEST_P(FreedBodyScriptTest, TheGameGoesOnAfterTheRelease)
    {
        std::string modes = "modes = {";
        for (int mode : GetParam().modes) modes += std::to_string(mode) + ", ";
        modes += "}\n";
        const std::string victim =
            GetParam().start == Character
                ? "victim = Pivot:Create() victim:SetPosition(0, 0.2, 0) victim:SetMass(1)\n"
                  "victim:SetPhysicsMode(Entity.CharacterPhysics)\n"
                : "victim = Pivot:Create() local cube = Shape:Box() victim:SetShape(cube) cube:Release()\n"
                  "victim:SetPosition(0, 0.55, 0) victim:SetMass(1)\n";
        ASSERT_TRUE(Interpreter::ExecuteString("slabs = 0 released = 0\n" + modes +
                                               "world = World:Create()\n"
                                               "Map:Load('seam.map')\n" +
                                               victim +
                                               "for i = 1, 60 do Time:Step() world:Update() end\n"));
        EXPECT_EQ(GlobalNumber("slabs"), 2);
        EXPECT_EQ(GlobalNumber("released"), 1);
        // A box dropped onto the seam afterwards is still held by both slabs.
        ASSERT_TRUE(Interpreter::ExecuteString("local box = Pivot:Create() local cube = Shape:Box()\n"
                                               "box:SetShape(cube) cube:Release()\n"
                                               "box:SetPosition(0, 2, 0) box:SetMass(1)\n"
                                               "for i = 1, 60 do Time:Step() world:Update() end\n"
                                               "height = box:GetPosition(true).y\n"));
        EXPECT_NEAR(GlobalNumber("height"), 0.5, 0.05);
        EXPECT_EQ(GlobalNumber("released"), 1);
    }

    INSTANTIATE_TEST_SUITE_P(Endings, FreedBodyScriptTest, ::testing::ValuesIn(Endings()), Named);
}

namespace
{
    // A frame run from an "UpdatePhysics" hook moves a falling box; the hook
    // then takes the box out of the library (character mode, or neither
    // shape nor mass), so the step it is in builds it without a library
    // body, and the game releases the box once the frame is over. The moved
    // bodies of the frame's step still named it.
    enum class Unbuilt { Character, NoShapeNoMass };

    struct Nester
    {
        Entity* box = nullptr;
        Unbuilt how = Unbuilt::Character;
        bool armed = false;
        int nested = 0;
        World* world = nullptr;
        int* clock = nullptr;
    };
    Nester nester;

    void RunFrameThenUnbuild(Object*)
    {
        if (!nester.armed) return;
        nester.armed = false;
        *nester.clock += 17;
        Time::Update();
        nester.world->Update();
        ++nester.nested;
        if (nester.how == Unbuilt::Character)
            nester.box->SetPhysicsMode(Entity::CharacterPhysics);
        else
        {
            nester.box->SetShape(nullptr);
            nester.box->SetMass(0);
        }
    }

    class NestedFrameReleaseTest : public FramedSimulationTest, public ::testing::WithParamInterface<Unbuilt>
    {
    };

    TEST_P(NestedFrameReleaseTest, ABoxMovedInAFrameRunFromAHookIsReleasedSafely)
    {
        NewWorld();
        Pivot* floor = ShapedBox(0, -0.5f, 0, 10, 1, 10, 0);
        Entity* falling = ShapedBox(0, 4, 0, 1, 1, 1, 1);
        Entity* box = ShapedBox(2, 4, 0, 1, 1, 1, 1);
        Pivot* runner = Pivot::Create();
        runner->AddHook(Hook::UpdatePhysicsHook, &RunFrameThenUnbuild);
        nester = Nester();
        nester.box = box;
        nester.how = GetParam();
        nester.world = world;
        nester.clock = &Clock();
        Frames(17, 3, [](int) { return true; });
        nester.armed = true;
        Frames(17, 1, [](int) { return true; });
        ASSERT_EQ(nester.nested, 1);
        box->Release();
        // The game goes on, and the other box still falls onto the floor.
        Frames(17, 90, [](int) { return true; });
        EXPECT_NEAR(falling->GetPosition(true).y, 0.5f, 0.05f);
        (void)floor;
    }

    INSTANTIATE_TEST_SUITE_P(Endings, NestedFrameReleaseTest,
                             ::testing::Values(Unbuilt::Character, Unbuilt::NoShapeNoMass),
                             [](const ::testing::TestParamInfo<Unbuilt>& info) {
                                 return info.param == Unbuilt::Character ? "Character" : "NoShapeNoMass";
                             });
}

namespace
{
    // A box slides fast along a floor towards a wall. In the step before it
    // reaches the wall, Bullet's continuous collision finds the wall ahead
    // of it and adds a contact that Bullet keeps until the next step begins.
    // The floor's "Collision" hook, at the first contact it hears once the
    // box is that close, releases the box or the wall (deleted at the end of
    // the dispatch), or makes the box a character (its library body goes in
    // the next step's builds). A pivot placed every frame wakes what touches
    // it once the bodies are built, which walks the contacts.
    enum class Ends { BoxReleased, WallReleased, BoxMadeACharacter };
    const char* const EndNames[] = {"BoxReleased", "WallReleased", "BoxMadeACharacter"};

    struct Slide
    {
        Ends ending = Ends::BoxReleased;
        Entity* box = nullptr;
        Entity* wall = nullptr;
        float from = 0.0f;
        int ended = 0;
    };
    Slide slide;

    void EndNearTheWall(Object*, Entity* other, float*, float*, float)
    {
        if (slide.ended || other != slide.box || other->body->matrix.GetTranslation().x < slide.from) return;
        ++slide.ended;
        if (slide.ending == Ends::BoxMadeACharacter)
            other->SetPhysicsMode(Entity::CharacterPhysics);
        else if (slide.ending == Ends::BoxReleased)
            other->Release();
        else
            slide.wall->Release();
    }

    class SweptEndingTest : public FramedSimulationTest, public ::testing::WithParamInterface<Ends>
    {
    };

    TEST_P(SweptEndingTest, ABodyGoesWhileASweepOfTheStepNamesIt)
    {
        // Where the box is when the hook hears it: each is within one step
        // of the wall's face (x 7.5) at 50 units a second.
        for (float from : {6.2f, 6.5f, 6.8f})
        {
            SCOPED_TRACE(::testing::Message() << "from x " << from);
            NewWorld();
            Pivot* floor = ShapedBox(0, -0.5f, 0, 40, 1, 10, 0);
            floor->AddHook(Hook::CollisionHook, &EndNearTheWall);
            Pivot* placed = ShapedBox(-10, 3, 0, 1, 1, 1, 0);
            Entity* box = ShapedBox(-4, 0.5f, 0, 1, 1, 1, 1);
            box->SetFriction(0, 0);
            box->body->SetVelocity(50, 0, 0);
            slide = Slide();
            slide.ending = GetParam();
            slide.box = box;
            slide.wall = ShapedBox(8, 1, 0, 1, 4, 10, 0);
            slide.from = from;
            for (int n = 0; n < 40; ++n)
            {
                placed->SetPosition(-10, 3 + 0.01f * static_cast<float>(n % 2), 0);
                Frames(17, 1, [](int) { return true; });
            }
            EXPECT_EQ(slide.ended, 1);
            // Without the wall the box slides on past it.
            if (GetParam() == Ends::WallReleased)
            {
                EXPECT_GT(box->GetPosition(true).x, 9.0f);
            }
        }
    }

    INSTANTIATE_TEST_SUITE_P(Endings, SweptEndingTest,
                             ::testing::Values(Ends::BoxReleased, Ends::WallReleased, Ends::BoxMadeACharacter),
                             [](const ::testing::TestParamInfo<Ends>& info) {
                                 return EndNames[static_cast<int>(info.param)];
                             });
}

namespace
{
    // A falling box loses its shape and mass: the next build takes its
    // library body away and leaves the box where it was, to be placed there
    // at the next stepping frame. Placing it moves a pivot it carries, whose
    // "UpdateMatrix" hook releases the box (a body without a library body
    // goes at once); the placement goes on to the next box.
    struct Placed
    {
        Entity* box = nullptr;
        bool armed = false;
        int released = 0;
    };
    Placed placed;

    void ReleaseWhenPlaced(Object*)
    {
        if (!placed.armed) return;
        placed.armed = false;
        ++placed.released;
        placed.box->Release();
    }

    class PlacementReleaseTest : public FramedSimulationTest
    {
    };

    TEST_F(PlacementReleaseTest, ABoxReleasedAsItIsPlacedAfterLosingItsLibraryBody)
    {
        NewWorld();
        ShapedBox(0, -0.5f, 0, 10, 1, 10, 0);
        Entity* other = ShapedBox(-2, 3, 0, 1, 1, 1, 1);
        Entity* box = ShapedBox(2, 3, 0, 1, 1, 1, 1);
        Pivot* carried = Pivot::Create(box);
        carried->AddHook(Hook::UpdateMatrixHook, &ReleaseWhenPlaced);
        placed = Placed();
        placed.box = box;
        Frames(17, 5, [](int) { return true; });
        box->SetShape(nullptr);
        box->SetMass(0);
        // This frame's builds take the library body away; the next places
        // the box.
        Frames(17, 1, [](int) { return true; });
        placed.armed = true;
        Frames(17, 60, [](int) { return true; });
        EXPECT_EQ(placed.released, 1);
        EXPECT_NEAR(other->GetPosition(true).y, 0.5f, 0.05f);
    }
}
