// Solids dropped on real models (Debian's assimp-testmodels: exports of many
// tools, with the zero-area, repeated, two-sided and sliver triangles real
// files have) stay on them as they do in Bullet set up by hand the way the
// engine sets it up: seeded drops of every solid in both, side by side,
// and the engine may lose no more bodies through the triangles.

#include "physics/RealModelDrops.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    struct ModelCase
    {
        const char* file;
        bool zup;
        bool withoutzeroarea;
    };

    // The models, each scaled to 20 across. QUORVANE_FULL_DROPS=1 runs 300
    // drops of every solid at 60 and 20 frames a second (some minutes);
    // the suite drops fewer, at 60.
    const ModelCase Models[] = {
        {"HMP/terrain.hmp", true, false},
        {"IFC/AC14-FZK-Haus.ifc", false, false},
        {"3DS/fels.3ds", false, false},
        {"OBJ/regr01.obj", false, false},
        {"STL/Spider_binary.stl", false, false},
        {"STL/Spider_binary.stl", false, true},
        {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", false, false},
        {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", false, true},
    };

    bool FullRun()
    {
        const char* full = std::getenv("QUORVANE_FULL_DROPS");
        return full && std::string(full) == "1";
    }

    class RealModelTest : public FramedSimulationTest
    {
    protected:
        // The engine's drops of one solid: 4 seconds of frames of the given
        // length (16 stands for one step a frame).
        DropCount DropInEngine(const TestModel& model, DropSolid solid, const std::vector<Drop>& drops, int frame)
        {
            NewWorld();
            CrossingCounter counter(model);
            Model* floor = EngineModel(model);
            std::vector<Entity*> bodies;
            for (const Drop& drop : drops) bodies.push_back(EngineSolid(solid, drop));
            auto centres = [&] {
                std::vector<btVector3> at;
                for (Entity* body : bodies) at.push_back(ToBullet(Vec3(body->body->matrix.t.x, body->body->matrix.t.y,
                                                                       body->body->matrix.t.z)));
                return at;
            };
            Paths paths;
            paths.Start(centres());
            if (frame == 16)
            {
                for (int n = 0; n < 240; ++n)
                {
                    Step();
                    paths.Move(counter, centres());
                }
            }
            else
            {
                Frames(frame, 4000 / frame, [&](int) {
                    paths.Move(counter, centres());
                    return true;
                });
            }
            for (Entity* body : bodies) body->Release();
            floor->Release();
            return paths.Count();
        }
    };

    TEST_F(RealModelTest, SolidsDroppedOnRealModelsAreLostNoMoreThanInBullet)
    {
        const bool full = FullRun();
        const int count = full ? 300 : 24;
        const DropSolid solids[] = {DropSolid::Box, DropSolid::Hull, DropSolid::Cone, DropSolid::Cylinder,
                                    DropSolid::Sphere};
        std::ostringstream table;
        for (const ModelCase& c : Models)
        {
            TestModel model = LoadTestModel(c.file, 20, c.zup);
            ASSERT_FALSE(model.Empty()) << c.file << " unreadable: is assimp-testmodels installed?";
            if (c.withoutzeroarea) model = model.WithoutZeroArea();
            // The large engine model only in the full run: the suite keeps to
            // its time.
            if (!full && model.TriangleCount() > 50000) continue;
            for (int frame : {16, 50})
            {
                if (!full && frame == 50) continue;
                DropCount engine, raw;
                for (DropSolid solid : solids)
                {
                    const std::vector<Drop> drops = SeededDrops(model, 73u + static_cast<std::uint32_t>(solid), count);
                    const DropCount e = DropInEngine(model, solid, drops, frame);
                    const DropCount r = DropInRawBullet(model, solid, drops, frame);
                    table << c.file << (c.withoutzeroarea ? " (no zero-area)" : "") << ", " << model.TriangleCount()
                          << " triangles, " << (frame == 16 ? 60 : 20) << " fps, " << Name(solid) << ": engine "
                          << e.through << " through (" << e.crossed << " crossed), Bullet " << r.through << " ("
                          << r.crossed << ")\n";
                    engine.through += e.through;
                    engine.crossed += e.crossed;
                    raw.through += r.through;
                    raw.crossed += r.crossed;
                    EXPECT_LE(e.through, r.through) << c.file << ", " << Name(solid) << ", " << frame << " ms frames";
                }
                table << "TOTAL " << c.file << (c.withoutzeroarea ? " (no zero-area)" : "") << ", "
                      << (frame == 16 ? 60 : 20) << " fps: engine " << engine.through << " of " << 5 * count
                      << " through (" << engine.crossed << " crossed), Bullet " << raw.through << " (" << raw.crossed
                      << ")\n";
            }
        }
        std::cout << table.str();
    }
}
