// Script files: ExecuteFile, the engine's dofile and require.

#include "scripting/ScriptTest.h"

#include "foundation/FileSystem.h"
#include "foundation/Object.h"
#include "scripting/Interpreter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quorvane;
using Quorvane::Testing::ScriptTest;
using ScriptFilesTest = ScriptTest;

namespace
{
    // Compares whole lines, so a message that merely contains the text is not counted. The result
    // is 0 when nothing matches, which lets a test tell one report from a repeated one.
    int CountLines(const std::vector<std::string>& lines, const std::string& text)
    {
        int count = 0;
        for (const auto& line : lines)
            if (line == text) ++count;
        return count;
    }
}

// A missing file is still announced before the attempt to read it, and the failure follows as a
// second line. The expected text uses the path as written, so it relies on Temp() being a real
// path already. The stack must end at 1, the size at which only the error handler is left.
TEST_F(ScriptFilesTest, ExecuteFileOfAMissingFile)
{
    std::string path = Temp() + "/missing.lua";
    EXPECT_FALSE(Interpreter::ExecuteFile(path));
    EXPECT_EQ(output.Lines(), (std::vector<std::string>{"Executing file \"" + path + "\"",
                                                        "Error: Failed to read file \"" + path + "\"."}));
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
}

namespace
{
    // A file whose reads stop short of the size it reports when opened: a
    // kernel attribute file reports a whole page and holds a few bytes.
    // Empty when the system has none.
    std::string FindShortReadingFile()
    {
        for (const char* path : {"/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible",
                                 "/sys/kernel/mm/transparent_hugepage/enabled"})
        {
            // The stream can fail to open where the kernel does not offer the attribute; the loop
            // then tries the next candidate.
            std::ifstream in(path, std::ios::binary);
            if (!in) continue;
            // Reads up to the end of the stream without asking for the size, so content holds the
            // bytes really delivered. If 4096 is reported and "0-7\n" is read, the comparison
            // below is 4096 > 4 and the path qualifies.
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (FileSystem::GetFileSize(path) > static_cast<int>(content.size())) return path;
        }
        return "";
    }
}

TEST_F(ScriptFilesTest, AReadErrorFailsTheLoadAndNothingElse)
{
    std::string path = FindShortReadingFile();
    if (path.empty()) GTEST_SKIP() << "no file here whose reads stop short of its size";
    std::string failure = "Error: Failed to read file \"" + path + "\".";
    // Taken before the first load, as the reference for the later checks: a stream object left
    // alive by a failed read would raise the count above it.
    int live = Object::CountLiveObjects();

    EXPECT_FALSE(Interpreter::ExecuteFile(path));
    EXPECT_TRUE(output.Contains(failure));
    EXPECT_EQ(Object::CountLiveObjects(), live) << "the stream is released";
    EXPECT_EQ(Interpreter::GetStackSize(), 1);

    // Not remembered as loaded: require tries again each time.
    output.Clear();
    EXPECT_FALSE(require(path));
    EXPECT_FALSE(require(path));
    // Two calls must give two failure lines. A single one would mean that the first failure had
    // been stored under the key and the second call had not touched the file.
    EXPECT_EQ(CountLines(output.Lines(), failure), 2);

    // Inside a script call the load fails and the script goes on.
    output.Clear();
    EXPECT_TRUE(Interpreter::ExecuteString(
        "assert(dofile('" + path + "') == false and require('" + path + "') == false)\n"
        "local f, message = loadfile('" + path + "')\n"
        "assert(f == nil and message == 'cannot read " + path + "', tostring(message))"));
    // One line comes from dofile and one from require. loadfile prints nothing and hands its
    // message to the script as the second result, so a count of 3 would be wrong here.
    EXPECT_EQ(CountLines(output.Lines(), failure), 2);
    EXPECT_EQ(Object::CountLiveObjects(), live);

    output.Clear();
    // Compiling without running reports a read error as well, although EvaluateFile is silent for
    // a file that does not exist.
    EXPECT_FALSE(Interpreter::EvaluateFile(path));
    EXPECT_TRUE(output.Contains(failure));
    EXPECT_EQ(Object::CountLiveObjects(), live);
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
}

