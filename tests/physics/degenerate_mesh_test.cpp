// Triangle data real files and careless code produce: triangles without
// area (a repeated corner, corners on one line), repeated and reversed
// copies, slivers, T-junctions, huge and tiny triangles, values that are not
// numbers. Meshes of them, made by Model::BuildPolyMeshShape, Shape::PolyMesh
// and map loading, hold bodies set down on them like a clean floor, and
// never bring the program down.

#include "physics/PhysicsTesting.h"

#include "geometry/Model.h"
#include "geometry/Surface.h"

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A floor of cells x cells squares of 1, two triangles each, centred on
    // the origin and facing up at y 0; the extra function adds what a case
    // puts beside it.
    Surface* Floor(Surface* surface, int cells, bool back = false)
    {
        const float start = -cells / 2.0f;
        const int base = surface->CountVertices();
        for (int row = 0; row <= cells; ++row)
            for (int column = 0; column <= cells; ++column) surface->AddVertex(start + column, 0, start + row);
        for (int row = 0; row < cells; ++row)
            for (int column = 0; column < cells; ++column)
            {
                const int a = base + row * (cells + 1) + column, b = a + 1, c = a + cells + 1, d = c + 1;
                surface->AddTriangle(a, c, b);
                surface->AddTriangle(b, c, d);
                if (back)
                {
                    surface->AddTriangle(a, b, c);
                    surface->AddTriangle(b, d, c);
                }
            }
        return surface;
    }

    struct SoupCase
    {
        const char* name;
        std::function<void(Surface*)> fill;
    };

    const float NaN = std::numeric_limits<float>::quiet_NaN();

    std::vector<SoupCase> SoupCases()
    {
        return {
            {"a repeated corner",
             [](Surface* s) {
                 Floor(s, 4);
                 s->AddTriangle(0, 0, 6);
             }},
            {"corners on one line",
             [](Surface* s) {
                 Floor(s, 4);
                 const int a = s->AddVertex(-2, 0, 0.05f), b = s->AddVertex(0.1f, 0, 0.05f), c = s->AddVertex(2, 0, 0.05f);
                 s->AddTriangle(a, b, c);
             }},
            {"every triangle twice",
             [](Surface* s) {
                 Floor(s, 4);
                 Floor(s, 4);
             }},
            {"every triangle also reversed", [](Surface* s) { Floor(s, 4, true); }},
            {"corners nearly joined",
             [](Surface* s) {
                 Floor(s, 4);
                 // A second floor whose corners are a hair from the first's.
                 const int base = s->CountVertices();
                 for (int n = 0; n < 25; ++n) s->AddVertex(-2 + (n % 5) + 1e-7f, 0, -2 + (n / 5) - 1e-7f);
                 for (int row = 0; row < 4; ++row)
                     for (int column = 0; column < 4; ++column)
                     {
                         const int a = base + row * 5 + column;
                         s->AddTriangle(a, a + 5, a + 1);
                     }
             }},
            {"slivers",
             [](Surface* s) {
                 Floor(s, 4);
                 for (int n = 0; n < 20; ++n)
                 {
                     const float z = -1.9f + 0.19f * n;
                     const int a = s->AddVertex(-2, 0, z), b = s->AddVertex(2, 0, z + 1e-4f), c = s->AddVertex(2, 0, z);
                     s->AddTriangle(a, b, c);
                 }
             }},
            {"T-junctions",
             [](Surface* s) {
                 // Cells of 2 on the left half, of 1 on the right: the large
                 // cells' sides meet the small cells' corners in their middle.
                 for (int row = 0; row < 2; ++row)
                 {
                     const float z = -2.0f + 2 * row;
                     const int a = s->AddVertex(-2, 0, z), b = s->AddVertex(0, 0, z), c = s->AddVertex(-2, 0, z + 2),
                               d = s->AddVertex(0, 0, z + 2);
                     s->AddTriangle(a, c, b);
                     s->AddTriangle(b, c, d);
                 }
                 for (int row = 0; row < 4; ++row)
                     for (int column = 0; column < 2; ++column)
                     {
                         const float x = static_cast<float>(column), z = -2.0f + row;
                         const int a = s->AddVertex(x, 0, z), b = s->AddVertex(x + 1, 0, z), c = s->AddVertex(x, 0, z + 1),
                                   d = s->AddVertex(x + 1, 0, z + 1);
                         s->AddTriangle(a, c, b);
                         s->AddTriangle(b, c, d);
                     }
             }},
            {"one huge triangle",
             [](Surface* s) {
                 const int a = s->AddVertex(-1e6f, 0, -1e6f), b = s->AddVertex(1e6f, 0, -1e6f), c = s->AddVertex(0, 0, 1e6f);
                 s->AddTriangle(a, c, b);
             }},
            {"tiny triangles",
             [](Surface* s) {
                 Floor(s, 4);
                 for (int n = 0; n < 50; ++n)
                 {
                     const float x = -1.5f + 0.06f * n;
                     const int a = s->AddVertex(x, 0, 0), b = s->AddVertex(x, 0, 1e-6f), c = s->AddVertex(x + 1e-6f, 0, 0);
                     s->AddTriangle(a, b, c);
                 }
             }},
        };
    }

    class DegenerateMeshTest : public FramedSimulationTest
    {
    protected:
        // Sets the solid down upright, its centre at (0.1, 1.5, 0.05), and
        // runs two seconds of frames: where it ends.
        Vec3 SetDown(Solid solid, int frame = 16)
        {
            Entity* body = MakeSolid(solid);
            body->SetPosition(0.1f, 1.5f, 0.05f);
            body->SetMass(1);
            Frames(frame, 2000 / frame, [](int) { return true; });
            const Vec3 p = body->GetPosition(true);
            body->Release();
            return p;
        }
    };

    TEST_F(DegenerateMeshTest, SoupsOfDegenerateTrianglesHoldEverySolidLikeAFloor)
    {
        const Solid solids[] = {Solid::Box, Solid::Crate, Solid::Cone, Solid::Cylinder, Solid::Sphere};
        for (const SoupCase& soup : SoupCases())
            for (int way = 0; way < 2; ++way)
            {
                NewWorld();
                // Through a model's mesh shape, or a shape made from a
                // surface and set on a pivot.
                Model* model = Model::Create();
                soup.fill(model->AddSurface());
                Pivot* pivot = nullptr;
                if (way == 0)
                {
                    model->BuildPolyMeshShape();
                }
                else
                {
                    Shape* shape = Shape::PolyMesh(model->GetSurface(0));
                    ASSERT_NE(shape, nullptr);
                    pivot = Pivot::Create();
                    pivot->SetShape(shape);
                    shape->Release();
                    model->Hide();
                }
                for (Solid solid : solids)
                {
                    const Vec3 p = SetDown(solid);
                    EXPECT_NEAR(p.y, 0.5f, 0.01f) << Name(solid) << " on " << soup.name
                                                  << (way ? " (Shape::PolyMesh)" : " (BuildPolyMeshShape)");
                    // Bullet's contacts at the seams of triangles can set a
                    // body rolling a little (a sphere most): it stays on the
                    // floor, near where it landed.
                    EXPECT_LT(std::hypot(p.x - 0.1f, p.z - 0.05f), 1.0f)
                        << Name(solid) << " on " << soup.name << " moved sideways";
                }
                if (pivot) pivot->Release();
                model->Release();
            }
    }

    TEST_F(DegenerateMeshTest, MeshesOfNothingButDegenerateTrianglesLetBodiesFall)
    {
        // Nothing is left to collide with: the box falls freely, whatever
        // the triangles were.
        const std::vector<std::pair<const char*, std::function<void(Surface*)>>> cases = {
            {"repeated corners", [](Surface* s) {
                 const int a = s->AddVertex(0, 0, 0), b = s->AddVertex(1, 0, 0);
                 s->AddTriangle(a, a, b);
                 s->AddTriangle(b, b, b);
             }},
            {"one line", [](Surface* s) {
                 const int a = s->AddVertex(-5, 0, 0), b = s->AddVertex(0, 0, 0), c = s->AddVertex(5, 0, 0);
                 s->AddTriangle(a, b, c);
             }},
            {"one point", [](Surface* s) {
                 for (int n = 0; n < 3; ++n) s->AddVertex(0.1f, 0, 0.05f);
                 s->AddTriangle(0, 1, 2);
             }},
            {"values that are not numbers", [](Surface* s) {
                 Floor(s, 4);
                 s->AddVertex(NaN, 0, 0);
                 s->AddTriangle(0, 1, s->CountVertices() - 1);
             }},
            {"corners closer than a float can tell apart", [](Surface* s) {
                 const int a = s->AddVertex(0, 0, 0), b = s->AddVertex(1e-40f, 0, 0), c = s->AddVertex(0, 0, 1e-40f);
                 s->AddTriangle(a, c, b);
             }},
            {"infinite values", [](Surface* s) {
                 Floor(s, 4);
                 s->AddVertex(std::numeric_limits<float>::infinity(), 0, 0);
             }},
        };
        for (const auto& c : cases)
        {
            NewWorld();
            Model* model = Model::Create();
            c.second(model->AddSurface());
            model->BuildPolyMeshShape();
            const Vec3 p = SetDown(Solid::Box);
            EXPECT_LT(p.y, -5.0f) << c.first;
            model->Release();
        }
    }

    TEST_F(DegenerateMeshTest, MapsOfThinAndUnevenBrushesHoldBodies)
    {
        // A floor brush of no thickness (its sides have no area) beside a
        // thick one, and brushes of two sizes side by side: their corners
        // meet the larger brush's edges in the middle.
        std::vector<std::vector<std::pair<Vec3, Vec3>>> maps = {
            {{Vec3(0, 0, 0), Vec3(4, 0, 4)}, {Vec3(4, -0.5f, 0), Vec3(4, 1, 4)}},
            {{Vec3(-2, -0.5f, 0), Vec3(4, 1, 6)}},
        };
        // Beside the large brush, unit brushes in three columns.
        for (int column = 0; column < 3; ++column)
            for (int row = 0; row < 6; ++row)
                maps[1].push_back({Vec3(0.5f + column, -0.5f, -2.5f + row), Vec3(1, 1, 1)});
        for (size_t m = 0; m < maps.size(); ++m)
            for (Solid solid : {Solid::Box, Solid::Crate, Solid::Cone, Solid::Cylinder, Solid::Sphere})
            {
                NewWorld();
                LoadBrushes(maps[m]);
                const Vec3 p = SetDown(solid);
                EXPECT_NEAR(p.y, 0.5f, 0.01f) << Name(solid) << " on map " << m;
            }
    }
}

