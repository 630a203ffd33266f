/*
 * Builds shapes through the current physics driver and handles the parts of a shape that need no
 * back end: reloading from its path and owning the two debug surfaces. Load goes through the
 * driver's asset cache, while the other builders call its Create operations directly. Reload
 * empties the shape, opens the file and leaves the parsing to ReadFile. Reset and the destructor
 * both drop the surfaces through ReleaseSurfaces.
 */
#include "physics/Shape.h"

#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/System.h"
#include "geometry/Surface.h"
#include "physics/PhysicsDriver.h"

namespace Quorvane
{
    Shape::Shape() = default;

    // The derived part is already destroyed here, so a virtual Reset would no longer reach the
    // back end's version; only the surfaces are left to release.
    Shape::~Shape() noexcept(false) { ReleaseSurfaces(); }

    std::string Shape::GetClassName() { return "Shape"; }

    Shape* Shape::Load(const std::string& path, int flags)
    {
        PhysicsDriver* driver = PhysicsDriver::GetCurrent();
        if (!driver) return nullptr;
        // The loading line is printed whatever the flags.
        return driver->LoadAsset<Shape>(path, flags & ~Asset::LoadQuiet, "shape",
                                        [driver] { return driver->CreateShape(); });
    }

    Shape* Shape::Box(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                      float depth)
    {
        // This call may itself make a driver through the registered creator, so null means that
        // none could be made.
        PhysicsDriver* driver = PhysicsDriver::GetCurrent();
        return driver ? driver->CreateBox(x, y, z, pitch, yaw, roll, width, height, depth) : nullptr;
    }

    Shape* Shape::Cylinder(float x, float y, float z, float pitch, float yaw, float roll, float width,
                           float height, float depth)
    {
        PhysicsDriver* driver = PhysicsDriver::GetCurrent();
        return driver ? driver->CreateCylinder(x, y, z, pitch, yaw, roll, width, height, depth) : nullptr;
    }

    Shape* Shape::Cone(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                       float depth)
    {
        PhysicsDriver* driver = PhysicsDriver::GetCurrent();
        return driver ? driver->CreateCone(x, y, z, pitch, yaw, roll, width, height, depth) : nullptr;
    }

    Shape* Shape::Sphere(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                         float depth)
    {
        PhysicsDriver* driver = PhysicsDriver::GetCurrent();
        return driver ? driver->CreateSphere(x, y, z, pitch, yaw, roll, width, height, depth) : nullptr;
    }

    Shape* Shape::ConvexHull(Surface* surface)
    {
        PhysicsDriver* driver = PhysicsDriver::GetCurrent();
        // The null asks for a new shape instead of appending to an existing one.
        return driver ? driver->CreateConvexHull(surface, nullptr) : nullptr;
    }

    Shape* Shape::PolyMesh(Surface* surface)
    {
        PhysicsDriver* driver = PhysicsDriver::GetCurrent();
        Shape* shape = driver ? driver->CreatePolyMesh(surface, nullptr) : nullptr;
        // A mesh that cannot touch anything still comes back as a real shape, so it has to be
        // released before null is returned.
        if (shape && !shape->HasSolid())
        {
            Print("Error: Failed to build a triangle mesh: the surface has no triangles.");
            shape->Release();
            return nullptr;
        }
        return shape;
    }

    Shape* Shape::ConvexDecomposition(Surface* surface)
    {
        PhysicsDriver* driver = PhysicsDriver::GetCurrent();
        return driver ? driver->CreateConvexDecomposition(surface) : nullptr;
    }

    bool Shape::Reload(int)
    {
        // Tested before Reset, so a shape without a path keeps its geometry.
        if (path.empty()) return false;
        Reset();
        // Taken before the read: if the file is written meanwhile, the stored time is older than
        // the file's, not newer.
        filetime = FileSystem::GetFileTime(path);
        Stream* stream = FileSystem::ReadFile(path);
        if (!stream)
        {
            Print("Error: Failed to read file \"" + path + "\".");
            return false;
        }
        bool ok = false;
        // Parsing allocates and calls into the back end, either of which may throw; the stream is
        // released on that way out too.
        try
        {
            ok = ReadFile(stream);
        }
        catch (...)
        {
            stream->Release();
            throw;
        }
        stream->Release();
        return ok;
    }

    void Shape::Reset()
    {
        // Covers only this class's state; the collisions belong to the back end's override.
        kind = EmptyShape;
        ReleaseSurfaces();
    }

    Surface* Shape::GetSurface() { return surface; }

    void Shape::ReleaseSurfaces()
    {
        if (surface)
        {
            // Clearing the member first makes a repeated call harmless, as it then finds null.
            Surface* released = surface;
            surface = nullptr;
            released->Release();
        }
        if (linesurface)
        {
            Surface* released = linesurface;
            linesurface = nullptr;
            released->Release();
        }
    }
}
