// Batches of OpenGL 2 surfaces drawn into a window: instance matrices and
// colours, the material's polygon mode, and the light entries a shader gets.

#include "OpenGL2Testing.h"
#include "support/TempFolder.h"

#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "graphics/Material.h"
#include "graphics/Shader.h"
#include "graphics/opengl2/OpenGL2Batch.h"
#include "scene/Bone.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <GL/glew.h>

#include <cmath>
#include <map>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // The instance matrix places the triangle; its fourth column is the
    // colour drawn.
    const char* InstanceShader = R"(@OpenGL2.Vertex
#version 120
uniform mat4 entitymatrix;
attribute vec3 vertex_position;
varying vec4 colour;
void main()
{
    mat4 m = entitymatrix;
    colour = vec4(m[0][3], m[1][3], m[2][3], m[3][3]);
    m[0][3] = 0.0;
    m[1][3] = 0.0;
    m[2][3] = 0.0;
    m[3][3] = 1.0;
    gl_Position = m * vec4(vertex_position, 1.0);
}
@OpenGL2.Fragment
#version 120
varying vec4 colour;
void main() { gl_FragColor = colour; }
)";

    // Shows the red of light colours 0, 1 (times its position's w) and 3,
    // when entry 0 is directional and entry 1 has a point light's cone pair.
    const char* LightShader = R"(@OpenGL2.Vertex
#version 120
uniform mat4 entitymatrix;
attribute vec3 vertex_position;
void main()
{
    mat4 m = entitymatrix;
    m[0][3] = 0.0;
    m[1][3] = 0.0;
    m[2][3] = 0.0;
    m[3][3] = 1.0;
    gl_Position = m * vec4(vertex_position, 1.0);
}
@OpenGL2.Fragment
#version 120
uniform vec4 lightposition[4];
uniform vec4 lightcolor[4];
uniform vec2 lightingconeanglescos[4];
void main()
{
    float ok = lightposition[0].w == 0.0 && lightingconeanglescos[1] == vec2(1.0, 0.0) ? 1.0 : 0.0;
    gl_FragColor = vec4(lightcolor[0].r, lightcolor[1].r * lightposition[1].w, lightcolor[3].r, 1.0) * ok;
}
)";

    const RGBA Black{0, 0, 0, 255};

    // SetUp leaves a 64 by 32 window cleared to opaque black, so a pixel that no triangle covers
    // reads back as Black. A fatal failure in SetUp makes googletest skip the test body but still
    // run TearDown, which copes with an empty window pointer.
    class OpenGL2BatchTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            driver = RequireOpenGL2();
            ASSERT_NE(driver, nullptr);
            // At this size, clip x -0.5 and 0.5 fall on pixel columns 16 and 48, since (-0.5 + 1)
            // * 32 = 16, and clip y 0 falls on row 16. The pixel checks below rely on it.
            window = std::make_unique<TestWindow>(64, 32);
            ASSERT_NE(window->context, nullptr);
            window->context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
            window->context->Clear(Buffer::ClearColor | Buffer::ClearDepth);
        }
        void TearDown() override
        {
            // The gatherer is reached through the class, not a batch, so functions set by one test
            // would still be called in the next. Assigning an empty value drops them.
            OpenGL2Batch::GetLightGatherer() = {};
            window.reset();
        }

        Shader* LoadShader(const char* text)
        {
            folder.Put("test.shader", text);
            Shader* shader = Shader::Load(folder.Path("test.shader"), Asset::Unmanaged);
            // EXPECT, not ASSERT: googletest's fatal assertions need a function returning void. A
            // null shader is therefore still returned, and the caller owns whatever comes back and
            // releases it.
            EXPECT_NE(shader, nullptr);
            return shader;
        }

        // A triangle around the origin, half the window high, clockwise on
        // the screen, drawn with a material holding the shader.
        Surface* MakeTriangle(Shader* shader, float nz = 0.0f)
        {
            Surface* surface = Surface::Create();
            // The last three arguments are the normal, of which z alone varies here. With x from
            // -0.4 to 0.4, copies moved by -0.5 and 0.5 cover -0.9 to -0.1 and 0.1 to 0.9, so they
            // never overlap.
            surface->AddVertex(-0.4f, -0.5f, 0.0f, 0.0f, 0.0f, nz);
            surface->AddVertex(0.0f, 0.5f, 0.0f, 0.0f, 0.0f, nz);
            surface->AddVertex(0.4f, -0.5f, 0.0f, 0.0f, 0.0f, nz);
            surface->AddTriangle(0, 1, 2);
            // A null shader leaves the surface without a material of its own, which is how the
            // default material gets tested.
            if (shader)
            {
                Material* material = Material::Create();
                material->SetShader(shader);
                surface->SetMaterial(material);
                // Drops the reference from Create. The surface has to keep the material alive from
                // here on, as one test changes it later through surface->material.
                material->Release();
            }
            return surface;
        }

        static Mat4 At(float x)
        {
            Mat4 m;
            m.t = Vec4(x, 0.0f, 0.0f, 1.0f);
            return m;
        }

        RGBA Pixel(int x, int y)
        {
            // The bank starts empty and GetPixels fills it with the whole image. The row width of
            // 64 passed to PixelAt must match the window's width.
            Bank* pixels = Bank::Create(0);
            EXPECT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
            const RGBA pixel = PixelAt(pixels, 64, x, y);
            delete pixels;
            return pixel;
        }

        // Borrowed: TearDown lets go of the window but leaves the driver alone.
        OpenGL2GraphicsDriver* driver = nullptr;
        std::unique_ptr<TestWindow> window;
        TempFolder folder;
    };
}

