/*
 * Checks how a driver caches the assets it loads, how reference counts decide when an asset dies,
 * and what happens when the driver dies first. Loads go through LoadAsset, which calls the asset's
 * Reload to fill it from disk. The fixture makes a temporary folder with one small file the
 * working directory, so relative paths, cache keys and log lines can be compared exactly. Read
 * counts, live asset counts and captured prints serve as evidence of what the cache did. A last
 * test covers the device state on a desktop.
 */
#include "foundation/Asset.h"
#include "foundation/Device.h"
#include "foundation/Driver.h"
#include "foundation/FileSystem.h"
#include "foundation/RuntimeError.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace Quorvane;

namespace
{
    // A minimal asset kind: its content is the text of its file.
    class NoteAsset : public Asset
    {
    public:
        // May throw, which the base destructor must allow too: an override cannot have a looser
        // exception specification. The base's path is still whole while this body runs.
        ~NoteAsset() noexcept(false) override
        {
            // The line lets a test see the moment of destruction. A note without a path dies
            // silently.
            if (!path.empty()) Print("Deleting note \"" + path + "\"");
        }

        // Answers false when the path is no plain file, leaving text and filetime as they were.
        bool Reload(int) override
        {
            // Counted before the file check, so a failed attempt counts as well.
            ++reads;
            if (FileSystem::GetFileType(path) != FileSystem::File) return false;
            filetime = FileSystem::GetFileTime(path);
            text = FileSystem::ReadText(path);
            return true;
        }
        void Reset() override { text.clear(); }
        Asset* Copy() override
        {
            // Just the text is carried over here; the path is not, so the copy does not pass for
            // the cached file.
            NoteAsset* copy = new NoteAsset;
            copy->text = text;
            return copy;
        }

        std::string text;
        // Shared by all notes, so SetUp must zero it before each test.
        static int reads;
    };
    int NoteAsset::reads = 0;

    // A second kind of asset read from the same files: their size.
    class SizeAsset : public Asset
    {
    public:
        bool Reload(int) override
        {
            // A negative size means the file could not be measured and fails the load; 0 is a
            // valid size for an empty file.
            size = FileSystem::GetFileSize(path);
            return size >= 0;
        }
        void Reset() override { size = -1; }
        Asset* Copy() override { return new SizeAsset; }

        int size = -1;
    };

    // Offers two asset kinds over one cache, which lets a test ask for the same path as either
    // kind.
    class TestDriver : public Driver
    {
    public:
        TestDriver() : Driver("Test") {}

        NoteAsset* Load(const std::string& path, int flags = 0)
        {
            // The word "note" appears in the log lines. The lambda supplies a blank asset for
            // Reload to fill.
            return LoadAsset<NoteAsset>(path, flags, "note", [] { return new NoteAsset; });
        }

        SizeAsset* LoadSize(const std::string& path, int flags = 0)
        {
            return LoadAsset<SizeAsset>(path, flags, "size", [] { return new SizeAsset; });
        }
    };

    class AssetTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            char previous[PATH_MAX];
            ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
            olddir = previous;
            // mkdtemp writes the final name over the Xs, so this must be a writable array and not
            // a pointer to a literal.
            char pattern[] = "/tmp/qvasXXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            // The tests compare full paths built from dir, so a symbolic link in the temporary
            // path has to be resolved first.
            dir = std::filesystem::canonical(pattern).string();
            ASSERT_EQ(chdir(dir.c_str()), 0);
            std::filesystem::create_directories(dir + "/Notes");
            // The temporary stream closes at the end of the statement, so all 5 bytes are on disk
            // before a test loads them.
            std::ofstream(dir + "/Notes/First.txt") << "first";
            NoteAsset::reads = 0;
            // Other assets may be alive in the process, so tests compare against this count and
            // not against zero.
            livebefore = Asset::CountLiveAssets();
        }

        void TearDown() override
        {
            // Leaves the folder before removing it. The error code overload keeps a failed removal
            // from throwing out of the teardown.
            chdir(olddir.c_str());
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }

        std::string olddir;
        std::string dir;
        int livebefore = 0;
    };
}

TEST_F(AssetTest, SecondLoadSharesTheFirst)
{
    TestDriver driver;
    Testing::CapturePrint log;
    NoteAsset* a = driver.Load("Notes/First.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text, "first");
    // The path keeps the spelling of the file name, while lookups below succeed in lower case.
    EXPECT_EQ(a->GetPath(), dir + "/Notes/First.txt");
    EXPECT_EQ(a->driver, &driver);
    EXPECT_GT(a->filetime, 0);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Loading note \"" + dir + "/Notes/First.txt...\""});

    // Case and "." / ".." parts do not matter: one key, one asset.
    log.Clear();
    // The "." drops out and "notes/.." cancels, which leaves NOTES/first.TXT; in lower case that
    // is the key of the first load.
    NoteAsset* b = driver.Load("./notes/../NOTES/first.TXT");
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_EQ(NoteAsset::reads, 1);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(driver.CountAssets(), 1);
    EXPECT_EQ(driver.FindAsset(dir + "/notes/first.txt"), a);
    EXPECT_EQ(driver.FindAsset("Notes/First.txt"), a);
    EXPECT_EQ(a->GetRefCount(), 2); // finding adds no reference
    EXPECT_EQ(Asset::CountLiveAssets(), livebefore + 1);

    // Two releases destroy it and empty the cache.
    a->Release();
    // One of the two references is left, so the entry must stay.
    EXPECT_EQ(driver.CountAssets(), 1);
    b->Release();
    EXPECT_EQ(driver.CountAssets(), 0);
    EXPECT_EQ(driver.FindAsset("Notes/First.txt"), nullptr);
    // The path printed is the one from the first load; the second spelling did not replace it.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Deleting note \"" + dir + "/Notes/First.txt\""});
    EXPECT_EQ(Asset::CountLiveAssets(), livebefore);

    // A third load reads the file again.
    NoteAsset* c = driver.Load("Notes/First.txt");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(NoteAsset::reads, 2);
    c->Release();
}

