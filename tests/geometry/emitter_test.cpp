// Particle emitters and attractors on the display-less driver: the release
// schedule, curves and colours, seeded spawns, spawn regions, motion, quads
// and sprite sheets, copies, and attractors inside copied trees.

#include "../scene/SceneTesting.h"

#include "foundation/RuntimeError.h"
#include "foundation/math/Vec2.h"
#include "geometry/Attractor.h"
#include "geometry/Emitter.h"
#include "geometry/Surface.h"
#include "geometry/VertexArray.h"
#include "graphics/Blend.h"
#include "graphics/Material.h"
#include "graphics/headless/HeadlessBatch.h"
#include "scene/Camera.h"
#include "scene/Pivot.h"
#include "scripting/ScriptTest.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Runs from the assets folder, where the default particle material and
    // its shader are found.
    class EmitterTest : public SceneTest
    {
    protected:
        void SetUp() override
        {
            // The folder has to change before the scene is set up and emitters load their
            // material. If that fails, the test stops here instead of failing later for an unclear
            // reason.
            ASSERT_NO_FATAL_FAILURE(EnterAssets());
            SceneTest::SetUp();
        }

        void TearDown() override
        {
            // Undone in reverse order: the scene goes while the assets folder is still the current
            // one, then the old folder comes back.
            SceneTest::TearDown();
            working.Restore();
        }

        WorkingFolder working;
    };

    // Steps by hand, without rendering or a clock. One Update is 1/60 s, so 60 steps are one
    // second and 180 steps the default life of 3000 ms.
    void Step(Emitter* emitter, int steps)
    {
        for (int i = 0; i < steps; ++i) emitter->Update();
    }

    // Texture coordinates of corner 3 (the cell's low u, low v) as a cell.
    std::pair<int, int> Cell(Emitter* emitter, const Particle& particle, int set, int columns, int rows)
    {
        // A particle owns four vertices in a row, starting at 4 * index. That index names its
        // vertex block and need not match its place in the particle list. Rounding removes float
        // noise: u = 0.5 with 2 columns is column 1.
        const Vec2 uv = emitter->surface->GetVertexTexCoords(4 * particle.index + 3, set);
        return {static_cast<int>(std::lround(uv.x * columns)), static_cast<int>(std::lround(uv.y * rows))};
    }
}

TEST_F(EmitterTest, CreateSchedulesReleasesOneIntervalApart)
{
    Emitter* emitter = Emitter::Create(10);
    EXPECT_EQ(emitter->GetClass(), Object::EmitterClass);
    EXPECT_EQ(emitter->GetClassName(), "Emitter");
    // A life of 3000 ms shared by 10 particles gives one release every 300 ms.
    EXPECT_FLOAT_EQ(emitter->GetInterval(), 300.0f);
    ASSERT_EQ(emitter->particles.size(), 10u);
    EXPECT_EQ(emitter->surface->CountVertices(), 40);
    EXPECT_EQ(emitter->surface->CountTriangles(), 20);
    EXPECT_TRUE(emitter->surface->positions->dynamic);
    std::set<int> blocks;
    for (int i = 0; i < 10; ++i)
    {
        // A negative age is the time still to wait, so particle 3 starts at -900 and is due 900 ms
        // later.
        EXPECT_FLOAT_EQ(emitter->particles[i].age, -300.0f * i) << i;
        EXPECT_FLOAT_EQ(emitter->particles[i].size, 0.1f) << "no scale points: scale 1";
        blocks.insert(emitter->particles[i].index);
    }
    EXPECT_EQ(blocks.size(), 10u) << "every particle owns its own vertex block";
    EXPECT_EQ(*blocks.rbegin(), 9);

    // Only the first particle is due at once, since the next one still waits for most of its 300
    // ms.
    emitter->Update();
    EXPECT_EQ(emitter->aliveCount, 1);
    EXPECT_TRUE(emitter->aliveFlags[0]);

    emitter->SetReleaseQuantity(2);
    // Two particles per release leave 10 / 2 = 5 releases in 3000 ms, one every 600 ms, and both
    // particles of a pair share their age.
    EXPECT_FLOAT_EQ(emitter->GetInterval(), 600.0f);
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_FLOAT_EQ(emitter->particles[2 * k].age, -600.0f * k);
        EXPECT_FLOAT_EQ(emitter->particles[2 * k + 1].age, -600.0f * k);
    }
    emitter->Release();
}

TEST_F(EmitterTest, CountsAndQuantitiesAreClampedAndEmptyEmittersStayEmpty)
{
    Emitter* emitter = Emitter::Create(-5);
    EXPECT_EQ(emitter->GetParticleCount(), 0);
    // With no particles the interval would be a division by zero. It has to stay finite, because
    // ages are worked out from it.
    EXPECT_TRUE(std::isfinite(emitter->GetInterval()));
    emitter->SetReleaseQuantity(0);
    EXPECT_EQ(emitter->GetReleaseQuantity(), 1);
    EXPECT_TRUE(std::isfinite(emitter->GetInterval()));
    // Updating and writing quads must also cope with empty particle and vertex lists.
    Step(emitter, 5);
    emitter->UpdateQuads(Vec3(0, 0, -5));
    EXPECT_EQ(emitter->surface->CountVertices(), 0);
    EXPECT_EQ(emitter->aliveCount, 0);

    emitter->SetParticleCount(4);
    EXPECT_FLOAT_EQ(emitter->GetInterval(), 750.0f);
    EXPECT_EQ(emitter->surface->CountVertices(), 16);
    emitter->SetParticleCount(-1);
    EXPECT_EQ(emitter->GetParticleCount(), 0);
    EXPECT_EQ(emitter->surface->CountVertices(), 0);
    // Counts above the cap are read as the cap.
    emitter->SetParticleCount(INT_MAX);
    EXPECT_EQ(emitter->GetParticleCount(), Emitter::MaxParticles);
    EXPECT_EQ(emitter->particles.size(), static_cast<size_t>(Emitter::MaxParticles));
    EXPECT_EQ(emitter->surface->CountVertices(), 4 * Emitter::MaxParticles);
    emitter->Release();
}

