/*
 * Checks FileSystem against real files in a temporary working directory: path arithmetic,
 * case-insensitive lookup, streams, copying, renaming, deleting, aliases and the application data
 * folder. Tests mostly prepare files with Put, act through FileSystem with relative or rooted
 * paths, then read the result back with Get, so the outcome is judged by what is on disk as well
 * as by the return value. Several tests are chains in which a step relies on the files left by the
 * one before, so steps can't be reordered freely.
 */
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quorvane;

namespace
{
    // Runs each test inside a fresh temporary folder that is the working
    // directory, and puts everything back afterwards.
    class FileSystemTest : public ::testing::Test
    {
    protected:
        void Put(const std::string& path, const std::string& text) { folder.Put(path, text); }
        std::string Get(const std::string& path) { return folder.Get(path); }

        // Takes ownership of the listing, so callers can pass LoadDir's result straight in. A null
        // listing becomes the single name "<null>", which makes a comparison fail readably instead
        // of crashing. Names are sorted because the order in which a folder is read is not fixed.
        static std::vector<std::string> Sorted(Directory* listing)
        {
            std::unique_ptr<Directory> owned(listing);
            if (!owned) return {"<null>"};
            std::vector<std::string> names(*owned);
            std::sort(names.begin(), names.end());
            return names;
        }

        Testing::TempFolder folder{true};
        // Must stay declared after folder: members are initialised in declaration order, and this
        // one refers into it.
        const std::string& dir = folder.Path();
    };
}

TEST_F(FileSystemTest, RealPathTable)
{
    std::string parent = dir.substr(0, dir.rfind('/'));
    // A working directory directly under the root leaves nothing before its last slash, so the
    // parent is the root itself.
    if (parent.empty()) parent = "/";
    int depth = static_cast<int>(std::count(dir.begin(), dir.end(), '/'));
    std::string climb;
    // Builds one "../" more than the working directory has levels. For "/tmp/t" the depth is 2 and
    // the loop adds three, so climb + "x" goes past the root and must give an empty path.
    for (int i = 0; i <= depth; ++i) climb += "../";

    struct Case { std::string in, out; };
    const Case cases[] = {
        {"Scripts/a.lua", dir + "/Scripts/a.lua"},
        {"./Scripts\\a.lua", dir + "/Scripts/a.lua"},
        {"../x", parent + "/x"},
        {"/a/./b/../c", "/a/c"},
        {"/A/B/../c", "/A/c"},       // case is kept
        {"/data/x", "/data/x"},      // rooted paths stay as they are
        {"//data//x/", "/data/x"},
        {"", dir},
        {".", dir},
        {"a//b", dir + "/a/b"},
        {"a/..", dir},
        {"/", "/"},
        {"/..", ""},                 // climbs above the root
        {"/a/../..", ""},
        {climb + "x", ""},
        {"a/../" + climb, ""},
    };
    // An empty result means there is no such path. It is distinct from "/", which is what the root
    // itself gives.
    for (const Case& c : cases) EXPECT_EQ(FileSystem::RealPath(c.in), c.out) << "RealPath(\"" << c.in << "\")";
}

