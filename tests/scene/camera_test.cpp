// The camera entity without pixels: settings, field of view, conversions
// between world and screen, culling by frustum and view range, entity
// drawing, copies and the world's camera pass, on the headless driver.

#include "SceneTesting.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/Hook.h"
#include "geometry/Batch.h"
#include "geometry/ConvexHull.h"
#include "geometry/Surface.h"
#include "graphics/Buffer.h"
#include "graphics/OcclusionQuery.h"
#include "graphics/headless/HeadlessBatch.h"
#include "scene/Camera.h"
#include "scene/PickInfo.h"
#include "geometry/Model.h"
#include "scene/Pivot.h"

#include <algorithm>
#include <list>
#include <malloc.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A pivot that counts as drawable, with a box of its own size.
    class Drawable : public Pivot
    {
    public:
        // The order matters: half is set before UpdateAABB, which builds the local box from it,
        // and the position before the octree update, which leaves the entity queued rather than
        // placed. A size of 2 at z 10 gives a box from z 9 to z 11.
        static Drawable* Create(const Vec3& position, float size = 1.0f, int viewrange = Entity::MaxViewRange)
        {
            auto* entity = new Drawable();
            entity->half = size / 2.0f;
            entity->SetViewRange(viewrange);
            entity->SetPosition(position);
            entity->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
            entity->UpdateOctree(false);
            return entity;
        }

        // Handles the local box itself and leaves the rest to Pivot. A change of the local box
        // makes the world box stale, so the mask passed on asks for that one.
        void UpdateAABB(int mask) override
        {
            if (mask & LocalAABB)
            {
                localaabb = AABB(Vec3(-half), Vec3(half));
                // The local bit is taken out so that the base class is not asked to rebuild the
                // box just set; the global bit is added even when the caller did not ask for it.
                mask = (mask & ~LocalAABB) | GlobalAABB;
            }
            Pivot::UpdateAABB(mask);
        }

        // Half the edge length, so the default stands for a unit box around the entity's origin.
        float half = 0.5f;

    protected:
        Drawable()
        {
            renderable = true;
            // The flag alone is not enough: the count is raised with it, so that a pass over a
            // parent's children can tell this entity from an empty pivot.
            AdjustRenderableCount(1);
        }
    };

    using CameraTest = CameraSceneTest;
}

TEST_F(CameraTest, NewCameraDefaults)
{
    EXPECT_EQ(camera->GetClassName(), "Camera");
    EXPECT_EQ(camera->GetClass(), Object::CameraClass);
    EXPECT_FLOAT_EQ(camera->GetRange().x, 0.1f);
    EXPECT_FLOAT_EQ(camera->GetRange().y, 1000.0f);
    EXPECT_FLOAT_EQ(camera->GetZoom(), 1.0f);
    EXPECT_NEAR(camera->GetFOV(), 90.0f, 1e-4f);
    EXPECT_EQ(camera->GetProjectionMode(), 1);
    EXPECT_EQ(camera->GetDrawMode(), 4);
    EXPECT_EQ(camera->GetClearMode(), 3);
    EXPECT_TRUE(camera->GetClearColor() == Vec4(0.0f));
    // Four vertices for each of the six faces make 24, two triangles a face make 12, and the line
    // box below needs two indices for each of its 12 edges, again 24.
    EXPECT_EQ(camera->solidbox->CountVertices(), 24);
    EXPECT_EQ(camera->solidbox->CountTriangles(), 12);
    EXPECT_EQ(camera->linebox->CountIndices(), 24);
    ASSERT_EQ(world->cameras.size(), 1u);
    EXPECT_EQ(world->cameras.front(), camera);
    // This drops the last reference, and the camera has to take itself out of the world's list as
    // it goes, or the world would keep a dangling pointer.
    camera->Release();
    EXPECT_TRUE(world->cameras.empty());
}

