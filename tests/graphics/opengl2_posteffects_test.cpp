// Post effects and the sorted pass of the OpenGL 2 camera, read back as
// pixels: the chain's route through the scene and ping-pong buffers, the
// reduced buffers and their lifetime, the engine's blur and an inverting
// effect, and blended surfaces drawn far to near over opaque ones.

#include "CameraTesting.h"
#include "OpenGL2Testing.h"

#include "../support/TempFolder.h"

#include "foundation/System.h"
#include "geometry/Model.h"
#include "graphics/Blend.h"
#include "graphics/Buffer.h"
#include "graphics/Material.h"
#include "graphics/Shader.h"
#include "graphics/opengl2/OpenGL2Shader.h"
#include "platform/AddressSanitizer.h"
#include "scene/World.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr int Size = 64;
    const Vec4 Red(1.0f, 0.0f, 0.0f, 1.0f);
    const Vec4 White(1.0f, 1.0f, 1.0f, 1.0f);
    const RGBA BluePixel{0, 0, 255, 255};
    const RGBA RedPixel{255, 0, 0, 255};

    // The vertex stage of every effect written here: a rectangle drawn as
    // 2D drawing draws it.
    const char* const EffectVertex = R"(@OpenGL2.Vertex
#version 120
uniform mat4 projectionmatrix;
uniform mat4 drawmatrix;
uniform vec2 position[4];
uniform vec2 texcoords[4];
attribute vec3 vertex_position;
varying vec2 texcoords0;
void main()
{
    int corner = int(clamp(vertex_position.x + 0.5, 0.0, 3.0));
    gl_Position = projectionmatrix * (drawmatrix * vec4(position[corner], 0.0, 1.0));
    texcoords0 = texcoords[corner];
}
@OpenGL2.Fragment
#version 120
varying vec2 texcoords0;
)";

    // Adds a quarter to red: the number of passes an image went through
    // shows in its red channel (64 per pass).
    const char* const AddRedFragment = R"(
uniform sampler2D texture0;
void main() { gl_FragColor = texture2D(texture0, texcoords0) + vec4(0.25, 0.0, 0.0, 0.0); }
)";

    // Shows the blurred quarter-size copy of the scene.
    const char* const ShowBlurFragment = R"(
uniform sampler2D texture2;
void main() { gl_FragColor = vec4(texture2D(texture2, texcoords0).rgb, 1.0); }
)";

    // Red, green and blue within the tolerance (blending also blends the
    // window's alpha, which nothing here reads).
    bool Within(const RGBA& actual, const RGBA& expected, int tolerance)
    {
        return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
               std::abs(actual.b - expected.b) <= tolerance;
    }

    class OpenGL2PostEffectsTest : public RenderTest<Size>
    {
    protected:
        void SetUp() override
        {
            RenderTest::SetUp();
            if (HasFatalFailure()) return;
            camera->SetClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        }

        void TearDown() override
        {
            for (Shader* shader : shaders) shader->Release();
            RenderTest::TearDown();
        }

        // A shader from the effect vertex stage and the fragment text.
        Shader* Effect(const std::string& name, const char* fragment)
        {
            folder.Put(name + ".shader", std::string(EffectVertex) + fragment);
            Shader* shader = Shader::Load(folder.Path(name + ".shader"), 0);
            EXPECT_NE(shader, nullptr) << name;
            if (shader) shaders.push_back(shader);
            return shader;
        }

        Shader* EngineEffect(const std::string& path)
        {
            Shader* shader = Shader::Load(path, 0);
            EXPECT_NE(shader, nullptr) << path;
            if (shader) shaders.push_back(shader);
            return shader;
        }

        RGBA Read(Buffer* buffer, int x, int y)
        {
            EXPECT_NE(buffer, nullptr);
            if (!buffer) return RGBA{-1, -1, -1, -1};
            EXPECT_TRUE(buffer->GetPixels(pixels, Buffer::ColorPixels));
            return PixelAt(pixels, buffer->GetWidth(), x, y);
        }

        RGBA Read(int x, int y) { return Read(window->context, x, y); }

        SurfaceEntity* Quad(float width, float height, const Vec4& colour, float x, float y, float z)
        {
            Surface* surface = MakeQuad(1.0f);
            for (int v = 0; v < surface->CountVertices(); ++v)
            {
                const Vec3 p = surface->GetVertexPosition(v);
                surface->SetVertexPosition(v, Vec3(p.x * width, p.y * height, p.z));
            }
            SurfaceEntity* entity = SurfaceEntity::Create(surface, colour);
            surface->Release();
            entity->SetPosition(x, y, z);
            return entity;
        }

        std::vector<Shader*> shaders;
        TempFolder folder;
    };
}

