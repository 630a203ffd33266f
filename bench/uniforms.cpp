// Setting a shader's float uniform to a value it already holds, 10,000 times:
// through the engine (OpenGL2Shader::SetFloat, whose uniform skips unchanged
// values) against raw glUniform1f calls on the same program. Run under an X
// display (xvfb-run).

#include "foundation/FileSystem.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Shader.h"
#include "graphics/Window.h"
#include "graphics/opengl2/OpenGL2Shader.h"

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <cstdio>
#include <fstream>

using namespace Quorvane;

namespace
{
    // Item counts are iterations times this number, so the reported rate is per single set and not
    // per iteration.
    constexpr int Sets = 10000;

    // The objects both benchmarks share; a member stays null when its step, or one before it,
    // failed.
    struct Setup
    {
        Window* window = nullptr;
        Context* context = nullptr;
        Shader* shader = nullptr;
    };

    Setup& Get()
    {
        // A function-local static runs its initialiser once, on the first call, so both benchmarks
        // use the same context and program.
        static Setup setup = [] {
            Setup made;
            made.window = Window::Create("uniforms", 0, 0, 64, 64, Window::Hidden);
            if (made.window) made.context = Context::Create(made.window);
            const std::string path = "/tmp/quorvane_bench_uniforms.shader";
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before Shader::Load opens it. The fragment stage reads gloss because
            // a GL compiler may drop a uniform nothing uses.
            std::ofstream(path) << "@OpenGL2.Vertex\n#version 120\nattribute vec3 vertex_position;\n"
                                   "void main() { gl_Position = vec4(vertex_position, 1.0); }\n"
                                   "@OpenGL2.Fragment\n#version 120\nuniform float gloss;\n"
                                   "void main() { gl_FragColor = vec4(gloss); }\n";
            if (made.context) made.shader = Shader::Load(path, Asset::Unmanaged);
            std::remove(path.c_str());
            return made;
        }();
        return setup;
    }

    void BM_EngineSetFloatUnchanged(benchmark::State& state)
    {
        Shader* shader = Get().shader;
        if (!shader)
        {
            state.SkipWithError("no display or shader");
            return;
        }
        for (auto _ : state)
        {
            // DoNotOptimize uses each result, so the compiler cannot discard it.
            for (int n = 0; n < Sets; ++n) benchmark::DoNotOptimize(shader->SetFloat("gloss", 0.5f));
        }
        state.SetItemsProcessed(state.iterations() * Sets);
    }
    BENCHMARK(BM_EngineSetFloatUnchanged);

    void BM_RawUniform1f(benchmark::State& state)
    {
        // A null shader casts to null as well, so one test covers both a failed setup and a shader
        // of another back end.
        auto* shader = dynamic_cast<OpenGL2Shader*>(Get().shader);
        if (!shader)
        {
            state.SkipWithError("no display or shader");
            return;
        }
        const GLuint program = shader->GetProgram();
        // glUniform1f writes to the program in use, so this has to come before the timed loop.
        glUseProgram(program);
        const GLint location = glGetUniformLocation(program, "gloss");
        for (auto _ : state)
        {
            for (int n = 0; n < Sets; ++n) glUniform1f(location, 0.5f);
            // Waits inside the timed loop until GL has carried out the calls, so work still queued
            // counts towards the iteration.
            glFinish();
        }
        state.SetItemsProcessed(state.iterations() * Sets);
    }
    BENCHMARK(BM_RawUniform1f);
}