TEST_F(CameraTest, FieldOfViewAndZoom)
{
    camera->SetFOV(60.0f);
    // Zoom is one over the tangent of half the angle: 1 / tan(30) = 1.7320508. The slope is its
    // reciprocal, tan(30) = 0.57735, and the two have to change together.
    EXPECT_NEAR(camera->GetZoom(), 1.7320508f, 1e-6f);
    EXPECT_NEAR(camera->slope, 0.57735f, 1e-5f);
    EXPECT_NEAR(camera->GetFOV(), 60.0f, 1e-4f);
    camera->SetFOV(90.0f);
    EXPECT_NEAR(camera->GetZoom(), 1.0f, 1e-6f);

    // A copy keeps the source's zoom, field of view and slope.
    camera->SetFOV(60.0f);
    camera->SetClearColor(1.0f, 0.5f, 0.25f, 1.0f);
    camera->SetRange(2.0f, 50.0f);
    auto* copy = static_cast<Camera*>(camera->Copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_NEAR(copy->GetFOV(), 60.0f, 1e-4f);
    EXPECT_FLOAT_EQ(copy->slope, camera->slope);
    EXPECT_TRUE(copy->GetClearColor() == Vec4(1.0f, 0.5f, 0.25f, 1.0f));
    EXPECT_FLOAT_EQ(copy->GetRange().y, 50.0f);
    copy->Release();
}

TEST_F(CameraTest, WriteCameraWritesTheEntityRecordSettingsAndChildren)
{
    camera->SetFOV(60.0f);
    camera->SetClearColor(1.0f, 0.5f, 0.25f, 0.75f);
    camera->SetProjectionMode(Camera::OrthographicProjection);
    camera->SetDrawMode(2);
    camera->SetClearMode(Buffer::ClearDepth);
    camera->SetRange(2.0f, 50.0f);
    camera->SetPosition(1.0f, 2.0f, 3.0f);
    Pivot* child = Pivot::Create(camera);

    BankStream* entity = BankStream::Create(Bank::Create(0), true);
    // The plain entity record is written to a stream of its own first, so that its length and
    // bytes can be compared with the start of what WriteCamera writes.
    camera->Write(entity);
    BankStream* written = BankStream::Create(Bank::Create(0), true);
    camera->WriteCamera(written);
    const int record = entity->GetSize();
    ASSERT_GT(record, 0);
    // The entity record, 40 bytes of settings, then the children: a count,
    // and each child's class id and record.
    BankStream* kid = BankStream::Create(Bank::Create(0), true);
    child->Write(kid);
    // The 40 bytes are ten values of 4 bytes: the field of view, four colour channels, three modes
    // and the two ends of the range. The two fours after them are the child count and the class
    // id.
    ASSERT_EQ(written->GetSize(), record + 40 + 4 + 4 + kid->GetSize());
    written->Seek(0);
    // Comparing byte by byte also moves the stream to the end of the entity record, where the
    // settings begin. The reads below must keep the written order, as nothing in the stream names
    // a field.
    for (int i = 0; i < record; ++i) ASSERT_EQ(written->ReadUChar(), entity->GetBank()->PeekByte(i)) << i;
    EXPECT_NEAR(written->ReadFloat(), 60.0f, 1e-4f);
    EXPECT_FLOAT_EQ(written->ReadFloat(), 1.0f);
    EXPECT_FLOAT_EQ(written->ReadFloat(), 0.5f);
    EXPECT_FLOAT_EQ(written->ReadFloat(), 0.25f);
    EXPECT_FLOAT_EQ(written->ReadFloat(), 0.75f);
    EXPECT_EQ(written->ReadInt(), Camera::OrthographicProjection);
    EXPECT_EQ(written->ReadInt(), 2);
    EXPECT_EQ(written->ReadInt(), Buffer::ClearDepth);
    EXPECT_FLOAT_EQ(written->ReadFloat(), 2.0f);
    EXPECT_FLOAT_EQ(written->ReadFloat(), 50.0f);
    EXPECT_EQ(written->ReadInt(), 1);
    EXPECT_EQ(written->ReadInt(), Object::PivotClass);
    kid->Release();
    written->Release();
    entity->Release();
}

TEST_F(CameraTest, ProjectAndUnProjectRoundTripInBothModes)
{
    camera->SetPosition(3.0f, -2.0f, 1.0f);
    camera->SetRotation(10.0f, 30.0f, 5.0f);
    camera->SetFOV(70.0f);
    // The points lie ahead of the camera, off its plane, since a depth of 0 has no way back from
    // the screen.
    const Vec3 points[] = {Vec3(4.0f, -1.0f, 12.0f), Vec3(-2.0f, 3.0f, 30.0f), Vec3(3.5f, -2.0f, 5.0f)};
    for (int mode : {Camera::PerspectiveProjection, Camera::OrthographicProjection})
    {
        camera->SetProjectionMode(mode);
        for (const Vec3& point : points)
        {
            const Vec3 screen = camera->Project(point);
            // The tolerance is wider than in the fixed cases below because a rotation, a
            // projection and both their inverses add up their rounding.
            EXPECT_TRUE(Near(camera->UnProject(screen), point, 1e-3f)) << "mode " << mode;
        }
    }
    // Perspective: the view axis lands on the centre of the 200x100 buffer,
    // one unit up at depth 1 (slope 1) on the top edge.
    camera->SetRotation(0.0f, 0.0f, 0.0f);
    camera->SetPosition(0.0f, 0.0f, 0.0f);
    camera->SetFOV(90.0f);
    camera->SetProjectionMode(Camera::PerspectiveProjection);
    EXPECT_TRUE(Near(camera->Project(Vec3(0.0f, 0.0f, 5.0f)), Vec3(100.0f, 50.0f, 5.0f)));
    // Height over depth is 5 / 5 = 1, which is a full half height of 50 pixels at zoom 1. Screen y
    // runs downwards, so 50 - 50 = 0, and z keeps the depth.
    EXPECT_TRUE(Near(camera->Project(Vec3(0.0f, 5.0f, 5.0f)), Vec3(100.0f, 0.0f, 5.0f)));
    // Orthographic: zoom pixels a unit.
    camera->SetProjectionMode(Camera::OrthographicProjection);
    camera->SetZoom(4.0f);
    // From the centre (100, 50): x is 100 + 10 * 4 = 140 and y is 50 - 5 * 4 = 30. The depth of 7
    // does not scale either of them.
    EXPECT_TRUE(Near(camera->Project(Vec3(10.0f, 5.0f, 7.0f)), Vec3(140.0f, 30.0f, 7.0f)));
    // Projection off: camera space as it is.
    camera->SetProjectionMode(Camera::OffProjection);
    camera->SetPosition(1.0f, 0.0f, 0.0f);
    EXPECT_TRUE(Near(camera->Project(Vec3(3.0f, 2.0f, 1.0f)), Vec3(2.0f, 2.0f, 1.0f)));
    // Here the pixel is measured from the centre in half heights: x is (150 - 100) / 50 = 1, plus
    // the camera's own 1, and y is (75 - 50) / 50 = 0.5. The zoom of 4 set above plays no part,
    // and this does not undo the Project call before it.
    EXPECT_TRUE(Near(camera->UnProject(Vec3(150.0f, 75.0f, 1.0f)), Vec3(2.0f, 0.5f, 1.0f)));
}

TEST_F(CameraTest, PointsOnTheCameraPlaneAndMissingBuffersGiveZero)
{
    // The camera stands at the origin, so z 0 is depth 0, which perspective cannot divide by; the
    // answer is a zero vector instead of infinities.
    EXPECT_TRUE(Near(camera->Project(Vec3(1.0f, 1.0f, 0.0f)), Vec3(0.0f)));
    EXPECT_TRUE(Near(camera->UnProject(Vec3(10.0f, 10.0f, 0.0f)), Vec3(0.0f)));
    // Without a current buffer there is no size to turn units into pixels. The points below have a
    // depth of 5, so the zero comes from the missing buffer and not from the camera plane.
    Buffer::SetCurrent(nullptr);
    for (int mode : {Camera::PerspectiveProjection, Camera::OrthographicProjection})
    {
        camera->SetProjectionMode(mode);
        EXPECT_TRUE(Near(camera->Project(Vec3(1.0f, 1.0f, 5.0f)), Vec3(0.0f)));
        EXPECT_TRUE(Near(camera->UnProject(Vec3(1.0f, 1.0f, 5.0f)), Vec3(0.0f)));
    }
}

TEST_F(CameraTest, FrustumFollowsTheNewMatrixAndCulls)
{
    Drawable* ahead = Drawable::Create(Vec3(0.0f, 0.0f, 10.0f));
    Drawable* behind = Drawable::Create(Vec3(0.0f, 0.0f, -10.0f));
    // CullEntity answers true for an entity to be left out, so false means visible.
    EXPECT_FALSE(camera->CullEntity(ahead));
    EXPECT_TRUE(camera->CullEntity(behind));
    // Turned round: the frustum is rebuilt from the new matrix at once.
    camera->SetRotation(0.0f, 180.0f, 0.0f);
    EXPECT_TRUE(camera->CullEntity(ahead));
    EXPECT_FALSE(camera->CullEntity(behind));
    // The camera now looks down the negative z axis with a far range of 1000, so its world box has
    // to reach to about z -1000.
    EXPECT_TRUE(camera->GetAABB(Entity::GlobalAABB).min.z < -999.0f);
    // One test is counted for each of the four CullEntity calls, whichever way it came out.
    EXPECT_EQ(camera->culltests, 4);
}

TEST_F(CameraTest, ViewRangesCullByDistance)
{
    camera->SetRange(0.1f, 100.0f);
    // Range 3: beyond far plus the box's radius (1.5 for a unit box, whose
    // world box bounds its sphere).
    Drawable* inside = Drawable::Create(Vec3(0.0f, 0.0f, 101.4f), 1.0f, Entity::MaxViewRange);
    Drawable* beyond = Drawable::Create(Vec3(0.0f, 0.0f, 101.6f), 1.0f, Entity::MaxViewRange);
    // A unit box has a half diagonal of 0.866. The world box around that sphere has half edges of
    // 0.866, and so a half diagonal of 0.866 * 1.732 = 1.5.
    ASSERT_NEAR(beyond->GetAABB(Entity::RecursiveAABB).radius, 1.5f, 1e-4f);
    // Range 4 is never distance-culled (the frustum still is).
    Drawable* unlimited = Drawable::Create(Vec3(0.0f, 0.0f, 100.5f), 1.0f, 4);
    // Ranges 0 to 2: the world's view distances, without the radius.
    Drawable* nearrange = Drawable::Create(Vec3(0.0f, 0.0f, 50.5f), 1.0f, Entity::NearViewRange);
    EXPECT_FALSE(camera->CullEntity(inside));
    EXPECT_TRUE(camera->CullEntity(beyond));
    EXPECT_FALSE(camera->CullEntity(unlimited));
    // Were the radius taken off, 50.5 would count as 49. The entity is inside the frustum, so only
    // the world's near distance can cull it.
    EXPECT_TRUE(camera->CullEntity(nearrange));
    // A new range reaches the frustum at its next update.
    camera->SetRange(0.1f, 10000.0f);
    camera->UpdateFrustum();
    // This is far past the old far distance of 100, so the entity is seen only if the frustum was
    // rebuilt with the new range.
    unlimited->SetPosition(0.0f, 0.0f, 5000.0f);
    EXPECT_FALSE(camera->CullEntity(unlimited));
    // The distance is read at each test, so a changed value counts at once, without an update of
    // the frustum.
    world->viewdistance[0] = 60.0f;
    EXPECT_FALSE(camera->CullEntity(nearrange));
}

TEST_F(CameraTest, TwoDrawsInOnePassRunDrawOnceAndDrawEachTwice)
{
    static int draw = 0, each = 0;
    // Hooks are plain function pointers and cannot capture, hence the static counters; they are
    // cleared here so that a repeated run of the test starts from zero.
    draw = each = 0;
    Drawable* entity = Drawable::Create(Vec3(0.0f, 0.0f, 10.0f));
    entity->AddHook(Hook::DrawHook, +[](Object*) { ++draw; });
    entity->AddHook(Hook::DrawEachHook, +[](Object*) { ++each; });
    EXPECT_TRUE(entity->GetCulled());
    // Raising the pass number by hand starts a new pass without a render. The draw hook runs once
    // for each number, while the other one runs at every Draw call.
    ++world->renderpass;
    entity->Draw(camera, false, false);
    entity->Draw(camera, false, true);
    EXPECT_EQ(draw, 1);
    EXPECT_EQ(each, 2);
    EXPECT_FALSE(entity->GetCulled());
    ++world->renderpass;
    entity->Draw(camera, false, false);
    EXPECT_EQ(draw, 2);
    EXPECT_EQ(each, 3);
}

TEST_F(CameraTest, DrawKidsSkipsHiddenEmptyAndCulledChildren)
{
    Drawable* root = Drawable::Create(Vec3(0.0f, 0.0f, 10.0f));
    Drawable* shown = Drawable::Create(Vec3(1.0f, 0.0f, 10.0f));
    Drawable* hidden = Drawable::Create(Vec3(-1.0f, 0.0f, 10.0f));
    Drawable* outside = Drawable::Create(Vec3(0.0f, 0.0f, -10.0f));
    // A plain pivot adds nothing to the renderable count, so it is skipped although it stands in
    // full view.
    Pivot* empty = Pivot::Create();
    empty->SetPosition(0.0f, 0.0f, 10.0f);
    for (Entity* child : std::initializer_list<Entity*>{shown, hidden, outside, empty}) child->SetParent(root);
    hidden->Hide();

    world->Render();
    EXPECT_FALSE(root->GetCulled());
    EXPECT_FALSE(shown->GetCulled());
    EXPECT_TRUE(hidden->GetCulled());
    EXPECT_TRUE(outside->GetCulled());
    EXPECT_TRUE(empty->GetCulled());
    EXPECT_EQ(camera->frame, 1);
    // A hidden camera is not rendered.
    camera->Hide();
    world->Render();
    EXPECT_EQ(camera->frame, 1);
    // Whether an entity counts as culled depends on the latest pass: the root was drawn in the one
    // before, but no camera drew it in this one.
    EXPECT_TRUE(root->GetCulled());
}

TEST_F(CameraTest, RenderDrawsTheCollectedBatchesAndCountsThem)
{
    Surface* surface = Surface::Create();
    surface->AddVertex(0, 0, 0);
    surface->AddVertex(0, 1, 0);
    surface->AddVertex(1, 1, 0);
    surface->AddTriangle(0, 1, 2);
    // The instances are added before the camera draws its batches, so they belong to this same
    // render. The hook has no captures, and the surface reaches it as the camera's target.
    camera->AddHook(Hook::CameraPreRenderHook, +[](Object* object) {
        auto* self = static_cast<Camera*>(object);
        Surface* s = static_cast<Surface*>(self->target);
        for (int n = 0; n < 3; ++n) s->batch->AddInstance(self, Mat4(), Vec4(1.0f), nullptr);
    });
    camera->SetTarget(surface);
    // The camera's target reference keeps the surface alive, which is why it can still be used
    // below.
    surface->Release();
    world->Render();
    auto* batch = static_cast<HeadlessBatch*>(surface->batch);
    // Three instances of one surface end up in a single draw with three matrices.
    ASSERT_EQ(batch->draws.size(), 1u);
    EXPECT_EQ(batch->draws[0].matrices.size(), 3u);
    // The counters differ in what they count: one batch, three instances as draw calls, and one
    // triangle times three instances as polygons.
    EXPECT_EQ(world->batches, 1);
    EXPECT_EQ(world->drawcalls, 3);
    EXPECT_EQ(world->polygons, 3);
    EXPECT_EQ(camera->batchesdrawn, 1);
    // Drawing empties the batch and the camera's list; instances left behind would be drawn again
    // in the next frame.
    EXPECT_EQ(batch->count, 0);
    EXPECT_TRUE(camera->batches.empty());
}

TEST_F(CameraTest, TargetsAreCountedReferences)
{
    Pivot* first = Pivot::Create();
    Pivot* second = Pivot::Create();
    camera->SetTarget(first);
    // One reference is the creator's and one the camera's. Setting another target, or destroying
    // the camera, gives back only the camera's.
    EXPECT_EQ(first->GetRefCount(), 2);
    camera->SetTarget(second);
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(second->GetRefCount(), 2);
    camera->Release();
    EXPECT_EQ(second->GetRefCount(), 1);
}

TEST(CameraCreate, WithoutAGraphicsDriverGivesNull)
{
    // Both are cleared, so that there is neither a current driver nor a way to make one.
    GraphicsDriver::SetCreator(nullptr);
    GraphicsDriver::SetCurrent(nullptr);
    EXPECT_EQ(Camera::Create(), nullptr);
}

namespace
{
    // A query whose state and result the test sets; counts its resets.
    class ScriptedQuery : public OcclusionQuery
    {
    public:
        // The 1000 samples stand for plainly visible, so a query that starts over does not hide
        // anything until a real answer comes in.
        void Reset() override
        {
            ++resets;
            state = NotStarted;
            result = 1000;
        }
        void Begin() override {}
        void End() override {}
        int GetResult() override { return result; }
        int GetState() override { return state; }
        int resets = 0;
        int state = NotStarted;
        int result = 100;
    };

    // Makes every query a ScriptedQuery, which is what allows the tests to cast the queries they
    // get back and to set their answers.
    class QueryDriver : public HeadlessGraphicsDriver
    {
    public:
        OcclusionQuery* CreateOcclusionQuery() override { return new ScriptedQuery(); }
    };

    class OcclusionTestTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The driver has to exist first, since Camera::Create gives null without one.
            driver = new QueryDriver();
            world = World::Create();
            camera = Camera::Create();
            box = Drawable::Create(Vec3(0.0f, 0.0f, 10.0f), 2.0f);
            box->SetOcclusionCullingMode(true);
        }
        void TearDown() override
        {
            // The world goes before the driver, so nothing in it is torn down with the driver
            // already deleted.
            world->Release();
            delete driver;
        }
        QueryDriver* driver = nullptr;
        World* world = nullptr;
        Camera* camera = nullptr;
        Drawable* box = nullptr;
    };
}

