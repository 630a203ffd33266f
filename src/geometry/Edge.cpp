/*
 * Copies an edge as its two vertex indices and two borrowed face pointers, unaltered.
 */
#include "geometry/Edge.h"

namespace Quorvane
{
    Edge::Edge() = default;

    Edge::~Edge() noexcept(false) = default;

    Edge* Edge::Copy()
    {
        Edge* edge = new Edge;
        edge->v0 = v0;
        edge->v1 = v1;
        edge->face0 = face0;
        edge->face1 = face1;
        return edge;
    }
}
