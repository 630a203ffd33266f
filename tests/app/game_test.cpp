// The demonstration game's logic without a display: entities stored by the
// map hook, the save file written and read back, keys fed to a window
// through its message functions, packages mounted from the working folder,
// and the program's exit when the debugger cannot be reached.

#include "app/App.h"
#include "foundation/FileSystem.h"
#include "graphics/Key.h"
#include "graphics/Window.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Gives each test its own app, world, window and scratch folder, so stored entities and their
    // IDs start afresh. The app's save file is written and read by bare name and turns up in the
    // folder.
    class GameTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The driver comes first and is deleted last, so it is there for as long as the world
            // and window are.
            driver = new HeadlessGraphicsDriver();
            app = new App();
            app->world = World::Create();
            app->window = new Window();
        }

        void TearDown() override
        {
            delete app;
            delete driver;
        }

        // Stores a named pivot the way the map hook does. The name is set before storing because
        // the message printed by StoreEntity contains it. The returned pointer is borrowed: the
        // caller's reference is released here, and the pivot lives on through the one the app
        // took.
        Pivot* Add(const std::string& name, float x, float y, float z)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetKeyValue("name", name);
            pivot->SetPosition(x, y, z, false);
            App::StoreEntity(pivot, nullptr);
            pivot->Release();
            return pivot;
        }

        // Key down and up arrive before the next Loop, so a test that uses this also relies on a
        // short press being remembered until the loop looks at it.
        void Press(int key)
        {
            Window::OnKeyDown(app->window, key);
            Window::OnKeyUp(app->window, key);
        }

        TempFolder folder{true};
        HeadlessGraphicsDriver* driver = nullptr;
        App* app = nullptr;
        CapturePrint output;
    };
}

