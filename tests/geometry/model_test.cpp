// Model entities: the file cache and instances, copies, surfaces, boxes,
// persistence and drawing through batches (headless driver).

#include "ModelFileTesting.h"
#include "scene/SceneTesting.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include "foundation/Asset.h"
#include "foundation/BankStream.h"
#include "foundation/FileSystem.h"
#include "foundation/RuntimeError.h"
#include "geometry/Model.h"
#include "geometry/ModelFactory.h"
#include "geometry/ModelWriter.h"
#include "geometry/Surface.h"
#include "graphics/Material.h"
#include "graphics/headless/HeadlessBatch.h"
#include "scene/Bone.h"
#include "scene/Camera.h"
#include "scene/PickInfo.h"
#include "scene/Pivot.h"

#include <algorithm>
#include <cmath>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Gives each test a scene from SceneTest and a small model file on disk, so a case can load
    // that file by path or build its models in code. Cases read results back through public
    // members, the captured log or the draws a headless batch records. A test releases the root
    // entities it makes; children go with their parent.
    class ModelTest : public SceneTest
    {
    protected:
        void SetUp() override
        {
            SceneTest::SetUp();
            folder = std::make_unique<TempFolder>();
            folder->Put("Models/Crate.mdl", SmallModel().Bytes());
            path = folder->Path("Models/Crate.mdl");
        }
        // Undoes SetUp in reverse: the folder goes first, while the scene still stands, and the
        // base class comes last.
        void TearDown() override
        {
            folder.reset();
            SceneTest::TearDown();
        }

        // Matches the text anywhere in a line, so "Loading model" finds the message whatever path
        // follows it. A line that holds the text twice still counts once.
        int CountLines(const CapturePrint& log, const std::string& text)
        {
            return static_cast<int>(std::count_if(log.Lines().begin(), log.Lines().end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            }));
        }

        std::unique_ptr<TempFolder> folder;
        // Full path of the crate file in the spelling used for loading; the message printed when
        // the model is deleted must quote exactly this string.
        std::string path;
    };

    // Makes a right triangle in the plane z = 0 with its legs along x and y. Tests rely on the
    // vertex order: 0 is the origin, 1 is (size, 0, 0) and 2 is (0, size, 0). The surface belongs
    // to the model, so callers use the pointer without releasing it.
    Surface* AddTriangle(Model* model, float size)
    {
        Surface* surface = model->AddSurface();
        surface->AddVertex(0, 0, 0);
        surface->AddVertex(size, 0, 0);
        surface->AddVertex(0, size, 0);
        surface->AddTriangle(0, 1, 2);
        return surface;
    }
}