TEST_F(OpenGL2PostEffectsTest, EffectsAlternateBetweenThePingPongAndSceneBuffersAndEndInTheTarget)
{
    struct Row
    {
        int effects;
        bool pingpong;    // whether a ping-pong buffer is made
        int pingpongred;  // what the chain left there
        int scenered;     // and in the scene buffer
    };
    // The scene is the blue clear colour; every pass adds 64 to red.
    const Row rows[] = {
        {1, false, 0, 0},   // the one effect reads the scene, writes the target
        {2, true, 64, 0},   // ping-pong, then the target
        {3, true, 64, 128}, // ping-pong, back into the scene buffer, then the target
    };
    Shader* add = Effect("addred", AddRedFragment);
    ASSERT_NE(add, nullptr);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.effects);
        camera->ClearPostEffects();
        for (int i = 0; i < row.effects; ++i) camera->AddPostEffect(add);
        world->Render();
        EXPECT_TRUE(Within(Read(Size / 2, Size / 2), RGBA{64 * row.effects, 0, 255, 255}, 1))
            << Read(Size / 2, Size / 2);
        ASSERT_NE(camera->scenebuffer, nullptr);
        EXPECT_EQ(camera->scenebuffer->GetWidth(), Size);
        EXPECT_TRUE(Within(Read(camera->scenebuffer, 3, 5), RGBA{row.scenered, 0, 255, 255}, 1));
        EXPECT_EQ(camera->pingpongbuffer != nullptr, row.pingpong);
        if (row.pingpong)
        {
            EXPECT_TRUE(Within(Read(camera->pingpongbuffer, 3, 5), RGBA{row.pingpongred, 0, 255, 255}, 1));
        }
        // No effect reads texture2: no reduced buffers.
        EXPECT_EQ(camera->reducedbuffers[0], nullptr);
    }

    // A ping-pong buffer that could not be made: the effects that would
    // write it are skipped, and the last one still takes the scene buffer
    // (128 red after the chain above) into the target.
    camera->pingpongbuffer->Release();
    camera->pingpongbuffer = nullptr;
    camera->DrawPostEffects(window->context);
    EXPECT_TRUE(Within(Read(Size / 2, Size / 2), RGBA{192, 0, 255, 255}, 1)) << Read(Size / 2, Size / 2);
    EXPECT_TRUE(Within(Read(camera->scenebuffer, 3, 5), RGBA{128, 0, 255, 255}, 1));
}

