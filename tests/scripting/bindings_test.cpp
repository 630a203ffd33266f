// The binding generation step: it fails unless tolua++ wrote the package's
// open function (the generator itself reports parse errors with exit code 0).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
    struct Generated
    {
        // As std::system returns it; the test relies only on 0 meaning success.
        int status;
        bool exists;
        std::string text;
    };

    Generated Generate(const std::filesystem::path& folder, const std::string& name, const std::string& package)
    {
        std::filesystem::path source = folder / (name + ".pkg");
        std::filesystem::path output = folder / (name + "Bindings.cpp");
        // The temporary stream closes at the end of this statement, so the package is complete on
        // disk before the command reads it.
        std::ofstream(source) << package;
        std::string command = "cmake -DQV_TOLUA_RUN=1 -DQV_TOLUA=tolua++5.1 -DQV_NAME=" + name + " -DQV_PACKAGE=" +
                              source.string() + " -DQV_OUTPUT=" + output.string() + " -DQV_WORKDIR=" + folder.string() +
                              " -P " QUORVANE_SOURCE_DIR "/cmake/QuorvaneBindings.cmake >/dev/null 2>&1";
        // Braced initializers are evaluated left to right: the command has finished before the
        // output is looked for.
        Generated result{std::system(command.c_str()), std::filesystem::exists(output), ""};
        if (result.exists)
        {
            std::ostringstream text;
            text << std::ifstream(output).rdbuf();
            result.text = text.str();
        }
        return result;
    }
}

TEST(Bindings, GenerationFailsUnlessTheOpenFunctionIsWritten)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qvbindingsXXXXXX").string();
    // Replaces the X's in place, so pattern names the new folder from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::filesystem::path folder = pattern;

    Generated good = Generate(folder, "Good", "class Thing\n{\n    int Count();\n};\n");
    EXPECT_EQ(good.status, 0);
    // Exit code 0 alone would not prove success, so the text must hold the open function's line.
    EXPECT_NE(good.text.find("TOLUA_API int tolua_Good_open (lua_State* tolua_S)\n"), std::string::npos);

    // A parse error, with an old output of the same name in place.
    std::ofstream(folder / "BadBindings.cpp") << "TOLUA_API int tolua_Bad_open (lua_State* tolua_S)\n";
    Generated bad = Generate(folder, "Bad", "class Thing\n{\n    int Count(;\n};\n");
    EXPECT_NE(bad.status, 0);
    // The planted file already holds the expected line; if it survived, a failed run could pass
    // for a good one.
    EXPECT_FALSE(bad.exists) << "the old output is gone";

    std::filesystem::remove_all(folder);
}