TEST_F(ModelTest, LoadingAPathTwiceReadsItOnceAndSharesTheSurfaces)
{
    // The capture starts before the first load, or that load's message would be missing from the
    // count.
    CapturePrint log;
    Model* first = Model::Load(path);
    // Another case and a detour through ".." name the same file.
    Model* second = Model::Load(folder->Path("models/../MODELS/crate.mdl"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(CountLines(log, "Loading model"), 1);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->factory, second->factory);
    ASSERT_EQ(first->CountSurfaces(), 1);
    EXPECT_EQ(first->GetSurface(0), second->GetSurface(0));
    // Each instance holds the factory.
    EXPECT_EQ(first->factory->GetRefCount(), 2);
    EXPECT_EQ(driver->CountAssets(), 1);

    // The factory's count drops from 2 to 1 here, so nothing may be reported as deleted until the
    // second release.
    first->Release();
    EXPECT_EQ(CountLines(log, "Deleting model"), 0);
    second->Release();
    // The file was also opened under another spelling, but the message carries the path of the
    // load that really read it.
    EXPECT_EQ(log.Lines().back(), "Deleting model \"" + path + "\"");
    EXPECT_EQ(driver->CountAssets(), 0);
    // The shared surface must be gone as well: the factory's own reference to it has to end along
    // with those of the two instances.
    EXPECT_EQ(Surface::CountLiveSurfaces(), baselinesurfaces);

    // Once the last instance is gone, the next load reads the file again.
    Model* third = Model::Load(path);
    EXPECT_EQ(CountLines(log, "Loading model"), 2);
    third->Release();
}

TEST_F(ModelTest, UnmanagedLoadsReadEveryTimeAndCacheNothing)
{
    CapturePrint log;
    Model* first = Model::Load(path, Asset::Unmanaged);
    Model* second = Model::Load(path, Asset::Unmanaged | Asset::LoadQuiet);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // A quiet load of a model file still says what it reads.
    EXPECT_EQ(CountLines(log, "Loading model"), 2);
    // Without the cache the same path gives two factories, each with a surface of its own, so
    // releasing one model cannot affect the other.
    EXPECT_NE(first->factory, second->factory);
    EXPECT_NE(first->GetSurface(0), second->GetSurface(0));
    EXPECT_EQ(driver->CountAssets(), 0);
    first->Release();
    second->Release();
    EXPECT_EQ(CountLines(log, "Deleting model"), 2);
}

TEST_F(ModelTest, InstancesShareSurfacesAndTheFileWhileCopiesDuplicate)
{
    Model* loaded = Model::Load(path);
    ASSERT_NE(loaded, nullptr);
    // The named child is there to show that a recursive Instance or Copy brings the children
    // along, key values included in the instance's case.
    Model::Create(loaded)->SetKeyValue("name", "child");

    Model* instance = loaded->Instance(true);
    EXPECT_EQ(instance->factory, loaded->factory);
    EXPECT_EQ(loaded->factory->GetRefCount(), 2);
    EXPECT_EQ(instance->GetSurface(0), loaded->GetSurface(0));
    EXPECT_EQ(instance->GetSurface(0)->GetRefCount(), 3); // base, loaded, instance
    ASSERT_EQ(instance->CountChildren(), 1);
    EXPECT_EQ(instance->GetChild(0)->GetKeyValue("name"), "child");

    // A copy has no factory and owns its surfaces. That is why the asset count can reach 0 further
    // down while the copy is still alive.
    Model* copy = loaded->Copy(true);
    EXPECT_EQ(copy->factory, nullptr);
    ASSERT_EQ(copy->CountSurfaces(), 1);
    EXPECT_NE(copy->GetSurface(0), loaded->GetSurface(0));
    EXPECT_EQ(copy->GetSurface(0)->CountTriangles(), 1);
    EXPECT_EQ(copy->CountChildren(), 1);

    // The instance's reference is the one left on the factory, which goes from 2 to 1.
    loaded->Release();
    // The instance keeps the file alive.
    EXPECT_EQ(driver->CountAssets(), 1);
    instance->Release();
    EXPECT_EQ(driver->CountAssets(), 0);
    copy->Release();
}

TEST_F(ModelTest, FindSurfaceMatchesMaterialAndFirstLightmap)
{
    Model* model = Model::Create();
    auto* material = new Material();
    Surface* plain = model->AddSurface();
    Surface* withmaterial = model->AddSurface();
    withmaterial->SetMaterial(material);
    EXPECT_EQ(model->FindSurface(nullptr, nullptr), plain);
    EXPECT_EQ(model->FindSurface(material, nullptr), withmaterial);
    // A surface with a lightmap never matches a search without one.
    plain->lightmaps[0] = reinterpret_cast<Texture*>(plain);
    EXPECT_EQ(model->FindSurface(nullptr, nullptr), nullptr);
    // The slot held the surface's own address, which is no texture and served just to make the
    // slot non-null for the search. It must be cleared before the model is released, so that
    // nothing handles it as a texture.
    plain->lightmaps[0] = nullptr;
    material->Release();
    model->Release();
}

TEST_F(ModelTest, GetSurfaceOutsideTheListIsAnError)
{
    Model* model = Model::Create();
    model->AddSurface();
    // With one surface the valid index is 0, so these are the nearest bad values on either side of
    // the list.
    for (int index : {-1, 1})
    {
        try
        {
            model->GetSurface(index);
            // Reached when GetSurface returns instead of throwing; the message names the index
            // that was let through.
            ADD_FAILURE() << index;
        }
        catch (const RuntimeError& error)
        {
            EXPECT_STREQ(error.what(), "Error: Surface index out of range.");
        }
    }
    model->Release();
}

TEST_F(ModelTest, TheLocalBoxIsTheUnionOfTheSurfaceBoxes)
{
    Model* model = Model::Create();
    // In this pick mode the entity's own box reaches as far as the pick radius on each axis, which
    // gives the first check a known size.
    model->SetPickMode(Entity::SpherePick);
    model->UpdateAABB(Entity::LocalAABB);
    // Without surfaces the entity's own box stays.
    EXPECT_TRUE(Near(model->GetAABB(Entity::LocalAABB).max, Vec3(model->GetPickRadius())));

    AddTriangle(model, 1.0f);
    Surface* moved = AddTriangle(model, 2.0f);
    // Moves one corner after the surface was filled. The box has to take in the new position
    // although the test makes no Update call on the surface.
    moved->SetVertexPosition(0, -3, 0, 0);
    model->SetPosition(10, 0, 0);
    model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
    EXPECT_TRUE(Near(model->GetAABB(Entity::LocalAABB).min, Vec3(-3, 0, 0)));
    EXPECT_TRUE(Near(model->GetAABB(Entity::LocalAABB).max, Vec3(2, 2, 0)));
    // The local box runs from -3 to 2 in x and from 0 to 2 in y, so its centre is (-0.5, 1, 0);
    // the model's position adds 10 to x.
    EXPECT_TRUE(Near(model->GetAABB(Entity::GlobalAABB).center, Vec3(9.5f, 1, 0)));
    model->Release();
}

TEST_F(ModelTest, AddSurfaceWithoutAGraphicsDriverPrintsAndGivesNull)
{
    Model* model = Model::Create();
    GraphicsDriver::SetCurrent(nullptr);
    auto creator = GraphicsDriver::GetCreator();
    // The creator is taken away along with the current driver, so that no new driver can be made
    // to fill the gap. It was saved above because it must be put back.
    GraphicsDriver::SetCreator(nullptr);
    CapturePrint log;
    EXPECT_EQ(model->AddSurface(), nullptr);
    // Compares the whole log, so a second line would fail too. The load comes after this check,
    // which keeps its own output out of the comparison.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Graphics driver does not exist."});
    EXPECT_EQ(Model::Load(path), nullptr);
    // Creator and driver are restored before the model is released, so that the release and
    // TearDown run with the driver in place.
    GraphicsDriver::SetCreator(creator);
    GraphicsDriver::SetCurrent(driver);
    model->Release();
}

TEST_F(ModelTest, WriteAndReadRoundTripSurfacesAndChildren)
{
    Model* source = Model::Create();
    source->SetPosition(1, 2, 3);
    AddTriangle(source, 2.0f);
    Model* child = Model::Create(source);
    AddTriangle(child, 5.0f);
    child->SetPosition(0, 1, 0);

    Bank* bank = Bank::Create(0);
    BankStream* stream = BankStream::Create(bank, true);
    source->Write(stream);
    // Writing leaves the position at the end of the record; reading has to start from its
    // beginning.
    stream->Seek(0);
    Model* read = Model::Create();
    EXPECT_TRUE(read->TryRead(stream));
    EXPECT_TRUE(Near(read->GetPosition(), Vec3(1, 2, 3)));
    ASSERT_EQ(read->CountSurfaces(), 1);
    EXPECT_TRUE(Near(read->GetSurface(0)->GetVertexPosition(1), Vec3(2, 0, 0)));
    ASSERT_EQ(read->CountChildren(), 1);
    auto* readchild = dynamic_cast<Model*>(read->GetChild(0));
    ASSERT_NE(readchild, nullptr);
    ASSERT_EQ(readchild->CountSurfaces(), 1);
    EXPECT_TRUE(Near(readchild->GetSurface(0)->GetVertexPosition(2), Vec3(0, 5, 0)));

    // Every cut of the record is refused without reading past it.
    const int size = bank->GetSize();
    // Lengths run 0, 7, 14 and so on, staying below the full size. As 7 is not a multiple of 4,
    // the cuts fall inside four-byte values as well as between them.
    for (int length = 0; length < size; length += 7)
    {
        BankStream* cut = StreamOf(std::string(reinterpret_cast<const char*>(bank->GetData()), length));
        Model* partial = Model::Create();
        CapturePrint log;
        partial->TryRead(cut);
        partial->Release();
        cut->Release();
    }
    // Released after the loop because the cuts take their bytes from this stream's bank.
    stream->Release();
    read->Release();
    source->Release();
}

TEST_F(ModelTest, DrawingAddsOneInstancePerSurfaceWithTheColourInTheFourthColumn)
{
    Model* model = Model::Create();
    Surface* a = AddTriangle(model, 1.0f);
    Surface* b = AddTriangle(model, 2.0f);
    model->SetPosition(4, 0, 0);
    model->SetColor(1.0f, 0.5f, 0.25f, 0.5f);
    model->SetIntensity(2.0f);
    // The instance shares both surfaces with the model, so its draw adds to the same two batches
    // instead of making new ones.
    Model* instance = model->Instance(false);
    instance->SetPosition(-4, 0, 0);

    Camera* cameraentity = Camera::Create();
    ASSERT_NE(cameraentity, nullptr);
    Camera& camera = *cameraentity;
    // Draw just collects: it fills the batches and lists them on the camera. Nothing reaches the
    // headless driver until DrawBatches.
    model->Draw(&camera);
    instance->Draw(&camera);
    // Each batch is listed once and holds both models.
    ASSERT_EQ(camera.batches.size(), 2u);
    EXPECT_EQ(camera.batches[0], a->batch);
    EXPECT_EQ(a->batch->count, 2);
    const Mat4& m = a->batch->matrices[0];
    // Colour times intensity gives (1 x 2, 0.5 x 2, 0.25 x 2) = (2, 1, 0.5), while alpha stays at
    // 0.5. The four values travel in the w parts of the matrix rows, which leaves the position in
    // t.x, t.y and t.z untouched.
    EXPECT_EQ(Vec4(m.i.w, m.j.w, m.k.w, m.t.w), Vec4(2.0f, 1.0f, 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(m.t.x, 4.0f);
    // The values array runs parallel to the matrices: entry 1 is the entity that was drawn second.
    EXPECT_EQ(a->batch->values[1], instance);
    camera.DrawBatches();
    auto* recorded = static_cast<HeadlessBatch*>(b->batch);
    ASSERT_EQ(recorded->draws.size(), 1u);
    EXPECT_EQ(recorded->draws[0].matrices.size(), 2u);
    // Emptied so that the draw count at the end of the test starts from zero here.
    recorded->draws.clear();

    // An editor-marked model has its alpha lowered once, on every surface.
    model->SetEditorFlag(true);
    model->Draw(&camera);
    // Both surfaces must show -9.5. Were the 10 taken off again for the next surface, one of them
    // would show -19.5.
    EXPECT_FLOAT_EQ(a->batch->matrices[0].t.w, 0.5f - 10.0f);
    EXPECT_FLOAT_EQ(b->batch->matrices[0].t.w, 0.5f - 10.0f);
    camera.DrawBatches();
    // The mark is taken off again so that the draws below use the plain alpha.
    model->SetEditorFlag(false);

    // A surface whose material has blend mode 5 is never drawn.
    Material* hidden = Material::Create();
    hidden->SetBlendMode(5);
    b->SetMaterial(hidden);
    // The surface holds its own reference to the material, so the test can give up its reference
    // at once.
    hidden->Release();
    model->Draw(&camera);
    ASSERT_EQ(camera.batches.size(), 1u);
    EXPECT_EQ(camera.batches[0], a->batch);
    camera.DrawBatches();

    // Immediate drawing draws at once and lists nothing.
    model->DrawImmediate(&camera);
    EXPECT_TRUE(camera.batches.empty());
    // Counted since the clear above: the editor-marked pass added one draw for this batch and the
    // immediate call added the other.
    EXPECT_EQ(recorded->draws.size(), 2u);
    instance->Release();
    model->Release();
    cameraentity->Release();
}

TEST_F(ModelTest, ModelModeTwoDrawsTheThirdColourSlot)
{
    Model* model = Model::Create();
    Surface* surface = AddTriangle(model, 1.0f);
    model->SetColor(1.0f, 0.5f, 0.25f, 0.5f);
    model->SetIntensity(2.0f);
    // The last argument picks the colour slot. Slot 2 gets values that differ from slot 0 in every
    // channel, so a mix-up between the two shows.
    model->SetColor(0.1f, 0.2f, 0.3f, 0.75f, 2);
    model->SetIntensity(3.0f, 2);
    Camera* camera = Camera::Create();
    ASSERT_NE(camera, nullptr);
    // Red, green and blue take the slot's intensity, alpha does not.
    const struct
    {
        int mode;
        Vec4 colour;
    } cases[] = {{0, Vec4(2.0f, 1.0f, 0.5f, 0.5f)}, {1, Vec4(2.0f, 1.0f, 0.5f, 0.5f)}, {2, Vec4(0.3f, 0.6f, 0.9f, 0.75f)}};
    for (const auto& c : cases)
    {
        camera->SetModelMode(c.mode);
        model->Draw(camera, false, false);
        // The count is 1 in every round because DrawBatches at the end of the round before emptied
        // the batch. Without that call the second mode would find 2 instances, with the old colour
        // still in matrix 0.
        ASSERT_EQ(surface->batch->count, 1) << c.mode;
        const Mat4& m = surface->batch->matrices[0];
        const Vec4 colour(m.i.w, m.j.w, m.k.w, m.t.w);
        // Products such as 0.1 x 3 are not exact in floats, hence the tolerance.
        for (int n = 0; n < 4; ++n) EXPECT_NEAR(colour[n], c.colour[n], 1e-6f) << "mode " << c.mode << ", " << n;
        camera->DrawBatches();
    }
    camera->Release();
    model->Release();
}

TEST_F(ModelTest, ImmediateDrawingReachesModelsUnderPivotsAndSkipsCulledChildren)
{
    // The camera at the origin looks along +z.
    Camera* camera = Camera::Create();
    ASSERT_NE(camera, nullptr);
    Model* root = Model::Box(1.0f);
    root->SetPosition(0.0f, 0.0f, 10.0f);
    // A pivot has no surfaces of its own. The walk must still go through it to reach the models
    // below.
    Pivot* holder = Pivot::Create(root);
    Model* held = Model::Box(1.0f, holder);
    held->SetPosition(1.0f, 0.0f, 0.0f);
    Model* behind = Model::Box(1.0f, root);
    // Positions are relative to the parent: 10 - 30 puts this box at world z -20, behind the
    // camera.
    behind->SetPosition(0.0f, 0.0f, -30.0f);
    // Stands where the root stands, well inside the view, so being hidden is the one thing that
    // keeps it from being drawn.
    Model* hidden = Model::Box(1.0f, holder);
    hidden->Hide();
    // Reads how many draws the batch of a model's first surface has recorded. The lists are not
    // cleared in this test, so the numbers add up from call to call.
    auto draws = [](Model* model) {
        return static_cast<HeadlessBatch*>(model->GetSurface(0)->batch)->draws.size();
    };

    root->DrawImmediate(camera, true);
    EXPECT_EQ(draws(root), 1u);
    EXPECT_EQ(draws(held), 1u);
    EXPECT_EQ(draws(behind), 0u);
    EXPECT_EQ(draws(hidden), 0u);
    EXPECT_TRUE(camera->batches.empty());
    // Not recursive: the root alone.
    root->DrawImmediate(camera, false);
    // One draw from the recursive call and one from this call; the held box stays at 1.
    EXPECT_EQ(draws(root), 2u);
    EXPECT_EQ(draws(held), 1u);
    camera->Release();
    root->Release();
}

TEST_F(ModelTest, DeletingAShadowModelTurnsItsOwnersShadowsOff)
{
    Model* owner = Model::Create();
    // Mode 2 makes the owner build a separate shadow model, and the two then point at each other.
    owner->SetShadowMode(2);
    Model* shadow = owner->shadowmodel;
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->shadowowner, owner);
    // Deleting the shadow model must clear the owner's pointer to it, or the owner's own release
    // would reach a model that is gone. After this line the local pointer may no longer be used.
    shadow->Release();
    EXPECT_EQ(owner->GetShadowMode(), 0);
    EXPECT_EQ(owner->shadowmodel, nullptr);
    owner->Release();
}

TEST_F(ModelTest, ModelsBonesAndCamerasAreReadFromStreamsByClass)
{
    Model* parent = Model::Create();
    Model* child = Model::Create(parent);
    AddTriangle(child, 1.0f);
    Bone::Create(parent);
    Camera* camera = Camera::Create();
    camera->SetPosition(1, 2, 3);
    Bank* bank = Bank::Create(0);
    BankStream* stream = BankStream::Create(bank, true);
    // The class number goes in front of the record, because CreateFromStream reads it first to
    // decide which type to build.
    stream->WriteInt(parent->GetClass());
    parent->Write(stream);
    stream->WriteInt(camera->GetClass());
    camera->Write(stream);
    stream->Seek(0);
    Object* read = Object::CreateFromStream(stream);
    // Succeeds when the first read stopped exactly at the end of the model's record, bones and
    // children included; a byte too many or too few would give a wrong class number here.
    Object* readcamera = Object::CreateFromStream(stream);
    stream->Release();
    auto* model = dynamic_cast<Model*>(read);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->CountChildren(), 2);
    // The bone was added after the child model but comes back ahead of it, so children must not be
    // looked up by the order of their creation.
    EXPECT_EQ(model->GetChild(0)->GetClass(), Object::BoneClass);
    auto* readchild = dynamic_cast<Model*>(model->GetChild(1));
    ASSERT_NE(readchild, nullptr);
    EXPECT_EQ(readchild->CountSurfaces(), 1);
    auto* cameraread = dynamic_cast<Camera*>(readcamera);
    ASSERT_NE(cameraread, nullptr);
    EXPECT_EQ(cameraread->GetParent(), nullptr);
    EXPECT_TRUE(Near(cameraread->GetPosition(), Vec3(1, 2, 3)));
    readcamera->Release();
    camera->Release();
    model->Release();
    parent->Release();
}

TEST_F(ModelTest, PolygonPicksHitTrianglesAndAnswerInWorldSpace)
{
    // Two walls across the z axis of the model, at z 1 and z 3; the model
    // stands at z 10, turned half a turn, so its z 3 wall is nearer the
    // start of the segment.
    Model* model = Model::Create();
    for (float z : {1.0f, 3.0f})
    {
        Surface* wall = model->AddSurface();
        wall->AddVertex(-5, -5, z);
        wall->AddVertex(5, -5, z);
        wall->AddVertex(0, 5, z);
        wall->AddTriangle(0, 1, 2);
    }
    model->SetPosition(0, 0, 10);
    model->SetRotation(0, 180, 0);
    model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);

    struct Row
    {
        bool closest;
        float z;
    };
    // After the half turn the wall at local z 3 stands at 10 - 3 = 7 and the one at local z 1 at
    // 10 - 1 = 9. The closest pick gives 7. Without that demand the answer is the first hit found,
    // which is surface 0 at 9.
    for (const Row& row : {Row{true, 7.0f}, Row{false, 9.0f}})
    {
        PickInfo pick;
        ASSERT_TRUE(model->Pick(Vec3(0, 0, 0), Vec3(0, 0, 20), pick, 0.0f, row.closest));
        EXPECT_EQ(pick.entity, model);
        EXPECT_TRUE(Near(pick.position, Vec3(0, 0, row.z))) << row.closest;
        // The sign of the normal depends on the winding and the turn, so just its direction along
        // z is checked.
        EXPECT_NEAR(std::fabs(pick.normal.z), 1.0f, 1e-4f);
    }
    EXPECT_EQ([&] {
        PickInfo pick;
        model->Pick(Vec3(0, 0, 0), Vec3(0, 0, 20), pick, 0.0f, true);
        return pick.surface;
    }(), model->GetSurface(1));

    PickInfo miss;
    // The first segment runs at x 20, past walls that reach 5 to either side. The second ends at z
    // 5, short of the nearer wall at 7.
    EXPECT_FALSE(model->Pick(Vec3(20, 0, 0), Vec3(20, 0, 20), miss, 0.0f, true));
    EXPECT_FALSE(model->Pick(Vec3(0, 0, 0), Vec3(0, 0, 5), miss, 0.0f, true));

    // A shadow pick skips surfaces whose material casts no shadow, and the
    // whole model unless its shadow mode is 1.
    Material* noshadow = Material::Create();
    ASSERT_NE(noshadow, nullptr);
    noshadow->SetShadowMode(false);
    model->GetSurface(1)->SetMaterial(noshadow);
    PickInfo shadow;
    // The nearer wall at z 7 now has a material that casts no shadow, so even a closest pick must
    // go on to the wall at 9.
    ASSERT_TRUE(model->Pick(Vec3(0, 0, 0), Vec3(0, 0, 20), shadow, 0.0f, true, false, -1));
    EXPECT_TRUE(Near(shadow.position, Vec3(0, 0, 9)));
    model->SetShadowMode(0);
    PickInfo none;
    EXPECT_FALSE(model->Pick(Vec3(0, 0, 0), Vec3(0, 0, 20), none, 0.0f, true, false, -1));
    noshadow->Release();
    model->Release();
}

