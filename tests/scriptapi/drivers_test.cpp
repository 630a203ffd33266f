// Script classes of the device state, the drivers, components and off-screen
// buffers, over the headless graphics driver (the OpenGL side is in
// window_context_test).

#include "scriptapi/LuaTesting.h"

#include "foundation/Bank.h"
#include "foundation/Device.h"
#include "graphics/Buffer.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Texture.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "network/NetworkDriver.h"
#include "physics/PhysicsDriver.h"
#include "scene/Component.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/ScriptObjects.h"
#include "sound/SoundDriver.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Unlike EntityScriptTest this fixture makes no world; a test that needs one creates and
    // releases it itself.
    class DriversBindingTest : public LuaTest
    {
    protected:
        void SetUp() override
        {
            // OpenAL Soft's null back end lets the sound tests run without an audio device. The
            // variable has to be set before the library starts up, and the final 0 keeps a value
            // that the environment already has.
            setenv("ALSOFT_DRIVERS", "null", 0);
            LuaTest::SetUp();
            // No SetCurrent follows: constructing the driver is enough for
            // GraphicsDriver::GetCurrent() to answer it.
            graphics = new HeadlessGraphicsDriver;
        }

        void TearDown() override
        {
            delete graphics;
            LuaTest::TearDown();
        }

        // The engine object a script global holds.
        static Object* Global(const char* name)
        {
            // Restoring the saved size drops whatever the lookup pushed, so the stack is left as
            // it was found. The caller gets a plain pointer without a new reference.
            const int size = Interpreter::GetStackSize();
            Interpreter::GetGlobal(name);
            Object* object = Interpreter::ToObject(-1);
            Interpreter::SetStackSize(size);
            return object;
        }

        // The object as a script global, typed by the given class name.
        static void PushAs(void* object, const char* type, const char* name)
        {
            // The class name is taken on the caller's word and is not compared with the object
            // here, which lets a test present one driver under the name of another.
            ScriptObjects::Push(Interpreter::L, object, type, false);
            Interpreter::SetGlobal(name);
        }

        // Owned by the fixture. A test that switches drivers has to make this one current again
        // before it ends.
        HeadlessGraphicsDriver* graphics = nullptr;
    };

    // Has the plain function signature that GraphicsDriver::SetCreator takes. Whoever causes the
    // call has to see that the new driver is deleted.
    GraphicsDriver* MakeHeadless() { return new HeadlessGraphicsDriver; }
}

TEST_F(DriversBindingTest, DeviceState)
{
    // Device is used as a class table, so the colon passes the table itself as argument 1; with a
    // dot nothing is passed and the check fails. GetAcceleration makes a new Vec3 per call, hence
    // the false from rawequal. The first case expects orientation 0 and therefore has to come
    // before the one that sets Portrait.
    ExpectLua({
        {"return Device:GetOrientation(), Device.Landscape, Device.Portrait", "0, 0, 1"},
        {"Device:SetOrientation(Device.Portrait) return Device:GetOrientation()", "1"},
        {"local a = Device:GetAcceleration() return a.x, a.y, a.z, tolua.type(a)", "0, 0, 0, Vec3"},
        {"return rawequal(Device:GetAcceleration(), Device:GetAcceleration())", "false"},
        {"return Device.GetOrientation()",
         "error: error in function 'GetOrientation'.\n     argument #1 is '[no object]'; 'Device' expected.\n"},
    });
    // Reading the value in C++ shows that the script changed the engine's own state, not a copy
    // held by the script.
    EXPECT_EQ(Device::GetOrientation(), Device::Portrait);
}

TEST_F(DriversBindingTest, CurrentDriversByFamily)
{
    // A class table answers nil for functions registered with another class, while a lookup
    // through an object goes on to the parent classes. So GraphicsDriver.GetName is nil although
    // GraphicsDriver:GetCurrent():GetName() works.
    ExpectLua({
        {"return GraphicsDriver:GetCurrent():GetName(), tolua.type(GraphicsDriver:GetCurrent())",
         "Headless, GraphicsDriver"},
        {"return rawequal(GraphicsDriver:GetCurrent(), GraphicsDriver:GetCurrent())", "true"},
        {"return PhysicsDriver:GetCurrent():GetName(), NetworkDriver:GetCurrent():GetName()", "Bullet, ENet"},
        {"return SoundDriver:GetCurrent():GetName()", "OpenAL"},
        // Static functions are reached through the table of the class that
        // registers them only.
        {"return OpenALSoundDriver.GetCurrent, NewtonDynamicsPhysicsDriver.SetCurrent, OpenGL2GraphicsDriver.GetCurrent",
         "nil, nil, nil"},
        {"return SoundDriver.GetCurrent(OpenALSoundDriver)",
         "error: error in function 'GetCurrent'.\n     argument #1 is 'class OpenALSoundDriver'; 'SoundDriver' "
         "expected.\n"},
        {"return GraphicsDriver.GetName",
         "nil"},
    });
    // Pushing the same object twice yields the same script value. The driver switching tests below
    // depend on this when they compare drivers with rawequal.
    EXPECT_EQ(Lua("return rawequal(PhysicsDriver:GetCurrent(), PhysicsDriver:GetCurrent())"), "true");
}

