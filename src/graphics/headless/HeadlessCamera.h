#pragma once

#include "scene/Camera.h"

namespace Quorvane
{
    // A camera without pixels: a render counts the frame, takes the current
    // buffer's aspect, updates the frustum, draws the visible entities into
    // the camera's batches and draws those batches (which record what they
    // were given), firing the render hooks as the real renderer does.
    class HeadlessCamera : public Camera
    {
    public:
        explicit HeadlessCamera(Entity* parent = nullptr);
        ~HeadlessCamera() noexcept(false) override;

        void Render(Entity* entity = nullptr) override;
        void DrawBox(const AABB& box, bool wire) override;
        void DrawGrid() override;
        void DrawDebugPrimitives() override;
    };
}
