// 10,000 filled rectangles drawn through the engine's 2D path
// (Context::DrawRect) against the same quads drawn with raw OpenGL in the
// same context. Run under an X display (xvfb-run).
//
// The raw loop is the plainest code doing the same work per rectangle: one
// small program, the rectangle as a uniform, one draw of a four-corner
// buffer per quad. BM_RawGLBatched draws all quads with a single call, the
// floor no per-call interface reaches. BM_DrawRectRatio alternates blocks of
// engine and raw frames, so that load from other programs falls on both
// alike, and reports the engine's time over the raw per-quad loop's as
// "x_raw".

#include "RawGL.h"

#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Shader.h"
#include "graphics/Window.h"

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <chrono>
#include <unistd.h>
#include <vector>

using namespace Quorvane;

namespace
{
    // Width and Height set the window size and also the size uniform of the raw program, so both
    // sides map pixels the same way.
    constexpr int Width = 1024;
    constexpr int Height = 768;
    constexpr int Rects = 10000;

    // The remainder stays in 0..1007 for x and 0..751 for y, so an 8-pixel rectangle ends by 1015
    // and 759, inside the window. Rectangle 100 lands at x = 3700 % 1008 = 676 and y = 5300 % 752
    // = 36. Both sides take their places from these two functions.
    float RectX(int i) { return static_cast<float>((i * 37) % (Width - 16)); }
    float RectY(int i) { return static_cast<float>((i * 53) % (Height - 16)); }

    // Returns a window that the caller must release, or null once the benchmark has been marked as
    // skipped; a caller that gets null just returns.
    Window* MakeEngineWindow(benchmark::State& state)
    {
        // The || means the driver is only asked for after the directory change has succeeded;
        // either failure gives the same message.
        if (chdir(QUORVANE_ASSETS_DIR) != 0 || !GraphicsDriver::GetCurrent())
        {
            state.SkipWithError("no OpenGL 2 driver (no display?)");
            return nullptr;
        }
        Window* window = Window::Create("drawing", 0, 0, Width, Height, Window::Hidden);
        // The created context is not kept here: callers get it back with GetContext on the window.
        if (window && Context::Create(window)) return window;
        if (window) window->Release();
        state.SkipWithError("no context");
        return nullptr;
    }

    void EngineFrame(Context* context)
    {
        for (int i = 0; i < Rects; ++i) context->DrawRect(RectX(i), RectY(i), 8, 8);
        // Waits until GL has completed the drawing, so the measured time covers the work itself
        // and not just the queuing of calls. The raw frames end the same way.
        glFinish();
    }

    // The raw side: a program placing a unit quad by a uniform rectangle in
    // pixels, and the quad's corners in a buffer.
    struct RawQuads
    {
        // Zero marks an object not yet made, which the destructor skips; GL ignores a uniform set
        // at location -1.
        GLuint program = 0;
        GLuint corners = 0;
        GLuint batch = 0;
        GLint rect = -1;
        GLint color = -1;
        GLint size = -1;

        // Needs a current GL context. The buffers are made even when the program is 0, and the
        // destructor frees whatever exists.
        bool Make()
        {
            // Turns pixels with the origin at the top left into clip space: (0, 0) becomes (-1,
            // 1), (512, 384) becomes (0, 0) and (1024, 768) becomes (1, -1).
            const char* vertex = "#version 120\n"
                                 "uniform vec4 rect; uniform vec2 size; attribute vec2 corner;\n"
                                 "void main() { vec2 p = rect.xy + corner * rect.zw;\n"
                                 "  gl_Position = vec4(p.x / size.x * 2.0 - 1.0, 1.0 - p.y / size.y * 2.0, 0.0, 1.0); }\n";
            const char* fragment = "#version 120\nuniform vec4 color; void main() { gl_FragColor = color; }\n";
            // Attribute 0 is the index Begin enables and points at the buffer.
            program = Bench::BuildRawProgram(vertex, fragment, {{0, "corner"}});
            rect = glGetUniformLocation(program, "rect");
            color = glGetUniformLocation(program, "color");
            size = glGetUniformLocation(program, "size");
            // The corners run around the edge of the square, the order the triangle fan in Frame
            // needs.
            const float quad[8] = {0, 0, 1, 0, 1, 1, 0, 1};
            glGenBuffers(1, &corners);
            glBindBuffer(GL_ARRAY_BUFFER, corners);
            glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
            // Every quad as two triangles in pixels, for the single draw.
            std::vector<float> all;
            for (int i = 0; i < Rects; ++i)
            {
                const float x = RectX(i), y = RectY(i);
                // Splits the quad along the diagonal from corner 0 to corner 2. For rectangle 1,
                // at (37, 53), corner 2 gives (45, 61).
                for (int k : {0, 1, 2, 0, 2, 3})
                {
                    all.push_back(x + quad[k * 2] * 8);
                    all.push_back(y + quad[k * 2 + 1] * 8);
                }
            }
            glGenBuffers(1, &batch);
            glBindBuffer(GL_ARRAY_BUFFER, batch);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(all.size() * sizeof(float)), all.data(),
                         GL_STATIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            return program != 0;
        }

