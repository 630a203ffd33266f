#include "physics/bullet/BulletDecomposition.h"

#include <HACD/hacdHACD.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace Quorvane
{
    namespace
    {
        // Most triangles handed to HACD: a run on this many takes about a
        // tenth of a second, and the pieces still follow a ring's hole.
        constexpr size_t ReducedTriangles = 96;

        // Runs of HACD on one surface, each with twice the concavity of the
        // one before, while the pieces are more than wanted.
        constexpr int Attempts = 3;

        // The surface HACD splits: grid cells (or the vertices themselves)
        // and triangles between three different cells.
        struct Reduced
        {
            std::vector<HACD::Vec3<HACD::Real>> points;
            std::vector<HACD::Vec3<long>> triangles;
            std::vector<int> cellof; // the cell of each vertex; -1 for one no triangle uses
        };

        // The surface as it is: each vertex its own cell.
        Reduced AsIs(const std::vector<float>& positions, const std::vector<int>& triangles)
        {
            Reduced reduced;
            const size_t count = positions.size() / 3;
            reduced.points.reserve(count);
            reduced.cellof.assign(count, -1);
            for (size_t n = 0; n < count; ++n)
                reduced.points.emplace_back(positions[3 * n], positions[3 * n + 1], positions[3 * n + 2]);
            for (size_t n = 0; n + 2 < triangles.size(); n += 3)
            {
                reduced.triangles.emplace_back(triangles[n], triangles[n + 1], triangles[n + 2]);
                for (size_t c = 0; c < 3; ++c) reduced.cellof[triangles[n + c]] = triangles[n + c];
            }
            return reduced;
        }

        // The vertices clustered in a grid of `divisions` cells along the
        // surface's longest side, each cell at the mean of its vertices.
        Reduced OnGrid(const std::vector<float>& positions, const std::vector<int>& triangles, int divisions)
        {
            Reduced reduced;
            const size_t count = positions.size() / 3;
            std::array<double, 3> low, high;
            low.fill(std::numeric_limits<double>::max());
            high.fill(std::numeric_limits<double>::lowest());
            for (int v : triangles)
                for (int axis = 0; axis < 3; ++axis)
                {
                    low[axis] = std::min(low[axis], double(positions[3 * v + axis]));
                    high[axis] = std::max(high[axis], double(positions[3 * v + axis]));
                }
            double extent = 0;
            for (int axis = 0; axis < 3; ++axis) extent = std::max(extent, high[axis] - low[axis]);
            const double cell = extent > 0 ? extent / divisions : 1;
            std::unordered_map<std::int64_t, int> cells;
            std::vector<std::array<double, 4>> sums; // x, y, z and the vertex count of each cell
            reduced.cellof.assign(count, -1);
            for (int v : triangles)
            {
                if (reduced.cellof[v] >= 0) continue;
                std::int64_t key = 0;
                for (int axis = 0; axis < 3; ++axis)
                {
                    const auto step = static_cast<std::int64_t>((positions[3 * v + axis] - low[axis]) / cell);
                    key = key * (divisions + 1) + std::clamp<std::int64_t>(step, 0, divisions);
                }
                auto found = cells.emplace(key, static_cast<int>(sums.size()));
                if (found.second) sums.push_back({0, 0, 0, 0});
                const int c = found.first->second;
                reduced.cellof[v] = c;
                for (int axis = 0; axis < 3; ++axis) sums[c][axis] += positions[3 * v + axis];
                sums[c][3] += 1;
            }
            for (const auto& s : sums) reduced.points.emplace_back(s[0] / s[3], s[1] / s[3], s[2] / s[3]);
            // A triangle whose corners fall in fewer than three cells is
            // gone; those over the same three cells are one.
            std::unordered_map<std::int64_t, bool> seen;
            const auto cellcount = static_cast<std::int64_t>(sums.size());
            for (size_t n = 0; n + 2 < triangles.size(); n += 3)
            {
                const long a = reduced.cellof[triangles[n]], b = reduced.cellof[triangles[n + 1]],
                           c = reduced.cellof[triangles[n + 2]];
                if (a == b || b == c || a == c) continue;
                std::array<std::int64_t, 3> sorted = {a, b, c};
                std::sort(sorted.begin(), sorted.end());
                if (!seen.emplace((sorted[0] * cellcount + sorted[1]) * cellcount + sorted[2], true).second) continue;
                reduced.triangles.emplace_back(a, b, c);
            }
            return reduced;
        }

        // The surface with at most ReducedTriangles triangles.
        Reduced Reduce(const std::vector<float>& positions, const std::vector<int>& triangles)
        {
            if (triangles.size() / 3 <= ReducedTriangles) return AsIs(positions, triangles);
            for (int divisions = 32;; divisions = divisions * 4 / 5)
            {
                Reduced reduced = OnGrid(positions, triangles, std::max(divisions, 1));
                if (reduced.triangles.size() <= ReducedTriangles || divisions <= 1) return reduced;
            }
        }

        // The piece of each reduced triangle from one HACD run, and the
        // count of pieces; none when HACD fails.
        std::vector<long> Partition(Reduced& reduced, double concavity, size_t& pieces)
        {
            HACD::HACD hacd;
            hacd.SetPoints(reduced.points.data());
            hacd.SetNPoints(reduced.points.size());
            hacd.SetTriangles(reduced.triangles.data());
            hacd.SetNTriangles(reduced.triangles.size());
            hacd.SetCompacityWeight(0.1);
            hacd.SetVolumeWeight(0.0);
            hacd.SetNClusters(1);
            hacd.SetNVerticesPerCH(100);
            hacd.SetConcavity(concavity);
            hacd.SetAddExtraDistPoints(false);
            hacd.SetAddNeighboursDistPoints(false);
            // Concavity is measured at the vertices and at the face centres:
            // with the vertices alone the inner corner of a shape whose
            // vertices all lie near its hull goes unnoticed.
            hacd.SetAddFacesPoints(true);
            pieces = 0;
            if (!hacd.Compute() || !hacd.GetPartition()) return {};
            pieces = hacd.GetNClusters();
            return std::vector<long>(hacd.GetPartition(), hacd.GetPartition() + reduced.triangles.size());
        }

        // The surface's vertices gathered by piece: a vertex goes to every
        // piece of its cell, or, where its cell kept no triangle, to those of
        // a cell it shares a triangle with, or else to the piece whose
        // points lie nearest on average.
        std::vector<std::vector<float>> Gather(const std::vector<float>& positions, const std::vector<int>& triangles,
                                               const Reduced& reduced, const std::vector<long>& partition,
                                               size_t pieces)
        {
            std::vector<std::vector<long>> cellpieces(reduced.points.size());
            for (size_t t = 0; t < reduced.triangles.size(); ++t)
            {
                const long piece = partition[t];
                if (piece < 0 || static_cast<size_t>(piece) >= pieces) continue;
                for (long cell : {reduced.triangles[t].X(), reduced.triangles[t].Y(), reduced.triangles[t].Z()})
                {
                    auto& list = cellpieces[cell];
                    if (std::find(list.begin(), list.end(), piece) == list.end()) list.push_back(piece);
                }
            }
            std::vector<std::vector<float>> hulls(pieces);
            const size_t count = positions.size() / 3;
            std::vector<char> placed(count, 0);
            auto place = [&](int v, const std::vector<long>& into) {
                for (long piece : into)
                    hulls[piece].insert(hulls[piece].end(), &positions[3 * v], &positions[3 * v] + 3);
                placed[v] = 1;
            };
            for (size_t v = 0; v < count; ++v)
                if (reduced.cellof[v] >= 0 && !cellpieces[reduced.cellof[v]].empty())
                    place(static_cast<int>(v), cellpieces[reduced.cellof[v]]);
            for (size_t n = 0; n + 2 < triangles.size(); n += 3)
                for (size_t c = 0; c < 3; ++c)
                {
                    const int v = triangles[n + c];
                    if (placed[v]) continue;
                    for (size_t other = 1; other < 3 && !placed[v]; ++other)
                    {
                        const auto& list = cellpieces[reduced.cellof[triangles[n + (c + other) % 3]]];
                        if (!list.empty()) place(v, list);
                    }
                }
            std::vector<std::array<double, 3>> centres(pieces, {0, 0, 0});
            for (size_t piece = 0; piece < pieces; ++piece)
                for (size_t n = 0; n < hulls[piece].size(); ++n)
                    centres[piece][n % 3] += hulls[piece][n] / double(hulls[piece].size() / 3);
            for (int v : triangles)
            {
                if (placed[v]) continue;
                long nearest = -1;
                double best = std::numeric_limits<double>::max();
                for (size_t piece = 0; piece < pieces; ++piece)
                {
                    if (hulls[piece].empty()) continue;
                    double distance = 0;
                    for (int axis = 0; axis < 3; ++axis)
                        distance += std::pow(positions[3 * v + axis] - centres[piece][axis], 2);
                    if (distance < best) best = distance, nearest = static_cast<long>(piece);
                }
                if (nearest >= 0) place(v, {nearest});
            }
            hulls.erase(std::remove_if(hulls.begin(), hulls.end(), [](const auto& h) { return h.empty(); }),
                        hulls.end());
            return hulls;
        }
    }

    std::vector<std::vector<float>> DecomposeConvex(const std::vector<float>& positions,
                                                    const std::vector<int>& triangles, size_t maxhulls)
    {
        Reduced reduced = Reduce(positions, triangles);
        if (reduced.triangles.empty()) return {};
        // HACD measures concavity on the mesh scaled to a diagonal of 1000
        // units; a run that leaves too many pieces is repeated with a looser
        // limit, and what is still left over is merged into the last piece.
        double concavity = 10.0;
        std::vector<std::vector<float>> hulls;
        for (int attempt = 0; attempt < Attempts; ++attempt, concavity *= 2)
        {
            size_t pieces = 0;
            std::vector<long> partition = Partition(reduced, concavity, pieces);
            if (partition.empty()) continue;
            hulls = Gather(positions, triangles, reduced, partition, pieces);
            if (hulls.size() <= maxhulls) break;
        }
        while (hulls.size() > std::max<size_t>(maxhulls, 1))
        {
            std::vector<float>& last = hulls[hulls.size() - 2];
            last.insert(last.end(), hulls.back().begin(), hulls.back().end());
            hulls.pop_back();
        }
        return hulls;
    }
}
