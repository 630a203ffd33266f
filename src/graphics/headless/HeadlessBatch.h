#pragma once

#include "foundation/math/Mat4.h"
#include "geometry/Batch.h"

#include <vector>

namespace Quorvane
{
    // A batch that records its draws instead of drawing: for each Draw the
    // camera, the first instance and the instance matrices and entities drawn.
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

        std::vector<DrawCall> draws;
    };
}