TEST_F(AssetTest, UnmanagedBypassesTheCache)
{
    TestDriver driver;
    NoteAsset* cached = driver.Load("Notes/First.txt");
    NoteAsset* a = driver.Load("Notes/First.txt", Asset::Unmanaged);
    NoteAsset* b = driver.Load("Notes/First.txt", Asset::Unmanaged);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, cached);
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(cached->GetRefCount(), 1);
    // One read for the cached load and one for each unmanaged load.
    EXPECT_EQ(NoteAsset::reads, 3);
    EXPECT_EQ(driver.CountAssets(), 1);
    // An unmanaged asset going away leaves the cached one alone.
    a->Release();
    b->Release();
    EXPECT_EQ(driver.FindAsset("Notes/First.txt"), cached);
    cached->Release();
    EXPECT_EQ(driver.CountAssets(), 0);
}

TEST_F(AssetTest, FailedLoadLeavesNothingBehind)
{
    TestDriver driver;
    Testing::CapturePrint log;
    EXPECT_EQ(driver.Load("Notes/Missing.txt"), nullptr);
    // A failed load is reported by a null answer and a printed line, not by an exception.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Loading note \"" + dir + "/Notes/Missing.txt...\"",
                                                     "Error: Failed to load note \"" + dir + "/Notes/Missing.txt\""}));
    EXPECT_EQ(driver.CountAssets(), 0);
    EXPECT_EQ(Asset::CountLiveAssets(), livebefore);

    // CreateNew keeps the empty asset, and caches it.
    log.Clear();
    // Reload still fails here, as the file is missing, yet the caller gets a blank asset with one
    // reference to release.
    NoteAsset* created = driver.Load("Notes/Missing.txt", Asset::CreateNew | Asset::LoadQuiet);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(log.Lines().empty()); // quiet: no "Loading" line
    EXPECT_EQ(created->text, "");
    EXPECT_EQ(driver.FindAsset("notes/missing.txt"), created);
    created->Release();
    EXPECT_EQ(driver.CountAssets(), 0);
}

TEST_F(AssetTest, CacheNeverKeepsADestroyedAsset)
{
    TestDriver driver;
    NoteAsset* a = driver.Load("Notes/First.txt");
    ASSERT_NE(a, nullptr);
    // Removal that looked the entry up by the asset's current path would miss it and leave a
    // dangling pointer in the cache.
    a->path = "/somewhere/else.txt"; // no longer its key
    a->Release();
    EXPECT_EQ(driver.CountAssets(), 0);
    EXPECT_EQ(driver.FindAsset("Notes/First.txt"), nullptr);
}

TEST_F(AssetTest, APathCachedAsAnotherKindLoadsSeparately)
{
    // In either order each load answers its own kind; the first asset keeps
    // the cache entry and its driver, the other is read anew every time and
    // stays uncached.
    for (bool notefirst : {true, false})
    {
        SCOPED_TRACE(notefirst ? "note first" : "size first");
        TestDriver driver;
        // The casts give both branches one type, which the conditional operator needs.
        Asset* first = notefirst ? static_cast<Asset*>(driver.Load("Notes/First.txt"))
                                 : static_cast<Asset*>(driver.LoadSize("Notes/First.txt"));
        ASSERT_NE(first, nullptr);
        // With the note first, this shares the entry and both size loads make new assets. With the
        // size first, this one is new and both size loads share the entry.
        NoteAsset* note = driver.Load("notes/first.txt");
        SizeAsset* size = driver.LoadSize("NOTES/First.txt");
        SizeAsset* again = driver.LoadSize("Notes/First.txt");
        ASSERT_NE(note, nullptr);
        ASSERT_NE(size, nullptr);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(note->text, "first");
        EXPECT_EQ(size->size, 5);
        if (notefirst)
        {
            EXPECT_EQ(note, first);
            EXPECT_NE(size, again);
        }
        else
        {
            EXPECT_EQ(size, first);
            EXPECT_EQ(again, first);
            EXPECT_NE(static_cast<Asset*>(note), first);
        }
        EXPECT_EQ(driver.FindAsset("Notes/First.txt"), first);
        EXPECT_EQ(driver.CountAssets(), 1);
        for (Asset* asset : {static_cast<Asset*>(note), static_cast<Asset*>(size), static_cast<Asset*>(again)})
            EXPECT_EQ(asset->driver, &driver);
        // Note first: the shared asset goes from 2 references to 1 and both sizes die. Size first:
        // it goes from 3 to 1 and the note dies.
        for (Asset* asset : {static_cast<Asset*>(note), static_cast<Asset*>(size), static_cast<Asset*>(again)})
            asset->Release();
        // Only the first asset's own reference is left.
        EXPECT_EQ(first->GetRefCount(), 1);
        // The uncached assets had the same path, so their end must not take this entry with them.
        EXPECT_EQ(driver.FindAsset("Notes/First.txt"), first);
        first->Release();
        EXPECT_EQ(driver.CountAssets(), 0);
    }
    EXPECT_EQ(Asset::CountLiveAssets(), livebefore);
}

