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
        {"STL/Spider_binary.stl", true, false},
        {"STL/Spider_binary.stl", true, true},
        {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", false, false},
        {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", false, true},
    };

    // QUORVANE_DROPS_ON=<case number from 0> limits a run to one model.
    bool Chosen(size_t number)
    {
        const char* only = std::getenv("QUORVANE_DROPS_ON");
        return !only || std::atoi(only) == static_cast<int>(number);
    }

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
        for (size_t number = 0; number < sizeof Models / sizeof Models[0]; ++number)
        {
            const ModelCase& c = Models[number];
            if (!Chosen(number)) continue;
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

namespace
{
    // The drops of a few hand-made meshes, by their numbers: each has been
    // seen to lose a body to a hand-written contact layer, and Bullet holds
    // every one.
    class MeshFeatureTest : public FramedSimulationTest
    {
    protected:
        // A model of cells x rows squares of the given size from (x0, z0),
        // facing up at y 0, two triangles each.
        static Model* Sheet(float x0, float z0, int cells, int rows, float size)
        {
            Model* model = Model::Create();
            Surface* surface = model->AddSurface();
            for (int row = 0; row <= rows; ++row)
                for (int column = 0; column <= cells; ++column)
                    surface->AddVertex(x0 + column * size, 0, z0 + row * size);
            for (int row = 0; row < rows; ++row)
                for (int column = 0; column < cells; ++column)
                {
                    const int a = row * (cells + 1) + column, b = a + 1, c = a + cells + 1, d = c + 1;
                    surface->AddTriangle(a, c, b);
                    surface->AddTriangle(b, c, d);
                }
            model->BuildPolyMeshShape();
            return model;
        }

        // Runs two seconds of 16 ms frames: where the body ends.
        Vec3 Settle(Entity* body)
        {
            Frames(16, 125, [](int) { return true; });
            return body->GetPosition(true);
        }
    };

    TEST_F(MeshFeatureTest, ABoxRestsOnAFloorWithATriangleOfARepeatedCorner)
    {
        // A 4 x 4 floor of two triangles a cell and one triangle whose first
        // two corners are one vertex.
        Model* floor = Model::Create();
        Surface* surface = floor->AddSurface();
        for (int row = 0; row <= 4; ++row)
            for (int column = 0; column <= 4; ++column) surface->AddVertex(-2.0f + column, 0, -2.0f + row);
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
            {
                const int a = row * 5 + column;
                surface->AddTriangle(a, a + 5, a + 1);
                surface->AddTriangle(a + 1, a + 5, a + 6);
            }
        surface->AddTriangle(12, 12, 13);
        floor->BuildPolyMeshShape();
        Entity* box = MakeSolid(Solid::Box);
        box->SetPosition(0.1f, 1.5f, 0.05f);
        box->SetMass(1);
        const Vec3 p = Settle(box);
        EXPECT_NEAR(p.y, 0.5f, 0.01f);
        EXPECT_NEAR(p.x, 0.1f, 0.01f);
        EXPECT_NEAR(p.z, 0.05f, 0.01f);
    }

    TEST_F(MeshFeatureTest, RoundBodiesSetDownOnAVertexRest)
    {
        // 0.01 above the vertex (-3, 4) of a 20 x 20 floor of 1-unit cells
        // that faces up only: a sphere, and a cylinder on its side.
        for (Solid solid : {Solid::Sphere, Solid::Cylinder})
        {
            NewWorld();
            Sheet(-10, -10, 20, 20, 1);
            Entity* body = MakeSolid(solid);
            if (solid == Solid::Cylinder) body->SetRotation(90, 0, 0);
            body->SetPosition(-3, 0.51f, 4);
            body->SetMass(1);
            const Vec3 p = Settle(body);
            EXPECT_NEAR(p.y, 0.5f, 0.01f) << Name(solid);
        }
    }

    TEST_F(MeshFeatureTest, AConeFallingNearAnOpenEdgeRestsOnItsSide)
    {
        // A 4 x 2 square of two triangles (x -2 to 2, z -2 to 0): the cone
        // lands turned near the open edge at z 0 and lies on its side, its
        // middle 0.224 above the square.
        Model* square = Model::Create();
        Surface* surface = square->AddSurface();
        surface->AddVertex(-2, 0, -2);
        surface->AddVertex(2, 0, -2);
        surface->AddVertex(-2, 0, 0);
        surface->AddVertex(2, 0, 0);
        surface->AddTriangle(0, 2, 1);
        surface->AddTriangle(1, 2, 3);
        square->BuildPolyMeshShape();
        Entity* cone = MakeSolid(Solid::Cone);
        cone->SetPosition(-0.3f, 1.5f, -0.25f);
        cone->SetRotation(Quat(-0.80627f, -0.16771f, -0.46172f, -0.32957f));
        cone->SetMass(1);
        cone->body->SetVelocity(0, -4, 0);
        const Vec3 p = Settle(cone);
        EXPECT_NEAR(p.y, 0.224f, 0.01f);
    }

    TEST_F(MeshFeatureTest, ConesSetTipDownOnAGridStayAbove)
    {
        // On the tip at a cell's middle, on an edge, on a diagonal and on a
        // vertex: the cone topples, onto the grid.
        const float places[][2] = {{0.5f, 0.5f}, {0.5f, 0}, {0.3f, 0.3f}, {0, 0}, {-3, 4}};
        for (const auto& place : places)
        {
            NewWorld();
            Sheet(-10, -10, 20, 20, 1);
            Entity* cone = MakeSolid(Solid::Cone);
            cone->SetRotation(180, 0, 0);
            cone->SetPosition(place[0], 0.51f, place[1]);
            cone->SetMass(1);
            const Vec3 p = Settle(cone);
            EXPECT_GT(p.y, 0.2f) << "cone on its tip at " << place[0] << ", " << place[1];
            EXPECT_LT(p.y, 0.6f) << "cone on its tip at " << place[0] << ", " << place[1];
        }
    }
}
