#pragma once

// Shared helpers of the geometry tests: a fixture with a headless graphics
// driver and an empty surface, and component-wise vector checks.

#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "geometry/Surface.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include <gtest/gtest.h>

namespace Quorvane::Testing
{
    // A headless graphics driver (surfaces keep their arrays in memory) and
    // one empty surface, released after the test.
    class SurfaceFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            driver = new HeadlessGraphicsDriver;
            surface = Surface::Create();
            ASSERT_NE(surface, nullptr);
        }

        void TearDown() override
        {
            if (surface) surface->Release();
            delete driver;
        }

        HeadlessGraphicsDriver* driver = nullptr;
        Surface* surface = nullptr;
    };

    inline void ExpectVec3(const Vec3& v, float x, float y, float z, float tolerance = 1e-5f)
    {
        EXPECT_NEAR(v.x, x, tolerance);
        EXPECT_NEAR(v.y, y, tolerance);
        EXPECT_NEAR(v.z, z, tolerance);
    }

    inline void ExpectVec3(const Vec3& v, const Vec3& expected, float tolerance = 1e-5f)
    {
        ExpectVec3(v, expected.x, expected.y, expected.z, tolerance);
    }

    inline void ExpectVec2(const Vec2& v, float x, float y, float tolerance = 1e-5f)
    {
        EXPECT_NEAR(v.x, x, tolerance);
        EXPECT_NEAR(v.y, y, tolerance);
    }
}
