// Drawing 1,000 instances of one model's surface (a box of 12 triangles)
// through its OpenGL 2 batch, against raw OpenGL drawing the same instances
// with one uniform and one draw call each, everything bound once. Both end
// with glFinish. Run under an X display (xvfb-run).
//
// The ratio BM_BatchInstances / BM_RawInstances is the batch's overhead per
// draw: uniform handling through the engine's shader, the light entries and
// the material's state.

#include "RawGL.h"

#include "foundation/FileSystem.h"
#include "geometry/Batch.h"
#include "geometry/Surface.h"
#include "geometry/VertexArray.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"
#include "graphics/Shader.h"
#include "graphics/Window.h"

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Instances = 1000;

    // The fourth component of each matrix column carries the instance's colour. The shader copies
    // those four values out, then puts back 0, 0, 0, 1 before multiplying; otherwise the colour
    // would leak into gl_Position.w and distort the boxes.
    const char* Vertex = R"(#version 120
uniform mat4 entitymatrix;
attribute vec3 vertex_position;
varying vec4 colour;
void main()
{
    mat4 m = entitymatrix;
    colour = vec4(m[0][3], m[1][3], m[2][3], m[3][3]);
    m[0][3] = 0.0;
    m[1][3] = 0.0;
    m[2][3] = 0.0;
    m[3][3] = 1.0;
    gl_Position = m * vec4(vertex_position, 1.0);
}
)";
    const char* Fragment = R"(#version 120
varying vec4 colour;
void main() { gl_FragColor = colour; }
)";

    const float Corners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    // Twelve triangles as indices into Corners. The raw path uploads this array as it stands, so
    // its element type has to match the GL_UNSIGNED_SHORT in the draw call.
    const unsigned short Box[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                    3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};

    // The instance matrices: small boxes across the window.
    std::vector<Mat4> Placements()
    {
        std::vector<Mat4> placements(Instances);
        for (int n = 0; n < Instances; ++n)
        {
            Mat4& m = placements[n];
            // Boxes are 0.04 wide and 0.06 apart, 32 to a row, so they don't overlap: instance 33
            // is at column 1 of row 1, x = y = -0.89. The last components hold the colour (1, 0.5,
            // 0.25, 1), the same one BM_BatchInstances passes to AddInstance.
            m.i = Vec4(0.02f, 0, 0, 1);
            m.j = Vec4(0, 0.02f, 0, 0.5f);
            m.k = Vec4(0, 0, 0.02f, 0.25f);
            m.t = Vec4(-0.95f + 0.06f * (n % 32), -0.95f + 0.06f * (n / 32), 0, 1);
        }
        return placements;
    }

    // The surface is created only after window, context and shader have succeeded, so a non-null
    // surface tells the benchmarks that the set-up worked.
    struct Scene
    {
        Window* window = nullptr;
        Shader* shader = nullptr;
        Surface* surface = nullptr;

        bool Make()
        {
            if (!GraphicsDriver::GetCurrent()) return false;
            window = Window::Create("bench", 0, 0, 256, 256, Window::Hidden);
            if (!window || !Context::Create(window)) return false;
            const std::string path = "/tmp/quorvane_bench_draw_" + std::to_string(getpid()) + ".shader";
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before Shader::Load reads it.
            std::ofstream(path) << "@OpenGL2.Vertex\n" << Vertex << "@OpenGL2.Fragment\n" << Fragment;
            shader = Shader::Load(path, Asset::Unmanaged | Asset::LoadQuiet);
            // Removed before the result is checked, so that a failed load doesn't leave the file
            // behind.
            std::remove(path.c_str());
            if (!shader) return false;
            surface = Surface::Create();
            for (const auto& c : Corners) surface->AddVertex(c[0], c[1], c[2]);
            for (int n = 0; n < 36; n += 3) surface->AddTriangle(Box[n], Box[n + 1], Box[n + 2]);
            Material* material = Material::Create();
            material->SetShader(shader);
            surface->SetMaterial(material);
            material->Release();
            return true;
        }
    };

    Scene& GetScene()
    {
        static Scene scene;
        // The static initialiser runs Make once, on the first call. Both benchmarks share the
        // result, and a failure is not tried again.
        static const bool made = scene.Make();
        (void)made;
        return scene;
    }

    void BM_BatchInstances(benchmark::State& state)
    {
        Scene& scene = GetScene();
        if (!scene.surface)
        {
            state.SkipWithError("no OpenGL 2 driver (no display?)");
            return;
        }
        const std::vector<Mat4> placements = Placements();
        const Vec4 colour(1.0f, 0.5f, 0.25f, 1.0f);
        Batch* batch = scene.surface->batch;
        for (auto _ : state)
        {
            // Queueing the instances is part of the measured time; building their matrices is not.
            // Clear follows the draw so that the next iteration queues its 1,000 afresh.
            for (const Mat4& m : placements) batch->AddInstance(nullptr, m, colour, nullptr);
            batch->Draw(nullptr, 0);
            batch->Clear();
            // Blocks until the GL has completed the commands, so the time covers the drawing and
            // not just its submission.
            glFinish();
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * Instances);
    }
    BENCHMARK(BM_BatchInstances)->Unit(benchmark::kMicrosecond);

    void BM_RawInstances(benchmark::State& state)
    {
        if (!GetScene().surface)
        {
            state.SkipWithError("no OpenGL 2 driver (no display?)");
            return;
        }
        const GLuint program = Bench::BuildRawProgram(Vertex, Fragment, {{0, "vertex_position"}});
        const GLint location = glGetUniformLocation(program, "entitymatrix");
        GLuint buffers[2];
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, sizeof(Corners), Corners, GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(Box), Box, GL_STATIC_DRAW);

        std::vector<float> matrices;
        // Flattens each matrix to 16 floats in the order i, j, k, t. With no transpose on upload
        // each of these becomes a column, so i.w arrives as m[0][3] in the shader. Instance 2
        // starts at float 32.
        for (const Mat4& m : Placements())
            for (const Vec4* row : {&m.i, &m.j, &m.k, &m.t}) matrices.insert(matrices.end(), {row->x, row->y, row->z, row->w});
        for (auto _ : state)
        {
            glUseProgram(program);
            glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
            // The null pointer means offset 0 in the buffer bound to GL_ARRAY_BUFFER, so the bind
            // has to come first.
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
            glEnableVertexAttribArray(0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
            for (int n = 0; n < Instances; ++n)
            {
                glUniformMatrix4fv(location, 1, GL_FALSE, &matrices[static_cast<size_t>(n) * 16]);
                glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
            }
            glDisableVertexAttribArray(0);
            glFinish();
        }
        // A program still in use is only marked for deletion, so it is unbound first.
        glUseProgram(0);
        glDeleteBuffers(2, buffers);
        glDeleteProgram(program);
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * Instances);
    }
    BENCHMARK(BM_RawInstances)->Unit(benchmark::kMicrosecond);
}
