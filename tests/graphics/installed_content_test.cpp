// The engine's assets as "cmake --install" puts them under a prefix, and the
// folder the build fills for the game to run from (those assets and the
// demonstration game's generated files): every material there loads, with
// its shaders and textures, without an error or warning line.
// QUORVANE_CONTENT_DIR names one folder to check instead.

#include "OpenGL2Testing.h"

#include "foundation/FileSystem.h"
#include "graphics/Material.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // The build folder: the tests' folder's parent.
    std::filesystem::path BuildFolder()
    {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path();
    }

    // The ".mat" files under the folder, relative to it, as the game names
    // them.
    std::vector<std::string> Materials(const std::string& folder)
    {
        std::vector<std::string> found;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        {
            if (it->is_regular_file() && it->path().extension() == ".mat")
                found.push_back(std::filesystem::relative(it->path(), folder).generic_string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // Every material of the folder loads, as the game names it from there,
    // and prints no error or warning line; the demonstration's materials
    // are among them.
    void CheckMaterials(const std::string& folder)
    {
        SCOPED_TRACE(folder);
        const std::vector<std::string> materials = Materials(folder);
        ASSERT_FALSE(materials.empty()) << "no materials under " << folder;
        for (const char* demo : {"Materials/Demo/crate.mat", "Materials/Demo/floor.mat"})
            EXPECT_NE(std::find(materials.begin(), materials.end(), demo), materials.end()) << demo;
        const std::string previous = FileSystem::GetDir();
        ASSERT_TRUE(FileSystem::SetDir(folder));
        for (const std::string& path : materials)
        {
            SCOPED_TRACE(path);
            CapturePrint output;
            Material* material = Material::Load(path, Asset::Unmanaged);
            EXPECT_NE(material, nullptr);
            for (const std::string& line : output.Lines())
            {
                EXPECT_EQ(line.find("Error"), std::string::npos) << line;
                EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
                EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
            }
            if (material) material->Release();
        }
        FileSystem::SetDir(previous);
    }
}

TEST(InstalledContentTest, EveryMaterialLoadsWithoutAnErrorLine)
{
    OpenGL2GraphicsDriver* driver = RequireOpenGL2();
    ASSERT_NE(driver, nullptr);
    TestWindow window(16, 16);
    ASSERT_NE(window.context, nullptr);
    std::vector<std::string> folders;
    TempFolder prefix;
    if (const char* named = std::getenv("QUORVANE_CONTENT_DIR"); named && *named)
    {
        folders.push_back(named);
    }
    else
    {
        const std::string install = "cmake --install \"" + BuildFolder().string() + "\" --prefix \"" +
                                    prefix.Path() + "\" > /dev/null";
        ASSERT_EQ(std::system(install.c_str()), 0) << install;
        folders.push_back(prefix.Path("share/quorvane"));
        folders.push_back((BuildFolder() / "game").string());
    }
    for (const std::string& folder : folders) CheckMaterials(folder);
}

