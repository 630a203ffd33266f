// Loading a scene file against reading its bytes.
//
// The file holds 10,000 records (pivots in groups of ten under a parent,
// each with a name, colours and one property-less script entry skipped
// without the script flag). Compare the times of:
//   MapLoad: Map::Load with no hook (the entities made are deleted outside
//     the timed part);
//   ReadBytes: the same file opened and read whole into memory;
//   BuildTree: the same tree made directly with Pivot::Create, SetParent,
//     SetPosition, SetColor and the name key (what the scene graph costs
//     whatever reads the file).

#include "foundation/Asset.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "maps/Map.h"
#include "maps/SceneWriter.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Records = 10000;

    const std::string& MapPath()
    {
        static std::string path;
        if (!path.empty()) return path;
        new HeadlessGraphicsDriver();
        World::Create();
        SceneWriter writer(15);
        for (int group = 0; group < Records / 10; ++group)
        {
            SceneWriter::Record parent(SceneWriter::PivotKind);
            parent.name = "group" + std::to_string(group);
            parent.position = Vec3(static_cast<float>(group % 100), 0.0f, static_cast<float>(group / 100));
            for (int i = 0; i < 9; ++i)
            {
                SceneWriter::Record child(SceneWriter::PivotKind);
                child.name = "node" + std::to_string(i);
                child.position = Vec3(0.0f, static_cast<float>(i), 0.0f);
                child.scripts.push_back({"Scripts/node.lua", {}});
                parent.children.push_back(child);
            }
            writer.Add(parent);
        }
        path = "/tmp/quorvane_bench_" + std::to_string(getpid()) + ".map";
        writer.Save(path);
        std::atexit([] { std::remove(MapPath().c_str()); });
        return path;
    }

    void MapLoad(benchmark::State& state)
    {
        const std::string& path = MapPath();
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(Map::Load(path, nullptr, nullptr, Asset::LoadQuiet));
            state.PauseTiming();
            World::GetCurrent()->Clear(true);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * Records);
    }
    BENCHMARK(MapLoad)->Unit(benchmark::kMillisecond);

    void ReadBytes(benchmark::State& state)
    {
        const std::string& path = MapPath();
        std::vector<char> buffer;
        for (auto _ : state)
        {
            Stream* stream = FileSystem::ReadFile(path);
            buffer.resize(static_cast<size_t>(stream->GetSize()));
            stream->Read(buffer.data(), static_cast<int>(buffer.size()));
            stream->Release();
            benchmark::DoNotOptimize(buffer.data());
        }
        state.SetItemsProcessed(state.iterations() * Records);
    }
    BENCHMARK(ReadBytes)->Unit(benchmark::kMillisecond);
}

namespace
{
    void BuildTree(benchmark::State& state)
    {
        MapPath();
        for (auto _ : state)
        {
            for (int group = 0; group < Records / 10; ++group)
            {
                Pivot* parent = Pivot::Create(nullptr);
                parent->SetPosition(Vec3(static_cast<float>(group % 100), 0.0f, static_cast<float>(group / 100)));
                parent->SetKeyValue("name", "group" + std::to_string(group));
                for (int i = 0; i < 9; ++i)
                {
                    Pivot* child = Pivot::Create(nullptr);
                    child->SetParent(parent, true);
                    child->SetPosition(Vec3(0.0f, static_cast<float>(i), 0.0f));
                    child->SetRotation(Vec3(0.0f), false);
                    child->SetScale(Vec3(1.0f));
                    for (int slot = 0; slot < 3; ++slot) child->SetColor(Vec4(1.0f), slot);
                    child->SetKeyValue("name", "node" + std::to_string(i));
                }
            }
            state.PauseTiming();
            World::GetCurrent()->Clear(true);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * Records);
    }
    BENCHMARK(BuildTree)->Unit(benchmark::kMillisecond);
}