TEST_F(OcclusionTestTest, ResultsStatesAndFramesDecide)
{
    // The tests set the pass number themselves, because a query's answer counts only if it was
    // also used in the pass before.
    world->renderpass = 1;
    EXPECT_FALSE(box->OcclusionTest(camera));
    auto* query = static_cast<ScriptedQuery*>(box->GetOcclusionQuery(camera));
    ASSERT_NE(query, nullptr);
    // New: not reset, queued with the entity's box, visible at 100.
    EXPECT_EQ(query->resets, 0);
    ASSERT_EQ(camera->pendingqueries.size(), 1u);
    EXPECT_TRUE(Near(query->box.center, Vec3(0.0f, 0.0f, 10.0f)));
    // No render runs here to work off the queue, so it is emptied by hand; otherwise the next size
    // check would count this entry too.
    camera->pendingqueries.clear();

    // Answered with 4 samples: occluded. Running or pending: not queued again.
    query->state = OcclusionQuery::Ready;
    // Four and five samples are the two sides of the limit: 4 hides the box and the 5 set below
    // shows it.
    query->result = 4;
    world->renderpass = 2;
    EXPECT_TRUE(box->OcclusionTest(camera));
    EXPECT_EQ(camera->pendingqueries.size(), 1u);
    camera->pendingqueries.clear();
    query->state = OcclusionQuery::Pending;
    query->result = 5;
    world->renderpass = 3;
    EXPECT_FALSE(box->OcclusionTest(camera));
    EXPECT_TRUE(camera->pendingqueries.empty());
    EXPECT_EQ(query->resets, 0);

    // Not used in the previous pass: starts over.
    query->result = 0;
    world->renderpass = 5;
    EXPECT_FALSE(box->OcclusionTest(camera));
    EXPECT_EQ(query->resets, 1);

    // The camera inside the box: reset and visible.
    query->state = OcclusionQuery::Ready;
    query->result = 0;
    // The box reaches from z 9 to z 11, so 10.5 is inside. Pass 6 follows pass 5 directly, which
    // leaves the camera's position as the only reason for the reset.
    camera->SetPosition(0.0f, 0.0f, 10.5f);
    world->renderpass = 6;
    EXPECT_FALSE(camera->CullEntity(box));
    EXPECT_EQ(query->resets, 2);

    // Off: never culled, no query asked.
    box->SetOcclusionCullingMode(false);
    camera->SetPosition(0.0f, 0.0f, 0.0f);
    EXPECT_FALSE(box->OcclusionTest(camera));
}

