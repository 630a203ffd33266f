// Frames after a script's windows, contexts and off-screen buffers changed
// hands, on the OpenGL 2 driver (an X display, Xvfb in CI): whatever the
// order in which the script made, made current, enabled, disabled and
// released them, from its own code or from inside the functions the engine
// calls in a frame, the frames that follow (a world rendered, 2D drawing
// through every context the script still has, the current context synced)
// draw into something the script still has (or the engine's hidden context
// it was handed as the current one), or into nothing. The programs
// of this file also run under AddressSanitizer in the suite's sanitized
// tests, which see any drawing into freed state.
//
// A row is a list of steps, with slots 1 to 3 for each kind of object:
//   w1 a hidden window, v1 a shown resizable one; c1 a context for window 1,
//   m1 one with 4 samples; s1 makes context 1 current; b1 a 32 x 32 buffer,
//   e1 enables it, d1 disables it; W1, C1, B1 release window (and its
//   context), context, buffer 1; n1, x1, r1 minimise, maximise and restore
//   window 1, z1 gives it another size; g1 keeps the current context as
//   it is then (right after start-up, the driver's hidden background
//   context) and S1 makes that one current again; p1 makes an emitter, P1
//   releases it; h1 loads a shader of the script's own (a program of its
//   own, the colour-inverting post effect), H1 releases it; u1 draws a
//   rectangle through context 1 with shader 1 and sets no shader again;
//   t1 draws a text through context 1 into the current target; a1 makes
//   camera 1, which renders the world through shader 1 added twice as its
//   post effects (the image comes out as it went in; the camera holds the
//   shader while it lives), A1 releases it; y1 compiles and links shader 1
//   again (a new program, the old one deleted while cameras may have drawn
//   with it); q1 gives the world's first camera (which renders first)
//   shader 1 as a post effect from a coroutine, Q1 clears that camera's
//   post effects; F a frame; L loads the map, whose entities run scripts.
//   Name{steps} runs the steps inside the map's next call of that function
//   ("Start", "UpdateWorld", "Draw", "PostRender", and the camera's
//   "Render").
// A step whose object is missing (or present, for a new one) does nothing.

#include "scriptapi/LuaTesting.h"

#include "foundation/Bank.h"
#include "foundation/Time.h"
#include "geometry/Model.h"
#include "geometry/ModelWriter.h"
#include "graphics/Buffer.h"
#include "graphics/OpenGL2Testing.h"
#include "maps/SceneWriter.h"
#include "support/TempFolder.h"

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    int clockvalue = 1000;

    // The script's side: the steps and the frame.
    const char* const Steps = R"(
W, C, B, G, E, H, K, queued = {}, {}, {}, {}, {}, {}, {}, {}
local function window(i, style)
    if not W[i] then W[i] = Window:Create('Quorvane orders ' .. i, 8 * i, 8 * i, 96, 72, style) end
end
local function context(i, samples)
    if W[i] and not C[i] then C[i] = Context:Create(W[i], samples) end
