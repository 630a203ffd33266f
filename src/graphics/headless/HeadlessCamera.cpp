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
        RenderScope rendering;
        CallGuard alive(this);
        static const std::string renderfunction = "Render";
        if (!components.empty() && !CallComponents(alive, renderfunction, nullptr).Survived()) return;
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
        CallGuard targetwatch(target);
        CallGuard outerwatch(outer);
        // The answer of the last call (or, after a walk that calls scripts
        // on its own, the camera's guard): the render ends once the camera
        // or the target died.
        auto abandoned = [&](Outcome outcome) {
            if (outcome.Survived() && alive.Alive() && targetwatch.Alive()) return false;
            if (alive.Alive()) ForgetGathered();
            SetRendering(outerwatch.Alive() ? outer : nullptr);
            return true;
        };
        const Outcome walked = alive.After(false);
        if (!entity)
        {
            if (abandoned(CallHooks(alive, Hook::CameraPreRenderHook))) return;
            DrawEntities();
            if (abandoned(walked)) return;
            // Projected shadows found out of date while drawing refresh as
            // the OpenGL 2 camera does; their renders change the buffer.
            RefreshProjectedShadows();
            if (abandoned(walked)) return;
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
            if (abandoned(walked)) return;
        }
        else
        {
            entity->DrawImmediate(this, true);
            if (abandoned(walked)) return;
            DrawDebugBoxes();
        }
        if (abandoned(CallHooks(alive, Hook::CameraPostRenderHook))) return;
        SetRendering(outerwatch.Alive() ? outer : nullptr);
    }

    void HeadlessCamera::DrawBox(const AABB&, bool) {}

    void HeadlessCamera::DrawGrid() {}

    void HeadlessCamera::DrawDebugPrimitives() {}
}
