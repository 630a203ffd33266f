#include "graphics/headless/HeadlessCamera.h"

#include "graphics/Buffer.h"
#include "graphics/headless/HeadlessBatch.h"

#include <vector>

namespace Quorvane
{
    HeadlessCamera::HeadlessCamera(Entity* parent)
    {
        if (parent) SetParent(parent, true);
    }

    HeadlessCamera::~HeadlessCamera() noexcept(false) { HeadlessBatch::ForgetCamera(this); }

    void HeadlessCamera::Render(Entity* entity)
    {
        CallFunction("Render", nullptr);
        // What the batches recorded for the previous frame goes.
        HeadlessBatch::ForgetCamera(this);
        ResetStats();
        if (Buffer* buffer = Buffer::GetCurrent())
        {
            if (buffer->GetHeight() > 0)
                aspect = static_cast<float>(buffer->GetWidth()) / static_cast<float>(buffer->GetHeight());
        }
        ++frame;
        Camera* outer = GetRendering();
        SetRendering(this);
        UpdateFrustum();
        if (!entity)
        {
            CallHooks(Hook::CameraPreRenderHook);
            DrawEntities();
            // Projected shadows found out of date while drawing refresh as
            // the OpenGL 2 camera does; their renders change the buffer.
            Buffer* target = Buffer::GetCurrent();
            RefreshProjectedShadows();
            if (target && Buffer::GetCurrent() != target) target->Enable();
            SetRendering(this);
            DrawBatches();
            if (debugnavigationmode)
            {
                DrawNavigationDebug();
                DrawBatches();
            }
            DrawDebugBoxes();
            DrawOcclusionQueries();
            DrawSorted();
        }
        else
        {
            entity->DrawImmediate(this, true);
            DrawDebugBoxes();
        }
        CallHooks(Hook::CameraPostRenderHook);
        SetRendering(outer);
    }

    void HeadlessCamera::DrawBox(const AABB&, bool) {}

    void HeadlessCamera::DrawGrid() {}

    void HeadlessCamera::DrawDebugPrimitives() {}
}
