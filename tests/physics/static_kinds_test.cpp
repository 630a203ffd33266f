// Every solid against every kind of static body, from the ways a game meets
// them: pushed along a floor into a wall, thrown spinning at it, dropped onto
// a vertex, the middle of an edge, near an open edge and near a corner of a
// floor, at 60 and at 20 frames a second. None ends inside or beyond where a
// primitive box in the same place stops it.

#include "physics/PhysicsTesting.h"
#include "physics/StaticKinds.h"

#include "geometry/Model.h"
#include "geometry/Surface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    const Kind Kinds[] = {Kind::Primitive, Kind::Brush, Kind::MapBrush, Kind::ModelMesh, Kind::OneSided, Kind::TwoSided};
    const Solid Solids[] = {Solid::Box, Solid::Crate, Solid::Cone, Solid::Cylinder, Solid::Sphere};

    // The same numbers on every machine: a xorshift generator.
    struct Numbers
    {
        std::uint32_t state;
        float Between(float low, float high)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return low + (high - low) * static_cast<float>(state & 0xFFFFFF) / float(0xFFFFFF);
        }
    };

    class StaticKindTest : public FramedSimulationTest
    {
    protected:
        // A static body of the kind filling the box of the given centre and
        // size; a sheet is the box's face towards -x (a wall, size.x 0) or
        // its top (a floor, size.y 0).
        // Gives the entity made (none for a map brush).
        Entity* Make(Kind kind, const Vec3& centre, const Vec3& size)
        {
            switch (kind)
            {
            case Kind::Primitive:
                return ShapedBox(centre.x, centre.y, centre.z, size.x, size.y, size.z, 0);
            case Kind::Brush:
            {
                Brush* brush = Brush::Box(size.x, size.y, size.z);
                brush->SetPosition(centre);
                return brush;
            }
            case Kind::MapBrush:
                LoadBrushes({{centre, size}});
                return nullptr;
            case Kind::ModelMesh:
            {
                Model* model = Model::Box(size.x, size.y, size.z);
                model->SetPosition(centre);
                model->BuildPolyMeshShape();
                return model;
            }
            case Kind::OneSided:
            case Kind::TwoSided:
            {
                Model* model = Model::Create();
                Surface* surface = model->AddSurface();
                const Vec3 h = size * 0.5f;
                if (size.x == 0)
                {
                    // Facing -x.
                    surface->AddVertex(centre.x, centre.y - h.y, centre.z - h.z);
                    surface->AddVertex(centre.x, centre.y + h.y, centre.z - h.z);
                    surface->AddVertex(centre.x, centre.y + h.y, centre.z + h.z);
                    surface->AddVertex(centre.x, centre.y - h.y, centre.z + h.z);
                }
                else
                {
                    // Facing up.
                    surface->AddVertex(centre.x - h.x, centre.y, centre.z - h.z);
                    surface->AddVertex(centre.x - h.x, centre.y, centre.z + h.z);
                    surface->AddVertex(centre.x + h.x, centre.y, centre.z + h.z);
                    surface->AddVertex(centre.x + h.x, centre.y, centre.z - h.z);
                }
                surface->AddTriangle(0, 1, 2);
                surface->AddTriangle(0, 2, 3);
                if (kind == Kind::TwoSided)
                {
                    surface->AddTriangle(0, 2, 1);
                    surface->AddTriangle(0, 3, 2);
                }
                model->BuildPolyMeshShape();
                return model;
            }
            case Kind::Hull: // not among this table's kinds
                break;
            }
            return nullptr;
        }

        // A wall of the kind whose face towards the solids is at x = 2 (1
        // thick, 4 high, 10 wide) on a primitive floor whose top is y = 0.
        void MakeWall(Kind kind)
        {
            ShapedBox(0, -0.5f, 0, 20, 1, 20, 0);
            if (kind == Kind::OneSided || kind == Kind::TwoSided)
                Make(kind, Vec3(2, 2, 0), Vec3(0, 4, 10));
            else
                Make(kind, Vec3(2.5f, 2, 0), Vec3(1, 4, 10));
        }

        // The solid of mass 1 at the place, turned, moving and spinning.
        static Entity* Launch(Solid solid, const Vec3& at, const Vec3& turn, const Vec3& velocity,
                              const Vec3& spin = Vec3())
        {
            Entity* body = MakeSolid(solid);
            body->SetPosition(at);
            body->SetRotation(turn);
            body->SetMass(1);
            body->body->SetVelocity(velocity.x, velocity.y, velocity.z);
            body->body->SetOmega(spin.x, spin.y, spin.z);
            return body;
        }

        // Runs the seconds in frames of the given length: the largest x the
        // body's centre reached.
        float FarthestX(Entity* body, int frame, int milliseconds)
        {
            float farthest = body->GetPosition(true).x;
            Frames(frame, milliseconds / frame, [&](int) {
                farthest = std::max(farthest, body->body->matrix.t.x);
                return true;
            });
            return farthest;
        }
    };

    // Resting poses on the floor: upright, and on the side for cylinders
    // and cones (centre heights as Bullet rests them).
    struct Pose
    {
        Solid solid;
        Vec3 turn;
        float height;
    };

    const Pose Poses[] = {{Solid::Box, Vec3(), 0.5f},        {Solid::Crate, Vec3(), 0.5f},
                          {Solid::Cone, Vec3(), 0.5f},       {Solid::Cone, Vec3(0, 0, 90), 0.224f},
                          {Solid::Cylinder, Vec3(), 0.5f},   {Solid::Cylinder, Vec3(90, 0, 0), 0.5f},
                          {Solid::Sphere, Vec3(), 0.5f}};

    // What a run against a wall came to.
    struct WallRun
    {
        float farthest = 0; // largest x of the centre
        float end = 0;      // final x of the centre
    };

    // Against each kind of wall: the run must end short of the wall's
    // face, and go no deeper than against the primitive box (a fast body
    // dents any wall for a step or two, the primitive box too).
    void Compare(const std::vector<std::pair<Kind, WallRun>>& runs, const std::string& what)
    {
        const WallRun& primitive = runs.front().second;
        for (const auto& run : runs)
        {
            std::ostringstream text;
            text << what << " into the " << Name(run.first) << ": farthest " << run.second.farthest << ", ends at "
                 << run.second.end << " (primitive box: " << primitive.farthest << ", " << primitive.end << ")";
            EXPECT_LT(run.second.end, 1.95f) << text.str();
            EXPECT_LT(run.second.farthest, std::max(primitive.farthest + 0.3f, 2.0f)) << text.str();
        }
    }

    TEST_F(StaticKindTest, SolidsPushedAlongAFloorStopAtEveryKindOfWall)
    {
        for (int frame : {16, 50})
            for (float speed : {4.0f, 8.0f, 15.0f})
                for (const Pose& pose : Poses)
                {
                    std::vector<std::pair<Kind, WallRun>> runs;
                    for (Kind kind : Kinds)
                    {
                        NewWorld();
                        MakeWall(kind);
                        Entity* body = Launch(pose.solid, Vec3(-1, pose.height, 0.3f), pose.turn, Vec3(speed, 0, 0));
                        WallRun run;
                        run.farthest = FarthestX(body, frame, 2000);
                        run.end = body->body->matrix.t.x;
                        runs.emplace_back(kind, run);
                    }
                    std::ostringstream what;
                    what << Name(pose.solid) << " turned " << pose.turn.z << "," << pose.turn.x << " pushed at " << speed
                         << " units/s, " << frame << " ms frames,";
                    Compare(runs, what.str());
                }
    }

    TEST_F(StaticKindTest, SolidsThrownSpinningAtEveryKindOfWallBounceBack)
    {
        Numbers numbers{20261214};
        for (int frame : {16, 50})
            for (Solid solid : Solids)
                for (int n = 0; n < 6; ++n)
                {
                    const Vec3 turn(numbers.Between(-180, 180), numbers.Between(-180, 180), numbers.Between(-180, 180));
                    const Vec3 at(0, numbers.Between(1, 3), numbers.Between(-2, 2));
                    const Vec3 velocity(numbers.Between(6, 20), numbers.Between(-1, 2), numbers.Between(-2, 2));
                    const Vec3 spin(numbers.Between(-20, 20), numbers.Between(-20, 20), numbers.Between(-20, 20));
                    std::vector<std::pair<Kind, WallRun>> runs;
                    for (Kind kind : Kinds)
                    {
                        NewWorld();
                        MakeWall(kind);
                        Entity* body = Launch(solid, at, turn, velocity, spin);
                        WallRun run;
                        run.farthest = FarthestX(body, frame, 1500);
                        run.end = body->body->matrix.t.x;
                        runs.emplace_back(kind, run);
                    }
                    std::ostringstream what;
                    what << Name(solid) << " thrown at " << velocity.x << " units/s, " << frame << " ms frames,";
                    Compare(runs, what.str());
                }
    }

    TEST_F(StaticKindTest, SolidsDroppedOnFeaturesOfEveryKindOfFloorStayOnTop)
    {
        // A 4 x 4 floor whose top is y = 0, corners at (+-2, +-2): a vertex
        // (of the top's two triangles), the middle of its diagonal, 0.1
        // inside an open edge and 0.1 inside a corner.
        const float places[][2] = {{-2 + 0.001f, -2 + 0.001f}, {0, 0}, {1.9f, 0.5f}, {1.9f, 1.9f}, {2, -2}};
        for (int frame : {16, 50})
            for (Kind kind : Kinds)
                for (const Pose& pose : Poses)
                    for (const auto& place : places)
                    {
                        NewWorld();
                        if (kind == Kind::OneSided || kind == Kind::TwoSided)
                            Make(kind, Vec3(0, 0, 0), Vec3(4, 0, 4));
                        else
                            Make(kind, Vec3(0, -0.5f, 0), Vec3(4, 1, 4));
                        Entity* body = Launch(pose.solid, Vec3(place[0], pose.height + 1, place[1]), pose.turn,
                                              Vec3(0, -4, 0));
                        float lowest = 10;
                        Frames(frame, 1500 / frame, [&](int) {
                            const Vec4& p = body->body->matrix.t;
                            // Over the floor, the centre stays above its top.
                            if (std::fabs(p.x) < 1.9f && std::fabs(p.z) < 1.9f) lowest = std::min(lowest, p.y);
                            return true;
                        });
                        EXPECT_GT(lowest, 0.0f) << Name(pose.solid) << " turned " << pose.turn.z << "," << pose.turn.x
                                                << " dropped at " << place[0] << ", " << place[1] << " on the "
                                                << Name(kind) << ", " << frame << " ms frames";
                        body->Release();
                    }
    }

    TEST_F(StaticKindTest, SolidsLetGoOnA30DegreeRampStayOnItsTop)
    {
        // A ramp 6 wide, 10 long and 1 thick (a sheet: its top alone),
        // turned 30 degrees about x, its top through the origin. A map's
        // brushes are not turned: the map brush has no ramp.
        for (int frame : {16, 50})
            for (Kind kind : Kinds)
            {
                if (kind == Kind::MapBrush) continue;
                for (Solid solid : Solids)
                {
                    NewWorld();
                    const bool sheet = kind == Kind::OneSided || kind == Kind::TwoSided;
                    Entity* ramp = Make(kind, Vec3(), sheet ? Vec3(6, 0, 10) : Vec3(6, 1, 10));
                    ASSERT_NE(ramp, nullptr);
                    ramp->SetRotation(30, 0, 0);
                    const Mat4 m = ramp->GetMatrix(true);
                    const Vec3 up = Vec3(m.j.x, m.j.y, m.j.z).Normalize();
                    const Vec3 along = Vec3(m.k.x, m.k.y, m.k.z).Normalize();
                    // The top's middle, and the solid resting on it, turned
                    // with it.
                    const Vec3 top = sheet ? Vec3() : up * 0.5f;
                    ramp->SetPosition(ramp->GetPosition(true) - top, true);
                    Entity* body = MakeSolid(solid);
                    body->SetRotation(30, 0, 0);
                    body->SetPosition(up * 0.5f + along * 2.0f, true);
                    body->SetMass(1);
                    float lowest = 10;
                    Frames(frame, 2000 / frame, [&](int) {
                        const Vec4& t = body->body->matrix.t;
                        const Vec3 p(t.x, t.y, t.z);
                        // Over the ramp, the centre stays above its top.
                        if (std::fabs(p.x) < 2.9f && std::fabs(p.Dot(along)) < 4.9f) lowest = std::min(lowest, p.Dot(up));
                        return true;
                    });
                    // It starts resting on the top, 0.5 above it.
                    EXPECT_GT(lowest, 0.1f) << Name(solid) << " on the " << Name(kind) << " ramp, " << frame
                                            << " ms frames";
                    EXPECT_LT(lowest, 0.55f) << Name(solid) << " on the " << Name(kind) << " ramp, " << frame
                                             << " ms frames";
                    body->Release();
                }
            }
    }
}