TEST_F(OcclusionTestTest, DeletedQueriesLeaveTheirCameraAndMap)
{
    // Asking for a query makes it and enters it in two places, the entity's map and the camera's
    // list of owned ones; the test below also puts it in the queue.
    OcclusionQuery* query = box->GetOcclusionQuery(camera);
    ASSERT_EQ(camera->ownedqueries.size(), 1u);
    box->OcclusionTest(camera);
    ASSERT_EQ(camera->pendingqueries.size(), 1u);
    // The query is deleted directly, not through its camera or entity, so its destructor must take
    // it out of all three containers, or they would hold a dangling pointer.
    delete query;
    EXPECT_TRUE(camera->ownedqueries.empty());
    EXPECT_TRUE(camera->pendingqueries.empty());
    EXPECT_TRUE(box->occlusionqueries.empty());
    OcclusionQuery* fresh = box->GetOcclusionQuery(camera);
    EXPECT_NE(fresh, nullptr);

    // A query whose entry was taken over leaves the entry alone.
    OcclusionQuery* stray = driver->CreateOcclusionQuery();
    // The stray names the same camera and entity, but the map's entry for them is the fresh query.
    // Removing by key alone would wrongly drop that one.
    stray->Attach(camera, box, nullptr);
    delete stray;
    EXPECT_EQ(box->occlusionqueries[camera], fresh);
    EXPECT_EQ(camera->ownedqueries.size(), 1u);
}

