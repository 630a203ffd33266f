#pragma once

// Helpers of the camera rendering tests: a fixture with a window, a world
// and an OpenGL 2 camera, an entity that draws one surface in one colour
// through a small batch of its own, and surfaces to give it.

#include "OpenGL2Testing.h"

#include "geometry/Batch.h"
#include "geometry/Surface.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Buffer.h"
#include "graphics/Shader.h"
#include "graphics/opengl2/OpenGL2Camera.h"
#include "scene/Camera.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <unistd.h>

#include <memory>

namespace Quorvane::Testing
{
    // Draws its instances with the engine's solid shader, one draw each.
    class SolidBatch : public Batch
    {
    public:
        void Draw(Camera*, int first) override
        {
            GraphicsDriver* driver = GraphicsDriver::GetCurrent();
            Shader* shader = driver ? driver->LoadBuiltInShader(GraphicsDriver::SolidShader) : nullptr;
            if (!shader || !surface) return;
            surface->Enable(0);
            shader->Enable();
            shader->SetVec4("materialcolordiffuse", Vec4(1.0f));
            for (int index = first; index < count; ++index)
            {
                shader->SetMat4("entitymatrix", matrices[static_cast<size_t>(index)]);
                surface->Draw();
            }
            surface->Disable();
        }
    };

    // An entity showing a surface in one colour; its local box is the
    // surface's. Draw adds an instance to the surface's batch; an immediate
    // draw draws at once.
    class SurfaceEntity : public Entity
    {
    public:
        static SurfaceEntity* Create(Surface* surface, const Vec4& colour)
        {
            auto* entity = new SurfaceEntity();
            entity->surface = surface;
            entity->colour = colour;
            surface->AddRef();
            // The back end's own batch draws with the surface's material;
            // these tests want one plain colour, so the solid batch replaces it.
            if (!dynamic_cast<SolidBatch*>(surface->batch))
            {
                delete surface->batch;
                surface->batch = new SolidBatch();
                surface->batch->surface = surface;
            }
            entity->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
            entity->UpdateOctree(false);
            return entity;
        }

        ~SurfaceEntity() noexcept(false) override
        {
            if (surface) surface->Release();
        }

        std::string GetClassName() override { return "SurfaceEntity"; }
        Entity* Copy(bool) override { return Create(surface, colour); }
        Entity* Instance(bool) override { return Create(surface, colour); }

        void UpdateAABB(int mask) override
        {
            if ((mask & LocalAABB) && surface)
            {
                surface->UpdateAABB();
                localaabb = surface->aabb;
                mask = (mask & ~LocalAABB) | GlobalAABB;
            }
            Entity::UpdateAABB(mask);
        }

        void Draw(Camera* camera, bool recursive, bool sorted) override
        {
            ++draws;
            surface->batch->AddInstance(camera, mat, colour, this);
            Entity::Draw(camera, recursive, sorted);
        }

        void DrawImmediate(Camera* camera, bool recursive) override
        {
            ++draws;
            surface->batch->DrawInstance(camera, mat, colour, this);
            Entity::Draw(camera, false, false);
            if (recursive) Entity::DrawKids(camera, false);
        }

        Surface* surface = nullptr;
        Vec4 colour = Vec4(1.0f);
        int draws = 0;

    protected:
        SurfaceEntity()
        {
            renderable = true;
            AdjustRenderableCount(1);
        }
    };

    // A square of side size in the plane z = 0, facing -z (towards a camera
    // that looks along +z).
    inline Surface* MakeQuad(float size)
    {
        Surface* surface = Surface::Create();
        const float h = size / 2.0f;
        surface->AddVertex(-h, -h, 0.0f);
        surface->AddVertex(-h, h, 0.0f);
        surface->AddVertex(h, h, 0.0f);
        surface->AddVertex(h, -h, 0.0f);
        surface->AddTriangle(0, 1, 2);
        surface->AddTriangle(0, 2, 3);
        return surface;
    }

    // A closed cube of side size about the origin, wound like the camera's
    // own box.
    inline Surface* MakeCube(float size, Camera* camera)
    {
        Surface* surface = camera->solidbox->Copy();
        for (int v = 0; v < surface->CountVertices(); ++v)
            surface->SetVertexPosition(v, surface->GetVertexPosition(v) * size);
        return surface;
    }

    // A hidden window of Size x Size pixels with a context, a world and an
    // OpenGL 2 camera, run from the engine's assets folder (the engine's
    // shaders and materials load by relative paths). Subclasses that add to
    // SetUp call this one first and stop when it failed.
    template <int Size>
    class RenderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
            driver = RequireOpenGL2();
            ASSERT_NE(driver, nullptr);
            window = std::make_unique<TestWindow>(Size, Size);
            ASSERT_NE(window->context, nullptr);
            world = World::Create();
            camera = dynamic_cast<OpenGL2Camera*>(Camera::Create());
            ASSERT_NE(camera, nullptr);
            pixels = Bank::Create(0);
        }

        void TearDown() override
        {
            if (pixels) pixels->Release();
            delete world;
        }

        // The window's pixel at (x, y), read from the last frame.
        RGBA ReadWindow(int x, int y)
        {
            EXPECT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
            return PixelAt(pixels, Size, x, y);
        }

        OpenGL2GraphicsDriver* driver = nullptr;
        std::unique_ptr<TestWindow> window;
        World* world = nullptr;
        OpenGL2Camera* camera = nullptr;
        Bank* pixels = nullptr;
    };
}
