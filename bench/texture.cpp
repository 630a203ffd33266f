// Loading a 1024x1024 RGBA TEX file with its eleven mipmaps into OpenGL:
// Texture::Load (unmanaged, so every load reads the file) against the
// plainest code doing the same work, fread of each level's bytes and one
// glTexImage2D per level into a new texture object. Both delete their
// texture after each load; the engine's loads print their "Loading" and
// "Deleting" lines as they always do. Run under an X display (xvfb-run).
//
// BM_RawFreadTexImage and BM_TextureLoad give the absolute figures.
// BM_TextureLoadRatio runs both in alternating blocks, so that load from
// other programs falls on both alike, and reports the engine's time per
// load over the raw code's as "x_raw".

#include "foundation/Asset.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Texture.h"
#include "graphics/Window.h"

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Side = 1024;
    constexpr int BlockLoads = 4;

    // A hidden window with a context, current, and the TEX file made once
    // by the engine's writer.
    struct Fixture
    {
        Window* window = nullptr;
        std::string path;

        bool Make(benchmark::State& state)
        {
            if (!GraphicsDriver::GetCurrent())
            {
                state.SkipWithError("no OpenGL 2 driver (no display?)");
                return false;
            }
            window = Window::Create("texture", 0, 0, 64, 64, Window::Hidden);
            if (!window || !Context::Create(window))
            {
                state.SkipWithError("no context");
                return false;
            }
            path = "/tmp/quorvane_bench_" + std::to_string(getpid()) + ".tex";
            Texture* texture = Texture::Create(Side, Side, Texture::RGBA, Texture::MipmapsFlag);
            if (!texture)
            {
                state.SkipWithError("no texture");
                return false;
            }
            std::vector<unsigned char> pixels;
            for (int level = 0; level < texture->CountMipmaps(); ++level)
            {
                pixels.resize(static_cast<size_t>(texture->GetMipmapSize(level)));
                for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 31 + level);
                texture->SetPixels(pixels.data(), level);
            }
            const bool saved = texture->Save(path);
            texture->Release();
            if (!saved) state.SkipWithError("cannot write the TEX file");
            return saved;
        }

        ~Fixture()
        {
            if (!path.empty()) std::remove(path.c_str());
            if (window) window->Release();
        }
    };

    // The same bytes with fread: header, then per level its record and its
    // pixels straight into glTexImage2D.
    void RawLoad(const std::string& path, std::vector<unsigned char>& buffer)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) std::abort();
        int header[13];
        if (std::fread(header, 4, 13, file) != 13) std::abort();
        const int count = header[12];
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int level = 0; level < count; ++level)
        {
            int record[3];
            if (std::fread(record, 4, 3, file) != 3) std::abort();
            buffer.resize(static_cast<size_t>(record[2]));
            if (std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size()) std::abort();
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, record[0], record[1], 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         buffer.data());
        }
        std::fclose(file);
        glFinish();
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &name);
    }

    void EngineLoad(const std::string& path)
    {
        Texture* texture = Texture::Load(path, Asset::Unmanaged);
        if (!texture) std::abort();
        glFinish();
        texture->Release();
    }

    void BM_RawFreadTexImage(benchmark::State& state)
    {
        Fixture fixture;
        if (!fixture.Make(state)) return;
        std::vector<unsigned char> buffer;
        for (auto _ : state) RawLoad(fixture.path, buffer);
    }
    BENCHMARK(BM_RawFreadTexImage)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    void BM_TextureLoad(benchmark::State& state)
    {
        Fixture fixture;
        if (!fixture.Make(state)) return;
        for (auto _ : state) EngineLoad(fixture.path);
    }
    BENCHMARK(BM_TextureLoad)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    void BM_TextureLoadRatio(benchmark::State& state)
    {
        Fixture fixture;
        if (!fixture.Make(state)) return;
        std::vector<unsigned char> buffer;
        double rawseconds = 0.0;
        double engineseconds = 0.0;
        for (auto _ : state)
        {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < BlockLoads; ++i) RawLoad(fixture.path, buffer);
            auto end = std::chrono::steady_clock::now();
            rawseconds += std::chrono::duration<double>(end - start).count();

            start = std::chrono::steady_clock::now();
            for (int i = 0; i < BlockLoads; ++i) EngineLoad(fixture.path);
            end = std::chrono::steady_clock::now();
            engineseconds += std::chrono::duration<double>(end - start).count();
        }
        const double loads = static_cast<double>(state.iterations()) * BlockLoads;
        state.counters["raw_ms"] = rawseconds / loads * 1e3;
        state.counters["engine_ms"] = engineseconds / loads * 1e3;
        if (rawseconds > 0.0) state.counters["x_raw"] = engineseconds / rawseconds;
    }
    BENCHMARK(BM_TextureLoadRatio)->Unit(benchmark::kMillisecond)->MinTime(3.0);
}
