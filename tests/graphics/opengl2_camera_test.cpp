// Cameras rendering a world with the OpenGL 2 renderer: clearing, depth,
// polygon modes, render hooks, the 2D state left behind, occlusion queries
// and the world's statistics, read back as pixels and values.

#include "CameraTesting.h"
#include "OpenGL2Testing.h"

#include "foundation/Time.h"
#include "geometry/Brush.h"
#include "geometry/Model.h"
#include "physics/CharacterController.h"
#include "physics/Shape.h"

#include "graphics/Buffer.h"
#include "graphics/OcclusionQuery.h"
#include "graphics/opengl2/OpenGL2Material.h"
#include "scene/World.h"

#include <GL/glew.h>

#include <cstdlib>

#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr int Size = 64;
    const Vec4 Red(1.0f, 0.0f, 0.0f, 1.0f);
    const Vec4 Green(0.0f, 1.0f, 0.0f, 1.0f);
    const RGBA RedPixel{255, 0, 0, 255};
    const RGBA GreenPixel{0, 255, 0, 255};
    const RGBA BluePixel{0, 0, 255, 255};

    class OpenGL2CameraTest : public RenderTest<Size>
    {
    protected:
        void SetUp() override
        {
            RenderTest::SetUp();
            // An ASSERT that fails in the base SetUp returns only from that function. Without this
            // check the next line would use a camera that may not have been made.
            if (HasFatalFailure()) return;
            // Blue stands for the background in these tests: CountDrawn counts whatever differs
            // from it, so entities are given other colours.
            camera->SetClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        }

        RGBA Read(int x, int y) { return ReadWindow(x, y); }

        // Pixel (32, 32) of the 64 by 64 window.
        RGBA Centre() { return Read(Size / 2, Size / 2); }

        // Pixels of the window that are not the blue clear colour.
        int CountDrawn()
        {
            // An EXPECT rather than an ASSERT, because ASSERT returns without a value and does not
            // compile in a function that returns int.
            EXPECT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
            int drawn = 0;
            for (int y = 0; y < Size; ++y)
                for (int x = 0; x < Size; ++x) drawn += PixelAt(pixels, Size, x, y) == BluePixel ? 0 : 1;
            return drawn;
        }

        SurfaceEntity* Quad(float size, const Vec4& colour, float z)
        {
            Surface* surface = MakeQuad(size);
            SurfaceEntity* entity = SurfaceEntity::Create(surface, colour);
            // Gives up only the reference that came with making the surface; the entity goes on
            // drawing it afterwards.
            surface->Release();
            entity->SetPosition(0.0f, 0.0f, z);
            return entity;
        }

        SurfaceEntity* Cube(float size, const Vec4& colour, float z)
        {
            Surface* surface = MakeCube(size, camera);
            SurfaceEntity* entity = SurfaceEntity::Create(surface, colour);
            surface->Release();
            entity->SetPosition(0.0f, 0.0f, z);
            return entity;
        }
    };
}

TEST_F(OpenGL2CameraTest, ClearColourAndClearModeZeroKeepsThePreviousFrame)
{
    world->Render();
    EXPECT_EQ(Centre(), BluePixel);
    EXPECT_EQ(Read(0, 0), BluePixel);

    // Nothing cleared: the blue frame stays under a new box.
    camera->SetClearColor(1.0f, 1.0f, 0.0f, 1.0f);
    // With mode 0 the yellow set above must not appear. The corner, which the box does not cover,
    // stays blue until the clear bits are switched on again.
    camera->SetClearMode(0);
    Cube(1.0f, Red, 5.0f);
    world->Render();
    EXPECT_EQ(Centre(), RedPixel);
    EXPECT_EQ(Read(0, 0), BluePixel);

    camera->SetClearMode(Camera::ClearColorBit | Camera::ClearDepthBit);
    world->Render();
    EXPECT_EQ(Read(0, 0), (RGBA{255, 255, 0, 255}));
}