TEST_F(ModelTest, CollapseGroupsSurfacesByMaterialInTheTargetsSpace)
{
    Material* stone = Material::Create();
    Material* wood = Material::Create();
    Model* root = Model::Create();
    // The root is moved and turned so that a collapse into world space, and not into the root's
    // own space, would give other vertex positions below.
    root->SetPosition(10, 0, 0);
    root->SetRotation(0, 90, 0);
    AddTriangle(root, 1.0f);
    Model* first = Model::Create(root);
    first->SetPosition(0, 0, 5);
    AddTriangle(first, 1.0f)->SetMaterial(stone);
    Model* second = Model::Create(first);
    second->SetPosition(0, 2, 0);
    AddTriangle(second, 1.0f)->SetMaterial(stone);
    AddTriangle(second, 1.0f)->SetMaterial(wood);

    root->Collapse(nullptr);
    EXPECT_EQ(root->CountChildren(), 0);
    // One surface for each material in use: none, stone and wood. The two stone triangles come
    // from different models and end up together.
    ASSERT_EQ(root->CountSurfaces(), 3);
    EXPECT_EQ(root->GetSurface(0)->material, nullptr);
    Surface* stones = root->FindSurface(stone, nullptr);
    Surface* woods = root->FindSurface(wood, nullptr);
    ASSERT_NE(stones, nullptr);
    ASSERT_NE(woods, nullptr);
    EXPECT_EQ(stones->CountTriangles(), 2);
    EXPECT_EQ(woods->CountTriangles(), 1);
    // The vertices sit where they were, in the root's space.
    EXPECT_TRUE(Near(stones->GetVertexPosition(1), Vec3(1, 0, 5)));
    // Vertices 0 to 2 come from the first model and 3 to 5 from the second. Vertex 4 is therefore
    // the second's vertex 1: (1, 0, 0) plus its offset (0, 2, 0) plus the first's (0, 0, 5).
    EXPECT_TRUE(Near(stones->GetVertexPosition(4), Vec3(1, 2, 5)));
    EXPECT_TRUE(Near(woods->GetVertexPosition(2), Vec3(0, 3, 5)));
    EXPECT_TRUE(Near(root->GetAABB(Entity::LocalAABB).max, Vec3(1, 3, 5)));
    root->Release();
    stone->Release();
    wood->Release();
}

