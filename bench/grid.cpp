// The camera's editing grid on an empty world: an orthographic view at zoom
// 10 on 512 x 512 pixels (36 minor tiles of 10 x 10 cells, then the world's
// edges and axes) rendered by the camera, against a plain OpenGL 2.1 loop
// that clears and draws the same tiles and lines with the same shader, one
// matrix and one draw per tile, in the same context. Run under an X display
// (xvfb-run), from any folder.
//
// BM_GridRender and BM_RawGLGrid give the absolute figures, and
// BM_RenderWithoutGrid the camera's render of the empty world alone;
// BM_GridRenderRatio runs both in alternating blocks of frames and reports
// the camera's time per frame over the raw loop's as "x_raw".

#include "RawGL.h"

#include "geometry/Surface.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Shader.h"
#include "graphics/Window.h"
#include "graphics/opengl2/OpenGL2Camera.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
    // Size is both the window's side in pixels and the raw loop's viewport. At zoom 10 the view is
    // 512 / 10 = 51.2 units wide, which takes six 10-unit tiles across and six down, the 36 tiles
    // of the opening text.
    constexpr int Size = 512;
    constexpr float Zoom = 10.0f;
    constexpr int BlockFrames = 10;

    // Holds one benchmark's window, world, camera and raw GL objects. Handles start at null or
    // zero, so the destructor can clean up after Make has stopped at any step.
    struct Scene
    {
        Window* window = nullptr;
        World* world = nullptr;
        OpenGL2Camera* camera = nullptr;
        // The raw loop's objects: the tile's lines and colours, and one line.
        GLuint program = 0, vertices = 0, colours = 0, indices = 0, line = 0;
        GLint entitymatrix = -1, projectioncameramatrix = -1, diffuse = -1, colour = -1;
        int indexcount = 0;
        std::vector<float> tilematrices;
        int tiles = 0;

        // Gives false when a step fails, and the caller must then return without entering its
        // timing loop. The window comes first because the GL calls further down need its context.
        bool Make(benchmark::State& state)
        {
            window = Bench::OpenWindow(state, "grid", Size);
            if (!window) return false;
            world = World::Create();
            camera = dynamic_cast<OpenGL2Camera*>(Camera::Create());
            if (!camera)
            {
                state.SkipWithError("not the OpenGL 2 camera");
                return false;
            }
            camera->SetProjectionMode(Camera::OrthographicProjection);
            camera->SetZoom(Zoom);
            camera->SetPosition(0.05f, 0.05f, -100.0f);
            camera->SetGridMode(true);
            // This render comes before MakeRaw asks the camera for its grid tile. It is also the
            // one camera render BM_RawGLGrid makes, so RawFrame there works with the
            // projectioncameramatrix the camera holds after it.
            world->Render();
            return MakeRaw();
        }

        // Copies the camera's tile mesh into buffers of its own and works out one matrix per tile,
        // so that RawFrame has nothing left to do but set state and draw.
        bool MakeRaw()
        {
            Shader* grid = GraphicsDriver::GetCurrent()->LoadBuiltInShader(GraphicsDriver::GridShader);
            Surface* tile = camera->GetGridTile(OpenGL2Camera::MinorGridTile);
            if (!grid || !tile) return false;
            // Slots 0 and 5 must match the attribute indices RawFrame passes to
            // glVertexAttribPointer.
            program = Bench::BuildRawProgram(grid->GetSource(0), grid->GetSource(1),
                                             {{0, "vertex_position"}, {5, "vertex_color"}});
            if (!program) return false;
            // A uniform the linked program does not use gives -1, and glUniform calls on location
            // -1 are silently ignored.
            entitymatrix = glGetUniformLocation(program, "entitymatrix");
            projectioncameramatrix = glGetUniformLocation(program, "projectioncameramatrix");
            diffuse = glGetUniformLocation(program, "materialcolordiffuse");
            colour = glGetUniformLocation(program, "Color");

            std::vector<float> positions;
            std::vector<unsigned char> bytes;
            for (int v = 0; v < tile->CountVertices(); ++v)
            {
                const Vec3 p = tile->GetVertexPosition(v);
                positions.insert(positions.end(), {p.x, p.y, p.z});
                // White (1, 1, 1, 1) is stored as bytes 0, 0, 0, 255, and black as 255, 255, 255,
                // 255. Alpha is not inverted.
                const Vec4 c = tile->GetVertexColor(v);
                // Stored the engine's way: red, green and blue inverted.
                bytes.insert(bytes.end(),
                             {static_cast<unsigned char>(255 - c.x * 255), static_cast<unsigned char>(255 - c.y * 255),
                              static_cast<unsigned char>(255 - c.z * 255), static_cast<unsigned char>(c.w * 255)});
            }
            // Two bytes per index, which the size passed to glBufferData and the GL_UNSIGNED_SHORT
            // in RawFrame both rely on. Vertex numbers must stay below 65,536.
            std::vector<unsigned short> order;
            for (int i = 0; i < tile->CountIndices(); ++i)
                order.push_back(static_cast<unsigned short>(tile->GetIndice(i)));
            indexcount = static_cast<int>(order.size());
            glGenBuffers(1, &vertices);
            glBindBuffer(GL_ARRAY_BUFFER, vertices);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * 4), positions.data(),
                         GL_STATIC_DRAW);
            glGenBuffers(1, &colours);
            glBindBuffer(GL_ARRAY_BUFFER, colours);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes.size()), bytes.data(), GL_STATIC_DRAW);
            glGenBuffers(1, &indices);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(order.size() * 2), order.data(),
                         GL_STATIC_DRAW);
            glGenBuffers(1, &line);
            glBindBuffer(GL_ARRAY_BUFFER, line);
            // Room for two xyz end points of 4-byte floats, 24 bytes. Null data only reserves the
            // space; RawFrame fills it before each line it draws.
            glBufferData(GL_ARRAY_BUFFER, 6 * 4, nullptr, GL_DYNAMIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

            // The tiles the camera draws, placed the same way.
            const OpenGL2Camera::GridLayout layout = OpenGL2Camera::LayOutGrid(
                Camera::OrthographicProjection, 1.0f, 10, Zoom, camera->GetPosition(true), Size, Size);
            // lastx and lasty are exclusive. The matrices are built once, which holds as long as
            // the camera keeps the position and zoom set in Make.
            for (int q = layout.firstx; q < layout.lastx; ++q)
            {
                for (int f = layout.firsty; f < layout.lasty; ++f)
                {
                    Mat4 m;
                    // The identity matrix for the lines in RawFrame gets the same three w values,
                    // so the shader reads the same there for tiles and lines.
                    m.i.w = m.j.w = m.k.w = 1.0f;
                    m.t = Vec4(q * 10.0f, f * 10.0f, 0.0f, 1.0f);
                    float values[16];
                    Bench::MatrixFloats(m, values);
                    tilematrices.insert(tilematrices.end(), values, values + 16);
                    ++tiles;
                }
            }
            return true;
        }

        void CameraFrame() { world->Render(); }

        // Sets all the state it draws with instead of relying on what the camera's render left,
        // since the two share a context and take turns in BM_GridRenderRatio.
        void RawFrame()
        {
            glViewport(0, 0, Size, Size);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glDisable(GL_DEPTH_TEST);
            glDepthMask(GL_FALSE);
            glDisable(GL_CULL_FACE);
            glUseProgram(program);
            float m[16];
            Bench::MatrixFloats(camera->projectioncameramatrix, m);
            glUniformMatrix4fv(projectioncameramatrix, 1, GL_FALSE, m);
            glUniform4f(diffuse, 1.0f, 1.0f, 1.0f, 1.0f);
            glUniform4f(colour, 1.0f, 1.0f, 1.0f, 1.0f);
            glBindBuffer(GL_ARRAY_BUFFER, vertices);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
            glBindBuffer(GL_ARRAY_BUFFER, colours);
            glEnableVertexAttribArray(5);
            glVertexAttribPointer(5, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
            for (int n = 0; n < tiles; ++n)
            {
                // Each matrix takes 16 floats in the flat array, so tile 2 starts at element 32.
                glUniformMatrix4fv(entitymatrix, 1, GL_FALSE, &tilematrices[static_cast<size_t>(n) * 16]);
                glDrawElements(GL_LINES, indexcount, GL_UNSIGNED_SHORT, nullptr);
            }
            glDisableVertexAttribArray(5);
            // With its array off, attribute 5 takes this constant for every vertex. In the
            // inverted storage, 0, 0, 0, 1 stands for opaque white.
            glVertexAttrib4f(5, 0.0f, 0.0f, 0.0f, 1.0f);
            // Four edges and two axes, each written into one line and drawn.
            glBindBuffer(GL_ARRAY_BUFFER, line);
            // The pointer call records the buffer bound at that moment, so it has to be repeated
            // after binding the line buffer; otherwise attribute 0 would still read the tile's
            // vertices.
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
            Mat4 identity;
            identity.i.w = identity.j.w = identity.k.w = 1.0f;
            Bench::MatrixFloats(identity, m);
            glUniformMatrix4fv(entitymatrix, 1, GL_FALSE, m);
            for (int n = 0; n < 6; ++n)
            {
                const float a = n < 2 ? 512.0f : 0.0f;
                // y from -26 to 26 reaches just past the top and bottom of the view, which lie
                // about 25.6 units from its centre.
                const float ends[6] = {n % 2 ? -a : a, -26.0f, 0.0f, n % 2 ? -a : a, 26.0f, 0.0f};
                glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(ends), ends);
                glDrawArrays(GL_LINES, 0, 2);
            }
            glDisableVertexAttribArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            // Unbinds the program and turns depth testing, depth writes and culling back on, so
            // the next camera render does not inherit the raw loop's settings.
            glUseProgram(0);
            glEnable(GL_DEPTH_TEST);
            glDepthMask(GL_TRUE);
            glEnable(GL_CULL_FACE);
        }

        // GL objects go first, while the window and its context still exist. The zero checks also
        // avoid calling GL when no window was opened and its functions may not be loaded.
        ~Scene()
        {
            for (GLuint buffer : {vertices, colours, indices, line})
                if (buffer) glDeleteBuffers(1, &buffer);
            if (program) glDeleteProgram(program);
            if (world) world->Release();
            if (window) window->Release();
        }
    };

    void BM_GridRender(benchmark::State& state)
    {
        Scene scene;
        if (!scene.Make(state)) return;
        for (auto _ : state)
        {
            scene.CameraFrame();
            // Waits until the GPU is done, so an iteration covers the drawing and not just the
            // queuing of commands.
            glFinish();
        }
        // The number of tiles MakeRaw laid out, not a count taken from the camera's own draws.
        state.counters["tiles"] = scene.tiles;
    }
    BENCHMARK(BM_GridRender)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    // The same render with the grid switched off: what the camera costs
    // without it.
    void BM_RenderWithoutGrid(benchmark::State& state)
    {
        Scene scene;
        if (!scene.Make(state)) return;
        // Switched off only after Make, which turns the grid on and needs its tile. The timed
        // frames all run without it.
        scene.camera->SetGridMode(false);
        for (auto _ : state)
        {
            scene.CameraFrame();
            glFinish();
        }
    }
    BENCHMARK(BM_RenderWithoutGrid)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    void BM_RawGLGrid(benchmark::State& state)
    {
        Scene scene;
        if (!scene.Make(state)) return;
        for (auto _ : state)
        {
            scene.RawFrame();
            glFinish();
        }
        state.counters["tiles"] = scene.tiles;
    }
    BENCHMARK(BM_RawGLGrid)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    void BM_GridRenderRatio(benchmark::State& state)
    {
        Scene scene;
        if (!scene.Make(state)) return;
        // The raw loop is passed first and the camera second, the order behind a ratio of camera
        // time over raw time. With short blocks in turn, a slow drift in machine speed falls on
        // both sides alike.
        Bench::RatioInAlternatingBlocks(
            state, BlockFrames, [&] { scene.RawFrame(); }, [&] { scene.CameraFrame(); });
    }
    BENCHMARK(BM_GridRenderRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);
}
