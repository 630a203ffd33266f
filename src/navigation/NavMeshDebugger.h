#pragma once

#include <DebugDraw.h>

#include <list>

namespace Quorvane
{
    class Material;
    class Surface;

    // Turns Recast's debug drawing into engine surfaces with the navigation
    // material. Only triangle and quad batches are kept (one reference
    // each); point and line batches are dropped.
    class NavMeshDebugger : public duDebugDraw
    {
    public:
        ~NavMeshDebugger() override;

        void depthMask(bool state) override;
        void texture(bool state) override;
        void begin(duDebugDrawPrimitives primitive, float size = 1.0f) override;
        void vertex(float x, float y, float z, unsigned int color, float u, float v) override;
        void vertex(const float* position, unsigned int color, const float* uv) override;
        void vertex(float x, float y, float z, unsigned int color) override;
        void vertex(const float* position, unsigned int color) override;
        void end() override;
        // Releases every kept surface.
        virtual void Clear();

        std::list<Surface*> surfaces;
        int primitive = 0;
        Surface* surface = nullptr;
        Material* material = nullptr;

    private:
        bool materialloaded = false;
    };
}
