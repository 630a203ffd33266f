#pragma once

#include "foundation/Asset.h"

#include <string>
#include <vector>

namespace Quorvane
{
    class Chunk;
    class Entity;
    class GraphicsDriver;
    class Model;
    class Stream;

    // The content of one model file: a base model, which belongs to no world
    // and is never drawn, and the instances handed out of it. Every instance
    // holds one reference of the factory, so the factory, its base model
    // and its cache entry live as long as some instance does.
    //
    // A model file is a tree of chunks (see Chunk) under a root of kind
    // Chunk::File with int32 version 1. Node chunks (Mesh and Node make
    // models, Bone makes bones) carry a row-major 4 x 4 matrix whose fourth
    // column holds a colour (1 - red, 1 - green, 1 - blue, alpha); surface
    // chunks below a model hold vertex arrays, an index array and
    // properties; animation chunks below a node hold its keyframes. A file
    // with the extension "ser" holds instead two skipped int32 values and
    // one serialised model.
    //
    // The data is outside data: every size, count and index is checked
    // against its chunk and the file before it is used, and so is every
    // chunk's place in the tree (arrays below a surface, surfaces below a
    // model, bones after the model they bind to). A malformed file fails the
    // read and nothing it holds is kept; chunks of unknown kinds are skipped
    // with "Unknown chunk in model file.", and a second root node is read
    // and dropped.
    class ModelFactory : public Asset
    {
    public:
        // The graphics driver current now makes the model's surfaces.
        ModelFactory();
        // Deletes the base model; with a path prints "Deleting model
        // "<path>"" and leaves the driver's cache.
        ~ModelFactory() noexcept(false) override;

        std::string GetClassName() override;
        // Reads the file named by the path ("Loading model "<path>"" is
        // printed whatever the flags); false when it cannot be read or
        // holds no model.
        bool Reload(int flags = 0) override;
        // Deletes the base model.
        void Reset() override;
        // A factory is never copied: null.
        Asset* Copy() override;
        // Reads the chunk tree from the stream position into a new base
        // model; false when the data is malformed or holds no node.
        virtual bool ReadChunks(Stream* stream, int flags = 0);
        // A recursive instance of the base model whose root holds this
        // factory; null while there is no base model.
        virtual Model* Instance();

        // The base model; owned (deleted, not released).
        Model* model = nullptr;
        // The graphics driver current at construction.
        GraphicsDriver* graphicsdriver = nullptr;

    protected:
        // Interprets one chunk and its children below parent (an entity, a
        // surface or null).
        virtual bool ReadChunk(Chunk* chunk, Stream* stream, Object* parent, int flags);

    private:
        // Entities made without a parent after the base model; deleted when
        // the read ends.
        std::vector<Entity*> strays;
    };
}
