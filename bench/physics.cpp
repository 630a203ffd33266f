// Ray picks against a static triangle mesh of 10,000 triangles: the engine's
// Shape::Pick against Bullet's btCollisionWorld::rayTestSingle on the very
// same Bullet shape. Each iteration casts the same 10,000 vertical rays,
// spread over the mesh, and keeps the closest hit of each.
//
// Building mesh shapes of 10k to 640k triangles (terrains, and fans of long
// thin triangles): the engine's shape (the triangles prepared, Bullet's tree
// and Bullet's shared-edge information) against Bullet's tree and shared-edge
// information over its own copy of the arrays.
//
// Compare the "Time" columns of each pair; their ratio is the engine's
// overhead.

#include "geometry/Surface.h"
#include "graphics/GraphicsDriver.h"
#include "physics/Shape.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "physics/bullet/BulletShape.h"
#include "scene/PickInfo.h"

#include <benchmark/benchmark.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Columns = 100; // quads along x
    constexpr int Rows = 50;     // quads along z: 2 x 100 x 50 = 10,000 triangles
    constexpr int Rays = 10000;

    struct Scene
    {
        std::vector<float> vertices;
        std::vector<int> indices;
        Shape* mesh = nullptr;
        std::vector<Vec3> starts, ends;
    };

    // A rolling terrain and the rays, made once. No graphics driver: the
    // shape builds no debug surfaces, which the picks do not read.
    Scene& GetScene()
    {
        static Scene scene = [] {
            GraphicsDriver::SetCreator(nullptr);
            PhysicsDriver::SetCurrent(BulletPhysicsDriver::Create());
            std::vector<float> vertices;
            for (int z = 0; z <= Rows; ++z)
                for (int x = 0; x <= Columns; ++x)
                    vertices.insert(vertices.end(), {float(x), std::sin(x * 0.3f) + std::cos(z * 0.2f), float(z)});
            std::vector<int> indices;
            for (int z = 0; z < Rows; ++z)
                for (int x = 0; x < Columns; ++x)
                {
                    int a = z * (Columns + 1) + x, b = a + 1, c = a + Columns + 1, d = c + 1;
                    indices.insert(indices.end(), {a, c, b, b, c, d});
                }
            Scene made;
            made.vertices = vertices;
            made.indices = indices;
            made.mesh = PhysicsDriver::GetCurrent()->CreateShape();
            made.mesh->AddPolyMesh(vertices.data(), static_cast<int>(vertices.size() / 3), indices.data(),
                                   static_cast<int>(indices.size() / 3));
            std::srand(7);
            for (int r = 0; r < Rays; ++r)
            {
                float x = Columns * (std::rand() & 0x7FFF) / 32767.0f;
                float z = Rows * (std::rand() & 0x7FFF) / 32767.0f;
                made.starts.emplace_back(x, 10.0f, z);
                made.ends.emplace_back(x, -10.0f, z);
            }
            return made;
        }();
        return scene;
    }

    void EnginePick(benchmark::State& state)
    {
        Scene& scene = GetScene();
        PickInfo pick;
        const Vec3 ray(0.0f);
        for (auto _ : state)
        {
            int hits = 0;
            for (int r = 0; r < Rays; ++r) hits += scene.mesh->Pick(scene.starts[r], scene.ends[r], pick, ray, true);
            benchmark::DoNotOptimize(hits);
            if (hits != Rays) state.SkipWithError("a ray missed");
        }
        state.SetItemsProcessed(state.iterations() * Rays);
    }
    BENCHMARK(EnginePick)->Unit(benchmark::kMillisecond);

    void BulletRayTestSingle(benchmark::State& state)
    {
        Scene& scene = GetScene();
        btCollisionShape* shape = static_cast<BulletShape*>(scene.mesh)->collisions[0].shape.get();
        btCollisionObject object;
        object.setCollisionShape(shape);
        btTransform at = btTransform::getIdentity(), from = at, to = at;
        for (auto _ : state)
        {
            int hits = 0;
            for (int r = 0; r < Rays; ++r)
            {
                btVector3 a(scene.starts[r].x, scene.starts[r].y, scene.starts[r].z);
                btVector3 b(scene.ends[r].x, scene.ends[r].y, scene.ends[r].z);
                from.setOrigin(a);
                to.setOrigin(b);
                btCollisionWorld::ClosestRayResultCallback result(a, b);
                btCollisionWorld::rayTestSingle(from, to, &object, shape, at, result);
                hits += result.hasHit();
            }
            benchmark::DoNotOptimize(hits);
            if (hits != Rays) state.SkipWithError("a ray missed");
        }
        state.SetItemsProcessed(state.iterations() * Rays);
    }
    BENCHMARK(BulletRayTestSingle)->Unit(benchmark::kMillisecond);

    // Meshes to build: a rolling terrain of two triangles a square, or a
    // fan of long thin triangles round one point (the cap of a cylinder of
    // many sides), of about the given number of triangles.
    struct Mesh
    {
        std::vector<float> vertices;
        std::vector<int> indices;
    };

    Mesh MakeMesh(int triangles, bool fan)
    {
        Mesh mesh;
        if (fan)
        {
            mesh.vertices = {0, 0, 0};
            for (int n = 0; n < triangles; ++n)
            {
                const float angle = 6.2831853f * n / triangles;
                mesh.vertices.insert(mesh.vertices.end(), {10 * std::cos(angle), 0, 10 * std::sin(angle)});
                mesh.indices.insert(mesh.indices.end(), {0, 1 + (n + 1) % triangles, 1 + n});
            }
            return mesh;
        }
        const int side = static_cast<int>(std::sqrt(triangles / 2.0));
        for (int z = 0; z <= side; ++z)
            for (int x = 0; x <= side; ++x)
                mesh.vertices.insert(mesh.vertices.end(), {float(x), std::sin(x * 0.3f) + std::cos(z * 0.2f), float(z)});
        for (int z = 0; z < side; ++z)
            for (int x = 0; x < side; ++x)
            {
                int a = z * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
                mesh.indices.insert(mesh.indices.end(), {a, c, b, b, c, d});
            }
        return mesh;
    }

    // Builds the engine's mesh shape (the triangles prepared, Bullet's tree)
    // and its shared-edge information, which the first body on the mesh
    // asks for. Arguments: triangles, 1 for a fan.
    void EngineMeshBuild(benchmark::State& state)
    {
        GetScene();
        const Mesh mesh = MakeMesh(static_cast<int>(state.range(0)), state.range(1) != 0);
        for (auto _ : state)
        {
            Shape* shape = PhysicsDriver::GetCurrent()->CreateShape();
            shape->AddPolyMesh(mesh.vertices.data(), static_cast<int>(mesh.vertices.size() / 3), mesh.indices.data(),
                               static_cast<int>(mesh.indices.size() / 3));
            for (BulletCollision& collision : static_cast<BulletShape*>(shape)->collisions)
                if (collision.mesh) collision.mesh->FindEdges();
            benchmark::DoNotOptimize(shape);
            shape->Release();
        }
        state.counters["triangles"] = static_cast<double>(mesh.indices.size() / 3);
    }

    // Bullet's own: its tree over a copy of the arrays, and its shared-edge
    // information.
    void BulletMeshBuild(benchmark::State& state)
    {
        const Mesh mesh = MakeMesh(static_cast<int>(state.range(0)), state.range(1) != 0);
        for (auto _ : state)
        {
            std::vector<float> vertices = mesh.vertices;
            std::vector<int> indices = mesh.indices;
            btTriangleIndexVertexArray arrays(static_cast<int>(indices.size() / 3), indices.data(), 3 * sizeof(int),
                                              static_cast<int>(vertices.size() / 3), vertices.data(),
                                              3 * sizeof(float));
            btBvhTriangleMeshShape tree(&arrays, true, true);
            btTriangleInfoMap edges;
            btGenerateInternalEdgeInfo(&tree, &edges);
            benchmark::DoNotOptimize(&tree);
        }
        state.counters["triangles"] = static_cast<double>(mesh.indices.size() / 3);
    }

    // Terrains of 10k to 640k triangles; fans of 2.5k and 10k (Bullet's
    // shared-edge search looks at every triangle whose bounds overlap a
    // triangle's: a fan's long triangles overlap a quarter of the others,
    // so its cost grows with the square of the count, in both).
    void MeshSizes(benchmark::internal::Benchmark* b)
    {
        for (int triangles : {10000, 40000, 160000, 640000}) b->Args({triangles, 0});
        for (int triangles : {2500, 10000}) b->Args({triangles, 1});
        b->Unit(benchmark::kMillisecond);
    }
    BENCHMARK(EngineMeshBuild)->Apply(MeshSizes);
    BENCHMARK(BulletMeshBuild)->Apply(MeshSizes);
}