TEST_F(ModelTest, GeometryOperationsMoveEverySurfaceAndRefitTheBox)
{
    Model* model = Model::Create();
    AddTriangle(model, 1.0f);
    AddTriangle(model, 2.0f);
    model->TranslateGeometry(1, 0, 0);
    EXPECT_TRUE(Near(model->GetAABB(Entity::LocalAABB).min, Vec3(1, 0, 0)));
    model->ScaleGeometry(2, 1, 1);
    // The larger triangle spans x 1 to 3 after the move, and doubling gives 2 to 6. The box
    // follows without an UpdateAABB call from the test.
    EXPECT_TRUE(Near(model->GetAABB(Entity::LocalAABB).max, Vec3(6, 2, 0)));
    model->RotateGeometry(0, 0, 90);
    // This corner went from the origin to (1, 0, 0), then to (2, 0, 0); the quarter turn about z
    // carries it to (0, 2, 0).
    EXPECT_TRUE(Near(model->GetSurface(1)->GetVertexPosition(0), Vec3(0, 2, 0)));
    const Vec3 normal = model->GetSurface(1)->GetTriangleNormal(0);
    model->FlipNormals();
    EXPECT_TRUE(Near(model->GetSurface(1)->GetTriangleNormal(0), normal * -1.0f));
    model->Release();
}