TEST_F(AssetTest, FindAssetEdges)
{
    TestDriver driver;
    // An empty path and one that climbs above the root find nothing and raise no error.
    EXPECT_EQ(driver.FindAsset(""), nullptr);
    EXPECT_EQ(driver.FindAsset("/.."), nullptr);
    EXPECT_EQ(driver.GetName(), "Test");
    EXPECT_EQ(driver.GetClassName(), "Object");
}

TEST_F(AssetTest, DriverNeverDeletesReferencedAssets)
{
    // Made on the heap so that the test can end the driver while its asset lives.
    TestDriver* driver = new TestDriver;
    NoteAsset* note = driver->Load("Notes/First.txt");
    ASSERT_NE(note, nullptr);
    driver->Release();
    // The asset is still whole and usable, and forgot the driver.
    EXPECT_TRUE(Object::IsLive(note));
    EXPECT_EQ(note->text, "first");
    // With the pointer cleared, the release below has no destroyed driver to call.
    EXPECT_EQ(note->driver, nullptr);
    note->Release();
    EXPECT_EQ(Asset::CountLiveAssets(), livebefore);
}

TEST_F(AssetTest, DriverGoneBeforeUnmanagedAssets)
{
    TestDriver* driver = new TestDriver;
    NoteAsset* cached = driver->Load("Notes/First.txt");
    NoteAsset* unmanaged = driver->Load("Notes/First.txt", Asset::Unmanaged);
    ASSERT_NE(unmanaged, nullptr);
    // Although uncached, the asset points at its driver, so the driver's end must clear this
    // pointer as well as those of cached assets.
    EXPECT_EQ(unmanaged->driver, driver);
    driver->Release();
    // Neither reaches back into the destroyed driver when released.
    EXPECT_EQ(unmanaged->driver, nullptr);
    EXPECT_EQ(cached->driver, nullptr);
    EXPECT_EQ(unmanaged->text, "first");
    unmanaged->Release();
    cached->Release();
    EXPECT_EQ(Asset::CountLiveAssets(), livebefore);
}

TEST_F(AssetTest, AnAssetHasOneDriver)
{
    // An asset cached by a second driver leaves the first one, which then
    // never holds a pointer to it once it is destroyed.
    TestDriver* first = new TestDriver;
    TestDriver second;
    NoteAsset* note = first->Load("Notes/First.txt");
    ASSERT_NE(note, nullptr);
    // The key is given in lower case, the form in which lookups find it.
    second.AddAsset(String::Lower(note->path), note);
    EXPECT_EQ(note->driver, &second);
    EXPECT_EQ(first->CountAssets(), 0);
    EXPECT_EQ(second.CountAssets(), 1);
    note->Release();
    EXPECT_EQ(second.CountAssets(), 0);
    // The note is gone by now, so a pointer to it left in this driver would dangle here.
    first->Release();
}

TEST_F(AssetTest, IdentityTexts)
{
    // Lives on the stack and ends with the scope, so it must not be released.
    NoteAsset note;
    note.path = "/a/b.txt";
    EXPECT_EQ(note.GetClassName(), "Asset");
    EXPECT_EQ(note.Debug(), "{path=\"/a/b.txt\"}");
    // An empty path keeps the destructor from printing.
    note.path.clear();
}

TEST(Device, DesktopState)
{
    Vec3 a = Device::GetAcceleration();
    EXPECT_EQ(a.x, 0.0f);
    EXPECT_EQ(a.y, 0.0f);
    EXPECT_EQ(a.z, 0.0f);
    EXPECT_EQ(Device::GetOrientation(), 0);
    // Portrait reads back as 1, which shows that the orientation is stored and not a fixed 0.
    Device::SetOrientation(Device::Portrait);
    EXPECT_EQ(Device::GetOrientation(), 1);
    // Negative and larger indices get the same answer as 0: no touch, at position 0.
    for (int i : {-1, 0, 3, 19, 20})
    {
        EXPECT_FALSE(Device::TouchHit(i));
        EXPECT_FALSE(Device::TouchDown(i));
        EXPECT_EQ(Device::TouchX(i), 0.0f);
        EXPECT_EQ(Device::TouchY(i), 0.0f);
    }
}
