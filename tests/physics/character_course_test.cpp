// A default character walks a course of steps, floating ledges, a window
// over a sill, ledges jumped at, ramps, creases and a trench, each built as a
// coarse triangle mesh, a fine one (0.5 cells), primitive boxes and brushes,
// at 20, 60 and 144 frames a second. It climbs exactly what lies within its
// step height and slope, is never held in the air or stands over nothing,
// and never goes into static ground. QUORVANE_FULL_COURSE=1 walks every
// case of the course (more ledges, jump heights and start offsets).

#include "physics/CharacterCourse.h"
#include "physics/PhysicsTesting.h"

#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "physics/CharacterController.h"
#include "physics/Shape.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class CharacterCourseTest : public FramedSimulationTest, public ::testing::WithParamInterface<GroundKind>
    {
    };

    TEST_P(CharacterCourseTest, ClimbsOnlyWhatItMayAndNeverHangsOrSinks)
    {
        const char* full = std::getenv("QUORVANE_FULL_COURSE");
        const GroundKind kind = GetParam();
        std::ostringstream table;
        table << std::fixed << std::setprecision(3) << Name(kind)
              << ": case, frames a second, end x y z, highest feet\n";
        // QUORVANE_COURSE_CASE picks the cases whose names start with it.
        const char* only = std::getenv("QUORVANE_COURSE_CASE");
        for (const CourseCase& course : CharacterCourse(full && *full == '1'))
            for (int fps : {20, 60, 144})
            {
                if (only && course.name.rfind(only, 0) != 0) continue;
                const CourseWalk walk = WalkCourse(course, kind, fps, Clock());
                std::string why;
                const bool ok = Expected(course, walk, why);
                table << "  " << course.name << ", " << fps << ", " << walk.end.x << " " << walk.end.y << " "
                      << walk.end.z << ", " << walk.highestfeet << (ok ? "" : "  <- " + why) << "\n";
                EXPECT_TRUE(ok) << course.name << " on " << Name(kind) << " at " << fps << " frames a second: " << why;
            }
        std::cout << table.str();
    }

    INSTANTIATE_TEST_SUITE_P(Grounds, CharacterCourseTest,
                             ::testing::Values(GroundKind::CoarseMesh, GroundKind::FineMesh, GroundKind::Primitive,
                                               GroundKind::Brush),
                             [](const ::testing::TestParamInfo<GroundKind>& info) {
                                 std::string name = Name(info.param);
                                 for (char& c : name)
                                     if (c == ' ') c = '_';
                                 return name;
                             });
}

namespace
{
    class CharacterLedgeTest : public FramedSimulationTest
    {
    };

    // The smallest floating ledge: a floor of two triangles and, 0.3 deep
    // from z = 1, one triangle of the ledge's underside (at 0.5) and one of
    // its top (at 1.0). Walked into head-on, it is neither climbed nor
    // stood under: the feet stay on the floor.
    TEST_F(CharacterLedgeTest, ALedgeOfTwoTrianglesIsNeitherClimbedNorStoodUnder)
    {
        for (int fps : {20, 60, 144})
        {
            NewWorld();
            Model* model = Model::Create();
            Surface* surface = model->AddSurface();
            const float corners[][3] = {{-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10},
                                        {-3, 0.5f, 1}, {3, 0.5f, 1}, {0, 0.5f, 1.3f},
                                        {-3, 1, 1}, {3, 1, 1}, {0, 1, 1.3f}};
            for (const auto& c : corners) surface->AddVertex(c[0], c[1], c[2]);
            surface->AddTriangle(0, 2, 1);
            surface->AddTriangle(0, 3, 2);
            surface->AddTriangle(4, 5, 6);
            surface->AddTriangle(7, 9, 8);
            model->BuildPolyMeshShape();
            Pivot* pivot = Pivot::Create();
            pivot->SetPosition(0.1f, 0, 0);
            pivot->SetMass(1);
            pivot->SetPhysicsMode(Entity::CharacterPhysics);
            float highest = 0;
            Frames(1000 / fps, 2 * fps, [&](int) {
                pivot->SetInput(0, 3, 0, 0, false, 1);
                highest = std::max(highest, pivot->charactercontroller->matrix.t.y);
                return true;
            });
            EXPECT_LT(highest, 0.01f) << fps;
            EXPECT_LT(pivot->charactercontroller->matrix.t.z, 1.0f - 0.4f + 0.05f) << fps;
            EXPECT_FALSE(pivot->GetAirborne()) << fps;
        }
    }
}

namespace
{
    class CharacterHullStepTest : public FramedSimulationTest
    {
    };

    // Steps of one convex hull (a floor of a primitive box under them)
    // whose riser is a bevel of 60 or 75 degrees from z = 1: 0.5 high they
    // are climbed head-on and met at 30 degrees, 0.55 high they are not.
    TEST_F(CharacterHullStepTest, AStepOfOneHullWithABevelledRiserIsClimbedWithinTheStepHeightOnly)
    {
        struct Row
        {
            float degrees, height, heading;
            bool climbed;
        };
        const Row rows[] = {{60, 0.5f, 0, true},    {75, 0.5f, 0, true},    {60, 0.5f, 30, true},
                            {75, 0.5f, 30, true},   {60, 0.55f, 0, false},  {75, 0.55f, 0, false},
                            {60, 0.55f, 30, false}, {75, 0.55f, 30, false}};
        for (const Row& row : rows)
            for (int fps : {20, 60, 144})
            {
                NewWorld();
                Pivot* floor = Pivot::Create();
                Shape* box = Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 30);
                floor->SetShape(box);
                box->Release();
                floor->SetPosition(0, -0.5f, 4);
                // The step's profile (z, y), upright from x = -7 to 7.
                const float run = row.height / std::tan(row.degrees / 57.2957795f);
                const float profile[][2] = {{1, 0}, {1 + run, row.height}, {12, row.height}, {12, 0}};
                Surface* points = Surface::Create();
                for (float x : {-7.0f, 7.0f})
                    for (const auto& p : profile) points->AddVertex(x, p[1], p[0]);
                Shape* hull = Shape::ConvexHull(points);
                points->Release();
                Pivot* step = Pivot::Create();
                step->SetShape(hull);
                hull->Release();
                const Vec3 start = row.heading == 0 ? Vec3(0, 0, -1) : Vec3(-4, 0, -0.5f);
                Pivot* pivot = Pivot::Create();
                pivot->SetPosition(start);
                pivot->SetMass(1);
                pivot->SetPhysicsMode(Entity::CharacterPhysics);
                Frames(1000 / fps, 3 * fps, [&](int) {
                    pivot->SetInput(row.heading, 3, 0, 0, false, 1);
                    return true;
                });
                const Vec3 end = pivot->charactercontroller->matrix.GetTranslation();
                const std::string what = std::to_string(row.degrees) + " degrees, " + std::to_string(row.height) +
                                         " high, heading " + std::to_string(row.heading) + ", " +
                                         std::to_string(fps) + " fps";
                EXPECT_FALSE(pivot->GetAirborne()) << what;
                if (row.climbed)
                {
                    EXPECT_NEAR(end.y, row.height, 0.03f) << what;
                    EXPECT_GT(end.z, 1 + run + 0.3f) << what;
                }
                else
                {
                    EXPECT_NEAR(end.y, 0, 0.03f) << what;
                    EXPECT_LT(end.z, 1.0f - 0.3f) << what;
                }
            }
    }
}
