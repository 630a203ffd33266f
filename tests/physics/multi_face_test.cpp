// Bodies against several faces of one mesh at once: a corner of three faces,
// V-grooves of 30, 60, 90 and 120 degrees, a trench and a pit with flat
// floors, a slot, thin closed slabs and a thin wall, and towers of boxes
// standing on seams (the diagonal of a floor of two triangles, a grid of
// 1-unit cells). Every solid is dropped, thrown at 10 to 30 units a second,
// pushed by a character and by a body driven every frame, at 20, 60 and 144
// frames a second, in three worlds: the geometry as one engine mesh (the
// blocks' triangles in one surface, as a level of boxes exported as one
// model loads), the same geometry as primitive boxes of the engine, and
// plain Bullet on the same mesh (its own continuous collision, no
// adjustment of contacts at shared edges). Counted and printed for each
// row: bodies lost (centre inside a block or past the scene's far side, or
// more than 0.1 into a block, or at any time under a slab), still moving
// after 10 s (and awake), gaining energy, whose velocity grows while they
// stand still, and towers fallen.
// No row may be worse on the mesh than on the primitive boxes (still moving:
// for solids that cannot roll).
//
// By default a few bodies a row (more where they cost little) at 60 frames a
// second; QUORVANE_FULL_MULTI_FACE=1 runs more of each at all three rates.

#include "physics/MultiFace.h"

