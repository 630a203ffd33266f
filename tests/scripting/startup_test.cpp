// The first use of the interpreter in a process creates the state. This file
// holds a single test so that its process starts without a state.

#include "foundation/FileSystem.h"
#include "scripting/Interpreter.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace Quorvane;

TEST(InterpreterStartup, FirstStackQueryCreatesTheState)
{
    ASSERT_EQ(Interpreter::L, nullptr);
    ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
    Testing::CapturePrint output;
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
    ASSERT_NE(Interpreter::L, nullptr);
    EXPECT_EQ(output.Lines(),
              (std::vector<std::string>{"Initializing Lua...",
                                        "Executing file \"" + FileSystem::GetDir() + "/Scripts/Error.lua\""}));
    EXPECT_TRUE(Interpreter::IsFunction(1));
}
