// Bodies set moving while they touch a floor, a wall or a ceiling, as a game
// launches them: a velocity set, a force for one step, or a teleport into
// touch with a velocity in the same frame; away from the surface, along it
// and slanted; at 10 to 30 units a second and 20 to 144 frames a second. On
// every kind of static body none ends behind the surface where it does not
// behind a primitive box in the same place.
//
// The default run takes 60 and 20 frames a second, velocities set and
// teleports; QUORVANE_FULL_LAUNCHES=1 runs the whole table (144 frames a
// second and forces too) and launches boxes and hulls resting on real models
// of the assimp-testmodels package (QUORVANE_LAUNCHES_ON picks models by
// comma-separated texts).

#include "physics/CharacterWalks.h"
#include "physics/Landscapes.h"
#include "physics/PhysicsTesting.h"
#include "physics/StaticKinds.h"
#include "physics/ThrownProps.h"
#include "physics/RealModelDrops.h"

#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "physics/bullet/BulletBody.h"
#include "physics/bullet/BulletMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    Shape* HullOf(const std::vector<float>& points)
    {
        Shape* shape = PhysicsDriver::GetCurrent()->CreateShape();
        shape->AddConvexHull(points.data(), static_cast<int>(points.size() / 3));
        shape->BuildSurfaces();
        return shape;
    }

    // The props launched, in the order of the table.
    const Prop LaunchedProps[] = {Prop::Box,     Prop::Sphere,        Prop::Cylinder, Prop::Cone,
                                  Prop::Capsule, Prop::OffCentreHull, Prop::Plate,    Prop::SmallPlate};

    // A surface: a point of its face, the way it faces (towards the props),
    // and two ways along it whose cross product is the facing.
    struct Place
    {
        const char* name;
        btVector3 point, facing, along, across;
    };

    const Place Places[] = {{"floor", btVector3(0, 0, 0), btVector3(0, 1, 0), btVector3(0, 0, 1), btVector3(1, 0, 0)},
                            {"wall", btVector3(2, 5, 0), btVector3(-1, 0, 0), btVector3(0, 0, 1), btVector3(0, 1, 0)},
                            {"ceiling", btVector3(0, 5, 0), btVector3(0, -1, 0), btVector3(1, 0, 0), btVector3(0, 0, 1)}};

    // Half the side of the square face, and the slab's thickness behind it.
    constexpr float Half = 10.0f;
    constexpr float Thickness = 1.0f;

    enum class How { Velocity, Force, Teleport };

    const char* Name(How how)
    {
        switch (how)
        {
        case How::Velocity: return "velocity set";
        case How::Force: return "force for a step";
        case How::Teleport: return "teleport and velocity";
        }
        return "";
    }

    enum class Way { Away, Along, Slanted };

    const float Speeds[] = {10, 20, 30};
    const Way Ways[] = {Way::Away, Way::Along, Way::Slanted};

    Vec3 ToVec(const btVector3& v) { return Vec3(v.x(), v.y(), v.z()); }

    class LaunchTest : public FramedSimulationTest
    {
    protected:
        // A static body of the kind behind the face of the place: a slab of
        // the square face, 1 thick, or the face alone as a sheet.
        void MakeSurface(Kind kind, const Place& place)
        {
            const btVector3 centre = place.point - place.facing * (Thickness / 2);
            btVector3 size = (place.along.absolute() + place.across.absolute()) * (2 * Half) +
                             place.facing.absolute() * Thickness;
            switch (kind)
            {
            case Kind::Primitive:
                ShapedBox(centre.x(), centre.y(), centre.z(), size.x(), size.y(), size.z(), 0);
                return;
            case Kind::Brush:
                Brush::Box(size.x(), size.y(), size.z())->SetPosition(ToVec(centre));
                return;
            case Kind::MapBrush: LoadBrushes({{ToVec(centre), ToVec(size)}}); return;
            case Kind::ModelMesh:
            {
                Model* model = Model::Box(size.x(), size.y(), size.z());
                model->SetPosition(ToVec(centre));
                model->BuildPolyMeshShape();
                return;
            }
            case Kind::Hull:
            {
                std::vector<float> corners;
                for (int c = 0; c < 8; ++c)
                    corners.insert(corners.end(), {(c & 1 ? 0.5f : -0.5f) * size.x(), (c & 2 ? 0.5f : -0.5f) * size.y(),
                                                   (c & 4 ? 0.5f : -0.5f) * size.z()});
                Pivot* pivot = Pivot::Create();
                Shape* shape = HullOf(corners);
                pivot->SetShape(shape);
                shape->Release();
                pivot->SetPosition(ToVec(centre));
                return;
            }
            case Kind::OneSided:
            case Kind::TwoSided:
            {
                std::vector<float> vertices;
                for (const auto& [a, b] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}})
                {
                    const btVector3 v = place.point + place.along * (Half * a) + place.across * (Half * b);
                    vertices.insert(vertices.end(), {v.x(), v.y(), v.z()});
                }
                std::vector<int> indices = {0, 1, 2, 0, 2, 3};
                if (kind == Kind::TwoSided) indices.insert(indices.end(), {0, 2, 1, 0, 3, 2});
                StaticMesh(vertices, indices);
                return;
            }
            }
        }

        // How far the body reaches from its entity's origin along the way
        // (Bullet's support point of its shape).
        float Reach(Entity* entity, const btVector3& way)
        {
            simulation->UpdateBodies();
            const btRigidBody& rigid = *dynamic_cast<BulletBody*>(entity->body)->rigidbody;
            const auto* convex = static_cast<const btConvexShape*>(rigid.getCollisionShape());
            const btTransform& placement = rigid.getWorldTransform();
            const btVector3 support =
                placement * convex->localGetSupportingVertex(placement.getBasis().transpose() * way);
            return (support - ToBullet(entity->GetPosition(true))).dot(way);
        }

        // What became of a launch in 0.6 seconds: whether its centre was
        // behind the face, within the face's square, in any frame, and the
        // farthest it got in front of the face.
        struct Outcome
        {
            std::string what;
            bool lost = false;
            float farthest = 0;
        };

        // The launches of every prop at every speed every way on the kind
        // of static body at the place, at the frame length. Each prop starts
        // touching the face, upright, at its own spot.
        std::vector<Outcome> Launches(Kind kind, const Place& place, How how, int frame)
        {
            NewWorld();
            MakeSurface(kind, place);
            struct Launch
            {
                Entity* body;
                btVector3 velocity, at;
                Outcome outcome;
            };
            std::vector<Launch> launches;
            int spot = 0;
            for (Prop prop : LaunchedProps)
                for (float speed : Speeds)
                    for (Way way : Ways)
                    {
                        const float a = static_cast<float>(spot % 9 - 4) * 2, b = static_cast<float>(spot / 9 - 4) * 2;
                        ++spot;
                        Entity* body = MakeProp(prop);
                        const btVector3 on = place.point + place.along * a + place.across * b;
                        body->SetPosition(ToVec(on));
                        const btVector3 at = on + place.facing * Reach(body, -place.facing);
                        body->SetPosition(ToVec(at));
                        const btVector3 direction = way == Way::Away    ? place.facing
                                                    : way == Way::Along ? place.along
                                                                        : (place.facing + place.along).normalized();
                        std::ostringstream what;
                        what << Name(prop) << " at " << speed << " "
                             << (way == Way::Away ? "away" : way == Way::Along ? "along" : "slanted");
                        launches.push_back({body, direction * speed, at, {what.str()}});
                    }
            if (how == How::Teleport)
            {
                // Each prop falls freely far from the surface for a frame,
                // then is put in touch with it.
                for (size_t n = 0; n < launches.size(); ++n)
                    launches[n].body->SetPosition(ToVec(launches[n].at + btVector3(0, 100, 0)));
                Frames(frame, 1, [](int) { return true; });
                for (size_t n = 0; n < launches.size(); ++n)
                {
                    Entity* body = launches[n].body;
                    if (n % 2 == 0)
                        body->SetPosition(ToVec(launches[n].at));
                    else
                    {
                        Mat4 m = body->GetMatrix(true);
                        m.t = Vec4(ToVec(launches[n].at), 1);
                        body->SetMatrix(m, true);
                    }
                }
            }
            for (Launch& launch : launches)
            {
                const btVector3& v = launch.velocity;
                if (how == How::Force)
                    launch.body->AddForce(ToVec(v / Simulation::StepSeconds));
                else
                    launch.body->body->SetVelocity(v.x(), v.y(), v.z());
            }
            Frames(frame, 600 / frame, [&](int) {
                for (Launch& launch : launches)
                {
                    const Vec4& c = launch.body->body->matrix.t;
                    const btVector3 offset = btVector3(c.x, c.y, c.z) - place.point;
                    const float out = offset.dot(place.facing);
                    launch.outcome.farthest = std::max(launch.outcome.farthest, out);
                    if (out < 0 && std::abs(offset.dot(place.along)) < Half && std::abs(offset.dot(place.across)) < Half)
                        launch.outcome.lost = true;
                }
                return true;
            });
            std::vector<Outcome> outcomes;
            for (const Launch& launch : launches) outcomes.push_back(launch.outcome);
            return outcomes;
        }
    };

    bool Full() { return std::getenv("QUORVANE_FULL_LAUNCHES") != nullptr; }

    // A prop placed and moving.
    Entity* Started(Prop prop, const btTransform& placement, const btVector3& velocity)
    {
        Entity* body = MakeProp(prop);
        body->SetMatrix(FromBullet(placement), true);
        body->body->SetVelocity(velocity.x(), velocity.y(), velocity.z());
        return body;
    }

    class LaunchTableTest : public LaunchTest, public ::testing::WithParamInterface<int>
    {
    };

    // Every kind of static body holds what a primitive box in its place
    // holds, and lets go of what it lets go of: launch by launch, none ends
    // behind the surface that does not behind the box, and none set moving
    // away stays within half the distance it gets from the box.
    TEST_P(LaunchTableTest, PropsSetMovingFromTouchLeaveEveryKindOfSurface)
    {
        const int frame = GetParam();
        const Kind kinds[] = {Kind::Primitive, Kind::Brush,    Kind::MapBrush, Kind::ModelMesh,
                              Kind::OneSided,  Kind::TwoSided, Kind::Hull};
        std::vector<How> hows = {How::Velocity, How::Teleport};
        if (Full()) hows.push_back(How::Force);
        for (How how : hows)
            for (const Place& place : Places)
            {
                std::vector<Outcome> box;
                for (Kind kind : kinds)
                {
                    const std::vector<Outcome> outcomes = Launches(kind, place, how, frame);
                    if (kind == Kind::Primitive) box = outcomes;
                    int lost = 0, held = 0;
                    for (size_t n = 0; n < outcomes.size(); ++n)
                    {
                        const Outcome& outcome = outcomes[n];
                        const bool moreheld = outcome.farthest < box[n].farthest / 2;
                        lost += outcome.lost;
                        held += moreheld;
                        EXPECT_FALSE(outcome.lost && !box[n].lost) << outcome.what << " by " << Name(how)
                                                                   << " from the " << place.name << " of a "
                                                                   << Name(kind) << ", " << frame << " ms frames";
                        EXPECT_FALSE(moreheld) << outcome.what << " by " << Name(how) << " from the " << place.name
                                               << " of a " << Name(kind) << ", " << frame << " ms frames: got "
                                               << outcome.farthest << " from it (from a box " << box[n].farthest
                                               << ")";
                    }
                    if (lost + held > 0)
                        std::printf("%s, %s of a %s, %d ms: %d of %zu behind, %d held\n", Name(how), place.name,
                                    Name(kind), frame, lost, outcomes.size(), held);
                }
            }
    }

    INSTANTIATE_TEST_SUITE_P(Frames, LaunchTableTest,
                             ::testing::ValuesIn(Full() ? std::vector<int>{50, 16, 7} : std::vector<int>{50, 16}));

    // A prop that rested on a surface and is teleported to touch it from
    // the other side, still or moving away, goes its way from there: it is
    // not held on the side it left (a sheet, and a slab's far face, as a
    // primitive box's).
    TEST_F(LaunchTest, PropsTeleportedToTheFarSideOfASurfaceTheyRestedOnStayThere)
    {
        const Place& floor = Places[0];
        for (Kind kind : {Kind::Primitive, Kind::MapBrush, Kind::ModelMesh, Kind::OneSided, Kind::TwoSided})
            for (int frame : {50, 16})
            {
                NewWorld();
                MakeSurface(kind, floor);
                const bool sheet = kind == Kind::OneSided || kind == Kind::TwoSided;
                const float under = sheet ? 0.0f : -Thickness;
                struct Placed
                {
                    Entity* body;
                    float speed, below;
                    std::string what;
                };
                std::vector<Placed> props;
                int spot = 0;
                for (Prop prop : LaunchedProps)
                    for (float speed : {0.0f, 10.0f, 20.0f})
                    {
                        const float x = static_cast<float>(spot % 6 - 3) * 3, z = static_cast<float>(spot / 6 - 2) * 3;
                        ++spot;
                        Entity* body = MakeProp(prop);
                        body->SetPosition(x, 0, z);
                        body->SetPosition(x, Reach(body, btVector3(0, -1, 0)), z);
                        std::ostringstream what;
                        what << Name(prop) << " at " << speed;
                        props.push_back({body, speed, under - Reach(body, btVector3(0, 1, 0)), what.str()});
                    }
                Frames(frame, 500 / frame, [](int) { return true; });
                for (const Placed& placed : props)
                {
                    const Vec3 at = placed.body->GetPosition(true);
                    placed.body->SetPosition(at.x + 1, placed.below, at.z + 1);
                    placed.body->body->SetVelocity(0, -placed.speed, 0);
                }
                Frames(frame, 300 / frame, [](int) { return true; });
                for (const Placed& placed : props)
                    EXPECT_LT(placed.body->body->matrix.t.y, under)
                        << placed.what << " teleported under the " << Name(kind) << " it rested on, " << frame
                        << " ms frames";
            }
    }

    // Props dropped onto a real model (four of Debian's assimp-testmodels,
    // and two heightmap landscapes with cliffs from its scorched3d-data)
    // come to rest; the same props are then made where they lay (or
    // teleported there from far away) and launched at once at 10 to 30
    // units a second, up and sideways at random: none but plates ends on
    // the far side of the model's
    // triangles (the path of its centre from the launch on crosses them an
    // odd number of times). Plates are counted and printed, not held to
    // none: the straight steps of a plate's centre sliding close over bumps
    // and creases cross triangles its path does not.
    TEST_F(LaunchTest, PropsLaunchedFromTouchOnRealModelsStayOutside)
    {
        if (!Full()) GTEST_SKIP() << "QUORVANE_FULL_LAUNCHES=1 runs it";
        struct Row
        {
            const char* file;
            bool zup;
            bool landscape;
        };
        const Row rows[] = {{"HMP/terrain.hmp", true, false},
                            {"IRRMesh/cellar.irrmesh", false, false},
                            {"IFC/AC14-FZK-Haus.ifc", false, false},
                            {"MS3D/jeep1.ms3d", false, false},
                            {"apoc/data/landscapes/castle.bmp", false, true},
                            {"none/data/landscapes/canyon.bmp", false, true}};
        const char* chosen = std::getenv("QUORVANE_LAUNCHES_ON");
        for (const Row& row : rows)
        {
            if (chosen && std::string(chosen).find(row.file) == std::string::npos &&
                std::string(row.file).find(chosen) == std::string::npos)
                continue;
            const TestModel model = row.landscape ? Landscape(row.file) : LoadTestModel(row.file, 20, row.zup);
            if (model.Empty()) continue;
            CrossingCounter counter(model);
            for (Prop prop : {Prop::Box, Prop::Cone, Prop::OffCentreHull, Prop::Plate, Prop::SmallPlate})
            {
                // Where the solids come to rest on the model.
                NewWorld();
                EngineModel(model);
                std::vector<Entity*> dropped;
                for (const Drop& drop : SeededDrops(model, 93, 200))
                    dropped.push_back(Started(prop, drop.start, drop.velocity));
                Frames(16, 150, [](int) { return true; });
                SeededNumbers numbers(2093);
                std::vector<Drop> launches;
                for (Entity* body : dropped)
                {
                    if (body->body->matrix.t.y < model.low[1] - 0.5f || body->body->GetVelocity().Length() > 0.5f)
                        continue;
                    const float angle = numbers.Between(0, 6.2831853f), rise = numbers.Between(0.2f, 1.0f);
                    const float speed = numbers.Between(10, 30), flat = std::sqrt(1 - rise * rise);
                    launches.push_back({ToBullet(body->GetMatrix(true)),
                                        btVector3(std::cos(angle) * flat, rise, std::sin(angle) * flat) * speed});
                }
                for (bool teleport : {false, true})
                {
                    NewWorld();
                    EngineModel(model);
                    std::vector<Entity*> bodies;
                    std::vector<btVector3> at;
                    for (const Drop& launch : launches)
                    {
                        Drop start = launch;
                        if (teleport) start.start.getOrigin() += btVector3(0, 100, 0);
                        bodies.push_back(Started(prop, start.start, start.velocity));
                        at.push_back(launch.start.getOrigin());
                    }
                    if (teleport)
                    {
                        Frames(16, 1, [](int) { return true; });
                        for (size_t n = 0; n < bodies.size(); ++n)
                        {
                            bodies[n]->SetMatrix(FromBullet(launches[n].start), true);
                            const btVector3& v = launches[n].velocity;
                            bodies[n]->body->SetVelocity(v.x(), v.y(), v.z());
                        }
                    }
                    Paths paths;
                    paths.Start(at);
                    Frames(16, 90, [&](int) {
                        std::vector<btVector3> now;
                        for (Entity* body : bodies)
                        {
                            const Vec4& c = body->body->matrix.t;
                            now.emplace_back(c.x, c.y, c.z);
                        }
                        paths.Move(counter, now);
                        return true;
                    });
                    const DropCount count = paths.Count();
                    std::printf("%s, %s %s: %d of %zu through\n", row.file, Name(prop),
                                teleport ? "teleported there and launched" : "made there and launched", count.through,
                                bodies.size());
                    if (prop != Prop::Plate && prop != Prop::SmallPlate)
                    {
                        EXPECT_EQ(count.through, 0) << row.file << ", " << Name(prop);
                    }
                }
            }
        }
    }
}
