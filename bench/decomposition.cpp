// Convex decomposition of triangle surfaces: Shape::ConvexDecomposition of
// closed cones of 16 to 255 sides (2 triangles a side) and of a torus of
// 10,000 triangles, against the plainest use of the same library, one HACD
// run over the whole surface with the engine's settings, on the cones small
// enough for it to finish (its time grows with about the fourth power of
// the triangle count: 64 sides take about half a second).
//
// The engine's times should stay under a second up to 500 triangles and
// under ten seconds for 10,000; compare each "Engine" row with the "Plain"
// row of the same argument for the ratio.

#include "geometry/Surface.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "physics/Shape.h"
#include "physics/SolidMeshes.h"
#include "physics/bullet/BulletPhysicsDriver.h"

#include <benchmark/benchmark.h>
#include <HACD/hacdHACD.h>

#include <cmath>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    Surface* MakeSurface(const SolidMesh& mesh)
    {
        static const bool ready = [] {
            new HeadlessGraphicsDriver;
            PhysicsDriver::SetCurrent(BulletPhysicsDriver::Create());
            return true;
        }();
        (void)ready;
        Surface* surface = Surface::Create();
        for (const Vec3& p : mesh.points) surface->AddVertex(p);
        for (size_t n = 0; n + 2 < mesh.triangles.size(); n += 3)
            surface->AddTriangle(mesh.triangles[n], mesh.triangles[n + 1], mesh.triangles[n + 2]);
        return surface;
    }

    void Engine(benchmark::State& state, const SolidMesh& mesh)
    {
        Surface* surface = MakeSurface(mesh);
        int hulls = 0;
        for (auto _ : state)
        {
            Shape* shape = Shape::ConvexDecomposition(surface);
            hulls = shape->CountCollisions();
            shape->Release();
        }
        state.counters["triangles"] = static_cast<double>(mesh.triangles.size() / 3);
        state.counters["hulls"] = hulls;
        surface->Release();
    }

    void EngineCone(benchmark::State& state) { Engine(state, ConeMesh(static_cast<int>(state.range(0)))); }
    BENCHMARK(EngineCone)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(255)->Unit(benchmark::kMillisecond);

    void EngineTorus(benchmark::State& state) { Engine(state, TorusMesh(100, 50)); }
    BENCHMARK(EngineTorus)->Unit(benchmark::kMillisecond)->Iterations(1);

    // One HACD run over the whole cone with the engine's settings.
    void PlainCone(benchmark::State& state)
    {
        const SolidMesh mesh = ConeMesh(static_cast<int>(state.range(0)));
        std::vector<HACD::Vec3<HACD::Real>> points;
        for (const Vec3& p : mesh.points) points.emplace_back(p.x, p.y, p.z);
        std::vector<HACD::Vec3<long>> triangles;
        for (size_t n = 0; n + 2 < mesh.triangles.size(); n += 3)
            triangles.emplace_back(mesh.triangles[n], mesh.triangles[n + 1], mesh.triangles[n + 2]);
        size_t clusters = 0;
        for (auto _ : state)
        {
            HACD::HACD hacd;
            hacd.SetPoints(points.data());
            hacd.SetNPoints(points.size());
            hacd.SetTriangles(triangles.data());
            hacd.SetNTriangles(triangles.size());
            hacd.SetCompacityWeight(0.1);
            hacd.SetVolumeWeight(0.0);
            hacd.SetNClusters(1);
            hacd.SetNVerticesPerCH(100);
            hacd.SetConcavity(10.0);
            hacd.SetAddExtraDistPoints(false);
            hacd.SetAddNeighboursDistPoints(false);
            hacd.SetAddFacesPoints(true);
            hacd.Compute();
            clusters = hacd.GetNClusters();
        }
        state.counters["triangles"] = static_cast<double>(triangles.size());
        state.counters["hulls"] = static_cast<double>(clusters);
    }
    BENCHMARK(PlainCone)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
}
