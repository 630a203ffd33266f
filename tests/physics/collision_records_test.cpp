// The contacts of a step reach the "Collision" functions once, and never
// after the bodies they name are gone: a stack of drums loaded from a map
// loses its middle drum between frames, and then
//   - a component's "UpdatePhysics" runs a whole frame of its own world, or
//     of another world, inside the frame (Time:Step() and an Update);
//   - a joint that cannot be built (a character's entity joined to a
//     pivot) makes the next update fail with the runtime error "Joint
//     error", which the host catches before it updates again.
// The frames go on, nothing is delivered twice and the drum above the gap
// falls onto the one below.

#include "physics/PhysicsTesting.h"

#include "foundation/RuntimeError.h"
#include "scripting/Interpreter.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // The drums count what their "Collision" functions hear; the nester's
    // "UpdatePhysics" runs the frame a case asks for once, when armed.
    const char* const DrumScript = R"(
function Script:Start() drums[#drums + 1] = self.entity end
function Script:Collision(other, position, normal, speed)
    hits = hits + 1
    if Victimize then Victimize(other) end
end
)";

    const char* const NesterScript = R"(
function Script:UpdatePhysics()
    if not armed then return end
    armed = false
    local before = hits
    Time:Step()
    if nestworld then nestworld:Update() else World:GetCurrent():Update() end
    heardinside = hits - before
    nested = nested + 1
    if AfterNesting then AfterNesting() end
end
)";

    // The floor tells what it hears too.
    const char* const FloorScript = R"(
