// FileSystem and Stream as scripts see them: path functions with their text
// arguments echoed, files written, read back and deleted, folders made,
// copied and deleted (links are not followed, a folder is not copied into
// itself), the byte-exact typed reads and writes, and the refused raw reads
// and writes.

#include "scriptapi/LuaTesting.h"

#include "foundation/FileSystem.h"
#include "foundation/Object.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A script state whose working folder is a fresh temporary folder.
    class FilesScriptTest : public LuaTest
    {
    protected:
        void SetUp() override
        {
            LuaTest::SetUp();
            // The working folder belongs to the whole process. Once it is moved, relative names in
            // the scripts, such as 'data.bin', land in the temporary folder, and RealPath answers
            // with paths below it. If the move fails the test must not run, as it would write and
            // delete files elsewhere.
            ASSERT_EQ(chdir(folder.Path().c_str()), 0);
        }

        // As a member it exists before SetUp moves into it, and it is destroyed only after
        // TearDown has run.
        TempFolder folder;
    };

    using FilesScriptDeathTest = FilesScriptTest;

    // Builds binary text from values of 0 to 255. Zero bytes are kept, whereas text made from a
    // plain literal would end at the first one.
    std::string Bytes(std::initializer_list<int> values)
    {
        std::string bytes;
        for (int value : values) bytes += static_cast<char>(value);
        return bytes;
    }
}

TEST_F(FilesScriptTest, PathFunctionsReturnTheirArgumentsAfterTheirResult)
{
    const std::string dir = folder.Path();
    // A function returns its result first and then its text arguments as they were given:
    // ExtractDir answers with forward slashes but echoes the backslashes. StripAll drops the
    // folder and only the last extension, so 'a/b/c.tar.gz' gives 'c.tar'. A nil path counts as
    // empty text, which RealPath resolves to the working folder and echoes as an empty string.
    // Self is argument #1, so the missing target of CopyFile('a') is #3.
    ExpectLua({
        {"return FileSystem:ExtractExt('a/b.tar.gz')", "gz, a/b.tar.gz"},
        {"return FileSystem:ExtractDir('a\\\\b\\\\c.txt')", "a/b, a\\b\\c.txt"},
        {"return FileSystem:StripDir('a/b/c.txt')", "c.txt, a/b/c.txt"},
        {"return FileSystem:StripExt('a/b.c')", "a/b, a/b.c"},
        {"return FileSystem:StripAll('a/b/c.tar.gz')", "c.tar, a/b/c.tar.gz"},
        {"return FileSystem:RealPath('x/../y/./z')", dir + "/y/z, x/../y/./z"},
        {"return FileSystem:RealPath(nil)", dir + ", "},
        {"return FileSystem:GetDir()", dir},
        {"return FileSystem.File, FileSystem.Dir, rawget(FileSystem, 'File')", "1, 2, nil"},
        {"return FileSystem:CopyFile('a')", "error: error in function 'CopyFile'.\n     argument #3 is '[no object]'; "
                                            "'string' expected.\n"},
        {"return FileSystem.GetDir()", "error: error in function 'GetDir'.\n     argument #1 is '[no object]'; "
                                       "'FileSystem' expected.\n"},
    });
    // SetDir changes the working folder.
    std::filesystem::create_directory(folder.Path("sub"));
    // The three calls depend on each other: GetDir must show the folder just entered, and the last
    // name is looked up from inside sub.
    EXPECT_EQ(Lua("return FileSystem:SetDir('sub')"), "true, sub");
    EXPECT_EQ(Lua("return FileSystem:GetDir()"), folder.Path("sub"));
    EXPECT_EQ(Lua("return FileSystem:SetDir('no such folder')"), "false, no such folder");
}