namespace
{
    TEST_F(DegenerateMeshTest, AMeshBesideAHullInOneShapeHoldsBodies)
    {
        // A shape of a hull and a 10 x 10 square of two triangles (one body,
        // its pieces in one compound), and the same square lifted by the
        // body's shape offset: bodies set down across the square's diagonal
        // rest on it.
        for (int way = 0; way < 2; ++way)
        {
            NewWorld();
            Shape* shape = physics->CreateShape();
            ShapeFileWriter file = ShapeFileWriter::Header().Int(way == 0 ? 2 : 1);
            if (way == 0) file.Hull(20, 0, 20, 21, 1, 21);
            ASSERT_TRUE(file.Square(0, 5).ReadInto(shape));
            Pivot* floor = Pivot::Create();
            if (way == 0)
            {
                floor->SetShape(shape);
            }
            else
            {
                Mat4 lift;
                lift.t = Vec4(0, 0.25f, 0, 1);
                floor->SetShape(shape, lift);
                floor->SetPosition(0, -0.25f, 0);
            }
            shape->Release();
            for (Solid solid : {Solid::Box, Solid::Cylinder, Solid::Sphere})
            {
                const Vec3 p = SetDown(solid);
                EXPECT_NEAR(p.y, 0.5f, 0.01f) << Name(solid) << (way ? " on a lifted square" : " beside a hull");
            }
            floor->Release();
        }
    }
}