end
local act = {
    w = function(i) window(i, Window.Hidden) end,
    v = function(i) window(i, Window.Titlebar + Window.Resizable) end,
    c = function(i) context(i, 0) end,
    m = function(i) context(i, 4) end,
    s = function(i) if C[i] then Context:SetCurrent(C[i]) end end,
    b = function(i) if not B[i] then B[i] = Buffer:Create(32, 32) end end,
    e = function(i) if B[i] then B[i]:Enable() end end,
    d = function(i) if B[i] then B[i]:Disable() end end,
    W = function(i) if W[i] then W[i]:Release() W[i], C[i] = nil, nil end end,
    C = function(i) if C[i] then C[i]:Release() C[i] = nil end end,
    B = function(i) if B[i] then B[i]:Release() B[i] = nil end end,
    n = function(i) if W[i] then W[i]:Minimize() end end,
    x = function(i) if W[i] then W[i]:Maximize() end end,
    r = function(i) if W[i] then W[i]:Restore() end end,
    z = function(i) if W[i] then W[i]:SetLayout(8 * i, 8 * i, 40 + 60 * (i % 2), 30 + 50 * (i % 2)) end end,
    g = function(i) G[i] = Context:GetCurrent() end,
    S = function(i) if G[i] and Which(G[i]) ~= 'gone' then Context:SetCurrent(G[i]) end end,
    p = function(i) if not E[i] then E[i] = Emitter:Create(10) end end,
    P = function(i) if E[i] then E[i]:Release() E[i] = nil end end,
    h = function(i) if not H[i] then H[i] = Shader:Load('Shaders/PostProcess/Invert.shader', Asset.Unmanaged) end end,
    H = function(i) if H[i] then H[i]:Release() H[i] = nil end end,
    u = function(i)
        if C[i] and H[i] then C[i]:SetShader(H[i]) C[i]:DrawRect(1, 1, 4, 4) C[i]:SetShader(nil) end
    end,
    t = function(i) if C[i] then C[i]:DrawText('Q', 2, 30) end end,
    a = function(i)
        if H[i] and not K[i] then
            K[i] = Camera:Create()
            K[i]:SetPosition(0, 0, -4)
            K[i]:SetClearColor(0, 0, 1)
            K[i]:AddPostEffect(H[i])
            K[i]:AddPostEffect(H[i])
        end
    end,
    A = function(i) if K[i] then K[i]:Release() K[i] = nil end end,
    y = function(i) if H[i] then H[i]:Compile(0) H[i]:Compile(1) H[i]:Link() end end,
    q = function(i) if H[i] then coroutine.wrap(function() camera:AddPostEffect(H[i]) end)() end end,
    Q = function(i) camera:ClearPostEffects() end,
}

-- The world of every row: a camera in front of a box, clearing to blue.
function Begin()
    texture = Texture:Create(4, 4)
    world = World:Create()
    camera = Camera:Create()
    camera:SetPosition(0, 0, -4)
    camera:SetClearColor(0, 0, 1)
    Model:Box()
end

function Frame(sync)
    Time:Step()
    world:Update()
    world:Render()
    for i = 1, 3 do
        local c = C[i]
        if c then
            c:SetColor(0, 1, 0)
            c:DrawRect(20, 2, 6, 6)
            c:DrawRect(20, 10, 6, 6, 1)
            c:Plot(28, 2)
            c:DrawLine(28, 4, 30, 12, true)
            c:DrawImage(texture, 20, 20)
            c:DrawText('Q', 2, 20)
            -- Places that are no numbers draw nothing.
            c:DrawStats(0, -1 / 0)
            c:DrawStats(0 / 0, 1 / 0, true)
        end
    end
    local current = Context:GetCurrent()
    if sync and current then current:Sync(false) end
end

function Run(text)
    local list = {}
    for token in text:gmatch('%S+') do list[#list + 1] = token end
    local k = 1
    while k <= #list do
        local token = list[k]
        local name = token:match('^(%a+){$')
        if name then
            local group = {}
            k = k + 1
            while list[k] and list[k] ~= '}' do
                group[#group + 1] = list[k]
                k = k + 1
            end
            queued[name] = (queued[name] or '') .. ' ' .. table.concat(group, ' ')
        elseif token == 'F' then
            Frame(true)
        elseif token == 'L' then
            Map:Load(mappath)
        else
            act[token:sub(1, 1)](tonumber(token:sub(2)))
        end
        k = k + 1
    end
end

function Inside(name)
    local steps = queued[name]
    queued[name] = nil
    if steps then Run(steps) end
end

-- Which of the script's objects a value is ("C2", "B1", "G1" for a
-- context it got as the current one), "nil", "gone" for a released one, or
-- "stray" for anything else.
function Which(value)
    if value == nil then return 'nil' end
    if tolua.type(value) == 'userdata' or not pcall(value.GetWidth, value) then return 'gone' end
    for i = 1, 3 do
        if rawequal(value, C[i]) then return 'C' .. i end
        if rawequal(value, B[i]) then return 'B' .. i end
        if rawequal(value, G[i]) then return 'G' .. i end
    end
    return 'stray'
end

function Finish()
    for i = 1, 3 do
        if K[i] then K[i]:Release() end
        if B[i] then B[i]:Release() end
        if W[i] then W[i]:Release() end
        if E[i] then E[i]:Release() end
        if H[i] then H[i]:Release() end
    end
    W, C, B, G, E, H, K, queued = {}, {}, {}, {}, {}, {}, {}, {}
    texture:Release()
    world:Release()
end
)";

    // The entities' script: each function the engine calls runs the steps
    // queued for it.
    const char* const EntityScript = R"(