TEST_F(EmitterTest, CurvesInterpolateBetweenPointsInStoredOrder)
{
    Emitter* emitter = Emitter::Create(1);
    // The default curve rises from 0 to 1 over the first sixth of the life, holds until two thirds
    // and falls back to 0 at the end. Halfway up, at 1/12, it gives 0.5, and so does 5/6 halfway
    // down. Times outside 0 to 1 take the value of the nearest end.
    const std::vector<std::pair<float, float>> alpha = {
        {-1.0f, 0.0f}, {0.0f, 0.0f}, {1.0f / 12.0f, 0.5f}, {1.0f / 6.0f, 1.0f}, {0.5f, 1.0f},
        {2.0f / 3.0f, 1.0f}, {5.0f / 6.0f, 0.5f}, {1.0f, 0.0f}, {2.0f, 0.0f}};
    for (const auto& [t, expected] : alpha) EXPECT_NEAR(emitter->GetAlphaAtTime(t), expected, 1e-5f) << t;

    EXPECT_EQ(emitter->CountScaleControlPoints(), 0);
    EXPECT_FLOAT_EQ(emitter->GetScaleAtTime(0.3f), 1.0f);
    emitter->AddScaleControlPoint(0.5f, 2.0f);
    emitter->AddScaleControlPoint(1.0f, 4.0f);
    EXPECT_FLOAT_EQ(emitter->GetScaleAtTime(0.0f), 2.0f) << "before the first point";
    // Time 0.75 is halfway between the points (0.5, 2) and (1, 4), which gives 3.
    EXPECT_FLOAT_EQ(emitter->GetScaleAtTime(0.75f), 3.0f);
    EXPECT_FLOAT_EQ(emitter->GetScaleControlPointTime(1), 1.0f);
    EXPECT_FLOAT_EQ(emitter->GetScaleControlPointValue(1), 4.0f);
    EXPECT_THROW(emitter->GetScaleControlPointValue(2), RuntimeError);
    EXPECT_THROW(emitter->GetAlphaControlPointTime(-1), RuntimeError);
    emitter->ClearAlphaControlPoints();
    // Without points the alpha is 1, as the scale was above, so a cleared curve means full
    // strength and not invisible.
    EXPECT_FLOAT_EQ(emitter->GetAlphaAtTime(0.0f), 1.0f);
    emitter->Release();
}

TEST_F(EmitterTest, ColoursAreKeptInTheCallersFormAndAsHSV)
{
    struct Row
    {
        float r, g, b;
        Vec3 hsv;
    };
    // Hue is in degrees, saturation runs from 0 to 1 and value from 0 to 255. Orange (1, 0.5, 0)
    // lies halfway between red at 0 and yellow at 60, hence 30. Black has no largest channel to
    // divide by, so its saturation is 0.
    const Row rows[] = {
        {1, 0, 0, Vec3(0, 1, 255)},   {0, 1, 0, Vec3(120, 1, 255)},      {0, 0, 1, Vec3(240, 1, 255)},
        {0, 0, 0, Vec3(0, 0, 0)},     {1, 1, 1, Vec3(0, 0, 255)},        {1, 0, 1, Vec3(300, 1, 255)},
        {1, 0.5f, 0, Vec3(30, 1, 255)}, {0.5f, 0.5f, 1, Vec3(240, 0.5f, 255)},
    };
    Emitter* emitter = Emitter::Create(1);
    for (const Row& row : rows)
    {
        emitter->SetParticleColor(row.r, row.g, row.b, 0.25f, 1);
        const Vec4 hsv = emitter->particleColorHSV[1];
        EXPECT_TRUE(Near(Vec3(hsv.x, hsv.y, hsv.z), row.hsv, 1e-3f)) << row.r << " " << row.g << " " << row.b;
        EXPECT_FLOAT_EQ(hsv.w, 0.25f);
        const Vec4 rgba = emitter->GetParticleColor(1);
        EXPECT_TRUE(Near(Vec3(rgba.x, rgba.y, rgba.z), Vec3(row.r, row.g, row.b)));
        EXPECT_TRUE(Near(Emitter::HSVToRGB(hsv.x, hsv.y, hsv.z), Vec3(row.r, row.g, row.b), 1e-4f));
    }
    // 360 / 60 gives 6, one past the last of the six colour sectors 0 to 5, so a full turn needs
    // to wrap.
    EXPECT_TRUE(Near(Emitter::HSVToRGB(360, 1, 255), Vec3(1, 0, 0))) << "a full turn is red again";
    // There are two colour slots, 0 and 1. Index 2 is refused here, and -1 is refused for the
    // velocities.
    EXPECT_THROW(emitter->SetParticleColor(1, 1, 1, 1, 2), RuntimeError);
    EXPECT_THROW(emitter->GetVelocity(-1), RuntimeError);
    emitter->Release();
}

