// 4,096 boxes (one surface, one material) rendered per frame by a camera
// through the world (octree gathering, culling, entity drawing, batches) and
// by a plain OpenGL 2.1 loop with the same shader and one draw per box, in
// the same context. Run under an X display (xvfb-run), from any folder.
//
// BM_WorldRender and BM_RawGL give the absolute figures; BM_WorldRenderRatio
// runs both in alternating blocks of frames, so that load from other
// programs falls on both alike, and reports the world's time per frame over
// the raw loop's as "x_raw".

#include "RawGL.h"

#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "geometry/Batch.h"
#include "geometry/Surface.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"
#include "graphics/Shader.h"
#include "graphics/Window.h"
#include "scene/Camera.h"
#include "scene/Entity.h"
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
    constexpr int Size = 256;
    constexpr int Side = 16;
    constexpr int Boxes = Side * Side * Side;
    // In BM_WorldRenderRatio one iteration is 5 raw frames and then 5 world frames, so its time
    // column covers ten frames, not one.
    constexpr int BlockFrames = 5;

    // What a renderer's batch does for a surface: the surface and its
    // material enabled once, then one matrix and one draw per instance.
    class BoxBatch : public Batch
    {
    public:
        // Draws the instances from first up to, but not including, count. Each costs one matrix
        // upload and one draw call, the same pair RawFrame issues per box, so the two sides differ
        // in the work around the draws.
        void Draw(Camera*, int first) override
        {
            surface->Enable(0);
            GLint program = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            // Asks GL for the program that is current, so this must follow Enable. The batch then
            // needs no knowledge of the material's shader, at the price of one lookup per Draw
            // rather than one per box.
            const GLint location = glGetUniformLocation(static_cast<GLuint>(program), "entitymatrix");
            float m[16];
            for (int index = first; index < count; ++index)
            {
                Bench::MatrixFloats(matrices[static_cast<size_t>(index)], m);
                glUniformMatrix4fv(location, 1, GL_FALSE, m);
                surface->Draw();
            }
            surface->Disable();
        }
    };

    // A box that adds itself to its surface's batch when drawn.
    class Box : public Entity
    {
    public:
        // The box keeps a plain pointer to the shared surface and does not release it; the Scene
        // does, after the world is gone.
        explicit Box(Surface* shared) : surface(shared)
        {
            renderable = true;
            AdjustRenderableCount(1);
        }
        std::string GetClassName() override { return "Box"; }
        // Boxes cannot be duplicated: Copy and Instance both give null.
        Entity* Copy(bool) override { return nullptr; }
        Entity* Instance(bool) override { return nullptr; }
        void UpdateAABB(int mask) override
        {
            // The local box is set here, so its bit is cleared before the base class sees the
            // mask, and the global bit is added because global bounds follow from local ones.
            // Local, global and recursive together reach the base as global and recursive; a mask
            // without the local bit passes through unchanged.
            if (mask & LocalAABB)
            {
                localaabb = AABB(Vec3(-0.5f), Vec3(0.5f));
                mask = (mask & ~LocalAABB) | GlobalAABB;
            }
            Entity::UpdateAABB(mask);
        }
        void Draw(Camera* camera, bool recursive, bool sorted) override
        {
            // The colour is the one MakeRaw writes into its own matrices. The GL draw itself comes
            // later, in BoxBatch::Draw.
            surface->batch->AddInstance(camera, mat, Vec4(0.2f, 0.8f, 0.4f, 1.0f), this);
            Entity::Draw(camera, recursive, sorted);
        }
        Surface* surface;
    };

    Vec3 BoxPosition(int n)
    {
        // x runs fastest, then y, then z. Box 273 gives x = 1, y = 1, z = 1, so it stands at
        // (-13.5, -13.5, 22). Centres span -15.5 to 14.5 across and 20 to 50 in depth, two units
        // apart.
        const int x = n % Side, y = (n / Side) % Side, z = n / (Side * Side);
        return Vec3((x - Side / 2) * 2.0f + 0.5f, (y - Side / 2) * 2.0f + 0.5f, 20.0f + z * 2.0f);
    }

    // Holds both sides of the comparison, so that they share one context, one camera and one set
    // of box positions. Make has to return true before either kind of frame is run.
    struct Scene
    {
        Window* window = nullptr;
        World* world = nullptr;
        Camera* camera = nullptr;
        Surface* surface = nullptr;
        Material* material = nullptr;
        // The raw loop's objects.
        GLuint program = 0, vertices = 0, indices = 0;
        // -1 is GL's location for a uniform that does not exist, and uploads to it are ignored.
        GLint entitymatrix = -1, projectioncameramatrix = -1, diffuse = -1;
        int indexcount = 0;
        std::vector<float> matrices;

        bool Make(benchmark::State& state)
        {
            window = Bench::OpenWindow(state, "camera", Size);
            // OpenWindow has already marked the benchmark as skipped.
            if (!window) return false;
            world = World::Create();
            camera = Camera::Create();
            camera->SetFOV(100.0f);
            surface = camera->solidbox->Copy();
            BoxBatch* batch = new BoxBatch();
            batch->surface = surface;
            // The surface's former batch is deleted before its pointer is overwritten. The new one
            // must be in place before the first render, since Box::Draw reaches it through the
            // surface.
            delete surface->batch;
            surface->batch = batch;
            material = Material::Create();
            Shader* solid = GraphicsDriver::GetCurrent()->LoadBuiltInShader(GraphicsDriver::SolidShader);
            material->SetShader(solid);
            surface->SetMaterial(material);
            for (int n = 0; n < Boxes; ++n)
            {
                Box* box = new Box(surface);
                // The order matters: the position first, then the bounds that depend on it, then
                // the place in the octree.
                box->SetPosition(BoxPosition(n));
                box->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB | Entity::RecursiveAABB);
                box->UpdateOctree(false);
            }
            return MakeRaw(solid);
        }

        // The same shader text, the same box, plain GL objects.
        bool MakeRaw(Shader* solid)
        {
            if (!solid) return false;
            // Locations 0 and 3 are fixed before linking, so RawFrame can use the plain numbers.
            program = Bench::BuildRawProgram(solid->GetSource(0), solid->GetSource(1),
                                             {{0, "vertex_position"}, {3, "vertex_color"}});
            if (!program) return false;
            entitymatrix = glGetUniformLocation(program, "entitymatrix");
            projectioncameramatrix = glGetUniformLocation(program, "projectioncameramatrix");
            diffuse = glGetUniformLocation(program, "materialcolordiffuse");
            std::vector<float> positions;
            for (int v = 0; v < surface->CountVertices(); ++v)
            {
                const Vec3 p = surface->GetVertexPosition(v);
                positions.insert(positions.end(), {p.x, p.y, p.z});
            }
            std::vector<unsigned short> order;
            for (int i = 0; i < surface->CountIndices(); ++i)
                order.push_back(static_cast<unsigned short>(surface->GetIndice(i)));
            indexcount = static_cast<int>(order.size());
            glGenBuffers(1, &vertices);
            glBindBuffer(GL_ARRAY_BUFFER, vertices);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * 4), positions.data(), GL_STATIC_DRAW);
            glGenBuffers(1, &indices);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(order.size() * 2), order.data(),
                         GL_STATIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            matrices.resize(static_cast<size_t>(Boxes) * 16);
            for (int n = 0; n < Boxes; ++n)
            {
                Mat4 m;
                const Vec3 p = BoxPosition(n);
                m.t = Vec4(p.x, p.y, p.z, 1.0f);
                // The w of the first three rows carries the colour, landing in floats 3, 7 and 11
                // of the upload, while the position takes floats 12 to 14.
                m.i.w = 0.2f;
                m.j.w = 0.8f;
                m.k.w = 0.4f;
                Bench::MatrixFloats(m, &matrices[static_cast<size_t>(n) * 16]);
            }
            return true;
        }

        void WorldFrame() { world->Render(); }

        // The camera's projection, the clear and the state the camera sets,
        // then the boxes.
        void RawFrame()
        {
            glViewport(0, 0, Size, Size);
            glEnable(GL_DEPTH_TEST);
            // Depth writes must be on before the clear, because glClear obeys the depth mask.
            glDepthMask(GL_TRUE);
            glDepthFunc(GL_LEQUAL);
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CW);
            glDepthRange(1.0, 0.1);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glUseProgram(program);
            float m[16];
            // Taken from the engine's camera so that both sides project alike; each benchmark
            // renders a world frame before its first raw one.
            Bench::MatrixFloats(camera->projectioncameramatrix, m);
            glUniformMatrix4fv(projectioncameramatrix, 1, GL_FALSE, m);
            glUniform4f(diffuse, 1.0f, 1.0f, 1.0f, 1.0f);
            glBindBuffer(GL_ARRAY_BUFFER, vertices);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
            // Array 3 is not enabled, so this one value serves every vertex.
            glVertexAttrib4f(3, 0.0f, 0.0f, 0.0f, 1.0f);
            for (int n = 0; n < Boxes; ++n)
            {
                glUniformMatrix4fv(entitymatrix, 1, GL_FALSE, &matrices[static_cast<size_t>(n) * 16]);
                glDrawElements(GL_TRIANGLES, indexcount, GL_UNSIGNED_SHORT, nullptr);
            }
            // World frames follow in the same context, so the bindings made here are undone.
            glDisableVertexAttribArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            glUseProgram(0);
        }

        // Make can stop partway, hence the tests. GL objects go while the window still exists, and
        // the world goes before the surface its boxes point to.
        ~Scene()
        {
            if (program) glDeleteProgram(program);
            if (vertices) glDeleteBuffers(1, &vertices);
            if (indices) glDeleteBuffers(1, &indices);
            if (world) world->Release();
            if (surface) surface->Release();
            if (material) material->Release();
            if (window) window->Release();
        }
    };

    // The measured frame, kept out of line for callgrind's
    // --toggle-collect ('*MeasuredFrame*').
    __attribute__((noinline)) void MeasuredFrame(Scene& scene) { scene.WorldFrame(); }

    void BM_WorldRender(benchmark::State& state)
    {
        Scene scene;
        if (!scene.Make(state)) return;
        // The first frame makes what the later ones reuse (shaders, the
        // batch's storage).
        scene.WorldFrame();
        // Waits for the first frame's GPU work, which would otherwise be counted in the first
        // timed one.
        glFinish();
        for (auto _ : state)
        {
            MeasuredFrame(scene);
            glFinish();
        }
        state.counters["drawcalls"] = scene.world->drawcalls;
    }
    BENCHMARK(BM_WorldRender)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    void BM_RawGL(benchmark::State& state)
    {
        Scene scene;
        if (!scene.Make(state)) return;
        scene.WorldFrame();
        for (auto _ : state)
        {
            scene.RawFrame();
            glFinish();
        }
    }
    BENCHMARK(BM_RawGL)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    void BM_WorldRenderRatio(benchmark::State& state)
    {
        Scene scene;
        if (!scene.Make(state)) return;
        scene.WorldFrame();
        // The raw side must come first: the helper divides the second side's time by the first's.
        // Blocks of 2 ms raw and 3 ms world give 1.5.
        Bench::RatioInAlternatingBlocks(
            state, BlockFrames, [&] { scene.RawFrame(); }, [&] { scene.WorldFrame(); });
        state.counters["drawcalls"] = scene.world->drawcalls;
    }
    BENCHMARK(BM_WorldRenderRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);
}