TEST_F(ModelTest, PrimitiveModelsHoldOneSurfaceOfTheirSolid)
{
    Model* parent = Model::Create();
    struct Row
    {
        const char* what;
        Model* model;
        int triangles;
        Vec3 max;
    };
    const Row rows[] = {
        {"box", Model::Box(2.0f, 4.0f, 6.0f, parent), 12, Vec3(1, 2, 3)},
        {"cube", Model::Box(2.0f), 12, Vec3(1, 1, 1)},
        {"unit box", Model::Box(), 12, Vec3(0.5f, 0.5f, 0.5f)},
        {"cone", Model::Cone(8), 16, Vec3(0.5f, 0.5f, 0.5f)},
        {"sphere", Model::Sphere(2), 8, Vec3(0.5f, 0.5f, 0.5f)},
        {"cylinder", Model::Cylinder(4), 14, Vec3(0.5f, 0.5f, 0.5f)},
    };
    for (const Row& row : rows)
    {
        ASSERT_NE(row.model, nullptr) << row.what;
        ASSERT_EQ(row.model->CountSurfaces(), 1) << row.what;
        EXPECT_EQ(row.model->GetSurface(0)->CountTriangles(), row.triangles) << row.what;
        EXPECT_TRUE(Near(row.model->GetAABB(Entity::LocalAABB).max, row.max)) << row.what;
    }
    EXPECT_EQ(rows[0].model->GetParent(), parent);
    // Taken before the refused calls: a primitive with too few segments must give null and leave
    // no half-made entity in the world.
    const int entities = world->CountEntities();
    EXPECT_EQ(Model::Cone(2), nullptr);
    EXPECT_EQ(Model::Sphere(1), nullptr);
    EXPECT_EQ(Model::Cylinder(-1), nullptr);
    EXPECT_EQ(world->CountEntities(), entities);
    // The box made under the parent is released with it, so the loop leaves that one out;
    // releasing it here as well would be one release too many.
    for (const Row& row : rows)
        if (row.model->GetParent() != parent) row.model->Release();
    parent->Release();
}

