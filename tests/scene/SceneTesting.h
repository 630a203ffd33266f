#pragma once

// Shared helpers of the scene tests: a headless graphics driver and a world
// made current for each test, and tolerant comparisons of math values.

#include "foundation/Asset.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Quat.h"
#include "foundation/math/Vec3.h"
#include "geometry/Surface.h"
#include "graphics/Buffer.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Camera.h"
#include "scene/World.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace Quorvane
{
    inline void PrintTo(const Vec3& v, std::ostream* os) { *os << "(" << v.ToString() << ")"; }
    inline void PrintTo(const Quat& q, std::ostream* os) { *os << "(" << q.ToString() << ")"; }
}

namespace Quorvane::Testing
{
    inline ::testing::AssertionResult Near(const Vec3& actual, const Vec3& expected, float tolerance = 1e-4f)
    {
        if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
            std::fabs(actual.z - expected.z) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << actual.ToString() << ") is not (" << expected.ToString() << ")";
    }

    // q and -q are the same rotation.
    inline ::testing::AssertionResult SameRotation(const Quat& actual, const Quat& expected, float tolerance = 1e-4f)
    {
        if (std::fabs(std::fabs(actual.Dot(expected)) - 1.0f) <= tolerance) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << actual.ToString() << ") is not (" << expected.ToString() << ")";
    }

    // A headless driver and a current world for the test's entities.
    class SceneTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            driver = new HeadlessGraphicsDriver();
            world = World::Create();
            // The world's simulation brings the physics driver, whose pick
            // sphere is a shape with surfaces of its own.
            baselinesurfaces = Surface::CountLiveSurfaces();
            baselineassets = Asset::CountLiveAssets();
        }

        void TearDown() override
        {
            if (world) world->Release();
            delete driver;
        }

        HeadlessGraphicsDriver* driver = nullptr;
        World* world = nullptr;
        int baselinesurfaces = 0;
        int baselineassets = 0;
    };

    // The scene fixture with a camera rendering into a current 200 x 100
    // buffer of the headless driver.
    class CameraSceneTest : public SceneTest
    {
    protected:
        void SetUp() override
        {
            SceneTest::SetUp();
            buffer = driver->CreateBuffer(200, 100, 1, true, 0);
            ASSERT_NE(buffer, nullptr);
            buffer->Enable();
            camera = Camera::Create();
            ASSERT_NE(camera, nullptr);
        }

        void TearDown() override
        {
            if (world) world->Release();
            world = nullptr;
            buffer->Release();
            SceneTest::TearDown();
        }

        Buffer* buffer = nullptr;
        Camera* camera = nullptr;
    };
}
