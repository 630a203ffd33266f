#pragma once

// Levels of Debian's openarena-data package for the physics tests: the
// triangles of a map (a version 46 ".bsp" inside the package's ".pk3" zip
// archives) as one triangle list, in the engine's axes (y up) at a 32nd of
// the map's size: polygon and mesh faces as their index lists, curved
// patches cut into 3 by 3 quads for each of their 3 by 3 control points.
// Only tests read maps this way. Every count and offset of the file is
// checked: a malformed map gives an empty model.

#include "physics/TestModels.h"

#include <unzip.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Quorvane::Testing
{
    // Where the package puts its archives.
    inline const char* const BspLevelsFolder = "/usr/share/games/openarena/baseoa/";

    // The bytes of one entry of a zip archive (empty when the archive or the
    // entry cannot be read, or the entry is larger than limit).
    inline std::vector<unsigned char> ReadPackEntry(const std::string& archive, const std::string& entry,
                                                    unsigned long limit = 64ul << 20)
    {
        std::vector<unsigned char> bytes;
        unzFile zip = unzOpen(archive.c_str());
        if (!zip) return bytes;
        unz_file_info info;
        if (unzLocateFile(zip, entry.c_str(), 2) == UNZ_OK &&
            unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
            info.uncompressed_size <= limit && unzOpenCurrentFile(zip) == UNZ_OK)
        {
            bytes.resize(info.uncompressed_size);
            const int read = bytes.empty() ? 0 : unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
            if (unzCloseCurrentFile(zip) != UNZ_OK || read != static_cast<int>(bytes.size())) bytes.clear();
        }
        unzClose(zip);
        return bytes;
    }

    // The triangles of a map's bytes. Faces of other types (flat sprites)
    // have no triangles.
    inline TestModel ReadBspTriangles(const std::vector<unsigned char>& bytes)
    {
        const size_t size = bytes.size();
        auto int32 = [&bytes](size_t at) {
            std::uint32_t u = 0;
            for (int b = 0; b < 4; ++b) u |= std::uint32_t(bytes[at + b]) << (8 * b);
            return static_cast<std::int32_t>(u);
        };
        auto float32 = [&](size_t at) {
            const std::uint32_t u = static_cast<std::uint32_t>(int32(at));
            float f;
            std::memcpy(&f, &u, 4);
            return f;
        };
        enum { VertexLump = 10, IndexLump = 11, FaceLump = 13, Lumps = 17 };
        if (size < 8 + 8 * Lumps || std::memcmp(bytes.data(), "IBSP", 4) != 0 || int32(4) != 46) return TestModel();
        // A lump's place and its count of records of the given size.
        struct Lump
        {
            size_t at = 0, count = 0;
        };
        auto lump = [&](int n, size_t record, Lump& out) {
            const std::int32_t offset = int32(8 + 8 * n), length = int32(12 + 8 * n);
            if (offset < 0 || length < 0 || static_cast<size_t>(offset) > size ||
                static_cast<size_t>(length) > size - static_cast<size_t>(offset) || length % record)
                return false;
            out.at = static_cast<size_t>(offset);
            out.count = static_cast<size_t>(length) / record;
            return true;
        };
        Lump vertices, indices, faces;
        if (!lump(VertexLump, 44, vertices) || !lump(IndexLump, 4, indices) || !lump(FaceLump, 104, faces))
            return TestModel();

        TestModel model;
        // A vertex of the map: (x, z, -y) / 32, a proper turn, so that each
        // face keeps its winding.
        auto point = [&](size_t v, float p[3]) {
            const size_t at = vertices.at + 44 * v;
            p[0] = float32(at) / 32;
            p[1] = float32(at + 8) / 32;
            p[2] = -float32(at + 4) / 32;
            return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
        };
        auto add = [&model](const float p[3]) {
            model.vertices.insert(model.vertices.end(), p, p + 3);
            return model.VertexCount() - 1;
        };
        // Bounds the model's size whatever the counts say.
        const size_t most = 1u << 22;
        for (size_t f = 0; f < faces.count; ++f)
        {
            const size_t at = faces.at + 104 * f;
            const std::int32_t type = int32(at + 8), first = int32(at + 12), count = int32(at + 16);
            const std::int32_t firstindex = int32(at + 20), indexcount = int32(at + 24);
            if (first < 0 || count < 0 || static_cast<size_t>(first) > vertices.count ||
                static_cast<size_t>(count) > vertices.count - static_cast<size_t>(first))
                return TestModel();
            if (type == 1 || type == 3)
            {
                if (firstindex < 0 || indexcount < 0 || indexcount % 3 ||
                    static_cast<size_t>(firstindex) > indices.count ||
                    static_cast<size_t>(indexcount) > indices.count - static_cast<size_t>(firstindex))
                    return TestModel();
                const int base = model.VertexCount();
                for (std::int32_t v = 0; v < count; ++v)
                {
                    float p[3];
                    if (!point(static_cast<size_t>(first + v), p)) return TestModel();
                    add(p);
                }
                for (std::int32_t i = 0; i < indexcount; ++i)
                {
                    const std::int32_t index = int32(indices.at + 4 * static_cast<size_t>(firstindex + i));
                    if (index < 0 || index >= count) return TestModel();
                    model.indices.push_back(base + index);
                }
            }
            else if (type == 2)
            {
                // A grid of width by height control points, both odd: each
                // 3 by 3 block sharing its border with the next is a
                // quadratic Bezier patch.
                const std::int32_t width = int32(at + 96), height = int32(at + 100);
                if (width < 3 || height < 3 || width % 2 == 0 || height % 2 == 0 || width > 1024 || height > 1024 ||
                    width * height != count)
                    return TestModel();
                std::vector<float> grid(3 * static_cast<size_t>(count));
                for (std::int32_t v = 0; v < count; ++v)
                    if (!point(static_cast<size_t>(first + v), &grid[3 * static_cast<size_t>(v)])) return TestModel();
                constexpr int Cuts = 3;
                for (int py = 0; py + 2 < height; py += 2)
                    for (int px = 0; px + 2 < width; px += 2)
                    {
                        const int base = model.VertexCount();
                        for (int j = 0; j <= Cuts; ++j)
                            for (int i = 0; i <= Cuts; ++i)
                            {
                                const float u = float(i) / Cuts, v = float(j) / Cuts;
                                const float bu[3] = {(1 - u) * (1 - u), 2 * u * (1 - u), u * u};
                                const float bv[3] = {(1 - v) * (1 - v), 2 * v * (1 - v), v * v};
                                float p[3] = {0, 0, 0};
                                for (int b = 0; b < 3; ++b)
                                    for (int a = 0; a < 3; ++a)
                                        for (int c = 0; c < 3; ++c)
                                            p[c] += bu[a] * bv[b] * grid[3 * static_cast<size_t>((py + b) * width + px + a) + c];
                                add(p);
                            }
                        for (int j = 0; j < Cuts; ++j)
                            for (int i = 0; i < Cuts; ++i)
                            {
                                const int c = base + j * (Cuts + 1) + i;
                                model.indices.insert(model.indices.end(), {c, c + Cuts + 1, c + 1, c + 1, c + Cuts + 1, c + Cuts + 2});
                            }
                    }
            }
            if (model.vertices.size() > most || model.indices.size() > most) return TestModel();
        }
        if (model.indices.empty()) return TestModel();
        for (int a = 0; a < 3; ++a)
        {
            model.low[a] = model.high[a] = model.vertices[static_cast<size_t>(a)];
            for (size_t n = static_cast<size_t>(a); n < model.vertices.size(); n += 3)
            {
                model.low[a] = std::min(model.low[a], model.vertices[n]);
                model.high[a] = std::max(model.high[a], model.vertices[n]);
            }
        }
        return model;
    }

    // The named map ("oa_dm5") from the package's archives, the last one
    // holding it winning as the game loads them; empty when none does.
    inline TestModel LoadBspLevel(const std::string& map)
    {
        const char* const archives[] = {"pak6-patch085.pk3", "pak1-maps.pk3", "pak0.pk3"};
        for (const char* archive : archives)
        {
            const std::vector<unsigned char> bytes =
                ReadPackEntry(std::string(BspLevelsFolder) + archive, "maps/" + map + ".bsp");
            if (!bytes.empty()) return ReadBspTriangles(bytes);
        }
        return TestModel();
    }

    // The model's triangles whose bounds come within reach of the point (the
    // rest of the model left out), its vertices as they are.
    inline TestModel TrianglesNear(const TestModel& model, const float centre[3], float reach)
    {
        TestModel near = model;
        near.indices.clear();
        for (size_t t = 0; t + 2 < model.indices.size(); t += 3)
        {
            float gap2 = 0;
            for (int a = 0; a < 3; ++a)
            {
                float low = model.vertices[3 * static_cast<size_t>(model.indices[t]) + a], high = low;
                for (int c = 1; c < 3; ++c)
                {
                    const float v = model.vertices[3 * static_cast<size_t>(model.indices[t + c]) + a];
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
                const float gap = std::max({low - centre[a], centre[a] - high, 0.0f});
                gap2 += gap * gap;
            }
            if (gap2 <= reach * reach) near.indices.insert(near.indices.end(), &model.indices[t], &model.indices[t] + 3);
        }
        return near;
    }
}