TEST_F(FilesScriptTest, AFileIsWrittenReadBackAndDeleted)
{
    // The stream stays open in the global out, so the rows below go on writing at the position the
    // row before them left.
    ASSERT_EQ(Lua("out, name = FileSystem:WriteFile('data.bin') return tolua.type(out), name, out:GetPos()"),
              "Stream, data.bin, 0");
    // The position adds up as follows: the line with its two end bytes takes 5, 'xy' with its
    // closing zero 3, three single bytes 3, two shorts 4, two ints and a float 12, and the raw
    // writes 3 + 8, which makes 38. A count of 0 writes nothing, even with text given. Once
    // Release returns 0 the stream is gone and its value is refused as self.
    ExpectLua({
        {"return out:WriteLine('abc')", "abc"},
        {"return out:WriteString('xy')", "xy"},
        {"out:WriteUChar(300) out:WriteUChar(2.9) out:WriteUChar(-1)", ""},
        {"out:WriteUShort(65541) out:WriteUShort(-1)", ""},
        {"out:WriteInt(-2) out:WriteInt(-1) out:WriteFloat(1.5)", ""},
        {"return out:Write('hello', 3)", ""},
        {"out:Write('lo world', 8)", ""},
        {"out:Write('', 0) out:Write('tail', 0)", ""},
        {"return out:GetPos(), out:GetSize()", "38, 38"},
        {"return out:Release()", "0"},
        {"return out:GetPos()", "error: invalid 'self' in function 'GetPos'"},
    });
    // The file is compared after the stream was released. Integers are stored low byte first and
    // wrap to their width: 300 - 256 = 44, 65541 - 65536 = 5, and -1 fills the bytes with 255. The
    // float 1.5 is 0x3FC00000, so its last two bytes are 0xC0 and 0x3F.
    EXPECT_EQ(folder.Get("data.bin"), "abc\r\nxy" + Bytes({0, 44, 2, 255, 5, 0, 255, 255, 0xFE, 255, 255, 255, 255,
                                                              255, 255, 255, 0, 0, 0xC0, 0x3F}) +
                                          "hello world");

    // The reads follow the layout written above. After the line (5 bytes) and the string with its
    // zero (3), three single bytes end at 11, two shorts at 15 and an int at 19. The bytes of -2
    // at 15 are then read in two ways: unsigned as 4294967294, and as the shorts -2 and 65535.
    // ReadString without a count stops at a zero byte or at the end of the file. EOF is true as
    // soon as the last byte is read, without a failed read first, and reading text there gives an
    // empty string.
    ExpectLua({
        {"input = FileSystem:ReadFile('data.bin') return input:GetSize(), input:EOF()", "38, false"},
        {"return input:ReadLine()", "abc"},
        {"return input:ReadString()", "xy"},
        {"return input:ReadUChar(), input:ReadUChar(), input:ReadUChar(), input:GetPos()", "44, 2, 255, 11"},
        {"return input:ReadShort(), input:ReadUShort()", "5, 65535"},
        {"return input:ReadUInt(), input:GetPos()", "4294967294, 19"},
        {"input:Seek(19) return input:ReadInt(), input:ReadFloat()", "-1, 1.5"},
        {"input:Seek(15) return input:ReadShort(), input:ReadUShort()", "-2, 65535"},
        {"input:Seek(27) return input:ReadString(2), input:ReadString(), input:EOF()", "he, llo world, true"},
        {"input:Seek(37) return input:ReadUChar(), input:EOF()", "100, true"},
        {"return input:ReadString(), input:ReadLine()", ", "},
        {"input:Release() return FileSystem:DeleteFile('data.bin')", "true, data.bin"},
        {"return FileSystem:GetFileType('data.bin'), FileSystem:ReadFile('data.bin')", "0, nil, data.bin"},
    });
    // Asked of the standard library, so the check does not rest on the engine's own report.
    EXPECT_FALSE(std::filesystem::exists(folder.Path("data.bin")));

    // A file opened for reading and writing keeps what it does not overwrite.
    folder.Put("both.bin", "0123456789");
    // Reading and writing share one position: the write at 4 replaces '4' with 'A' (65), and the
    // next read gives '5' (53). ReadLine takes the rest of the file when there is no line end. A
    // missing file gives nil followed by the name.
    ExpectLua({
        {"both = FileSystem:OpenFile('both.bin') both:Seek(4) both:WriteUChar(65) return both:ReadUChar()", "53"},
        {"both:Seek(0) return both:ReadLine(), both:Release()", "0123A56789, 0"},
        {"return FileSystem:OpenFile('missing.bin')", "nil, missing.bin"},
    });
}