TEST_F(EmitterTest, CopiesKeepTheScheduleButNotTheSheetOrFacing)
{
    Emitter* emitter = Emitter::Create(6);
    emitter->SetReleaseQuantity(3);
    emitter->SetParticleColor(0, 1, 0, 1, 0);
    emitter->AddScaleControlPoint(0, 3);
    emitter->SetAnimationRows(4);
    emitter->SetAnimationColumns(2);
    emitter->SetAnimationCycles(3);
    emitter->SetFacingDirection(1, 0, 0);
    emitter->SetVelocity(1, 2, 3, 1);
    emitter->SetPosition(1, 2, 3);

    // Copy and Instance are held to the same result. Both are made before the loop starts, from an
    // emitter that has not been stepped.
    for (Entity* made : {emitter->Copy(), emitter->Instance()})
    {
        auto* copy = static_cast<Emitter*>(made);
        EXPECT_EQ(copy->GetParticleCount(), 6);
        EXPECT_EQ(copy->GetReleaseQuantity(), 3);
        // Six particles in groups of three are two releases, 3000 / 2 = 1500 ms apart. Particle 5
        // belongs to the second group and therefore waits 1500 ms.
        EXPECT_FLOAT_EQ(copy->GetInterval(), 1500.0f);
        EXPECT_FLOAT_EQ(copy->particles[5].age, -1500.0f);
        // A particle points back to its emitter. Copied as it is, the pointer would still name the
        // source and dangle after its release.
        EXPECT_EQ(copy->particles[5].emitter, copy);
        EXPECT_FLOAT_EQ(copy->particleColorHSV[0].x, 120.0f);
        EXPECT_EQ(copy->CountScaleControlPoints(), 1);
        EXPECT_EQ(copy->CountAlphaControlPoints(), 4) << "the copied curve replaces the one Create adds";
        EXPECT_TRUE(Near(copy->GetVelocity(1), Vec3(1, 2, 3)));
        EXPECT_TRUE(Near(copy->GetPosition(), Vec3(1, 2, 3)));
        // The sheet settings fall back to 1 and the facing to straight down, so a caller who wants
        // them on a copy has to set them again.
        EXPECT_EQ(copy->GetAnimationRows(), 1);
        EXPECT_EQ(copy->GetAnimationColumns(), 1);
        EXPECT_EQ(copy->GetAnimationCycles(), 1);
        EXPECT_TRUE(Near(copy->GetFacingDirection(), Vec3(0, -1, 0)));
        EXPECT_NE(copy->surface, emitter->surface);
        EXPECT_EQ(copy->surface->CountVertices(), 24);
        copy->Release();
    }
    emitter->Release();
}

TEST_F(EmitterTest, LoopModeRestartsOnlyWhenSwitchedOn)
{
    Emitter* emitter = Emitter::Create(10);
    // Thirty steps are 500 ms, which takes particle 3 from -900 to about -400, so a restart can be
    // told from no change.
    Step(emitter, 30);
    const float aged = emitter->particles[3].age;
    EXPECT_GT(aged, -900.0f);
    emitter->SetLoopMode(false);
    EXPECT_FLOAT_EQ(emitter->particles[3].age, aged);
    EXPECT_FALSE(emitter->GetLoopMode());
    // Switching the mode on resets the schedule: the ages go back to their starting values and
    // nothing is alive.
    emitter->SetLoopMode(true);
    EXPECT_FLOAT_EQ(emitter->particles[3].age, -900.0f);
    EXPECT_EQ(emitter->aliveCount, 0);
    emitter->Release();
}

TEST_F(EmitterTest, WithoutLoopEveryParticleLivesOnceAndWithLoopTheyComeBack)
{
    Emitter* once = Emitter::Create(4);
    once->SetLoopMode(false);
    Emitter* looping = Emitter::Create(4);
    int maxalive = 0;
    // Eight seconds are enough for a full run. The last of 4 particles is released at 3 * 750 =
    // 2250 ms and expires at 5250 ms, and between 2250 and 3000 ms all four are alive together.
    for (int i = 0; i < 60 * 8; ++i)
    {
        once->Update();
        looping->Update();
        maxalive = std::max(maxalive, once->aliveCount);
    }
    EXPECT_EQ(maxalive, 4);
    EXPECT_EQ(once->aliveCount, 0) << "every particle has expired";
    // Three are accepted as well as four, because a particle may be between expiry and its next
    // release at the moment of the count.
    EXPECT_GE(looping->aliveCount, 3) << "expired particles are released again at once";
    once->Release();
    looping->Release();
}