TEST_F(FileSystemTest, IsInFolderTable)
{
    struct Case
    {
        std::string path, folder;
        bool inside;
    };
    // Both arguments are judged as real paths, so "a/../b" counts as "b", and an empty folder or
    // "." means the working directory. The match must end at a folder boundary: with dir "/tmp/t",
    // the path "/tmp/tx/a" is outside although the text starts alike. Unlike file lookup, this
    // comparison respects case.
    const Case cases[] = {
        {"Shaders/a.shader", ".", true},
        {dir + "/Shaders/a.shader", dir, true},
        {"a/../b", "", true},
        {".", dir, true},                      // the folder itself
        {"../x", dir, false},
        {"a/../../x", ".", false},
        {"/etc/passwd", ".", false},
        {dir + "x/a", dir, false},             // a sibling that starts alike
        {"/a/b", "/", true},
        {"/..", "/", false},                   // no real path
        {"Materials/x.mat", "Materials", true},
        {"materials/x.mat", "Materials", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileSystem::IsInFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST_F(FileSystemTest, PathCuttingTable)
{
    EXPECT_EQ(FileSystem::FixPath("a\\b\\"), "a/b");
    EXPECT_EQ(FileSystem::FixPath("a///b"), "a/b");
    EXPECT_EQ(FileSystem::FixPath(""), "");
    EXPECT_EQ(FileSystem::FixPath("/"), "/");

    // ExtractExt takes all that follows the last dot, even when that dot belongs to a folder name,
    // so callers can get a slash in the result.
    EXPECT_EQ(FileSystem::ExtractExt("dir.v2/file"), "v2/file");
    EXPECT_EQ(FileSystem::ExtractExt("a/b.TGA"), "TGA");
    EXPECT_EQ(FileSystem::ExtractExt("a/b"), "");
    EXPECT_EQ(FileSystem::StripExt("a/b.c"), "a/b");
    EXPECT_EQ(FileSystem::StripExt("abc"), "abc");
    EXPECT_EQ(FileSystem::StripDir("a\\b/c.txt"), "c.txt");
    EXPECT_EQ(FileSystem::StripDir("c.txt"), "c.txt");
    // Only the last extension goes: "a/b/c.tar.gz" loses its folders and ".gz" but keeps ".tar".
    EXPECT_EQ(FileSystem::StripAll("a/b/c.tar.gz"), "c.tar");
    EXPECT_EQ(FileSystem::ExtractDir("a\\b\\c"), "a/b");
    EXPECT_EQ(FileSystem::ExtractDir("abc"), "");

    Testing::CapturePrint log;
    // When the last dot lies before a separator there is no extension to strip. StripExt then
    // returns the path unchanged, backslash included, and prints one line: the first text for a
    // forward slash, the second for a backslash.
    EXPECT_EQ(FileSystem::StripExt("dir.v2/file"), "dir.v2/file");
    EXPECT_EQ(FileSystem::StripExt("a.b\\c"), "a.b\\c");
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0], "WTF?");
    EXPECT_EQ(log.Lines()[1], "WTF2?");
}

TEST_F(FileSystemTest, WorkingDirectory)
{
    EXPECT_EQ(FileSystem::GetDir(), dir);
    Put("sub/x.txt", "x");
    EXPECT_TRUE(FileSystem::SetDir("SUB/")); // found whatever the case
    // GetDir reports the folder's name as it is on disk, not as it was spelled in SetDir.
    EXPECT_EQ(FileSystem::GetDir(), dir + "/sub");
    EXPECT_EQ(FileSystem::ReadText("x.txt"), "x");
    EXPECT_FALSE(FileSystem::SetDir("missing"));
    // A failed SetDir leaves the working directory where it was.
    EXPECT_EQ(FileSystem::GetDir(), dir + "/sub");
}

TEST_F(FileSystemTest, NoWorkingDirectoryGivesNoPath)
{
    // The working directory is removed from under the process.
    Testing::TempFolder gone(true);
    // Linux lets a process remove its own empty working directory; after that, asking for the
    // current directory fails.
    ASSERT_EQ(::rmdir(gone.Path().c_str()), 0);
    Testing::CapturePrint log;
    EXPECT_EQ(FileSystem::GetDir(), "");
    // With no base to resolve against, a relative path must give nothing. Joining it to an empty
    // base would turn "save.dat" into "/save.dat" at the root.
    for (const char* relative : {"save.dat", "./save.dat", "", "."})
        EXPECT_EQ(FileSystem::RealPath(relative), "") << "RealPath(\"" << relative << "\")";
    EXPECT_EQ(FileSystem::RealPath("/data/x"), "/data/x"); // rooted paths need none
    EXPECT_TRUE(log.Contains("Warning: Failed to get current directory.  Check directory permissions."));
}

TEST_F(FileSystemTest, ReadWriteAndQueries)
{
    Stream* out = FileSystem::WriteFile("notes.txt");
    ASSERT_NE(out, nullptr);
    out->WriteLine("hello");
    out->WriteInt(42);
    out->Release();
    // WriteLine ends with CR LF and WriteInt stores four bytes, lowest first, so 42 is '*' and
    // three zeros: 5 + 2 + 4 = 11 bytes. The explicit length keeps the zeros, which would
    // otherwise end the string.
    EXPECT_EQ(Get("notes.txt"), std::string("hello\r\n*\0\0\0", 11));

    Stream* in = FileSystem::ReadFile(dir + "/notes.txt");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->GetSize(), 11);
    // ReadLine consumes both line-end bytes without returning them, so the integer that follows is
    // read from the right offset.
    EXPECT_EQ(in->ReadLine(), "hello");
    EXPECT_EQ(in->ReadInt(), 42);
    in->Release();

    EXPECT_EQ(FileSystem::GetFileType("notes.txt"), FileSystem::File);
    EXPECT_EQ(FileSystem::GetFileType("."), FileSystem::Dir);
    EXPECT_EQ(FileSystem::GetFileType("missing"), FileSystem::None);
    EXPECT_EQ(FileSystem::GetFileSize("notes.txt"), 11);
    // A missing file gives -1, because 0 is a valid size for an empty file.
    EXPECT_EQ(FileSystem::GetFileSize("missing"), -1);
    EXPECT_EQ(FileSystem::GetFileTime("missing"), 0);
    EXPECT_GT(FileSystem::GetFileTime("notes.txt"), 1500000000);
    EXPECT_EQ(FileSystem::ReadFile("missing"), nullptr);
    EXPECT_EQ(FileSystem::ReadFile("."), nullptr); // a folder is no file
    EXPECT_EQ(FileSystem::ReadText("missing"), "");

    // Binary text survives whole, zero bytes included.
    Put("bin", std::string("a\0b", 3));
    EXPECT_EQ(FileSystem::ReadText("bin"), std::string("a\0b", 3));

    // Opened for reading and writing: the file keeps its bytes.
    Stream* both = FileSystem::OpenFile(dir + "/bin");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->GetSize(), 3);
    both->Seek(1);
    // Overwrites just the byte at offset 1, so "a\0b" becomes "aBb" with its length unchanged.
    both->WriteUChar('B');
    both->Release();
    EXPECT_EQ(Get("bin"), std::string("aBb", 3));

    EXPECT_TRUE(FileSystem::SetFileMode(dir + "/bin", 0600));
    // The mask keeps only the permission bits for the comparison.
    EXPECT_EQ(FileSystem::GetFileMode("bin") & 0777, 0600);
    EXPECT_EQ(FileSystem::GetFileMode("missing"), 0);
}

