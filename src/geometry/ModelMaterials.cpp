#include "geometry/ModelMaterials.h"

#include "foundation/FileSystem.h"
#include "foundation/String.h"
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
        std::string p = String::Replace(value, "\\", "/");
        if (String::Lower(FileSystem::ExtractExt(p)) != "mat") p = FileSystem::StripExt(p) + ".mat";
        Material* material = nullptr;
        if (FileSystem::GetFileType(p) == FileSystem::File) material = load(p);
        if (!material && (p.find(':') != std::string::npos || (!p.empty() && p[0] == '/')))
            p = FileSystem::StripAll(p) + ".mat";
        if (!material)
        {
            const std::string folder = FileSystem::ExtractDir(modelpath);
            p = folder + "/" + FileSystem::StripExt(p) + ".mat";
            if (FileSystem::GetFileType(p) == FileSystem::File)
            {
                material = load(p);
            }
            else
            {
                const std::string named = folder + "/" + FileSystem::StripDir(p);
                if (FileSystem::GetFileType(named) == FileSystem::File) material = load(named);
            }
        }
        if (!material) material = fortexture(p);
        return material;
    }
}
