// A scene of unit cubes at random places in a 1024-unit cube, seen by a
// camera at its centre (90 degree field of view, 4:3, far range 1000): the
// engine's world on its headless graphics driver (no GL) and, when the
// program is built with Irrlicht 1.8 (Debian's libirrlicht-dev), the same
// scene in Irrlicht's scene graph with its null driver.
//
// The engine's cubes are instances of one box model (they share its
// surface, the engine's way of drawing many alike); Irrlicht's are its cube
// scene nodes (addCubeSceneNode, with default automatic culling). A frame is
// one World::Render against one beginScene/drawAll/endScene: culling and
// drawing.
//
//   EngineMemory/N, PeerMemory/N: each scene built in a new process of this
//     program and rendered once; peak_rss_MB is that process's peak
//     resident set (VmHWM), scene_MB what building and rendering the scene
//     added to it.
//   EngineFrame/N, PeerFrame/N: the time of one frame.
//   FrameRatio/N: both scenes in one process, frames in alternating blocks
//     (load from other programs falls on both alike); engine_ms and peer_ms
//     per frame and x_peer, the engine's time over the peer's.

#include "geometry/Model.h"
#include "graphics/Buffer.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Camera.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#ifdef QUORVANE_IRRLICHT
#include <irrlicht.h>
#endif

using namespace Quorvane;

namespace
{
    // The same places for both scenes: the C library generator, seeded.
    std::vector<float> Places(int count)
    {
        std::srand(7);
        std::vector<float> places(static_cast<size_t>(count) * 3);
        for (float& v : places) v = -512.0f + 1024.0f * static_cast<float>(std::rand() & 0x7FFF) / 32767.0f;
        return places;
    }

    // A field of /proc/self/status in kB.
    double StatusKB(const char* field)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        const size_t length = std::strlen(field);
        while (std::getline(status, line))
            if (line.compare(0, length, field) == 0) return std::atof(line.c_str() + length + 1);
        return 0.0;
    }

    class EngineScene
    {
    public:
        explicit EngineScene(int count)
        {
            driver = new HeadlessGraphicsDriver();
            world = World::Create();
            buffer = driver->CreateBuffer(640, 480, 1, true, 0);
            buffer->Enable();
            camera = Camera::Create();
            camera->SetFOV(90.0f);
            camera->SetRange(0.1f, 1000.0f);
            const std::vector<float> places = Places(count);
            Model* box = Model::Box(1.0f);
            box->SetPosition(places[0], places[1], places[2]);
            for (int n = 1; n < count; ++n)
            {
                Model* cube = box->Instance();
                cube->SetPosition(places[3 * n], places[3 * n + 1], places[3 * n + 2]);
            }
            // The first render places every cube and links its lights.
            world->Render();
        }

        ~EngineScene()
        {
            world->Release();
            buffer->Release();
            World::SetCurrent(nullptr);
            delete driver;
        }

        void Frame() { world->Render(); }

        int Drawn() const { return camera->instancesdrawn; }
        int Nodes() const { return camera->nodesvisited; }
        int Tests() const { return camera->culltests; }

    private:
        HeadlessGraphicsDriver* driver = nullptr;
        World* world = nullptr;
        Buffer* buffer = nullptr;
        Camera* camera = nullptr;
    };

#ifdef QUORVANE_IRRLICHT
    class PeerScene
    {
    public:
        explicit PeerScene(int count)
        {
            using namespace irr;
            device = createDevice(video::EDT_NULL, core::dimension2d<u32>(640, 480));
            scenes = device->getSceneManager();
            const std::vector<float> places = Places(count);
            for (int n = 0; n < count; ++n)
                scenes->addCubeSceneNode(1.0f, nullptr, -1,
                                         core::vector3df(places[3 * n], places[3 * n + 1], places[3 * n + 2]));
            scene::ICameraSceneNode* camera =
                scenes->addCameraSceneNode(nullptr, core::vector3df(0, 0, 0), core::vector3df(0, 0, 1));
            camera->setFOV(core::PI / 2.0f);
            camera->setAspectRatio(640.0f / 480.0f);
            camera->setNearValue(0.1f);
            camera->setFarValue(1000.0f);
            Frame();
        }

        ~PeerScene() { device->drop(); }

        void Frame()
        {
            irr::video::IVideoDriver* video = device->getVideoDriver();
            video->beginScene(true, true, irr::video::SColor(255, 0, 0, 0));
            scenes->drawAll();
            video->endScene();
        }

        int Drawn() const { return static_cast<int>(device->getVideoDriver()->getPrimitiveCountDrawn() / 12); }

    private:
        irr::IrrlichtDevice* device = nullptr;
        irr::scene::ISceneManager* scenes = nullptr;
    };
