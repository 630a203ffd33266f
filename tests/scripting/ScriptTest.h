#pragma once

#include "foundation/FileSystem.h"
#include "foundation/Time.h"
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
    // Gives back, when it dies, the working folder the test started in.
    class WorkingFolder
    {
    public:
        WorkingFolder()
        {
            char buffer[4096];
            if (getcwd(buffer, sizeof(buffer)))
                saved = buffer;
            else
                ADD_FAILURE() << "getcwd failed";
        }

        ~WorkingFolder() { Restore(); }

        // Goes back there now (and not again when it dies).
        void Restore()
        {
            if (!saved.empty())
            {
                EXPECT_EQ(chdir(saved.c_str()), 0);
            }
            saved.clear();
        }

        WorkingFolder(const WorkingFolder&) = delete;
        WorkingFolder& operator=(const WorkingFolder&) = delete;

    private:
        std::string saved;
    };

    // Makes the engine's assets folder the working folder: "Scripts/Error.lua"
    // (the error handler), the default materials and their shaders are found
    // from there.
    inline void EnterAssets() { ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0); }

    // A fresh script state, started in the assets folder; then the folder
    // given, if any, is the working folder (where a test's maps and scripts
    // are found).
    inline void StartScripts(const std::string& folder = "")
    {
        ASSERT_NO_FATAL_FAILURE(EnterAssets());
        Interpreter::Reset();
        if (!folder.empty())
        {
            ASSERT_EQ(chdir(folder.c_str()), 0);
        }
    }

    // A script global as text; `none` when it is neither a string nor a
    // number.
    inline std::string GlobalText(const std::string& name, const std::string& none = "<nil>")
    {
        const int size = Interpreter::GetStackSize();
        Interpreter::GetGlobal(name);
        std::string value = Interpreter::IsString(-1) ? Interpreter::ToString(-1) : none;
        Interpreter::SetStackSize(size);
        return value;
    }

    // A script global as a number; -1 when it is neither a string nor a
    // number.
    inline double GlobalNumber(const std::string& name) { return std::stod(GlobalText(name, "-1")); }

    // The game clock as a test runs it: it moves only when the test moves
    // it, and, when started with `sleeping`, when the engine sleeps too, so
    // that Time:Step() waits out its frame at once.
    class GameClock
    {
    public:
        // Makes this the engine's clock and starts the game's time from it.
        static void Start(bool sleeping = false)
        {
            if (sleeping)
                Time::SetClock([] { return Now(); }, [](int ms) { Now() += ms > 0 ? ms : 0; });
            else
                Time::SetClock([] { return Now(); });
            Time::Reset();
        }

        // Gives the engine its own clock back.
        static void Stop() { Time::SetClock(nullptr); }

        // Moves the clock on and begins a frame of that length.
        static void Advance(int milliseconds)
        {
            Now() += milliseconds;
            Time::Update();
        }

        static int& Now()
        {
            static int milliseconds = 1000;
            return milliseconds;
        }
    };

    // A fresh script state with the engine's assets folder as the working
    // folder (where "Scripts/Error.lua" is), and a temporary folder for the
    // test's own script files, removed afterwards.
    class ScriptTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE(StartScripts());
            ASSERT_EQ(Interpreter::GetStackSize(), 1);
            output.Clear();
        }

        void TearDown() override
        {
            working.Restore();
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
        static double Number(const std::string& global) { return std::atof(GlobalText(global, "0").c_str()); }

        static std::string Text(const std::string& global) { return GlobalText(global, "<none>"); }

        CapturePrint output;
        WorkingFolder working;
        std::string temp;
    };
}