namespace
{
    struct Seen
    {
        std::vector<Entity*> entities;
        std::vector<Camera*> cameras;
    };

    // Returns the entities in the order of the walk, which the tests compare as well. The callback
    // has no captures, so the lists travel through the extra pointer.
    std::vector<Entity*> SeenBy(World* world, Camera* camera)
    {
        Seen seen;
        world->ForEachVisibleEntityDo(
            camera,
            [](Camera* by, Entity* entity, void* extra) {
                static_cast<Seen*>(extra)->entities.push_back(entity);
                static_cast<Seen*>(extra)->cameras.push_back(by);
            },
            &seen);
        for (Camera* by : seen.cameras) EXPECT_EQ(by, camera);
        return seen.entities;
    }
}

TEST_F(CameraTest, AWorldWalksWhatItsCameraSees)
{
    Drawable* left = Drawable::Create(Vec3(-3.0f, 0.0f, 20.0f));
    Drawable* right = Drawable::Create(Vec3(3.0f, 2.0f, 40.0f));
    Drawable* behind = Drawable::Create(Vec3(3.0f, 2.0f, -40.0f));
    // Beyond the world's near view distance.
    Drawable::Create(Vec3(0.0f, 0.0f, 60.0f), 1.0f, Entity::NearViewRange);
    // Not placed yet: the walk places what is queued first.
    ASSERT_TRUE(left->octreequeued);
    EXPECT_EQ(SeenBy(world, camera), (std::vector<Entity*>{left, right}));
    EXPECT_GT(camera->nodesvisited, 0);

    // The camera as it stands decides: turned round, it sees the other one.
    camera->SetRotation(0.0f, 180.0f, 0.0f);
    EXPECT_EQ(SeenBy(world, camera), std::vector<Entity*>{behind});
    world->ForEachVisibleEntityDo(static_cast<Camera*>(nullptr), [](Camera*, Entity*, void*) { FAIL(); }, nullptr);

    // A callback may release the camera: it goes once the walk is done.
    camera->SetRotation(0.0f, 0.0f, 0.0f);
    static int destroyed = 0;
    static std::vector<int> seen;
    camera->AddHook(Hook::DestroyHook, +[](Object*) { ++destroyed; });
    world->ForEachVisibleEntityDo(
        camera,
        [](Camera* by, Entity*, void*) {
            // Each call notes how many cameras have been destroyed so far. Two zeros show that
            // both entities were visited while the camera still existed, even though the first
            // call released it.
            seen.push_back(destroyed);
            // Only the first call releases, since a second one would give back a reference that is
            // no longer held.
            if (seen.size() == 1) by->Release();
        },
        nullptr);
    EXPECT_EQ(seen, (std::vector<int>{0, 0}));
    EXPECT_EQ(destroyed, 1);
    // The fixture's pointer would otherwise be left pointing at the destroyed camera.
    camera = Camera::Create();
}