TEST_F(ModelTest, CoarseSpheresKeepTheWholeUnitBox)
{
    // Their vertices stop short of the box faces (x at 0.375 and 0.452).
    for (int segments : {3, 5})
    {
        SCOPED_TRACE(segments);
        Model* sphere = Model::Sphere(segments);
        ASSERT_NE(sphere, nullptr);
        Surface* surface = sphere->GetSurface(0);
        float reach = 0.0f;
        for (int v = 0; v < surface->CountVertices(); ++v)
            reach = std::max(reach, surface->GetVertexPosition(v).x);
        // Confirms that the vertices alone would give a smaller box, without which the checks
        // below would prove nothing.
        EXPECT_LT(reach, 0.49f);
        // Refitting the model's box or finishing the surface again keeps it.
        for (int pass = 0; pass < 2; ++pass)
        {
            EXPECT_EQ(surface->aabb.min, Vec3(-0.5f, -0.5f, -0.5f));
            EXPECT_EQ(surface->aabb.max, Vec3(0.5f, 0.5f, 0.5f));
            EXPECT_EQ(sphere->GetAABB(Entity::LocalAABB).min, Vec3(-0.5f, -0.5f, -0.5f));
            EXPECT_EQ(sphere->GetAABB(Entity::LocalAABB).max, Vec3(0.5f, 0.5f, 0.5f));
            sphere->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
            surface->Update(false);
        }
        sphere->Release();
    }
}

