// A frame with one post effect (the engine's inverting effect): a camera
// renders its (empty) world into its scene buffer, clearing colour and
// depth, and the effect draws the scene inverted into a 512x512 window.
// Against it, plain OpenGL 2.1 doing the same work in the same context: a
// framebuffer object with a colour and a depth texture is cleared, then the
// same shader program draws one rectangle from its colour texture into the
// window. Run under an X display (xvfb-run), from any folder.
//
// BM_PostEffectFrame and BM_RawPostEffectFrame give the absolute figures;
// BM_PostEffectRatio runs both in alternating blocks of frames, so that load
// from other programs falls on both alike, and reports the engine's time per
// frame over the raw loop's as "x_raw".
//
// BM_PostEffectChurnMemory: the window laid out at another size 50 times,
// a frame each, and the effect added and cleared 100,000 times (a frame
// every 1,000, half of them with the effects cleared inside the frame, from
// the camera's post-render hook): "heap_growth" is the process heap after
// it all over the heap before (bytes; flat is near 0, each size's buffers
// gone with it).

#include "RawGL.h"

#include "foundation/Hook.h"
#include "foundation/System.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Vec2.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Shader.h"
#include "graphics/Window.h"
#include "scene/Camera.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <unistd.h>

#include <chrono>
#include <string>

using namespace Quorvane;

namespace
{
    constexpr int Size = 512;
    constexpr int BlockFrames = 5;

    struct Scene
    {
        Window* window = nullptr;
        World* world = nullptr;
        Camera* camera = nullptr;
        Shader* invert = nullptr;
        // The raw loop's objects.
        GLuint program = 0, framebuffer = 0, colour = 0, depth = 0, vertices = 0, indices = 0;
        GLint projection = -1, drawmatrix = -1, position = -1, texcoords = -1;

        bool Make(benchmark::State& state)
        {
            window = Bench::OpenWindow(state, "posteffects", Size);
            if (!window) return false;
            world = World::Create();
            camera = Camera::Create();
            camera->SetClearColor(0.0f, 0.0f, 1.0f, 1.0f);
            invert = Shader::Load("Shaders/PostProcess/Invert.shader", 0);
            if (!invert)
            {
                state.SkipWithError("no inverting effect");
                return false;
            }
            camera->AddPostEffect(invert);
            return MakeRaw();
        }

        // The same shader text, plain GL objects in the window's context.
        bool MakeRaw()
        {
            Context::GetCurrent()->Enable();
            program = Bench::BuildRawProgram(invert->GetSource(0), invert->GetSource(1), {{0, "vertex_position"}});
            if (!program) return false;
            projection = glGetUniformLocation(program, "projectionmatrix");
            drawmatrix = glGetUniformLocation(program, "drawmatrix");
            position = glGetUniformLocation(program, "position");
            texcoords = glGetUniformLocation(program, "texcoords");
            glUseProgram(program);
            glUniform1i(glGetUniformLocation(program, "texture0"), 0);
            glUseProgram(0);

            glGenTextures(1, &colour);
            glBindTexture(GL_TEXTURE_2D, colour);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Size, Size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glGenTextures(1, &depth);
            glBindTexture(GL_TEXTURE_2D, depth);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, Size, Size, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
            glBindTexture(GL_TEXTURE_2D, 0);
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
            const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
            glBindFramebuffer(GL_FRAMEBUFFER, 0);

            // Four corners numbered 0 to 3 in x, two triangles.
            const float corners[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
            const unsigned short order[6] = {0, 1, 2, 0, 2, 3};
            glGenBuffers(1, &vertices);
            glBindBuffer(GL_ARRAY_BUFFER, vertices);
            glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
            glGenBuffers(1, &indices);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(order), order, GL_STATIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            return complete;
        }

        void EngineFrame() { world->Render(); }

        // Clear the scene's buffer, then the effect over the window.
        void RawFrame()
        {
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glViewport(0, 0, Size, Size);
            glDepthMask(GL_TRUE);
            glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_CULL_FACE);
            glUseProgram(program);
            Mat4 ortho;
            ortho.Ortho(0.0f, static_cast<float>(Size), 0.0f, static_cast<float>(Size), -1.0f, 1.0f);
            float m[16];
            Bench::MatrixFloats(ortho, m);
            glUniformMatrix4fv(projection, 1, GL_FALSE, m);
            Bench::MatrixFloats(Mat4(), m);
            glUniformMatrix4fv(drawmatrix, 1, GL_FALSE, m);
            const float s = static_cast<float>(Size);
            const float rect[8] = {0, 0, s, 0, s, s, 0, s};
            const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
            glUniform2fv(position, 4, rect);
            glUniform2fv(texcoords, 4, uv);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, colour);
            glBindBuffer(GL_ARRAY_BUFFER, vertices);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
            glDisableVertexAttribArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            glBindTexture(GL_TEXTURE_2D, 0);
            glUseProgram(0);
        }