        // Sets everything but rect, which each caller must set before drawing. The program has to
        // be in use before its uniforms are set.
        void Begin(GLuint buffer)
        {
            glUseProgram(program);
            glUniform2f(size, Width, Height);
            glUniform4f(color, 1.0f, 1.0f, 1.0f, 1.0f);
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glEnableVertexAttribArray(0);
            // Records the buffer bound at this moment, so the bind must come first; the null
            // pointer then means offset 0 in that buffer, with pairs of floats tightly packed.
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        }

        // Undoes the bindings of Begin, so that engine frames drawn between raw ones do not meet
        // them.
        void End()
        {
            glDisableVertexAttribArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glUseProgram(0);
        }

        void Frame()
        {
            Begin(corners);
            for (int i = 0; i < Rects; ++i)
            {
                glUniform4f(rect, RectX(i), RectY(i), 8.0f, 8.0f);
                glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
            }
            End();
            glFinish();
        }

        void BatchedFrame()
        {
            Begin(batch);
            // The batch already holds pixel positions, so origin 0 and scale 1 make the shader's
            // rectangle step leave them unchanged.
            glUniform4f(rect, 0.0f, 0.0f, 1.0f, 1.0f);
            glDrawArrays(GL_TRIANGLES, 0, Rects * 6);
            End();
            glFinish();
        }

        // Deletes GL objects, so the context must still be there: the benchmarks keep this object
        // in an inner block that closes before the window is released.
        ~RawQuads()
        {
            if (program) glDeleteProgram(program);
            if (corners) glDeleteBuffers(1, &corners);
            if (batch) glDeleteBuffers(1, &batch);
        }
    };

    void BM_EngineDrawRect(benchmark::State& state)
    {
        Window* window = MakeEngineWindow(state);
        if (!window) return;
        Context* context = window->GetContext();
        for (auto _ : state) EngineFrame(context);
        state.SetItemsProcessed(state.iterations() * Rects);
        window->Release();
    }
    BENCHMARK(BM_EngineDrawRect)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    void BM_RawGLQuads(benchmark::State& state)
    {
        Window* window = MakeEngineWindow(state);
        if (!window) return;
        {
            RawQuads raw;
            // After an error set before the loop, the library runs the loop zero times, so no
            // frame is drawn with a missing program.
            if (!raw.Make()) state.SkipWithError("raw program did not link");
            for (auto _ : state) raw.Frame();
            state.SetItemsProcessed(state.iterations() * Rects);
        }
        window->Release();
    }
    BENCHMARK(BM_RawGLQuads)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    void BM_RawGLBatched(benchmark::State& state)
    {
        Window* window = MakeEngineWindow(state);
        if (!window) return;
        {
            RawQuads raw;
            if (!raw.Make()) state.SkipWithError("raw program did not link");
            for (auto _ : state) raw.BatchedFrame();
            state.SetItemsProcessed(state.iterations() * Rects);
        }
        window->Release();
    }
    BENCHMARK(BM_RawGLBatched)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    // One iteration: a raw frame and an engine frame in the same context.
    void BM_DrawRectRatio(benchmark::State& state)
    {
        Window* window = MakeEngineWindow(state);
        if (!window) return;
        Context* context = window->GetContext();
        {
            RawQuads raw;
            if (!raw.Make()) state.SkipWithError("raw program did not link");
            double rawseconds = 0.0;
            double engineseconds = 0.0;
            double batchedseconds = 0.0;
            // Each pass also draws a batched frame, so the time the library reports is the sum of
            // three frames; the counters give them separately. Every frame ends with glFinish,
            // which keeps its work out of the next one's timing.
            for (auto _ : state)
            {
                auto start = std::chrono::steady_clock::now();
                raw.Frame();
                auto end = std::chrono::steady_clock::now();
                rawseconds += std::chrono::duration<double>(end - start).count();

                start = std::chrono::steady_clock::now();
                EngineFrame(context);
                end = std::chrono::steady_clock::now();
                engineseconds += std::chrono::duration<double>(end - start).count();

                start = std::chrono::steady_clock::now();
                raw.BatchedFrame();
                end = std::chrono::steady_clock::now();
                batchedseconds += std::chrono::duration<double>(end - start).count();
            }
            // Each kind of frame runs once per iteration, so this one count divides all three
            // totals: 2 seconds over 100 iterations is 20 ms.
            const auto frames = static_cast<double>(state.iterations());
            state.counters["raw_ms"] = rawseconds / frames * 1e3;
            state.counters["engine_ms"] = engineseconds / frames * 1e3;
            state.counters["batched_ms"] = batchedseconds / frames * 1e3;
            // A ratio of total times: 3 s for the engine against 2 s raw gives 1.5. With a zero
            // divisor the counter is left out.
            if (rawseconds > 0.0) state.counters["x_raw"] = engineseconds / rawseconds;
            if (batchedseconds > 0.0) state.counters["x_batched"] = engineseconds / batchedseconds;
        }
        window->Release();
    }
    BENCHMARK(BM_DrawRectRatio)->Unit(benchmark::kMillisecond)->MinTime(3.0);
}
