// Brushes and hulls that are long beside their thickness (a stair tread
// 1,000 units wide, a beam, a thin slab) are solids: bodies dropped on them
// come to rest on top. (A hull was taken for flat, and given nothing to
// collide with, where its volume was small beside the cube of its size.)

#include "physics/PhysicsTesting.h"

#include "geometry/Brush.h"
#include "geometry/Model.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class LongBrushTest : public FramedSimulationTest
    {
    };

    TEST_F(LongBrushTest, LongThinBrushesHoldWhatLandsOnThem)
    {
        const struct
        {
            float width, height, depth;
        } sizes[] = {{10, 0.4f, 0.6f}, {1000, 0.4f, 0.6f}, {4000, 0.4f, 0.6f}, {1000, 0.05f, 1},
                     {40, 0.02f, 40}, {0.6f, 0.4f, 1000}};
        for (const auto& size : sizes)
            for (bool asbrush : {true, false})
            {
                NewWorld();
                Entity* ground;
                if (asbrush)
                {
                    ground = Brush::Box(size.width, size.height, size.depth);
                }
                else
                {
                    // The same box as a convex hull of its corners.
                    Model* corners = Model::Box(size.width, size.height, size.depth);
                    Shape* hull = Shape::ConvexHull(corners->GetSurface(0));
                    corners->Release();
                    ASSERT_NE(hull, nullptr);
                    Pivot* pivot = Pivot::Create();
                    pivot->SetShape(hull);
                    hull->Release();
                    ground = pivot;
                }
                ground->SetPosition(0, -size.height * 0.5f, 0);
                Pivot* box = ShapedBox(0, 1, 0, 0.3f, 0.3f, 0.3f, 1);
                Frames(16, 120, [](int) { return true; });
                const float y = box->GetPosition(true).y;
                EXPECT_NEAR(y, 0.15f, 0.02f) << size.width << " x " << size.height << " x " << size.depth
                                             << (asbrush ? " brush" : " hull");
                box->Release();
                ground->Release();
            }
    }
}