function Script:Collision(other) if Victimize then Victimize(other) end end
)";

    class CollisionRecordsTest : public ScriptedPhysicsTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE(ScriptedPhysicsTest::SetUp());
            folder.Put("Drum.lua", DrumScript);
            folder.Put("Nester.lua", NesterScript);
            folder.Put("Floor.lua", FloorScript);
            WriteStack();
            ASSERT_TRUE(Interpreter::ExecuteString("drums = {} hits = 0 nested = 0 heardinside = -1 armed = false released = 0\n"
                                                   "world = World:Create()\n"
                                                   "Map:Load('stack.map')\n"
                                                   "for i = 1, 40 do Time:Step() world:Update() end\n"));
            ASSERT_TRUE(Interpreter::ExecuteString("count = #drums"));
            ASSERT_EQ(GlobalNumber("count"), 3);
            ASSERT_GT(GlobalNumber("hits"), 0);
        }

        void TearDown() override
        {
            EXPECT_TRUE(Interpreter::ExecuteString("if nestworld then nestworld:Release() end world:Release()"));
            ScriptedPhysicsTest::TearDown();
        }

        // A floor, three unit drums standing on each other on it, and a pivot
        // whose component nests the frames.
        void WriteStack()
        {
            SceneWriter writer;
            SceneWriter::Record floor(SceneWriter::PivotKind);
            floor.shapetype = 1;
            floor.shape[6] = 10;
            floor.shape[7] = 1;
            floor.shape[8] = 10;
            floor.scripts.push_back({"Floor.lua", {}});
            writer.Add(floor);
            for (int n = 0; n < 3; ++n)
            {
                SceneWriter::Record drum(SceneWriter::PivotKind);
                drum.name = "drum" + std::to_string(n);
                drum.position = Vec3(0, 1.0f + 1.02f * static_cast<float>(n), 0);
                drum.shapetype = 2;
                drum.mass = 1;
                drum.scripts.push_back({"Drum.lua", {}});
                writer.Add(drum);
            }
            SceneWriter::Record nester(SceneWriter::PivotKind);
            nester.position = Vec3(5, 5, 5);
            nester.scripts.push_back({"Nester.lua", {}});
            writer.Add(nester);
            folder.Put("stack.map", writer.Write());
        }

        // Runs the script's frames; the top drum must have come down onto
        // the bottom one.
        void ExpectStackSettled()
        {
            ASSERT_TRUE(Interpreter::ExecuteString("for i = 1, 60 do Time:Step() world:Update() end\n"
                                                   "top = drums[#drums]:GetPosition(true).y\n"
                                                   "bottom = drums[1]:GetPosition(true).y\n"));
            EXPECT_NEAR(GlobalNumber("bottom"), 1.0, 0.05);
            EXPECT_NEAR(GlobalNumber("top"), 2.0, 0.05);
        }

    };

    // The nested frame completes no step of its own world that was not
    // already dispatched: its dispatch hears nothing, and the stale contacts
    // of the released drum are never read again. Another world's frame
    // dispatches none of this world's contacts.
    struct Nesting
    {
        const char* name;
        const char* setup;
    };

    void PrintTo(const Nesting& nesting, std::ostream* out) { *out << nesting.name; }

    class NestedFrameTest : public CollisionRecordsTest, public ::testing::WithParamInterface<Nesting>
    {
    };

    TEST_P(NestedFrameTest, HearsNoContactTwice)
    {
        ASSERT_TRUE(Interpreter::ExecuteString(GetParam().setup));
        ASSERT_TRUE(Interpreter::ExecuteString("before = hits\n"
                                               "drums[2]:Release() table.remove(drums, 2)\n"
                                               "armed = true\n"
                                               "for i = 1, 3 do Time:Step() world:Update() end\n"));
        EXPECT_EQ(GlobalNumber("nested"), 1);
        EXPECT_EQ(GlobalNumber("heardinside"), 0);
        // The contacts go on being heard after the nested frame.
        EXPECT_GT(GlobalNumber("hits"), GlobalNumber("before"));
        ExpectStackSettled();
    }

    INSTANTIATE_TEST_SUITE_P(Frames, NestedFrameTest,
                             ::testing::Values(Nesting{"OwnWorld", ""},
                                               Nesting{"OtherWorld", "nestworld = World:Create() "
                                                                     "World:SetCurrent(world)"}),
                             [](const ::testing::TestParamInfo<Nesting>& info) { return info.param.name; });

    // The top drum, falling once the middle one is gone, moves in the
    // nested frame's step; the "UpdatePhysics" function that ran the frame
    // then takes it out of the library (character physics, or neither shape
    // nor mass), and the game releases it once the update is over, before
    // the next step. The step that moved it is dispatched after that.
    class UnbuiltDrumTest : public CollisionRecordsTest, public ::testing::WithParamInterface<Nesting>
    {
    };

    TEST_P(UnbuiltDrumTest, TheGameGoesOnAfterTheRelease)
    {
        ASSERT_TRUE(Interpreter::ExecuteString(std::string("function AfterNesting() ") + GetParam().setup + " end\n"
                                               "drums[2]:Release() table.remove(drums, 2)\n"
                                               "armed = true\n"
                                               "Time:Step() world:Update()\n"
                                               "drums[2]:Release() table.remove(drums, 2)\n"
                                               "for i = 1, 60 do Time:Step() world:Update() end\n"
                                               "bottom = drums[1]:GetPosition(true).y\n"));
        EXPECT_EQ(GlobalNumber("nested"), 1);
        EXPECT_NEAR(GlobalNumber("bottom"), 1.0, 0.05);
    }

    INSTANTIATE_TEST_SUITE_P(Endings, UnbuiltDrumTest,
                             ::testing::Values(Nesting{"Character", "drums[2]:SetPhysicsMode(Entity.CharacterPhysics)"},
                                               Nesting{"NoShapeNoMass", "drums[2]:SetShape(nil) drums[2]:SetMass(0)"}),
                             [](const ::testing::TestParamInfo<Nesting>& info) { return info.param.name; });

    // "Joint error" ends the update that builds the joint; a host that
    // catches it updates again, and the world goes on.
    TEST_F(CollisionRecordsTest, AHostGoesOnAfterTheJointErrorItCaught)
    {
        CapturePrint output;
        // The first contact heard with the entity named by "victim" lets it
        // go, after taking it out of character physics.
        ASSERT_TRUE(Interpreter::ExecuteString("function Victimize(other)\n"
                                               "    if victim and other:GetKeyValue('name') == victim then\n"
                                               "        victim = nil\n"
                                               "        other:SetPhysicsMode(Entity.RigidBodyPhysics)\n"
                                               "        other:Release()\n"
                                               "        released = released + 1\n"
                                               "    end\n"
                                               "end\n"));
        ASSERT_TRUE(Interpreter::ExecuteString("walker = Pivot:Create()\n"
                                               "walker:SetPosition(-3, 1, 0)\n"
                                               "walker:SetPhysicsMode(Entity.CharacterPhysics)\n"
                                               "joint = Joint:Ball(0, 0, 0, walker, Pivot:Create())\n"
                                               "drums[2]:Release() table.remove(drums, 2)\n"));
        ASSERT_TRUE(Interpreter::ExecuteString("accepted = joint ~= nil and 1 or 0"));
        ASSERT_EQ(GlobalNumber("accepted"), 1);
        World* world = World::GetCurrent();
        ASSERT_NE(world, nullptr);
        const double before = GlobalNumber("hits");
        Time::Step();
        try
        {
            world->Update();
            ADD_FAILURE() << "the update built the joint without an error";
        }
        catch (const RuntimeError& error)
        {
            EXPECT_STREQ(error.what(), "Error: Joint error");
        }
        for (int frame = 0; frame < 3; ++frame)
        {
            Time::Step();
            world->Update();
        }
        EXPECT_GT(GlobalNumber("hits"), before);
        EXPECT_EQ(output.Lines(), std::vector<std::string>{"Error: Joint error"});
        ExpectStackSettled();
    }

    // A character's records come from its controller's move. One that a
    // "Collision" function takes out of character physics and releases at
    // its first record leaves the others of the step naming its body.
    TEST_F(CollisionRecordsTest, ACharacterReleasedAtItsFirstContactIsHeardNoMore)
    {
        // The first contact heard with the entity named by "victim" lets it
        // go, after taking it out of character physics.
        ASSERT_TRUE(Interpreter::ExecuteString("function Victimize(other)\n"
                                               "    if victim and other:GetKeyValue('name') == victim then\n"
                                               "        victim = nil\n"
                                               "        other:SetPhysicsMode(Entity.RigidBodyPhysics)\n"
                                               "        other:Release()\n"
                                               "        released = released + 1\n"
                                               "    end\n"
                                               "end\n"));
        ASSERT_TRUE(Interpreter::ExecuteString("walker = Pivot:Create()\n"
                                               "walker:SetKeyValue('name', 'walker')\n"
                                               "walker:SetPosition(0.8, 0.6, 0) walker:SetMass(1)\n"
                                               "walker:SetPhysicsMode(Entity.CharacterPhysics)\n"
                                               "for i = 1, 10 do Time:Step() world:Update() end\n"
                                               "victim = 'walker' before = hits\n"
                                               "for i = 1, 10 do Time:Step() world:Update() end\n"));
        EXPECT_EQ(GlobalNumber("released"), 1);
        EXPECT_GT(GlobalNumber("hits"), GlobalNumber("before"));
        ASSERT_TRUE(Interpreter::ExecuteString("for i = 1, 10 do Time:Step() world:Update() end\n"
                                               "top = drums[3]:GetPosition(true).y"));
        EXPECT_NEAR(GlobalNumber("top"), 3.04, 0.1);
    }
}
