#pragma once

// The kinds of static surface that bodies meet, named for test output.

namespace Quorvane::Testing
{
    enum class Kind { Primitive, Brush, MapBrush, ModelMesh, OneSided, TwoSided, Hull };

    inline const char* Name(Kind kind)
    {
        switch (kind)
        {
        case Kind::Primitive: return "primitive box";
        case Kind::Brush: return "static brush";
        case Kind::MapBrush: return "map brush";
        case Kind::ModelMesh: return "model mesh";
        case Kind::OneSided: return "one-sided sheet";
        case Kind::TwoSided: return "two-sided sheet";
        case Kind::Hull: return "convex hull";
        }
        return "";
    }
}
