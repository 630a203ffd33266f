// The lists a camera drains during a render, on the headless driver: the
// sorted list far to near, the base occlusion-query pass, the navigation
// mesh's debug surfaces, and projected-shadow owners listed when their
// shadow camera is seen.

#include "SceneTesting.h"

#include "geometry/Batch.h"
#include "graphics/Material.h"
#include "graphics/OcclusionQuery.h"
#include "graphics/headless/HeadlessBatch.h"
#include "graphics/headless/HeadlessCamera.h"
#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"
#include "navigation/NavTile.h"
#include "scene/Camera.h"
#include "scene/Pivot.h"

#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    using CameraListsTest = SceneTest;

    // Records every draw it gets: its name and the draw's flags.
    class Recorder : public Pivot
    {
    public:
        static Recorder* Create(const std::string& name, std::vector<std::string>& log)
        {
            auto* entity = new Recorder();
            entity->name = name;
            entity->log = &log;
            return entity;
        }

        void Draw(Camera* camera, bool recursive, bool sorted) override
        {
            log->push_back(name + (recursive ? " recursive" : "") + (sorted ? " sorted" : ""));
            Pivot::Draw(camera, recursive, sorted);
        }

        std::string name;
        std::vector<std::string>* log = nullptr;
    };

    // A headless camera whose boxes are kept.
    class BoxCamera : public HeadlessCamera
    {
    public:
        void DrawBox(const AABB& box, bool wire) override
        {
            boxes.push_back(box);
            wires.push_back(wire);
            log->push_back("box");
        }

        std::vector<AABB> boxes;
        std::vector<bool> wires;
        std::vector<std::string>* log = nullptr;
    };

    // A query that logs its calls.
    class LoggedQuery : public OcclusionQuery
    {
    public:
        explicit LoggedQuery(std::vector<std::string>& log) : log(&log) {}
        void Reset() override {}
        void Begin() override { log->push_back("begin"); }
        void End() override { log->push_back("end"); }
        int GetResult() override { return 0; }
        int GetState() override { return NotStarted; }

        std::vector<std::string>* log;
    };
}

TEST_F(CameraListsTest, SortedListDrawsFartherFirstKeepingTheOrderOfEqualDistances)
{
    Camera* camera = Camera::Create();
    ASSERT_NE(camera, nullptr);
    std::vector<std::string> log;
    struct Entry
    {
        const char* name;
        float distance;
    };
    const Entry entries[] = {{"near", 1.0f}, {"mid", 5.0f}, {"first of two", 9.0f}, {"second of two", 9.0f}, {"far", 20.0f}};
    for (const Entry& entry : entries)
        camera->sortedlist.push_back(SortedObject{Recorder::Create(entry.name, log), nullptr, entry.distance});

    camera->DrawSorted();
    EXPECT_EQ(log, (std::vector<std::string>{"far sorted", "first of two sorted", "second of two sorted", "mid sorted",
                                             "near sorted"}));
    EXPECT_TRUE(camera->sortedlist.empty());

    // Empty: nothing drawn.
    log.clear();
    camera->DrawSorted();
    EXPECT_TRUE(log.empty());
    camera->Release();
}

TEST_F(CameraListsTest, OcclusionPassDrawsEachPendingBoxBetweenBeginAndEnd)
{
    auto* camera = new BoxCamera();
    std::vector<std::string> log;
    camera->log = &log;
    auto* first = new LoggedQuery(log);
    auto* second = new LoggedQuery(log);
    first->Attach(camera, nullptr, nullptr);
    second->Attach(camera, nullptr, nullptr);
    first->box = AABB(Vec3(0.0f), Vec3(1.0f));
    second->box = AABB(Vec3(2.0f), Vec3(4.0f));
    camera->pendingqueries = {first, second};

    camera->DrawOcclusionQueries();
    EXPECT_EQ(log, (std::vector<std::string>{"begin", "box", "end", "begin", "box", "end"}));
    ASSERT_EQ(camera->boxes.size(), 2u);
    EXPECT_TRUE(Near(camera->boxes[1].min, Vec3(2.0f)));
    EXPECT_TRUE(Near(camera->boxes[1].max, Vec3(4.0f)));
    EXPECT_EQ(camera->wires, (std::vector<bool>{false, false}));
    EXPECT_EQ(camera->queriesissued, 2);
    EXPECT_TRUE(camera->pendingqueries.empty());

    camera->DrawOcclusionQueries();
    EXPECT_EQ(camera->queriesissued, 0);
    // The camera deletes the queries it owns.
    camera->Release();
}

