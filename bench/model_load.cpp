// Reading a model file of 50,000 triangles (positions, normals, texture
// coordinates, 32-bit indices) into a model, against reading the file's bytes
// into memory. Headless graphics driver: the arrays stay in memory.
//
// The ratio BM_LoadModel / BM_ReadBytes is the cost of the chunk tree, the
// checks and the surface over the plain file read.

#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "geometry/Model.h"
#include "geometry/ModelWriter.h"
#include "geometry/Surface.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quorvane;

namespace
{
    const std::string& ModelPath()
    {
        // The file is written once, on the first call. Both benchmarks ask for the path before
        // their loops, so building and saving the model is not timed.
        static const std::string path = [] {
            // Static, so that the driver outlives this lambda and is still there when BM_LoadModel
            // creates its models.
            static HeadlessGraphicsDriver driver;
            const std::string file = "/tmp/quorvane_bench_model_" + std::to_string(getpid()) + ".mdl";
            Model* model = Model::Create();
            Surface* surface = model->AddSurface();
            // 125 x 200 quads: 50,000 triangles.
            const int columns = 125, rows = 200;
            // Both bounds are inclusive, because a grid of 125 x 200 quads needs 126 x 201 =
            // 25,326 vertices.
            for (int y = 0; y <= rows; ++y)
                for (int x = 0; x <= columns; ++x)
                    surface->AddVertex(float(x), 0.0f, float(y), 0.0f, 1.0f, 0.0f, x / float(columns), y / float(rows));
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                {
                    // A row holds columns + 1 = 126 vertices. The quad at x = 0, y = 1 has a =
                    // 126, b = 127, c = 252 and d = 253; its two triangles share the edge from b
                    // to c and face up, like the normals.
                    const int a = y * (columns + 1) + x, b = a + 1, c = a + columns + 1, d = c + 1;
                    surface->AddTriangle(a, c, b);
                    surface->AddTriangle(b, c, d);
                }
            ModelWriter::Save(model, file);
            model->Release();
            std::atexit([] { std::remove(ModelPath().c_str()); });
            return file;
        }();
        return path;
    }

    void BM_ReadBytes(benchmark::State& state)
    {
        const std::string& path = ModelPath();
        // Kept outside the loop so that the buffer is allocated in the first iteration and reused
        // afterwards.
        std::vector<unsigned char> bytes;
        for (auto _ : state)
        {
            Stream* stream = FileSystem::ReadFile(path);
            bytes.resize(static_cast<size_t>(stream->GetSize()));
            stream->Read(bytes.data(), static_cast<int>(bytes.size()));
            stream->Release();
            benchmark::DoNotOptimize(bytes.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    }
    BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMicrosecond);

    void BM_LoadModel(benchmark::State& state)
    {
        const std::string& path = ModelPath();
        int triangles = 0;
        for (auto _ : state)
        {
            Stream* stream = FileSystem::ReadFile(path);
            Model* model = Model::LoadFromStream(stream);
            stream->Release();
            // A null model counts as 0 triangles, so a failed load is caught by the check after
            // the loop.
            triangles = model ? model->GetSurface(0)->CountTriangles() : 0;
            if (model) model->Release();
        }
        // 125 x 200 x 2 = 50,000. Without this check a load that gave up early would pass for a
        // fast one. The count is that of the last iteration.
        if (triangles != 50000) state.SkipWithError("the model did not load");
    }
    BENCHMARK(BM_LoadModel)->Unit(benchmark::kMicrosecond);
}