TEST_F(EmitterTest, SeededEmittersSpawnTheSameParticles)
{
    auto run = [](unsigned seed) {
        // The seed is set before Create, because particles draw random numbers as soon as they are
        // placed, not at the first Update.
        std::srand(seed);
        Emitter* emitter = Emitter::Create(50);
        emitter->SetEmissionShape(2);
        emitter->SetEmissionVolume(1, 2, 3);
        emitter->SetVelocity(1, 1, 1, 1);
        std::vector<float> values;
        // 200 steps are about 3.3 seconds, longer than one life, so the comparison also takes in
        // particles that were released a second time.
        for (int i = 0; i < 200; ++i) emitter->Update();
        for (const Particle& p : emitter->particles)
        {
            // The block index is part of the comparison, so the order of the vertex blocks must
            // repeat along with places and speeds. The floats are compared exactly.
            values.insert(values.end(), {p.position.x, p.position.y, p.position.z, p.velocity.x, p.velocity.y,
                                         p.velocity.z, static_cast<float>(p.index)});
        }
        emitter->Release();
        return values;
    };
    const std::vector<float> first = run(1234);
    EXPECT_EQ(first, run(1234));
    EXPECT_NE(first, run(99));
}

TEST_F(EmitterTest, SpreadAndSpawnRegionsStayInsideTheirBounds)
{
    Emitter* emitter = Emitter::Create(200);
    emitter->SetEmissionVolume(0, 0, 0);
    // Index 1 is the random spread, added to the velocity of index 0. A spread of 1 in x means
    // half a unit to either side, -0.5 to 0.5. The y of 0.3 is the default velocity, which gets no
    // spread.
    emitter->SetVelocity(1, 0, 0, 1);
    float lo = 1.0f, hi = -1.0f;
    for (const Particle& p : emitter->particles)
    {
        lo = std::min(lo, p.velocity.x);
        hi = std::max(hi, p.velocity.x);
        EXPECT_FLOAT_EQ(p.velocity.y, 0.3f);
        EXPECT_FLOAT_EQ(p.velocity.z, 0.0f);
    }
    EXPECT_GE(lo, -0.5f);
    EXPECT_LE(hi, 0.5f);
    // The limits alone would also hold if the spread were ignored, so the 200 samples must also
    // reach most of the range.
    EXPECT_LT(lo, -0.3f) << "the spread is used";
    EXPECT_GT(hi, 0.3f);

    emitter->SetPosition(3, 4, 5);
    for (int shape = 0; shape <= 6; ++shape)
    {
        emitter->SetEmissionShape(shape);
        // A region of no size collapses to the emitter's position for every shape. The values are
        // read without an Update, so the setter itself has to place the waiting particles again.
        for (const Particle& p : emitter->particles) EXPECT_TRUE(Near(p.spawnPosition, Vec3(3, 4, 5))) << shape;
    }

    emitter->SetEmissionShape(0);
    // The volume counts to both sides of the centre: 1 around x = 3 gives 2 to 4.
    emitter->SetEmissionVolume(1, 0, 0);
    for (const Particle& p : emitter->particles)
    {
        EXPECT_FLOAT_EQ(p.spawnPosition.y, 4.0f);
        EXPECT_FLOAT_EQ(p.spawnPosition.z, 5.0f);
        EXPECT_GE(p.spawnPosition.x, 2.0f);
        EXPECT_LE(p.spawnPosition.x, 4.0f);
    }

    // The surfaces of an ellipsoid and a cylinder, and a cone below its apex.
    emitter->SetPosition(0, 0, 0);
    emitter->SetEmissionVolume(2, 2, 2);
    emitter->SetEmissionShape(1);
    // Shape 1 lies on the surface, so with equal sides of 2 each offset is exactly 2 long and none
    // is shorter.
    for (const Particle& p : emitter->particles) EXPECT_NEAR(p.spawnOffset.Length(), 2.0f, 1e-4f);
    emitter->SetEmissionShape(3);
    // Here the height is free, and only the distance from the y axis is held at 2.
    for (const Particle& p : emitter->particles)
        EXPECT_NEAR(std::hypot(p.spawnOffset.x, p.spawnOffset.z), 2.0f, 1e-4f);
    emitter->SetEmissionShape(5);
    for (const Particle& p : emitter->particles)
    {
        EXPECT_LE(p.spawnOffset.y, 0.0f);
        // The cone is as wide as it is deep, 2 and 2, so at every depth the distance from the axis
        // equals the distance below the apex.
        EXPECT_NEAR(std::hypot(p.spawnOffset.x, p.spawnOffset.z), -p.spawnOffset.y, 1e-4f);
    }
    emitter->Release();
}

TEST_F(EmitterTest, WaitingParticlesFollowTheEmitterAndMoveOnlyOnceReleased)
{
    Emitter* emitter = Emitter::Create(2);
    emitter->SetEmissionVolume(0, 0, 0);
    emitter->SetVelocity(0, 6, 0);
    emitter->SetPosition(5, 0, 0);
    // Held by reference, so each check below reads the particle's current place and not a
    // snapshot.
    const Particle& waiting = emitter->particles[1];
    EXPECT_TRUE(Near(waiting.position, Vec3(5, 0, 0)));
    emitter->Update();
    EXPECT_TRUE(Near(waiting.position, Vec3(5, 0, 0)));
    EXPECT_TRUE(Near(emitter->particles[0].position, Vec3(5, 0, 0))) << "age was 0 before the step";
    emitter->Update();
    EXPECT_TRUE(Near(emitter->particles[0].position, Vec3(5, 0.1f, 0))) << "6 units per second for 1/60 s";
    // Moving the emitter carries along the particles that still wait. Those already released keep
    // their place, or a moving emitter would drag its whole trail with it.
    emitter->SetPosition(7, 1, 0);
    EXPECT_TRUE(Near(waiting.position, Vec3(7, 1, 0)));
    EXPECT_TRUE(Near(emitter->particles[0].position, Vec3(5, 0.1f, 0))) << "released particles stay in world space";
    emitter->Release();
}