TEST_F(OpenGL2CameraTest, BoxInFrontCoversTheCentreAndCountsInTheStatistics)
{
    SurfaceEntity* box = Cube(1.0f, Green, 4.0f);
    world->Render();
    EXPECT_EQ(Centre(), GreenPixel);
    EXPECT_EQ(Read(1, 1), BluePixel);
    EXPECT_EQ(world->batches, 1);
    EXPECT_EQ(world->drawcalls, 1);
    // Six faces of two triangles each. The box is one surface drawn once, hence a single batch and
    // a single draw call.
    EXPECT_EQ(world->polygons, 12);
    EXPECT_FALSE(box->GetCulled());

    // Behind the camera: culled, nothing drawn, nothing counted.
    box->SetPosition(0.0f, 0.0f, -4.0f);
    world->Render();
    EXPECT_EQ(Centre(), BluePixel);
    EXPECT_TRUE(box->GetCulled());
    // The counters describe the last frame alone; if they added up over frames, the 1 and 12 from
    // the first frame would still be here.
    EXPECT_EQ(world->batches, 0);
    EXPECT_EQ(world->polygons, 0);
}

TEST_F(OpenGL2CameraTest, TheNearerOfTwoQuadsWinsInEitherDrawOrder)
{
    SurfaceEntity* a = Quad(2.0f, Red, 3.0f);
    SurfaceEntity* b = Quad(2.0f, Green, 5.0f);
    world->Render();
    EXPECT_EQ(Centre(), RedPixel);
    // Only the distances are swapped, while the order of creation stays. A renderer that merely
    // drew in a fixed order could get one of the two frames right, but not both.
    a->SetPosition(0.0f, 0.0f, 5.0f);
    b->SetPosition(0.0f, 0.0f, 3.0f);
    world->Render();
    EXPECT_EQ(Centre(), GreenPixel);

    // A near range of 1 or more keeps a working depth test.
    camera->SetRange(1.0f, 100.0f);
    world->Render();
    EXPECT_EQ(Centre(), GreenPixel);
    // Now red is at 2 and green at 3, so the result has to change again under the new range.
    a->SetPosition(0.0f, 0.0f, 2.0f);
    world->Render();
    EXPECT_EQ(Centre(), RedPixel);
}

TEST_F(OpenGL2CameraTest, OrthographicProjectionDrawsUnitsAsZoomedPixels)
{
    camera->SetProjectionMode(Camera::OrthographicProjection);
    camera->SetZoom(2.0f);
    // 10 units at zoom 2: 20 pixels about the centre.
    Quad(10.0f, Red, 5.0f);
    world->Render();
    EXPECT_EQ(Centre(), RedPixel);
    // The square covers pixels 22 to 42 on both axes. This point, (23, 41), is just inside a
    // corner, while columns 20 and 44 below are just outside the left and right edges.
    EXPECT_EQ(Read(Size / 2 - 9, Size / 2 + 9), RedPixel);
    EXPECT_EQ(Read(Size / 2 - 12, Size / 2), BluePixel);
    EXPECT_EQ(Read(Size / 2 + 12, Size / 2), BluePixel);
}

TEST_F(OpenGL2CameraTest, DrawModeTwoDrawsLines)
{
    Quad(2.0f, Red, 3.0f);
    world->Render();
    const int filled = CountDrawn();
    EXPECT_EQ(Centre(), RedPixel);

    camera->SetDrawMode(2);
    world->Render();
    const int lines = CountDrawn();
    EXPECT_EQ(Centre(), BluePixel);
    EXPECT_GT(lines, 0);
    // Outlines cover far fewer pixels than the filled square. The factor of 4 leaves room for how
    // the driver rasterises lines.
    EXPECT_LT(lines * 4, filled);
}

TEST_F(OpenGL2CameraTest, RenderOfOneEntityFiresOnlyThePostRenderHook)
{
    // The hooks are lambdas turned into plain function pointers, which cannot capture, so the
    // counters are static. They are set to zero separately because statics keep their values when
    // the test is repeated in one process.
    static int pre = 0, post = 0;
    pre = post = 0;
    camera->AddHook(Hook::CameraPreRenderHook, +[](Object*) { ++pre; });
    camera->AddHook(Hook::CameraPostRenderHook, +[](Object*) { ++post; });
    SurfaceEntity* box = Cube(1.0f, Red, 4.0f);
    SurfaceEntity* other = Cube(1.0f, Green, 4.0f);
    other->SetPosition(1.0f, 0.0f, 4.0f);

    // Renders a single entity instead of the world. The other box keeps a draw count of 0, and the
    // hook that runs before a world render stays silent.
    camera->Render(box);
    EXPECT_EQ(pre, 0);
    EXPECT_EQ(post, 1);
    EXPECT_EQ(Centre(), RedPixel);
    EXPECT_EQ(other->draws, 0);

    world->Render();
    EXPECT_EQ(pre, 1);
    // One call from the single-entity render and one from the world render.
    EXPECT_EQ(post, 2);
    EXPECT_EQ(other->draws, 1);
}