function Script:Start() Inside('Start') end
function Script:UpdateWorld() Inside('UpdateWorld') end
function Script:Draw() Inside('Draw') end
function Script:PostRender() Inside('PostRender') end
function Script:Render() self.entity:SetClearColor(0, 0, 1) Inside('Render') end
)";

    struct Order
    {
        std::string name;
        std::string steps;
    };

    std::ostream& operator<<(std::ostream& out, const Order& order) { return out << order.steps; }

    std::string OrderName(const ::testing::TestParamInfo<Order>& info) { return info.param.name; }

    class TargetOrdersFixture : public LuaTest
    {
    protected:
        void SetUp() override
        {
            LuaTest::SetUp();
            // The game folder: the map's files beside the build's assets
            // (the shaders of the default material, the font).
            for (const char* assets : {"Shaders", "Materials", "Fonts", "Scripts"})
                ASSERT_EQ(symlink((std::string(QUORVANE_BUILD_ASSETS_DIR) + "/" + assets).c_str(),
                                  folder.Path(assets).c_str()),
                          0);
            ASSERT_EQ(chdir(folder.Path().c_str()), 0);
            OpenGL2GraphicsDriver* driver = RequireOpenGL2();
            ASSERT_NE(driver, nullptr);
            // Every row starts from the driver's state after start-up: its
            // background context current.
            driver->EnableBuffer(nullptr);
            Time::SetClock([] { return clockvalue; }, [](int ms) { clockvalue += ms > 0 ? ms : 0; });
            Time::Reset();

            Model* box = Model::Box();
            const std::vector<unsigned char> bytes = ModelWriter::Build(box);
            box->Release();
            folder.Put("box.mdl", std::string(bytes.begin(), bytes.end()));
            folder.Put("Orders.lua", EntityScript);
            // A camera in front of a box, both running the script, and a
            // light. The script makes a camera and a box of its own as well:
            // every camera clears to blue.
            SceneWriter writer;
            SceneWriter::Script script{"Orders.lua", {}};
            SceneWriter::Record camera(SceneWriter::CameraKind);
            camera.position = Vec3(0.0f, 0.0f, -4.0f);
            camera.scripts.push_back(script);
            writer.Add(camera);
            SceneWriter::Record model(SceneWriter::ModelKind);
            model.modelpath = "box.mdl";
            model.scripts.push_back(script);
            writer.Add(model);
            writer.Add(SceneWriter::Record(SceneWriter::DirectionalLightKind));
            folder.Put("scene.map", writer.Write());

            Interpreter::PushString(folder.Path("scene.map"));
            Interpreter::SetGlobal("mappath");
            ASSERT_EQ(Lua(std::string(Steps) + "\nBegin() return 'ready'"), "ready");
        }

        void TearDown() override
        {
            EXPECT_EQ(Lua("Finish() return 'done'"), "done");
            Time::SetClock(nullptr);
            LuaTest::TearDown();
        }

        // The pixel of the current target at (x, y), 2D rows from the top.
        RGBA TargetPixel(int x, int y)
        {
            Buffer* target = Buffer::GetCurrent();
            if (!target) return RGBA{-1, -1, -1, -1};
            Bank* bank = Bank::Create(0);
            RGBA pixel{-1, -1, -1, -1};
            if (target->GetPixels(bank, Buffer::ColorPixels) && x < target->GetWidth() && y < target->GetHeight())
                pixel = PixelAt(bank, target->GetWidth(), x, y);
            bank->Release();
            return pixel;
        }

        // Runs the steps, then one more frame with a blue clear colour, not
        // synced: the current context and buffer are the script's or none,
        // and the target, when there is one, shows the frame: the clear
        // colour in its corner, the filled green square of the 2D calls
        // (made when the script has a context) where 2D drawing puts it.
        void ExpectFramesIntoWhatTheScriptHas(const std::string& steps)
        {
            ASSERT_EQ(Lua("Run([[" + steps + "]]) return 'ran'"), "ran");
            ASSERT_EQ(Lua("Run('F F') return 'ran'"), "ran");
            const std::string current = Lua("return Which(Context:GetCurrent()), Which(Buffer:GetCurrent())");
            EXPECT_EQ(current.find("stray"), std::string::npos) << current;
            ASSERT_EQ(Lua("Frame(false) return 'drawn'"), "drawn");
            // The hidden background context, got as the current one before
            // the script had a context, is never shown: nothing is read there.
            const std::string target = Lua("return Which(Buffer:GetCurrent())");
            if (target == "nil" || target[0] == 'G') return;
            EXPECT_EQ(TargetPixel(0, 0), (RGBA{0, 0, 255, 255})) << current;
            // The 2D calls go through the script's contexts.
            if (Lua("return tostring(next(C) ~= nil)") == "true")
            {
                EXPECT_EQ(TargetPixel(22, 4), (RGBA{0, 255, 0, 255})) << current;
            }
        }

        TempFolder folder;
    };

    class TargetOrdersTest : public TargetOrdersFixture, public ::testing::WithParamInterface<Order>
    {
    };

    TEST_P(TargetOrdersTest, FramesDrawIntoWhatTheScriptHasOrNothing)
    {
        ExpectFramesIntoWhatTheScriptHas(GetParam().steps);
    }

    const Order Orders[] = {
        {"WindowReleasedUnderItsBuffer", "w1 c1 b1 e1 F W1 F"},
        {"ABufferEnabledWhileTheContextStays", "w1 c1 b1 e1 F"},
        {"BufferEnabledFromStartThenWindowsSwapped", "w1 c1 b1 Start{ e1 } L F s1 F w2 c2 s2 W1 F"},
        {"BufferReleasedWhileEnabled", "w1 c1 b1 e1 F B1 F"},
        {"BufferReleasedInDraw", "w1 c1 b1 e1 L Draw{ B1 } F F"},
        {"ContextReleasedInDrawWhileCurrent", "w1 c1 L Draw{ C1 } F c1 F"},
        {"WindowReleasedInRender", "w1 c1 L Render{ W1 } F w2 c2 F"},
        {"WindowReleasedInPostRender", "w1 c1 b1 L PostRender{ W1 e1 } F"},
        {"OtherContextMadeCurrentInDraw", "w1 c1 w2 c2 s1 L Draw{ s2 } F F"},
        {"BufferEnabledInDrawThenReleasedInPostRender", "w1 c1 b1 L Draw{ e1 } PostRender{ B1 } F F"},
        {"ContextsSwappedInUpdateWorld", "w1 c1 L UpdateWorld{ W1 w2 c2 } F"},
        {"MinimisedAndMaximisedWhileABufferIsEnabled", "v1 c1 b1 e1 L n1 F x1 F s1 r1 F W1 F"},
        {"WindowResizedInDrawWhileCurrent", "v1 c1 L Draw{ z1 } F F z1 F"},
        {"MultisampledContextMadeAfterItsWindowLostOne", "w1 c1 s1 b1 e1 F C1 m1 F s1 F"},
        {"MultisampledContextsSwapped", "w1 m1 b1 e1 F d1 F W1 w1 m1 F"},
        {"BufferDisabledAfterItsContextWent", "w1 c1 b1 e1 C1 d1 F"},
        {"EveryTargetReleased", "w1 c1 w2 c2 b1 b2 e2 F B2 W2 F B1 F W1 F"},
        {"ReleasedBetweenEnableAndFrameInsideTheFrame", "w1 c1 b1 L Draw{ e1 W1 } Render{ b2 e2 } F F"},
        {"BuffersEnabledAndReleasedFromStart", "w1 c1 Start{ b1 e1 b2 e2 B2 } L F"},
        {"NothingLeftAfterTheOnlyContext", "w1 c1 L F C1 F W1 F"},
        // The emitter's shader program is made while context 1 is current,
        // used in the background context (buffer 1) and deleted there; then
        // context 1 goes, and frames go on in the background context.
        {"TheBackgroundMadeCurrentAgainAfterTheWindowWent", "g1 w1 c1 p1 b1 e1 F F P1 W1 S1 F F F"},
        {"TheBackgroundMadeCurrentInDraw", "g1 w1 c1 p1 b1 e1 L Draw{ S1 } F P1 W1 F F"},
        // A program linked in the background context (buffer 1) is deleted
        // while context 1 is current; programs are linked after it, and the
        // background context then draws first with the program it drew
        // with last (the text's), from the script or inside a frame.
        {"ProgramDeletedInAWindowThenTheSameTextInTheBackground", "w1 c1 b1 e1 h1 t1 s1 t1 H1 h2 e1 t1 F"},
        {"ProgramDeletedInAWindowThenTheSameTextInUpdateWorld",
         "w1 c1 b1 e1 h1 t1 L F s1 UpdateWorld{ H1 h2 e1 t1 } F"},
        // A program linked in the background context is drawn with through
        // context 1 too, then deleted; the background context links or
        // draws, and context 1 then draws first with the program it drew
        // with last (the text's), from the script or inside a frame.
        {"ProgramDrawnInAWindowDeletedThenTheSameTextThere", "w1 c1 s1 h1 u1 t1 H1 h2 s1 t1 F"},
        {"ProgramDrawnInAWindowDeletedThenABufferDrawnThenTheSameText", "w1 c1 s1 h1 u1 t1 H1 b1 e1 t1 s1 t1 F"},
        {"ProgramDrawnInAWindowDeletedThenTheSameTextInUpdateWorld",
         "w1 c1 s1 h1 u1 t1 L UpdateWorld{ H1 h2 s1 t1 } F"},
        // Post effects: a shader drawn through the background context (the
        // camera's buffers) and a window's, released by the script while a
        // camera holds it, then deleted when the camera goes; windows and
        // contexts change hands around it.
        {"PostEffectShaderReleasedThenItsWindowSwapped", "v1 F h1 a1 c1 b1 v2 H1 F A1 W1 c2 F"},
        {"PostEffectShaderReleasedThenItsHiddenWindowSwapped", "w1 F h1 a1 c1 b1 w2 H1 F A1 W1 c2 F"},
        {"PostEffectsDrawnInTwoWindowsThenTheWindowsGoOneByOne", "w1 c1 h1 a1 F w2 c2 F H1 A1 F W1 F W2 F"},
        {"PostEffectsIntoABufferThenTheWindowReleased", "w1 c1 b1 h1 a1 e1 F H1 s1 F A1 W1 F"},
        {"PostEffectCameraReleasedInDraw", "w1 c1 h1 a1 H1 L Draw{ A1 } F F"},
        {"PostEffectCameraReleasedInRenderThenAnotherWindow", "w1 c1 h1 a1 H1 L Render{ A1 W1 } F w2 c2 F"},
        {"PostEffectShaderLoadedAndReleasedInUpdateWorld", "w1 c1 L UpdateWorld{ h1 a1 } F UpdateWorld{ H1 A1 } F F"},
        {"PostEffectsThenTheContextMadeAgainWithSamples", "w1 c1 h1 a1 F C1 m1 F H1 A1 F"},
        // A program drawn with through several contexts is replaced (linked
        // again) or deleted, and contexts go afterwards.
        {"PostEffectShaderLinkedAgainBetweenTwoWindows", "w1 c1 w2 c2 h1 a1 s1 F y1 s2 F y1 A1 H1 F W2 F"},
        {"ProgramDrawnThroughTwoContextsLinkedAgainThenReleased", "w1 c1 w2 c2 h1 u1 u2 y1 u1 u2 H1 F W1 F"},
        {"ProgramDrawnThroughAContextThatWentThenReleased", "w1 c1 h1 u1 F C1 H1 c1 F W1 w1 c1 F"},
        // A program linked in one window and drawn in another, released
        // in the second, then the second goes; a window released while its
        // context is current (from the script or inside a frame) before the
        // shader it drew with; the shader and its camera released inside a
        // camera's render while two windows drew with it.
        {"ProgramLinkedInOneWindowDrawnAndReleasedInAnother", "w1 c1 w2 c2 s1 h1 u2 s2 H1 F W2 F s1 F W1 F"},
        {"WindowReleasedWhileCurrentBeforeTheShaderItDrewWith", "w1 c1 w2 c2 h1 u1 u2 s1 W1 F H1 F W2 F"},
        {"WindowReleasedWhileCurrentInDrawBeforeThePostEffect", "w1 c1 w2 c2 h1 a1 u2 F L Draw{ s1 W1 } F H1 F A1 W2 F"},
        {"PostEffectReleasedInRenderWhileTwoWindowsDrawIt", "w1 c1 w2 c2 h1 a1 u1 u2 L Render{ H1 A1 } F W1 F W2 F"},
        // A camera's post effects cleared while it draws the scene into its
        // effect buffer, then frames after the window was maximised or
        // resized, or the world rendered again from there (the camera
        // renders inside its own render, into the buffer it then drops).
        {"PostEffectsClearedWhileTheirCameraDrawsThenTheWindowResized", "v1 c1 s1 h1 q1 L F F x1 F Draw{ Q1 } F z1 F"},
        {"PostEffectsClearedAndTheWorldRenderedWhileTheirCameraDraws", "v1 c1 s1 h1 q1 L F x1 F Draw{ Q1 F } F z1 F"},
    };

    INSTANTIATE_TEST_SUITE_P(Orders, TargetOrdersTest, ::testing::ValuesIn(Orders),
                             OrderName);

    // Orders drawn at random from the steps of a kind list (a fixed seed per
    // row, so the rows are the same in every run; a failing row prints its
    // steps).
    std::vector<Order> RandomOrders(const std::string& kinds, int firstseed, int count, const std::string& prefix)
    {
        const char* const callbacks[] = {"Start", "UpdateWorld", "Draw", "PostRender", "Render"};
        std::vector<Order> orders;
        for (int seed = firstseed; seed < firstseed + count; ++seed)
        {
            std::mt19937 random(static_cast<unsigned>(seed));
            auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
            auto step = [&] {
                const char kind = kinds[static_cast<size_t>(pick(static_cast<int>(kinds.size())))];
                return std::string(1, kind) + std::to_string(pick(2) + 1);
            };
            std::string steps = "w1 c1";
            for (int k = 0; k < 40; ++k)
            {
                const int what = pick(10);
                if (what == 0)
                    steps += " F";
                else if (what == 1)
                {
                    steps += std::string(" ") + callbacks[pick(5)] + "{ " + step() + " " + step() + " }";
                    if (pick(4) == 0) steps += " L";
                }
                else
                    steps += " " + step();
            }
            orders.push_back({prefix + std::to_string(seed), steps + " F"});
        }
        return orders;
    }

    // Windows, contexts, buffers and emitters.
    INSTANTIATE_TEST_SUITE_P(Random, TargetOrdersTest,
                             ::testing::ValuesIn(RandomOrders("wvcmsbedWCBnxrzgSpP", 1, 12, "Seed")),
                             OrderName);

    // With shaders of the script's own: loaded, drawn through contexts, used
    // as post effects, linked again and released.
    INSTANTIATE_TEST_SUITE_P(RandomWithShaders, TargetOrdersTest,
                             ::testing::ValuesIn(RandomOrders("wvcmsbedWCBgShHuutyaaA", 101, 16, "Seed")),
                             OrderName);

    // The first post-effect order again and again in one game: each time
    // the shader's program is deleted after the windows it was drawn in
    // changed hands, and the frames after it draw.
    using ShaderReleaseTest = TargetOrdersFixture;

    TEST_F(ShaderReleaseTest, APostEffectShaderReleasedAroundWindowSwapsEightTimesInOneGame)
    {
        for (int round = 0; round < 8; ++round)
        {
            SCOPED_TRACE("round " + std::to_string(round + 1));
            ExpectFramesIntoWhatTheScriptHas("v1 F h1 a1 c1 b1 v2 H1 F A1 W1 c2 F");
            if (HasFatalFailure()) return;
            ASSERT_EQ(Lua("Finish() Begin() return 'again'"), "again");
        }
    }
}
