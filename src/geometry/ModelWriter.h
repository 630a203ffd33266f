#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
    class Entity;
    class Stream;

    // Writes entity hierarchies as model files, the inverse of the reader in
    // ModelFactory: the root file chunk, then one node chunk per entity
    // (bones as bone nodes with their index, every other entity as a mesh
    // node) with its local matrix and diffuse colour, its keys, its
    // animation sequences, its surfaces (every vertex array, the indices
    // and the material's path) and its children in their order.
    class ModelWriter
    {
    public:
        // The file's bytes.
        static std::vector<unsigned char> Build(Entity* root);
        // False when the stream reports a write error.
        static bool Write(Entity* root, Stream* stream);
        // False when the file cannot be written.
        static bool Save(Entity* root, const std::string& path);
    };
}
