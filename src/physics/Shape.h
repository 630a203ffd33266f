#pragma once

#include "foundation/Asset.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Vec3.h"

#include <string>

namespace Quorvane
{
    class PickInfo;
    class PhysicsDriver;
    class Stream;
    class Surface;

    // The collision geometry of an entity: an ordered list of collisions of
    // the physics back end (primitives, convex hulls, triangle meshes), with
    // a debug triangle surface of their polygons (which navigation and
    // picking also read), a debug line surface of the polygon outlines and
    // the bounds of all of them in the shape's space.
    //
    // Shapes are assets: Load reads a shape file and shares it through the
    // physics driver's cache; the other statics build shapes through the
    // current driver's factories and are never cached.
    //
    // The shape file ("PHY", little-endian): the bytes "PHY" and a zero,
    // int32 version 2, int32 part count, then the parts, each an int32 type
    // followed by its data. Type 5 is a convex hull (int32 point count, the
    // points as three floats each), type 6 a triangle mesh (int32 vertex
    // count, int32 triangle count, the vertices as three floats, the
    // triangles as three int32 indices into this part's vertices); any
    // other type carries no data. Each part becomes one collision.
    class Shape : public Asset
    {
    public:
        // Kinds.
        static constexpr int EmptyShape = 0; // also every primitive, hull and decomposition builder
        static constexpr int CylinderShape = 2;
        static constexpr int ConvexHullShape = 5;
        static constexpr int PolyMeshShape = 6;

        Shape();
        // Releases both debug surfaces (back ends destroy their collisions
        // first).
        ~Shape() noexcept(false) override;

        std::string GetClassName() override;

        // The shape file at the path, shared through the current physics
        // driver's cache (the key is the lower-cased real path): a second
        // load of the same file returns the same shape with one more
        // reference. Prints "Loading shape "<real path>..."" whatever the
        // flags (LoadQuiet is not consulted). Asset::Unmanaged reads the
        // file every time and caches nothing; Asset::CreateNew keeps the
        // empty shape when reading fails. Otherwise a failure prints
        // "Error: Failed to load shape "<real path>"" and gives null.
        static Shape* Load(const std::string& path, int flags = 0);
        // Builders of the current physics driver (see its Create
        // operations); null without a driver.
        static Shape* Box(float x = 0.0f, float y = 0.0f, float z = 0.0f, float pitch = 0.0f, float yaw = 0.0f,
                          float roll = 0.0f, float width = 1.0f, float height = 1.0f, float depth = 1.0f);
        static Shape* Cylinder(float x = 0.0f, float y = 0.0f, float z = 0.0f, float pitch = 0.0f,
                               float yaw = 0.0f, float roll = 0.0f, float width = 1.0f, float height = 1.0f,
                               float depth = 1.0f);
        static Shape* Cone(float x = 0.0f, float y = 0.0f, float z = 0.0f, float pitch = 0.0f, float yaw = 0.0f,
                           float roll = 0.0f, float width = 1.0f, float height = 1.0f, float depth = 1.0f);
        static Shape* Sphere(float x = 0.0f, float y = 0.0f, float z = 0.0f, float pitch = 0.0f, float yaw = 0.0f,
                             float roll = 0.0f, float width = 1.0f, float height = 1.0f, float depth = 1.0f);
        static Shape* ConvexHull(Surface* surface);
        // A triangle mesh of the surface. A surface with no triangle of any
        // area (none at all, lines or points, or only triangles whose
        // corners meet or lie in a line) would give a mesh that collides
        // with nothing: that prints "Error: Failed to build a triangle mesh:
        // the surface has no triangles." and gives null.
        static Shape* PolyMesh(Surface* surface);
        static Shape* ConvexDecomposition(Surface* surface);

