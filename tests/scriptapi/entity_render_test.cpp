// A scene made by a script and drawn by the OpenGL 2 renderer: a camera, a
// directional light and a box, read back as pixels.

#include "scriptapi/ScriptApiTesting.h"

#include "graphics/OpenGL2Testing.h"

#include "foundation/Bank.h"
#include "graphics/Buffer.h"
#include "scene/World.h"

#include <memory>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr int Size = 64;

    class EntityRenderScriptTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
            ASSERT_NE(RequireOpenGL2(), nullptr);
            window = std::make_unique<TestWindow>(Size, Size);
            ASSERT_NE(window->context, nullptr);
            world = World::Create();
            world->SetAmbientLight(0.1f);
            Interpreter::Reset();
            pixels = Bank::Create(0);
        }

        void TearDown() override
        {
            if (pixels) pixels->Release();
            if (world) world->Release();
        }

        RGBA Render(int x, int y)
        {
            world->Render();
            EXPECT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
            return PixelAt(pixels, Size, x, y);
        }

        std::unique_ptr<TestWindow> window;
        World* world = nullptr;
        Bank* pixels = nullptr;
        CapturePrint output;
    };
}

TEST_F(EntityRenderScriptTest, AScriptedCameraLightAndBoxDrawALitBox)
{
    // The camera looks along +z at the box's near face; the light shines
    // along +z straight onto that face.
    ASSERT_EQ(Lua(R"(
        camera = Camera:Create()
        camera:SetPosition(0, 0, -4)
        camera:SetClearColor(0, 0, 0)
        sun = DirectionalLight:Create()
        box = Model:Box(2)
        box:SetColor(1, 1, 1)
    )"),
              "");
    const RGBA lit = Render(Size / 2, Size / 2);
    const RGBA corner = PixelAt(pixels, Size, 1, 1);
    EXPECT_EQ(corner, (RGBA{0, 0, 0, corner.a}));
    // A grey face, lit head-on.
    EXPECT_GT(lit.r, 100);
    EXPECT_EQ(lit.g, lit.r);
    EXPECT_EQ(lit.b, lit.r);

    // Without the light only the ambient light is left on the face.
    ASSERT_EQ(Lua("sun:Hide()"), "");
    const RGBA unlit = Render(Size / 2, Size / 2);
    EXPECT_GT(unlit.r, 0);
    EXPECT_GT(lit.r, unlit.r + 80);

    // Turned away from the face, the light leaves it as dark.
    ASSERT_EQ(Lua("sun:Show() sun:Turn(0, 180, 0)"), "");
    EXPECT_LE(std::abs(Render(Size / 2, Size / 2).r - unlit.r), 2);

    // Where the script moves the box, the lit pixels go.
    ASSERT_EQ(Lua("sun:SetRotation(0, 0, 0) box:SetPosition(10, 0, 0)"), "");
    EXPECT_EQ(Render(Size / 2, Size / 2), (RGBA{0, 0, 0, corner.a}));
}