TEST_F(CameraListsTest, NavigationDebugAddsEveryTileSurfaceInItsMaterialsColour)
{
    Camera* camera = Camera::Create();
    ASSERT_NE(camera, nullptr);
    NavMesh* mesh = world->navmesh;
    ASSERT_NE(mesh, nullptr);
    Material* material = Material::Create();
    material->SetColor(0.25f, 0.5f, 0.75f, 0.5f);

    // Tile (0, 0) holds a surface with the material and one without, which
    // keeps the colour before it; tile (3, 7) one without material, read
    // after them.
    auto add = [](NavTile* tile, Material* withmaterial) {
        Surface* surface = Surface::Create();
        if (withmaterial) surface->SetMaterial(withmaterial);
        tile->debugger->surfaces.push_back(surface);
        return surface;
    };
    Surface* coloured = add(mesh->tiles[0][0], material);
    Surface* following = add(mesh->tiles[0][0], nullptr);
    Surface* later = add(mesh->tiles[3][7], nullptr);

    camera->DrawNavigationDebug();
    auto colour = [](Surface* surface) {
        const Mat4& m = surface->batch->matrices[0];
        return Vec4(m.i.w, m.j.w, m.k.w, m.t.w);
    };
    for (Surface* surface : {coloured, following, later})
    {
        EXPECT_EQ(surface->batch->count, 1);
        EXPECT_EQ(surface->batch->values[0], nullptr);
        EXPECT_EQ(colour(surface), Vec4(0.25f, 0.5f, 0.75f, 0.5f));
        // Navigation geometry is in world space already.
        EXPECT_TRUE(Near(surface->batch->matrices[0].GetTranslation(), Vec3(0.0f)));
    }
    EXPECT_EQ(camera->batches, (std::vector<Batch*>{coloured->batch, following->batch, later->batch}));

    camera->DrawBatches();
    EXPECT_EQ(static_cast<HeadlessBatch*>(coloured->batch)->draws.size(), 1u);

    // A render draws them only with navigation debugging on (a render
    // keeps the draws of its own frame only).
    camera->Render();
    EXPECT_TRUE(static_cast<HeadlessBatch*>(later->batch)->draws.empty());
    camera->SetDebugNavigationMode(true);
    camera->Render();
    EXPECT_EQ(static_cast<HeadlessBatch*>(later->batch)->draws.size(), 1u);
    material->Release();
    camera->Release();
}

TEST_F(CameraListsTest, SeenShadowCameraListsItsOwnerOnceWhileTheShadowIsOutOfDate)
{
    Camera* viewer = Camera::Create();
    Camera* shadow = Camera::Create();
    Pivot* owner = Pivot::Create();
    ASSERT_TRUE(viewer && shadow && owner);
    shadow->shadowcamera = true;
    shadow->shadowowner = owner;
    owner->shadowdirty = true;

    shadow->Draw(viewer, false, false);
    ASSERT_EQ(viewer->shadowupdatelist.size(), 1u);
    EXPECT_EQ(viewer->shadowupdatelist[0].owner, owner);
    EXPECT_FALSE(owner->shadowdirty);
    // Up to date now: seen again, not listed again.
    shadow->Draw(viewer, false, false);
    EXPECT_EQ(viewer->shadowupdatelist.size(), 1u);

    // An ordinary camera lists nothing.
    owner->shadowdirty = true;
    viewer->shadowupdatelist.clear();
    Camera* other = Camera::Create();
    other->shadowowner = owner;
    other->Draw(viewer, false, false);
    EXPECT_TRUE(viewer->shadowupdatelist.empty());
    EXPECT_TRUE(owner->shadowdirty);

    shadow->shadowowner = nullptr;
    other->shadowowner = nullptr;
    other->Release();
    shadow->Release();
    viewer->Release();
    owner->Release();
}
