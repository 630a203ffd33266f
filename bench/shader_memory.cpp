// Memory of distinct shaders made one after another, each drawn once in one
// window and released, with no frame shown or pixel read in between (a
// game's loading screen making and dropping shaders, say). The heap is read
// right after each release; its low point over each block of 100 shaders
// should stay where it was after the first 1,000.
//
// - Engine: Shader::Create, both stages set, compiled, linked, drawn with
//   DrawRect, released.
// - Raw GL: the same texts as a program made with bare GL calls (shader
//   objects deleted once attached), drawn with glDrawArrays, unbound and
//   deleted; with Arg finish=1 glFinish runs before the deletion. Without it
//   the software renderer keeps each deleted program's compiled code with
//   the queued draws that used it until it flushes the frame on its own:
//   the heap then climbs by about 140 KB a shader and drops back every few
//   hundred shaders.
//
// A shader its disk cache does not have yet is compiled by LLVM, which keeps
// the constants of its code in the context's LLVM context until the window
// goes: about 1 KB a shader then remains (MESA_SHADER_CACHE_DISABLE=true
// shows it; a second run finds the shaders in the cache and stays flat).
//
// Counters: heap_1000_MB (low point of the block ending at shader 1,000, or
// at a fifth of a count below 2,000),
// heap_end_MB (the last block's), rise_MB (the highest block low after
// shader 1,000 less heap_1000_MB). QUORVANE_SHADER_MEMORY_COUNT sets the
// count of shaders. Run under an X display (xvfb-run).

#include "foundation/System.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Shader.h"
#include "graphics/Window.h"
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"

#include "RawGL.h"

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Quorvane;

namespace
{
    constexpr int Size = 16;
    constexpr int Block = 100;
    constexpr int Settle = 1000;

    const char* const VertexText = "#version 120\n"
                                   "uniform mat4 projectionmatrix;\n"
                                   "uniform mat4 drawmatrix;\n"
                                   "uniform vec2 offset;\n"
                                   "uniform vec2 position[4];\n"
                                   "attribute vec3 vertex_position;\n"
                                   "void main() {\n"
                                   "  int corner = int(clamp(vertex_position.x + 0.5, 0.0, 3.0));\n"
                                   "  vec4 placed = drawmatrix * vec4(position[corner], 0.0, 1.0);\n"
                                   "  placed.xy += offset;\n"
                                   "  gl_Position = projectionmatrix * placed;\n"
                                   "}\n";

    // A fragment stage of its own for each number.
    std::string FragmentText(int number)
    {
        return "#version 120\nvoid main() { gl_FragColor = vec4(float(" + std::to_string(number % 256) +
               ") / 255.0, float(" + std::to_string(number / 256 % 256) + ") / 255.0, 1.0, 1.0); }\n";
    }

    int Count(benchmark::State& state)
    {
        const char* count = std::getenv("QUORVANE_SHADER_MEMORY_COUNT");
        const int given = count ? std::atoi(count) : 0;
        return given > 0 ? given : static_cast<int>(state.range(0));
    }

    Context* WindowContext(benchmark::State& state)
    {
        static Context* context = nullptr;
        if (!context && GraphicsDriver::GetCurrent())
        {
            Window* window = Window::Create("shader memory", 0, 0, Size, Size, Window::Hidden);
            if (window) context = Context::Create(window);
        }
        if (!context) state.SkipWithError("no OpenGL 2 driver or window (no display?)");
        return context;
    }

    // The heap's low points by blocks of shaders: Note after each release.
    class HeapLows
    {
    public:
        // The first figure is taken after 1,000 shaders, or a fifth of a
        // count below 2,000.
        explicit HeapLows(int total) : settle(total >= 2 * Settle ? Settle : std::max(Block, total / 5 / Block * Block))
        {
        }

        void Note(int done)
        {
            const long heap = System::GetMemoryUsage();
            low = low < 0 ? heap : std::min(low, heap);
            if (done % Block != 0) return;
            if (done <= settle) first = low;
            else highest = std::max(highest, low);
            last = low;
            if (std::getenv("QUORVANE_SHADER_MEMORY_TRACE"))
                std::fprintf(stderr, "%d shaders: heap low %.2f MB\n", done, low / 1048576.0);
            low = -1;
        }

        void Report(benchmark::State& state) const
        {
            state.counters["heap_1000_MB"] = first / 1048576.0;
            state.counters["heap_end_MB"] = last / 1048576.0;
            state.counters["rise_MB"] = (std::max(highest, first) - first) / 1048576.0;
        }

    private:
        int settle;
        long low = -1, first = -1, last = -1, highest = -1;
    };

    void BM_EngineShadersDrawnAndReleased(benchmark::State& state)
    {
        Context* context = WindowContext(state);
        auto* driver = dynamic_cast<OpenGL2GraphicsDriver*>(GraphicsDriver::GetCurrent());
        if (!context || !driver) return;
        const int total = Count(state);
        for (auto _ : state)
        {
            HeapLows lows(total);
            for (int k = 0; k < total; ++k)
            {
                context->Enable();
                Shader* shader = Shader::Create();
                shader->SetSource(VertexText, Shader::Vertex);
                shader->SetSource(FragmentText(k), Shader::Fragment);
                if (!shader->Compile(Shader::Vertex) || !shader->Compile(Shader::Fragment) || !shader->Link())
                {
                    state.SkipWithError("a shader failed");
                    return;
                }
                driver->SetShader(shader);
                context->DrawRect(0.0f, 0.0f, Size, Size);
                driver->SetShader(nullptr);
                shader->Release();
                lows.Note(k + 1);
            }
            lows.Report(state);
            state.counters["programs"] = driver->CountPrograms();
        }
    }
    BENCHMARK(BM_EngineShadersDrawnAndReleased)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond);

    void BM_RawGLProgramsDrawnAndDeleted(benchmark::State& state)
    {
        Context* context = WindowContext(state);
        if (!context) return;
        const int total = Count(state);
        const bool finish = state.range(1) != 0;
        context->Enable();
        // The four corner numbers in x, as the engine's quad surface has them.
        const float corners[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
        GLuint vertices = 0;
        glGenBuffers(1, &vertices);
        glBindBuffer(GL_ARRAY_BUFFER, vertices);
        glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const float square[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
        for (auto _ : state)
        {
            HeapLows lows(total);
            for (int k = 0; k < total; ++k)
            {
                const GLuint program = Bench::BuildRawProgram(VertexText, FragmentText(k), {{0, "vertex_position"}});
                if (!program)
                {
                    state.SkipWithError("a program failed");
                    break;
                }
                glUseProgram(program);
                glUniformMatrix4fv(glGetUniformLocation(program, "projectionmatrix"), 1, GL_FALSE, identity);
                glUniformMatrix4fv(glGetUniformLocation(program, "drawmatrix"), 1, GL_FALSE, identity);
                glUniform2fv(glGetUniformLocation(program, "position"), 4, square);
                glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
                glUseProgram(0);
                if (finish) glFinish();
                glDeleteProgram(program);
                lows.Note(k + 1);
            }
            lows.Report(state);
        }
        glFinish();
        glDisableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDeleteBuffers(1, &vertices);
    }
    BENCHMARK(BM_RawGLProgramsDrawnAndDeleted)
        ->ArgNames({"shaders", "finish"})
        ->Args({2000, 0})
        ->Args({2000, 1})
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
}