TEST_F(CameraTest, NodeQueriesAreNullWithoutQueriesFromTheDriver)
{
    Drawable::Create(Vec3(100.0f, 100.0f, 100.0f));
    world->UpdateOctree();
    OctreeNode* child = world->octree->FindChild(1, 1, 1);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetOcclusionQuery(camera), nullptr);
    // Asked twice on purpose: the first null must not leave an entry behind, as the empty map
    // below confirms.
    EXPECT_EQ(child->GetOcclusionQuery(camera), nullptr);
    EXPECT_TRUE(child->occlusionqueries.empty());
    EXPECT_TRUE(camera->ownedqueries.empty());

    // Culling by occlusion then culls nothing.
    camera->SetOcclusionCullingMode(true);
    camera->SetPosition(100.0f, 100.0f, -10.0f);
    EXPECT_EQ(SeenBy(world, camera).size(), 1u);
    EXPECT_TRUE(camera->pendingqueries.empty());
}

TEST_F(OcclusionTestTest, NodeQueriesAreMadeOnceForEachCamera)
{
    box->SetPosition(100.0f, 100.0f, 100.0f);
    world->UpdateOctree();
    OctreeNode* child = world->octree->FindChild(1, 1, 1);
    ASSERT_NE(child, nullptr);
    OcclusionQuery* query = child->GetOcclusionQuery(camera);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(child->GetOcclusionQuery(camera), query);
    EXPECT_EQ(query->camera, camera);
    EXPECT_EQ(query->ownernode, child);
    EXPECT_EQ(query->ownerentity, nullptr);
    EXPECT_EQ(camera->ownedqueries, (std::list<OcclusionQuery*>{query}));

    Camera* other = Camera::Create();
    OcclusionQuery* second = child->GetOcclusionQuery(other);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, query);
    EXPECT_EQ(child->occlusionqueries.size(), 2u);
    EXPECT_EQ(child->GetOcclusionQuery(nullptr), nullptr);
    // Each camera takes its own along.
    other->Release();
    // Releasing a camera deletes the queries it owns and clears their entries in the node, while
    // the first camera's query stays the same object.
    EXPECT_EQ(child->occlusionqueries.size(), 1u);
    EXPECT_EQ(child->GetOcclusionQuery(camera), query);
}