#endif

    // A child run of this program builds and renders one scene
    // and prints its figures; the parent reads them.
    constexpr const char* ChildVariable = "QUORVANE_CUBES_CHILD";

    template <typename Scene>
    void RunChild(int count)
    {
        const double before = StatusKB("VmRSS:");
        Scene scene(count);
        std::printf("figures %f %f\n", StatusKB("VmHWM:") / 1024.0, (StatusKB("VmRSS:") - before) / 1024.0);
        std::fflush(stdout);
    }

    // Builds and renders a scene in a new process of this program, so that
    // nothing measured before counts; reports its memory.
    void MeasureMemory(benchmark::State& state, const char* kind)
    {
        double figures[2] = {0.0, 0.0};
        for (auto _ : state)
        {
            const std::string command = std::string(ChildVariable) + "=" + kind + ":" +
                                        std::to_string(state.range(0)) + " /proc/" + std::to_string(getpid()) +
                                        "/exe 2>/dev/null";
            // The peer prints lines of its own: the figures are on the line
            // that starts with "figures".
            FILE* child = popen(command.c_str(), "r");
            bool found = false;
            char line[256];
            while (child && std::fgets(line, sizeof(line), child))
                if (std::sscanf(line, "figures %lf %lf", &figures[0], &figures[1]) == 2) found = true;
            if (child) pclose(child);
            if (!found) state.SkipWithError("the child process failed");
        }
        state.counters["peak_rss_MB"] = figures[0];
        state.counters["scene_MB"] = figures[1];
    }

    template <typename Scene>
    void MeasureFrame(benchmark::State& state)
    {
        Scene scene(static_cast<int>(state.range(0)));
        for (auto _ : state) scene.Frame();
        state.counters["drawn"] = scene.Drawn();
        if constexpr (std::is_same_v<Scene, EngineScene>)
        {
            state.counters["nodes"] = scene.Nodes();
            state.counters["tests"] = scene.Tests();
        }
    }

    void EngineMemory(benchmark::State& state) { MeasureMemory(state, "engine"); }
    BENCHMARK(EngineMemory)->Arg(100000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

    void EngineFrame(benchmark::State& state) { MeasureFrame<EngineScene>(state); }
    BENCHMARK(EngineFrame)->Arg(100000)->Arg(10000)->Unit(benchmark::kMillisecond);

    // In a child run, the scene is built and measured before the benchmark
    // library starts, and the process ends.
    const bool child = [] {
        const char* request = std::getenv(ChildVariable);
        if (!request) return false;
        const std::string text = request;
        const size_t colon = text.find(':');
        const int count = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
        const std::string kind = text.substr(0, colon);
        if (kind == "engine") RunChild<EngineScene>(count);
#ifdef QUORVANE_IRRLICHT
        if (kind == "peer") RunChild<PeerScene>(count);
#endif
        std::_Exit(0);
        return true;
    }();

#ifdef QUORVANE_IRRLICHT
    void PeerMemory(benchmark::State& state) { MeasureMemory(state, "peer"); }
    BENCHMARK(PeerMemory)->Arg(100000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

    void PeerFrame(benchmark::State& state) { MeasureFrame<PeerScene>(state); }
    BENCHMARK(PeerFrame)->Arg(100000)->Arg(10000)->Unit(benchmark::kMillisecond);

    void FrameRatio(benchmark::State& state)
    {
        using Clock = std::chrono::steady_clock;
        const int count = static_cast<int>(state.range(0));
        const int block = count >= 100000 ? 2 : 10;
        EngineScene engine(count);
        PeerScene peer(count);
        double enginetime = 0.0, peertime = 0.0;
        int frames = 0;
        for (auto _ : state)
        {
            const Clock::time_point start = Clock::now();
            for (int n = 0; n < block; ++n) engine.Frame();
            const Clock::time_point middle = Clock::now();
            for (int n = 0; n < block; ++n) peer.Frame();
            const Clock::time_point end = Clock::now();
            enginetime += std::chrono::duration<double>(middle - start).count();
            peertime += std::chrono::duration<double>(end - middle).count();
            frames += block;
        }
        state.counters["engine_ms"] = frames ? 1000.0 * enginetime / frames : 0.0;
        state.counters["peer_ms"] = frames ? 1000.0 * peertime / frames : 0.0;
        state.counters["x_peer"] = peertime > 0.0 ? enginetime / peertime : 0.0;
        state.counters["engine_drawn"] = engine.Drawn();
        state.counters["peer_drawn"] = peer.Drawn();
    }
    BENCHMARK(FrameRatio)->Arg(100000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(3.0);
#endif
}
