/*
 * Checks how a batch collects instances and hands them to a camera, using the headless driver,
 * whose batch records each draw instead of rendering it. AddInstance stores a matrix and an entity
 * in parallel arrays and, given a camera, lists the batch there with its first instance.
 * DrawBatches then draws the collected instances, empties the camera's list and sets the count
 * back to 0. DrawInstance draws one extra instance without collecting it. The tests read the
 * count, the arrays and the recorded draws directly.
 */
#include "geometry/Batch.h"
#include "geometry/Surface.h"
#include "graphics/headless/HeadlessBatch.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Camera.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
    class BatchTest : public ::testing::Test
    {
    protected:
        HeadlessGraphicsDriver* driver = nullptr;
        Surface* surface = nullptr;
        HeadlessBatch* batch = nullptr;
        Camera* camera = nullptr;
        // Stand-ins for the entities of the instances; never dereferenced.
        Entity* first = reinterpret_cast<Entity*>(0x1000);
        Entity* second = reinterpret_cast<Entity*>(0x2000);

        void SetUp() override
        {
            // The driver comes first because the surface takes its storage from the current
            // driver. The cast below also relies on it: only under a headless driver is the
            // surface's batch a HeadlessBatch.
            driver = new HeadlessGraphicsDriver;
            surface = Surface::Create();
            batch = static_cast<HeadlessBatch*>(surface->batch);
            camera = driver->CreateCamera(nullptr);
        }

        void TearDown() override
        {
            // Some tests end with the batch still in the camera's list, so the camera goes before
            // the surface that holds the batch. The driver goes last, after everything made
            // through it.
            camera->Release();
            surface->Release();
            delete driver;
        }
    };

    Mat4 Translation(float x, float y, float z)
    {
        Mat4 m;
        m.t = Vec4(x, y, z, 1);
        return m;
    }

    void ExpectRow(const Vec4& row, float x, float y, float z, float w)
    {
        EXPECT_FLOAT_EQ(row.x, x);
        EXPECT_FLOAT_EQ(row.y, y);
        EXPECT_FLOAT_EQ(row.z, z);
        EXPECT_FLOAT_EQ(row.w, w);
    }
}

TEST_F(BatchTest, ColourGoesIntoTheFourthColumn)
{
    // Red, green, blue and alpha land in the w of rows i, j, k and t, so 0.5 is expected in j.w
    // and 0.25 in k.w.
    batch->AddInstance(camera, Mat4(), Vec4(1, 0.5f, 0.25f, 1), first);
    const Mat4& m = batch->matrices[0];
    ExpectRow(m.i, 1, 0, 0, 1);
    ExpectRow(m.j, 0, 1, 0, 0.5f);
    ExpectRow(m.k, 0, 0, 1, 0.25f);
    ExpectRow(m.t, 0, 0, 0, 1);
    EXPECT_EQ(batch->values[0], first);

    // The rest of the matrix is kept as given.
    batch->AddInstance(camera, Translation(3, 4, 5), Vec4(0, 0, 0, 0.5f), second);
    // Alpha replaces the 1 that the translation had in t.w, while the position 3, 4, 5 stays.
    ExpectRow(batch->matrices[1].t, 3, 4, 5, 0.5f);
    ExpectRow(batch->matrices[1].i, 1, 0, 0, 0);
}

TEST_F(BatchTest, ListedOncePerFrameAndDrawnFromTheFirstInstance)
{
    // The second round shows that drawing resets the batch: it is listed again and counts from 0.
    // The recorded draws are not reset, hence frame + 1 of them.
    for (int frame = 0; frame < 2; ++frame)
    {
        batch->AddInstance(camera, Translation(1, 0, 0), Vec4(1), first);
        batch->AddInstance(camera, Translation(2, 0, 0), Vec4(1), second);
        batch->AddInstance(camera, Translation(3, 0, 0), Vec4(1), nullptr);
        ASSERT_EQ(camera->batches.size(), 1u);
        EXPECT_EQ(camera->batches[0], batch);
        EXPECT_EQ(batch->count, 3);

        camera->DrawBatches();
        EXPECT_TRUE(camera->batches.empty());
        EXPECT_EQ(batch->count, 0);
        ASSERT_EQ(batch->draws.size(), static_cast<size_t>(frame + 1));
        const HeadlessBatch::DrawCall& call = batch->draws.back();
        EXPECT_EQ(call.camera, camera);
        EXPECT_EQ(call.first, 0);
        ASSERT_EQ(call.matrices.size(), 3u);
        EXPECT_EQ(call.matrices[2].t.x, 3.0f);
        EXPECT_EQ(call.values, (std::vector<Entity*>{first, second, nullptr}));
    }
}