TEST_F(FileSystemTest, FileOperations)
{
    EXPECT_TRUE(FileSystem::CreateFile("empty"));
    EXPECT_EQ(FileSystem::GetFileSize("empty"), 0);

    Put("a.txt", "alpha");
    EXPECT_TRUE(FileSystem::CopyFile("a.txt", "b.txt"));
    EXPECT_EQ(Get("b.txt"), "alpha");
    EXPECT_FALSE(FileSystem::CopyFile("missing", "c.txt"));
    // CopyFile doesn't create the missing folder of its target.
    EXPECT_FALSE(FileSystem::CopyFile("a.txt", "nofolder/c.txt"));
    // A copy onto itself must not empty the file.
    EXPECT_FALSE(FileSystem::CopyFile("a.txt", "./a.txt"));
    // Both names lead to one file, so opening the target for writing would truncate the source
    // before it was read.
    EXPECT_EQ(Get("a.txt"), "alpha");

    EXPECT_TRUE(FileSystem::RenameFile("b.txt", "c.txt"));
    EXPECT_EQ(Get("c.txt"), "alpha");
    EXPECT_EQ(FileSystem::GetFileType("b.txt"), 0);
    EXPECT_TRUE(FileSystem::DeleteFile("c.txt"));
    // The file is already gone, and deleting a missing file is reported as failure.
    EXPECT_FALSE(FileSystem::DeleteFile("c.txt"));

    EXPECT_TRUE(FileSystem::CreateDir("d"));
    EXPECT_FALSE(FileSystem::DeleteFile("d")); // folders are not files
    Put("d/inside.txt", "in");

    // Either rename takes whatever is there, a folder or a file.
    using Rename = bool (*)(const std::string&, const std::string&);
    struct Case
    {
        const char* what;
        Rename rename;
        const char* from;
        const char* to;
        int type;
    };
    // Rows run in order and feed each other: the folder goes d, e, f, and the file goes a.txt,
    // g.txt and back to a.txt. The checks after the loop rely on those final names.
    const Case renames[] = {
        {"folder by RenameDir", &FileSystem::RenameDir, "d", "e", FileSystem::Dir},
        {"folder by RenameFile", &FileSystem::RenameFile, "e", "f", FileSystem::Dir},
        {"file by RenameDir", &FileSystem::RenameDir, "a.txt", "g.txt", FileSystem::File},
        {"file by RenameFile", &FileSystem::RenameFile, "g.txt", "a.txt", FileSystem::File},
    };
    for (const Case& c : renames)
    {
        EXPECT_TRUE(c.rename(c.from, c.to)) << c.what;
        EXPECT_EQ(FileSystem::GetFileType(c.from), 0) << c.what;
        EXPECT_EQ(FileSystem::GetFileType(c.to), c.type) << c.what;
    }
    EXPECT_EQ(Get("f/inside.txt"), "in");
    EXPECT_EQ(Get("a.txt"), "alpha");
    EXPECT_FALSE(FileSystem::RenameFile("missing", "h"));
    EXPECT_FALSE(FileSystem::RenameDir("missing", "h"));

    // Only an empty folder is deleted, whatever the flag.
    for (bool recursive : {false, true})
    {
        EXPECT_FALSE(FileSystem::DeleteDir("f", recursive)) << recursive;
        EXPECT_EQ(Get("f/inside.txt"), "in") << recursive;
    }
    EXPECT_TRUE(FileSystem::DeleteFile("f/inside.txt"));
    // Succeeds because the folder has just been emptied; the flag plays no part.
    EXPECT_TRUE(FileSystem::DeleteDir("f", true));
    EXPECT_EQ(FileSystem::GetFileType("f"), 0);
    EXPECT_FALSE(FileSystem::DeleteDir("a.txt"));
    EXPECT_EQ(Get("a.txt"), "alpha");
}