TEST_F(ScriptFilesTest, ExecuteFileRunsTheFileUnderItsRealPath)
{
    // The script records the name of its own chunk, so the test can compare what Lua knows about
    // the source with the path that Write returned.
    std::string path = Write("Sub/Run.lua", "ran = (ran or 0) + 1\nsource = debug.getinfo(1, 'S').source");
    // The detour through ".." and "." must disappear: both the printed line and the chunk name
    // show the resolved path.
    EXPECT_TRUE(Interpreter::ExecuteFile(Temp() + "/Sub/../Sub/./Run.lua"));
    EXPECT_EQ(output.Lines(), std::vector<std::string>{"Executing file \"" + path + "\""});
    EXPECT_EQ(Number("ran"), 1);
    EXPECT_EQ(Text("source"), path) << "the chunk is named by the real path itself";

    // Level 0 keeps error from putting a position in front of the message, so the report is the
    // bare text.
    Write("Sub/Fails.lua", "error('stop here', 0)");
    output.Clear();
    EXPECT_FALSE(Interpreter::ExecuteFile(Temp() + "/Sub/Fails.lua"));
    EXPECT_TRUE(output.Contains("Lua Error: stop here"));
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
}

TEST_F(ScriptFilesTest, RelativeDofileStartsAtTheWorkingFolderWhoeverCalls)
{
    // A script in a sub-folder names files from the game's folder (the
    // working folder), not from its own.
    Write("Sub/inc.lua", "fromSub = (fromSub or 0) + 1");
    // g.lua exists in both folders, and Sub/Sub/inc.lua is a decoy. If names were resolved from
    // the caller's folder, 'g.lua' would run Sub/g.lua and 'Sub/inc.lua' would run
    // Sub/Sub/inc.lua, setting wrongG and wrongInc.
    Write("g.lua", "fromTop = 'yes'");
    Write("Sub/g.lua", "wrongG = 'yes'");
    Write("Sub/Sub/inc.lua", "wrongInc = 'yes'");
    std::string absolute = Write("Elsewhere/abs.lua", "fromAbsolute = 'yes'");
    std::string caller = Write("Sub/caller.lua",
                               "okInc, pathInc = dofile('Sub/inc.lua')\n"
                               "okG = dofile('g.lua')\n"
                               "okAbs = dofile('" + absolute + "')\n"
                               "okMissing, pathMissing = dofile('Sub/absent.lua')\n"
                               "function LoadInc() return dofile('Sub/inc.lua') end");
    // Has to come before the script runs, because the relative names in it, and the one given to
    // ExecuteFile, are resolved against this folder.
    ASSERT_EQ(chdir(Temp().c_str()), 0);
    ASSERT_TRUE(Interpreter::ExecuteFile("Sub/caller.lua"));
    ASSERT_TRUE(Interpreter::ExecuteString("assert(okInc == true and okG == true and okAbs == true)\n"
                                           "assert(okMissing == false)"));
    EXPECT_EQ(Text("pathInc"), "Sub/inc.lua") << "the second result is the argument unchanged";
    EXPECT_EQ(Text("pathMissing"), "Sub/absent.lua");
    EXPECT_EQ(Number("fromSub"), 1);
    EXPECT_EQ(Text("fromTop"), "yes");
    EXPECT_EQ(Text("fromAbsolute"), "yes");
    EXPECT_EQ(Text("wrongG"), "<none>");
    EXPECT_EQ(Text("wrongInc"), "<none>");
    // Each of these lines must appear exactly once: the printed names are the resolved ones, while
    // the script got its own argument back, and no load is repeated.
    for (const std::string& line : {"Executing file \"" + caller + "\"", "Executing file \"" + Temp() + "/Sub/inc.lua\"",
                                    "Executing file \"" + Temp() + "/g.lua\"", "Executing file \"" + absolute + "\"",
                                    "Error: Failed to read file \"" + Temp() + "/Sub/absent.lua\"."})
        EXPECT_EQ(CountLines(output.Lines(), line), 1) << line;

    // The working folder at the time of the call counts, also for a
    // function of that script called later from a string.
    ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
    output.Clear();
    // LoadInc was defined while Temp() was the working folder. Resolving against that folder would
    // find the file, return true and raise fromSub to 2; the lookup in the assets folder fails
    // instead.
    ASSERT_TRUE(Interpreter::ExecuteString("assert(LoadInc() == false)"));
    EXPECT_TRUE(output.Contains("Error: Failed to read file \"" + FileSystem::RealPath("Sub/inc.lua") + "\"."));
    EXPECT_EQ(Number("fromSub"), 1);
}

TEST_F(ScriptFilesTest, RelativeDofileFromAStringStartsAtTheWorkingFolder)
{
    Write("here.lua", "here = 'working folder'");
    ASSERT_EQ(chdir(Temp().c_str()), 0);
    ASSERT_TRUE(Interpreter::ExecuteString("assert(dofile('here.lua'))"));
    EXPECT_EQ(Text("here"), "working folder");
    EXPECT_TRUE(output.Contains("Executing file \"" + Temp() + "/here.lua\""));

    output.Clear();
    // A file that cannot be read is an ordinary false result, so the script reaches its next line
    // and the run as a whole succeeds.
    EXPECT_TRUE(Interpreter::ExecuteString("ok = dofile('absent.lua')\nassert(ok == false)"));
    EXPECT_TRUE(output.Contains("Error: Failed to read file \"" + Temp() + "/absent.lua\"."));

    output.Clear();
    // A wrong argument type is different from a missing file: it raises a script error, which ends
    // the run and makes ExecuteString return false.
    EXPECT_FALSE(Interpreter::ExecuteString("dofile({})"));
    EXPECT_TRUE(output.Contains("error in function 'dofile'."));
}

