// Shader files: any text split into its stage sections, and loaded as a
// shader of the headless driver (which reads the file and compiles
// nothing). Unknown sections and text outside sections are dropped.

#include "Fuzz.h"

#include "foundation/Asset.h"
#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "graphics/Shader.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include <filesystem>

using namespace Quorvane;

namespace
{
    std::string path;
}

void Fuzz::Setup()
{
    new HeadlessGraphicsDriver;
    path = TempFolder() + "/input.shader";
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    // The engine's own shaders.
    int n = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QUORVANE_ASSETS_DIR "/Shaders"))
        if (entry.is_regular_file()) seeds.AddFile("engine" + std::to_string(n++), entry.path().string());
    seeds.Add("sections", "dropped\n@OpenGL2.Vertex\nvoid main(){}\n@Other.Vertex\nx\n@OpenGL2.Fragment\ny\n@OpenGL2.Vertex\nz\n");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bank* bank = Bank::Create(static_cast<int>(size));
    if (size) bank->PokeBytes(0, data, static_cast<int>(size));
    BankStream* stream = BankStream::Create(bank, true);
    std::string sources[Shader::StageCount];
    Shader::ReadSections(stream, sources, "input.shader");
    size_t total = 0;
    for (const std::string& source : sources) total += source.size();
    // Each source line comes from the text, with at most a line break added.
    if (total > 2 * size + Shader::StageCount) Fuzz::Fail("the sections hold more than the text");
    stream->Release();

    if (!Fuzz::WriteFile(path, data, size)) Fuzz::Fail("cannot write " + path);
    if (Shader* shader = Shader::Load(path, Asset::Unmanaged)) shader->Release();
    return 0;
}
