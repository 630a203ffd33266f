#pragma once

#include "foundation/Object.h"

#include <string>

namespace Quorvane
{
    class Face;

    // Two hull vertices joined by the boundary of one or two faces. Edges
    // are made and deleted by their hull (ConvexHull::BuildEdges); v0 and v1
    // run in the winding of face0, the face that first reached the edge.
    // Edges keep Object's class id and class name.
    class Edge : public Object
    {
    public:
        Edge();
        ~Edge() noexcept(false) override;


        // A new edge with the same vertices and face pointers. A hull that
        // copies its edges points the copies at its own faces.
        virtual Edge* Copy();

        // Hull indices of the two ends.
        int v0 = 0;
        int v1 = 0;
        // The face that made the edge and the other face sharing it (null on
        // an open boundary). Not owned.
        Face* face0 = nullptr;
        Face* face1 = nullptr;
    };
}