TEST_F(OpenGL2CameraTest, TheTwoDimensionalStateIsRestoredAfterTheFrame)
{
    Cube(1.0f, Red, 4.0f);
    // Line mode makes the frame change the polygon mode, so finding GL_FILL afterwards shows that
    // it was put back and not merely left untouched.
    camera->SetDrawMode(2);
    world->Render();
    Mat4 expected;
    expected.Ortho(0.0f, static_cast<float>(Size), 0.0f, static_cast<float>(Size), -1.0f, 1.0f);
    // The 2D projection of the window in pixels. Text is compared, so the matrices agree as far as
    // ToString prints them.
    EXPECT_EQ(driver->projectionmatrix.ToString(), expected.ToString());
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    // GL_POLYGON_MODE returns two values, one for front and one for back faces, so a single
    // integer would be overrun.
    GLint value[2] = {};
    glGetIntegerv(GL_FRONT_FACE, value);
    EXPECT_EQ(value[0], GL_CW);
    glGetIntegerv(GL_POLYGON_MODE, value);
    EXPECT_EQ(value[0], GL_FILL);
    // Starts as the opposite of the expected value, so a query that wrote nothing would fail.
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_FALSE);
    EXPECT_EQ(Camera::GetRendering(), nullptr);
    // Level -1 and a null rendering camera mean that no render is in progress.
    EXPECT_EQ(OpenGL2Material::GetRenderLevel(), -1);
}

TEST_F(OpenGL2CameraTest, ABoxBehindAWallIsCulledOnceItsQueryAnswers)
{
    // The wall at z 5 hides the box at z 10 completely, so the box's query can count no visible
    // samples.
    Quad(40.0f, Green, 5.0f);
    SurfaceEntity* box = Cube(1.0f, Red, 10.0f);
    box->SetOcclusionCullingMode(true);

    // A new query counts as visible: drawn, and its box is tested.
    world->Render();
    EXPECT_FALSE(box->GetCulled());
    EXPECT_EQ(box->draws, 1);
    EXPECT_EQ(camera->queriesissued, 1);
    OcclusionQuery* query = box->GetOcclusionQuery(camera);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(camera->ownedqueries.size(), 1u);

    // Once the answer is in, the box is skipped; the wall still shows.
    glFinish();
    for (int frame = 0; frame < 10 && !box->GetCulled(); ++frame) world->Render();
    EXPECT_TRUE(box->GetCulled());
    // Fewer than 5 samples count as hidden, and 5 or more as visible in the second half. Culling
    // therefore already applies to a few stray samples, not only to zero.
    EXPECT_LT(query->GetResult(), 5);
    EXPECT_EQ(Centre(), GreenPixel);

    // Moved in front of the wall it is queried again and comes back.
    box->SetPosition(0.0f, 0.0f, 3.0f);
    // While culled, the box itself is not drawn, so it can return only if its query keeps being
    // issued. Each frame is finished so that the next one can use its answer.
    glFinish();
    for (int frame = 0; frame < 10 && box->GetCulled(); ++frame)
    {
        world->Render();
        glFinish();
    }
    EXPECT_FALSE(box->GetCulled());
    EXPECT_GE(query->GetResult(), 5);
    EXPECT_EQ(Centre(), RedPixel);
}