TEST_F(DriversBindingTest, SettingNoDriverMakesOneOnceAndThenHandsItBack)
{
    // The creator has to be in place before the script clears the slot, because the next
    // GetCurrent() then needs a way to make a driver.
    GraphicsDriver::SetCreator(&MakeHeadless);
    ExpectLua({
        {"old = GraphicsDriver:GetCurrent() GraphicsDriver:SetCurrent(nil) fresh = GraphicsDriver:GetCurrent() "
         "return fresh ~= old, fresh:GetName()",
         "true, Headless"},
        // Cleared over and over, the slot hands back the driver it made
        // instead of piling up new ones.
        {"for i = 1, 100 do GraphicsDriver:SetCurrent(nil) GraphicsDriver:SetCurrent(old) GraphicsDriver:SetCurrent(nil) "
         "assert(rawequal(GraphicsDriver:GetCurrent(), fresh)) end return true",
         "true"},
        {"GraphicsDriver:SetCurrent(old) return rawequal(GraphicsDriver:GetCurrent(), old)", "true"},
        {"p = PhysicsDriver:GetCurrent() PhysicsDriver:SetCurrent(nil) return rawequal(PhysicsDriver:GetCurrent(), p)",
         "true"},
        {"n = NetworkDriver:GetCurrent() NetworkDriver:SetCurrent(nil) return rawequal(NetworkDriver:GetCurrent(), n)",
         "true"},
    });
    // The script's old was the fixture's driver, so setting it back restores the state from SetUp.
    EXPECT_EQ(GraphicsDriver::GetCurrent(), graphics);
    Object* fresh = Global("fresh");
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, graphics);
    // The fixture deletes just its own driver, so the one made on demand is deleted here, while it
    // is not the current one.
    delete fresh;
    // Makes sure that the fixture's driver is current again, whatever the deletion did to the
    // slot.
    GraphicsDriver::SetCurrent(graphics);
    // The global fresh still exists, but deleting the engine object has cut its link, so the call
    // fails as an invalid self instead of reaching freed memory.
    EXPECT_EQ(Lua("return fresh:GetName()"), "error: invalid 'self' in function 'GetName'");
}

TEST_F(DriversBindingTest, OpenALDriversAreMadeAndSwitched)
{
    // Asking for the current driver first means the slot is taken when the script creates its own.
    // Create then leaves the slot alone, as the second case shows.
    SoundDriver* first = SoundDriver::GetCurrent();
    ASSERT_NE(first, nullptr);
    ExpectLua({
        {"made = OpenALSoundDriver:Create() return tolua.type(made), made:GetName()", "OpenALSoundDriver, OpenAL"},
        {"return rawequal(made, SoundDriver:GetCurrent())", "false"},
        {"SoundDriver:SetCurrent(made) return rawequal(made, SoundDriver:GetCurrent())", "true"},
        // The current driver again does nothing; nil leaves no current one.
        {"SoundDriver:SetCurrent(made) SoundDriver:SetCurrent(nil) return rawequal(made, SoundDriver:GetCurrent())",
         "false"},
    });
    // After SetCurrent(nil) the next request still answers a driver, and the last case has shown
    // that it is not made.
    SoundDriver* fresh = SoundDriver::GetCurrent();
    EXPECT_NE(fresh, nullptr);
    // Released once it is no longer current; the 0 shows that the script held the last reference.
    EXPECT_EQ(Lua("made:Release() return 0"), "0");
}

TEST_F(DriversBindingTest, BackEndClassesReachTheFunctionsOfTheirFamily)
{
    // A headless driver under the GLES class name exercises that class's function lookup without a
    // GL context. GetName still answers "Headless" because it asks the object, while tolua.type
    // answers the name given in the push.
    PushAs(graphics, "OpenGLES2GraphicsDriver", "gles");
    PushAs(PhysicsDriver::GetCurrent(), "NewtonDynamicsPhysicsDriver", "newton");
    ExpectLua({
        {"return gles:GetName(), tolua.type(gles), type(gles.SetBlendMode)", "Headless, OpenGLES2GraphicsDriver, function"},
        {"return newton:GetName(), tolua.type(newton)", "Bullet, NewtonDynamicsPhysicsDriver"},
        {"return type(OpenGL2GraphicsDriver), type(OpenGLES2GraphicsDriver), type(NewtonDynamicsPhysicsDriver)",
         "table, table, table"},
    });
}