TEST_F(FileSystemTest, CaseInsensitiveLookup)
{
    Put("Data/Textures/Wall.TGA", "pixels");
    EXPECT_EQ(FileSystem::ReadText("data/textures/wall.tga"), "pixels");
    EXPECT_EQ(FileSystem::GetFileType("DATA/TEXTURES"), FileSystem::Dir);
    EXPECT_EQ(FileSystem::GetFileSize("data/TEXTURES/wall.tga"), 6);
    // The folder is found whatever its case, but the names in the listing keep the case they have
    // on disk.
    EXPECT_EQ(Sorted(FileSystem::LoadDir("data")), std::vector<std::string>{"Textures"});
    // A file in the middle of a path can't contain anything, so the lookup finds nothing.
    EXPECT_EQ(FileSystem::GetFileType("data/textures/wall.tga/x"), 0);

    // Writing into an existing folder of another case uses that folder; an
    // existing file of another case is the file written.
    Stream* out = FileSystem::WriteFile("DATA/new.txt");
    ASSERT_NE(out, nullptr);
    out->WriteString("n");
    out->Release();
    // WriteString also writes the terminating zero, so "n" takes two bytes.
    EXPECT_EQ(Get("Data/new.txt"), std::string("n\0", 2));
    out = FileSystem::WriteFile("data/textures/WALL.tga");
    ASSERT_NE(out, nullptr);
    out->Release();
    // Opening for writing emptied the existing Wall.TGA, which shows that no second file was made
    // under the other spelling.
    EXPECT_EQ(Get("Data/Textures/Wall.TGA"), "");

    // With several matches the exact name wins.
    Put("Data/new.TXT", "other");
    EXPECT_EQ(FileSystem::ReadText("Data/new.txt"), std::string("n\0", 2));
    // Neither name matches exactly. "new.TXT" is chosen over "new.txt" because upper-case letters
    // come before lower-case ones in byte order.
    EXPECT_EQ(FileSystem::ReadText("Data/NEW.TXT"), "other"); // the first by byte order
}