TEST_F(OpenGL2CameraTest, ACameraInsideAnOccludedBoxNeverCullsIt)
{
    SurfaceEntity* box = Cube(1.0f, Red, 10.0f);
    box->SetOcclusionCullingMode(true);
    OcclusionQuery* query = box->GetOcclusionQuery(camera);
    ASSERT_NE(query, nullptr);
    // A query that has not run yet reports 100, well above the limit of 5, so new entities start
    // out visible.
    EXPECT_EQ(query->GetResult(), 100);
    // A stale zero: reset to 1000 as soon as the camera is inside.
    query->Begin();
    // Nothing is drawn between Begin and End, which gives a true answer of 0 samples without a
    // wall having to be set up.
    query->End();
    glFinish();
    EXPECT_EQ(query->GetState(), OcclusionQuery::Ready);
    EXPECT_EQ(query->GetResult(), 0);
    box->SetScale(4.0f);
    // Half a unit from the box's position at z 10 and inside the enlarged box. From there its
    // faces may be clipped or culled, so a sample count says nothing about whether it is visible.
    camera->SetPosition(0.0f, 0.0f, 9.5f);
    EXPECT_FALSE(camera->CullEntity(box));
    EXPECT_EQ(query->GetResult(), 1000);
    // The old answer is dropped as well; otherwise the stale 0 could be picked up again and hide
    // the box.
    EXPECT_EQ(query->GetState(), OcclusionQuery::NotStarted);
}

TEST_F(OpenGL2CameraTest, QueriesLeaveWithTheirEntityOrTheirCamera)
{
    SurfaceEntity* box = Cube(1.0f, Red, 4.0f);
    box->SetOcclusionCullingMode(true);
    world->Render();
    ASSERT_EQ(camera->ownedqueries.size(), 1u);
    // The camera lists queries that the entity also refers to. Releasing the entity must take its
    // query off the camera's list, or a dangling pointer would remain there.
    box->Release();
    EXPECT_TRUE(camera->ownedqueries.empty());

    SurfaceEntity* other = Cube(1.0f, Red, 4.0f);
    other->SetOcclusionCullingMode(true);
    Camera* second = Camera::Create();
    ASSERT_NE(other->GetOcclusionQuery(second), nullptr);
    ASSERT_NE(other->GetOcclusionQuery(camera), nullptr);
    second->Release();
    // Both cameras had a query on this entity. Only the entry of the released camera may go, and
    // the other one must still be found under its key.
    EXPECT_EQ(other->occlusionqueries.size(), 1u);
    EXPECT_EQ(other->occlusionqueries.count(camera), 1u);
}

TEST_F(OpenGL2CameraTest, CameraOcclusionCullingQueriesOctreeNodesAndKeepsVisibleOnesDrawn)
{
    camera->SetOcclusionCullingMode(true);
    // Off the octree's middle planes, so that it lies in a child node.
    SurfaceEntity* box = Cube(1.0f, Green, 20.0f);
    box->SetPosition(2.0f, 2.0f, 20.0f);
    for (int frame = 0; frame < 4; ++frame)
    {
        world->Render();
        glFinish();
    }
    EXPECT_GT(camera->ownedqueries.size(), 0u);
    EXPECT_FALSE(box->GetCulled());
    const Vec3 p = camera->Project(Vec3(2.0f, 2.0f, 20.0f));
    // Project returns window pixels counted from the top left, the same coordinates Read takes, so
    // the box is found away from the centre.
    EXPECT_EQ(Read(static_cast<int>(p.x), static_cast<int>(p.y)), GreenPixel);

    // The camera takes its node queries along when it dies.
    static int withqueries = 0;
    // The callback is a plain function pointer and cannot capture, so it counts through the static
    // variable, which has to be reset before the second pass.
    auto count = [](OctreeNode* node, const AABB&, void*) { withqueries += !node->occlusionqueries.empty() ? 1 : 0; };
    world->octree->ForEachNodeInAABBDo(world->bounds, count, nullptr);
    EXPECT_GT(withqueries, 0);
    camera->Release();
    withqueries = 0;
    world->octree->ForEachNodeInAABBDo(world->bounds, count, nullptr);
    EXPECT_EQ(withqueries, 0);
}

