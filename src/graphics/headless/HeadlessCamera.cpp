#include "graphics/headless/HeadlessCamera.h"

#include "foundation/ObjectWatch.h"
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
        // Scripts run by the render may destroy this camera, the target or
        // the outer render's camera: the render then ends where it is.
        DeathWatch alive(this);
        CallFunction("Render", nullptr);
        if (!alive.Alive()) return;
        // What the batches recorded for the previous frame goes.
        HeadlessBatch::ForgetCamera(this);
        ResetStats();
        Buffer* target = Buffer::GetCurrent();
        if (target && target->GetHeight() > 0)
            aspect = static_cast<float>(target->GetWidth()) / static_cast<float>(target->GetHeight());
        ++frame;
        Camera* outer = GetRendering();
        SetRendering(this);
        UpdateFrustum();
        DeathWatch targetwatch(target);
        DeathWatch outerwatch(outer);
        auto abandoned = [&] {
            if (alive.Alive() && targetwatch.Alive()) return false;
            if (alive.Alive()) ForgetGathered();
            SetRendering(outerwatch.Alive() ? outer : nullptr);
            return true;
        };
        if (!entity)
        {
            CallHooks(Hook::CameraPreRenderHook);
            if (abandoned()) return;
            DrawEntities();
            if (abandoned()) return;
            // Projected shadows found out of date while drawing refresh as
            // the OpenGL 2 camera does; their renders change the buffer.
            RefreshProjectedShadows();
            if (abandoned()) return;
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
            if (abandoned()) return;
        }
        else
        {
            entity->DrawImmediate(this, true);
            if (abandoned()) return;
            DrawDebugBoxes();
        }
        CallHooks(Hook::CameraPostRenderHook);
        if (abandoned()) return;
        SetRendering(outerwatch.Alive() ? outer : nullptr);
    }

    void HeadlessCamera::DrawBox(const AABB&, bool) {}

    void HeadlessCamera::DrawGrid() {}

    void HeadlessCamera::DrawDebugPrimitives() {}
}