TEST_F(EmitterTest, HueTakesTheShortWayRound)
{
    // Plain interpolation between 350 and 10 would run through 180, across all other colours. The
    // short way is 20 degrees and crosses 0, so the hue has to wrap, here in both directions.
    for (const auto& [from, to] : {std::pair<float, float>{350, 10}, {10, 350}})
    {
        Emitter* emitter = Emitter::Create(1);
        emitter->particleColorHSV[0] = Vec4(from, 1, 255, 1);
        emitter->particleColorHSV[1] = Vec4(to, 1, 255, 1);
        bool nearzero = false;
        // One step less than the 180 of a full life, so the particle never expires and starts
        // again at the first hue.
        for (int i = 0; i < 179; ++i)
        {
            emitter->Update();
            const float hue = emitter->particles[0].color.x;
            EXPECT_TRUE((hue >= 349.9f && hue <= 360.0f) || (hue >= 0.0f && hue <= 10.1f))
                << from << " to " << to << ": " << hue;
            // A hue that never left its starting value would pass the range check too, so it must
            // also be seen close to the crossing.
            if (hue < 2.0f || hue > 358.0f) nearzero = true;
        }
        EXPECT_TRUE(nearzero) << from << " to " << to;
        emitter->Release();
    }
}

TEST_F(EmitterTest, SpriteSheetCellsFollowTheLifeAndRowsWrap)
{
    Emitter* emitter = Emitter::Create(1);
    // Two rows and two columns make four cells, so each is shown for 3000 / 4 = 750 ms.
    emitter->SetAnimationRows(2);
    emitter->SetAnimationColumns(2);
    const Particle& p = emitter->particles[0];
    std::vector<std::pair<int, int>> cells;
    bool lastsame = false;
    for (int i = 0; i < 179; ++i)
    {
        emitter->Update();
        emitter->UpdateQuads(Vec3(0, 0, -5));
        if (p.age <= 0.0f || p.age >= 3000.0f) continue;
        const auto cell = Cell(emitter, p, 0, 2, 2);
        // A cell stays for many steps and is noted once, when it changes, which leaves the order
        // in which the cells were shown.
        if (cells.empty() || cells.back() != cell) cells.push_back(cell);
        // Set 1 holds the cell to blend towards. The last cell has no successor, so there both
        // sets must agree.
        if (cell == std::make_pair(1, 1)) lastsame = Cell(emitter, p, 1, 2, 2) == cell;
        else EXPECT_NE(Cell(emitter, p, 1, 2, 2), cell) << "set 1 holds the next cell";
    }
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // The particle shader gets how far the current cell has run in normal.x.
    EXPECT_NEAR(emitter->surface->GetVertexNormal(4 * p.index).x, std::fmod(p.age, 750.0f) / 750.0f, 1e-4f);
    EXPECT_EQ(cells, expected);
    EXPECT_TRUE(lastsame) << "in the last cell set 1 equals set 0";

    // Three cycles play 12 cells in one life. Counted straight through, the row would climb to 5
    // on a sheet with rows 0 and 1, so it has to be taken modulo the rows.
    emitter->SetAnimationCycles(3);
    emitter->Reset();
    for (int i = 0; i < 179; ++i)
    {
        emitter->Update();
        emitter->UpdateQuads(Vec3(0, 0, -5));
        if (p.age <= 0.0f || p.age >= 3000.0f) continue;
        for (int k = 0; k < 4; ++k)
        {
            for (int set = 0; set < 2; ++set)
            {
                const Vec2 uv = emitter->surface->GetVertexTexCoords(4 * p.index + k, set);
                EXPECT_LE(uv.y, 1.0f) << "rows wrap after the first cycle";
            }
        }
    }

    // Rows times cycles far beyond an int still wrap into the sheet.
    emitter->SetAnimationRows(1 << 30);
    emitter->SetAnimationCycles(1 << 30);
    emitter->Reset();
    Step(emitter, 40);
    emitter->UpdateQuads(Vec3(0, 0, -5));
    for (int k = 0; k < 4; ++k)
    {
        for (int set = 0; set < 2; ++set)
        {
            const Vec2 uv = emitter->surface->GetVertexTexCoords(4 * p.index + k, set);
            EXPECT_GE(uv.y, 0.0f);
            EXPECT_LE(uv.y, 1.0f);
        }
    }
    emitter->Release();
}

