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
