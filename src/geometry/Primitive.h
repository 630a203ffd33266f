#pragma once

namespace Quorvane
{
    class Surface;

    // Builders of the surfaces of simple solids, centred on the origin: a box
    // of a given size, and a cone, sphere and cylinder fitting the cube from
    // (-0.5, -0.5, -0.5) to (0.5, 0.5, 0.5). Models of these solids hold one
    // such surface.
    //
    // The Build functions fill an empty surface (vertices, triangles, box
    // and finishing) and give false, touching nothing, for a side or segment
    // count outside the allowed range; the Create functions make a new
    // surface of the current graphics driver (reference count 1, owned by
    // the caller) and give null outside the range or without a driver. No
    // material is set; the second texture coordinates are (0, 0) and the
    // colour is opaque white throughout.
    //
    // The range runs from the minimum count up to the largest count whose
    // surface has at most MaxVertices vertices: larger solids would take
    // seconds to minutes and hundreds of megabytes to build, and beyond
    // that their vertex numbers would leave the int range.
    class Primitive
    {
    public:
        static constexpr int MinimumConeSides = 3;
        static constexpr int MinimumCylinderSides = 3;
        static constexpr int MinimumSphereSegments = 2;

        // Vertices of the largest primitive surface (2^20).
        static constexpr int MaxVertices = 1 << 20;
        // The largest counts within MaxVertices: 3(sides + 1), 4 sides and
        // 8 segments^2 - 4 segments vertices.
        static constexpr int MaxConeSides = MaxVertices / 3 - 1;
        static constexpr int MaxCylinderSides = MaxVertices / 4;
        static constexpr int MaxSphereSegments = 362;

        // Whether a count lies in the range the builders accept.
        static bool AllowsCone(int sides);
        static bool AllowsCylinder(int sides);
        static bool AllowsSphere(int segments);

        // Six faces of four vertices and two triangles each (24 vertices, 12
        // triangles), in the order back, front, left, right, bottom, top;
        // corners at plus and minus half the size.
        static bool BuildBox(Surface* surface, float width, float height, float depth);
        // Apex at y 0.5, base of radius 0.5 at y -0.5: 3(sides + 1) vertices
        // and 2 sides triangles (the first base triangle is degenerate).
        static bool BuildCone(Surface* surface, int sides);
        // Radius 0.5, segments bands of latitude and twice as many sectors,
        // every sector with its own vertices; normals point away from the
        // centre and the box is exactly the unit cube around it.
        // 8n^2 - 4n vertices and 4n(n - 1) triangles; 16 and 8 for n = 2.
        static bool BuildSphere(Surface* surface, int segments);
        // Height 1, radius 0.5: two caps and a side strip whose normals have
        // length 0.5. 4 sides vertices and 4 sides - 2 triangles.
        static bool BuildCylinder(Surface* surface, int sides);

        static Surface* CreateBox(float width = 1.0f, float height = 1.0f, float depth = 1.0f);
        static Surface* CreateCone(int sides = 16);
        static Surface* CreateSphere(int segments = 16);
        static Surface* CreateCylinder(int sides = 16);
    };
}