        ~Scene()
        {
            if (Context* context = Context::GetCurrent()) context->Enable();
            if (program) glDeleteProgram(program);
            if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
            if (colour) glDeleteTextures(1, &colour);
            if (depth) glDeleteTextures(1, &depth);
            if (vertices) glDeleteBuffers(1, &vertices);
            if (indices) glDeleteBuffers(1, &indices);
            if (world) world->Release();
            if (invert) invert->Release();
            if (window) window->Release();
        }
    };

    void BM_PostEffectFrame(benchmark::State& state)
    {
        Scene scene;
        if (!scene.Make(state)) return;
        for (auto _ : state)
        {
            scene.EngineFrame();
            glFinish();
        }
    }
    BENCHMARK(BM_PostEffectFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    void BM_RawPostEffectFrame(benchmark::State& state)
    {
        Scene scene;
        if (!scene.Make(state)) return;
        Context::GetCurrent()->Enable();
        for (auto _ : state)
        {
            scene.RawFrame();
            glFinish();
        }
    }
    BENCHMARK(BM_RawPostEffectFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    void BM_PostEffectRatio(benchmark::State& state)
    {
        Scene scene;
        if (!scene.Make(state)) return;
        scene.EngineFrame();
        // Each block of plain frames starts in the window's context, which
        // the engine's frames leave for the context of off-screen buffers.
        int rawframes = 0;
        Bench::RatioInAlternatingBlocks(
            state, BlockFrames,
            [&] {
                if (rawframes++ % BlockFrames == 0) Context::GetCurrent()->Enable();
                scene.RawFrame();
            },
            [&] { scene.EngineFrame(); });
    }
    BENCHMARK(BM_PostEffectRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

    void BM_PostEffectChurnMemory(benchmark::State& state)
    {
        Scene scene;
        if (!scene.Make(state)) return;
        static bool clearinframe = false;
        scene.camera->AddHook(Hook::CameraPostRenderHook, +[](Object* camera) {
            if (clearinframe) static_cast<Camera*>(camera)->ClearPostEffects();
        });
        auto churn = [&](int resizes, int cycles) {
            for (int i = 0; i < resizes; ++i)
            {
                scene.window->SetLayout(0, 0, Size - 8 * (i % 16), Size - 4 * (i % 8));
                Context::GetCurrent()->Enable();
                scene.EngineFrame();
            }
            for (int i = 0; i < cycles; ++i)
            {
                scene.camera->AddPostEffect(scene.invert);
                if (i % 1000 == 0)
                {
                    clearinframe = i % 2000 == 0;
                    scene.EngineFrame();
                    clearinframe = false;
                }
                scene.camera->ClearPostEffects();
            }
            scene.camera->AddPostEffect(scene.invert);
            scene.EngineFrame();
            glFinish();
        };
        double growth = 0.0;
        for (auto _ : state)
        {
            churn(4, 2000);
            const int before = System::GetMemoryUsage();
            churn(50, 100000);
            growth = static_cast<double>(System::GetMemoryUsage()) - before;
        }
        state.counters["heap_growth"] = growth;
    }
    BENCHMARK(BM_PostEffectChurnMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
}