TEST_F(OpenGL2BatchTest, EverySurfaceHasABatchPointingBackAtIt)
{
    Surface* surface = Surface::Create();
    ASSERT_NE(dynamic_cast<OpenGL2Batch*>(surface->batch), nullptr);
    EXPECT_EQ(surface->batch->surface, surface);
    // The copy needs a batch that names the copy. A back pointer carried over from the original
    // would fail here.
    Surface* copy = surface->Copy();
    EXPECT_EQ(copy->batch->surface, copy);
    copy->Release();
    surface->Release();
}

TEST_F(OpenGL2BatchTest, InstancesAreDrawnWhereTheirMatricesPutThemInTheirColours)
{
    Shader* shader = LoadShader(InstanceShader);
    Surface* surface = MakeTriangle(shader);
    Batch* batch = surface->batch;
    batch->AddInstance(nullptr, At(-0.5f), Vec4(1, 0, 0, 1), nullptr);
    batch->AddInstance(nullptr, At(0.5f), Vec4(0, 1, 0, 1), nullptr);
    batch->Draw(nullptr, 0);
    driver->SetShader(nullptr);
    EXPECT_EQ(Pixel(16, 16), (RGBA{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(48, 16), (RGBA{0, 255, 0, 255}));
    // Column 32 is the gap between the two triangles, and row 2 is beyond their half-window height
    // whichever edge the image starts at.
    EXPECT_EQ(Pixel(32, 2), Black);
    EXPECT_EQ(Pixel(1, 1), Black);

    // From a later first instance only the rest is drawn.
    window->context->Clear(Buffer::ClearColor);
    // The instances are still queued after the first Draw, so nothing is added again. Index 1
    // skips the red one and leaves the green.
    batch->Draw(nullptr, 1);
    driver->SetShader(nullptr);
    EXPECT_EQ(Pixel(16, 16), Black);
    EXPECT_EQ(Pixel(48, 16), (RGBA{0, 255, 0, 255}));
    surface->Release();
    shader->Release();
}

TEST_F(OpenGL2BatchTest, TheMaterialsDrawModeSetsThePolygonModeUntilTheBatchEnds)
{
    Shader* shader = LoadShader(InstanceShader);
    Surface* surface = MakeTriangle(shader);
    surface->batch->AddInstance(nullptr, At(0.0f), Vec4(1, 1, 1, 1), nullptr);
    std::map<int, int> seen;
    for (int mode : {0, 1, 2, 4})
    {
        window->context->Clear(Buffer::ClearColor);
        // The one queued instance serves all four passes; the mode is changed on the material
        // between draws, so each Draw has to read it afresh.
        surface->material->drawmode = mode;
        surface->batch->Draw(nullptr, 0);
        driver->SetShader(nullptr);
        // GL_POLYGON_MODE yields two values, front and back, so the query needs room for both. It
        // is read after the shader is unset, to show that no line or point mode leaks out of the
        // batch.
        GLint now[2] = {0, 0};
        glGetIntegerv(GL_POLYGON_MODE, now);
        EXPECT_EQ(now[0], GL_FILL) << mode;
        // Inside the triangle but off its edges and corners.
        seen[mode] = Pixel(32, 18).r;
    }
    // The sampled pixel is inside the outline, so it turns white just for mode 4, which fills the
    // triangle. Modes 0, 1 and 2 leave the clear colour there.
    EXPECT_EQ(seen[0], 0);
    EXPECT_EQ(seen[1], 0);
    EXPECT_EQ(seen[2], 0);
    EXPECT_EQ(seen[4], 255);
    surface->Release();
    shader->Release();
}

namespace
{
    // The gatherers are plain functions and cannot capture anything, so the entity to light is
    // passed to FourPoints through this variable. It is compared, never dereferenced.
    Entity* fourlights = nullptr;

    void OneDirectional(Camera*, OpenGL2Batch::Lights& lights)
    {
        lights.AddDirectional(10.0f, Vec3(0, 0, 1), Vec4(0.2f, 0, 0, 1), Vec4(0.0f));
    }

    // Four point lights for one entity: the last finds the arrays full.
    void FourPoints(Camera*, Entity* entity, OpenGL2Batch::Lights& lights)
    {
        if (entity != fourlights) return;
        for (float red : {0.4f, 0.6f, 0.8f, 1.0f})
            lights.AddPoint(5.0f, Vec2(1, 0), Vec3(0, 0, 1), Vec3(0, 0, 0), Vec4(red, 0, 0, 1), Vec4(0.0f));
    }
}

TEST_F(OpenGL2BatchTest, DirectionalLightsComeFirstThenTheEntitysLightsUpToFour)
{
    Shader* shader = LoadShader(LightShader);
    Surface* surface = MakeTriangle(shader);
    World* world = World::Create();
    Pivot* lit = Pivot::Create();
    Pivot* unlit = Pivot::Create();
    fourlights = lit;
    // The first function gathers lights without regard to an entity; the second is given the
    // entity stored with an instance.
    OpenGL2Batch::GetLightGatherer() = {&OneDirectional, &FourPoints};
    surface->batch->AddInstance(nullptr, At(-0.5f), Vec4(1.0f), lit);
    surface->batch->AddInstance(nullptr, At(0.5f), Vec4(1.0f), unlit);
    surface->batch->Draw(nullptr, 0);
    driver->SetShader(nullptr);
    // Entries 0 to 3: the directional light, then three point lights.
    const RGBA left = Pixel(16, 16);
    // Red is entry 0, 0.2 * 255 = 51. Green is entry 1, 0.4 * 255 = 102, times a point light's w
    // of 1. Blue is entry 3, 0.8 * 255 = 204. The 0.6 light sits in entry 2, which the shader
    // doesn't show, and 1.0 found no room.
    EXPECT_NEAR(left.r, 51, 1);
    EXPECT_NEAR(left.g, 102, 1);
    EXPECT_NEAR(left.b, 204, 1);
    // The next instance starts again from the directional light alone.
    const RGBA right = Pixel(48, 16);
    // Red 51 also proves that entry 1 has the cone pair (1, 0) here, because the shader multiplies
    // everything by zero otherwise.
    EXPECT_NEAR(right.r, 51, 1);
    EXPECT_EQ(right.g, 0);
    EXPECT_EQ(right.b, 0);
    surface->Release();
    shader->Release();
    world->Release();
}

TEST_F(OpenGL2BatchTest, TheDefaultMaterialLightsASurfaceFacingTheLightBrighter)
{
    // The default shader reads the camera's matrices, which a camera render
    // would set; identity keeps clip space as the scene.
    ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
    Shader* shader = driver->GetDefaultShader();
    ASSERT_NE(shader, nullptr);
    driver->projectioncameramatrix = Mat4();
    shader->SetMat4("camerainversematrix", Mat4());
    World* world = World::Create();
    // The surface facing away gets nothing from the directional light, so the ambient term is what
    // keeps its red above zero below.
    world->SetAmbientLight(0.1f);
    OpenGL2Batch::GetLightGatherer() = {&OneDirectional, nullptr};
    // The light shines along +z: normals towards -z face it.
    Surface* facing = MakeTriangle(nullptr, -1.0f);
    Surface* away = MakeTriangle(nullptr, 1.0f);
    facing->batch->AddInstance(nullptr, At(-0.5f), Vec4(1.0f), nullptr);
    away->batch->AddInstance(nullptr, At(0.5f), Vec4(1.0f), nullptr);
    facing->batch->Draw(nullptr, 0);
    away->batch->Draw(nullptr, 0);
    driver->SetShader(nullptr);
    const RGBA lit = Pixel(16, 16);
    const RGBA dark = Pixel(48, 16);
    EXPECT_GT(dark.r, 0);
    // A margin of 20 levels, not exact values, keeps the test independent of the default shader's
    // precise lighting formula.
    EXPECT_GT(lit.r, dark.r + 20);
    facing->Release();
    away->Release();
    world->Release();
}

TEST_F(OpenGL2BatchTest, ASkinnedSurfaceIsDrawnWhereItsBoneBentIt)
{
    // A square window gives x and y the same scale, so the strip keeps its pixel length when
    // turned by 90 degrees. The shader is loaded after the swap.
    window = std::make_unique<TestWindow>(64, 64);
    ASSERT_NE(window->context, nullptr);
    World* world = World::Create();
    Shader* shader = LoadShader(InstanceShader);
    // An upright strip from the origin to y 0.5, every vertex on bone 0.
    Model* model = Model::Create();
    model->skeletonroot = true;
    Surface* strip = model->AddSurface();
    for (auto [x, y] : {std::pair{-0.05f, 0.0f}, {-0.05f, 0.5f}, {0.05f, 0.5f}, {0.05f, 0.0f}})
    {
        const int v = strip->AddVertex(x, y, 0.0f);
        strip->SetVertexBoneIndice(v, 0, 0);
        // Full weight on a single bone makes each vertex follow that bone rigidly.
        strip->SetVertexBoneWeight(v, 0, 1.0f);
    }
    strip->AddTriangle(0, 1, 2);
    strip->AddTriangle(0, 2, 3);
    Material* material = Material::Create();
    material->SetShader(shader);
    strip->SetMaterial(material);
    material->Release();
    Bone* bone = Bone::Create(model);
    bone->skeletonmember = true;
    // Must equal the index written into the vertices above.
    bone->boneindex = 0;
    bone->SetSkeletonOwner(model);
    ASSERT_EQ(model->GetBone(0), bone);

    auto draw = [&] {
        window->context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
        window->context->Clear(Buffer::ClearColor | Buffer::ClearDepth);
        strip->batch->AddInstance(nullptr, model->GetMatrix(), Vec4(1.0f), model);
        strip->batch->Draw(nullptr, 0);
        // Draw keeps its instances, so without Clear the second call would also redraw the
        // instance queued by the first.
        strip->batch->Clear();
        driver->SetShader(nullptr);
    };
    auto lit = [&](float x, float y) {
        Bank* pixels = Bank::Create(0);
        EXPECT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
        // Maps clip space to pixels: x 0.3 gives 1.3 * 32 = 41.6, column 41. The strip is about
        // three pixels wide around column 32.
        const int r = PixelAt(pixels, 64, static_cast<int>((x + 1.0f) * 32.0f), static_cast<int>((y + 1.0f) * 32.0f)).r;
        delete pixels;
        return r > 128;
    };

    draw();
    // Upright: lit three tenths up (the image may start at either edge).
    EXPECT_TRUE(lit(0.0f, 0.3f) != lit(0.0f, -0.3f));
    EXPECT_FALSE(lit(0.3f, 0.0f) || lit(-0.3f, 0.0f));

    bone->SetRotation(0, 0, 90);
    draw();
    // The bone's own matrix tells which side the strip swings to, so the test need not assume the
    // sign of a positive rotation.
    const Vec3 bent = bone->GetMatrix() * Vec3(0.0f, 0.3f, 0.0f);
    EXPECT_NEAR(std::fabs(bent.x), 0.3f, 1e-4f);
    EXPECT_TRUE(lit(bent.x, 0.0f));
    EXPECT_FALSE(lit(0.0f, 0.3f) || lit(0.0f, -0.3f));
    // The bind pose stays as it was.
    EXPECT_TRUE(strip->GetVertexPosition(1) == Vec3(-0.05f, 0.5f, 0.0f));
    model->Release();
    shader->Release();
    world->Release();
}

// Needs no fixture, as Lights is filled without a window or driver.
TEST(OpenGL2BatchLights, EntriesStartNeutralAndMarkTheirKind)
{
    OpenGL2Batch::Lights lights;
    for (int n = 0; n < OpenGL2Batch::MaxLights; ++n)
    {
        // Each entry takes two floats in conecos and four in position, so entry 1 starts at
        // conecos[2] and position[4].
        EXPECT_EQ(lights.conecos[2 * n], 1.0f);
        EXPECT_EQ(lights.conecos[2 * n + 1], 0.0f);
        EXPECT_EQ(lights.position[4 * n + 3], 0.0f);
    }
    EXPECT_TRUE(lights.AddDirectional(1.0f, Vec3(0, 0, 1), Vec4(1.0f), Vec4(1.0f)));
    EXPECT_TRUE(lights.AddPoint(2.0f, Vec2(0.5f, 0.9f), Vec3(0, 1, 0), Vec3(3, 4, 5), Vec4(1.0f), Vec4(1.0f)));
    EXPECT_EQ(lights.position[3], 0.0f);
    EXPECT_EQ(lights.position[7], 1.0f);
    // The position comes from the fourth argument, (3, 4, 5), not from the direction before it.
    EXPECT_EQ(lights.position[4], 3.0f);
    EXPECT_EQ(lights.conecos[2], 0.5f);
    // A light with zero range and no colour still takes an entry. These two fill entries 2 and 3,
    // so the next is refused and count stays at 4.
    EXPECT_TRUE(lights.AddPoint(0, Vec2(1, 0), Vec3(0.0f), Vec3(0.0f), Vec4(0.0f), Vec4(0.0f)));
    EXPECT_TRUE(lights.AddPoint(0, Vec2(1, 0), Vec3(0.0f), Vec3(0.0f), Vec4(0.0f), Vec4(0.0f)));
    EXPECT_FALSE(lights.AddPoint(0, Vec2(1, 0), Vec3(0.0f), Vec3(0.0f), Vec4(0.0f), Vec4(0.0f)));
    EXPECT_EQ(lights.count, 4);
}