TEST_F(EmitterTest, QuadsAreScaledWithTheEmitterAndHiddenWhileNotAlive)
{
    Emitter* emitter = Emitter::Create(2);
    emitter->SetEmissionVolume(0, 0, 0);
    emitter->SetVelocity(0, 0, 0);
    emitter->SetScale(2, 1, 1);
    // View mode 2 takes the fixed facing direction instead of the viewer's place, which keeps the
    // quad in the xy plane and its sides easy to measure.
    emitter->SetViewMode(2);
    emitter->SetFacingDirection(0, 0, 1);
    Step(emitter, 30);
    emitter->UpdateQuads(Vec3(0, 0, -5));
    const Particle& alive = emitter->particles[0];
    Surface* surface = emitter->surface;
    const Vec3 v0 = surface->GetVertexPosition(4 * alive.index);
    const Vec3 v1 = surface->GetVertexPosition(4 * alive.index + 1);
    const Vec3 v3 = surface->GetVertexPosition(4 * alive.index + 3);
    // The size of 0.1 reaches to both sides of the centre, so a plain quad is 0.2 wide. The
    // emitter's x scale of 2 makes that 0.4, while the height stays at 0.2.
    EXPECT_NEAR((v0 - v3).Length(), 0.4f, 1e-5f) << "twice as wide";
    EXPECT_NEAR((v0 - v1).Length(), 0.2f, 1e-5f) << "not higher";
    EXPECT_TRUE(Near(emitter->GetAABB().max - emitter->GetAABB().min, Vec3(0.2f))) << "the box uses size alone";
    const Vec4 colour = surface->GetVertexColor(4 * alive.index);
    // Vertex colours hold one byte per channel, so the value read back may be off by up to one
    // step of 1/255.
    EXPECT_NEAR(colour.w, alive.color.w, 1.0f / 255.0f);
    EXPECT_GT(colour.w, 0.5f);
    const Particle& waiting = emitter->particles[1];
    // All four corners sit on one point, so the quad covers no area. The vertices of a waiting
    // particle can stay in the surface without being seen.
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(Near(surface->GetVertexPosition(4 * waiting.index + k), Vec3(0.0f)));
    emitter->Release();
}

TEST_F(EmitterTest, RotationFollowsTheMotionInVelocityMode)
{
    struct Row
    {
        Vec3 velocity;
        float rotation;
    };
    for (const Row& row : {Row{Vec3(1, 0, 0), 0.0f}, Row{Vec3(0, 1, 0), 90.0f}, Row{Vec3(-1, 0, 0), 180.0f}})
    {
        Emitter* emitter = Emitter::Create(1);
        emitter->SetRotationByVelocityMode(true);
        emitter->SetViewMode(2);
        emitter->SetFacingDirection(0, 0, 1);
        emitter->SetVelocity(row.velocity.x, row.velocity.y, row.velocity.z);
        Step(emitter, 3);
        emitter->UpdateQuads(Vec3(0, 0, -5));
        // The sign is left open, since 180 and -180 degrees are the same turn.
        EXPECT_NEAR(std::fabs(emitter->particles[0].rotation), row.rotation, 1e-3f);
        emitter->Release();
    }
}

TEST_F(EmitterTest, BoxesUseTheGlobalPositionAndSurviveGlobalUpdates)
{
    Pivot* parent = Pivot::Create();
    parent->SetPosition(10, 0, 0);
    Emitter* emitter = Emitter::Create(3, parent);
    emitter->SetPosition(1, 0, 0);
    emitter->SetEmissionVolume(0, 0, 0);
    emitter->SetVelocity(0, 0, 0);
    // Paused before the first step, the emitter releases nothing, so there is no particle to
    // measure. The box is then the single point 10 + 1 = 11 along x.
    emitter->Pause();
    emitter->Update();
    EXPECT_TRUE(Near(emitter->GetAABB().min, Vec3(11, 0, 0))) << "nothing alive: the emitter's world position";
    emitter->Play();
    Step(emitter, 2);
    // Now one particle is alive at x = 11 and reaches 0.1 to every side.
    EXPECT_TRUE(Near(emitter->GetAABB().min, Vec3(10.9f, -0.1f, -0.1f)));
    emitter->UpdateAABB(Entity::GlobalAABB);
    EXPECT_TRUE(Near(emitter->GetAABB().min, Vec3(10.9f, -0.1f, -0.1f))) << "the particle box stays";
    // Adding the local flag makes the difference: the box then comes from the entity's own box,
    // and the particles' extent is lost until it is measured again.
    emitter->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
    EXPECT_TRUE(Near(emitter->GetAABB().min, Vec3(11, 0, 0))) << "rebuilt from the entity's own box";
    // The emitter is a child of the pivot and goes with it, so it must not be released again.
    parent->Release();
}

TEST_F(EmitterTest, PausedEmittersReleaseNothingNewAndRestartWhenEmpty)
{
    Emitter* emitter = Emitter::Create(4);
    Step(emitter, 50);
    // 50 steps are 833 ms. The releases at 0 and 750 ms have passed, and the one at 1500 has not.
    EXPECT_EQ(emitter->aliveCount, 2);
    emitter->Pause();
    const float waiting = emitter->particles[3].age;
    Step(emitter, 60);
    EXPECT_FLOAT_EQ(emitter->particles[3].age, waiting) << "waiting particles do not age";
    // While paused, waiting particles stand still and the emitter notes the paused time on them or
    // their fellows. Live particles go on and expire normally.
    EXPECT_GT(emitter->particles[0].pausedTime, 0.0f);
    Step(emitter, 60 * 3);
    EXPECT_EQ(emitter->aliveCount, 0);
    // The count runs out and the schedule starts over by itself: particle 3 is back at -3 * 750 =
    // -2250, no longer at the age it held during the pause.
    EXPECT_FLOAT_EQ(emitter->particles[3].age, -2250.0f) << "reset once nothing was alive";
    emitter->Release();
}