TEST_F(OpenGL2PostEffectsTest, ReducedBuffersFollowTheTargetAndGoWithTheEffects)
{
    Shader* blur = Effect("showblur", ShowBlurFragment);
    ASSERT_NE(blur, nullptr);
    camera->AddPostEffect(blur);
    Quad(100.0f, 100.0f, Red, 0.0f, 0.0f, 5.0f);

    // Off-screen targets of several sizes, rendered in turn.
    struct Row
    {
        int width, height;
        int halfwidth, halfheight;    // 0: no half-size buffer
        int quarterwidth, quarterheight;
    };
    const Row rows[] = {
        {64, 48, 32, 24, 16, 12},
        {40, 20, 20, 10, 10, 5},
        {2, 2, 1, 1, 0, 0},  // a half of a pixel, no quarter
        {1, 8, 0, 0, 0, 0},  // below 2 x 2: no reduced buffers
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        Buffer* target = Buffer::Create(row.width, row.height, 1, true, 0);
        ASSERT_NE(target, nullptr);
        target->Enable();
        world->Render();
        ASSERT_NE(camera->scenebuffer, nullptr);
        EXPECT_EQ(camera->scenebuffer->GetWidth(), row.width);
        EXPECT_EQ(camera->scenebuffer->GetHeight(), row.height);
        EXPECT_EQ(camera->pingpongbuffer, nullptr);
        Buffer* half = camera->reducedbuffers[0];
        Buffer* quarter = camera->reducedbuffers[1];
        ASSERT_EQ(half != nullptr, row.halfwidth > 0);
        ASSERT_EQ(quarter != nullptr, row.quarterwidth > 0);
        if (half)
        {
            EXPECT_EQ(half->GetWidth(), row.halfwidth);
            EXPECT_EQ(half->GetHeight(), row.halfheight);
        }
        if (quarter)
        {
            EXPECT_EQ(quarter->GetWidth(), row.quarterwidth);
            EXPECT_EQ(quarter->GetHeight(), row.quarterheight);
        }
        EXPECT_EQ(camera->reducedbuffers[2], nullptr);
        EXPECT_EQ(camera->reducedbuffers[3], nullptr);
        // The effect wrote the blurred red scene into the target.
        if (half)
        {
            EXPECT_GT(Read(target, 0, 0).r, 0);
        }
        window->context->Enable();
        target->Release();
    }

    // The same size again keeps the buffers.
    window->context->Enable();
    world->Render();
    Buffer* scene = camera->scenebuffer;
    Buffer* half = camera->reducedbuffers[0];
    world->Render();
    EXPECT_EQ(camera->scenebuffer, scene);
    EXPECT_EQ(camera->reducedbuffers[0], half);

    // Without effects the next render drops every buffer and draws the
    // scene straight into the target.
    camera->ClearPostEffects();
    world->Render();
    EXPECT_EQ(camera->scenebuffer, nullptr);
    EXPECT_EQ(camera->pingpongbuffer, nullptr);
    for (Buffer* buffer : camera->reducedbuffers) EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(Read(Size / 2, Size / 2), RedPixel);
}

namespace
{
    // Shows the scene's depth as grey.
    const char* const ShowDepthFragment = R"(
uniform sampler2D texture1;
void main() { gl_FragColor = vec4(texture2D(texture1, texcoords0).rrr, 1.0); }
)";
}

// The window has a GL context of its own, apart from the one the camera's
// buffers were drawn in: everything an effect samples must be bound once the
// window is the destination.
TEST_F(OpenGL2PostEffectsTest, AnEffectIntoTheWindowReadsTheSceneDepth)
{
    Shader* depth = Effect("showdepth", ShowDepthFragment);
    ASSERT_NE(depth, nullptr);
    camera->AddPostEffect(depth);
    world->Render();
    // Nothing was drawn: the cleared depth, 1, everywhere.
    ASSERT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
    int wrong = 0;
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) wrong += PixelAt(pixels, Size, x, y) != RGBA{255, 255, 255, 255};
    EXPECT_EQ(wrong, 0) << "first pixel: " << PixelAt(pixels, Size, 0, 0);
}

TEST_F(OpenGL2PostEffectsTest, ALaterEffectIntoTheWindowReadsTheBlurredScene)
{
    // The scene is red all over; the first effect writes the ping-pong
    // buffer, the second shows the blurred copy in the window.
    Quad(100.0f, 100.0f, Red, 0.0f, 0.0f, 5.0f);
    Shader* add = Effect("addred", AddRedFragment);
    Shader* blur = Effect("showblur", ShowBlurFragment);
    ASSERT_NE(add, nullptr);
    ASSERT_NE(blur, nullptr);
    camera->AddPostEffect(add);
    camera->AddPostEffect(blur);
    world->Render();
    ASSERT_NE(camera->pingpongbuffer, nullptr);
    for (const auto& [x, y] : {std::pair{Size / 2, Size / 2}, std::pair{3, 5}, std::pair{Size - 4, Size - 6}})
    {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_TRUE(Within(Read(x, y), RedPixel, 8)) << Read(x, y);
    }
}

