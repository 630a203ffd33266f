// A default character walks a course of steps, floating ledges, a window
// over a sill, ledges jumped at, ramps, creases and a trench, each built as a
// coarse triangle mesh, a fine one (0.5 cells), primitive boxes and brushes,
// at 20, 60 and 144 frames a second. It climbs exactly what lies within its
// step height and slope, is never held in the air or stands over nothing,
// and never goes into static ground. QUORVANE_FULL_COURSE=1 walks every
// case of the course (more ledges, jump heights and start offsets).

#include "physics/CharacterCourse.h"
#include "physics/PhysicsTesting.h"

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