TEST_F(FileSystemTest, CaseInsensitiveLookupSeesFolderChanges)
{
    // Folder listings may be kept between look-ups once the folders have
    // been left alone for a while; every change must still be seen.
    Put("Old/Alpha.txt", "a");
    // Lets the folders age by more than a second, so the lookups below can use kept listings;
    // without the wait the test might never exercise them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(FileSystem::ReadText("old/alpha.txt"), "a");
    EXPECT_EQ(FileSystem::ReadText("old/ALPHA.TXT"), "a");
    // This miss matters for the next step: it must not be remembered once Beta.txt exists.
    EXPECT_EQ(FileSystem::GetFileType("old/beta.txt"), FileSystem::None);

    // A file added, one renamed to another case, then removed.
    Put("Old/Beta.txt", "b");
    EXPECT_EQ(FileSystem::ReadText("old/beta.txt"), "b");
    // Renames through the system call, so FileSystem gets no notice and has to detect the change
    // from the disk.
    ASSERT_EQ(::rename(folder.Path("Old/Alpha.txt").c_str(), folder.Path("Old/ALPHA.TXT").c_str()), 0);
    EXPECT_EQ(FileSystem::ReadText("old/alpha.txt"), "a");
    EXPECT_TRUE(FileSystem::DeleteFile("Old/ALPHA.TXT"));
    EXPECT_EQ(FileSystem::ReadText("old/alpha.txt"), "");
    EXPECT_EQ(FileSystem::GetFileType("old/alpha.txt"), FileSystem::None);

    // The folder replaced by another of another case, and the modification
    // time of the folder holding it put back as it was (as copying tools that
    // keep times do).
    struct stat before;
    ASSERT_EQ(::stat(dir.c_str(), &before), 0);
    std::filesystem::remove_all(folder.Path("Old"));
    Put("OLD/Gamma.txt", "g");
    // utimensat takes the access time first and the modification time second.
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
    // With the old modification time back in place, that time alone can't reveal the swap. A kept
    // listing would still lead to "Old", which no longer exists, so both the old file must be gone
    // and the new one found.
    EXPECT_EQ(FileSystem::ReadText("old/beta.txt"), "");
    EXPECT_EQ(FileSystem::ReadText("old/gamma.txt"), "g");
}

TEST_F(FileSystemTest, Listing)
{
    Put("l/one.txt", "1");
    Put("l/two/x", "2");
    // A listing holds the direct entries only: the folder "two" is named, the file inside it is
    // not.
    EXPECT_EQ(Sorted(FileSystem::LoadDir("l")), (std::vector<std::string>{"one.txt", "two"}));
    EXPECT_EQ(Sorted(FileSystem::LoadDir(dir + "/l/two/")), std::vector<std::string>{"x"});
    EXPECT_EQ(FileSystem::LoadDir("missing"), nullptr);
    // A file is not an empty folder, so it gives null just as a missing path does.
    EXPECT_EQ(FileSystem::LoadDir("l/one.txt"), nullptr);
}