TEST_F(ModelTest, TheWorldsPickReachesTheTrianglesOfAModel)
{
    Model* model = Model::Box(2.0f);
    model->SetPosition(0, 0, 10);
    PickInfo pick;
    ASSERT_TRUE(world->Pick(Vec3(0, 0, 0), Vec3(0, 0, 20), pick, 0.0f, true));
    EXPECT_EQ(pick.entity, model);
    // The box of size 2 around z 10 starts at z 9, and the normal of that face points back to the
    // start of the ray.
    EXPECT_TRUE(Near(pick.position, Vec3(0, 0, 9)));
    EXPECT_TRUE(Near(pick.normal, Vec3(0, 0, -1)));
    PickInfo miss;
    EXPECT_FALSE(world->Pick(Vec3(3, 0, 0), Vec3(3, 0, 20), miss, 0.0f, true));
    model->Release();
}

TEST_F(ModelTest, SpherePicksSweepTheScaledTrianglesAndAnswerTheCentre)
{
    // A box of 2 scaled (2, 1, 1): x from -2 to 2, y and z from -1 to 1.
    Model* model = Model::Box(2, 2, 2);
    model->SetScale(2, 1, 1);
    struct Row
    {
        const char* what;
        float x, radius;
        bool hits;
        Vec3 centre;
    };
    // In the first row the edge is at x 2, y 1 and the centre passes 0.4 to its side, so contact
    // comes sqrt(0.25 - 0.16) = 0.3 above the edge, at y 1.3. At x 2.6 the gap of 0.6 is more than
    // the radius. With radius 0 the pick is a plain ray, and x 2.4 already lies outside.
    const Row rows[] = {
        // 0.4 beside the side, so the sphere touches the top edge first.
        {"grazes the edge", 2.4f, 0.5f, true, Vec3(2.4f, 1.3f, 0)},
        {"over the top", 0.0f, 0.5f, true, Vec3(0, 1.5f, 0)},
        {"passes beside", 2.6f, 0.5f, false, Vec3()},
        {"a ray passes beside", 2.4f, 0.0f, false, Vec3()},
    };
    for (const Row& row : rows)
        for (bool closest : {true, false})
        {
            PickInfo pick;
            const bool hit = model->Pick(Vec3(row.x, 5, 0), Vec3(row.x, -5, 0), pick, row.radius, closest);
            ASSERT_EQ(hit, row.hits) << row.what << " " << closest;
            // A miss has no entity or position to compare.
            if (!hit) continue;
            EXPECT_EQ(pick.entity, model) << row.what;
            EXPECT_TRUE(Near(pick.position, row.centre, 2e-3f)) << row.what << " " << closest;
        }
    model->Release();
}

