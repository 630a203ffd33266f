// Frames of a 1024x768 window that are cleared (colour and depth) and
// presented, through an engine context against a bare GLFW window with its
// own OpenGL context making the same calls. Run under an X display
// (xvfb-run).
//
// BM_RawGLFWClearSwap and BM_ContextClearSync give the absolute figures with
// a visible window each. BM_ClearSyncRatio runs both loops in alternating
// blocks of frames, so that load from other programs falls on both alike, and
// reports the engine's time per frame over the raw loop's as "x_raw".

#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Window.h"
#include "platform/WindowSystem.h"

#include <benchmark/benchmark.h>

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>

using namespace Quorvane;

namespace
{
    constexpr int Width = 1024;
    constexpr int Height = 768;
    constexpr int BlockFrames = 25;

    // A bare window with the hints the engine's windows get.
    GLFWwindow* MakeRawWindow(bool visible)
    {
        if (!WindowSystem::Startup()) return nullptr;
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
        glfwWindowHint(GLFW_DEPTH_BITS, 24);
        glfwWindowHint(GLFW_STENCIL_BITS, 8);
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
        GLFWwindow* window = glfwCreateWindow(Width, Height, "raw", nullptr, nullptr);
        glfwDefaultWindowHints();
        if (!window) return nullptr;
        glfwMakeContextCurrent(window);
        glfwSwapInterval(0);
        glViewport(0, 0, Width, Height);
        glDepthMask(GL_TRUE);
        return window;
    }

    void RawFrame(GLFWwindow* window)
    {
        glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glfwSwapBuffers(window);
    }

    // An engine window with its context; null (and a skip) without a display.
    Window* MakeEngineWindow(benchmark::State& state, bool visible)
    {
        if (!GraphicsDriver::GetCurrent())
        {
            state.SkipWithError("no OpenGL 2 driver (no display?)");
            return nullptr;
        }
        Window* window = Window::Create("engine", 0, 0, Width, Height, visible ? 0 : Window::Hidden);
        if (window && Context::Create(window)) return window;
        if (window) window->Release();
        state.SkipWithError("no context");
        return nullptr;
    }

    void EngineFrame(Context* context)
    {
        context->Clear(Buffer::ClearColor | Buffer::ClearDepth);
        context->Sync(false);
    }

    void BM_RawGLFWClearSwap(benchmark::State& state)
    {
        GLFWwindow* window = MakeRawWindow(true);
        if (!window)
        {
            state.SkipWithError("no OpenGL window (no display?)");
            return;
        }
        for (auto _ : state) RawFrame(window);
        glFinish();
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(window);
    }
    BENCHMARK(BM_RawGLFWClearSwap)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

    void BM_ContextClearSync(benchmark::State& state)
    {
        Window* window = MakeEngineWindow(state, true);
        if (!window) return;
        Context* context = window->GetContext();
        context->SetColor(0.2f, 0.4f, 0.6f, 1.0f);
        for (auto _ : state) EngineFrame(context);
        glFinish();
        window->Release();
    }
    BENCHMARK(BM_ContextClearSync)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

    // One iteration: a block of raw frames and a block of engine frames. Both
    // windows are hidden: two 1024x768 windows on the screen would overlap,
    // and the one underneath would present fewer pixels.
    void BM_ClearSyncRatio(benchmark::State& state)
    {
        Window* window = MakeEngineWindow(state, false);
        if (!window) return;
        Context* context = window->GetContext();
        context->SetColor(0.2f, 0.4f, 0.6f, 1.0f);
        GLFWwindow* raw = MakeRawWindow(false);
        if (!raw)
        {
            window->Release();
            state.SkipWithError("no OpenGL window");
            return;
        }
        double rawseconds = 0.0;
        double engineseconds = 0.0;
        for (auto _ : state)
        {
            glfwMakeContextCurrent(raw);
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < BlockFrames; ++i) RawFrame(raw);
            glFinish();
            auto end = std::chrono::steady_clock::now();
            rawseconds += std::chrono::duration<double>(end - start).count();

            start = std::chrono::steady_clock::now();
            for (int i = 0; i < BlockFrames; ++i) EngineFrame(context);
            glFinish();
            end = std::chrono::steady_clock::now();
            engineseconds += std::chrono::duration<double>(end - start).count();
        }
        const double frames = static_cast<double>(state.iterations()) * BlockFrames;
        state.counters["raw_us"] = rawseconds / frames * 1e6;
        state.counters["engine_us"] = engineseconds / frames * 1e6;
        if (rawseconds > 0.0) state.counters["x_raw"] = engineseconds / rawseconds;
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(raw);
        window->Release();
    }
    BENCHMARK(BM_ClearSyncRatio)->Unit(benchmark::kMillisecond)->MinTime(3.0);
}
