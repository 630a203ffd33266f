#pragma once

// What the character walks over real and made-up ground share: a static
// triangle mesh made from arrays, a character set down, a walk out and back
// in frames of a rate, and numbers drawn the same way on every machine.

#include "foundation/Time.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "scene/Entity.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Quorvane
{
    namespace Testing
    {
        // A model whose one surface holds the triangles (three coordinates
        // a vertex, three indices a triangle), made a static triangle mesh.
        inline Model* StaticMesh(const std::vector<float>& vertices, const std::vector<int>& indices)
        {
            Model* model = Model::Create();
            Surface* surface = model->AddSurface();
            for (size_t n = 0; n + 2 < vertices.size(); n += 3)
                surface->AddVertex(vertices[n], vertices[n + 1], vertices[n + 2]);
            for (size_t n = 0; n + 2 < indices.size(); n += 3)
                surface->AddTriangle(indices[n], indices[n + 1], indices[n + 2]);
            model->BuildPolyMeshShape();
            return model;
        }

        // Triangles (three coordinates a vertex, three indices a triangle)
        // seen from above, through a grid of cells each listing the
        // triangles whose bounds reach over it.
        class TriangleGrid
        {
        public:
            static constexpr float Nothing = -std::numeric_limits<float>::infinity();

            TriangleGrid(const std::vector<float>& vertices, const std::vector<int>& indices, int cells)
                : vertices(vertices), indices(indices), count(cells)
            {
                float high[2] = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
                low[0] = low[1] = std::numeric_limits<float>::max();
                for (size_t n = 0; n + 2 < vertices.size(); n += 3)
                {
                    low[0] = std::min(low[0], vertices[n]);
                    low[1] = std::min(low[1], vertices[n + 2]);
                    high[0] = std::max(high[0], vertices[n]);
                    high[1] = std::max(high[1], vertices[n + 2]);
                }
                cell = std::max(high[0] - low[0], high[1] - low[1]) / static_cast<float>(count) + 1e-3f;
                grid.resize(static_cast<size_t>(count * count));
                for (size_t t = 0; t + 2 < indices.size(); t += 3)
                {
                    float a[2] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
                    float b[2] = {-a[0], -a[1]};
                    for (int c = 0; c < 3; ++c)
                    {
                        const float* v = Corner(t, c);
                        a[0] = std::min(a[0], v[0]);
                        a[1] = std::min(a[1], v[2]);
                        b[0] = std::max(b[0], v[0]);
                        b[1] = std::max(b[1], v[2]);
                    }
                    for (int i = Index(a[0], 0); i <= Index(b[0], 0); ++i)
                        for (int j = Index(a[1], 1); j <= Index(b[1], 1); ++j) Cell(i, j).push_back(t);
                }
            }

            // The highest triangle at (x, z) no higher than top, or Nothing.
            float Under(float x, float z, float top = std::numeric_limits<float>::infinity()) const
            {
                float best = Nothing;
                for (size_t t : Cell(Index(x, 0), Index(z, 1)))
                {
                    const float *a = Corner(t, 0), *b = Corner(t, 1), *c = Corner(t, 2);
                    const double d = (b[2] - c[2]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[2] - c[2]);
                    if (std::fabs(d) < 1e-12) continue;
                    const double u = ((b[2] - c[2]) * (x - c[0]) + (c[0] - b[0]) * (z - c[2])) / d;
                    const double v = ((c[2] - a[2]) * (x - c[0]) + (a[0] - c[0]) * (z - c[2])) / d;
                    if (u < -1e-6 || v < -1e-6 || 1 - u - v < -1e-6) continue;
                    const float y = static_cast<float>(u * a[1] + v * b[1] + (1 - u - v) * c[1]);
                    if (y <= top) best = std::max(best, y);
                }
                return best;
            }

            // Every triangle listed in the cells a disc of the radius at
            // (x, z) covers (some more than once): each(first index of the
            // triangle) answers whether to go on.
            template <class Each>
            void Near(float x, float z, float radius, const Each& each) const
            {
                for (int i = Index(x - radius, 0); i <= Index(x + radius, 0); ++i)
                    for (int j = Index(z - radius, 1); j <= Index(z + radius, 1); ++j)
                        for (size_t t : Cell(i, j))
                            if (!each(t)) return;
            }

            const float* Corner(size_t t, int c) const { return &vertices[3 * static_cast<size_t>(indices[t + c])]; }

        private:
            int Index(float value, int axis) const
            {
                return std::clamp(static_cast<int>((value - low[axis]) / cell), 0, count - 1);
            }
            std::vector<size_t>& Cell(int i, int j) { return grid[static_cast<size_t>(j * count + i)]; }
            const std::vector<size_t>& Cell(int i, int j) const { return grid[static_cast<size_t>(j * count + i)]; }

            std::vector<float> vertices;
            std::vector<int> indices;
            int count;
            float low[2];
            float cell = 1;
            std::vector<std::vector<size_t>> grid;
        };

        // The same numbers on every machine: a xorshift generator.
        class Numbers
        {
        public:
            explicit Numbers(unsigned seed) : state(seed ? seed : 1) {}
            unsigned Next()
            {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                return state;
            }
            float Between(float low, float high)
            {
                return low + (high - low) * static_cast<float>(Next() & 0xFFFFFF) / float(0xFFFFFF);
            }

        private:
            unsigned state;
        };

        // A character of mass 1 with its feet at the point.
        inline Pivot* Walker(float x, float y, float z)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetPosition(x, y, z);
            pivot->SetMass(1);
            pivot->SetPhysicsMode(Entity::CharacterPhysics);
            return pivot;
        }

        // Walks the character in the heading at 3 units a second, turning
        // round every 2.5 seconds, for the seconds in frames of the rate
        // (the game clock moved by each frame's whole milliseconds); after
        // each frame, each(frame, milliseconds walked, the frame's length).
        template <class Each>
        void WalkOutAndBack(World* world, int& clock, Pivot* walker, float heading, int fps, int seconds,
                            const Each& each)
        {
            int elapsed = 0;
            for (int frame = 1; frame <= seconds * fps; ++frame)
            {
                const bool back = elapsed / 2500 % 2 == 1;
                walker->SetInput(heading + (back ? 180.0f : 0.0f), 3, 0, 0, false, 1);
                const int length = frame * 1000 / fps - (frame - 1) * 1000 / fps;
                elapsed += length;
                clock += length;
                Time::Update();
                world->Update();
                each(frame, elapsed, length);
            }
        }
    }
}
