#pragma once

#include "scene/Camera.h"

namespace Quorvane
{
    // The OpenGL 2 camera: renders its world (or one entity) into the
    // current buffer. A render gathers the visible entities through the
    // octree, sets the projection and OpenGL state, clears, draws the
    // collected batches in the camera's polygon mode, issues the occlusion
    // queries, fires the camera's render hooks and leaves the 2D state of
    // the buffer behind.
    class OpenGL2Camera : public Camera
    {
    public:
        // Range (0.1, 1000), clear mode 3, clear colour (0, 0, 0, 0);
        // attached to parent with its world placement kept.
        explicit OpenGL2Camera(Entity* parent = nullptr);
        ~OpenGL2Camera() noexcept(false) override;

        std::string GetClassName() override;
        void Render(Entity* entity = nullptr) override;
        // The pending queries' boxes with colour and depth writes off,
        // pulled towards the viewer by a polygon offset; empties the list.
        void DrawOcclusionQueries() override;
        void DrawBox(const AABB& box, bool wire) override;
        // The grid and the marker overlay come with the editor views.
        void DrawGrid() override;
        void DrawDebugPrimitives() override;

    private:
        // Renders the projected shadows listed while the entities were
        // drawn (each a nested render into its owner's shadow buffer) and
        // draws every receiver model the gathering missed.
        void RefreshProjectedShadows();
    };
}