TEST_F(OpenGL2CameraTest, AChildNodeThatSawNothingIsDrawnWhileItsParentHoldsTheCamera)
{
    camera->SetOcclusionCullingMode(true);
    // Inside the root, outside its child (1, 1, 1), which leads to the box.
    camera->SetPosition(2.0f, 2.0f, -5.0f);
    SurfaceEntity* box = Cube(1.0f, Green, 20.0f);
    box->SetPosition(2.0f, 2.0f, 20.0f);
    world->Render();
    glFinish();
    OctreeNode* child = world->octree->FindChild(1, 1, 1);
    ASSERT_NE(child, nullptr);
    // If the child held the camera too, it would be drawn for that reason alone and the case of
    // its parent would not be reached.
    ASSERT_FALSE(child->ContainsPoint(camera->GetPosition()));
    OcclusionQuery* query = child->GetOcclusionQuery(camera);
    ASSERT_NE(query, nullptr);
    // Asking twice gives the same query, so the answer forced below is the one the renderer will
    // look at.
    EXPECT_EQ(child->GetOcclusionQuery(camera), query);
    EXPECT_EQ(query->ownernode, child);

    // Its last answer: no samples (nothing was drawn while it ran).
    query->Begin();
    query->End();
    glFinish();
    ASSERT_EQ(query->GetState(), OcclusionQuery::Ready);
    ASSERT_EQ(query->GetResult(), 0);
    world->Render();
    EXPECT_FALSE(box->GetCulled());
    const Vec3 p = camera->Project(Vec3(2.0f, 2.0f, 20.0f));
    EXPECT_EQ(Read(static_cast<int>(p.x), static_cast<int>(p.y)), GreenPixel);
    // An answer of 0 would normally skip the child and the box inside it. As the parent holds the
    // camera, the child's query is reset to 1000, the value also given to a box that surrounds the
    // camera, and the box is drawn.
    EXPECT_EQ(query->GetResult(), 1000);
}

TEST_F(OpenGL2CameraTest, ProjectMatchesThePixelsDrawn)
{
    SurfaceEntity* box = Cube(0.5f, Red, 6.0f);
    box->SetPosition(2.0f, 1.0f, 6.0f);
    world->Render();
    const Vec3 p = camera->Project(Vec3(2.0f, 1.0f, 6.0f));
    EXPECT_EQ(Read(static_cast<int>(p.x), static_cast<int>(p.y)), RedPixel);
    EXPECT_LT(p.x, Size - 1);
    // The box is right of and above the camera's axis, so it lands in the right half and, as rows
    // count down from the top, in the upper half where y is below 32.
    EXPECT_GT(p.x, Size / 2);
    EXPECT_LT(p.y, Size / 2);
}

TEST_F(OpenGL2CameraTest, ShadersReceiveTheRenderingCamerasValuesOnlyDuringItsRender)
{
    static Shader* shader = nullptr;
    // Assigned apart from the declaration because a static initialiser runs only once; a repeated
    // test would otherwise use the shader released by the first run.
    shader = driver->CreateShader();
    ASSERT_NE(shader, nullptr);
    // The uniform names must be spelt exactly as they are looked up below. All four go into
    // gl_Position because a GLSL compiler may remove uniforms that do not affect the output, and
    // these could then not be read back.
    shader->SetSource("#version 120\n"
                      "uniform float camerazoom;\n"
                      "uniform int ameradrawmode;\n"
                      "uniform vec2 camerarange;\n"
                      "uniform vec3 cameraposition;\n"
                      "void main() { gl_Position = vec4(camerazoom + float(ameradrawmode) + camerarange.x +\n"
                      "    cameraposition.x); }\n",
                      Shader::Vertex);
    shader->SetSource("#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n", Shader::Fragment);
    ASSERT_TRUE(shader->Compile(Shader::Vertex));
    ASSERT_TRUE(shader->Compile(Shader::Fragment));
    ASSERT_TRUE(shader->Link());

    static float zoom = 0.0f, nearrange = 0.0f, x = 0.0f;
    static int mode = 0;
    // The values are read inside the post-render hook, while the camera still counts as rendering.
    camera->AddHook(Hook::CameraPostRenderHook, +[](Object*) {
        shader->Enable();
        zoom = shader->GetFloat("camerazoom");
        mode = shader->GetInt("ameradrawmode");
        nearrange = shader->GetVec2("camerarange").x;
        x = shader->GetVec3("cameraposition").x;
    });
    camera->SetZoom(2.5f);
    camera->SetDrawMode(2);
    camera->SetRange(0.5f, 100.0f);
    camera->SetPosition(3.0f, 0.0f, 0.0f);
    world->Render();
    EXPECT_FLOAT_EQ(zoom, 2.5f);
    EXPECT_EQ(mode, 2);
    EXPECT_FLOAT_EQ(nearrange, 0.5f);
    EXPECT_FLOAT_EQ(x, 3.0f);

    // Outside a render the program keeps what it had.
    camera->SetZoom(7.0f);
    shader->Enable();
    // The new zoom of 7 does not reach the program, because enabling a shader outside a render
    // passes it no camera values.
    EXPECT_FLOAT_EQ(shader->GetFloat("camerazoom"), 2.5f);
    shader->Release();
}

