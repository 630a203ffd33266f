// Sound from scripts on a machine without a sound device: the driver's error
// line, then sounds and sources that work silently.

#include "scriptapi/LuaTesting.h"

#include "foundation/math/Vec3.h"
#include "sound/SoundTesting.h"

#include <cstdlib>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // No output OpenAL knows: opening the default device fails, as on a
    // machine without a sound card.
    const bool NoOutput = [] {
        setenv("ALSOFT_DRIVERS", "no-such-output", 1);
        return true;
    }();

    using NoSoundDeviceScriptTest = LuaTest;
}

TEST_F(NoSoundDeviceScriptTest, ScriptsLoadAndPlaySoundsSilently)
{
    TempFolder folder;
    folder.Put("beep.wav", Wave::Pcm(1, 8000, 8, std::string(8000, '\x40')));
    Interpreter::PushString(folder.Path("beep.wav"));
    Interpreter::SetGlobal("path");
    Interpreter::PushVec3(Vec3(1.0f, 2.0f, 3.0f));
    Interpreter::SetGlobal("position");
    ExpectLua({
        {"sound = Sound:Load(path) return tolua.type(sound), sound:GetLength()", "Sound, 1"},
        {"sound:Play()", ""},
        {"source = Source:Create() return tolua.type(source)", "Source"},
        {"source:SetSound(sound) source:SetRange(10) source:SetPosition(position) source:SetLoopMode(true)", ""},
        {"source:Play() source:Cue() return source:GetState(), source:GetTime()", "0, 0"},
        {"source:Pause() source:Resume() source:Stop() return source:GetState()", "0"},
        {"return source:Release(), sound:Release()", "0, 0"},
    });
    EXPECT_TRUE(output.Contains("Error: Failed to initialize sound device."));
    Interpreter::Reset();
}
