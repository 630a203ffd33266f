#pragma once

// Model files built byte by byte in the tests: well-formed ones and ones
// with forged sizes and counts.

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/math/Mat4.h"
#include "geometry/Chunk.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace Quorvane::Testing
{
    inline std::string Int(int value)
    {
        std::string out(4, '\0');
        const uint32_t bits = static_cast<uint32_t>(value);
        for (int n = 0; n < 4; ++n) out[n] = static_cast<char>(bits >> (8 * n));
        return out;
    }

    inline std::string Float(float value)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        return Int(static_cast<int>(bits));
    }

    inline std::string Floats(std::initializer_list<float> values)
    {
        std::string out;
        for (float v : values) out += Float(v);
        return out;
    }

    // Row by row, the fourth column as stored.
    inline std::string Matrix(const Mat4& m)
    {
        std::string out;
        for (const Vec4* row : {&m.i, &m.j, &m.k, &m.t})
            for (int c = 0; c < 4; ++c) out += Float((*row)[c]);
        return out;
    }

    // One chunk with its children; the header's count and size are the real
    // ones unless forged.
    struct ChunkBytes
    {
        int id = 0;
        std::string data;
        std::vector<ChunkBytes> children;
        int count = -1;
        int size = INT_MIN;

        std::string Bytes() const
        {
            std::string out = Int(id) + Int(count >= 0 || count < -1 ? count : static_cast<int>(children.size())) +
                              Int(size != INT_MIN ? size : static_cast<int>(data.size())) + data;
            for (const ChunkBytes& child : children) out += child.Bytes();
            return out;
        }
    };

    inline ChunkBytes FileChunk(std::vector<ChunkBytes> children) { return {Chunk::File, Int(1), std::move(children)}; }

    // A mesh node at a position with a stored fourth column of (0, 0, 0, 1).
    inline ChunkBytes Mesh(float x, float y, float z, std::vector<ChunkBytes> children = {})
    {
        Mat4 m;
        m.t = Vec4(x, y, z, 1.0f);
        return {Chunk::Mesh, Matrix(m), std::move(children)};
    }

    inline ChunkBytes SurfaceChunk(std::vector<ChunkBytes> children) { return {Chunk::Surface, "", std::move(children)}; }

    inline ChunkBytes Array(int attribute, int datatype, int components, int count, const std::string& bytes)
    {
        return {Chunk::VertexArray, Int(count) + Int(attribute) + Int(datatype) + Int(components) + bytes, {}};
    }

    // Three positions of one triangle.
    inline ChunkBytes Positions()
    {
        return Array(1, 8, 3, 3, Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    }

    inline ChunkBytes Indices(std::initializer_list<int> values, int datatype = 4)
    {
        std::string bytes;
        for (int v : values)
        {
            bytes += static_cast<char>(v & 0xFF);
            bytes += static_cast<char>((v >> 8) & 0xFF);
        }
        return {Chunk::IndiceArray, Int(static_cast<int>(values.size())) + Int(0) + Int(datatype) + bytes, {}};
    }

    inline ChunkBytes Properties(std::initializer_list<std::pair<std::string, std::string>> pairs)
    {
        std::string data = Int(static_cast<int>(pairs.size()));
        for (const auto& [key, value] : pairs) data += key + "\r\n" + value + "\r\n";
        return {Chunk::Properties, data, {}};
    }

    // A small well-formed file: one mesh with a named key and one triangle.
    inline ChunkBytes SmallModel()
    {
        return FileChunk({Mesh(1, 2, 3, {Properties({{"name", "crate"}}), SurfaceChunk({Positions(), Indices({0, 1, 2})})})});
    }

    // A stream over a copy of the bytes; the stream owns its bank.
    inline BankStream* StreamOf(const std::string& bytes)
    {
        Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
        if (!bytes.empty()) std::memcpy(bank->GetData(), bytes.data(), bytes.size());
        return BankStream::Create(bank, true);
    }
}