TEST_F(EmitterTest, AttractorsKeepTheirSettingsAndAreCopiedWithTheirTree)
{
    Attractor* plain = Attractor::Create();
    EXPECT_EQ(plain->GetClass(), Object::AttractorClass);
    EXPECT_EQ(plain->GetClassName(), "Attractor");
    EXPECT_FLOAT_EQ(plain->GetRange(), 10.0f);
    EXPECT_FLOAT_EQ(plain->GetForce(), 1.0f);
    EXPECT_TRUE(plain->GetAlphaMode());
    plain->Release();

    Pivot* root = Pivot::Create();
    // The first two arguments are range and force. Two different values would show if a copy
    // swapped them.
    Attractor* attractor = Attractor::Create(4, 2, root);
    attractor->SetAlphaMode(false);
    attractor->SetPosition(1, 2, 3);
    Emitter* emitter = Emitter::Create(2, root);
    for (bool copy : {true, false})
    {
        Entity* duplicate = copy ? root->Copy(true) : root->Instance(true);
        ASSERT_EQ(duplicate->CountChildren(), 2);
        Attractor* found = nullptr;
        for (int i = 0; i < 2; ++i)
        {
            // The children are told apart by class, so the test does not depend on the order in
            // which a copy adds them.
            if (duplicate->GetChild(i)->GetClass() == Object::AttractorClass)
                found = static_cast<Attractor*>(duplicate->GetChild(i));
        }
        ASSERT_NE(found, nullptr);
        EXPECT_NE(found, attractor);
        EXPECT_FLOAT_EQ(found->GetRange(), 4.0f);
        EXPECT_FLOAT_EQ(found->GetForce(), 2.0f);
        EXPECT_FALSE(found->GetAlphaMode());
        EXPECT_TRUE(Near(found->GetPosition(), Vec3(1, 2, 3)));
        duplicate->Release();
    }
    // Making and releasing the duplicates must leave the original tree as it was.
    EXPECT_EQ(emitter->GetParent(), root);
    root->Release();
}

TEST_F(EmitterTest, QuadsFaceTheViewerLikeAnAlignedMatrix)
{
    Emitter* emitter = Emitter::Create(1);
    emitter->SetEmissionVolume(0, 0, 0);
    emitter->SetVelocity(0, 0, 0);
    emitter->SetPosition(1, 2, 3);
    Step(emitter, 30);
    const Particle& p = emitter->particles[0];
    struct Row
    {
        int mode;
        Vec3 eye;
        Vec3 facing;
    };
    // In mode 0 the facing is the particle's place minus the eye: (1, 2, 3) - (4, 6, 3) = (-3, -4,
    // 0), or (-0.6, -0.8, 0) at length 1. Mode 1 drops the height, so an eye at y = 40 leaves just
    // (-1, 0, 0). Mode 2 ignores the eye and uses the default facing. In the last row the eye sits
    // on the particle and there is no direction at all.
    const Row rows[] = {
        {0, Vec3(1, 2, -7), Vec3(0, 0, 1)},   {0, Vec3(4, 6, 3), Vec3(-0.6f, -0.8f, 0)},
        {0, Vec3(1, 12, 3), Vec3(0, -1, 0)},  {0, Vec3(-2, -2, 0), Vec3(3, 4, 3)},
        {1, Vec3(4, 40, 3), Vec3(-1, 0, 0)},  {2, Vec3(0, 0, 0), Vec3(0, -1, 0)},
        {0, Vec3(1, 2, 3), Vec3(0, 0, 0)},
    };
    for (const Row& row : rows)
    {
        emitter->SetViewMode(row.mode);
        emitter->UpdateQuads(row.eye);
        Mat4 m;
        m.AlignToVector(row.facing.Normalize(), 2);
        for (int k = 0; k < 4; ++k)
        {
            // Corners 0 and 1 lie on the positive side of the quad's x axis, 0 and 3 on the
            // positive side of its y axis. The size of 0.1 is half an edge.
            const float sx = k < 2 ? 0.1f : -0.1f;
            const float sy = (k == 0 || k == 3) ? 0.1f : -0.1f;
            const Vec3 expected = p.position + Vec3(m.i.x, m.i.y, m.i.z) * sx + Vec3(m.j.x, m.j.y, m.j.z) * sy;
            EXPECT_TRUE(Near(emitter->surface->GetVertexPosition(4 * p.index + k), expected, 1e-4f))
                << row.mode << " " << row.eye.ToString() << " corner " << k;
        }
    }
    emitter->Release();
}

TEST_F(EmitterTest, TheDefaultMaterialBlendsSortedWithTheParticleShader)
{
    Emitter* emitter = Emitter::Create(3);
    Material* material = emitter->GetMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(emitter->surface->GetMaterial(), material);
    EXPECT_EQ(material->GetBlendMode(), Blend::Alpha);
    EXPECT_TRUE(material->GetSortMode());
    // Blended quads are drawn from back to front and must not write depth, or a near quad could
    // hide one behind it that is drawn later.
    EXPECT_FALSE(material->GetDepthMaskMode());
    EXPECT_NE(material->GetShader(0), nullptr);
    emitter->Release();
}

namespace
{
    // Gives null when the batch is of another kind. The headless batch records its draws, which is
    // what the tests below count.
    HeadlessBatch* BatchOf(Emitter* emitter) { return dynamic_cast<HeadlessBatch*>(emitter->surface->batch); }
}

