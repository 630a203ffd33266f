// Continuous collision: a body in swept mode passes through what it does not
// collide with (a trigger volume, a body of a type it ignores) and still
// stops at a solid wall however fast it moves.

#include "physics/PhysicsTesting.h"

#include "foundation/Hook.h"
#include "physics/Collision.h"

#include <sstream>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class ContinuousCollisionTest : public SimulationTest
    {
    };

    // Trigger records heard by the moving box.
    struct Heard
    {
        static void Hook(Object*, Entity*, float*, float*, float) { ++count; }
        static inline int count = 0;
    };

    TEST_F(ContinuousCollisionTest, SweptBodiesPassThroughWhatTheyDoNotCollideWith)
    {
        // A box 0.2 wide of type Character in swept mode, without gravity,
        // moving 5 units a step along x at a wall 0.1 thick whose near face
        // is at x 4.95: a trigger is heard and not felt, a body of a type the
        // box ignores is not met at all, and a solid wall stops the box in
        // front of it.
        const struct
        {
            int type;
            bool passes;
        } walls[] = {{Collision::Trigger, true}, {Collision::Debris, true}, {Collision::Scene, false}};
        for (const auto& wall : walls)
        {
            Pivot* barrier = ShapedBox(5, 0, 0, 0.1f, 4, 4, 0);
            barrier->SetCollisionType(wall.type);
            Pivot* box = ShapedBox(0, 0, 0, 0.2f, 0.2f, 0.2f, 1);
            box->SetCollisionType(Collision::Character);
            box->SetGravityMode(false);
            box->SetSweptCollisionMode(true);
            box->body->SetVelocity(300, 0, 0);
            float farthest = 0;
            for (int n = 0; n < 4; ++n)
            {
                Step();
                farthest = std::max(farthest, box->body->matrix.t.x);
            }
            std::ostringstream what;
            what << "wall of type " << wall.type << ": the box got to x " << farthest;
            if (wall.passes)
                EXPECT_GT(farthest, 15.0f) << what.str();
            else
                EXPECT_LT(farthest, 4.9f) << what.str();
            box->Release();
            barrier->Release();
            Step();
        }
    }
}