TEST_F(OpenGL2PostEffectsTest, InvertingEffectInvertsEveryPixelInPlace)
{
    // A red square in the upper left quarter of the view, blue elsewhere.
    camera->SetProjectionMode(Camera::OrthographicProjection);
    Quad(16.0f, 16.0f, Red, -16.0f, 16.0f, 5.0f);
    world->Render();
    EXPECT_EQ(Read(16, 16), RedPixel);
    EXPECT_EQ(Read(48, 48), BluePixel);

    Shader* invert = EngineEffect("Shaders/PostProcess/Invert.shader");
    ASSERT_NE(invert, nullptr);
    camera->AddPostEffect(invert);
    world->Render();
    EXPECT_EQ(Read(16, 16), (RGBA{0, 255, 255, 255}));
    EXPECT_EQ(Read(48, 48), (RGBA{255, 255, 0, 255}));
    EXPECT_EQ(Read(16, 48), (RGBA{255, 255, 0, 255}));
    EXPECT_EQ(Read(48, 16), (RGBA{255, 255, 0, 255}));

    // Inverted twice is the scene again.
    camera->AddPostEffect(invert);
    world->Render();
    EXPECT_EQ(Read(16, 16), RedPixel);
    EXPECT_EQ(Read(48, 48), BluePixel);
}

TEST_F(OpenGL2PostEffectsTest, BlurSpreadsAOnePixelLineOverItsNeighbours)
{
    // One pixel per unit: a white vertical line one pixel wide on black,
    // and a horizontal one.
    camera->SetProjectionMode(Camera::OrthographicProjection);
    camera->SetClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    SurfaceEntity* vertical = Quad(1.0f, 200.0f, White, 0.5f, 0.0f, 5.0f);
    world->Render();
    ASSERT_EQ(Read(32, 10), (RGBA{255, 255, 255, 255}));
    ASSERT_EQ(Read(31, 10), (RGBA{0, 0, 0, 255}));

    Shader* blur = Effect("showblur", ShowBlurFragment);
    ASSERT_NE(blur, nullptr);
    camera->AddPostEffect(blur);
    world->Render();
    // Across: the line's light reaches several pixels either side, fading
    // with the distance, dimmer than the line itself; nothing reaches the
    // far edges.
    const int centre = Read(32, 10).r;
    EXPECT_GT(centre, 0);
    EXPECT_LT(centre, 255);
    for (int side : {-1, 1})
    {
        SCOPED_TRACE(side);
        const int near = Read(32 + 2 * side, 10).r, far = Read(32 + 6 * side, 10).r;
        EXPECT_GT(far, 0);
        EXPECT_GT(near, far);
    }
    EXPECT_EQ(Read(2, 10).r, 0);
    EXPECT_EQ(Read(61, 10).r, 0);

    // Up and down: the same for a horizontal line.
    vertical->SetRotation(0.0f, 0.0f, 90.0f);
    vertical->SetPosition(0.0f, 0.5f, 5.0f);
    world->Render();
    const int middle = Read(10, 31).r + Read(10, 32).r;
    EXPECT_GT(middle, 0);
    for (int offset : {3, 5, 7})
    {
        SCOPED_TRACE(offset);
        EXPECT_GT(Read(10, 32 - offset).r, 0);
        EXPECT_GT(Read(10, 32 + offset).r, 0);
    }
    EXPECT_EQ(Read(10, 2).r, 0);
    EXPECT_EQ(Read(10, 61).r, 0);
}

