#pragma once

#include "foundation/FileSystem.h"
#include "scripting/Interpreter.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace Quorvane::Testing
{
    // A fresh script state with the engine's assets folder as the working
    // folder (where "Scripts/Error.lua" is), and a temporary folder for the
    // test's own script files, removed afterwards.
    class ScriptTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            char buffer[4096];
            ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
            saved = buffer;
            ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
            Interpreter::Reset();
            ASSERT_EQ(Interpreter::GetStackSize(), 1);
            output.Clear();
        }

        void TearDown() override
        {
            if (!saved.empty())
            {
                EXPECT_EQ(chdir(saved.c_str()), 0);
            }
            if (!temp.empty()) std::filesystem::remove_all(temp);
        }

        // The temporary folder (its real path), made on first use.
        const std::string& Temp()
        {
            if (temp.empty())
            {
                std::string pattern = (std::filesystem::temp_directory_path() / "qvscriptXXXXXX").string();
                char* made = mkdtemp(pattern.data());
                if (!made) ADD_FAILURE() << "mkdtemp failed";
                temp = std::filesystem::canonical(pattern).string();
            }
            return temp;
        }

        // Writes a file under the temporary folder and returns its path.
        std::string Write(const std::string& relative, const std::string& text)
        {
            std::filesystem::path path = std::filesystem::path(Temp()) / relative;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << text;
            return path.string();
        }

        // The global's value as a number (0 when it is none).
        static double Number(const std::string& global)
        {
            int s = Interpreter::GetStackSize();
            Interpreter::GetGlobal(global);
            double value = Interpreter::IsString(-1) ? std::atof(Interpreter::ToString(-1).c_str()) : 0;
            Interpreter::SetStackSize(s);
            return value;
        }

        static std::string Text(const std::string& global)
        {
            int s = Interpreter::GetStackSize();
            Interpreter::GetGlobal(global);
            std::string value = Interpreter::IsString(-1) ? Interpreter::ToString(-1) : "<none>";
            Interpreter::SetStackSize(s);
            return value;
        }

        CapturePrint output;
        std::string saved;
        std::string temp;
    };
}
