// ".mat" materials: any text loaded as a material file ("key = value" lines),
// with the textures and shaders it names read through the headless driver.
// Lines the reader does not understand are skipped; nothing else may happen.

#include "Fuzz.h"

#include "foundation/Asset.h"
#include "graphics/Material.h"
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
    // Materials name shaders and textures relative to themselves; the
    // engine's own shaders sit beside the input.
    std::string folder = TempFolder() + "/Materials";
    std::filesystem::create_directories(folder);
    std::filesystem::copy(QUORVANE_ASSETS_DIR "/Shaders", TempFolder() + "/Shaders",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    path = folder + "/input.mat";
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    seeds.Add("colours", "diffuse = 1,0.5,0.25,1\nspecular = 0.2, 0.2, 0.2, 1\nblend = alpha\n");
    seeds.Add("modes", "lighting = 0\nshadow = 1\ncull = 0\nzsort = 1\ndepthtest = 1\ndepthmask = 0\nalphatest = 1\n");
    seeds.Add("shaders", "shader = \"../Shaders/solid.shader\"\nshader1 = ../Shaders/textured.shader\n");
    seeds.Add("textures", "texture0 = \"missing.tex\"\ntexture31 = ../Textures/none.tex\ntexture32 = x.tex\n");
    seeds.Add("values", "float myvalue = 1.5\nvec3 dir = 1,2,3\nvec4 tint = 0.1,0.2,0.3,0.4\nmat4 m = 1,0,0,0\n");
    seeds.Add("comments", "// a comment\r\n\r\n  diffuse=1,1,1,1  \r\n=\nkey=\n=value\n");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Fuzz::WriteFile(path, data, size)) Fuzz::Fail("cannot write " + path);
    Material* material = Material::Load(path, Asset::Unmanaged);
    if (material) material->Release();
    return 0;
}