namespace
{
    // A model with one square surface of the given material, at z.
    Model* MaterialQuad(Material* material, float z)
    {
        Model* model = Model::Create();
        Surface* surface = model->AddSurface();
        surface->AddVertex(-2.0f, -2.0f, 0.0f);
        surface->AddVertex(-2.0f, 2.0f, 0.0f);
        surface->AddVertex(2.0f, 2.0f, 0.0f);
        surface->AddVertex(2.0f, -2.0f, 0.0f);
        surface->AddTriangle(0, 1, 2);
        surface->AddTriangle(0, 2, 3);
        surface->SetMaterial(material);
        model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB | Entity::RecursiveAABB);
        model->SetPosition(0.0f, 0.0f, z);
        return model;
    }

    Material* FlatMaterial(const Vec4& colour, bool blended)
    {
        Material* material = Material::Create();
        material->SetShader(GraphicsDriver::GetCurrent()->LoadBuiltInShader(GraphicsDriver::SolidShader));
        material->SetColor(colour);
        if (blended)
        {
            material->SetBlendMode(Blend::Alpha);
            material->SetSortMode(true);
            material->SetDepthMaskMode(false);
        }
        return material;
    }
}

TEST_F(OpenGL2PostEffectsTest, SortedTransparentSurfacesBlendFarToNearOverOpaqueOnes)
{
    Material* glass = FlatMaterial(Vec4(1.0f, 0.0f, 0.0f, 0.5f), true);
    Material* wall = FlatMaterial(Vec4(0.0f, 1.0f, 0.0f, 1.0f), false);
    // The blended quad is made first and stands in front: unsorted, it
    // would be drawn first and hide the wall behind it from the depth test.
    Model* front = MaterialQuad(glass, 3.0f);
    Model* back = MaterialQuad(wall, 6.0f);
    world->Render();
    EXPECT_TRUE(Within(Read(Size / 2, Size / 2), RGBA{128, 128, 0, 255}, 2)) << Read(Size / 2, Size / 2);
    EXPECT_TRUE(camera->sortedlist.empty());

    // Two blended quads: the farther one is drawn first whatever the order
    // they were made in. Blue light over the blue clear colour, then red.
    Material* tint = FlatMaterial(Vec4(0.0f, 0.0f, 1.0f, 0.5f), true);
    back->Release();
    Model* behind = MaterialQuad(tint, 8.0f);
    world->Render();
    // Blue over blue stays blue; red at half over that.
    EXPECT_TRUE(Within(Read(Size / 2, Size / 2), RGBA{128, 0, 128, 255}, 2)) << Read(Size / 2, Size / 2);
    // Swapped: now red is farther, and the blue in front halves it.
    front->SetPosition(0.0f, 0.0f, 8.0f);
    behind->SetPosition(0.0f, 0.0f, 3.0f);
    world->Render();
    EXPECT_TRUE(Within(Read(Size / 2, Size / 2), RGBA{64, 0, 192, 255}, 2)) << Read(Size / 2, Size / 2);

    glass->Release();
    wall->Release();
    tint->Release();
}

// Shader programs drawn through several contexts (the camera's buffers draw
// in the driver's background context, a window in its own): a shader has a
// program for each context, all deleted when it is released, and its uniform
// values are the same in every one.
namespace
{
    // Adds "amount" of red (a quarter unless set).
    const char* const AddAmountFragment = R"(
uniform sampler2D texture0;
uniform float amount = 0.25;
void main() { gl_FragColor = texture2D(texture0, texcoords0) + vec4(amount, 0.0, 0.0, 0.0); }
)";

    class OpenGL2EffectProgramsTest : public OpenGL2PostEffectsTest
    {
    protected:
        // The effect loaded anew (not from the cache), as a long game would
        // load it again and again.
        Shader* LoadAmount()
        {
            folder.Put("amount.shader", std::string(EffectVertex) + AddAmountFragment);
            return Shader::Load(folder.Path("amount.shader"), Asset::Unmanaged);
        }

        // The camera's frame in each of the windows, each its current buffer
        // in turn.
        void RenderInto(std::initializer_list<TestWindow*> windows)
        {
            for (TestWindow* target : windows)
            {
                target->context->Enable();
                world->Render();
            }
        }
    };
}

