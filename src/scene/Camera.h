#pragma once

#include "foundation/Object.h"

#include <string>
#include <vector>

namespace Quorvane
{
    class Batch;

    // A view into a world. So far this holds what instanced drawing needs of
    // it: the list of batches that collected instances for the camera in the
    // current frame, and the batch pass that draws and empties it.
    class Camera : public Object
    {
    public:
        Camera();
        ~Camera() noexcept(false) override;

        std::string GetClassName() override;

        // Draws every listed batch from its first instance, clears each one
        // and empties the list.
        virtual void DrawBatches();

        // Batches with instances for this camera, each listed once, in the
        // order of their first instance.
        std::vector<Batch*> batches;
    };
}
