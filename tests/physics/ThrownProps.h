#pragma once

// Props thrown as a game throws them, for the tables of thrown props: the
// props, sheets and generated terrains to throw them onto, seeded throws,
// and a fixture that throws them onto a mesh floor, a box floor or tiles
// side by side and tells which ended under the floor.

#include "physics/CharacterWalks.h"
#include "physics/PhysicsTesting.h"
#include "physics/RealModelDrops.h"
#include "physics/TestModels.h"

#include "geometry/Brush.h"
#include "physics/Collision.h"
#include "physics/bullet/BulletMath.h"

#include <cmath>
#include <memory>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::Testing
{
    inline bool FullRun()
    {
        const char* full = std::getenv("QUORVANE_FULL_THROWS");
        return full && std::string(full) == "1";
    }

    enum class Prop { Plate, SmallPlate, Box, Cone, Cylinder, Sphere, OffCentreHull, Capsule };

    inline const Prop Props[] = {Prop::Plate,    Prop::SmallPlate, Prop::Box,          Prop::Cone,
                          Prop::Cylinder, Prop::Sphere,     Prop::OffCentreHull};

    inline const char* Name(Prop prop)
    {
        switch (prop)
        {
        case Prop::Plate: return "plate 1 x 0.1 x 1";
        case Prop::SmallPlate: return "plate 0.5 x 0.05 x 0.5";
        case Prop::Box: return "box 0.6";
        case Prop::Cone: return "cone 0.6";
        case Prop::Cylinder: return "cylinder 0.6";
        case Prop::Sphere: return "sphere 0.6";
        case Prop::OffCentreHull: return "0.6 box as a hull from y -0.2 to 0.4";
        case Prop::Capsule: return "capsule 0.6 x 1 (hull)";
        }
        return "";
    }

    // A prop of mass 1 as debris: the props of a run pass through each other
    // and meet the floor only. Cones and cylinders take the height.
    inline Entity* MakeProp(Prop prop, float height = 0.6f)
    {
        Shape* shape = nullptr;
        switch (prop)
        {
        case Prop::Plate: shape = Shape::Box(0, 0, 0, 0, 0, 0, 1, 0.1f, 1); break;
        case Prop::SmallPlate: shape = Shape::Box(0, 0, 0, 0, 0, 0, 0.5f, 0.05f, 0.5f); break;
        case Prop::Box: shape = Shape::Box(0, 0, 0, 0, 0, 0, 0.6f, 0.6f, 0.6f); break;
        case Prop::Cone: shape = Shape::Cone(0, 0, 0, 0, 0, 0, 0.6f, height, 0.6f); break;
        case Prop::Cylinder: shape = Shape::Cylinder(0, 0, 0, 0, 0, 0, 0.6f, height, 0.6f); break;
        case Prop::Sphere: shape = Shape::Sphere(0, 0, 0, 0, 0, 0, 0.6f, 0.6f, 0.6f); break;
        case Prop::OffCentreHull:
        case Prop::Capsule:
        {
            std::vector<float> points;
            if (prop == Prop::OffCentreHull)
                for (int c = 0; c < 8; ++c)
                    points.insert(points.end(), {c & 1 ? 0.3f : -0.3f, c & 2 ? 0.4f : -0.2f, c & 4 ? 0.3f : -0.3f});
            else
                // Rings of a sphere of 0.3, its halves 0.4 apart along y.
                for (int ring = 0; ring <= 6; ++ring)
                {
                    const float up = 3.14159265f * static_cast<float>(ring) / 6.0f - 1.5707963f;
                    for (int step = 0; step < 12; ++step)
                    {
                        const float round = 6.2831853f * static_cast<float>(step) / 12.0f;
                        const float y = 0.3f * std::sin(up) + (ring >= 3 ? 0.2f : -0.2f);
                        points.insert(points.end(), {0.3f * std::cos(up) * std::cos(round), y,
                                                     0.3f * std::cos(up) * std::sin(round)});
                    }
                }
            shape = PhysicsDriver::GetCurrent()->CreateShape();
            shape->AddConvexHull(points.data(), static_cast<int>(points.size() / 3));
            shape->BuildSurfaces();
            break;
        }
        }
        Pivot* pivot = Pivot::Create();
        pivot->SetShape(shape);
        shape->Release();
        pivot->SetCollisionType(Collision::Debris);
        pivot->SetMass(1);
        return pivot;
    }

    // The prop's shape as Bullet takes it, set up as the engine sets up its
    // own (no margin; faces for clipping on boxes and hulls).
    inline std::unique_ptr<btCollisionShape> RawProp(Prop prop)
    {
        std::unique_ptr<btCollisionShape> shape;
        switch (prop)
        {
        case Prop::Plate: shape = std::make_unique<btBoxShape>(btVector3(0.5f, 0.05f, 0.5f)); break;
        case Prop::SmallPlate: shape = std::make_unique<btBoxShape>(btVector3(0.25f, 0.025f, 0.25f)); break;
        case Prop::Box: shape = std::make_unique<btBoxShape>(btVector3(0.3f, 0.3f, 0.3f)); break;
        case Prop::Cone: shape = std::make_unique<btConeShape>(0.3f, 0.6f); break;
        case Prop::Cylinder: shape = std::make_unique<btCylinderShape>(btVector3(0.3f, 0.3f, 0.3f)); break;
        case Prop::Sphere: return std::make_unique<btSphereShape>(0.3f);
        case Prop::Capsule: return std::make_unique<btCapsuleShape>(0.3f, 0.4f);
        case Prop::OffCentreHull:
        {
            auto hull = std::make_unique<btConvexHullShape>();
            for (int c = 0; c < 8; ++c)
                hull->addPoint(btVector3(c & 1 ? 0.3f : -0.3f, c & 2 ? 0.4f : -0.2f, c & 4 ? 0.3f : -0.3f), c == 7);
            shape = std::move(hull);
            break;
        }
        }
        shape->setMargin(0);
        if (shape->isPolyhedral()) static_cast<btPolyhedralConvexShape*>(shape.get())->initializePolyhedralFeatures();
        return shape;
    }

    // Squares of two triangles across x and z, facing up at y 0; with back,
    // each also given facing down.
    inline TestModel Sheet(float across, float cell, bool back)
    {
        TestModel sheet;
        const int cells = static_cast<int>(std::lround(across / cell));
        for (int row = 0; row <= cells; ++row)
            for (int column = 0; column <= cells; ++column)
                sheet.vertices.insert(sheet.vertices.end(), {-across / 2 + column * cell, 0, -across / 2 + row * cell});
        for (int row = 0; row < cells; ++row)
            for (int column = 0; column < cells; ++column)
            {
                const int a = row * (cells + 1) + column, b = a + 1, c = a + cells + 1, d = c + 1;
                sheet.indices.insert(sheet.indices.end(), {a, c, b, b, c, d});
                if (back) sheet.indices.insert(sheet.indices.end(), {a, b, c, b, d, c});
            }
        sheet.low[0] = sheet.low[2] = -across / 2;
        sheet.high[0] = sheet.high[2] = across / 2;
        return sheet;
    }

    // A heightmap of the cell size: hills, bumps of a tenth, and terraces
    // 2.5 high every 12 units across a diagonal, whose cliffs rise within a
    // cell; each square cut along a diagonal picked at random.
    inline TestModel Terrain(float across, float cell, std::uint32_t seed)
    {
        SeededNumbers numbers(seed);
        TestModel terrain;
        const int cells = static_cast<int>(std::lround(across / cell));
        const float phase = numbers.Between(0, 6), other = numbers.Between(0, 6);
        for (int row = 0; row <= cells; ++row)
            for (int column = 0; column <= cells; ++column)
            {
                const float x = -across / 2 + column * cell, z = -across / 2 + row * cell;
                const float y = 3.0f * std::sin(0.11f * x + phase) * std::cos(0.09f * z + other) +
                                std::sin(0.37f * x + 0.23f * z) + numbers.Between(-0.1f, 0.1f) +
                                2.5f * std::floor((0.7f * x + 0.3f * z) / 12.0f);
                terrain.vertices.insert(terrain.vertices.end(), {x, y, z});
            }
        for (int row = 0; row < cells; ++row)
            for (int column = 0; column < cells; ++column)
            {
                const int a = row * (cells + 1) + column, b = a + 1, c = a + cells + 1, d = c + 1;
                if (numbers.Between(0, 1) < 0.5f)
                    terrain.indices.insert(terrain.indices.end(), {a, c, b, b, c, d});
                else
                    terrain.indices.insert(terrain.indices.end(), {a, c, d, a, d, b});
            }
        terrain.low[0] = terrain.low[2] = -across / 2;
        terrain.high[0] = terrain.high[2] = across / 2;
        return terrain;
    }

    // Where a prop starts (a turn, and a place above the floor under it) and
    // how fast it goes.
    struct Throw
    {
        btQuaternion turn;
        float x, above, z;
        btVector3 velocity;
    };

    // Seeded throws from 1 to 3 above the floor within the range of the
    // middle, every other one grazing.
    inline std::vector<Throw> Throws(float speed, std::uint32_t seed, int count, float range)
    {
        SeededNumbers numbers(seed);
        std::vector<Throw> throws;
        for (int n = 0; n < count; ++n)
        {
            Throw t;
            t.x = numbers.Between(-range, range);
            t.z = numbers.Between(-range, range);
            t.above = numbers.Between(1, 3);
            const float heading = numbers.Between(0, 6.2831853f);
            const float pitch = (n % 2 == 0 ? numbers.Between(10, 20) : numbers.Between(20, 80)) * 3.14159265f / 180;
            t.turn = numbers.Turn();
            t.velocity = btVector3(std::cos(heading) * std::cos(pitch), -std::sin(pitch), std::sin(heading) * std::cos(pitch)) *
                         speed;
            throws.push_back(t);
        }
        return throws;
    }

    // A floor without a mesh: one box, or squares of 2 laid side by side
    // (primitive boxes or brushes), 1 thick with their tops at y 0.
    enum class Tiling { None, Primitives, Brushes };

    class ThrowingTest : public FramedSimulationTest
    {
    protected:
        // The props of each launch on the mesh floor (or, without one, on a
        // box 1 thick whose top is y 0, over the same extent, or on tiles of
        // the tiling over it), the launches
        // starting above the floor under them: for each launch, whether its
        // prop's centre ended under the floor's top within the floor's
        // extent less 1 (a prop that slid off went round its edge), after
        // the seconds in frames of the length. Every floor here has one
        // height at each place, so the end alone tells the side: counting
        // the crossings of the straight steps between frames counts a prop
        // sliding close over bumps as crossing where its path did not.
        std::vector<bool> Lost(const TestModel* mesh, const TestModel& top,
                               const std::vector<std::pair<Prop, Throw>>& launches, int frame, int seconds,
                               float height = 0.6f, Tiling tiling = Tiling::None)
        {
            NewWorld();
            if (mesh)
                StaticMesh(mesh->vertices, mesh->indices);
            else if (tiling == Tiling::None)
                ShapedBox(0, -0.5f, 0, top.high[0] - top.low[0], 1, top.high[2] - top.low[2], 0);
            else
                for (float x = top.low[0] + 1; x < top.high[0]; x += 2)
                    for (float z = top.low[2] + 1; z < top.high[2]; z += 2)
                    {
                        if (tiling == Tiling::Primitives)
                            ShapedBox(x, -0.5f, z, 2, 1, 2, 0);
                        else
                            Brush::Box(2, 1, 2)->SetPosition(x, -0.5f, z);
                    }
            return Thrown(top, launches, frame, seconds, height, mesh != nullptr);
        }

        // The same in the world as it stands (its floor built), the
        // launches starting above the top under them (or, without above,
        // above y 0).
        std::vector<bool> Thrown(const TestModel& top, const std::vector<std::pair<Prop, Throw>>& launches, int frame,
                                 int seconds, float height = 0.6f, bool above = true)
        {
            const TriangleGrid under(top.vertices, top.indices, 64);
            std::vector<Entity*> bodies;
            for (const auto& [prop, t] : launches)
            {
                const float ground = above ? under.Under(t.x, t.z) : 0.0f;
                Entity* body = MakeProp(prop, height);
                body->SetMatrix(FromBullet(btTransform(t.turn, btVector3(t.x, ground + t.above, t.z))), true);
                body->body->SetVelocity(t.velocity.x(), t.velocity.y(), t.velocity.z());
                bodies.push_back(body);
            }
            Frames(frame, seconds * 1000 / frame, [](int) { return true; });
            std::vector<bool> lost;
            for (Entity* body : bodies)
            {
                const Vec4& at = body->body->matrix.t;
                const bool over =
                    at.x > top.low[0] + 1 && at.x < top.high[0] - 1 && at.z > top.low[2] + 1 && at.z < top.high[2] - 1;
                lost.push_back(over && at.y < under.Under(at.x, at.z));
            }
            return lost;
        }
    };
}