TEST_F(OpenGL2EffectProgramsTest, EffectsLoadedAndReleasedOverAndOverKeepNeitherProgramsNorMemory)
{
    // One effect draws only in the window; two draw in the background
    // context as well.
    for (int effects : {1, 2})
    {
        SCOPED_TRACE(std::to_string(effects) + " effects");
        auto cycle = [&] {
            Shader* shader = LoadAmount();
            ASSERT_NE(shader, nullptr);
            for (int k = 0; k < effects; ++k) camera->AddPostEffect(shader);
            RenderInto({window.get()});
            camera->ClearPostEffects();
            shader->Release();
        };
        for (int k = 0; k < 10; ++k) cycle();
        const int programs = driver->CountPrograms();
        const long memory = System::GetMemoryUsage();
        for (int k = 0; k < 150; ++k) cycle();
        EXPECT_EQ(driver->CountPrograms(), programs);
        // A program kept each time would be 1 to 2 MB apiece.
        EXPECT_LT(System::GetMemoryUsage() - memory, 1 << 20);
        // The last frame went through every effect: a quarter of red each.
        EXPECT_TRUE(Within(Read(Size / 2, Size / 2), RGBA{64 * effects, 0, 255, 255}, 2))
            << Read(Size / 2, Size / 2);
    }
    // The window context and the background context drew with the two
    // effects' shader: nothing of it is kept.
    EXPECT_EQ(driver->CountKeptPrograms(), 0);
}

// A long game with two windows: the same effect loaded, drawn through both
// windows and the background context, and released, round after round.
// QUORVANE_FULL_SHADER_ROUNDS=1 measures 100,000 rounds (7 to 15 minutes).
TEST_F(OpenGL2EffectProgramsTest, AnEffectLoadedAndReleasedWhileTwoWindowsDrawItKeepsNothing)
{
    const char* full = std::getenv("QUORVANE_FULL_SHADER_ROUNDS");
    const int rounds = full && *full && std::string(full) != "0" ? 100000 : 300;
    auto second = std::make_unique<TestWindow>(Size, Size);
    ASSERT_NE(second->context, nullptr);
    std::set<GLuint> names;
    auto round = [&] {
        Shader* shader = LoadAmount();
        ASSERT_NE(shader, nullptr);
        auto* gl2 = dynamic_cast<OpenGL2Shader*>(shader);
        ASSERT_NE(gl2, nullptr);
        names.insert(gl2->GetProgram());
        camera->AddPostEffect(shader);
        camera->AddPostEffect(shader);
        RenderInto({window.get(), second.get()});
        camera->ClearPostEffects();
        shader->Release();
    };
    // Mesa's and the C library's allocators settle in the first rounds (the
    // heap grows by about 3 MB over the first 6,000 and then stays): the
    // figures are taken after a tenth of the rounds.
    for (int k = 0; k < std::max(20, rounds / 10); ++k) ASSERT_NO_FATAL_FAILURE(round());
    const int programs = driver->CountPrograms();
    const long heap = System::GetMemoryUsage();
    const long resident = System::GetProcessMemoryUsage();
    for (int k = 0; k < rounds; ++k)
    {
        ASSERT_NO_FATAL_FAILURE(round());
        ASSERT_EQ(driver->CountPrograms(), programs) << "round " << k;
    }
    const long heapgrowth = System::GetMemoryUsage() - heap;
    const long residentgrowth = System::GetProcessMemoryUsage() - resident;
    std::printf("%d rounds: heap %+ld bytes, resident %+ld bytes\n", rounds, heapgrowth, residentgrowth);
    EXPECT_LT(heapgrowth, 1 << 20);
    // The address sanitizer's quarantine holds freed memory for a while.
    if (!QUORVANE_ADDRESS_SANITIZER)
    {
        EXPECT_LT(residentgrowth, 4 << 20);
    }
    // OpenGL holds none of the programs the shaders had.
    int live = 0;
    for (GLuint name : names) live += glIsProgram(name) == GL_TRUE ? 1 : 0;
    EXPECT_EQ(live, 0);
    EXPECT_EQ(driver->CountKeptPrograms(), 0);
    // Both windows showed every effect's quarter of red in their last frame.
    EXPECT_TRUE(Within(Read(Size / 2, Size / 2), RGBA{128, 0, 255, 255}, 2)) << Read(Size / 2, Size / 2);
    EXPECT_TRUE(Within(Read(second->context, Size / 2, Size / 2), RGBA{128, 0, 255, 255}, 2));
}

