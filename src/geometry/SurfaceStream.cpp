#include "geometry/Surface.h"

#include "foundation/Bank.h"
#include "foundation/Stream.h"
#include "foundation/System.h"
#include "geometry/IndiceArray.h"
#include "geometry/VertexArray.h"

#include <memory>

// The stream format of a surface (all integers int32 little-endian):
//   count of the arrays present among positions, normals, colours,
//   binormals, tangents, texture set 0 and texture set 1;
//   one record per present array, in that order: kind, components, data
//   type, byte count, bytes;
//   1 when the surface has an index array, else 0; when 1, the index width
//   (2 or 4), the byte count and the bytes.
// Material, lightmaps, primitive type, box and bone arrays are not written.

namespace Quorvane
{
    namespace
    {
        // Data type and component count of the arrays a surface keeps; false
        // for kinds it does not read back.
        bool StoredLayout(int kind, int& datatype, int& components)
        {
            switch (kind)
            {
            case VertexArray::Position:
            case VertexArray::Normal:
            case VertexArray::Binormal:
            case VertexArray::Tangent:
                datatype = VertexArray::Float;
                components = 3;
                return true;
            case VertexArray::TexCoords0:
            case VertexArray::TexCoords1:
                datatype = VertexArray::Float;
                components = 2;
                return true;
            case VertexArray::Color:
                datatype = VertexArray::UnsignedByte;
                components = 4;
                return true;
            default:
                return false;
            }
        }
    }

    void Surface::Write(Stream* stream)
    {
        VertexArray* const written[] = {positions, normals, colors, binormals, tangents, texcoords[0], texcoords[1]};
        int count = 0;
        for (VertexArray* array : written)
            if (array) ++count;
        stream->WriteInt(count);
        for (VertexArray* array : written)
            if (array) array->Write(stream);
        stream->WriteInt(indices ? 1 : 0);
        if (indices)
        {
            stream->WriteInt(bytesperindice);
            indices->Write(stream);
        }
    }

    void Surface::Read(Stream* stream) { TryRead(stream); }

    bool Surface::TryRead(Stream* stream)
    {
        // Everything is read and checked into these first; the surface
        // changes only once the whole record is known to be sound.
        std::unique_ptr<VertexArray> read[8];
        std::unique_ptr<IndiceArray> readindices;
        int width = bytesperindice;

        auto fail = [] {
            Print("Error: Failed to read surface.");
            return false;
        };
        auto remaining = [stream] {
            return static_cast<long long>(stream->GetSize()) - static_cast<long long>(stream->GetPos());
        };

        if (remaining() < 4) return fail();
        const int count = stream->ReadInt();
        if (count < 0 || count > remaining() / 16) return fail();
        for (int r = 0; r < count; ++r)
        {
            if (remaining() < 16) return fail();
            const int start = stream->GetPos();
            const int kind = stream->ReadInt();
            const int components = stream->ReadInt();
            const int datatype = stream->ReadInt();
            const int size = stream->ReadInt();
            if (size < 0 || size > remaining()) return fail();
            int storedtype = 0;
            int storedcomponents = 0;
            if (!StoredLayout(kind, storedtype, storedcomponents))
            {
                // Arrays of other kinds are skipped.
                stream->Seek(stream->GetPos() + size);
                continue;
            }
            if (datatype != storedtype || components != storedcomponents) return fail();
            if (size % (components * VertexArray::GetDataTypeSize(datatype)) != 0) return fail();
            stream->Seek(start);
            std::unique_ptr<VertexArray> array(MakeArray(kind, datatype, components, 0));
            array->Read(stream);
            read[kind] = std::move(array);
        }

        if (remaining() < 4) return fail();
        if (stream->ReadInt() != 0)
        {
            if (remaining() < 8) return fail();
            width = stream->ReadInt();
            if (width != 2 && width != 4) return fail();
            const int start = stream->GetPos();
            const int size = stream->ReadInt();
            if (size < 0 || size > remaining() || size % width != 0) return fail();
            stream->Seek(start);
            readindices.reset(width == 4 ? MakeIndiceArray(4, 5125) : MakeIndiceArray(1, 4));
            readindices->Read(stream);
        }

        // Every array holds as many vertices as the positions, and every
        // index names one of them.
        const int vertices = read[VertexArray::Position] ? read[VertexArray::Position]->data->GetSize() / 12 : 0;
        for (const auto& array : read)
            if (array && array->data->GetSize() != static_cast<long long>(vertices) * array->GetStride())
                return fail();
        if (readindices)
        {
            const int n = readindices->data->GetSize() / width;
            for (int i = 0; i < n; ++i)
            {
                const int vertex = PeekIndice(readindices->data, i, width);
                if (vertex < 0 || vertex >= vertices) return fail();
            }
        }

        DeleteArrays();

        positions = read[VertexArray::Position].release();
        normals = read[VertexArray::Normal].release();
        texcoords[0] = read[VertexArray::TexCoords0].release();
        texcoords[1] = read[VertexArray::TexCoords1].release();
        colors = read[VertexArray::Color].release();
        binormals = read[VertexArray::Binormal].release();
        tangents = read[VertexArray::Tangent].release();
        if (readindices)
        {
            indices = readindices.release();
            bytesperindice = width;
        }
        if (positions) UpdateAABB();
        return true;
    }
}
