/*
 * Loads a tree of chunk headers by recursion: each node checks its own sizes against the stream,
 * seeks past its data and lets its children read on from there, so a successful read leaves the
 * stream behind the last descendant.
 */
#include "geometry/Chunk.h"

#include "foundation/Stream.h"

namespace Quorvane
{
    Chunk::~Chunk()
    {
        for (Chunk* child : children) delete child;
        children.clear();
    }

    bool Chunk::Read(Stream* stream, int depth)
    {
        if (depth > MaxDepth) return false;
        const long long size = stream->GetSize();
        const long long start = stream->GetPos();
        if (start < 0 || size - start < HeaderSize) return false;
        id = stream->ReadInt();
        count = stream->ReadInt();
        datasize = stream->ReadInt();
        datapos = stream->GetPos();
        if (datasize < 0 || count < 0) return false;
        if (GetDataEnd() > size) return false;
        // Every child needs at least its header after the data.
        if (static_cast<long long>(count) * HeaderSize > size - GetDataEnd()) return false;
        stream->Seek(static_cast<int>(GetDataEnd()));
        // The check above bounds this reserve: with 100 bytes after the data, 8 children pass and
        // 9 do not.
        children.reserve(static_cast<size_t>(count));
        for (int n = 0; n < count; ++n)
        {
            auto* child = new Chunk();
            // Stored before it is read, so that the destructor also frees a child whose read
            // fails.
            children.push_back(child);
            if (!child->Read(stream, depth + 1)) return false;
        }
        return true;
    }
}
