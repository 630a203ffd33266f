// Thin plates dropped flat from 3 onto a floor of two triangles 40, 200 or
// 1,000 across, all together and one at a time, beside a box floor in its
// place: no plate of any thickness down to 0.001 is lost on the mesh where
// the box holds it, and every plate held comes to rest on the floor.

#include "physics/ThrownProps.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <tuple>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    struct Drop
    {
        float x, z;
    };

    // One floor size and frame length a test, so that each stays short on a
    // busy machine.
    class ThinPlatesTest : public ThrowingTest, public ::testing::WithParamInterface<std::tuple<float, int>>
    {
    protected:
        // Drops plates of the size onto the floor of the size (two
        // triangles, or a box 1 thick whose top is y 0) for 3 seconds in
        // frames of the length: how many ended under the floor (top and
        // all), and the farthest any other rests from lying on it.
        std::pair<int, float> Dropped(bool mesh, float size, float width, float thick, const std::vector<Drop>& drops,
                                      int frame)
        {
            NewWorld();
            const float h = size / 2;
            if (mesh)
                StaticMesh({-h, 0, -h, h, 0, -h, -h, 0, h, h, 0, h}, {0, 2, 1, 1, 2, 3});
            else
                ShapedBox(0, -0.5f, 0, size, 1, size, 0);
            std::vector<Entity*> bodies;
            for (const Drop& drop : drops)
            {
                Shape* shape = Shape::Box(0, 0, 0, 0, 0, 0, width, thick, width);
                Pivot* plate = Pivot::Create();
                plate->SetShape(shape);
                shape->Release();
                plate->SetCollisionType(Collision::Debris);
                plate->SetMass(1);
                plate->SetPosition(drop.x, 3, drop.z, true);
                bodies.push_back(plate);
            }
            Frames(frame, 3000 / frame, [](int) { return true; });
            int lost = 0;
            float off = 0;
            for (Entity* body : bodies)
            {
                const float y = body->body->matrix.t.y;
                if (y < -thick / 2)
                    ++lost;
                else
                    off = std::max(off, std::abs(y - thick / 2));
            }
            return {lost, off};
        }
    };

    // Bullet sweeps a sphere as thick as the plate along its fall. Where
    // that sphere comes within a thousandth of a triangle 40 across it finds
    // the triangle's normal no better than that: pointing down, the sweep
    // took the fall for a motion away from the floor and let the plate
    // through in one step, at some places of the triangle and not at others.
    // Against a triangle 200 or 1,000 across it could miss the triangle
    // altogether. A plate 0.05 across and 0.005 thick that the sweep did
    // stop met the triangle by GJK, whose normal against a triangle 1,000
    // across was 8 degrees off: the plate was spun over and fell through.
    // Plates 0.05 across and 0.001 or 0.002 thick, dropped together onto
    // triangles 40 and 1,000 across, sank until their centre was behind the
    // face, and went on through. Plates 2, 0.5 and 0.05 across, of every
    // thickness.
    TEST_P(ThinPlatesTest, PlatesDroppedFlatOntoTwoLargeTrianglesStayOnThem)
    {
        const auto [size, frame] = GetParam();
        std::ostringstream table;
        SeededNumbers numbers(93);
        std::vector<Drop> drops;
        const float reach = 0.4f * size;
        for (int n = 0; n < 20; ++n) drops.push_back({numbers.Between(-reach, reach), numbers.Between(-reach, reach)});
        for (float width : {2.f, 0.5f, 0.05f})
            for (float thick : {0.001f, 0.002f, 0.005f, 0.01f})
            {
                const auto [together, off] = Dropped(true, size, width, thick, drops, frame);
                int alone = 0;
                // One at a time on the largest triangles, where a miss did
                // not depend on the others.
                if (size == 40 || frame == 16)
                    for (const Drop& drop : drops) alone += Dropped(true, size, width, thick, {drop}, frame).first;
                const int box = Dropped(false, size, width, thick, drops, frame).first;
                std::ostringstream what;
                what << "floor " << size << ", plates " << width << " x " << thick << " x " << width << ", " << frame
                     << " ms frames";
                table << what.str() << ": together " << together << ", one at a time " << alone << " of "
                      << drops.size() << " lost (box floor " << box << ")\n";
                EXPECT_LE(together, box) << what.str();
                EXPECT_LE(alone, box) << what.str();
                EXPECT_LT(off, 0.002f) << what.str();
            }
        std::cout << table.str();
    }

    INSTANTIATE_TEST_SUITE_P(Floors, ThinPlatesTest,
                             ::testing::Combine(::testing::Values(40.f, 200.f, 1000.f), ::testing::Values(50, 16, 7)));
}
