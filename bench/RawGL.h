#pragma once

// What the rendering benchmarks share: a window to render into, GL programs
// and matrices for the plain side (built with bare GL calls, as an
// application without the engine would), and the ratio of the two sides
// timed in alternating blocks of frames.

#include "foundation/math/Mat4.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Window.h"

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>

namespace Quorvane::Bench
{
    // A program of one vertex and one fragment stage, with each named
    // attribute bound to its location before linking; 0 when it does not
    // link.
    inline GLuint BuildRawProgram(const std::string& vertex, const std::string& fragment,
                                  std::initializer_list<std::pair<GLuint, const char*>> attributes)
    {
        const GLuint program = glCreateProgram();
        const std::string* texts[2] = {&vertex, &fragment};
        const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
        for (int stage = 0; stage < 2; ++stage)
        {
            const GLuint shader = glCreateShader(kinds[stage]);
            const char* source = texts[stage]->c_str();
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            glDeleteShader(shader);
        }
        for (const auto& attribute : attributes) glBindAttribLocation(program, attribute.first, attribute.second);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked) return program;
        glDeleteProgram(program);
        return 0;
    }

    // A hidden size x size window with a context, run from the engine's
    // assets folder (shaders load by relative paths); null, with the
    // benchmark skipped, when there is no display or no assets.
    inline Window* OpenWindow(benchmark::State& state, const std::string& title, int size)
    {
        if (chdir(QUORVANE_ASSETS_DIR) != 0 || !GraphicsDriver::GetCurrent())
        {
            state.SkipWithError("no OpenGL 2 driver (no display?) or no assets");
            return nullptr;
        }
        Window* window = Window::Create(title, 0, 0, size, size, Window::Hidden);
        if (!window || !Context::Create(window))
        {
            state.SkipWithError("no context");
            return nullptr;
        }
        return window;
    }

    // The matrix's rows as the sixteen floats GL takes.
    inline void MatrixFloats(const Mat4& m, float out[16])
    {
        const Vec4* rows[4] = {&m.i, &m.j, &m.k, &m.t};
        for (int r = 0; r < 4; ++r)
        {
            out[4 * r + 0] = rows[r]->x;
            out[4 * r + 1] = rows[r]->y;
            out[4 * r + 2] = rows[r]->z;
            out[4 * r + 3] = rows[r]->w;
        }
    }

    // Runs frames of the plain side, then of the engine, in blocks of the
    // given number of frames each iteration (each block waits for the GPU),
    // and reports the engine's time over the plain side's as "x_raw".
    template <typename Raw, typename Engine>
    void RatioInAlternatingBlocks(benchmark::State& state, int frames, Raw raw, Engine engine)
    {
        using Clock = std::chrono::steady_clock;
        double rawseconds = 0.0, engineseconds = 0.0;
        for (auto _ : state)
        {
            auto start = Clock::now();
            for (int i = 0; i < frames; ++i) raw();
            glFinish();
            rawseconds += std::chrono::duration<double>(Clock::now() - start).count();

            start = Clock::now();
            for (int i = 0; i < frames; ++i) engine();
            glFinish();
            engineseconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        state.counters["x_raw"] = rawseconds > 0.0 ? engineseconds / rawseconds : 0.0;
    }
}