        // Empties the shape and reads the file at its path (ReadFile);
        // false with the shape left empty when the path is empty or the
        // file cannot be opened or read ("Error: Failed to read file
        // "<path>".").
        bool Reload(int flags = 0) override;
        // Destroys the collisions (back end), sets the kind to 0 and
        // releases the debug surfaces.
        void Reset() override;
        // A new shape of the same kind without collisions, driver or path.
        Shape* Copy() override = 0;
        // The debug triangle surface; null while none was built (or no
        // graphics driver exists).
        virtual Surface* GetSurface();
        // Rebuilds both debug surfaces from the collisions' polygons and
        // then the bounds.
        virtual void BuildSurfaces() = 0;
        // Casts a ray (radius (0, 0, 0)) or a sphere of that radius per axis
        // from p0 to p1 against the first collision (every hull of a convex
        // decomposition), in the shape's space. On a hit writes the pick and
        // returns true; otherwise leaves the pick untouched and returns
        // false, as on a shape without collisions. A ray writes the point
        // where it meets the shape, the normal there and the triangle (0 on
        // a convex collision); a sphere, only when closest is set, writes
        // where its centre is when it first touches the shape (as an
        // entity's pick sphere answers) and the shape's normal there.
        virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, const Vec3& radius, bool closest) = 0;
        // Moves the first collision of the moving shape (every hull of a
        // decomposition) from one point to another against this shape's
        // first collision. Only shapes of a non-zero kind take part, and the
        // moving shape is never a triangle mesh: false otherwise. With
        // closest, a hit writes the point the moving shape is at when it
        // first touches this one and this shape's normal there.
        virtual bool Sweep(Shape* moving, const Vec3& from, const Vec3& to, PickInfo& pick, bool closest) = 0;
        // A new surface (owned by the caller) holding every vertex of the
        // shape's first triangle mesh and those of its triangles whose
        // bounds meet the box; null when none does or the shape is not of
        // the triangle-mesh kind. Needs a graphics driver ("Assert failed.").
        virtual Surface* GetTrianglesInAABB(const AABB& box) = 0;

        // Reads a shape file from the stream and appends its parts to this
        // shape, then rebuilds the debug surfaces. Bad data (header,
        // version, counts that are negative or larger than the bytes left, a
        // file that ends early, indices outside their part's vertices,
        // coordinates that are not finite numbers) prints one "Error: ..."
        // line, leaves the shape empty and gives false; nothing the stream
        // holds makes it allocate more than the stream's size. Works on any
        // stream, a BankStream over memory included.
        bool ReadFile(Stream* stream);

        // Appends one convex hull collision of count points (three floats
        // each, x, y, z). Points closer than 0.01 are welded; fewer than
        // four points, or points without volume, give an empty collision.
        // The debug surfaces are not rebuilt.
        virtual void AddConvexHull(const float* points, int count) = 0;
        // Appends one static triangle mesh collision (vertices three floats
        // each, indices three per triangle, all inside the vertices) and
        // sets the kind to PolyMeshShape. No triangles give an empty mesh.
        // The debug surfaces are not rebuilt.
        virtual void AddPolyMesh(const float* vertices, int vertexcount, const int* indices, int trianglecount) = 0;
        // Number of collisions.
        virtual int CountCollisions() = 0;
        // Whether some collision of the shape can touch anything: false
        // for a shape without collisions or with empty ones only (a hull of
        // flat points, a triangle mesh without a triangle of any area).
        virtual bool HasSolid() = 0;

        // What the shape was last built or read as (see the kinds; a file
        // sets the type of its last part).
        int kind = EmptyShape;
        // Owned debug triangle surface; may be null.
        Surface* surface = nullptr;
        // Owned debug line surface (primitive type lines); may be null.
        Surface* linesurface = nullptr;
        // What a primitive builder was given: position, Euler rotation in
        // degrees, size; zero otherwise.
        Vec3 position;
        Vec3 rotation;
        Vec3 size;
        // Bounds of all collisions in the shape's space.
        AABB aabb;

    protected:
        // Releases both debug surfaces.
        void ReleaseSurfaces();
    };
}
