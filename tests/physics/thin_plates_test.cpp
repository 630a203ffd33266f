// Thin plates 2 x 2 dropped flat from 3 onto a floor of two triangles
// 40 x 40, all together and one at a time, beside a box floor in its place:
// no plate of any thickness down to 0.001 is lost on the mesh where the box
// holds it, and every plate held comes to rest on the floor.

#include "physics/ThrownProps.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    struct Drop
    {
        float x, z;
    };

    class ThinPlatesTest : public ThrowingTest
    {
    protected:
        // Drops the plates of the thickness onto the floor (two triangles,
        // or a box 1 thick whose top is y 0) for 3 seconds in frames of the
        // length: how many ended under the floor, and the farthest a plate
        // on it rests from lying on it.
        std::pair<int, float> Dropped(bool mesh, float thick, const std::vector<Drop>& drops, int frame)
        {
            NewWorld();
            if (mesh)
                StaticMesh({-20, 0, -20, 20, 0, -20, -20, 0, 20, 20, 0, 20}, {0, 2, 1, 1, 2, 3});
            else
                ShapedBox(0, -0.5f, 0, 40, 1, 40, 0);
            std::vector<Entity*> bodies;
            for (const Drop& drop : drops)
            {
                Shape* shape = Shape::Box(0, 0, 0, 0, 0, 0, 2, thick, 2);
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
                if (y < 0)
                    ++lost;
                else
                    off = std::max(off, std::abs(y - thick / 2));
            }
            return {lost, off};
        }
    };

    // Bullet sweeps a sphere as thick as the plate along its fall, and where
    // that sphere comes within a thousandth of so large a triangle it finds
    // the triangle's normal no better than that: pointing down, the sweep
    // took the fall for a motion away from the floor and let the plate
    // through in one step, at some places of the triangle and not at others.
    TEST_F(ThinPlatesTest, PlatesDroppedFlatOntoTwoLargeTrianglesStayOnThem)
    {
        SeededNumbers numbers(93);
        std::vector<Drop> drops;
        for (int n = 0; n < 20; ++n) drops.push_back({numbers.Between(-16, 16), numbers.Between(-16, 16)});
        std::ostringstream table;
        for (float thick : {0.001f, 0.002f, 0.005f, 0.01f})
            for (int frame : {50, 16, 7})
            {
                const auto [together, off] = Dropped(true, thick, drops, frame);
                int alone = 0;
                for (const Drop& drop : drops) alone += Dropped(true, thick, {drop}, frame).first;
                const int box = Dropped(false, thick, drops, frame).first;
                std::ostringstream what;
                what << "plates 2 x " << thick << " x 2, " << frame << " ms frames";
                table << what.str() << ": together " << together << ", one at a time " << alone << " of "
                      << drops.size() << " lost (box floor " << box << ")\n";
                EXPECT_LE(together, box) << what.str();
                EXPECT_LE(alone, box) << what.str();
                EXPECT_LT(off, 0.002f) << what.str();
            }
        std::cout << table.str();
    }
}
