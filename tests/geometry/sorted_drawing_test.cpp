// Models and brushes whose materials sort, on the display-less driver: the
// visibility pass lists the entity once in the camera's sorted list instead
// of batching those surfaces, and the sorted pass draws all of them at once.

#include "../scene/SceneTesting.h"

#include "geometry/Batch.h"
#include "geometry/Brush.h"
#include "geometry/ConvexHull.h"
#include "geometry/Face.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "graphics/Material.h"
#include "graphics/headless/HeadlessBatch.h"
#include "scene/Camera.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    using SortedDrawingTest = SceneTest;

    // The caller owns the returned material and has to release it. The tests hold on to theirs
    // until the camera and the entity that use them are gone.
    Material* MakeMaterial(bool sorts, int blendmode = 0)
    {
        Material* material = Material::Create();
        material->SetSortMode(sorts);
        material->SetBlendMode(blendmode);
        return material;
    }

    // Counts the draw calls the surface's batch has recorded so far. The cast is unchecked, so
    // this works only on the headless driver and for a surface that already has a batch.
    size_t Draws(Surface* surface) { return static_cast<HeadlessBatch*>(surface->batch)->draws.size(); }

    // Compares batch pointers, so it answers for this one surface and not for others that share
    // its material.
    bool Listed(Camera* camera, Surface* surface)
    {
        return std::find(camera->batches.begin(), camera->batches.end(), surface->batch) != camera->batches.end();
    }
}

TEST_F(SortedDrawingTest, ModelListsItselfOnceAndTheSortedPassDrawsEverySortingSurface)
{
    Material* glass = MakeMaterial(true);
    Material* stone = MakeMaterial(false);
    // Sorts like glass, but with blend mode 5. The checks below expect its surface to be neither
    // batched nor drawn by either pass.
    Material* hidden = MakeMaterial(true, 5);
    Model* model = Model::Create();
    Surface* first = model->AddSurface();
    Surface* opaque = model->AddSurface();
    Surface* second = model->AddSurface();
    Surface* never = model->AddSurface();
    // Gets no material at all and is expected to take the same route as the opaque surface.
    Surface* plain = model->AddSurface();
    first->SetMaterial(glass);
    opaque->SetMaterial(stone);
    second->SetMaterial(glass);
    never->SetMaterial(hidden);
    // Two opposite corners are enough, since only the bounds matter here: each box runs from (0,
    // 0, -1) to (2, 4, 1), with its centre at (1, 2, 0).
    for (Surface* surface : {first, opaque, second, never, plain})
    {
        surface->AddVertex(Vec3(0.0f, 0.0f, -1.0f));
        surface->AddVertex(Vec3(2.0f, 4.0f, 1.0f));
        surface->UpdateAABB();
    }
    // The position is set after this call, yet the distance checked below is taken from (1, 2,
    // 10), so moving the model has to carry its global box along.
    model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
    model->SetPosition(0.0f, 0.0f, 10.0f);
    Camera* camera = Camera::Create();
    ASSERT_NE(camera, nullptr);
    camera->SetPosition(0.0f, 0.0f, -2.0f);

    model->Draw(camera, false, false);
    // Three surfaces have sorting materials, but the entity may appear only once. This is an
    // assertion because the lines after it read entry 0.
    ASSERT_EQ(camera->sortedlist.size(), 1u);
    EXPECT_EQ(camera->sortedlist[0].entity, model);
    // The entry names the first sorting surface in the order of adding, although it stands for all
    // of them.
    EXPECT_EQ(camera->sortedlist[0].object, first);
    // From the camera to the centre of the model's box, (1, 2, 10).
    EXPECT_NEAR(camera->sortedlist[0].distance, std::sqrt(1.0f + 4.0f + 144.0f), 1e-4f);
    EXPECT_TRUE(Listed(camera, opaque));
    EXPECT_TRUE(Listed(camera, plain));
    EXPECT_FALSE(Listed(camera, first));
    EXPECT_FALSE(Listed(camera, second));
    EXPECT_FALSE(Listed(camera, never));

    // Both passes run before anything is counted, so a count of one also shows that no surface is
    // drawn by both.
    camera->DrawBatches();
    camera->DrawSorted();
    EXPECT_EQ(Draws(first), 1u);
    EXPECT_EQ(Draws(second), 1u);
    EXPECT_EQ(Draws(opaque), 1u);
    EXPECT_EQ(Draws(plain), 1u);
    EXPECT_EQ(Draws(never), 0u);
    // Drawn at once for the camera, with the model's matrix and as its
    // instance.
    const HeadlessBatch::DrawCall& draw = static_cast<HeadlessBatch*>(second->batch)->draws[0];
    EXPECT_EQ(draw.camera, camera);
    ASSERT_EQ(draw.values.size(), 1u);
    EXPECT_EQ(draw.values[0], model);
    EXPECT_TRUE(Near(draw.matrices[0].GetTranslation(), Vec3(0.0f, 0.0f, 10.0f)));
    // The sorted pass uses up its list and leaves no instance waiting in the batch; otherwise the
    // next frame would draw the model a second time.
    EXPECT_TRUE(camera->sortedlist.empty());
    EXPECT_EQ(second->batch->count, 0);

    camera->Release();
    model->Release();
    glass->Release();
    stone->Release();
    hidden->Release();
}