TEST_F(FilesScriptTest, RawReadsAreRefusedAndWritesTakeAString)
{
    ASSERT_EQ(Lua("s = FileSystem:WriteFile('raw.bin') return tolua.type(s)"), "Stream");
    // The start shared by the messages for a refused Read; each row adds the type it passed.
    const std::string readError = "error: error in function 'Read'.\n     argument #2 is ";
    // A refused call writes nothing: the first accepted write brings the size to just 3. Read is
    // refused whatever is passed as buffer, even with a count of 0. Write takes a real string
    // only, so the number 12 is not turned into text, and the count may not exceed the length. A
    // zero byte inside the string counts like any other, and a count of 2.9 is cut to 2, giving 3
    // + 2 = 5 bytes.
    ExpectLua({
        {"s:Read(nil, 4)", readError + "'nil'; 'buffer of known size' expected.\n"},
        {"s:Read(s, 4)", readError + "'Stream'; 'buffer of known size' expected.\n"},
        {"s:Read(FileSystem, 0)", readError + "'class FileSystem'; 'buffer of known size' expected.\n"},
        {"Stream.Read()", "error: error in function 'Read'.\n     argument #1 is '[no object]'; 'Stream' expected.\n"},
        {"s:Write('abc', 4)", "error: error in function 'Write'.\n     argument #3 is 'number'; 'count of at most 3' "
                              "expected.\n"},
        {"s:Write(nil, 0)", "error: error in function 'Write'.\n     argument #2 is 'nil'; 'string' expected.\n"},
        {"s:Write(12, 1)", "error: error in function 'Write'.\n     argument #2 is 'number'; 'string' expected.\n"},
        {"s:Write(s, 4)", "error: error in function 'Write'.\n     argument #2 is 'Stream'; 'string' expected.\n"},
        {"s:Write('abc')", "error: error in function 'Write'.\n     argument #3 is '[no object]'; 'number' "
                           "expected.\n"},
        {"s:Write('abc', 1, 2)", "error: error in function 'Write'.\n     argument #4 is 'number'; '[no object]' "
                                 "expected.\n"},
        {"Stream.Write(nil, 'abc', 1)", "error: invalid 'self' in function 'Write'"},
        {"s:Write('a\\0b', 3) return s:GetSize()", "3"},
        {"s:Write('abc', 2.9) return s:GetSize(), s:Release()", "5, 0"},
    });
    // The length is given because the expected text has a zero byte in it, at which a plain
    // literal would end.
    EXPECT_EQ(folder.Get("raw.bin"), std::string("a\0bab", 5));
}

// Googletest runs suites whose name ends in DeathTest before the others, which is why this test
// goes by the alias and not by the fixture's own name.
TEST_F(FilesScriptDeathTest, StreamErrorsInsideAScriptCallEndTheProcess)
{
    folder.Put("short.bin", "x");
    // The first script reads a second byte from a file of one. The second passes a count of -1,
    // which is not above the string's length and so gets past the wrapper's check and is refused
    // by the stream itself.
    for (const char* code : {"local s = FileSystem:ReadFile('short.bin') s:ReadUChar() s:ReadUChar()",
                             "local s = FileSystem:WriteFile('w.bin') s:Write('abc', -1)"})
    {
        // The script runs in a child process, so its exit with code 1 does not end the test run.
        // The pattern accepts either message for either script; the code is printed to tell which
        // one failed.
        EXPECT_EXIT(ExecuteDying(code), ::testing::ExitedWithCode(1), "Error: (Stream read error|Illegal stream write size)\\.")
            << code;
    }
}

