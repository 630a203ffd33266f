// Solids dropped on real models (Debian's assimp-testmodels: exports of many
// tools, with the zero-area, repeated, two-sided and sliver triangles real
// files have) stay on them as they do in Bullet set up by hand the way the
// engine sets it up, and as they do in Bullet without its adjustment of
// contacts at shared edges: seeded drops of every solid in each, side by
// side, and the engine may lose no more bodies through the triangles than
// either. An interior (a cellar of arches and single-sheet walls) holds
// bodies dropped, thrown and piled inside it.

#include "physics/RealModelDrops.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    struct ModelCase
    {
        std::string file;
        bool zup;
        bool withoutzeroarea;
    };

    // The suite's models, each scaled to 20 across: a terrain, a house, a
    // rock, an engine part, a spider with and without its zero-area
    // triangles, and two small models where Bullet's own edge adjustment
    // lost bodies that Bullet without it kept. (An engine model of 121,496
    // triangles is left out: over 50,000, a drop takes minutes.)
    const ModelCase Models[] = {
        {"HMP/terrain.hmp", true, false},
        {"IFC/AC14-FZK-Haus.ifc", false, false},
        {"3DS/fels.3ds", false, false},
        {"OBJ/regr01.obj", false, false},
        {"STL/Spider_binary.stl", true, false},
        {"STL/Spider_binary.stl", true, true},
        {"COB/dwarf.cob", false, false},
        {"LWO/LWO2/concave_polygon.lwo", false, false},
    };

    // QUORVANE_FULL_DROPS=1 drops more, at 60 and 20 frames a second and
    // from two seeds, on every model of the package up to 50,000 triangles
    // (an hour or more); the suite drops fewer, at 60, on the models above.
    bool FullRun()
    {
        const char* full = std::getenv("QUORVANE_FULL_DROPS");
        return full && std::string(full) == "1";
    }

    // QUORVANE_DROPS_ON=<text>[,<text>...] limits a run to the models whose
    // file name holds one of the texts.
    bool Chosen(const std::string& file)
    {
        const char* only = std::getenv("QUORVANE_DROPS_ON");
        if (!only) return true;
        std::istringstream texts(only);
        for (std::string text; std::getline(texts, text, ',');)
            if (!text.empty() && file.find(text) != std::string::npos) return true;
        return false;
    }

    // Every file of the package that libassimp reads into 1 to 50,000
    // triangles. Each is tried in a child process first: a few files make
    // this libassimp abort.
    std::vector<ModelCase> PackageModels()
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(TestModelsFolder))
            if (entry.is_regular_file()) files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        std::vector<ModelCase> models;
        for (const std::string& file : files)
        {
            const std::string name = file.substr(std::string(TestModelsFolder).size());
            const bool zup = name == "HMP/terrain.hmp" || name.rfind("STL/Spider", 0) == 0;
            const pid_t child = fork();
            if (child == 0)
            {
                const int count = LoadTestModel(name, 20, zup).TriangleCount();
                _exit(count > 0 && count <= 50000 ? 0 : 1);
            }
            int status = 0;
            if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                models.push_back({name, zup, false});
        }
        return models;
    }

    const DropSolid Solids[] = {DropSolid::Box, DropSolid::Hull, DropSolid::Cone, DropSolid::Cylinder,
                                DropSolid::Sphere};

    // Raw Bullet set up as the engine sets up its own, the same without any
    // adjustment at shared edges, and with Bullet's own adjustment.
    const RawSetup AsTheEngine = AsTheEngineSetsUp;
    const RawSetup WithoutEdges{Edges::None, true};
    const RawSetup BulletEdges{Edges::Bullet, true};

    class RealModelTest : public FramedSimulationTest
    {
    protected:
        // The engine's drops of one solid (in a pile, the bodies meet each
        // other too): 4 seconds of frames of the given length (16 stands
        // for one step a frame).
        DropCount DropInEngine(const TestModel& model, DropSolid solid, const std::vector<Drop>& drops, int frame,
                               bool pile = false)
        {
            NewWorld();
            CrossingCounter counter(model);
            Model* floor = EngineModel(model);
            std::vector<Entity*> bodies;
            for (const Drop& drop : drops) bodies.push_back(EngineSolid(solid, drop, pile));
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

        // One solid's launches in the engine and in raw Bullet without its
        // edge adjustment and set up as the engine: a line of the table, and
        // the engine may lose no more than either. (Bullet's own adjustment
        // only in the full run's table.)
        void Compare(const TestModel& model, const std::string& what, DropSolid solid, const std::vector<Drop>& drops,
                     int frame, bool pile, std::ostringstream& table)
        {
            const DropCount engine = DropInEngine(model, solid, drops, frame, pile);
            const DropCount plain = DropInRawBullet(model, solid, drops, frame, WithoutEdges, pile);
            const DropCount raw = DropInRawBullet(model, solid, drops, frame, AsTheEngine, pile);
            table << what << ", " << Name(solid) << ": engine " << engine.through << " through (" << engine.crossed
                  << " crossed), Bullet without edge adjustment " << plain.through << " (" << plain.crossed
                  << "), as the engine " << raw.through << " (" << raw.crossed << ")";
            if (FullRun())
            {
                const DropCount bullet = DropInRawBullet(model, solid, drops, frame, BulletEdges, pile);
                table << ", with Bullet's adjustment " << bullet.through << " (" << bullet.crossed << ")";
            }
            table << "\n";
            EXPECT_LE(engine.through, plain.through) << what << ", " << Name(solid);
            EXPECT_LE(engine.through, raw.through) << what << ", " << Name(solid);
        }
    };

    // One solid a test, on one of four parts of the models (every fourth
    // model from the part's number on), so that each test stays short.
    constexpr int ModelParts = 4;

    class RealModelSolidTest : public RealModelTest, public ::testing::WithParamInterface<std::tuple<DropSolid, int>>
    {
    };

    TEST_P(RealModelSolidTest, SolidsDroppedOnRealModelsAreLostNoMoreThanInBullet)
    {
        const auto [solid, part] = GetParam();
        const bool full = FullRun();
        const int count = full ? 100 : 24;
        std::vector<ModelCase> models(std::begin(Models), std::end(Models));
        if (full) models = PackageModels();
        for (std::size_t index = 0; index < models.size(); ++index)
        {
            const ModelCase& c = models[index];
            if (static_cast<int>(index % ModelParts) != part || !Chosen(c.file)) continue;
            std::ostringstream table;
            TestModel model = LoadTestModel(c.file, 20, c.zup);
            ASSERT_FALSE(model.Empty()) << c.file << " unreadable: is assimp-testmodels installed?";
            if (c.withoutzeroarea) model = model.WithoutZeroArea();
            // Models over 50,000 triangles take minutes a drop.
            if (model.TriangleCount() > 50000) continue;
            for (int frame : {16, 50})
                for (std::uint32_t seed : {73u, 2024u})
                {
                    if (!full && (frame == 50 || seed != 73)) continue;
                    std::ostringstream what;
                    what << c.file << (c.withoutzeroarea ? " (no zero-area)" : "") << ", " << model.TriangleCount()
                         << " triangles, " << (frame == 16 ? 60 : 20) << " fps, seed " << seed;
                    Compare(model, what.str(), solid, SeededDrops(model, seed + static_cast<std::uint32_t>(solid), count),
                            frame, false, table);
                }
            std::cout << table.str() << std::flush;
        }
    }

    INSTANTIATE_TEST_SUITE_P(Solids, RealModelSolidTest,
                             ::testing::Combine(::testing::ValuesIn(Solids), ::testing::Range(0, ModelParts)));

    TEST_F(RealModelTest, ConesDroppedOnTheTerrainAreLostNoMoreThanInBullet)
    {
        // 300 cones on the terrain, at 60 frames a second, where Bullet's
        // own edge adjustment lost a dozen that Bullet without it kept.
        const TestModel terrain = LoadTestModel("HMP/terrain.hmp", 20, true);
        ASSERT_FALSE(terrain.Empty()) << "the terrain unreadable: is assimp-testmodels installed?";
        const std::vector<Drop> drops = SeededDrops(terrain, 2024u + static_cast<std::uint32_t>(DropSolid::Cone), 300);
        std::ostringstream table;
        Compare(terrain, "HMP/terrain.hmp, 60 fps, seed 2024", DropSolid::Cone, drops, 16, false, table);
        std::cout << table.str();
    }

    TEST_F(RealModelTest, DropsOnSharpFoldsAreLostNoMoreThanInBullet)
    {
        // Drops, by their numbers among 100 of the seed, that went through
        // where Bullet kept them all, on surfaces that fold sharply: an
        // engine block's thin lips, slits and undercuts (faces almost back
        // to back, slivers 0.03 wide), an animal's claws and horns (tips
        // where a fan of small triangles faces every way), and creases
        // where a cone lies against a floor and a wall with one spot (a
        // jeep's footwell, octahedra that pass through one another), boxes
        // beside a block that stands just above the ground, a hull over
        // the rim of a tapered cylinder's top, a box tumbling in a dwarf's
        // folds, within reach of an open edge of them, cones falling past
        // the open ends of a skeleton's bones, a box in the folds of a
        // drawing's solids and one going round the edge of a lone sheet, a
        // box on top of a small block smaller than itself, its centre
        // behind the plane of the block's bottom, boxes beside two faces of
        // an engine block that meet at a corner and face each other, their
        // centres in front of one face and behind the other, a cone in a
        // thin spike of a terrain, behind both of two such faces, and a box
        // whose first touch is the tip of a small spike, a fan of triangles
        // its centre is in front of a few of and behind the rest, and one
        // that hopped off an engine block's slope and came down at the edge
        // of a fin whose two faces lie back to back, and one that landed on
        // the top face of a lip 0.004 thick, nearer the lip's bottom face,
        // and a box sliding off an animal's ear past a corner where ten
        // faces meet, on a model whose faces look into its solid.
        const struct
        {
            const char* file;
            DropSolid solid;
            std::uint32_t seed;
            std::vector<int> numbers;
            bool zup = false;
        } rows[] = {
            {"LWO/LXOB_Modo/CrazyEngine.lxo", DropSolid::Cone, 73, {13, 16, 20, 60, 94}},
            {"LWO/LXOB_Modo/CrazyEngine.lxo", DropSolid::Cone, 2024, {4, 21, 45, 48, 84, 86, 87}},
            {"LWO/LXOB_Modo/CrazyEngine.lxo", DropSolid::Cylinder, 73, {11, 53}},
            {"LWO/LXOB_Modo/CrazyEngine.lxo", DropSolid::Box, 73, {4, 94}},
            {"XGL/Wuson.zgl", DropSolid::Box, 73, {87}},
            {"OFF/Wuson.off", DropSolid::Box, 73, {88, 89}},
            {"XGL/Wuson.zgl", DropSolid::Cone, 73, {25}},
            {"SMD/WusonSMD.smd", DropSolid::Box, 2024, {44, 92}},
            {"OBJ/WusonOBJ.obj", DropSolid::Cylinder, 73, {97}},
            {"BLEND/Suzanne_248.blend", DropSolid::Hull, 73, {82}},
            {"MS3D/jeep1.ms3d", DropSolid::Cone, 73, {10}},
            {"MDL/MDL5 (3DGS A5)/PhosphoricAcid_MDl5.mdl", DropSolid::Cone, 2024, {7}},
            {"Collada/lights.dae", DropSolid::Cone, 2024, {24}},
            {"SIB/heffalump.sib", DropSolid::Box, 2024, {94, 99}},
            {"OBJ/empty_mat.obj", DropSolid::Hull, 73, {12}},
            {"COB/dwarf.cob", DropSolid::Box, 73, {38}},
            {"BVH/01_01.bvh", DropSolid::Cone, 73, {3, 81}},
            {"BVH/01_01.bvh", DropSolid::Cone, 2024, {4}},
            {"DXF/issue_2229.dxf", DropSolid::Box, 73, {88}},
            {"OBJ/regr_3429812.obj", DropSolid::Box, 73, {49}},
            {"OBJ/regr01.obj", DropSolid::Box, 2024, {21}},
            {"LWO/LXOB_Modo/CrazyEngine.lxo", DropSolid::Box, 2024, {2, 37, 76}},
            {"HMP/terrain.hmp", DropSolid::Cone, 2024, {17}, true},
        };
        std::ostringstream table;
        for (const auto& row : rows)
        {
            const TestModel model = LoadTestModel(row.file, 20, row.zup);
            ASSERT_FALSE(model.Empty()) << row.file << " unreadable: is assimp-testmodels installed?";
            const std::vector<Drop> all =
                SeededDrops(model, row.seed + static_cast<std::uint32_t>(row.solid), 100);
            std::vector<Drop> drops;
            for (int number : row.numbers) drops.push_back(all[static_cast<size_t>(number)]);
            for (int frame : {16, 50})
            {
                std::ostringstream what;
                what << row.file << ", " << (frame == 16 ? 60 : 20) << " fps, seed " << row.seed << ", "
                     << drops.size() << " drops";
                Compare(model, what.str(), row.solid, drops, frame, false, table);
            }
        }
        std::cout << table.str();
    }

    // One way of launching a test.
    class CellarTest : public RealModelTest, public ::testing::WithParamInterface<Launch>
    {
    };

    TEST_P(CellarTest, TheCellarHoldsWhatIsDroppedThrownAndPiledInIt)
    {
        // Irrlicht's cellar: a room of single-sheet walls with pillars and
        // arches (closed solids that run through its floor and ceiling),
        // 20 x 5.6 x 13.7. Solids let go inside it, thrown at its walls and
        // piled up.
        const TestModel cellar = LoadTestModel("IRRMesh/cellar.irrmesh", 20);
        ASSERT_EQ(cellar.TriangleCount(), 272) << "the cellar unreadable: is assimp-testmodels installed?";
        const bool full = FullRun();
        const int count = full ? 300 : 40;
        std::ostringstream table;
        const struct
        {
            Launch launch;
            const char* name;
        } launches[] = {{Launch::Drop, "dropped"}, {Launch::Throw, "thrown"}, {Launch::Pile, "piled"}};
        for (const auto& launch : launches)
        {
            if (launch.launch != GetParam()) continue;
            for (int frame : {16, 50})
                for (std::uint32_t seed : {1u, 2u})
                {
                    if (!full && (frame == 50 || seed != 1)) continue;
                    std::ostringstream what;
                    what << "cellar, " << launch.name << ", " << (frame == 16 ? 60 : 20) << " fps, seed " << seed;
                    for (DropSolid solid : Solids)
                    {
                        const std::vector<Drop> drops =
                            SeededLaunchesInside(cellar, launch.launch, seed + static_cast<std::uint32_t>(solid), count);
                        ASSERT_EQ(static_cast<int>(drops.size()), count) << what.str();
                        Compare(cellar, what.str(), solid, drops, frame, launch.launch == Launch::Pile, table);
                    }
                }
        }
        std::cout << table.str();
    }

    INSTANTIATE_TEST_SUITE_P(Launches, CellarTest, ::testing::Values(Launch::Drop, Launch::Throw, Launch::Pile));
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

    TEST_F(MeshFeatureTest, ABoxSlidingIntoTheBackOfAWallOverItsFloorStaysOnTheFloor)
    {
        // A floor of two unit squares at y 0 (x 0 to 2, z -1 to 0) and a wall
        // of two unit squares on z 0 (y 0 to 1) whose front faces +z, away
        // from the floor: 8 triangles. A unit box let go over the floor,
        // sliding into the wall's back, stays on the floor's side of the
        // wall (or falls off the floor's open edges), never through it.
        TestModel corner;
        corner.vertices = {0, 0, -1, 0, 0, 0, 1, 0, -1, 1, 0, 0, 2, 0, -1, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
        corner.indices = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 1, 3, 6, 3, 7, 6, 3, 5, 7, 5, 8, 7};
        corner.high[0] = 2;
        corner.high[1] = 1;
        corner.low[2] = -1;
        const struct
        {
            Vec3 at, velocity;
        } starts[] = {{Vec3(0.9378f, 1.3995f, -1.4725f), Vec3(1.537f, -1.121f, 2.896f)},
                      {Vec3(0.5527f, 1.1708f, -0.7592f), Vec3(1.347f, -1.293f, 4.415f)},
                      {Vec3(1.3367f, 1.4352f, -0.8892f), Vec3(0.356f, -1.157f, 1.202f)}};
        for (int frame : {16, 50})
            for (const auto& start : starts)
            {
                NewWorld();
                Model* mesh = EngineModel(corner);
                Entity* box = MakeSolid(Solid::Box);
                box->SetPosition(start.at);
                box->SetMass(1);
                box->body->SetVelocity(start.velocity.x, start.velocity.y, start.velocity.z);
                CrossingCounter counter(corner);
                Paths paths;
                auto centre = [&] {
                    const Vec4& t = box->body->matrix.t;
                    return std::vector<btVector3>{btVector3(t.x, t.y, t.z)};
                };
                paths.Start(centre());
                Frames(frame, 3000 / frame, [&](int) {
                    paths.Move(counter, centre());
                    return true;
                });
                const Vec3 p = box->GetPosition(true);
                EXPECT_EQ(paths.Count().through, 0)
                    << "box from " << start.at.x << ", " << start.at.y << ", " << start.at.z << ", " << frame
                    << " ms frames, ends at " << p.x << ", " << p.y << ", " << p.z;
                box->Release();
                mesh->Release();
            }
    }
}
