// Frames after a script released its window, on the OpenGL 2 driver (an X
// display, Xvfb in CI): the window's context goes with it, nothing draws
// with it afterwards, Context:GetCurrent() answers nil, and the frames go on
// drawing into what the script still has (its off-screen buffer).

#include "scriptapi/LuaTesting.h"

#include "foundation/Bank.h"
#include "foundation/Time.h"
#include "graphics/Buffer.h"
#include "graphics/OpenGL2Testing.h"
#include "maps/SceneWriter.h"
#include "support/TempFolder.h"

#include <unistd.h>

#include <string>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    int clockvalue = 1000;

    class WindowReleaseFramesTest : public LuaTest
    {
    protected:
        void SetUp() override
        {
            LuaTest::SetUp();
            // The shaders of the default material come from the assets.
            ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
            ASSERT_NE(RequireOpenGL2(), nullptr);
            Time::SetClock([] { return clockvalue; }, [](int ms) { clockvalue += ms > 0 ? ms : 0; });
            Time::Reset();
            // A box brush and a light; the script's camera looks at the box.
            SceneWriter writer;
            SceneWriter::Record box(SceneWriter::BrushKind);
            box.brush = SceneWriter::BoxBrush(Vec3(2, 2, 2));
            writer.Add(box);
            writer.Add(SceneWriter::Record(SceneWriter::DirectionalLightKind));
            folder.Put("scene.map", writer.Write());
        }

        void TearDown() override
        {
            Time::SetClock(nullptr);
            LuaTest::TearDown();
        }

        // A pixel of the script's 32 x 32 buffer "b".
        RGBA BufferPixel(int x, int y)
        {
            Buffer* buffer = GlobalObject<Buffer>("b");
            if (!buffer) return RGBA{-1, -1, -1, -1};
            Bank* bank = Bank::Create(0);
            EXPECT_TRUE(buffer->GetPixels(bank, Buffer::ColorPixels));
            const RGBA pixel = bank->GetSize() >= 32 * 32 * 4 ? PixelAt(bank, 32, x, y) : RGBA{-1, -1, -1, -1};
            bank->Release();
            return pixel;
        }

        TempFolder folder;
    };

    TEST_F(WindowReleaseFramesTest, FramesGoOnIntoTheBufferLeftAfterTheWindowWent)
    {
        ASSERT_EQ(Lua("w = Window:Create('Quorvane test', 0, 0, 160, 120, Window.Hidden)\n"
                      "c = Context:Create(w)\n"
                      "world = World:Create()\n"
                      "e = Emitter:Create(10)\n"
                      "b = Buffer:Create(32, 32) b:Enable()\n"
                      "return tostring(Map:Load('" +
                      folder.Path("scene.map") +
                      "'))\n"),
                  "true");
        ASSERT_EQ(Lua("camera = Camera:Create() camera:SetPosition(0, 0, -5)\n"
                      "synced = 0\n"
                      "function Frame()\n"
                      "  Time:Step() world:Update() world:Render()\n"
                      "  local current = Context:GetCurrent()\n"
                      "  if current then current:Sync(false) synced = synced + 1 end\n"
                      "end\n"
                      "Frame()\n"
                      "e:Release() Frame()\n"
                      "return tolua.type(camera)"),
                  "Camera");
        EXPECT_EQ(Lua("return synced, tostring(Context:GetCurrent() == c)"), "2, true");
        ASSERT_EQ(Lua("w:Release() w = nil c = nil return tostring(Context:GetCurrent())"), "nil");
        // Each frame clears the buffer to the camera's colour, which changes
        // before every frame, and draws the box in its middle: the frames
        // draw into the buffer, and nothing is synced.
        const RGBA colours[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
        for (const RGBA& colour : colours)
        {
            ASSERT_EQ(Lua("camera:SetClearColor(" + std::to_string(colour.r / 255) + ", " +
                          std::to_string(colour.g / 255) + ", " + std::to_string(colour.b / 255) +
                          ") synced = 0 Frame() return synced, tostring(Context:GetCurrent())"),
                      "0, nil");
            EXPECT_EQ(BufferPixel(0, 0), colour);
            EXPECT_NE(BufferPixel(16, 16), colour);
        }
        EXPECT_EQ(Lua("b:Release() world:Release() return 'done'"), "done");
    }

    // Without a buffer of its own the script drew into the window: once the
    // window is gone the frames draw nothing, and no target is left.
    TEST_F(WindowReleaseFramesTest, FramesDrawNothingOnceTheirWindowWent)
    {
        ASSERT_EQ(Lua("w = Window:Create('Quorvane test', 0, 0, 160, 120, Window.Hidden)\n"
                      "c = Context:Create(w)\n"
                      "world = World:Create()\n"
                      "e = Emitter:Create(10)\n"
                      "camera = Camera:Create() camera:SetPosition(0, 0, -5)\n"
                      "Map:Load('" +
                      folder.Path("scene.map") +
                      "')\n"
                      "function Frame()\n"
                      "  Time:Step() world:Update() world:Render()\n"
                      "  local current = Context:GetCurrent()\n"
                      "  if current then current:Plot(1, 1) current:Sync(false) end\n"
                      "end\n"
                      "Frame() e:Release() Frame()\n"
                      "w:Release() w = nil c = nil\n"
                      "for i = 1, 3 do Frame() end\n"
                      "return tostring(Context:GetCurrent()), tostring(Buffer:GetCurrent())"),
                  "nil, nil");
        EXPECT_EQ(Lua("world:Release() return 'done'"), "done");
    }
}