TEST_F(SortedDrawingTest, BrushFacesWithASortingMaterialWaitForTheSortedPass)
{
    // The camera stays at the origin, looking at the near face at z = 4. The distance of 5
    // expected below is therefore measured to the brush's centre and not to that face.
    Brush* box = Brush::Box(2, 2, 2);
    box->SetPosition(0, 0, 5, true);
    Material* glass = MakeMaterial(true);
    for (int f = 0; f < box->CountFaces(); ++f) box->GetFace(f)->SetMaterial(glass);
    Camera* camera = Camera::Create();
    ASSERT_NE(camera, nullptr);

    // The one face the camera sees sorts: the brush is listed, no batch.
    box->Draw(camera, false);
    EXPECT_TRUE(camera->batches.empty());
    ASSERT_EQ(camera->sortedlist.size(), 1u);
    EXPECT_EQ(camera->sortedlist[0].entity, box);
    EXPECT_NEAR(camera->sortedlist[0].distance, 5.0f, 1e-4f);
    // The box's normals lie along the axes, so only the face turned towards the camera has a
    // normal with z below -0.5.
    Surface* facing = nullptr;
    for (int f = 0; f < box->CountFaces(); ++f)
        if (box->GetFace(f)->plane.GetNormal().z < -0.5f) facing = box->GetFace(f)->surface;
    ASSERT_NE(facing, nullptr);
    EXPECT_EQ(camera->sortedlist[0].object, facing);

    camera->DrawSorted();
    // A total of one together with one draw of the facing surface rules out draws of the faces the
    // camera cannot see.
    size_t drawn = 0;
    for (int f = 0; f < box->CountFaces(); ++f) drawn += Draws(box->GetFace(f)->surface);
    EXPECT_EQ(drawn, 1u);
    EXPECT_EQ(Draws(facing), 1u);

    // With an opaque material the face goes to its batch as before.
    Material* stone = MakeMaterial(false);
    // The facing pointer is used again below, so the check relies on a change of material keeping
    // the face's surface in place.
    for (int f = 0; f < box->CountFaces(); ++f) box->GetFace(f)->SetMaterial(stone);
    box->Draw(camera, false);
    EXPECT_TRUE(camera->sortedlist.empty());
    EXPECT_TRUE(Listed(camera, facing));
    camera->DrawBatches();

    camera->Release();
    box->Release();
    glass->Release();
    stone->Release();
}

TEST_F(SortedDrawingTest, EditorBrushesInTheMarkerOverlayWaitForTheSortedPassToo)
{
    Brush* box = Brush::Box(2, 2, 2);
    box->SetPosition(3, 4, 10, true);
    Material* glass = MakeMaterial(true);
    Material* stone = MakeMaterial(false);
    Camera* camera = Camera::Create();
    ASSERT_NE(camera, nullptr);
    camera->SetPosition(0, 0, -2);
    // The first two rows meet every condition for the overlay and differ only in material. The
    // last three each switch off one condition and expect no entry. They use the opaque material,
    // so a sorting face cannot be what lists the brush.
    const struct
    {
        const char* what;
        bool editor;
        bool overlay;
        int projection;
        Material* material;
        size_t entries;
    } cases[] = {
        {"editor brush in an orthographic overlay", true, true, Camera::OrthographicProjection, stone, 1},
        {"and with a sorting face, still once", true, true, Camera::OrthographicProjection, glass, 1},
        {"plain brush", false, true, Camera::OrthographicProjection, stone, 0},
        {"overlay off", true, false, Camera::OrthographicProjection, stone, 0},
        {"perspective view", true, true, Camera::PerspectiveProjection, stone, 0},
    };
    // One brush and one camera serve all rows, so each row sets every condition afresh and the end
    // of the loop empties what drawing has collected.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        box->SetEditorFlag(c.editor);
        camera->markeroverlay = c.overlay;
        camera->SetProjectionMode(c.projection);
        for (int f = 0; f < box->CountFaces(); ++f) box->GetFace(f)->SetMaterial(c.material);
        box->Draw(camera, false, false);
        // In the second row the brush qualifies twice, through the overlay and through its
        // material, and must still be listed once.
        ASSERT_EQ(camera->sortedlist.size(), c.entries);
        if (c.entries > 0)
        {
            EXPECT_EQ(camera->sortedlist[0].entity, box);
            // From the camera to the centre of the brush's box, (3, 4, 10).
            EXPECT_NEAR(camera->sortedlist[0].distance, std::sqrt(9.0f + 16.0f + 144.0f), 1e-4f);
        }
        // The sorted pass draws the brush again and lists nothing more.
        camera->DrawSorted();
        EXPECT_TRUE(camera->sortedlist.empty());
        // Rows with the opaque material may have left batches queued; drawing them here keeps them
        // out of the next row.
        camera->DrawBatches();
        // The marker points are cleared by hand, so that those gathered in one row do not carry
        // over into the next.
        for (std::vector<Vec3>& markers : camera->vertexmarkers) markers.clear();
        for (std::vector<Vec2>& markers : camera->centremarkers) markers.clear();
    }

    camera->Release();
    box->Release();
    glass->Release();
    stone->Release();
}
