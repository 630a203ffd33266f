#pragma once

#include <cstddef>
#include <vector>

namespace Quorvane
{
    // Splits a triangle surface into convex pieces with HACD: the point
    // lists (three floats each) of at most maxhulls hulls whose union holds
    // every corner of every triangle given. positions holds three finite
    // floats per vertex, triangles three vertex indices per triangle, none
    // repeated within one.
    //
    // HACD's cost grows with about the fourth power of the triangle count,
    // so a surface of more than a hundred or so triangles is first reduced
    // by clustering its vertices on a grid, coarser until few enough
    // triangles are left. HACD splits the reduced surface, and each piece's
    // hull is made of the surface's own vertices in the grid cells of that
    // piece: the hulls cover the whole surface, every vertex lying in one,
    // however coarse the grid.
    std::vector<std::vector<float>> DecomposeConvex(const std::vector<float>& positions,
                                                    const std::vector<int>& triangles, size_t maxhulls);
}