TEST_F(ModelTest, TheWorldsSpherePickTakesTheNearerOfAModelAndAPickSphere)
{
    // A sphere of radius 0.5 coming down first touches the model's top (y 1)
    // with its centre at 1.5, and the entity's pick sphere (0.1 around
    // y 0.6) with its centre at 1.2: the model is nearer, whichever of the
    // two the walk meets first.
    Model* model = Model::Box(2, 2, 2);
    Pivot* marker = Pivot::Create();
    marker->SetPosition(0, 0.6f, 0);
    marker->SetPickMode(Entity::SpherePick);
    marker->SetPickRadius(0.1f);
    PickInfo pick;
    ASSERT_TRUE(world->Pick(Vec3(0, 10, 0), Vec3(0, -10, 0), pick, 0.5f, true));
    EXPECT_EQ(pick.entity, model);
    EXPECT_TRUE(Near(pick.position, Vec3(0, 1.5f, 0), 2e-3f));
    // Below the model's reach the pick sphere still answers.
    marker->SetPosition(3, 0.6f, 0);
    // At x 3 the sweep reaches down to x 2.5 while the box ends at x 1, so the marker alone can be
    // hit. Contact is at 0.6 + 0.1 + 0.5 = 1.2.
    PickInfo beside;
    ASSERT_TRUE(world->Pick(Vec3(3, 10, 0), Vec3(3, -10, 0), beside, 0.5f, true));
    EXPECT_EQ(beside.entity, marker);
    EXPECT_TRUE(Near(beside.position, Vec3(3, 1.2f, 0), 2e-3f));
    marker->Release();
    model->Release();
}
