// Characters walking at each other: 2 to 30 of them, from both ends of a
// corridor 1.0 or 3.0 wide or across open ground, walking at 3 units a
// second for 10 seconds at 20, 60 and 144 frames a second and on irregular
// frames, on a floor and walls of primitives or of one triangle mesh. A
// character's move is stopped by another in its way, as by a wall: however
// many push from behind, no two ever overlap by more than 0.05 (the closest
// pair of axes stays at least their radii apart, less 0.05), and none is
// moved faster than it walks.
//
// Each row prints the closest pair of axes and the top speed seen.
// QUORVANE_FULL_CHARACTER_MEETING=1 runs every count on every ground kind.

#include "physics/CharacterCourse.h"
#include "physics/ClockedWorld.h"

#include "physics/CharacterController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr float Speed = 3.0f;
    constexpr float Radius = 0.4f;
    // The most two characters may overlap, and the slack over the walking
    // speed a speed measured frame by frame may show.
    constexpr float MostOverlap = 0.05f;
    constexpr float Slack = 0.4f;

    bool Full()
    {
        const char* full = std::getenv("QUORVANE_FULL_CHARACTER_MEETING");
        return full && *full == '1';
    }

    enum class Layout { NarrowCorridor, WideCorridor, Open };

    const char* LayoutName(Layout layout)
    {
        switch (layout)
        {
        case Layout::NarrowCorridor: return "corridor 1.0";
        case Layout::WideCorridor: return "corridor 3.0";
        case Layout::Open: return "open ground";
        }
        return "";
    }

    struct MeetingCase
    {
        Layout layout;
        int count;
        int fps;
        GroundKind kind;
    };

    struct Meeting
    {
        float closest = 1e9f;
        float fastest = 0.0f;
    };

    class CharacterMeetingTest : public ClockedWorldTest, public ::testing::WithParamInterface<MeetingCase>
    {
    protected:
        Meeting Walk(const MeetingCase& c)
        {
            ReplaceWorld();
            const float width = c.layout == Layout::NarrowCorridor ? 1.0f : 3.0f;
            std::vector<CourseBox> boxes = {{Vec3(0, -0.5f, 0), Vec3(40, 1, 40)}};
            if (c.layout != Layout::Open)
                for (float side : {-1.0f, 1.0f})
                    boxes.push_back({Vec3(side * (width * 0.5f + 0.25f), 1.0f, 0), Vec3(0.5f, 2, 30)});
            BuildCourse(boxes, c.kind);
            // Half from each end, in rows one unit apart: one a row in the
            // narrow corridor, three in the wide one, five in the open.
            const int across = c.layout == Layout::NarrowCorridor ? 1 : c.layout == Layout::WideCorridor ? 3 : 5;
            const float spacing = c.layout == Layout::Open ? 1.0f : width / static_cast<float>(across);
            std::vector<Pivot*> walkers;
            std::vector<float> headings;
            for (int n = 0; n < c.count; ++n)
            {
                const int side = n % 2;
                const int k = n / 2;
                const int row = k / across, column = k % across;
                // Rows of the two sides a little off one another, so that
                // they meet at all sorts of offsets.
                const float x = (static_cast<float>(column) - 0.5f * static_cast<float>(across - 1)) * spacing +
                                (side ? 0.13f : -0.07f) * static_cast<float>(across > 1);
                const float z = (side ? 1.0f : -1.0f) * (1.5f + static_cast<float>(row));
                walkers.push_back(Walker(x, 0.0f, z));
                headings.push_back(side ? 180.0f : 0.0f);
            }
            // Settled on the floor first.
            for (int n = 0; n < 10; ++n) Frame(16);
            Meeting meeting;
            std::vector<Vec3> last;
            for (Pivot* w : walkers) last.push_back(w->charactercontroller->matrix.GetTranslation());
            int steps = simulation->stepcounter;
            for (int length : FrameLengths(c.fps, 10.0f))
            {
                for (size_t n = 0; n < walkers.size(); ++n)
                    walkers[n]->SetInput(headings[n], Speed, 0, 0, false, 1);
                Frame(length);
                // Speeds over the steps the frame took (a step is 1/60 s).
                const int taken = simulation->stepcounter - steps;
                steps = simulation->stepcounter;
                for (size_t n = 0; n < walkers.size(); ++n)
                {
                    const Vec3 p = walkers[n]->charactercontroller->matrix.GetTranslation();
                    if (taken > 0)
                        meeting.fastest = std::max(meeting.fastest, std::hypot(p.x - last[n].x, p.z - last[n].z) *
                                                                        60.0f / static_cast<float>(taken));
                    last[n] = p;
                    for (size_t m = 0; m < n; ++m)
                    {
                        const Vec3 q = last[m];
                        if (std::fabs(p.y - q.y) > 1.7f) continue;
                        const float d = std::hypot(p.x - q.x, p.z - q.z);
                        meeting.closest = std::min(meeting.closest, d);
                    }
                }
            }
            std::printf("%-12s %2d characters, %-10s at %-9s: closest pair of axes %.3f, top speed %.2f\n",
                        LayoutName(c.layout), c.count, Name(c.kind), RateName(c.fps).c_str(), meeting.closest,
                        meeting.fastest);
            for (Pivot* w : walkers) w->Release();
            return meeting;
        }
    };

    TEST_P(CharacterMeetingTest, TheyNeverEndInsideOneAnother)
    {
        const MeetingCase c = GetParam();
        const Meeting meeting = Walk(c);
        EXPECT_GE(meeting.closest, 2.0f * Radius - MostOverlap);
        EXPECT_LE(meeting.fastest, Speed + Slack);
    }

    std::vector<MeetingCase> Cases()
    {
        std::vector<MeetingCase> cases;
        struct Crowd
        {
            Layout layout;
            int count;
        };
        std::vector<Crowd> crowds = {{Layout::NarrowCorridor, 2},
                                     {Layout::NarrowCorridor, 20},
                                     {Layout::WideCorridor, 30},
                                     {Layout::Open, 30}};
        std::vector<GroundKind> kinds = {GroundKind::Primitive};
        if (Full())
        {
            crowds.clear();
            for (Layout layout : {Layout::NarrowCorridor, Layout::WideCorridor, Layout::Open})
                for (int count : {2, 4, 8, 12, 20, 30}) crowds.push_back({layout, count});
            kinds.push_back(GroundKind::CoarseMesh);
        }
        for (const Crowd& crowd : crowds)
            for (GroundKind kind : kinds)
                for (int fps : CourseRates) cases.push_back({crowd.layout, crowd.count, fps, kind});
        // The wide corridor's crowd on a mesh too.
        if (!Full())
            for (int fps : CourseRates) cases.push_back({Layout::WideCorridor, 30, fps, GroundKind::CoarseMesh});
        return cases;
    }

    std::string CaseName(const ::testing::TestParamInfo<MeetingCase>& info)
    {
        const MeetingCase& c = info.param;
        std::string layout = LayoutName(c.layout);
        for (char& ch : layout)
            if (ch == ' ' || ch == '.') ch = '_';
        return layout + "_" + std::to_string(c.count) + "_" + KindName(c.kind) + "_" + RateName(c.fps);
    }

    INSTANTIATE_TEST_SUITE_P(Crowds, CharacterMeetingTest, ::testing::ValuesIn(Cases()), CaseName);
}
