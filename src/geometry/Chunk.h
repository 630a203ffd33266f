#pragma once

#include <vector>

namespace Quorvane
{
    class Stream;

    // One node of a model file's chunk tree: its kind, where its data lies
    // in the stream and its child chunks (owned). A chunk on disk is int32
    // id, int32 child count, int32 data size, the data, then the children.
    // Reading takes only the headers; the data stays in the stream.
    class Chunk
    {
    public:
        // Chunk kinds.
        static constexpr int File = 1;
        static constexpr int Mesh = 2;
        static constexpr int Node = 3;
        static constexpr int Bone = 4;
        static constexpr int VertexArray = 5;
        static constexpr int IndiceArray = 6;
        static constexpr int Properties = 7;
        static constexpr int Animation = 8;
        static constexpr int Surface = 10;

        // Bytes of a chunk header.
        static constexpr int HeaderSize = 12;
        // Deepest nesting of chunks a file may have.
        static constexpr int MaxDepth = 128;

        Chunk() = default;
        // Deletes every child.
        virtual ~Chunk();

        // Reads the header at the stream position, skips the data and reads
        // the children. False, with what was read kept for deletion, when a
        // size or count is negative or runs past the end of the stream, or
        // the nesting is deeper than MaxDepth.
        bool Read(Stream* stream, int depth = 0);

        // Position of the first byte after the data.
        long long GetDataEnd() const { return static_cast<long long>(datapos) + datasize; }

        int id = 0;
        int datapos = 0;
        int datasize = 0;
        int count = 0;
        std::vector<Chunk*> children;

    private:
        Chunk(const Chunk&) = delete;
        Chunk& operator=(const Chunk&) = delete;
    };
}