TEST_F(FilesScriptTest, FileOperationsReportByTheirResults)
{
    folder.Put("a.txt", "12345");
    // Lua keeps only the first value of a call that is not last in a list, so the echoed names
    // come from the last call alone. The rows build on each other: b.txt is copied from a.txt and
    // renamed to c.txt, and x/y/z becomes x/w and then x/v. Both rename functions accept files and
    // folders alike. CreateDir needs its flag to make missing parents, and with it an existing
    // folder counts as success.
    ExpectLua({
        {"return FileSystem:GetFileSize('a.txt'), FileSystem:GetFileSize('none.txt')", "5, -1, none.txt"},
        {"return FileSystem:GetFileType('a.txt'), FileSystem:GetFileType('.'), FileSystem:GetFileType('none')",
         "1, 2, 0, none"},
        {"return FileSystem:GetFileTime('a.txt') > 1000000000", "true"},
        {"return FileSystem:GetFileTime('none.txt')", "0, none.txt"},
        {"return FileSystem:CopyFile('a.txt', 'b.txt')", "true, a.txt, b.txt"},
        {"return FileSystem:CopyFile('none.txt', 'c.txt')", "false, none.txt, c.txt"},
        {"return FileSystem:RenameFile('b.txt', 'c.txt')", "true, b.txt, c.txt"},
        {"return FileSystem:CreateFile('empty.txt'), FileSystem:GetFileSize('empty.txt')", "true, 0, empty.txt"},
        {"return FileSystem:CreateDir('x/y/z')", "false, x/y/z"},
        {"return FileSystem:CreateDir('x/y/z', true), FileSystem:GetFileType('x/y/z')", "true, 2, x/y/z"},
        {"return FileSystem:CreateDir('x/y/z', true)", "true, x/y/z"},
        {"return FileSystem:RenameDir('x/y/z', 'x/w')", "true, x/y/z, x/w"},
        {"return FileSystem:RenameFile('x/w', 'x/v'), FileSystem:GetFileType('x/v')", "true, 2, x/v"},
        {"return FileSystem:RenameDir('c.txt', 'd.txt'), FileSystem:RenameFile('d.txt', 'c.txt')",
         "true, true, d.txt, c.txt"},
        // Only an empty folder is deleted, whatever the flag.
        {"return FileSystem:DeleteDir('x')", "false, x"},
        {"return FileSystem:DeleteDir('x', true), FileSystem:GetFileType('x/v')", "false, 2, x/v"},
        {"return FileSystem:DeleteDir('x/y', true), FileSystem:GetFileType('x/y')", "true, 0, x/y"},
    });
    // The text has come through one copy and three renames unchanged.
    EXPECT_EQ(folder.Get("c.txt"), "12345");
    EXPECT_FALSE(std::filesystem::exists(folder.Path("b.txt")));
}

TEST_F(FilesScriptTest, FolderTreesAreCopiedWithoutFollowingLinksToFoldersAndNeverDeleted)
{
    folder.Put("tree/one.txt", "1");
    folder.Put("tree/sub/two.txt", "22");
    // A link to a folder outside the tree, and one to a file outside it.
    folder.Put("outside/keep.txt", "keep");
    // The two links differ in what is expected of them: the one to a folder is left out of a copy,
    // the one to a file is replaced by the file's content.
    std::filesystem::create_directory_symlink(folder.Path("outside"), folder.Path("tree/sub/link"));
    std::filesystem::create_symlink(folder.Path("outside/keep.txt"), folder.Path("tree/filelink"));

    // Copying a folder below itself would make the walk meet its own output. The fourth row hides
    // that case behind a link: tree/sub/link/deeper is really outside/deeper, which lies inside
    // the folder the link names.
    ExpectLua({
        {"return FileSystem:CopyDir('tree', 'copy')", "true, tree, copy"},
        // Into itself or below itself: refused, and nothing is made.
        {"return FileSystem:CopyDir('tree', 'tree/sub/inner')", "false, tree, tree/sub/inner"},
        {"return FileSystem:CopyDir('tree', 'tree')", "false, tree, tree"},
        {"return FileSystem:CopyDir('tree/sub/link', 'tree/sub/link/deeper')", "false, tree/sub/link, tree/sub/link/deeper"},
        {"return FileSystem:CopyDir('none', 'other')", "false, none, other"},
    });
    EXPECT_EQ(folder.Get("copy/one.txt"), "1");
    EXPECT_EQ(folder.Get("copy/sub/two.txt"), "22");
    // symlink_status looks at the entry itself and does not follow it, so a link copied as a link
    // would be noticed even if its target were missing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder.Path("copy/sub/link"))));
    // A link to a file is copied as the file.
    EXPECT_EQ(folder.Get("copy/filelink"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(folder.Path("copy/filelink"))));
    // Both refusals must come before any folder is made, including the one that would have
    // appeared behind the link.
    EXPECT_FALSE(std::filesystem::exists(folder.Path("tree/sub/inner")));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("outside/deeper")));

    // No folder that holds anything is deleted, and a link to a folder is
    // no folder.
    ExpectLua({
        {"return FileSystem:DeleteDir('tree/sub/link', true)", "false, tree/sub/link"},
        {"return FileSystem:DeleteDir('tree', true)", "false, tree"},
    });
    // A refused delete must not have removed part of the tree on its way, so the files, the link
    // and the link's target are each looked up again.
    EXPECT_EQ(folder.Get("tree/one.txt"), "1");
    EXPECT_EQ(folder.Get("tree/sub/two.txt"), "22");
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(folder.Path("tree/sub/link"))));
    EXPECT_EQ(folder.Get("outside/keep.txt"), "keep");
}