TEST_F(GameTest, SavingWritesEveryStoredEntityInOrder)
{
    Add("Oildrum", 1.5f, 0.0f, -2.25f);
    // Too long for the six significant digits the file keeps: 1234567 is written as 1.23457e+06,
    // which reads back as 1234570.
    Add("Crate", 1234567.0f, 2.0f, 3.0f);
    Add("Lamp", 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(output.Contains("Loaded an entity and stored it: Oildrum"));
    ASSERT_TRUE(app->SaveGame());
    EXPECT_TRUE(output.Contains("Game saved!"));
    const std::string text = folder.Get("save_file_output.xml");
    // IDs number the entities in the order they were stored, starting at 0.
    const size_t first = text.find("<ID value=\"0\" />");
    const size_t second = text.find("<ID value=\"1\" />");
    const size_t third = text.find("<ID value=\"2\" />");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(text.find("<Position X=\"1.5\" Y=\"0\" Z=\"-2.25\" />"), std::string::npos) << text;
    EXPECT_NE(text.find("X=\"1.23457e+06\""), std::string::npos) << text;
    // Searching backwards from position 0 can only match at the very start, so any text before the
    // declaration fails the check.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u) << "the declaration heads the file";
    EXPECT_NE(text.find("\n\t<Entities>"), std::string::npos) << "indented with tabs";
}

TEST_F(GameTest, SpaceScattersOildrumsAndLoadingPutsThemBack)
{
    Pivot* drum = Add("Oildrum", 1.0f, 2.0f, 3.0f);
    // The lamp is the control: it is stored just like the drum and differs in name.
    Pivot* lamp = Add("Lamp", 4.0f, 5.0f, 6.0f);
    Press(Key::S);
    // The save gets a loop of its own, so the file holds (1, 2, 3) before Space moves the drum.
    ASSERT_TRUE(app->Loop());
    Press(Key::Space);
    ASSERT_TRUE(app->Loop());
    const Vec3 moved = drum->GetPosition(false);
    EXPECT_FLOAT_EQ(moved.x, -3.0f);
    // The height and depth are random and no seed is set here, so only their limits can be
    // checked: z from 1 to 10, y from -2 to 3.
    EXPECT_GE(moved.z, 1.0f);
    EXPECT_LE(moved.z, 10.0f);
    EXPECT_GE(moved.y, -2.0f);
    EXPECT_LE(moved.y, 3.0f);
    EXPECT_FLOAT_EQ(lamp->GetPosition(false).x, 4.0f) << "only oil drums move";
    Press(Key::L);
    ASSERT_TRUE(app->Loop());
    EXPECT_FLOAT_EQ(drum->GetPosition(false).x, 1.0f);
    EXPECT_FLOAT_EQ(drum->GetPosition(false).y, 2.0f);
    EXPECT_FLOAT_EQ(drum->GetPosition(false).z, 3.0f);
    EXPECT_TRUE(output.Contains("Game loaded!"));
}

// Seeding twice with 7 gives the same random numbers, so y and z must match exactly. The second
// scatter starts from where the first left the drum, which also shows that the new place does not
// build on the old one.
TEST_F(GameTest, ScatteringRepeatsFromTheSameSeed)
{
    Pivot* drum = Add("Oildrum", 0.0f, 0.0f, 0.0f);
    std::srand(7);
    app->ScatterOildrums();
    const Vec3 first = drum->GetPosition(false);
    std::srand(7);
    app->ScatterOildrums();
    EXPECT_EQ(drum->GetPosition(false).y, first.y);
    EXPECT_EQ(drum->GetPosition(false).z, first.z);
}

TEST_F(GameTest, RecordsThatDoNotFitAreSkipped)
{
    // Entity n starts at x = n, so an entity that was left alone can be told by its own number.
    // Ten entities make 0 to 9 the valid IDs; 99 and -1 fall outside on either side.
    for (int n = 0; n < 10; ++n) Add("Thing", static_cast<float>(n), 0.0f, 0.0f);
    folder.Put("save_file_output.xml", "<?xml version=\"1.0\"?>\n<Game><Entities>"
                                       "<Entity><ID value=\"99\" /><Position X=\"9\" Y=\"9\" Z=\"9\" /></Entity>"
                                       "<Entity><Position X=\"8\" Y=\"8\" Z=\"8\" /></Entity>"
                                       "<Entity><ID value=\"-1\" /><Position X=\"7\" Y=\"7\" Z=\"7\" /></Entity>"
                                       "<Entity><ID value=\"1\" /><Position X=\"nan\" Y=\"1\" Z=\"1\" /></Entity>"
                                       "<Entity><ID value=\"2\" /><Position X=\"1e99\" Y=\"1\" Z=\"1\" /></Entity>"
                                       "<Entity><ID value=\"3\" /><Position X=\"30\" Y=\"31\" Z=\"32\" /></Entity>"
                                       "<Entity><ID value=\"4\" /><Position X=\"40\" Z=\"42\" /></Entity>"
                                       "<Entity><ID value=\"5\" /><Position /></Entity>"
                                       "<Entity><ID value=\"6\" /><Position Y=\"inf\" /></Entity>"
                                       "</Entities></Game>\n");
    // Bad records do not fail the load; the good ones among them still apply.
    ASSERT_TRUE(app->LoadGame());
    // Reading the missing ID as 0 would have put this entity at 8.
    EXPECT_FLOAT_EQ(app->entities[0]->GetPosition(false).x, 0.0f) << "a record without an ID is not entity 0";
    EXPECT_FLOAT_EQ(app->entities[1]->GetPosition(false).x, 1.0f);
    // 1e99 is beyond the range of a float, so it is refused like a written infinity.
    EXPECT_FLOAT_EQ(app->entities[2]->GetPosition(false).x, 2.0f);
    EXPECT_FLOAT_EQ(app->entities[3]->GetPosition(false).x, 30.0f);
    EXPECT_FLOAT_EQ(app->entities[3]->GetPosition(false).z, 32.0f);
    // A missing coordinate reads as 0; the others are applied.
    EXPECT_EQ(app->entities[4]->GetPosition(false), Vec3(40.0f, 0.0f, 42.0f));
    // An empty position is still a position: all three coordinates read as 0, and the entity moves
    // from x = 5 to 0.
    EXPECT_EQ(app->entities[5]->GetPosition(false), Vec3(0.0f, 0.0f, 0.0f));
    // One bad coordinate drops the whole record. Had only Y been ignored, the missing X would have
    // read as 0 and moved the entity from 6.
    EXPECT_EQ(app->entities[6]->GetPosition(false), Vec3(6.0f, 0.0f, 0.0f)) << "a number that is not finite";
}

TEST_F(GameTest, LoadingWithoutASaveFileChangesNothing)
{
    Pivot* drum = Add("Oildrum", 1.0f, 2.0f, 3.0f);
    Press(Key::L);
    // A failed load is reported but does not end the game, so the loop still returns true.
    ASSERT_TRUE(app->Loop());
    EXPECT_FLOAT_EQ(drum->GetPosition(false).x, 1.0f);
    EXPECT_TRUE(output.Contains("Error: Failed to load the game from \"save_file_output.xml\"."));
    EXPECT_FALSE(output.Contains("Game loaded!"));
}

// The file first holds x = 1 while the drum stands at 5. Loading first would pull the drum back to
// 1; saving first writes 5, and the load then changes nothing.
TEST_F(GameTest, SaveAndLoadInOneFrameSaveFirst)
{
    Pivot* drum = Add("Oildrum", 1.0f, 1.0f, 1.0f);
    ASSERT_TRUE(app->SaveGame());
    drum->SetPosition(5.0f, 5.0f, 5.0f, false);
    Press(Key::S);
    Press(Key::L);
    ASSERT_TRUE(app->Loop());
    EXPECT_FLOAT_EQ(drum->GetPosition(false).x, 5.0f);
    EXPECT_NE(folder.Get("save_file_output.xml").find("X=\"5\""), std::string::npos);
}

TEST_F(GameTest, AClosedWindowEndsTheLoopBeforeAnyKey)
{
    Pivot* drum = Add("Oildrum", 1.0f, 1.0f, 1.0f);
    Window::OnClose(app->window);
    Press(Key::Space);
    EXPECT_FALSE(app->Loop());
    // Space was pressed before the loop ran, so a drum still at 1 shows that the close was handled
    // first; scattering would have put it at -3.
    EXPECT_FLOAT_EQ(drum->GetPosition(false).x, 1.0f);
}

TEST_F(GameTest, StoredEntitiesSurviveTheirOwnersRelease)
{
    Pivot* drum = Add("Oildrum", 1.0f, 1.0f, 1.0f);
    // Add has released the reference from Create, so the one counted here was taken by
    // StoreEntity.
    EXPECT_EQ(drum->GetRefCount(), 1) << "the game holds the only reference left";
    // Space makes the loop walk the stored entities and move this one, which would fail on a pivot
    // already deleted.
    Press(Key::Space);
    EXPECT_TRUE(app->Loop());
}

TEST_F(GameTest, ZipPackagesOfTheWorkingFolderAreMounted)
{
    folder.Put("src/inside.txt", "packed");
    // The cd happens in the child shell and leaves the test's own folder as it was. The parts are
    // joined with &&, so a missing zip program or any failed step gives a non-zero result and
    // stops the test.
    ASSERT_EQ(std::system("cd src && zip -q ../A.ZIP inside.txt && zip -q ../b.zip inside.txt"
                          " && zip -q ../c.zip.bak inside.txt"),
              0);
    App::MountPackages();
    // The capital extension counts as well, and the package appears under its file name without
    // it.
    EXPECT_EQ(FileSystem::GetFileType("A/inside.txt"), FileSystem::File);
    EXPECT_EQ(FileSystem::GetFileType("b/inside.txt"), FileSystem::File);
    // Both names are tried because c.zip.bak could be mounted wrongly in two ways: as c.zip with
    // its last extension removed, or as c with everything from .zip on cut off.
    EXPECT_EQ(FileSystem::GetFileType("c.zip/inside.txt"), FileSystem::None);
    EXPECT_EQ(FileSystem::GetFileType("c/inside.txt"), FileSystem::None);
}

// Uses no fixture, since the built program runs as a separate process and its output and exit code
// are all there is to check.
TEST(GameProgram, AnUnreachableDebuggerEndsTheProgramWithCode1)
{
    // Nothing listens on this port; the connection gives up after 5 s.
    // Run from the engine's assets, where the script interpreter finds its
    // error handler.
    const std::string command = std::string("cd ") + QUORVANE_ASSETS_DIR + " && " + QUORVANE_GAME_PROGRAM +
                                " +debuggerhostname 127.0.0.1 +debuggerport 9 2>&1";
    // Error output is merged into the pipe by the command, so the message is found whichever
    // stream it goes to.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe)) text += buffer;
    // Called after reading to the end, so the program has been able to write everything. The value
    // is a wait status, not yet the exit code.
    const int status = pclose(pipe);
    // Needed besides the exit code, because a failed cd would also end the command with a non-zero
    // code.
    EXPECT_NE(text.find("Error: Failed to connect to debugger with hostname \"127.0.0.1\" and port 9."),
              std::string::npos)
        << text;
    // The exit code has a meaning only if the process ended by itself; after a crash by signal the
    // test stops here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}