TEST_F(FileSystemTest, CreateDirRecursive)
{
    EXPECT_FALSE(FileSystem::CreateDir("a/b")); // the parent is missing
    EXPECT_TRUE(FileSystem::CreateDir("a/b", true));
    EXPECT_EQ(FileSystem::GetFileType("a/b"), FileSystem::Dir);
    EXPECT_TRUE(FileSystem::CreateDir(dir + "/a/b", true)); // existing: still true
    Put("file", "f");
    // Creating parents can't turn an existing file into a folder, so the call fails even with the
    // flag.
    EXPECT_FALSE(FileSystem::CreateDir("file/sub", true));
}

TEST_F(FileSystemTest, CopyDir)
{
    Put("src/one.txt", "1");
    Put("src/sub/two.txt", "22");
    // The parent "out" doesn't exist yet, so CopyDir has to create the folders above its target
    // too.
    EXPECT_TRUE(FileSystem::CopyDir("src", "out/copy"));
    EXPECT_EQ(Get("out/copy/one.txt"), "1");
    EXPECT_EQ(Get("out/copy/sub/two.txt"), "22");
    EXPECT_FALSE(FileSystem::CopyDir("missing", "out2"));

    // Never into itself or below itself.
    EXPECT_FALSE(FileSystem::CopyDir("src", "src"));
    // A target below the source would itself become part of what is being copied, so the copy
    // could go on without end.
    EXPECT_FALSE(FileSystem::CopyDir("src", "src/sub/deeper"));
    EXPECT_FALSE(FileSystem::CopyDir("src", "SRC/inner")); // the same folder by case
    // The refusal has to come before anything is created, so no part of the target may be left
    // behind.
    EXPECT_EQ(FileSystem::GetFileType("src/sub/deeper"), 0);
    ASSERT_EQ(symlink((dir + "/src").c_str(), (dir + "/alias").c_str()), 0);
    // Comparing path texts would miss this one: "alias/inner" looks unrelated to "src" until the
    // link is resolved.
    EXPECT_FALSE(FileSystem::CopyDir("src", "alias/inner")); // the same folder by a link
    EXPECT_EQ(FileSystem::GetFileType("src/inner"), 0);
}

TEST_F(FileSystemTest, LinksToFilesAreCopiedAndNoLinkIsFollowedIntoAFolder)
{
    Put("keep/precious.txt", "p");
    Put("tree/file.txt", "f");
    Put("tree/sub/deep.txt", "d");
    // Sets up one link of each sort: to a folder outside the tree, to the tree itself, to a file,
    // and to a target that doesn't exist.
    ASSERT_EQ(symlink((dir + "/keep").c_str(), (dir + "/tree/link").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/tree").c_str(), (dir + "/tree/loop").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/keep/precious.txt").c_str(), (dir + "/tree/filelink").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (dir + "/tree/dangling").c_str()), 0);
    // symlink_status looks at the link itself instead of following it, so the test also works for
    // dangling links.
    auto isLink = [this](const std::string& path) {
        return std::filesystem::is_symlink(std::filesystem::symlink_status(dir + "/" + path));
    };

    // A link to a file is copied as the file; links to folders (the loop
    // would never end) and dangling links are skipped.
    EXPECT_TRUE(FileSystem::CopyDir("tree", "copy"));
    EXPECT_EQ(Get("copy/file.txt"), "f");
    EXPECT_EQ(Get("copy/sub/deep.txt"), "d");
    EXPECT_EQ(Get("copy/filelink"), "p");
    // The content alone would read the same through a link, so this makes sure a regular file was
    // written.
    EXPECT_FALSE(isLink("copy/filelink"));
    // A plain exists() follows links and would report a copied dangling link as absent, so the
    // link status is asked for instead.
    for (const char* skipped : {"copy/link", "copy/loop", "copy/dangling"})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir + "/" + skipped))) << skipped;

    // Deleting a folder that holds anything keeps it all, whatever the flag.
    for (bool recursive : {false, true})
    {
        EXPECT_FALSE(FileSystem::DeleteDir("tree", recursive)) << recursive;
        EXPECT_FALSE(FileSystem::DeleteDir("tree/sub", recursive)) << recursive;
        EXPECT_EQ(Get("tree/file.txt"), "f");
        EXPECT_EQ(Get("tree/sub/deep.txt"), "d");
        // The links must survive the refused deletions as well, not only the regular files.
        for (const char* link : {"tree/link", "tree/loop", "tree/filelink", "tree/dangling"})
            EXPECT_TRUE(isLink(link)) << link;
    }

    // A link to a folder is not deleted as a folder, even an empty one.
    Put("empty/.placeholder", "");
    // Put needs a file to create the folder; deleting that file leaves the folder empty, so only
    // the link can be the reason for the refusal below.
    ASSERT_TRUE(FileSystem::DeleteFile("empty/.placeholder"));
    ASSERT_EQ(symlink((dir + "/empty").c_str(), (dir + "/ln").c_str()), 0);
    EXPECT_FALSE(FileSystem::DeleteDir("ln", true));
    EXPECT_TRUE(isLink("ln"));
    EXPECT_EQ(FileSystem::GetFileType("empty"), FileSystem::Dir);
    EXPECT_EQ(Get("keep/precious.txt"), "p");
}