TEST_F(OpenGL2CameraTest, EntityBoxesShowInTheDebugMode)
{
    Cube(1.0f, Red, 6.0f);
    // Counts pure white pixels. Neither the red cube nor the blue background contains any, so
    // whatever is found comes from the debug box.
    auto countwhite = [this] {
        EXPECT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
        int white = 0;
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) white += PixelAt(pixels, Size, x, y) == (RGBA{255, 255, 255, 255}) ? 1 : 0;
        return white;
    };
    world->Render();
    EXPECT_EQ(countwhite(), 0);
    camera->SetDebugEntityBoxesMode(true);
    world->Render();
    EXPECT_GT(countwhite(), 8);
    EXPECT_EQ(Centre(), RedPixel);
    // The boxes are collected anew for each frame; a list that was not emptied would draw old
    // positions again and keep growing.
    EXPECT_TRUE(camera->debugboxes.empty());
}

namespace
{
    // At namespace scope because the clock passed to Time::SetClock is a captureless function and
    // has no other way to reach it.
    int physicsclock = 5000;

    // The colours of the physics debug view: the instance colour unchanged
    // under an ambient light of 2, which makes up for the mid-grey default
    // material of the shapes' surfaces.
    const RGBA MovingPixel{255, 128, 0, 0};
    const RGBA RestingPixel{128, 128, 255, 255};

    // Allows a difference of 1 per channel, as half intensity is 127.5 and may become 127 or 128.
    // Alpha is left out of the comparison.
    bool SameColour(const RGBA& a, const RGBA& b)
    {
        return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
    }
}

TEST_F(OpenGL2CameraTest, ThePhysicsDebugViewShowsShapesBlueAtRestAndOrangeWhileMoving)
{
    world->SetAmbientLight(2.0f);
    // Models without surfaces of their own: only their shapes can show.
    auto shaped = [](float x, float mass) {
        Model* model = Model::Create();
        Shape* box = Shape::Box(0, 0, 0, 0, 0, 0, 2, 2, 2);
        model->SetShape(box);
        box->Release();
        model->SetPosition(x, 0.0f, 8.0f);
        // A mass of 0 makes the model static, while a mass of 1 lets it fall.
        model->SetMass(mass);
        return model;
    };
    Model* resting = shaped(-2.5f, 0.0f);
    Model* falling = shaped(2.5f, 1.0f);
    // The clock advances only when the test moves it. Four steps of 17 give the physics the same
    // time on every machine, however slowly it runs.
    Time::SetClock([] { return physicsclock; });
    Time::Reset();
    Time::Update();
    for (int frame = 0; frame < 4; ++frame)
    {
        physicsclock += 17;
        Time::Update();
        world->Update();
    }
    // The colours depend on this state, so it is settled before any pixel is compared.
    ASSERT_TRUE(falling->GetPhysicsUpdated());
    ASSERT_FALSE(resting->GetPhysicsUpdated());
    // Looks up the entity's present global position, so the falling model is found wherever it has
    // dropped to.
    auto at = [this](Entity* entity) {
        const Vec3 p = camera->Project(entity->GetPosition(true));
        return Read(static_cast<int>(p.x), static_cast<int>(p.y));
    };

    world->Render();
    EXPECT_EQ(CountDrawn(), 0) << "without the mode the shapes do not show";
    camera->SetDebugPhysicsMode(true);
    world->Render();
    EXPECT_PRED2(SameColour, at(resting), RestingPixel) << at(resting);
    EXPECT_PRED2(SameColour, at(falling), MovingPixel) << at(falling);
    EXPECT_EQ(Centre(), BluePixel) << "between the two shapes";
    // A shape offset moves the collision, and its picture with it.
    Mat4 raised;
    raised.t = Vec4(0.0f, 3.0f, 0.0f, 1.0f);
    Shape* box = Shape::Box(0, 0, 0, 0, 0, 0, 2, 2, 2);
    // The collision shape moves up 3 units while the model stays where it is. The model's own
    // position now shows the background, and the point 3 units above it has the resting colour.
    resting->SetShape(box, raised);
    box->Release();
    world->Render();
    EXPECT_EQ(at(resting), BluePixel);
    const Vec3 above = camera->Project(resting->GetPosition(true) + Vec3(0.0f, 3.0f, 0.0f));
    EXPECT_PRED2(SameColour, Read(static_cast<int>(above.x), static_cast<int>(above.y)), RestingPixel);
    camera->SetDebugPhysicsMode(false);
    world->Render();
    EXPECT_EQ(CountDrawn(), 0);
    // Gives up the test's clock, which would otherwise stand still for whatever runs next in this
    // process.
    Time::SetClock(nullptr);
}

