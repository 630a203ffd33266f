#include "graphics/headless/HeadlessBatch.h"

namespace Quorvane
{
    HeadlessBatch::HeadlessBatch() = default;

    HeadlessBatch::~HeadlessBatch() = default;

    void HeadlessBatch::Draw(Camera* camera, int first)
    {
        DrawCall call;
        call.camera = camera;
        call.first = first;
        for (int i = first < 0 ? 0 : first; i < count; ++i)
        {
            call.matrices.push_back(matrices[static_cast<size_t>(i)]);
            call.values.push_back(values[static_cast<size_t>(i)]);
        }
        draws.push_back(call);
    }
}
