/*
 * Finds the material for a name stored in a model file by trying a short list of paths and loading
 * the first that works. The short Find supplies the real loaders to the longer one, which does the
 * search. Candidates pass the folder check before the disk is asked about them or a loader is
 * called.
 */
#include "geometry/ModelMaterials.h"

#include "foundation/FileSystem.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "graphics/Material.h"

namespace Quorvane
{
    Material* ModelMaterials::Find(const std::string& value, const std::string& modelpath)
    {
        return Find(
            value, modelpath, [](const std::string& path) { return Material::Load(path, 0); },
            [](const std::string& path) { return Material::FindForTexture(path, 0); });
    }

    Material* ModelMaterials::Find(const std::string& value, const std::string& modelpath, const Loader& load,
                                   const Loader& fortexture)
    {
        const std::string folder = FileSystem::ExtractDir(modelpath);
        // The model file is outside data: it may name files in the working
        // folder and in its own folder, nowhere else. A path that leaves
        // them is refused once with a warning, and the search goes on.
        bool warned = false;
        auto allowed = [&](const std::string& candidate) {
            if (FileSystem::IsInGameOrFolder(candidate, folder)) return true;
            if (!warned) Print("Warning: Refused path \"" + value + "\" outside the game folder.");
            warned = true;
            return false;
        };
        auto isfile = [&](const std::string& candidate) {
            return allowed(candidate) && FileSystem::GetFileType(candidate) == FileSystem::File;
        };

        std::string p = String::Replace(value, "\\", "/");
        // From a model in "models", "C:\art\wood.dds" becomes "C:/art/wood.mat" here, then
        // "wood.mat", then "models/wood.mat".
        if (String::Lower(FileSystem::ExtractExt(p)) != "mat") p = FileSystem::StripExt(p) + ".mat";
        Material* material = nullptr;
        if (isfile(p)) material = load(p);
        // Also reached when the file existed but failed to load, so the search continues.
        if (!material && (p.find(':') != std::string::npos || (!p.empty() && p[0] == '/')))
            p = FileSystem::StripAll(p) + ".mat";
        if (!material)
        {
            p = folder + "/" + FileSystem::StripExt(p) + ".mat";
            if (isfile(p))
            {
                material = load(p);
            }
            else
            {
                // For "textures/wood.mat" this tries "models/wood.mat" after
                // "models/textures/wood.mat" was not a file.
                const std::string named = folder + "/" + FileSystem::StripDir(p);
                if (isfile(named)) material = load(named);
            }
        }
        // Uses p, not named, and needs no existing file: fortexture decides what the path yields.
        if (!material && allowed(p)) material = fortexture(p);
        return material;
    }
}