TEST_F(OpenGL2CameraTest, ThePhysicsDebugViewShowsACharactersStandingOrCrouchingShapeUpright)
{
    world->SetAmbientLight(2.0f);
    // Standing 1.8 high on its feet at y -0.9, crouching 1.2: the cylinder's
    // front (radius 0.4) at z 2.6 reaches y 0.9 standing and y 0.3 crouched.
    Model* character = Model::Create();
    character->SetPosition(0.0f, -0.9f, 3.0f);
    character->SetPhysicsMode(Entity::CharacterPhysics);
    CharacterController* controller = character->charactercontroller;
    ASSERT_NE(controller, nullptr);
    // Turned, the shape still stands upright.
    character->SetRotation(0.0f, 0.0f, 90.0f);
    camera->SetDebugPhysicsMode(true);
    auto at = [this](float y) {
        const Vec3 p = camera->Project(Vec3(0.0f, y, 2.6f));
        return Read(static_cast<int>(p.x), static_cast<int>(p.y));
    };
    // Posture and sleep are crossed so that shape and colour are shown to be independent:
    // crouching decides the height, sleeping the colour. The height 0.6 lies between the tops of
    // the two shapes, at 0.3 and 0.9.
    const struct
    {
        const char* what;
        bool crouch;
        bool sleep;
        bool tall; // the shape reaches y 0.6
        RGBA colour;
    } cases[] = {
        {"standing, awake", false, false, true, MovingPixel},
        {"crouched, awake", true, false, false, MovingPixel},
        {"crouched, asleep", true, true, false, RestingPixel},
        {"standing, asleep", false, true, true, RestingPixel},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The states are set directly and only rendered. No world update runs in between, so the
        // controller cannot change them again.
        controller->crouched = c.crouch;
        controller->sleeping = c.sleep;
        world->Render();
        // Height -0.5 is covered by both postures, so the colour can be checked in every case.
        EXPECT_PRED2(SameColour, at(-0.5f), c.colour) << at(-0.5f);
        if (c.tall)
            EXPECT_PRED2(SameColour, at(0.6f), c.colour) << at(0.6f);
        else
            EXPECT_EQ(at(0.6f), BluePixel);
        // The standing cylinder is 0.8 wide: a point 0.6 aside is clear,
        // as it would not be with the shape lying on its side.
        const Vec3 aside = camera->Project(Vec3(0.6f, -0.5f, 2.6f));
        // The radius is 0.4, so the shape ends 0.2 short of this point.
        EXPECT_EQ(Read(static_cast<int>(aside.x), static_cast<int>(aside.y)), BluePixel);
    }
    camera->SetDebugPhysicsMode(false);
    world->Render();
    EXPECT_EQ(CountDrawn(), 0);
}

TEST_F(OpenGL2CameraTest, ABrushDrawsFilledAndAsEdgesInDrawModeTwo)
{
    Brush* box = Brush::Box(1.0f, 1.0f, 1.0f);
    ASSERT_NE(box, nullptr);
    // Placed in front of the camera, which sits at the origin, so that the near face lies across
    // the window's centre.
    box->SetPosition(0.0f, 0.0f, 3.0f, true);
    world->Render();
    EXPECT_NE(Centre(), BluePixel) << "the near face covers the centre";
    EXPECT_GT(CountDrawn(), 0);
    camera->SetDrawMode(2);
    world->Render();
    EXPECT_EQ(Centre(), BluePixel) << "edges only";
    EXPECT_GT(CountDrawn(), 0) << "the edges still show";
    box->Release();
}
