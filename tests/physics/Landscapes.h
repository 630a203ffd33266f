/*
 * Turns a bitmap's brightness into a triangle terrain that physics tests can drop bodies on.
 * Landscape has ReadBitmap decode the file into rows of grey levels, searches them for the
 * steepest window, then builds vertices, triangles and bounds from that window alone. A file that
 * can't be opened leaves both sizes at 0, so the caller gets a model with no triangles.
 */
#pragma once

// Real heightmap landscapes with cliffs, from Debian's scorched3d-data, read
// from their bitmaps as test models.

#include "physics/RealModelDrops.h"
#include "physics/TestModels.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace Quorvane::Testing
{
    // Ends in a slash because file names are appended to it directly.
    inline const char* const Landscapes = "/usr/share/games/scorched3d/data/globalmods/";

    // The grey levels of an uncompressed 24-bit bitmap, rows from the top;
    // empty where the file is not one.
    inline std::vector<std::vector<int>> ReadBitmap(const std::string& path, int& width, int& height)
    {
        std::ifstream file(path, std::ios::binary);
        const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Assembles little-endian bytes from the highest down, so 36 00 (hex) gives 54. It checks
        // no bounds: the size test below must come before any header read.
        auto number = [&](size_t at, int bytes) {
            std::uint32_t value = 0;
            for (int b = bytes - 1; b >= 0; --b) value = value << 8 | data[at + static_cast<size_t>(b)];
            return value;
        };
        if (data.size() < 54 || data[0] != 'B' || data[1] != 'M' || number(28, 2) != 24 || number(30, 4) != 0) return {};
        const size_t offset = number(10, 4);
        width = static_cast<int>(number(18, 4));
        // Read as signed, since a negative height marks rows stored top first.
        const auto rows = static_cast<std::int32_t>(number(22, 4));
        height = rows < 0 ? -rows : rows;
        // Rows are padded to a multiple of 4 bytes: 61 pixels take 183 bytes, so the stride is
        // 184.
        const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
        if (width <= 0 || height <= 0 || offset + stride * static_cast<size_t>(height) > data.size()) return {};
        std::vector<std::vector<int>> grey(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(width)));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // Bottom-up files are flipped here: with 100 rows, y 0 reads stored row 99.
                const size_t row = static_cast<size_t>(rows < 0 ? y : height - 1 - y);
                const size_t at = offset + row * stride + static_cast<size_t>(x) * 3;
                grey[static_cast<size_t>(y)][static_cast<size_t>(x)] = (data[at] + data[at + 1] + data[at + 2]) / 3;
            }
        return grey;
    }

    // The window of 61 x 61 samples of the landscape with the most steps of
    // more than 20 grey levels between neighbours (its cliffs), in cells of
    // 1.5 with 255 levels 40 high, centred on the origin; each square cut
    // along a diagonal picked at random.
    inline TestModel Landscape(const std::string& name)
    {
        int width = 0, height = 0;
        const std::vector<std::vector<int>> grey = ReadBitmap(Landscapes + name, width, height);
        TestModel terrain;
        constexpr int Samples = 61;
        if (width < Samples || height < Samples) return terrain;
        int best = -1, left = 0, top = 0;
        // Windows start at every 8th sample, and on a tie the first one found stays.
        for (int y = 0; y + Samples <= height; y += 8)
            for (int x = 0; x + Samples <= width; x += 8)
            {
                int steps = 0;
                // Stops one short so that u + 1 and v + 1 stay inside the window.
                for (int v = y; v < y + Samples - 1; ++v)
                    for (int u = x; u < x + Samples - 1; ++u)
                        steps += (std::abs(grey[v][u + 1] - grey[v][u]) > 20) + (std::abs(grey[v + 1][u] - grey[v][u]) > 20);
                if (steps > best) std::tie(best, left, top) = std::make_tuple(steps, x, y);
            }
        constexpr float Cell = 1.5f, Across = (Samples - 1) * Cell;
        // Row by row, which the index arithmetic below relies on. Grey 51 becomes height 8, and x
        // and z run from -45 to 45.
        for (int row = 0; row < Samples; ++row)
            for (int column = 0; column < Samples; ++column)
                terrain.vertices.insert(terrain.vertices.end(),
                                        {-Across / 2 + column * Cell, grey[top + row][left + column] * 40.0f / 255,
                                         -Across / 2 + row * Cell});
        // The fixed seed gives the same diagonals on each run.
        SeededNumbers numbers(5);
        for (int row = 0; row + 1 < Samples; ++row)
            for (int column = 0; column + 1 < Samples; ++column)
            {
                // For the first square these are 0, 1, 61 and 62. Both cuts wind their triangles
                // to face up.
                const int a = row * Samples + column, b = a + 1, c = a + Samples, d = c + 1;
                if (numbers.Between(0, 1) < 0.5f)
                    terrain.indices.insert(terrain.indices.end(), {a, c, b, b, c, d});
                else
                    terrain.indices.insert(terrain.indices.end(), {a, c, d, a, d, b});
            }
        terrain.low[0] = terrain.low[2] = -Across / 2;
        terrain.high[0] = terrain.high[2] = Across / 2;
        // The height of level 255, not the window's own peak.
        terrain.high[1] = 40;
        return terrain;
    }
}
