// Characters walking real ground: a terrain model, a flat floor of two
// triangles and a generated bumpy terrain, at 60 and at 20 frames a second.

#include "physics/PhysicsTesting.h"
#include "physics/TestModels.h"

#include "foundation/Time.h"
#include "foundation/math/Math.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "physics/bullet/BulletCharacterController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr float None = -std::numeric_limits<float>::infinity();

    // The heights of a set of triangles seen from above, found through a
    // grid of cells each listing the triangles over it.
    class Heights
    {
    public:
        Heights(const std::vector<float>& vertices, const std::vector<int>& indices)
            : vertices(vertices), indices(indices)
        {
            low[0] = low[1] = std::numeric_limits<float>::max();
            float high[2] = {-low[0], -low[1]};
            for (size_t n = 0; n + 2 < vertices.size(); n += 3)
            {
                low[0] = std::min(low[0], vertices[n]);
                low[1] = std::min(low[1], vertices[n + 2]);
                high[0] = std::max(high[0], vertices[n]);
                high[1] = std::max(high[1], vertices[n + 2]);
            }
            cell = std::max(high[0] - low[0], high[1] - low[1]) / Cells + 1e-3f;
            cells.resize(Cells * Cells);
            for (size_t t = 0; t + 2 < indices.size(); t += 3)
            {
                float a[2] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
                float b[2] = {-a[0], -a[1]};
                for (int c = 0; c < 3; ++c)
                {
                    const float* v = &vertices[3 * static_cast<size_t>(indices[t + c])];
                    a[0] = std::min(a[0], v[0]);
                    a[1] = std::min(a[1], v[2]);
                    b[0] = std::max(b[0], v[0]);
                    b[1] = std::max(b[1], v[2]);
                }
                for (int i = Index(a[0], 0); i <= Index(b[0], 0); ++i)
                    for (int j = Index(a[1], 1); j <= Index(b[1], 1); ++j)
                        cells[static_cast<size_t>(j * Cells + i)].push_back(static_cast<int>(t));
            }
        }

        // What a ray straight down from high above meets first at (x, z):
        // the highest triangle there, or None.
        float Under(float x, float z) const
        {
            const int i = Index(x, 0), j = Index(z, 1);
            float best = None;
            for (int t : cells[static_cast<size_t>(j * Cells + i)])
            {
                const float* a = &vertices[3 * static_cast<size_t>(indices[t])];
                const float* b = &vertices[3 * static_cast<size_t>(indices[t + 1])];
                const float* c = &vertices[3 * static_cast<size_t>(indices[t + 2])];
                const double d = (b[2] - c[2]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[2] - c[2]);
                if (std::fabs(d) < 1e-12) continue;
                const double u = ((b[2] - c[2]) * (x - c[0]) + (c[0] - b[0]) * (z - c[2])) / d;
                const double v = ((c[2] - a[2]) * (x - c[0]) + (a[0] - c[0]) * (z - c[2])) / d;
                const double w = 1 - u - v;
                const double e = -1e-6;
                if (u < e || v < e || w < e) continue;
                best = std::max(best, static_cast<float>(u * a[1] + v * b[1] + w * c[1]));
            }
            return best;
        }

        // The highest ground under a disc of the radius: what the feet of a
        // character standing there rest on. It lies at a corner inside the
        // disc or on the disc's rim.
        float Highest(float x, float z, float radius) const
        {
            float best = Under(x, z);
            for (int n = 0; n < 64; ++n)
            {
                const float angle = 6.2831853f * n / 64;
                best = std::max(best, Under(x + radius * std::cos(angle), z + radius * std::sin(angle)));
            }
            const float r2 = radius * radius;
            for (int i = Index(x - radius, 0); i <= Index(x + radius, 0); ++i)
                for (int j = Index(z - radius, 1); j <= Index(z + radius, 1); ++j)
                    for (int t : cells[static_cast<size_t>(j * Cells + i)])
                        for (int c = 0; c < 3; ++c)
                        {
                            const float* a = &vertices[3 * static_cast<size_t>(indices[t + c])];
                            const float* b = &vertices[3 * static_cast<size_t>(indices[t + (c + 1) % 3])];
                            const float ax = a[0] - x, az = a[2] - z;
                            if (ax * ax + az * az <= r2) best = std::max(best, a[1]);
                            // Where the edge crosses the rim.
                            const float dx = b[0] - a[0], dz = b[2] - a[2];
                            const float qa = dx * dx + dz * dz, qb = 2 * (ax * dx + az * dz), qc = ax * ax + az * az - r2;
                            const float disc = qb * qb - 4 * qa * qc;
                            if (qa <= 0 || disc < 0) continue;
                            for (float sign : {-1.0f, 1.0f})
                            {
                                const float u = (-qb + sign * std::sqrt(disc)) / (2 * qa);
                                if (u >= 0 && u <= 1) best = std::max(best, a[1] + u * (b[1] - a[1]));
                            }
                        }
            return best;
        }

    private:
        static constexpr int Cells = 64;
        int Index(float value, int axis) const
        {
            return std::clamp(static_cast<int>((value - low[axis]) / cell), 0, Cells - 1);
        }

        std::vector<float> vertices;
        std::vector<int> indices;
        float low[2];
        float cell = 1;
        std::vector<std::vector<int>> cells;
    };

    class CharacterGroundTest : public FramedSimulationTest
    {
    protected:
        // One static shape of a model whose surface holds the triangles.
        static Model* MeshOf(const std::vector<float>& vertices, const std::vector<int>& indices)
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
    };

    struct Ground
    {
        std::vector<float> vertices;
        std::vector<int> indices;
    };

    Ground FlatFloor()
    {
        // Its diagonal runs from corner (-20, -20) to corner (20, 20).
        return {{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 2, 1, 0, 3, 2}};
    }

    class Numbers
    {
    public:
        explicit Numbers(unsigned seed) : state(seed ? seed : 1) {}
        float Between(float low, float high)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return low + (high - low) * static_cast<float>(state & 0xFFFFFF) / float(0xFFFFFF);
        }

    private:
        unsigned state;
    };

    Ground Bumpy(unsigned seed)
    {
        Numbers numbers(seed);
        const int cells = 24;
        const float size = 1.0f, start = -cells * size / 2;
        Ground ground;
        for (int row = 0; row <= cells; ++row)
            for (int column = 0; column <= cells; ++column)
            {
                const bool edge = row == 0 || column == 0 || row == cells || column == cells;
                const float x = start + column * size + (edge ? 0.0f : numbers.Between(-0.35f, 0.35f));
                const float z = start + row * size + (edge ? 0.0f : numbers.Between(-0.35f, 0.35f));
                const float y = 1.2f * std::sin(0.9f * x + 0.3f) * std::cos(0.7f * z) + 0.5f * std::sin(2.1f * x + 1.3f * z) +
                                numbers.Between(-0.15f, 0.15f) + 2.0f;
                ground.vertices.insert(ground.vertices.end(), {x, y, z});
            }
        for (int row = 0; row < cells; ++row)
            for (int column = 0; column < cells; ++column)
            {
                const int a = row * (cells + 1) + column, b = a + 1, c = a + cells + 1, d = c + 1;
                if (numbers.Between(0, 1) < 0.5f)
                    ground.indices.insert(ground.indices.end(), {a, c, b, b, c, d});
                else
                    ground.indices.insert(ground.indices.end(), {a, c, d, a, d, b});
            }
        return ground;
    }

    TEST_F(CharacterGroundTest, Explore)
    {
        const TestModel terrain = LoadTestModel("HMP/terrain.hmp", 20, true);
        ASSERT_FALSE(terrain.Empty());
        const int which = std::getenv("GROUND") ? std::atoi(std::getenv("GROUND")) : 0;
        Ground ground = which == 0 ? Ground{terrain.vertices, terrain.indices} : which == 1 ? FlatFloor() : Bumpy(7);
        Heights heights(ground.vertices, ground.indices);
        const int fps = std::getenv("FPS") ? std::atoi(std::getenv("FPS")) : 60;
        const int count = std::getenv("COUNT") ? std::atoi(std::getenv("COUNT")) : 8;
        const int trace = std::getenv("TRACE") ? std::atoi(std::getenv("TRACE")) : -1;
        float worstlow = 0, worstrise = 0;
        for (int h = 0; h < count; ++h)
        {
            const float heading = 360.0f / count * h;
            NewWorld();
            Model* model = MeshOf(ground.vertices, ground.indices);
            (void)model;
            const float x = 0.37f, z = -0.21f;
            Pivot* pivot = Pivot::Create();
            pivot->SetPosition(x, heights.Under(x, z), z);
            pivot->SetMass(1);
            pivot->SetPhysicsMode(Entity::CharacterPhysics);
            auto* controller = static_cast<BulletCharacterController*>(pivot->charactercontroller);
            const int frames = 10 * fps;
            float maxrise = 0, lowest = 1e9f;
            int riseframe = 0, lowframe = 0;
            float prev = controller->matrix.t.y;
            for (int n = 0; n < frames; ++n)
            {
                const int ms = (n + 1) * 1000 / fps - n * 1000 / fps;
                const float t = (n * 1000 / fps) / 1000.0f;
                const bool back = static_cast<int>(t / 2.5f) % 2 == 1;
                pivot->SetInput(heading + (back ? 180.0f : 0.0f), 3, 0, 0, false, 1);
                Clock() += ms;
                Time::Update();
                world->Update();
                const Vec3 p = controller->matrix.GetTranslation();
                const float under = heights.Under(p.x, p.z);
                const float top = heights.Highest(p.x, p.z, 0.4f);
                if (under != None && p.y - under < lowest) { lowest = p.y - under; lowframe = n + 1; }
                if (top != None && p.y > prev && p.y - top > maxrise) { maxrise = p.y - top; riseframe = n + 1; }
                if (h == trace)
                    std::cout << "frame " << n + 1 << " t " << t << " p " << p.x << " " << p.y << " " << p.z
                              << " under " << under << " top " << top << (pivot->GetAirborne() ? " air" : "")
                              << "\n";
                prev = p.y;
            }
            const Vec3 p = controller->matrix.GetTranslation();
            std::cout << "heading " << heading << " fps " << fps << " end " << p.x << " " << p.y << " " << p.z
                      << " under " << heights.Under(p.x, p.z) << " lowest " << lowest << " @" << lowframe << " rise "
                      << maxrise << " @" << riseframe << "\n";
            worstlow = std::min(worstlow, lowest);
            worstrise = std::max(worstrise, maxrise);
        }
        std::cout << "worst low " << worstlow << " rise " << worstrise << "\n";
    }
}
