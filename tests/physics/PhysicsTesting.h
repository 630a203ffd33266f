#pragma once

// Shared helpers of the physics tests: a fixture with a headless graphics
// driver and a Bullet physics driver, one that adds a world stepped by hand,
// a world run by frames with a working folder for the maps it loads, the
// solids the tests drop and throw, a writer of shape files, readable vector
// comparisons, and the drivers with scripts run from a folder of the test's
// own.

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/Time.h"
#include "geometry/Brush.h"
#include "maps/Map.h"
#include "maps/SceneWriter.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "math/MathTesting.h"
#include "physics/Shape.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "physics/bullet/BulletShape.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Pivot.h"
#include "scene/PickInfo.h"
#include "scene/World.h"
#include "scripting/ScriptTest.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::Testing
{
    // Builds the bytes of a shape file field by field, little-endian.
    class ShapeFileWriter
    {
    public:
        // The header with the given signature bytes and version; the part
        // count is left to the caller.
        static ShapeFileWriter Header(int version = 2, const char signature[4] = "PHY")
        {
            ShapeFileWriter w;
            w.bytes.assign(signature, signature + 4);
            w.Int(version);
            return w;
        }

        ShapeFileWriter& Int(int value)
        {
            auto u = static_cast<std::uint32_t>(value);
            for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(u >> (8 * b)));
            return *this;
        }
        ShapeFileWriter& Float(float value)
        {
            std::uint32_t u;
            std::memcpy(&u, &value, 4);
            return Int(static_cast<int>(u));
        }
        ShapeFileWriter& Point(float x, float y, float z) { return Float(x).Float(y).Float(z); }
        // A type 5 part: the corners of an axis-aligned box.
        ShapeFileWriter& Hull(float x0, float y0, float z0, float x1, float y1, float z1)
        {
            Int(5).Int(8);
            for (int c = 0; c < 8; ++c) Point(c & 1 ? x1 : x0, c & 2 ? y1 : y0, c & 4 ? z1 : z0);
            return *this;
        }
        // A type 6 part: one square of two triangles at height y, facing up.
        ShapeFileWriter& Square(float y, float half)
        {
            Int(6).Int(4).Int(2);
            Point(-half, y, -half).Point(half, y, -half).Point(half, y, half).Point(-half, y, half);
            Int(0).Int(2).Int(1).Int(0).Int(3).Int(2);
            return *this;
        }

        // A shape of the current driver read from these bytes in memory.
        bool ReadInto(Shape* shape) const
        {
            Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
            if (!bytes.empty()) std::memcpy(bank->GetData(), bytes.data(), bytes.size());
            BankStream* stream = BankStream::Create(bank, true);
            bool ok = shape->ReadFile(stream);
            stream->Release();
            return ok;
        }

        void Save(const std::string& path) const
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }

        std::vector<unsigned char> bytes;
    };

    // A headless graphics driver (debug surfaces live in memory) and a
    // Bullet physics driver, both current.
    class PhysicsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            graphics = new HeadlessGraphicsDriver;
            physics = BulletPhysicsDriver::Create();
            PhysicsDriver::SetCurrent(physics);
        }

        HeadlessGraphicsDriver* graphics = nullptr;
        BulletPhysicsDriver* physics = nullptr;
    };

    // The drivers and a world of its own, whose simulation the test steps
    // by hand.
    class SimulationTest : public PhysicsTest
    {
    protected:
        void SetUp() override
        {
            PhysicsTest::SetUp();
            world = World::Create();
            simulation = static_cast<BulletSimulation*>(world->simulation);
        }

        void TearDown() override { world->Release(); }

        // Steps exactly as a stepping frame frames each step; with place,
        // the entities are placed from their bodies after each step.
        void Step(int count = 1, bool place = false)
        {
            for (int n = 0; n < count; ++n)
            {
                simulation->BeginStep();
                simulation->Advance();
                simulation->EndStep();
                if (place) simulation->UpdateEntities(true);
            }
        }

        // A pivot with a box shape of full size (w, h, d) centred at
        // (x, y, z), turned by pitch; mass 0 makes it static.
        static Pivot* ShapedBox(float x, float y, float z, float w, float h, float d, float mass, float pitch = 0.0f)
        {
            Pivot* pivot = Pivot::Create();
            Shape* box = Shape::Box(0, 0, 0, 0, 0, 0, w, h, d);
            pivot->SetShape(box);
            box->Release();
            pivot->SetPosition(x, y, z);
            if (pitch != 0.0f) pivot->SetRotation(pitch, 0, 0);
            pivot->SetMass(mass);
            return pivot;
        }

        World* world = nullptr;
        BulletSimulation* simulation = nullptr;
    };

    // A world run by whole frames of World::Update on a game clock the test
    // moves, as a game's loop runs it.
    class FramedSimulationTest : public SimulationTest
    {
    protected:
        void SetUp() override
        {
            SimulationTest::SetUp();
            Time::SetClock([] { return Clock(); });
        }

        void TearDown() override
        {
            SimulationTest::TearDown();
            Time::SetClock(nullptr);
        }

        static int& Clock()
        {
            static int milliseconds = 1000;
            return milliseconds;
        }

        // A fresh world and game clock.
        void NewWorld()
        {
            world->Release();
            world = World::Create();
            simulation = static_cast<BulletSimulation*>(world->simulation);
            Time::Reset();
            Time::Update();
        }

        // Runs frames of the given length; each is told the frame's number
        // and answers whether to go on.
        void Frames(int frame, int count, const std::function<bool(int)>& each)
        {
            for (int n = 0; n < count; ++n)
            {
                Clock() += frame;
                Time::Update();
                world->Update();
                if (!each(n)) return;
            }
        }

        // Writes a map of box brushes, each (centre, size), into the working
        // folder and loads it: its static brushes become one triangle mesh.
        void LoadBrushes(const std::vector<std::pair<Vec3, Vec3>>& boxes)
        {
            SceneWriter writer;
            for (const auto& box : boxes)
            {
                SceneWriter::Record brush(SceneWriter::BrushKind);
                brush.position = box.first;
                brush.brush = SceneWriter::BoxBrush(box.second);
                writer.Add(brush);
            }
            folder.Put("brushes.map", writer.Write());
            ASSERT_TRUE(Map::Load("brushes.map", Asset::LoadQuiet));
        }

        TempFolder folder{true};
    };

    // Scripts driving the drivers: a fresh script state working in a
    // temporary folder, where the test puts its maps and their scripts, and
    // a game clock that only the test and the engine's sleeps move (a
    // script's Time:Step() waits out its frame at once).
    class ScriptedPhysicsTest : public PhysicsTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE(StartScripts(folder.Path()));
            PhysicsTest::SetUp();
            GameClock::Start(true);
        }

        // Fixtures whose scripts made worlds release them first.
        void TearDown() override
        {
            GameClock::Stop();
            delete PhysicsDriver::GetCurrent();
            delete graphics;
            working.Restore();
        }

        TempFolder folder;
        WorkingFolder working;
    };

    inline BulletShape* AsBullet(Shape* shape) { return dynamic_cast<BulletShape*>(shape); }

    // Solids of unit size: shapes on pivots, and a crate brush (a hull).
    enum class Solid { Box, Crate, Cone, Cylinder, Sphere };

    inline const char* Name(Solid solid)
    {
        switch (solid)
        {
        case Solid::Box: return "box";
        case Solid::Crate: return "crate";
        case Solid::Cone: return "cone";
        case Solid::Cylinder: return "cylinder";
        case Solid::Sphere: return "sphere";
        }
        return "";
    }

    inline Entity* MakeSolid(Solid solid)
    {
        if (solid == Solid::Crate) return Brush::Box(1, 1, 1);
        Pivot* pivot = Pivot::Create();
        Shape* shape = solid == Solid::Box        ? Shape::Box(0, 0, 0, 0, 0, 0, 1, 1, 1)
                       : solid == Solid::Cone     ? Shape::Cone(0, 0, 0, 0, 0, 0, 1, 1, 1)
                       : solid == Solid::Cylinder ? Shape::Cylinder(0, 0, 0, 0, 0, 0, 1, 1, 1)
                                                  : Shape::Sphere(0, 0, 0, 0, 0, 0, 1, 1, 1);
        pivot->SetShape(shape);
        shape->Release();
        return pivot;
    }
}
