#pragma once

#include <functional>
#include <string>

namespace Quorvane
{
    class Material;

    // How the "material" value of a model file's surface finds its material.
    // Files made on other machines name materials by absolute paths, with
    // backslashes, or by their texture; the search tries, in order:
    //   1. the value with "/" separators and the extension ".mat" (when it
    //      is a file);
    //   2. when the value is absolute (a drive letter or a leading "/"), the
    //      bare name with ".mat" in the model file's folder, else the value
    //      with ".mat" below that folder (when either is a file), then the
    //      file of that name in the folder;
    //   3. the material that belongs to that last path as a texture.
    class ModelMaterials
    {
    public:
        // Loads a material by path; null when it cannot. The result holds a
        // reference for the caller.
        using Loader = std::function<Material*(const std::string& path)>;

        // The material of a value in a model file at modelpath, with one
        // reference; null when none is found.
        static Material* Find(const std::string& value, const std::string& modelpath);
        // The same search with the loading steps given: load reads a ".mat"
        // file, fortexture finds the material of a texture path.
        static Material* Find(const std::string& value, const std::string& modelpath, const Loader& load,
                              const Loader& fortexture);
    };
}