TEST_F(OcclusionTestTest, ANodeHoldingTheCameraNeverHidesItsChildren)
{
    box->SetOcclusionCullingMode(false);
    box->SetPosition(100.0f, 100.0f, 100.0f);
    camera->SetOcclusionCullingMode(true);
    // Inside the root and its child (1, 1, 0), outside the child (1, 1, 1)
    // that leads to the box, and looking at the box.
    camera->SetPosition(100.0f, 100.0f, -10.0f);
    world->UpdateOctree();
    OctreeNode* root = world->octree;
    OctreeNode* child = root->FindChild(1, 1, 1);
    ASSERT_NE(child, nullptr);
    OctreeNode* grandchild = child->FindChild(0, 0, 0);
    ASSERT_NE(grandchild, nullptr);
    // The test depends on this: a camera inside the child would have the grandchild's query reset
    // instead of issued.
    ASSERT_FALSE(child->ContainsPoint(camera->GetPosition()));

    auto walk = [&] {
        // Going up by exactly one keeps the queries in use from pass to pass, so a reset can only
        // come from where the camera is. Clearing the queue makes the counts below speak of the
        // latest walk alone.
        ++world->renderpass;
        camera->pendingqueries.clear();
        return SeenBy(world, camera);
    };
    EXPECT_EQ(walk(), std::vector<Entity*>{box});
    auto* childquery = static_cast<ScriptedQuery*>(child->GetOcclusionQuery(camera));
    auto* grandquery = static_cast<ScriptedQuery*>(grandchild->GetOcclusionQuery(camera));
    ASSERT_NE(childquery, nullptr);
    ASSERT_NE(grandquery, nullptr);
    // The root holds the camera: its child's query starts over and is not
    // issued. The child does not: its own children are tested with its box.
    EXPECT_EQ(childquery->resets, 1);
    EXPECT_EQ(std::count(camera->pendingqueries.begin(), camera->pendingqueries.end(), childquery), 0);
    EXPECT_EQ(std::count(camera->pendingqueries.begin(), camera->pendingqueries.end(), grandquery), 1);
    // The box tested is the parent's, not the grandchild's own, so an answer of nothing seen
    // speaks for the whole of the child's space.
    EXPECT_TRUE(Near(grandquery->box.min, child->GetBox().min));
    EXPECT_TRUE(Near(grandquery->box.max, child->GetBox().max));

    // The child's last answer saw nothing: still walked from inside the root.
    childquery->state = OcclusionQuery::Ready;
    childquery->result = 0;
    EXPECT_EQ(walk(), std::vector<Entity*>{box});
    EXPECT_EQ(childquery->resets, 2);

    // The grandchild's did: hidden with everything below it, and asked again.
    grandquery->state = OcclusionQuery::Ready;
    grandquery->result = 0;
    EXPECT_TRUE(walk().empty());
    // A hidden node is still queued, once, for otherwise it could never be found visible again.
    EXPECT_EQ(std::count(camera->pendingqueries.begin(), camera->pendingqueries.end(), grandquery), 1);

    // Once the camera is inside the child, its children are walked again.
    camera->SetPosition(100.0f, 100.0f, 10.0f);
    // The grandchild's answer is still 0 from before, so the box is seen only because the query is
    // reset when its parent holds the camera.
    EXPECT_EQ(walk(), std::vector<Entity*>{box});
    EXPECT_EQ(grandquery->resets, 1);
}

