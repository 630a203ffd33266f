#pragma once

// Shared by the script tests of the entity classes: helpers defined in every
// script state and a fixture with a headless graphics driver and a current
// world.

#include "scriptapi/LuaTesting.h"

#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/World.h"

#include <string>
#include <vector>

namespace Quorvane::Testing
{
    // r(n) rounds to three decimals (and never answers -0); v3(v) joins the
    // rounded components of a vector.
    inline const char* const EntityPrelude = R"(
        function r(n) n = math.floor(n * 1000 + 0.5) / 1000 if n == 0 then n = 0 end return n end
        function v3(v) return r(v.x) .. " " .. r(v.y) .. " " .. r(v.z) end
    )";

    // A fresh script state, a headless graphics driver and a current world.
    class EntityScriptTest : public LuaTest
    {
    protected:
        void SetUp() override
        {
            LuaTest::SetUp();
            driver = new HeadlessGraphicsDriver();
            world = World::Create();
            ASSERT_EQ(Lua(EntityPrelude), "");
        }

        void TearDown() override
        {
            if (world) world->Release();
            world = nullptr;
            delete driver;
            LuaTest::TearDown();
        }

        HeadlessGraphicsDriver* driver = nullptr;
        World* world = nullptr;
    };
}
