// Game levels read from Debian's openarena-data package: the reader refuses
// malformed maps.

#include "physics/BspLevels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    TEST(BspLevelReading, MalformedMapsGiveNoTriangles)
    {
        // A well-formed map of one square face, then the same bytes spoiled
        // field by field: each gives an empty model.
        std::vector<unsigned char> map(8 + 8 * 17, 0);
        std::memcpy(map.data(), "IBSP", 4);
        auto put = [&map](size_t at, std::uint32_t value) {
            for (int b = 0; b < 4; ++b) map[at + b] = static_cast<unsigned char>(value >> (8 * b));
        };
        auto putf = [&put](size_t at, float value) {
            std::uint32_t u;
            std::memcpy(&u, &value, 4);
            put(at, u);
        };
        put(4, 46);
        const size_t vertices = map.size(), indices = vertices + 4 * 44, faces = indices + 6 * 4;
        map.resize(faces + 104, 0);
        for (int v = 0; v < 4; ++v)
        {
            putf(vertices + 44 * v, v & 1 ? 32.0f : 0.0f);
            putf(vertices + 44 * v + 4, v & 2 ? 32.0f : 0.0f);
        }
        const int square[6] = {0, 1, 2, 2, 1, 3};
        for (int i = 0; i < 6; ++i) put(indices + 4 * i, static_cast<std::uint32_t>(square[i]));
        put(faces + 8, 1);
        put(faces + 16, 4);
        put(faces + 24, 6);
        auto lump = [&put](int n, size_t at, size_t length) {
            put(8 + 8 * n, static_cast<std::uint32_t>(at));
            put(12 + 8 * n, static_cast<std::uint32_t>(length));
        };
        lump(10, vertices, 4 * 44);
        lump(11, indices, 6 * 4);
        lump(13, faces, 104);
        const TestModel good = ReadBspTriangles(map);
        ASSERT_EQ(good.TriangleCount(), 2);
        EXPECT_FLOAT_EQ(good.high[0], 1.0f);
        EXPECT_FLOAT_EQ(good.low[2], -1.0f);

        const struct
        {
            const char* what;
            size_t at;
            std::uint32_t value;
        } spoils[] = {
            {"version", 4, 47},
            {"vertex lump past the end", 8 + 8 * 10, static_cast<std::uint32_t>(faces + 200)},
            {"face lump longer than the file", 12 + 8 * 13, 100000},
            {"face lump not whole faces", 12 + 8 * 13, 100},
            {"first vertex past the vertices", faces + 12, 3},
            {"negative vertex count", faces + 16, 0xFFFFFFFFu},
            {"index past the face's vertices", indices + 8, 4},
            {"index count not whole triangles", faces + 24, 5},
            {"first index past the indices", faces + 20, 4},
            {"patch without a grid", faces + 8, 2},
            {"vertex not a number", vertices + 8, 0x7FC00000u},
        };
        for (const auto& spoil : spoils)
        {
            std::vector<unsigned char> bad = map;
            for (int b = 0; b < 4; ++b) bad[spoil.at + b] = static_cast<unsigned char>(spoil.value >> (8 * b));
            EXPECT_TRUE(ReadBspTriangles(bad).Empty()) << spoil.what;
        }
        for (size_t length : {size_t(0), size_t(7), size_t(100), faces + 50})
            EXPECT_TRUE(ReadBspTriangles(std::vector<unsigned char>(map.begin(), map.begin() + static_cast<long>(length))).Empty())
                << length << " bytes";
        EXPECT_TRUE(ReadPackEntry("/nonexistent.pk3", "maps/none.bsp").empty());
    }
}