TEST_F(CameraTest, PickThroughAScreenPoint)
{
    Pivot* target = Pivot::Create();
    target->SetPosition(0.0f, 0.0f, 10.0f);
    target->SetPickMode(Entity::SpherePick);
    target->SetPickRadius(1.0f);
    PickInfo pick;
    // Pixel (100, 50) is the centre of the 200x100 buffer, so the ray runs along the z axis and
    // meets the sphere at 10 - 1 = 9. Pixel (5, 5) is 19 units to the left at that depth and
    // misses.
    EXPECT_TRUE(camera->Pick(100, 50, pick, 0.0f, true));
    EXPECT_EQ(pick.entity, target);
    EXPECT_NEAR(pick.position.z, 9.0f, 1e-3f);
    EXPECT_FALSE(camera->Pick(5, 5, pick));
}

TEST_F(CameraTest, AHeadlessRenderLoopKeepsOneFrameOfDrawsAndFlatMemory)
{
    // Models share one box surface; the camera sees them all.
    Model* box = Model::Box();
    box->SetPosition(0.0f, 0.0f, 10.0f);
    std::vector<Entity*> copies;
    for (int n = 0; n < 20; ++n)
    {
        Entity* copy = box->Instance();
        // The copies form a grid of five by four, x from -2 to 2 and y from -2 to 1, well within
        // the view at depth 12, so none of them is culled.
        copy->SetPosition(static_cast<float>(n % 5) - 2.0f, static_cast<float>(n / 5) - 2.0f, 12.0f);
        copies.push_back(copy);
    }
    // The instances share the box's surface and with it one batch, so each frame should hold one
    // draw of 1 + 20 = 21 matrices.
    auto* batch = static_cast<HeadlessBatch*>(box->GetSurface(0)->batch);
    size_t settled = 0;
    for (int frame = 0; frame < 10000; ++frame)
    {
        world->Render();
        // Each frame's draws replace the last frame's.
        ASSERT_EQ(batch->draws.size(), 1u) << frame;
        ASSERT_EQ(batch->draws[0].matrices.size(), 21u) << frame;
        // The first frames let containers grow to their working size; the bytes in use are noted
        // only after that.
        if (frame == 100) settled = mallinfo2().uordblks;
    }
    const size_t after = mallinfo2().uordblks;
    // The 9899 frames after the first reading may add less than 64 KiB together, under 7 bytes a
    // frame, so even one small block lost in each frame would fail.
    EXPECT_LT(after, settled + 64 * 1024) << "grew from " << settled << " to " << after;

    // A camera that dies takes its records with it.
    camera->Release();
    camera = nullptr;
    // The batch outlives the camera here, so the camera's draws have to be removed from it when
    // the camera is destroyed.
    EXPECT_TRUE(batch->draws.empty());
    camera = Camera::Create();
    for (Entity* copy : copies) copy->Release();
    box->Release();
}