TEST_F(EmitterTest, SortedEmittersAreQueuedThenDrawnOnceWithWorldSpaceQuads)
{
    Camera* camera = Camera::Create();
    ASSERT_NE(camera, nullptr);
    Emitter* emitter = Emitter::Create(4);
    emitter->SetEmissionVolume(0, 0, 0);
    emitter->SetVelocity(0, 0, 0);
    emitter->SetPosition(0, 0, 5);
    HeadlessBatch* batch = BatchOf(emitter);
    ASSERT_NE(batch, nullptr);

    // The sorting material queues the emitter at its distance and draws
    // nothing yet.
    emitter->Draw(camera, true, false);
    ASSERT_EQ(camera->sortedlist.size(), 1u);
    EXPECT_EQ(camera->sortedlist[0].entity, emitter);
    EXPECT_EQ(camera->sortedlist[0].object, emitter->surface);
    EXPECT_FLOAT_EQ(camera->sortedlist[0].distance, 5.0f);
    EXPECT_TRUE(batch->draws.empty());
    // The test plays the passes by hand, so it empties the queue itself before the next one.
    camera->sortedlist.clear();

    // The sorted pass draws the whole surface once, placed by the identity
    // with a white instance colour, and the live particle's quad is written.
    emitter->Draw(camera, false, true);
    ASSERT_EQ(batch->draws.size(), 1u);
    ASSERT_EQ(batch->draws[0].matrices.size(), 1u);
    const Mat4& m = batch->draws[0].matrices[0];
    // A white instance colour sets the w parts of all four rows to 1. The rest stays the identity,
    // because the quads are already written in world space and a further transform would move them
    // twice.
    Mat4 white;
    white.i.w = white.j.w = white.k.w = white.t.w = 1.0f;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(m[r][c], white[r][c]) << r << " " << c;
    EXPECT_EQ(batch->draws[0].values[0], emitter);
    const Particle& first = emitter->particles[0];
    EXPECT_TRUE(Near(emitter->surface->GetVertexPosition(4 * first.index), first.position + Vec3(0.1f, 0.1f, 0),
                     1e-4f));
    EXPECT_TRUE(camera->sortedlist.empty());

    // Without a sorting material the emitter joins the camera's batches and
    // is drawn by its batch pass.
    emitter->SetMaterial(nullptr);
    // The recorded draws are cleared so that the next counts show this pass alone.
    batch->draws.clear();
    emitter->Draw(camera, true, false);
    EXPECT_TRUE(camera->sortedlist.empty());
    EXPECT_TRUE(batch->draws.empty());
    ASSERT_EQ(camera->batches.size(), 1u);
    EXPECT_EQ(camera->batches[0], batch);
    camera->DrawBatches();
    EXPECT_EQ(batch->draws.size(), 1u);

    // An emitter without particles draws nothing.
    emitter->SetParticleCount(0);
    batch->draws.clear();
    emitter->Draw(camera, true, false);
    EXPECT_TRUE(batch->draws.empty());
    emitter->Release();
    camera->Release();
}

TEST_F(EmitterTest, AnEmitterStepsOncePerFrameHoweverManyCamerasDrawIt)
{
    Camera* left = Camera::Create();
    Camera* right = Camera::Create();
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    right->SetPosition(1, 0, 0);
    Emitter* emitter = Emitter::Create(3);
    emitter->SetPosition(0, 0, 5);
    // Ages are compared as multiples of this step, so the number of steps can be read straight
    // from the age.
    const float step = static_cast<float>(Particle::StepMillisecs);

    // Two cameras, each with its main and sorted pass: one step a frame,
    // and both cameras draw the emitter.
    world->Render();
    EXPECT_NEAR(emitter->particles[0].age, step, 1e-3f);
    // One draw for each camera, although the emitter stepped once.
    EXPECT_EQ(BatchOf(emitter)->draws.size(), 2u);
    world->Render();
    EXPECT_NEAR(emitter->particles[0].age, 2 * step, 1e-3f);
    // Each camera's frame replaces what that camera drew before.
    EXPECT_EQ(BatchOf(emitter)->draws.size(), 2u);

    // A camera rendered by itself again and again is a new frame each time;
    // the other camera in between adds no step.
    left->Render();
    EXPECT_NEAR(emitter->particles[0].age, 3 * step, 1e-3f);
    left->Render();
    EXPECT_NEAR(emitter->particles[0].age, 4 * step, 1e-3f);
    // The ages fit one rule: the emitter steps when a camera comes back that has already drawn the
    // current step. The left camera did so twice in a row, while the right one has not drawn this
    // step yet and shows it as it is.
    right->Render();
    EXPECT_NEAR(emitter->particles[0].age, 4 * step, 1e-3f);

    // A render of the emitter alone draws it at once, sorted material or
    // not, and steps it as a frame of that camera.
    BatchOf(emitter)->draws.clear();
    left->Render(emitter);
    EXPECT_EQ(BatchOf(emitter)->draws.size(), 1u);
    // Nothing may stay in the queue, or a later sorted pass of this camera would draw the emitter
    // again.
    EXPECT_TRUE(left->sortedlist.empty());
    EXPECT_NEAR(emitter->particles[0].age, 5 * step, 1e-3f);
    emitter->Release();
    left->Release();
    right->Release();
}