TEST_F(FileSystemTest, AliasTable)
{
    Put("real.txt", "real");
    // An alias maps a name to another path and is matched without regard to case. No file called
    // Virtual.TXT exists, so the reads below can succeed only through the alias.
    FileSystem::SetAlias("Virtual.TXT", dir + "/real.txt");
    EXPECT_EQ(FileSystem::ReadText("virtual.txt"), "real");
    EXPECT_EQ(FileSystem::GetFileType("VIRTUAL.txt"), FileSystem::File);
    // Aliases outlive the fixture's folder, so they have to be cleared here to keep later tests
    // unaffected.
    FileSystem::ClearAliases();
    EXPECT_EQ(FileSystem::ReadText("virtual.txt"), "");
}

TEST_F(FileSystemTest, AppDataDir)
{
    // Copies both values into strings, since the pointers from getenv may not survive the setenv
    // and unsetenv calls below.
    std::string oldhome = getenv("HOME") ? getenv("HOME") : "";
    std::string oldxdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";

    setenv("XDG_DATA_HOME", (dir + "/xdg/data").c_str(), 1);
    EXPECT_EQ(FileSystem::GetAppDataDir(), dir + "/xdg/data");
    // Asking for the folder also creates it, including its missing parents.
    EXPECT_EQ(FileSystem::GetFileType(dir + "/xdg/data"), FileSystem::Dir);

    unsetenv("XDG_DATA_HOME");
    setenv("HOME", (dir + "/home").c_str(), 1);
    // Without XDG_DATA_HOME the folder is derived from HOME by adding ".local/share".
    EXPECT_EQ(FileSystem::GetAppDataDir(), dir + "/home/.local/share");
    EXPECT_EQ(FileSystem::GetFileType(dir + "/home/.local/share"), FileSystem::Dir);

    // The XDG convention accepts absolute paths only, so a relative value is passed over and HOME
    // decides again.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(FileSystem::GetAppDataDir(), dir + "/home/.local/share");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    // With neither variable set there is no folder to name, and the result is empty.
    EXPECT_EQ(FileSystem::GetAppDataDir(), "");

    // Puts the environment back for the tests that follow, as it belongs to the whole process.
    if (!oldhome.empty()) setenv("HOME", oldhome.c_str(), 1);
    if (!oldxdg.empty()) setenv("XDG_DATA_HOME", oldxdg.c_str(), 1);
}
