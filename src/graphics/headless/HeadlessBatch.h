#pragma once

#include "foundation/math/Mat4.h"
#include "geometry/Batch.h"

#include <vector>

namespace Quorvane
{
    // A batch that records its draws instead of drawing: for each Draw the
    // camera, the first instance and the instance matrices and entities drawn.
    //
    // The records of a camera last until that camera begins its next frame
    // (a headless camera's Render) or dies; those made without a camera
    // until any headless camera begins a frame. A render loop without a
    // display keeps one frame of records, not all of them.
    class HeadlessBatch : public Batch
    {
    public:
        struct DrawCall
        {
            Camera* camera = nullptr;
            int first = 0;
            std::vector<Mat4> matrices;
            std::vector<Entity*> values;
        };

        HeadlessBatch();
        ~HeadlessBatch() override;

        void Draw(Camera* camera, int first) override;

        // Drops the records of the camera, and those made without a camera,
        // from every headless batch.
        static void ForgetCamera(Camera* camera);

        std::vector<DrawCall> draws;

    private:
        // Records dropped earlier, kept with their storage for the next draws.
        std::vector<DrawCall> spare;
        // Position in the list of batches holding records; -1 when none.
        int recording = -1;

        // Takes this batch out of the list of batches holding records (it
        // must be in it); the last one takes its place.
        void LeaveRecording();
    };
}