TEST_F(OpenGL2EffectProgramsTest, AShaderDrawnInTwoWindowsLeavesNoProgramWhenReleased)
{
    auto second = std::make_unique<TestWindow>(Size, Size);
    ASSERT_NE(second->context, nullptr);
    // The engine's own shaders of a frame are loaded first.
    RenderInto({window.get(), second.get()});
    const int programs = driver->CountPrograms();
    Shader* shader = LoadAmount();
    ASSERT_NE(shader, nullptr);
    camera->AddPostEffect(shader);
    RenderInto({window.get(), second.get()});
    // Linked where it was loaded, and once more for each other context
    // that drew with it.
    EXPECT_EQ(driver->CountPrograms(), programs + 1 + dynamic_cast<OpenGL2Shader*>(shader)->CountContextPrograms());
    EXPECT_GE(dynamic_cast<OpenGL2Shader*>(shader)->CountContextPrograms(), 1);
    camera->ClearPostEffects();
    shader->Release();
    EXPECT_EQ(driver->CountKeptPrograms(), 0);
    EXPECT_EQ(driver->CountPrograms(), programs);

    // Frames go on in both windows without it, and after one goes.
    RenderInto({second.get(), window.get()});
    EXPECT_EQ(Read(Size / 2, Size / 2), BluePixel);
    EXPECT_EQ(Read(second->context, Size / 2, Size / 2), BluePixel);
    second.reset();
    RenderInto({window.get()});
    EXPECT_EQ(Read(Size / 2, Size / 2), BluePixel);
}

TEST_F(OpenGL2EffectProgramsTest, AUniformSetInOneContextIsDrawnInEveryOther)
{
    auto second = std::make_unique<TestWindow>(Size, Size);
    ASSERT_NE(second->context, nullptr);
    Shader* shader = LoadAmount();
    ASSERT_NE(shader, nullptr);
    EXPECT_FLOAT_EQ(shader->GetFloat("amount"), 0.25f);
    camera->AddPostEffect(shader);
    RenderInto({second.get(), window.get()});
    // Set with each window current in turn; both frames show the value.
    for (float amount : {1.0f, 0.5f})
    {
        for (TestWindow* setter : {second.get(), window.get()})
        {
            setter->context->Enable();
            EXPECT_TRUE(shader->SetFloat("amount", amount));
            RenderInto({window.get(), second.get()});
            const RGBA expected{static_cast<int>(amount * 255.0f + 0.5f), 0, 255, 255};
            EXPECT_TRUE(Within(Read(Size / 2, Size / 2), expected, 2)) << Read(Size / 2, Size / 2);
            EXPECT_TRUE(Within(Read(second->context, Size / 2, Size / 2), expected, 2));
            EXPECT_FLOAT_EQ(shader->GetFloat("amount"), amount);
        }
    }
    camera->ClearPostEffects();
    shader->Release();

    // The same texts again: the uniform as linked.
    shader = LoadAmount();
    ASSERT_NE(shader, nullptr);
    EXPECT_FLOAT_EQ(shader->GetFloat("amount"), 0.25f);
    camera->AddPostEffect(shader);
    RenderInto({second.get(), window.get()});
    EXPECT_TRUE(Within(Read(Size / 2, Size / 2), RGBA{64, 0, 255, 255}, 2)) << Read(Size / 2, Size / 2);
    camera->ClearPostEffects();
    shader->Release();
}