#include "physics/CharacterController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    bool Full()
    {
        const char* full = std::getenv("QUORVANE_FULL_MULTI_FACE");
        return full && std::string(full) == "1";
    }

    enum class Motion { Drop, Throw, Character, Driven, Tower, Pressed };

    const char* Name(Motion motion)
    {
        switch (motion)
        {
        case Motion::Drop: return "dropped";
        case Motion::Throw: return "thrown";
        case Motion::Character: return "pushed by a character";
        case Motion::Driven: return "pushed by a driven body";
        case Motion::Tower: return "towers of ten boxes";
        case Motion::Pressed: return "cylinder 1.15 wide and 0.5 tall pressed down every seventh frame";
        }
        return "";
    }

    enum class Where { Mesh, Boxes, Plain };

    // A place with several faces to meet, and how bodies are set going there.
    struct Scene
    {
        std::string name;
        std::vector<Block> blocks;
        // The one mesh, when it is not the blocks' triangles.
        TestModel own;
        // Bodies are dropped over aim, thrown at it from its side from, a
        // row's bodies spread along along, 1 apart.
        btVector3 aim{0, 0, 0};
        btVector3 from{0, 1, 0};
        btVector3 along{0, 0, 0};
        // Pushed along +z from (push x, push z) on a floor at y 0 into the
        // face at z face (no push rows when face is 0); with a side wall
        // whose face is at x side, along it (0.05 from it).
        float pushx = 0, pushz = 0, face = 0;
        bool side = false;
        // Whether a wide cylinder is pressed into it.
        bool pressed = false;
        // Bodies of each prop a row by default (where they cost little).
        int count = 2;
        // A centre here at the end is lost (fell through, or went past).
        std::function<bool(const btVector3&)> beyond;
        // Where no body gets but through a face (nothing to go round or
        // over, and out of reach from the catching floor): a centre here at
        // any time is lost too.
        std::function<bool(const btVector3&)> through;
        // The places of towers (x, z) on a floor at y 0.
        std::vector<btVector3> towers;

        TestModel Mesh() const
        {
            if (own.Empty()) return BlockMesh(blocks);
            // The scene's own mesh and the catching floor.
            TestModel mesh = own;
            const TestModel catcher = BlockMesh({blocks.back()});
            for (int i : catcher.indices) mesh.indices.push_back(i + mesh.VertexCount());
            mesh.vertices.insert(mesh.vertices.end(), catcher.vertices.begin(), catcher.vertices.end());
            return mesh;
        }
    };

    const Block Floor{Vec3(0, -0.5f, 0), Vec3(20, 1, 20)};

    Scene Corner()
    {
        // A floor, a side wall along z (its face at x -1) and an end wall
        // across it (its face at z 5), both 0.5 thick and 2 high.
        Scene s;
        s.name = "corner of three faces";
        s.blocks = {Floor, {Vec3(-1.25f, 1, 0), Vec3(0.5f, 2, 10)}, {Vec3(1.5f, 1, 5.25f), Vec3(6, 2, 0.5f)}};
        s.aim = btVector3(-0.5f, 0.4f, 4.5f);
        s.from = btVector3(1, 0.6f, -1).normalized();
        s.pushx = -1;
        s.side = true;
        s.pushz = 2.5f;
        s.face = 5;
        // Behind the side wall only along it: a body rolling along the
        // wall goes round its open end (at z -5) onto the floor beyond.
        s.beyond = [](const btVector3& c) {
            return (c.y() < 0 && std::fabs(c.x()) < 10 && std::fabs(c.z()) < 10) ||
                   (c.x() < -1 && c.z() < 5 && c.z() > -5 && c.y() < 2 && c.x() > -10) ||
                   (c.z() > 5 && c.z() < 10 && c.x() > -1.5f && c.x() < 4.5f && c.y() < 2);
        };
        return s;
    }

    Scene Groove(float angle)
    {
        // Two blocks 1 thick, 4 up the slope and 12 along z, whose tops meet
        // along the z axis at the groove's angle.
        Scene s;
        s.name = "V-groove of " + std::to_string(static_cast<int>(angle)) + " degrees";
        const float slope = (180 - angle) / 2, radians = slope * 3.14159265f / 180;
        const float c = std::cos(radians), n = std::sin(radians);
        // The block's centre, from the inner edge of its top, turned.
        // Closed at both ends by walls across it.
        s.blocks = {{Vec3(2 * c + 0.5f * n, 2 * n - 0.5f * c, 0), Vec3(4, 1, 12), slope},
                    {Vec3(-2 * c - 0.5f * n, 2 * n - 0.5f * c, 0), Vec3(4, 1, 12), -slope},
                    {Vec3(0, 1.5f, -6.25f), Vec3(9, 6, 0.5f)},
                    {Vec3(0, 1.5f, 6.25f), Vec3(9, 6, 0.5f)}};
        // Aimed where the groove is 0.8 wide, thrown from above.
        s.aim = btVector3(0, 0.4f / std::tan(angle / 2 * 3.14159265f / 180), 0);
        s.from = btVector3(0, 1, 0);
        s.along = btVector3(0, 0, 1);
        // Behind either side's face.
        const float rise = std::tan(radians);
        s.beyond = [rise, c](const btVector3& p) {
            return std::fabs(p.z()) < 6 && std::fabs(p.x()) < 4 * c && p.y() > -10 && p.y() < std::fabs(p.x()) * rise - 0.01f;
        };
        return s;
    }

    Scene Trench(bool pit)
    {
        // A floor and facing walls 1.2 apart, 1 high, 0.5 thick, one mesh; the
        // trench runs along z to an end wall (its face at z 5); the pit has
        // four walls.
        const float w = 1.2f;
        Scene s;
        s.name = pit ? "pit 1.2 x 1.2" : "trench 1.2 wide";
        s.pressed = true;
        if (pit)
        {
            s.blocks = {{Vec3(0, -0.5f, 0), Vec3(6, 1, 6)},
                        {Vec3(-(w / 2 + 0.25f), 0.5f, 0), Vec3(0.5f, 1, w)},
                        {Vec3(w / 2 + 0.25f, 0.5f, 0), Vec3(0.5f, 1, w)},
                        {Vec3(0, 0.5f, -(w / 2 + 0.25f)), Vec3(w + 1, 1, 0.5f)},
                        {Vec3(0, 0.5f, w / 2 + 0.25f), Vec3(w + 1, 1, 0.5f)}};
            // Inside the walls only within their height: a body that fell
            // off the floor's edge may roll under them on the catching floor.
            s.beyond = [w](const btVector3& c) {
                return (c.y() < 0 && c.y() > -10 && std::fabs(c.x()) < 3 && std::fabs(c.z()) < 3) ||
                       (c.y() > 0 && c.y() < 1 && (std::fabs(c.x()) > w / 2 || std::fabs(c.z()) > w / 2) &&
                        std::fabs(c.x()) < w / 2 + 0.5f && std::fabs(c.z()) < w / 2 + 0.5f);
            };
        }
        else
        {
            s.blocks = {{Vec3(0, -0.5f, 0), Vec3(6, 1, 12)},
                        {Vec3(-(w / 2 + 0.25f), 0.5f, -0.5f), Vec3(0.5f, 1, 11)},
                        {Vec3(w / 2 + 0.25f, 0.5f, -0.5f), Vec3(0.5f, 1, 11)},
                        {Vec3(0, 0.5f, 5.25f), Vec3(w + 1, 1, 0.5f)}};
            s.along = btVector3(0, 0, 1);
            s.pushz = 1;
            s.face = 5;
            s.beyond = [w](const btVector3& c) {
                return (c.y() < 0 && c.y() > -10 && std::fabs(c.x()) < 3 && std::fabs(c.z()) < 6) ||
                       (c.z() > 5 && c.z() < 6 && std::fabs(c.x()) < w / 2 + 0.5f && c.y() > 0 && c.y() < 1) ||
                       (c.y() > 0 && c.y() < 1 && std::fabs(c.x()) > w / 2 && std::fabs(c.x()) < w / 2 + 0.5f &&
                        c.z() > -6 && c.z() < 5);
            };
        }
        s.aim = btVector3(0, 0.4f, pit ? 0.0f : -1.0f);
        s.from = btVector3(1, 1, 0).normalized();
        return s;
    }

    Scene Slot()
    {
        // A floor with a slot 0.3 wide and 1 deep along z.
        Scene s;
        s.name = "slot 0.3 wide";
        s.blocks = {{Vec3(-3.15f, -0.5f, 0), Vec3(6, 1, 12)},
                    {Vec3(3.15f, -0.5f, 0), Vec3(6, 1, 12)},
                    {Vec3(0, -1.5f, 0), Vec3(12.3f, 1, 12)}};
        s.aim = btVector3(0, 0.3f, 0);
        s.from = btVector3(1, 1, 0).normalized();
        s.along = btVector3(0, 0, 1);
        s.beyond = [](const btVector3& c) {
            return c.y() < -1 && c.y() > -10 && std::fabs(c.x()) < 6 && std::fabs(c.z()) < 6;
        };
        return s;
    }

    Scene Slab(float thickness)
    {
        // A closed slab 8 x 8 of the thickness, its top at y 0, over a floor
        // 4 below.
        Scene s;
        std::ostringstream name;
        name << "thin slab " << thickness;
        s.name = name.str();
        s.count = 6;
        s.blocks = {{Vec3(0, -thickness / 2, 0), Vec3(8, thickness, 8)}, {Vec3(0, -4.5f, 0), Vec3(30, 1, 30)}};
        s.aim = btVector3(0, 0.1f, 0);
        s.from = btVector3(1, 1, 0).normalized();
        s.along = btVector3(0, 0, 1);
        s.beyond = [thickness](const btVector3& c) {
            return c.y() < -thickness && std::fabs(c.x()) < 3.5f && std::fabs(c.z()) < 3.5f;
        };
        // The unit under the slab (bodies that fell off its edge roll
        // under it on the floor).
        s.through = [beyond = s.beyond](const btVector3& c) { return c.y() > -1 && beyond(c); };
        return s;
    }

    Scene ThinWall(float thickness)
    {
        // A wall of the thickness across z (its face at z 2), 4 high, 10 wide,
        // on a floor.
        Scene s;
        std::ostringstream name;
        name << "thin wall " << thickness;
        s.name = name.str();
        s.blocks = {Floor, {Vec3(0, 2, 2 + thickness / 2), Vec3(10, 4, thickness)}};
        s.aim = btVector3(0, 0.8f, 2);
        s.from = btVector3(0, 0.3f, -1).normalized();
        s.along = btVector3(1, 0, 0);
        s.pushz = 0;
        s.face = 2;
        s.beyond = [thickness](const btVector3& c) {
            return (c.z() > 2 + thickness && std::fabs(c.x()) < 5 && c.y() < 4) ||
                   (c.y() < 0 && c.y() > -10 && std::fabs(c.x()) < 10 && std::fabs(c.z()) < 10);
        };
        return s;
    }

    Scene Seam(bool grid, int count)
    {
        // A floor 40 x 40 of two triangles (its seam the diagonal x = z), or
        // of 1-unit cells, over a box in its place; towers across the seam,
        // or over cell corners, edges and middles.
        Scene s;
        s.name = grid ? "floor of 1-unit cells" : "floor of two triangles 40 x 40";
        s.blocks = {{Vec3(0, -0.5f, 0), Vec3(40, 1, 40)}};
        s.own = grid ? Sheet(40, 1, false) : Sheet(40, 40, false);
        SeededNumbers numbers(grid ? 31 : 17);
        for (int n = 0; n < count; ++n)
        {
            if (grid)
                s.towers.emplace_back(-15 + 4 * (n % 8) + numbers.Between(-0.5f, 0.5f), 0,
                                      -15 + 4 * (n / 8) + numbers.Between(-0.5f, 0.5f));
            else
            {
                const float along = -16 + 32 * (static_cast<float>(n) + 0.5f) / static_cast<float>(count);
                const float off = numbers.Between(-0.45f, 0.45f);
                s.towers.emplace_back(along + off, 0, along - off);
            }
        }
        s.beyond = [](const btVector3& c) { return c.y() < 0 && std::fabs(c.x()) < 20 && std::fabs(c.z()) < 20; };
        return s;
    }

    // The prop's depth along z and the height of its centre, upright on a
    // floor.
    float Depth(Prop prop) { return prop == Prop::Plate ? 1.0f : prop == Prop::SmallPlate ? 0.5f : 0.6f; }
    float Rest(Prop prop)
    {
        switch (prop)
        {
        case Prop::Plate: return 0.05f;
        case Prop::SmallPlate: return 0.025f;
        case Prop::OffCentreHull: return 0.2f;
        default: return 0.3f;
        }
    }

    struct Launch
    {
        Prop prop;
        btTransform start;
        btVector3 velocity;
        // A unit crate of this mass in place of the prop, when not 0.
        float crate = 0;
        // A cylinder 1.15 wide and 0.5 tall in place of the prop.
        bool wide = false;
    };

    float Depth(const Launch& launch) { return launch.wide ? 1.15f : launch.crate > 0 ? 1.0f : Depth(launch.prop); }

    // The body's shape as Bullet takes it.
    std::unique_ptr<btCollisionShape> RawShape(const Launch& launch)
    {
        if (launch.wide)
        {
            auto cylinder = std::make_unique<btCylinderShape>(btVector3(0.575f, 0.25f, 0.575f));
            cylinder->setMargin(0);
            return cylinder;
        }
        if (launch.crate == 0) return RawProp(launch.prop);
        auto box = std::make_unique<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f));
        box->setMargin(0);
        box->initializePolyhedralFeatures();
        return box;
    }

    // What became of one body.
    struct End
    {
        bool lost = false, moving = false, awake = false, gained = false, frozen = false, fallen = false;
        btVector3 at{0, 0, 0}; // the centre at the end
        float depth = 0;        // the deepest into a block at the end
        float speed = 0;        // at the end
    };

    // The counts of a row in one world.
    struct Count
    {
        int lost = 0, moving = 0, awake = 0, gained = 0, frozen = 0, fallen = 0;

        void Add(const End& end)
        {
            lost += end.lost;
            moving += end.moving;
            awake += end.awake;
            gained += end.gained;
            frozen += end.frozen;
            fallen += end.fallen;
        }
    };

    std::ostream& operator<<(std::ostream& out, const Count& c)
    {
        out << "lost " << c.lost << ", moving " << c.moving << " (awake " << c.awake << "), gained " << c.gained
            << ", frozen " << c.frozen;
        return out;
    }

    constexpr int Seconds = 10;

    class MultiFaceTest : public FramedSimulationTest, public ::testing::WithParamInterface<const char*>
    {
    protected:
        // The bodies of a row: count of each prop dropped or thrown at the
        // speed, or one pushed.
        static std::vector<Launch> Launches(const Scene& scene, Motion motion, Prop prop, float crate, float speed,
                                            int count, std::uint32_t seed)
        {
            SeededNumbers numbers(seed);
            std::vector<Launch> launches;
            if (motion == Motion::Pressed)
            {
                // Standing on the floor, given the speed down at once.
                Launch launch{prop, btTransform(btQuaternion::getIdentity(), btVector3(0, 0.26f, scene.aim.z())),
                              btVector3(0, -speed, 0)};
                launch.wide = true;
                launches.push_back(launch);
                return launches;
            }
            if (motion == Motion::Character || motion == Motion::Driven)
            {
                launches.push_back({prop,
                                    btTransform(btQuaternion::getIdentity(),
                                                btVector3(scene.pushx, (crate > 0 ? 0.5f : Rest(prop)) + 0.01f, scene.pushz)),
                                    btVector3(0, 0, 0), crate});
                if (scene.side) launches[0].start.getOrigin().setX(scene.pushx + Depth(launches[0]) / 2 + 0.05f);
                return launches;
            }
            BlockDepths depths(scene.blocks);
            for (int n = 0, tries = 0; n < count && tries < 100 * count; ++tries)
            {
                const btVector3 spread = scene.along * (static_cast<float>(n) - static_cast<float>(count - 1) / 2);
                const btVector3 jitter(numbers.Between(-0.2f, 0.2f), 0, numbers.Between(-0.2f, 0.2f));
                const btVector3 target = scene.aim + spread + jitter;
                Launch launch{prop, btTransform(numbers.Turn(), target), btVector3(0, 0, 0)};
                if (motion == Motion::Drop)
                {
                    launch.start.setOrigin(target + btVector3(0, numbers.Between(1, 2), 0));
                    launch.velocity = btVector3(0, -numbers.Between(0, 3), 0);
                }
                else
                {
                    const btVector3 start = target + scene.from * numbers.Between(2, 3) +
                                            btVector3(numbers.Between(-0.3f, 0.3f), 0, numbers.Between(-0.3f, 0.3f));
                    launch.start.setOrigin(start);
                    launch.velocity = (target - start).normalized() * speed;
                }
                // Only starts clear of every block.
                if (depths.Depth(RawProp(prop).get(), launch.start) > 0) continue;
                launches.push_back(launch);
                ++n;
            }
            return launches;
        }

        // Where the pusher (a unit box or the character's feet) starts and
        // where the driven one stops: 0.1 further than the body allows.
        static btVector3 PusherStart(const Scene& scene, const Launch& launch)
        {
            return btVector3(launch.start.getOrigin().x(), 0.5f, scene.pushz - Depth(launch) / 2 - 0.6f);
        }
        static float DrivenStop(const Scene& scene, const Launch& launch)
        {
            return scene.face - Depth(launch) - 0.5f + 0.1f;
        }

        // Depths into the scene's blocks, but for the catching floor (the
        // last): a body that left the scene late may be landing on it as
        // the run ends (a cylinder that rolled off the floor met it in the
        // last frame, falling at 28 units a second, 0.22 into it). A centre
        // inside it or under it is lost all the same.
        static BlockDepths SceneDepths(const Scene& scene)
        {
            return BlockDepths(std::vector<Block>(scene.blocks.begin(), scene.blocks.end() - 1));
        }

        // Judges a body at its end.
        static End Judge(const Scene& scene, BlockDepths& depths, btCollisionShape* shape, const btTransform& at,
                         const btVector3& velocity, const btVector3& spin, bool awake, const BodyWatch& watch)
        {
            End end;
            const btVector3& c = at.getOrigin();
            end.at = c;
            bool inside = false;
            for (const Block& block : scene.blocks) inside = inside || block.Inside(c);
            end.depth = depths.Depth(shape, at);
            end.speed = velocity.length();
            // Under the catching floor, not past its edges.
            const Block& catcher = scene.blocks.back();
            const bool under = c.y() < catcher.centre.y - catcher.size.y / 2 &&
                               std::fabs(c.x() - catcher.centre.x) < catcher.size.x / 2 &&
                               std::fabs(c.z() - catcher.centre.z) < catcher.size.z / 2;
            end.lost = inside || under || (scene.beyond && scene.beyond(c)) || end.depth > 0.1f || watch.through;
            end.moving = velocity.length() > 0.1f || spin.length() > 0.5f;
            end.awake = awake;
            end.gained = watch.gained;
            end.frozen = watch.frozen;
            return end;
        }

        // A row in the engine, on the mesh or on primitive boxes.
        std::vector<End> InEngine(const Scene& scene, Where where, Motion motion, const std::vector<Launch>& launches,
                                  int frame)
        {
            NewWorld();
            if (where == Where::Mesh)
                EngineModel(scene.Mesh());
            else
                BlockBoxes(scene.blocks);
            std::vector<Entity*> bodies;
            std::vector<std::unique_ptr<btCollisionShape>> shapes;
            const bool push = motion == Motion::Character || motion == Motion::Driven;
            if (motion == Motion::Tower)
                for (const btVector3& place : scene.towers)
                    for (int level = 0; level < 10; ++level)
                    {
                        Pivot* box = ShapedBox(place.x(), 0.5f + static_cast<float>(level), place.z(), 1, 1, 1, 1);
                        box->SetCollisionType(Collision::Prop);
                        bodies.push_back(box);
                        shapes.push_back(std::make_unique<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f)));
                    }
            for (const Launch& launch : launches)
            {
                Entity* body = launch.crate > 0 ? ShapedBox(0, 0, 0, 1, 1, 1, launch.crate) : nullptr;
                if (launch.wide)
                {
                    Pivot* pivot = Pivot::Create();
                    Shape* cylinder = Shape::Cylinder(0, 0, 0, 0, 0, 0, 1.15f, 0.5f, 1.15f);
                    pivot->SetShape(cylinder);
                    cylinder->Release();
                    pivot->SetMass(1);
                    body = pivot;
                }
                if (!body) body = MakeProp(launch.prop);
                if (push) body->SetCollisionType(Collision::Prop);
                body->SetMatrix(FromBullet(launch.start), true);
                body->body->SetVelocity(launch.velocity.x(), launch.velocity.y(), launch.velocity.z());
                bodies.push_back(body);
                shapes.push_back(RawShape(launch));
            }
            Pivot* pusher = nullptr;
            btVector3 drive;
            float stop = 0;
            if (push)
            {
                drive = PusherStart(scene, launches[0]);
                stop = DrivenStop(scene, launches[0]);
                if (motion == Motion::Character)
                {
                    pusher = Walker(drive.x(), 0, drive.z() - 0.1f);
                    pusher->SetInput(0, 3, 0, 0, false, 1);
                }
                else
                {
                    pusher = ShapedBox(drive.x(), drive.y(), drive.z(), 1, 1, 1, 1);
                    pusher->SetCollisionType(Collision::Prop);
                }
            }
            auto at = [](Entity* body) {
                const Vec4& t = body->body->matrix.t;
                return btVector3(t.x, t.y, t.z);
            };
            // Watched from the velocities they were given (the body answers
            // its velocity after a step).
            std::vector<BodyWatch> watches(bodies.size());
            const size_t boxes = bodies.size() - launches.size(); // the towers' first
            for (size_t n = 0; n < bodies.size(); ++n)
                watches[n].Start(at(bodies[n]), n >= boxes ? launches[n - boxes].velocity : btVector3(0, 0, 0));
            int elapsed = 0;
            const bool energy = motion == Motion::Drop || motion == Motion::Throw || motion == Motion::Tower;
            Frames(frame, Seconds * 1000 / frame, [&](int f) {
                elapsed += frame;
                // Watched as the step left them, before the press.
                for (size_t n = 0; n < bodies.size(); ++n)
                {
                    watches[n].Frame(at(bodies[n]), ToBullet(bodies[n]->GetVelocity(true)), frame, energy);
                    if (scene.through && scene.through(at(bodies[n]))) watches[n].through = true;
                }
                if (motion == Motion::Pressed && (f + 1) % 7 == 0)
                    bodies[0]->body->SetVelocity(launches[0].velocity.x(), launches[0].velocity.y(), launches[0].velocity.z());
                if (motion == Motion::Character)
                    pusher->SetInput(0, elapsed < 6000 ? 3.0f : 0.0f, 0, 0, false, 1);
                else if (motion == Motion::Driven)
                {
                    drive.setZ(std::min(stop, drive.z() + 3.0f * static_cast<float>(frame) / 1000));
                    pusher->PhysicsSetPosition(drive.x(), drive.y(), drive.z(), 0.5f);
                }
                return true;
            });
            BlockDepths depths = SceneDepths(scene);
            std::vector<End> ends;
            for (size_t n = 0; n < bodies.size(); ++n)
            {
                Entity* body = bodies[n];
                End end = Judge(scene, depths, shapes[n].get(), ToBullet(body->body->matrix),
                                ToBullet(body->GetVelocity(true)), ToBullet(body->GetOmega(true)) * (3.14159265f / 180),
                                body->body->GetAwake(), watches[n]);
                ends.push_back(end);
            }
            return ends;
        }

        // The same row in plain Bullet on the mesh. The character is a
        // capsule 0.4 round and 1.8 tall that does not turn, moved at its
        // walking speed by its velocity; the driven body is moved by its
        // velocity towards the same places.
        static std::vector<End> InBullet(const Scene& scene, Motion motion, const std::vector<Launch>& launches,
                                         int frame)
        {
            std::vector<std::unique_ptr<btCollisionShape>> shapes;
            RawBulletWorld raw(PlainBullet);
            raw.SetMesh(scene.Mesh());
            const bool push = motion == Motion::Character || motion == Motion::Driven;
            if (motion == Motion::Tower)
                for (const btVector3& place : scene.towers)
                    for (int level = 0; level < 10; ++level)
                    {
                        raw.Add(DropSolid::Box,
                                {btTransform(btQuaternion::getIdentity(),
                                             place + btVector3(0, 0.5f + static_cast<float>(level), 0)),
                                 btVector3(0, 0, 0)},
                                true);
                        shapes.push_back(std::make_unique<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f)));
                    }
            for (const Launch& launch : launches)
            {
                shapes.push_back(RawShape(launch));
                raw.Add(shapes.back().get(), {launch.start, launch.velocity}, push);
                if (launch.crate > 0)
                {
                    btVector3 inertia;
                    shapes.back()->calculateLocalInertia(launch.crate, inertia);
                    raw.bodies.back()->setMassProps(launch.crate, inertia);
                }
            }
            const size_t count = raw.bodies.size();
            btRigidBody* pusher = nullptr;
            btVector3 drive;
            float stop = 0;
            std::unique_ptr<btCollisionShape> pushershape;
            if (push)
            {
                drive = PusherStart(scene, launches[0]);
                stop = DrivenStop(scene, launches[0]);
                if (motion == Motion::Character)
                {
                    pushershape = std::make_unique<btCapsuleShape>(0.4f, 1.0f);
                    raw.Add(pushershape.get(),
                            {btTransform(btQuaternion::getIdentity(), btVector3(drive.x(), 0.91f, drive.z() - 0.1f)),
                             btVector3(0, 0, 3)},
                            true);
                }
                else
                {
                    pushershape = std::make_unique<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f));
                    raw.Add(pushershape.get(), {btTransform(btQuaternion::getIdentity(), drive), btVector3(0, 0, 0)}, true);
                }
                pusher = raw.bodies.back().get();
                pusher->setAngularFactor(motion == Motion::Character ? 0.0f : 1.0f);
                pusher->setActivationState(DISABLE_DEACTIVATION);
            }
            std::vector<BodyWatch> watches(count);
            for (size_t n = 0; n < count; ++n)
                watches[n].Start(raw.bodies[n]->getWorldTransform().getOrigin(), raw.bodies[n]->getLinearVelocity());
            const bool energy = motion == Motion::Drop || motion == Motion::Throw || motion == Motion::Tower;
            const btScalar seconds = btScalar(frame) / 1000;
            int elapsed = 0;
            for (int f = 0; f < Seconds * 1000 / frame; ++f)
            {
                if (motion == Motion::Character)
                {
                    const btVector3 v = pusher->getLinearVelocity();
                    pusher->setLinearVelocity(btVector3(0, v.y(), elapsed < 6000 ? 3 : 0));
                }
                else if (motion == Motion::Driven)
                {
                    drive.setZ(std::min(stop, drive.z() + 3.0f * seconds));
                    pusher->setLinearVelocity((drive - pusher->getWorldTransform().getOrigin()) * (0.5f / seconds));
                }
                if (motion == Motion::Pressed && f % 7 == 0 && f > 0)
                {
                    raw.bodies[0]->setLinearVelocity(launches[0].velocity);
                    raw.bodies[0]->activate(true);
                }
                raw.Frame(seconds);
                elapsed += frame;
                for (size_t n = 0; n < count; ++n)
                {
                    const btVector3& c = raw.bodies[n]->getWorldTransform().getOrigin();
                    watches[n].Frame(c, raw.bodies[n]->getLinearVelocity(), frame, energy);
                    if (scene.through && scene.through(c)) watches[n].through = true;
                }
            }
            BlockDepths depths = SceneDepths(scene);
            std::vector<End> ends;
            for (size_t n = 0; n < count; ++n)
            {
                const btRigidBody& body = *raw.bodies[n];
                ends.push_back(Judge(scene, depths, shapes[n].get(), body.getWorldTransform(), body.getLinearVelocity(),
                                     body.getAngularVelocity(), body.isActive(), watches[n]));
            }
            return ends;
        }

        // Towers: fallen where the top box ended more than 0.5 from where
        // it stood.
        static void Towers(const Scene& scene, std::vector<End>& ends)
        {
            for (size_t t = 0; t < scene.towers.size(); ++t)
            {
                const btVector3 stood = scene.towers[t] + btVector3(0, 9.5f, 0);
                ends[t * 10 + 9].fallen = (ends[t * 10 + 9].at - stood).length() > 0.5f;
            }
        }

        // Runs a row in the three worlds, prints it and checks the mesh
        // against the boxes.
        void Row(const Scene& scene, Motion motion, Prop prop, float speed, int count, int frame, std::ostream& table,
                 float crate = 0)
        {
            const std::uint32_t seed =
                7 + 13 * static_cast<std::uint32_t>(prop) + 101 * static_cast<std::uint32_t>(speed) + 1009 * static_cast<std::uint32_t>(motion);
            const std::vector<Launch> launches =
                motion == Motion::Tower ? std::vector<Launch>() : Launches(scene, motion, prop, crate, speed, count, seed);
            Count counts[3];
            std::ostringstream details;
            for (Where where : {Where::Mesh, Where::Boxes, Where::Plain})
            {
                std::vector<End> ends = where == Where::Plain ? InBullet(scene, motion, launches, frame)
                                                              : InEngine(scene, where, motion, launches, frame);
                if (motion == Motion::Tower) Towers(scene, ends);
                for (const End& end : ends) counts[static_cast<int>(where)].Add(end);
                // Where the mesh's lost bodies ended, and how fast its frozen
                // ones went.
                if (where == Where::Mesh)
                    for (const End& end : ends)
                        if (end.lost || end.frozen)
                            details << " [" << (end.lost ? "lost" : "frozen") << " at (" << end.at.x() << ", "
                                    << end.at.y() << ", " << end.at.z() << "), " << end.depth << " deep, speed "
                                    << end.speed << "]";
            }
            std::ostringstream what;
            what << scene.name << ", ";
            if (motion == Motion::Tower)
                what << scene.towers.size() << " towers of ten boxes";
            else
            {
                if (motion == Motion::Pressed)
                    what << Name(motion) << " at " << speed << " units/s";
                else if (crate > 0)
                    what << "crate 1 x 1 x 1 of mass " << crate << " " << Name(motion);
                else
                    what << Name(prop) << " " << Name(motion);
                if (motion == Motion::Throw) what << " at " << speed << " units/s";
                if (motion == Motion::Drop || motion == Motion::Throw) what << " (" << count << ")";
            }
            what << ", " << (frame == 50 ? 20 : frame == 16 ? 60 : 144) << " fps";
            const Count& mesh = counts[0];
            const Count& boxes = counts[1];
            table << what.str() << ": mesh " << mesh;
            if (motion == Motion::Tower) table << ", fallen " << mesh.fallen;
            table << " | boxes " << boxes;
            if (motion == Motion::Tower) table << ", fallen " << boxes.fallen;
            table << " | plain Bullet " << counts[2];
            if (motion == Motion::Tower) table << ", fallen " << counts[2].fallen;
            table << details.str() << "\n";
            EXPECT_LE(mesh.lost, boxes.lost) << what.str() << ": lost";
            // Round solids may roll on at their speed where they came to lie
            // on a flat face (Bullet has no rolling resistance here): where
            // they do differs from path to path, so their motion is printed
            // but held only for solids that cannot roll.
            const bool rolls = crate == 0 && motion != Motion::Pressed &&
                               (prop == Prop::Cone || prop == Prop::Cylinder || prop == Prop::Sphere);
            if (motion == Motion::Tower || !rolls)
            {
                EXPECT_LE(mesh.moving, boxes.moving) << what.str() << ": still moving after " << Seconds << " s";
            }
            EXPECT_LE(mesh.gained, boxes.gained) << what.str() << ": gained energy";
            EXPECT_LE(mesh.frozen, boxes.frozen) << what.str() << ": velocity grew while standing still";
            EXPECT_LE(mesh.fallen, boxes.fallen) << what.str() << ": towers fallen";
        }
    };

    Scene Named(const std::string& name, bool full)
    {
        if (name == "corner") return Corner();
        if (name == "groove30") return Groove(30);
        if (name == "groove60") return Groove(60);
        if (name == "groove90") return Groove(90);
        if (name == "groove120") return Groove(120);
        if (name == "trench") return Trench(false);
        if (name == "pit") return Trench(true);
        if (name == "slot") return Slot();
        if (name == "slab002") return Slab(0.02f);
        if (name == "slab005") return Slab(0.05f);
        if (name == "slab01") return Slab(0.1f);
        if (name == "wall005") return ThinWall(0.05f);
        if (name == "seam") return Seam(false, full ? 30 : 15);
        return Seam(true, full ? 20 : 12);
    }

    TEST_P(MultiFaceTest, NoRowWorseOnTheMeshThanOnBoxes)
    {
        const bool full = Full();
        Scene scene = Named(GetParam(), full);
        // A floor far below catches what leaves the scene (it counts as
        // lost only where the scene says so).
        scene.blocks.push_back({Vec3(0, -20.5f, 0), Vec3(200, 1, 200)});
        const std::vector<int> frames = full ? std::vector<int>{50, 16, 7} : std::vector<int>{16};
        const int count = full ? 10 : scene.count;
        std::ostringstream table;
        for (int frame : frames)
        {
            if (!scene.towers.empty())
            {
                Row(scene, Motion::Tower, Prop::Box, 0, 0, frame, table);
                continue;
            }
            for (Prop prop : Props)
            {
                Row(scene, Motion::Drop, prop, 0, count, frame, table);
                for (float speed : full ? std::vector<float>{10, 20, 30} : std::vector<float>{20})
                    Row(scene, Motion::Throw, prop, speed, count, frame, table);
                if (scene.face != 0)
                    for (Motion push : {Motion::Character, Motion::Driven}) Row(scene, push, prop, 0, 1, frame, table);
            }
            // A wide cylinder pressed into a trench or a pit (by default at
            // 144 frames a second too, where a press comes every third
            // step).
            if (scene.pressed)
                for (float speed : full ? std::vector<float>{10, 20, 30} : std::vector<float>{20})
                    Row(scene, Motion::Pressed, Prop::Cylinder, speed, 1, frame, table);
            if (scene.pressed && !full)
                for (float speed : {20.0f, 30.0f}) Row(scene, Motion::Pressed, Prop::Cylinder, speed, 1, 7, table);
            // Unit crates of a tenth, the same and three times the
            // character's mass.
            if (scene.face != 0)
                for (float mass : full ? std::vector<float>{0.1f, 1, 3} : std::vector<float>{1})
                    for (Motion push : {Motion::Character, Motion::Driven})
                        Row(scene, push, Prop::Box, 0, 1, frame, table, mass);
        }
        std::cout << table.str();
    }

    TEST_F(MultiFaceTest, PropsDroppedOnAThinSlabRestOnIt)
    {
        // A cone whose tip passes both faces of the slab within a step
        // meets the bottom face from inside as well as the top: held by the
        // shallower push, it came to rest inside the slab. A small plate
        // landing tilted near the slab's side levelled out sunk to the top
        // face's plane, and the top face pushed it down through the slab,
        // as though it could go round the side.
        Scene scene = Slab(0.1f);
        scene.blocks.push_back({Vec3(0, -20.5f, 0), Vec3(200, 1, 200)});
        std::ostringstream table;
        for (Prop prop : {Prop::Cone, Prop::SmallPlate}) Row(scene, Motion::Drop, prop, 0, 10, 16, table);
        std::cout << table.str();
    }

    TEST_F(MultiFaceTest, BodiesThrownHardAtTwoFacesStayInFront)
    {
        // A plate thrown hard at a thin slab lands with its edge through
        // both faces, its centre over the other triangle of the bottom face
        // than the one its edge meets: that triangle pushed it out of the
        // bottom. A sphere sliding down one side of a narrow groove, swept
        // not at all in the step it met the other side, went through it. A
        // plate thrown edge first at the end of a thin wall, touching the
        // end and then both sides in one step, was held on the side of the
        // end it met first, and the back face's push out towards the front
        // was turned round through the wall. A small plate landing tilted
        // on a slab 0.02 thick, its edge through both faces, was held up by
        // the bottom face's shallower push as it levelled out, and its
        // centre dipped under the slab.
        std::ostringstream table;
        struct Throwing
        {
            Scene scene;
            Prop prop;
            float speed;
        };
        for (const Throwing& throwing :
             {Throwing{Slab(0.05f), Prop::Plate, 30}, Throwing{Slab(0.05f), Prop::SmallPlate, 30},
              Throwing{Slab(0.1f), Prop::Plate, 30}, Throwing{Groove(60), Prop::Sphere, 30},
              Throwing{ThinWall(0.05f), Prop::Plate, 30}, Throwing{Slab(0.02f), Prop::SmallPlate, 10}})
        {
            Scene caught = throwing.scene;
            caught.blocks.push_back({Vec3(0, -20.5f, 0), Vec3(200, 1, 200)});
            Row(caught, Motion::Throw, throwing.prop, throwing.speed, 10, 16, table);
        }
        std::cout << table.str();
    }

    std::string SceneName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

    INSTANTIATE_TEST_SUITE_P(Scenes, MultiFaceTest,
                             ::testing::Values("corner", "groove30", "groove60", "groove90", "groove120", "trench", "pit",
                                               "slot", "slab002", "slab005", "slab01", "wall005", "seam", "grid"),
                             SceneName);
    // Models of Debian's gl-117-data (read with libassimp): its wall, a
    // closed box of 12 triangles, laid flat and made 0.08 thick (a slab 20 x
    // 6.5), and its oil rig, a structure of 17 parts exported as one model
    // (decks, legs, a crane), 20 across. Props dropped and thrown at them as
    // the thrown-props table throws them, in the engine and in plain Bullet;
    // the slab beside a primitive box in its place (its top at y 0). A prop
    // is lost where its centre ends under the highest triangle over it
    // within the model's extent less 1.
    const char* const GlModels = "/usr/share/games/gl-117/models/";

    class PackageContentTest : public ThrowingTest
    {
    protected:
        // Whether each launch ended under the model's top within its
        // extent less 1, in plain Bullet.
        static std::vector<bool> LostInBullet(const TestModel& model, const std::vector<std::pair<Prop, Throw>>& launches,
                                              int frame, int seconds)
        {
            const TriangleGrid under(model.vertices, model.indices, 64);
            RawBulletWorld raw(PlainBullet);
            raw.SetMesh(model);
            for (const auto& [prop, t] : launches)
                raw.Add(RawProp(prop), {btTransform(t.turn, btVector3(t.x, under.Under(t.x, t.z) + t.above, t.z)), t.velocity});
            for (int n = 0; n < seconds * 1000 / frame; ++n) raw.Frame(btScalar(frame) / 1000);
            std::vector<bool> lost;
            for (const btVector3& at : raw.Centres())
            {
                const bool over = at.x() > model.low[0] + 1 && at.x() < model.high[0] - 1 && at.z() > model.low[2] + 1 &&
                                  at.z() < model.high[2] - 1;
                lost.push_back(over && at.y() < under.Under(at.x(), at.z()));
            }
            return lost;
        }

        void Table(const char* name, const TestModel& model, bool box, int count);
    };

    // Each prop dropped and thrown at 10, 20 and 30 units/s at the model
    // (count of each), in the engine, beside a primitive box in its place
    // (with box) and plain Bullet; the model loses no more than the box, or
    // without one, than plain Bullet.
    void PackageContentTest::Table(const char* name, const TestModel& model, bool box, int count)
    {
        const bool full = Full();
        const std::vector<int> frames = full ? std::vector<int>{50, 16, 7} : std::vector<int>{16};
        std::ostringstream table;
        const float range = std::min(model.high[0] - model.low[0], model.high[2] - model.low[2]) / 2 - 1.5f;
        for (int frame : frames)
            for (float speed : {0.0f, 10.0f, 20.0f, 30.0f})
            {
                std::vector<std::pair<Prop, Throw>> launches;
                for (Prop prop : Props)
                    for (const Throw& t : Throws(speed, 5 + static_cast<std::uint32_t>(prop) * 7 + static_cast<std::uint32_t>(speed),
                                                 count, range))
                        launches.emplace_back(prop, t);
                const std::vector<bool> onmesh = Lost(&model, model, launches, frame, 4);
                // The primitive box: the slab's bounds, its top at y 0.
                const std::vector<bool> onbox =
                    box ? Lost(nullptr, model, launches, frame, 4) : std::vector<bool>(launches.size(), false);
                const std::vector<bool> inbullet = LostInBullet(model, launches, frame, 4);
                size_t at = 0;
                for (Prop prop : Props)
                {
                    int mesh = 0, boxes = 0, plain = 0;
                    for (int n = 0; n < count; ++n, ++at)
                    {
                        mesh += onmesh[at];
                        boxes += onbox[at];
                        plain += inbullet[at];
                    }
                    std::ostringstream what;
                    what << name << ", " << Name(prop) << (speed == 0 ? " dropped" : " thrown at ");
                    if (speed > 0) what << speed << " units/s";
                    what << ", " << (frame == 50 ? 20 : frame == 16 ? 60 : 144) << " fps";
                    table << what.str() << ": " << mesh << " of " << count << " lost";
                    if (box) table << " (primitive box " << boxes << ", plain Bullet " << plain << ")\n";
                    else table << " (plain Bullet " << plain << ")\n";
                    if (box)
                    {
                        EXPECT_LE(mesh, boxes) << what.str();
                    }
                    else
                    {
                        EXPECT_LE(mesh, plain) << what.str() << ": plain Bullet " << plain;
                    }
                }
            }
        std::cout << table.str();
    }

    TEST_F(PackageContentTest, PropsStayOnAThinClosedSlabAsOnABoxInItsPlace)
    {
        TestModel slab = LoadTestModel(std::string(GlModels) + "wall.3ds", 20, true);
        ASSERT_FALSE(slab.Empty()) << "wall.3ds unreadable: is gl-117-data installed?";
        // Flattened to 0.08 thick, its top at y 0.
        const float thick = slab.high[1] - slab.low[1];
        for (size_t n = 1; n < slab.vertices.size(); n += 3) slab.vertices[n] = slab.vertices[n] * 0.08f / thick - 0.08f;
        slab.low[1] = -0.08f;
        slab.high[1] = 0;
        Table("gl-117 wall as a slab 0.08 thick", slab, true, Full() ? 100 : 12);
    }

    // No more lost than in plain Bullet (a prop resting on a lower deck
    // under a higher one counts as lost, in both worlds alike).
    TEST_F(PackageContentTest, PropsOnAnOilRigOfOneMesh)
    {
        const TestModel rig = LoadTestModel(std::string(GlModels) + "oilrig.3ds", 20, false);
        ASSERT_FALSE(rig.Empty()) << "oilrig.3ds unreadable: is gl-117-data installed?";
        Table("gl-117 oil rig", rig, false, Full() ? 100 : 4);
    }
}