TEST_F(DriversBindingTest, ComponentOutputsCallTheirConnections)
{
    World* world = World::Create();
    // The handler counts its calls in the script global opened, which the cases read back to see
    // whether the connection ran.
    const std::string script = Write("Door.lua", "function Script:Opened() opened = (opened or 0) + 1 end\n");
    Pivot* a = Pivot::Create();
    Pivot* b = Pivot::Create();
    Component* source = a->AddComponent(script);
    Component* target = b->AddComponent(script);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    source->AddConnection("Open", target, "Opened");
    Interpreter::PushObject(source);
    Interpreter::SetGlobal("component");
    // Lua evaluates the results from left to right, so opened is read after the outputs have run.
    // The count stays at 1 for 'open': output names are case sensitive and just 'Open' is
    // connected.
    ExpectLua({
        {"return component:CallOutputs('Open'), opened", "Open, 1"},
        {"return component:CallOutputs('open'), opened", "open, 1"},
        {"return component:CallOutputs(), opened",
         "error: error in function 'CallOutputs'.\n     argument #2 is '[no object]'; 'string' expected.\n"},
    });
    world->Release();
}

TEST_F(DriversBindingTest, OffScreenBuffersOfTheCurrentDriver)
{
    // The colour texture count follows the slots: one from Create, 2 after t goes into slot 1, and
    // 1 again after nil empties it. Slot 8 is refused with false, not with an error. In the second
    // buffer the arguments 2 and 0 ask for two colour textures and no depth texture.
    ExpectLua({
        {"b = Buffer:Create(64, 32) return b:GetWidth(), b:GetHeight(), b:CountColorTextures(), tolua.type(b)",
         "64, 32, 1, Buffer"},
        {"return b:GetColorTexture():GetWidth(), b:GetDepthTexture():GetHeight(), b:GetColorTexture(1)", "64, 32, nil"},
        {"c = Buffer:Create(8, 8, 2, 0) return c:CountColorTextures(), c:GetDepthTexture()", "2, nil"},
        {"t = Texture:Create(64, 32) return b:SetColorTexture(t, 1), b:CountColorTextures(), "
         "rawequal(b:GetColorTexture(1), t)",
         "true, 2, true"},
        {"return b:SetColorTexture(nil, 1), b:CountColorTextures()", "true, 1"},
        {"return b:SetColorTexture(t, 8)", "false"},
        {"b:Enable() return rawequal(Buffer:GetCurrent(), b)", "true"},
        {"return Buffer:GetWidth()",
         "error: error in function 'GetWidth'.\n     argument #1 is 'class Buffer'; 'Buffer' expected.\n"},
        {"return b:Clear('x')",
         "error: error in function 'Clear'.\n     argument #2 is 'string'; '[no object]' expected.\n"},
    });

    // Clear() clears colour and depth, Clear(1) the depth only.
    auto* buffer = dynamic_cast<Buffer*>(Global("b"));
    ASSERT_NE(buffer, nullptr);
    // The bank starts empty and relies on GetPixels to size it before firstPixel reads four bytes
    // from it.
    Bank* pixels = Bank::Create(0);
    auto firstPixel = [&](int kind) {
        EXPECT_TRUE(buffer->GetPixels(pixels, kind));
        // The four bytes are copied out because the next read reuses the same bank.
        return std::vector<unsigned char>(pixels->GetData(), pixels->GetData() + 4);
    };
    // Clear() fills with the driver's current colour. Red makes a colour clear stand out from the
    // zeros that Clear(1) has to leave untouched.
    graphics->SetColor(1.0f, 0.0f, 0.0f, 1.0f);
    ASSERT_EQ(Lua("b:Clear(1)"), "");
    EXPECT_EQ(firstPixel(Buffer::ColorPixels), (std::vector<unsigned char>{0, 0, 0, 0}));
    float depth = 0.0f;
    // Called for its effect of filling the bank. The depth is a 4-byte float, so the bytes are
    // copied into one below; 1 is the cleared, farthest depth.
    firstPixel(Buffer::DepthPixels);
    std::memcpy(&depth, pixels->GetData(), 4);
    EXPECT_EQ(depth, 1.0f);
    ASSERT_EQ(Lua("b:Clear()"), "");
    EXPECT_EQ(firstPixel(Buffer::ColorPixels), (std::vector<unsigned char>{255, 0, 0, 255}));
    pixels->Release();
}
