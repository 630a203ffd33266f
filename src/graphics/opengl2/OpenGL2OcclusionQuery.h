#pragma once

#include "graphics/OcclusionQuery.h"

namespace Quorvane
{
    class GraphicsDriver;

    // An occlusion query on an OpenGL query object counting the samples
    // that pass. Results are polled, never waited for: the last known
    // result decides until a newer one is available.
    class OpenGL2OcclusionQuery : public OcclusionQuery
    {
    public:
        explicit OpenGL2OcclusionQuery(GraphicsDriver* driver);
        ~OpenGL2OcclusionQuery() noexcept(false) override;

        void Reset() override;
        void Begin() override;
        void End() override;
        int GetResult() override;
        int GetState() override;

        GraphicsDriver* graphicsdriver = nullptr;
        unsigned int name = 0;
        // 100 until the first result (1000 after a reset): visible.
        int result = 100;
        bool running = false;
        bool started = false;
        bool pending = false;
    };
}
