// Sound and Source as scripts see them, mixed on OpenAL Soft's loopback
// device: a sound loaded and played, a source driven and moved.

#include "scriptapi/LuaTesting.h"

#include "foundation/math/Vec3.h"
#include "sound/SoundTesting.h"

#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Plays sounds from scripts and measures the mix they produce. The loopback device has no
    // clock of its own: sound advances by the frames a test asks for with Render, so levels and
    // play times can be checked exactly where wanted. Each test alternates between Lua calls that
    // change a sound or source and a rendered block that shows the effect. The Lua globals carry
    // over from one call to the next, and so does the playing position.
    class SoundScriptTest : public LuaTest
    {
    protected:
        void SetUp() override
        {
            LuaTest::SetUp();
            // MixRate / 2 samples at MixRate make half a second, the 0.5 that GetLength returns.
            folder.Put("sine.wav", Wave::Pcm(1, MixRate, 16, Wave::Sine(MixRate / 2, MixRate)));
            Interpreter::PushString(folder.Path("sine.wav"));
            Interpreter::SetGlobal("path");
            // Two points on the x axis, mirrored about the origin, so that each favours one stereo
            // channel.
            for (auto [name, position] : {std::pair{"left", Vec3(-5.0f, 0.0f, 0.0f)}, {"right", Vec3(5.0f, 0.0f, 0.0f)}})
            {
                Interpreter::PushVec3(position);
                Interpreter::SetGlobal(name);
            }
        }

        void TearDown() override
        {
            // Script values of sources and sounds die with the state.
            Interpreter::Reset();
            LuaTest::TearDown();
        }

        // As members, the device and the folder outlive TearDown, so script sounds are gone before
        // the device is.
        LoopbackSound mixer;
        TempFolder folder;
    };
}

// Each Load adds a reference, so the snippet releases "other" and "same" again. Only then can the
// last Release return 0.
TEST_F(SoundScriptTest, ASoundIsLoadedAndPlayed)
{
    ExpectLua({
        {"return Sound.Mono8, Sound.Stereo8, Sound.Mono16, Sound.Stereo16, Sound.Mono32, Sound.Stereo32",
         "1, 2, 3, 4, 5, 6"},
        {"sound, loaded = Sound:Load(path) return tolua.type(sound), loaded == path, sound:GetLength()", "Sound, true, 0.5"},
        {"return Sound:Load('no such.wav')", "nil, no such.wav"},
        {"local other, same = Sound:Load(path, Asset.Unmanaged), Sound:Load(path)\n"
         "local result = {other ~= sound, same == sound} other:Release() same:Release() return unpack(result)",
         "true, true"},
    });
    // Loading by itself must not be heard.
    EXPECT_TRUE(Silent(mixer.Render(4800)));
    ASSERT_EQ(Lua("sound:Play()"), "");
    EXPECT_GT(Level(mixer.Render(4800), 0), 0.1);
    // Played once: after its half second the mix is silent again.
    mixer.Render(MixRate / 2);
    EXPECT_TRUE(Silent(mixer.Render(4800)));
    // The driver lets go of the source that played it.
    mixer.driver->Update();
    EXPECT_TRUE(mixer.driver->GetSources().empty());
    // Reaches 0 only because the driver's source has already given up its own reference.
    EXPECT_EQ(Lua("return sound:Release()"), "0");
}

// One looping source goes through its states in order; each block relies on what the one before
// left behind. Looping keeps the half-second sound going for all the rendering.
TEST_F(SoundScriptTest, ASourceIsDrivenAndMoved)
{
    ExpectLua({
        {"return Source.Stopped, Source.Playing, Source.Paused", "0, 1, 2"},
        {"sound = Sound:Load(path) source = Source:Create() return tolua.type(source), source:GetState()",
         "Source, 0"},
        {"source:SetSound(sound) source:SetLoopMode(true) source:SetRange(100) source:SetPosition(right)", ""},
        {"source:SetPitch(1.5) return source:GetPitch()", "1.5"},
        {"source:SetPitch(1) source:Play() return source:GetState()", "1"},
    });
    std::vector<float> atRight = mixer.Render(4800);
    // Channel 0 is left and channel 1 right. The factor 2 asks for a clear difference, not an
    // exact panning law.
    EXPECT_GT(Level(atRight, 1), 2.0 * Level(atRight, 0));

    ASSERT_EQ(Lua("source:SetPosition(left)"), "");
    // A short block is rendered and dropped, so the change of position is not part of the measured
    // one.
    mixer.Render(480);
    std::vector<float> atLeft = mixer.Render(4800);
    EXPECT_GT(Level(atLeft, 0), 2.0 * Level(atLeft, 1));

    // 4800 + 480 + 4800 = 10080 frames have been rendered since Play, and %.1f rounds their time
    // to 0.2. Pitch was set back to 1 before playing, so source time and rendered time agree.
    ExpectLua({
        {"source:Pause() return source:GetState(), ('%.1f'):format(source:GetTime())", "2, 0.2"},
        {"source:Resume() source:SetTime(0.25) return source:GetState(), ('%.2f'):format(source:GetTime())", "1, 0.25"},
        {"source:SetVolume(0) source:SetVelocity(1) return source:GetState()", "1"},
    });
    // Again skips the change itself, here that to volume 0.
    mixer.Render(480);
    EXPECT_TRUE(Silent(mixer.Render(4800))) << "volume 0";
    // Cue is first tried with a sound, giving state 1, then Play without one, which stays at 0.
    // After the source's last Release its Lua value is no longer a valid self.
    ExpectLua({
        {"source:SetVolume(1) source:Stop() return source:GetState()", "0"},
        {"source:Cue() return source:GetState()", "1"},
        // Without a sound the source has nothing to play.
        {"source:Stop() source:SetSound(nil) source:Play() return source:GetState()", "0"},
        {"source:SetLoopMode(1)", "error: error in function 'SetLoopMode'.\n     argument #2 is 'number'; 'boolean' expected.\n"},
        {"source:SetPosition(nil)", "error: error in function 'SetPosition'.\n     argument #2 is 'nil'; 'value' expected.\n"},
        {"source:SetSound(source)", "error: error in function 'SetSound'.\n     argument #2 is 'Source'; 'Sound' expected.\n"},
        {"return Source.GetState(nil)", "error: invalid 'self' in function 'GetState'"},
        {"return source:Release()", "0"},
        {"return source:GetState()", "error: invalid 'self' in function 'GetState'"},
        {"return sound:Release()", "0"},
        // The released sound is no sound to emit.
        {"local p = Pivot:Create() local ok, e = pcall(p.EmitSound, p, sound) p:Release() return e",
         "error in function 'EmitSound'.\n     argument #2 is a released 'Sound'.\n"},
    });
    EXPECT_TRUE(Silent(mixer.Render(4800)));
}