TEST_F(ScriptFilesTest, RequireRunsAFileOnce)
{
    std::string path = Write("counter.lua", "count = (count or 0) + 1");
    // The second call returns true from the record of loaded files, without running the file. The
    // name comes back as the second result, as with dofile.
    ASSERT_TRUE(Interpreter::ExecuteString(
        "first, name = require('" + path + "')\n"
        "second = require('" + path + "')\n"
        "assert(first == true and second == true and name == '" + path + "')"));
    EXPECT_EQ(Number("count"), 1);
    EXPECT_EQ(CountLines(output.Lines(), "Executing file \"" + path + "\""), 1);

    // A file already run by ExecuteFile counts as loaded.
    std::string other = Write("other.lua", "others = (others or 0) + 1");
    // ExecuteFile and require share one record, so the require below finds the entry and others
    // stays 1.
    ASSERT_TRUE(Interpreter::ExecuteFile(other));
    EXPECT_TRUE(require(other));
    EXPECT_EQ(Number("others"), 1);
}

TEST_F(ScriptFilesTest, RequireLowerCasesOnlyItsKey)
{
    std::string path = Write("Mixed/Case.lua", "cased = (cased or 0) + 1");
    EXPECT_TRUE(require(Temp() + "/Mixed/Case.lua"));
    EXPECT_TRUE(output.Contains("Executing file \"" + path + "\"")) << "opened by its real path";
    output.Clear();
    // Both spellings become the same lower-case key, so the call succeeds without even printing an
    // "Executing file" line.
    EXPECT_TRUE(require(Temp() + "/mixed/CASE.lua"));
    EXPECT_TRUE(output.Lines().empty()) << "same key";
    EXPECT_EQ(Number("cased"), 1);

    // A path in another case finds the file on a case-sensitive disk too.
    Write("Other/Name.lua", "named = true");
    EXPECT_TRUE(require(Temp() + "/other/name.lua"));
    EXPECT_EQ(Text("named"), "<none>") << "named is a boolean";
    EXPECT_TRUE(Interpreter::ExecuteString("assert(named == true)"));
}

TEST_F(ScriptFilesTest, RequireFailsEveryTimeAndForgetsFailures)
{
    std::string missing = Temp() + "/missing.lua";
    EXPECT_FALSE(require(missing));
    EXPECT_FALSE(require(missing));
    EXPECT_EQ(CountLines(output.Lines(), "Error: Failed to read file \"" + missing + "\"."), 2);

    struct Case
    {
        const char* name;
        std::string broken;
    };
    // The three files fail at different stages: one does not compile, one compiles and raises
    // while running, and one starts like a precompiled chunk and is refused.
    const Case cases[] = {
        {"syntax.lua", "x = = 1"},
        {"raises.lua", "error('no')"},
        {"compiled.lua", std::string("\x1bLua\x51", 5)},
    };
    for (const Case& c : cases)
    {
        std::string path = Write(c.name, c.broken);
        EXPECT_FALSE(require(path)) << c.name;
        EXPECT_FALSE(require(path)) << c.name << " is not remembered as loaded";
        // Overwrites the file under the same name, so the key is the one that has just failed
        // twice. The next require succeeds only if those failures left no entry.
        Write(c.name, "fixed = (fixed or 0) + 1");
        EXPECT_TRUE(require(path)) << c.name;
        EXPECT_TRUE(require(path)) << c.name;
    }
    // Three files, each run once after its repair. If the second successful require ran the file
    // again, the sum would be 6.
    EXPECT_EQ(Number("fixed"), 3);
    EXPECT_EQ(Interpreter::GetStackSize(), 1);

    // Script side: the flag is false.
    output.Clear();
    ASSERT_TRUE(Interpreter::ExecuteString("assert(require('" + missing + "') == false)"));
}

TEST_F(ScriptFilesTest, AFileRequiringItselfRunsOnce)
{
    // The chunk name is the real path, so the inner require asks for the file that is still
    // running. It must return true at once, which means the entry is made before the file runs;
    // otherwise the file would load itself without end.
    std::string path = Write("self.lua", "depth = (depth or 0) + 1\nassert(require(debug.getinfo(1, 'S').source))");
    EXPECT_TRUE(require(path));
    EXPECT_EQ(Number("depth"), 1);
}