TEST_F(BatchTest, NullCameraCollectsWithoutListing)
{
    batch->AddInstance(nullptr, Mat4(), Vec4(1), first);
    EXPECT_EQ(batch->count, 1);
    EXPECT_TRUE(camera->batches.empty());

    // Two batches listed in the order of their first instances.
    batch->Clear();
    // After Clear the next instance counts as a first one again. The other surface's batch gets
    // its instance earlier, so it must stand first in the list.
    Surface* other = Surface::Create();
    other->batch->AddInstance(camera, Mat4(), Vec4(1), first);
    batch->AddInstance(camera, Mat4(), Vec4(1), second);
    EXPECT_EQ(camera->batches, (std::vector<Batch*>{other->batch, batch}));
    // Empties the camera's list before the other surface is released, so the list keeps no pointer
    // to that surface's batch.
    camera->DrawBatches();
    other->Release();
}

TEST_F(BatchTest, DrawInstanceLeavesTheCollectedInstances)
{
    batch->AddInstance(camera, Translation(1, 0, 0), Vec4(1), first);
    // The single instance uses the slot after the collected ones, so the draw starts at 1 while
    // the count stays 1.
    batch->DrawInstance(camera, Translation(7, 0, 0), Vec4(0.5f), second);
    EXPECT_EQ(batch->count, 1);
    EXPECT_EQ(camera->batches.size(), 1u);
    ASSERT_EQ(batch->draws.size(), 1u);
    EXPECT_EQ(batch->draws[0].first, 1);
    ASSERT_EQ(batch->draws[0].matrices.size(), 1u);
    ExpectRow(batch->draws[0].matrices[0].t, 7, 0, 0, 0.5f);
    EXPECT_EQ(batch->draws[0].values[0], second);

    batch->AddInstance(camera, Translation(2, 0, 0), Vec4(1), second);
    EXPECT_EQ(batch->count, 2);
    EXPECT_EQ(batch->matrices[0].t.x, 1.0f);
    // The new instance takes over slot 1, which the single draw had used: x is 2 here, not 7.
    EXPECT_EQ(batch->matrices[1].t.x, 2.0f);
    EXPECT_EQ(camera->batches.size(), 1u);

    // On an empty batch the single draw lists nothing.
    Camera* other = driver->CreateCamera(nullptr);
    batch->Clear();
    batch->DrawInstance(other, Mat4(), Vec4(1), first);
    EXPECT_EQ(batch->count, 0);
    EXPECT_TRUE(other->batches.empty());
    EXPECT_EQ(batch->draws.back().first, 0);
    other->Release();
}

TEST_F(BatchTest, StorageDoublesAndIsKeptByClear)
{
    // Storage grows only when full, from n to 2n + 2 entries: 0 to 2 on the first add, 2 to 6 on
    // the third and 6 to 14 on the seventh.
    const size_t expected[] = {2, 2, 6, 6, 6, 6, 14};
    for (size_t n = 0; n < 7; ++n)
    {
        batch->AddInstance(nullptr, Translation(static_cast<float>(n), 0, 0), Vec4(1), nullptr);
        EXPECT_EQ(batch->matrices.size(), expected[n]) << n;
        EXPECT_EQ(batch->values.size(), expected[n]) << n;
    }
    // New entries are identity matrices.
    ExpectRow(batch->matrices[13].i, 1, 0, 0, 0);
    // Slot 13 is the last of the 14 and no instance has reached it, so it shows what growth alone
    // puts there.
    ExpectRow(batch->matrices[13].t, 0, 0, 0, 1);

    batch->Clear();
    EXPECT_EQ(batch->count, 0);
    EXPECT_EQ(batch->matrices.size(), 14u);
    // Reuses slot 0 of the kept storage, so the size stays at 14.
    batch->AddInstance(nullptr, Mat4(), Vec4(1), nullptr);
    EXPECT_EQ(batch->matrices.size(), 14u);
}
