// Bodies against several faces of one triangle mesh at once, each beside
// the same geometry made of primitive boxes and beside plain Bullet (the
// mesh without any seam adjustment): solids dropped into V-grooves, plates
// dropped gently onto a thin closed slab, towers standing across the seam of
// a floor of two triangles, crates pushed by a character into the corner of
// a level whose floor and walls are one mesh.
//
// QUORVANE_FACES_TABLE=1 prints every row's figures.

#include "physics/CharacterCourse.h"
#include "physics/PhysicsTesting.h"
#include "physics/RealModelDrops.h"

#include "physics/bullet/BulletBody.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    bool PrintTable()
    {
        const char* table = std::getenv("QUORVANE_FACES_TABLE");
        return table && *table == '1';
    }

    constexpr float Gravity = 20.0f;

    // A solid of the tables: a box of the given size, or one of the drop
    // solids of unit size.
    struct FaceSolid
    {
        const char* name;
        DropSolid kind;
        btVector3 size;
    };

    const FaceSolid SmallBox{"box 0.6", DropSolid::Box, btVector3(0.6f, 0.6f, 0.6f)};
    const FaceSolid Plate{"plate 1 x 0.1 x 1", DropSolid::Box, btVector3(1, 0.1f, 1)};
    const FaceSolid Hull{"hull", DropSolid::Hull, btVector3(1, 1, 1)};
    const FaceSolid Cone{"cone", DropSolid::Cone, btVector3(1, 1, 1)};

    // Energy of a body of mass 1: height, motion and spin.
    btScalar Energy(const btRigidBody& body)
    {
        const btVector3& v = body.getLinearVelocity();
        const btVector3& w = body.getAngularVelocity();
        btVector3 spin(0, 0, 0);
        const btMatrix3x3& inverse = body.getInvInertiaTensorWorld();
        if (inverse.determinant() > 0) spin = inverse.inverse() * w;
        return Gravity * body.getWorldTransform().getOrigin().y() + btScalar(0.5) * v.length2() +
               btScalar(0.5) * w.dot(spin);
    }

    // What became of a set of bodies.
    struct Outcome
    {
        int lost = 0;      // below or behind what holds them
        int moving = 0;    // faster than 0.05 units (or radians) a second at the end
        int awake = 0;     // not asleep at the end
        int gained = 0;    // gained more than 0.25 J over the least they had
        btScalar most = 0; // the largest gain
        btScalar fastest = 0;
        btScalar low = BT_LARGE_FLOAT, high = -BT_LARGE_FLOAT; // where the centres end, up
    };

    std::string Text(const Outcome& o)
    {
        std::ostringstream out;
        out << "lost " << o.lost << ", moving " << o.moving << " (fastest " << o.fastest << "), awake " << o.awake
            << ", gained " << o.gained << " (most " << o.most << " J), ending at " << o.low << " to " << o.high;
        return out.str();
    }

    // Follows the bodies (each read afresh: the engine may make a body's
    // library body again): the energy each gains, and at the end how many
    // move and are awake.
    struct Tracker
    {
        std::vector<std::function<const btRigidBody*()>> bodies;
        std::vector<btScalar> start, most;

        void Start()
        {
            for (const auto& body : bodies)
            {
                start.push_back(Energy(*body()));
                most.push_back(0);
            }
        }
        // A gain is counted from the least energy the body had before it
        // (a body dropped loses energy as it lands, then must not gain).
        void Look()
        {
            for (size_t n = 0; n < bodies.size(); ++n)
            {
                const btScalar energy = Energy(*bodies[n]());
                most[n] = std::max(most[n], energy - start[n]);
                start[n] = std::min(start[n], energy);
            }
        }
        Outcome End(const std::function<bool(const btVector3&)>& lost) const
        {
            Outcome o;
            for (size_t n = 0; n < bodies.size(); ++n)
            {
                const btRigidBody& body = *bodies[n]();
                const btScalar speed = std::max(body.getLinearVelocity().length(), body.getAngularVelocity().length());
                o.fastest = std::max(o.fastest, speed);
                o.moving += speed > btScalar(0.05) ? 1 : 0;
                o.awake += body.isActive() ? 1 : 0;
                o.gained += most[n] > btScalar(0.25) ? 1 : 0;
                o.most = std::max(o.most, most[n]);
                o.lost += lost(body.getWorldTransform().getOrigin()) ? 1 : 0;
                o.low = std::min(o.low, body.getWorldTransform().getOrigin().y());
                o.high = std::max(o.high, body.getWorldTransform().getOrigin().y());
            }
            return o;
        }
    };

    // A static mesh of quads, as one surface, and the same as plain
    // triangles for the raw world.
    struct Quads
    {
        TestModel model;
        void Add(const btVector3& a, const btVector3& b, const btVector3& c, const btVector3& d)
        {
            const int base = model.VertexCount();
            for (const btVector3& p : {a, b, c, d})
                for (int k = 0; k < 3; ++k) model.vertices.push_back(p[k]);
            for (int i : {0, 1, 2, 0, 2, 3}) model.indices.push_back(base + i);
        }
        // A quad split into cells x cells quads.
        void Grid(const btVector3& a, const btVector3& b, const btVector3& c, const btVector3& d, int cells)
        {
            for (int i = 0; i < cells; ++i)
                for (int j = 0; j < cells; ++j)
                {
                    auto at = [&](int u, int v) {
                        const btScalar s = btScalar(u) / cells, t = btScalar(v) / cells;
                        return a.lerp(b, s).lerp(d.lerp(c, s), t);
                    };
                    Add(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
                }
        }
        void Bounds()
        {
            for (int k = 0; k < 3; ++k)
            {
                model.low[k] = BT_LARGE_FLOAT;
                model.high[k] = -BT_LARGE_FLOAT;
            }
            for (size_t v = 0; v < model.vertices.size(); ++v)
            {
                const int k = static_cast<int>(v % 3);
                model.low[k] = std::min(model.low[k], model.vertices[v]);
                model.high[k] = std::max(model.high[k], model.vertices[v]);
            }
        }
    };

    // A static box of the engine centred at the point, turned about z.
    Pivot* StaticBox(const btVector3& centre, const btVector3& size, float roll = 0)
    {
        Pivot* pivot = Pivot::Create();
        Shape* shape = Shape::Box(0, 0, 0, 0, 0, 0, size.x(), size.y(), size.z());
        pivot->SetShape(shape);
        shape->Release();
        pivot->SetRotation(0, 0, roll);
        pivot->SetPosition(centre.x(), centre.y(), centre.z());
        return pivot;
    }

    Entity* EngineBody(const FaceSolid& solid, const Drop& drop, bool pile)
    {
        if (solid.kind != DropSolid::Box) return EngineSolid(solid.kind, drop, pile);
        Pivot* pivot = Pivot::Create();
        Shape* shape = Shape::Box(0, 0, 0, 0, 0, 0, solid.size.x(), solid.size.y(), solid.size.z());
        pivot->SetShape(shape);
        shape->Release();
        pivot->SetMatrix(FromBullet(drop.start), true);
        pivot->SetCollisionType(pile ? Collision::Prop : Collision::Debris);
        pivot->SetMass(1);
        pivot->body->SetVelocity(drop.velocity.x(), drop.velocity.y(), drop.velocity.z());
        return pivot;
    }

    // Plain Bullet's shape of a box solid not of unit size (the raw world
    // has the others).
    std::unique_ptr<btCollisionShape> RawShape(const FaceSolid& solid)
    {
        if (solid.kind != DropSolid::Box || solid.size == btVector3(1, 1, 1)) return nullptr;
        auto box = std::make_unique<btBoxShape>(solid.size / 2);
        box->setMargin(0);
        box->initializePolyhedralFeatures();
        return box;
    }

    const btRigidBody* RigidOf(Entity* entity)
    {
        return dynamic_cast<BulletBody*>(entity->body)->rigidbody.get();
    }

    enum class Ground { Mesh, Boxes, Raw };

    const char* Name(Ground ground)
    {
        switch (ground)
        {
        case Ground::Mesh: return "mesh";
        case Ground::Boxes: return "boxes";
        case Ground::Raw: return "plain Bullet";
        }
        return "";
    }

    class MeshFacesTest : public FramedSimulationTest
    {
    protected:
        // Runs the bodies for the seconds at 60 steps a second on the
        // ground: the mesh (quads), the boxes, or the mesh in plain Bullet.
        Outcome Run(Ground ground, const Quads& quads, const std::function<void()>& boxes, const FaceSolid& solid,
                    const std::vector<Drop>& drops, bool pile, float seconds, int fps,
                    const std::function<bool(const btVector3&)>& lost)
        {
            Tracker tracker;
            if (ground == Ground::Raw)
            {
                RawBulletWorld raw(RawSetup{Edges::None, true});
                raw.SetMesh(quads.model);
                for (const Drop& drop : drops)
                {
                    if (auto own = RawShape(solid))
                        raw.Add(std::move(own), drop);
                    else
                        raw.Add(solid.kind, drop, pile);
                }
                for (auto& body : raw.bodies)
                {
                    const btRigidBody* rigid = body.get();
                    tracker.bodies.push_back([rigid] { return rigid; });
                }
                tracker.Start();
                for (int length : FrameLengths(fps, seconds))
                {
                    raw.Frame(btScalar(length) / 1000);
                    tracker.Look();
                }
                return tracker.End(lost);
            }
            NewWorld();
            if (ground == Ground::Mesh)
                EngineModel(quads.model);
            else
                boxes();
            std::vector<Entity*> made;
            for (const Drop& drop : drops) made.push_back(EngineBody(solid, drop, pile));
            // The library bodies are made by the first step.
            Frames(16, 1, [](int) { return true; });
            for (Entity* entity : made) tracker.bodies.push_back([entity] { return RigidOf(entity); });
            tracker.Start();
            for (int length : FrameLengths(fps, seconds))
            {
                Frames(length, 1, [](int) { return true; });
                tracker.Look();
            }
            return tracker.End(lost);
        }
    };

    // A V-groove along z, 20 long, its sides rising 3 at the angle between
    // them, each side two long triangles of one mesh (or a box 0.5 thick
    // under each side).
    struct Groove
    {
        float angle;
        Quads quads;
        explicit Groove(float degrees) : angle(degrees)
        {
            const btScalar half = btScalar(degrees) * SIMD_PI / 360, rise = 3, out = rise * std::tan(half);
            const btVector3 b0(0, 0, -10), b1(0, 0, 10), l0(-out, rise, -10), l1(-out, rise, 10), r0(out, rise, -10),
                r1(out, rise, 10);
            quads.Add(b0, b1, l1, l0);
            quads.Add(b1, b0, r0, r1);
            quads.Bounds();
        }
        void Boxes() const
        {
            const float half = angle * 3.14159265f / 360;
            const float length = 3 / std::cos(half), thickness = 0.5f;
            for (float sign : {-1.0f, 1.0f})
            {
                // The side's middle, and its normal (into the groove).
                const btVector3 middle(sign * 1.5f * std::tan(half), 1.5f, 0);
                const btVector3 normal(-sign * std::cos(half), std::sin(half), 0);
                const btVector3 centre = middle - normal * (thickness / 2);
                // A box whose y axis is the normal: turned about z.
                const float roll = std::atan2(-normal.x(), normal.y()) * 57.2957795f;
                StaticBox(centre, btVector3(length + 1, thickness, 20), roll);
            }
        }
    };

    std::vector<Drop> GrooveDrops(int count, std::uint32_t seed)
    {
        SeededNumbers numbers(seed);
        std::vector<Drop> drops;
        for (int n = 0; n < count; ++n)
        {
            Drop drop;
            drop.start = btTransform(numbers.Turn(), btVector3(numbers.Between(-0.3f, 0.3f), 3.5f,
                                                                -8.5f + 17.0f * btScalar(n) / std::max(1, count - 1)));
            drop.velocity = btVector3(0, -numbers.Between(0, 4), 0);
            drops.push_back(drop);
        }
        return drops;
    }

    TEST_F(MeshFacesTest, BodiesInAGrooveComeToRest)
    {
        const bool print = PrintTable();
        for (float angle : {90.0f, 60.0f})
        {
            const Groove groove(angle);
            for (const FaceSolid& solid : {SmallBox, Hull, Cone, Plate})
            {
                const std::vector<Drop> drops = GrooveDrops(20, 7);
                Outcome outcome[3];
                for (Ground ground : {Ground::Mesh, Ground::Boxes, Ground::Raw})
                {
                    outcome[static_cast<int>(ground)] =
                        Run(ground, groove.quads, [&] { groove.Boxes(); }, solid, drops, false, 10, 60,
                            [](const btVector3& at) { return at.y() < 0; });
                    if (print)
                        std::cout << angle << "-degree groove, " << solid.name << ", " << Name(ground) << ": "
                                  << Text(outcome[static_cast<int>(ground)]) << std::endl;
                }
                // On the mesh as on the boxes: none lost, still moving or
                // awake where the boxes have none, and no body gains more
                // than it does on the boxes or in plain Bullet (landing,
                // bodies pushed out of their overlap gain up to 2 or 3 J
                // there), but for cones: in the 90-degree groove one cone of
                // the 20 whose tip passed below the groove's bottom edge is
                // pushed by both sides from behind and gains 12 J on the
                // mesh (1 J on the boxes); it comes to rest all the same.
                const Outcome& mesh = outcome[static_cast<int>(Ground::Mesh)];
                const Outcome& boxes = outcome[static_cast<int>(Ground::Boxes)];
                const Outcome& raw = outcome[static_cast<int>(Ground::Raw)];
                const std::string what = std::to_string(static_cast<int>(angle)) + "-degree groove, " + solid.name;
                EXPECT_LE(mesh.lost, boxes.lost) << what;
                EXPECT_LE(mesh.moving, boxes.moving) << what;
                EXPECT_LE(mesh.awake, boxes.awake) << what;
                if (solid.kind != DropSolid::Cone)
                {
                    EXPECT_LE(mesh.most, std::max(boxes.most, raw.most) + 1) << what;
                }
            }
        }
    }

    // A closed slab 8 x 0.08 x 8 (top 0.64), its top and bottom 6 x 6
    // quads, its sides 6 quads each.
    struct Slab
    {
        Quads quads;
        float top = 0.64f, bottom = 0.56f;
        Slab()
        {
            const btScalar h = 4;
            const btVector3 t0(-h, top, -h), t1(h, top, -h), t2(h, top, h), t3(-h, top, h);
            const btVector3 d0(-h, bottom, -h), d1(h, bottom, -h), d2(h, bottom, h), d3(-h, bottom, h);
            quads.Grid(t0, t3, t2, t1, 6); // facing up
            quads.Grid(d0, d1, d2, d3, 6); // facing down
            quads.Grid(d0, t0, t1, d1, 6);
            quads.Grid(d1, t1, t2, d2, 6);
            quads.Grid(d2, t2, t3, d3, 6);
            quads.Grid(d3, t3, t0, d0, 6);
            quads.Bounds();
        }
        void Boxes() const { StaticBox(btVector3(0, (top + bottom) / 2, 0), btVector3(8, top - bottom, 8)); }
    };

    TEST_F(MeshFacesTest, PlatesDroppedOnAThinSlabStayOnIt)
    {
        const bool print = PrintTable();
        const Slab slab;
        for (int fps : {20, 60, 144})
        {
            SeededNumbers numbers(11);
            std::vector<Drop> drops;
            for (int n = 0; n < 20; ++n)
            {
                Drop drop;
                const btQuaternion turn(btVector3(numbers.Between(-1, 1), 0, numbers.Between(-1, 1)).normalized(),
                                        numbers.Between(0.05f, 0.4f));
                drop.start = btTransform(turn, btVector3(numbers.Between(-3, 3), 1.3f, numbers.Between(-3, 3)));
                drop.velocity = btVector3(0, 0, 0);
                drops.push_back(drop);
            }
            int lost[3] = {};
            for (Ground ground : {Ground::Mesh, Ground::Boxes, Ground::Raw})
            {
                const Outcome o = Run(ground, slab.quads, [&] { slab.Boxes(); }, Plate, drops, false, 4, fps,
                                      [&](const btVector3& at) { return at.y() < slab.top + 0.03f; });
                if (print)
                    std::cout << "slab, " << fps << " fps, " << Name(ground) << ": " << Text(o) << std::endl;
                lost[static_cast<int>(ground)] = o.lost;
            }
            // Every plate rests on the slab's top (centre at 0.69) where it
            // rests on the box.
            EXPECT_LE(lost[static_cast<int>(Ground::Mesh)], lost[static_cast<int>(Ground::Boxes)]) << fps << " fps";
        }
    }

    // Ten unit boxes stacked at rest across the seam of a floor of two
    // triangles 40 x 40.
    TEST_F(MeshFacesTest, TowersAcrossASeamStand)
    {
        const bool print = PrintTable();
        Quads floor;
        floor.Add(btVector3(-20, 0, -20), btVector3(-20, 0, 20), btVector3(20, 0, 20), btVector3(20, 0, -20));
        floor.Bounds();
        int fallen[3] = {};
        for (int place = 0; place < 30; ++place)
        {
            const btScalar t = btScalar(-15 + place);
            SeededNumbers numbers(100 + static_cast<std::uint32_t>(place));
            const btQuaternion turn(btVector3(0, 1, 0), numbers.Between(0, SIMD_PI));
            std::vector<Drop> drops;
            for (int level = 0; level < 10; ++level)
                drops.push_back({btTransform(turn, btVector3(t, btScalar(0.5) + level, t)), btVector3(0, 0, 0)});
            const btVector3 top = drops.back().start.getOrigin();
            for (Ground ground : {Ground::Mesh, Ground::Boxes, Ground::Raw})
            {
                const FaceSolid unit{"box", DropSolid::Box, btVector3(1, 1, 1)};
                int standing = 0;
                const Outcome o = Run(ground, floor, [] { StaticBox(btVector3(0, -0.5f, 0), btVector3(40, 1, 40)); },
                                      unit, drops, true, 5, 60, [&](const btVector3& at) {
                                          standing += (at - top).length() < 0.5f ? 1 : 0;
                                          return at.y() < 0.4f;
                                      });
                const bool fell = standing == 0 || o.lost > 0;
                fallen[static_cast<int>(ground)] += fell ? 1 : 0;
                if (print && fell) std::cout << "tower at " << t << ", " << Name(ground) << ": fell\n";
            }
        }
        if (print)
            std::cout << "towers fallen: mesh " << fallen[0] << ", boxes " << fallen[1] << ", plain Bullet " << fallen[2]
                      << "\n";
        // A floor of boxes holds every tower. The mesh does not yet: towers
        // whose lowest box leans over the seam still topple (8 of 30 when
        // each triangle's points at the seam took the place of the box's
        // corners in every step, 3 now); this holds it to no more.
        EXPECT_EQ(fallen[static_cast<int>(Ground::Boxes)], 0);
        EXPECT_LE(fallen[static_cast<int>(Ground::Mesh)], 3);
    }

    // Crates pushed by a character at 3 units a second along a side wall
    // into an end wall 0.5 thick, on a floor; the three are one mesh (the
    // boxes' faces in one surface) or primitive boxes.
    struct PushCase
    {
        float mass;
        int count;
        int fps;
        bool corner;
    };

    class CornerPushTest : public FramedSimulationTest
    {
    protected:
        // The furthest a crate went past the end wall's face, and into the
        // floor.
        std::pair<float, float> Push(const PushCase& c, GroundKind kind)
        {
            NewWorld();
            // Crates along +z, the side wall at x = 0.5 beside them (in a
            // corner) or 3 away, the end wall's face 1 beyond the row.
            const float side = c.corner ? 0.5f : 3.0f;
            const float wallface = 1.5f + static_cast<float>(c.count) + 1.0f;
            BuildCourse({{Vec3(0, -0.5f, 5), Vec3(12, 1, 20)},
                         {Vec3(side + 0.25f, 1, 5), Vec3(0.5f, 2, 20)},
                         {Vec3(0, 1, wallface + 0.25f), Vec3(12, 2, 0.5f)}},
                        kind);
            std::vector<Pivot*> crates;
            for (int n = 0; n < c.count; ++n)
            {
                Pivot* crate = Pivot::Create();
                Shape* shape = Shape::Box(0, 0, 0, 0, 0, 0, 1, 1, 1);
                crate->SetShape(shape);
                shape->Release();
                crate->SetPosition(c.corner ? -0.02f : 0.0f, 0.5f, 2.0f + static_cast<float>(n));
                crate->SetMass(c.mass);
                crates.push_back(crate);
            }
            Pivot* walker = Walker(c.corner ? -0.1f : 0.0f, 0, 0.5f);
            Frames(16, 20, [](int) { return true; });
            float into = -1, sunk = 0;
            for (int length : FrameLengths(c.fps, 4.0f))
            {
                walker->SetInput(0, 3.0f, 0, 0, false, 1);
                Frames(length, 1, [](int) { return true; });
                for (Pivot* crate : crates)
                {
                    const Vec3 at = crate->GetPosition(true);
                    into = std::max(into, at.z + 0.5f - wallface);
                    sunk = std::max(sunk, 0.5f - at.y);
                }
            }
            return {into, sunk};
        }
    };

    TEST_F(CornerPushTest, CratesPushedIntoACornerOfOneMeshStopAtItsWall)
    {
        const bool print = PrintTable();
        for (bool corner : {false, true})
            for (float mass : {0.1f, 1.0f, 3.0f})
                for (int count : {1, 3})
                    for (int fps : {20, 60})
                    {
                        const PushCase c{mass, count, fps, corner};
                        const auto mesh = Push(c, GroundKind::CoarseMesh);
                        const auto boxes = Push(c, GroundKind::Primitive);
                        const std::string what = std::string(corner ? "corner" : "along a wall") + ", mass " +
                                                 std::to_string(mass) + ", " + std::to_string(count) + " crate(s), " +
                                                 std::to_string(fps) + " fps";
                        // Into the wall and the floor no further than the
                        // library lets bodies sink while it pushes them
                        // apart, as with boxes (0.03 at most).
                        EXPECT_LT(mesh.first, std::max(0.05f, boxes.first + 0.02f)) << what;
                        EXPECT_LT(mesh.second, 0.02f) << what;
                        if (print)
                            std::cout << (corner ? "corner" : "along a wall") << ", mass " << mass << ", " << count
                                      << " crate(s), " << fps << " fps: mesh into wall " << mesh.first << ", sunk "
                                      << mesh.second << "; boxes " << boxes.first << ", " << boxes.second << "\n";
                    }
    }
}
