// Bodies on one mesh where a level's blocks meet: a V-groove whose two
// blocks share the groove's bottom edge (four triangles at one edge: each
// block's top and its end face below), and towers of boxes standing on a
// floor of 1-unit cells, where a box's corners lie on triangles that the box
// meets one after another in each step. Each beside the same blocks as
// primitive boxes: nothing that the boxes hold is lost on the mesh. And
// where the parts of a house model meet without sharing corners: a wall at
// a window, and the foot of a wall where a floor meets the ground. And a
// floor meeting a wall, its faces turned either way.

#include "physics/MultiFace.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class SharedEdgesTest : public FramedSimulationTest
    {
    protected:
        // The blocks as one mesh, or as primitive boxes.
        void Ground(const std::vector<Block>& blocks, bool mesh)
        {
            NewWorld();
            if (mesh)
                EngineModel(BlockMesh(blocks));
            else
                BlockBoxes(blocks);
        }

        static btVector3 At(Entity* body)
        {
            const Vec4& t = body->body->matrix.t;
            return btVector3(t.x, t.y, t.z);
        }

        // A floor meeting the ground along the foot of a wall, as a house
        // model brings them: the floor inside, the ground outside and the
        // floor's side face under the ground share that edge (three triangles
        // at one edge); the wall, another part, stands on it without sharing
        // its corners. Thin plates thrown down at the wall's foot, spinning,
        // at the frame length: how many end under the ground.
        int LostAtAWallsFoot(int frame)
        {
            TestModel foot;
            foot.vertices = {-4, 0, 0, 4, 0, 0, 4, 0, 4, -4, 0, 4, 4, 0, -4, -4, 0, -4, 4, -0.3f, 0, -4, -0.3f, 0,
                             -2, 0, 0.001f, 2, 0, 0.001f, 2, 2, 0.001f, -2, 2, 0.001f};
            foot.indices = {0, 2, 1, 0, 3, 2, 0, 1, 4, 0, 4, 5, 0, 6, 1, 0, 7, 6, 8, 9, 10, 8, 10, 11};
            NewWorld();
            EngineModel(foot);
            SeededNumbers numbers(73 + static_cast<std::uint32_t>(frame));
            std::vector<Entity*> plates;
            for (int n = 0; n < 24; ++n)
            {
                Entity* plate = MakeProp(Prop::SmallPlate);
                const btVector3 at(numbers.Between(-1.5f, 1.5f), numbers.Between(0.3f, 1), numbers.Between(0.1f, 0.5f));
                plate->SetMatrix(FromBullet(btTransform(numbers.Turn(), at)), true);
                plate->body->SetVelocity(numbers.Between(-1, 1), numbers.Between(-8, -2), numbers.Between(-3, 0));
                plate->body->SetOmega(numbers.Between(-2, 2), numbers.Between(-12, 12), numbers.Between(-2, 2));
                plates.push_back(plate);
            }
            Frames(frame, 3000 / frame, [](int) { return true; });
            int lost = 0;
            for (Entity* plate : plates)
            {
                const btVector3 c = At(plate);
                lost += c.y() < 0 && c.z() > 0 && std::fabs(c.x()) < 3.5f ? 1 : 0;
            }
            return lost;
        }
    };

    // A groove of the angle along z: two blocks 1 thick, 4 up the slope and
    // 12 long, whose tops meet along the z axis, closed at both ends.
    std::vector<Block> Groove(float angle)
    {
        const float slope = (180 - angle) / 2, radians = slope * 3.14159265f / 180;
        const float c = std::cos(radians), n = std::sin(radians);
        return {{Vec3(2 * c + 0.5f * n, 2 * n - 0.5f * c, 0), Vec3(4, 1, 12), slope},
                {Vec3(-2 * c - 0.5f * n, 2 * n - 0.5f * c, 0), Vec3(4, 1, 12), -slope},
                {Vec3(0, 1.5f, -6.25f), Vec3(9, 6, 0.5f)},
                {Vec3(0, 1.5f, 6.25f), Vec3(9, 6, 0.5f)},
                {Vec3(0, -20.5f, 0), Vec3(200, 1, 200)}};
    }

    // Plates 1 x 0.1 x 1 dropped and thrown at 20 units/s into grooves of 90
    // and 120 degrees, turned at random: where a plate slid down one side
    // to the bottom edge, the edge's four triangles made the pair forget
    // which side of each block it was on; the plate was pushed through the
    // side it lay on, or out past the end face of the other block below
    // the edge, and came to rest inside a block.
    TEST_F(SharedEdgesTest, PlatesInAGrooveOfTwoBlocksStayInFrontOfBoth)
    {
        for (float angle : {90.0f, 120.0f})
        {
            const std::vector<Block> blocks = Groove(angle);
            const float rise = std::tan((180 - angle) / 2 * 3.14159265f / 180);
            const btVector3 aim(0, 0.4f / std::tan(angle / 2 * 3.14159265f / 180), 0);
            for (float speed : {0.0f, 20.0f})
            {
                SeededNumbers numbers(41 + static_cast<std::uint32_t>(angle + speed));
                std::vector<btTransform> starts;
                std::vector<btVector3> velocities;
                for (int n = 0; n < 8; ++n)
                {
                    const btVector3 target =
                        aim + btVector3(numbers.Between(-0.2f, 0.2f), 0, -3.5f + n + numbers.Between(-0.2f, 0.2f));
                    const btQuaternion turn = numbers.Turn();
                    const btVector3 start = target + btVector3(0, speed > 0 ? numbers.Between(2, 3) : numbers.Between(1, 2), 0);
                    starts.emplace_back(turn, start);
                    velocities.push_back(speed > 0 ? (target - start).normalized() * speed
                                                   : btVector3(0, -numbers.Between(0, 3), 0));
                }
                int lost[2] = {};
                for (bool mesh : {true, false})
                {
                    Ground(blocks, mesh);
                    std::vector<Entity*> plates;
                    for (size_t n = 0; n < starts.size(); ++n)
                    {
                        Entity* plate = MakeProp(Prop::Plate);
                        plate->SetMatrix(FromBullet(starts[n]), true);
                        plate->body->SetVelocity(velocities[n].x(), velocities[n].y(), velocities[n].z());
                        plates.push_back(plate);
                    }
                    Frames(16, 250, [](int) { return true; });
                    BlockDepths depths(blocks);
                    const auto shape = RawProp(Prop::Plate);
                    for (Entity* plate : plates)
                    {
                        const btVector3 c = At(plate);
                        // Behind either side's top face, or more than 0.05
                        // into a block.
                        const bool behind = std::fabs(c.z()) < 6 && c.y() > -10 && c.y() < std::fabs(c.x()) * rise - 0.01f;
                        if (behind || depths.Depth(shape.get(), ToBullet(plate->body->matrix)) > 0.05f)
                            ++lost[mesh ? 0 : 1];
                    }
                }
                std::ostringstream what;
                what << angle << "-degree groove, plates " << (speed > 0 ? "thrown" : "dropped");
                EXPECT_EQ(lost[1], 0) << what.str() << ": primitive boxes";
                EXPECT_LE(lost[0], lost[1]) << what.str() << ": one mesh";
            }
        }
    }

    // Towers of ten unit boxes at rest on a floor of 1-unit cells (one
    // mesh, over a box in its place), each over a cell corner: the box at
    // the bottom stands on points of up to eight triangles. Where a corner's
    // point, met again on its triangle, went into the place of another in
    // the full manifold, it started each step with no impulse, and the
    // tower rocked on the other three corners and fell.
    TEST_F(SharedEdgesTest, TowersOnAFloorOfSmallCellsStand)
    {
        SeededNumbers numbers(31);
        std::vector<btVector3> places;
        for (int n = 0; n < 12; ++n)
            places.emplace_back(-15 + 4 * (n % 8) + numbers.Between(-0.5f, 0.5f), 0,
                                -15 + 4 * (n / 8) + numbers.Between(-0.5f, 0.5f));
        const TestModel cells = Sheet(40, 1, false);
        int fallen[2] = {};
        for (bool mesh : {true, false})
        {
            NewWorld();
            if (mesh)
                EngineModel(cells);
            else
                ShapedBox(0, -0.5f, 0, 40, 1, 40, 0);
            std::vector<Entity*> tops;
            for (const btVector3& place : places)
                for (int level = 0; level < 10; ++level)
                {
                    Pivot* box = ShapedBox(place.x(), 0.5f + static_cast<float>(level), place.z(), 1, 1, 1, 1);
                    box->SetCollisionType(Collision::Prop);
                    if (level == 9) tops.push_back(box);
                }
            Frames(16, 300, [](int) { return true; });
            for (size_t t = 0; t < tops.size(); ++t)
                if ((At(tops[t]) - (places[t] + btVector3(0, 9.5f, 0))).length() > 0.5f) ++fallen[mesh ? 0 : 1];
        }
        EXPECT_EQ(fallen[1], 0) << "on a box";
        EXPECT_EQ(fallen[0], 0) << "on the cells";
    }

    // The outside of a wall at a window, as a level model brings it: the
    // wall beside the window and the window's reveals are one part, the
    // wall under the window another, which meets the sill's outer edge
    // without sharing its corners (the sill's outer edge is open). Boxes
    // thrown up along the wall from the ground under the sill, beside the
    // window's side. Where a box first touched the part, the nearest
    // triangle that told a side was the sill's, met across its long
    // diagonal, with the box's centre under its plane: nearer than the
    // reveal and the wall, which the centre was in front of. The box was
    // held on the inside of the wall and, as it rose, pushed through the
    // wall to that side. The sill's other triangle, nearer still, lies
    // round the sill's open edge from the box and tells nothing: the side
    // stays unknown, and the box outside.
    TEST_F(SharedEdgesTest, BoxesThrownUpBesideAWindowStayOutsideTheWall)
    {
        // The wall's outer face is the plane x = 0 (the wall is behind it,
        // 0.334 thick); the sill is at y = 0 from z = 0 to 2.223, the
        // window's side (a reveal facing +z) at z = 0.
        TestModel wall;
        wall.vertices = {-0.334f, 0, 2.223f, 0, 0, 2.223f, 0, 0, 0, -0.334f, 0, 0, 0, 1.333f, 0, -0.334f, 1.333f, 0,
                         0, 1.333f, -3.663f, 0, 0, -3.663f, 0, 0, -7.55f, 0, 0, 3.562f, 0, -0.889f, 3.562f,
                         0, -0.889f, -7.55f};
        wall.indices = {0, 1, 2, 0, 2, 3, 3, 2, 4, 3, 4, 5, 6, 4, 2, 6, 2, 7, 8, 9, 10, 8, 10, 11};
        for (int frame : {50, 16, 7})
        {
            NewWorld();
            EngineModel(wall);
            SeededNumbers numbers(57);
            std::vector<Entity*> boxes;
            for (int n = 0; n < 64; ++n)
            {
                Entity* box = MakeProp(Prop::Box);
                const btVector3 at(numbers.Between(0.35f, 0.5f), numbers.Between(-0.3f, 0), numbers.Between(0.05f, 0.3f));
                box->SetMatrix(FromBullet(btTransform(numbers.Turn(), at)), true);
                box->body->SetVelocity(numbers.Between(-20, -5), numbers.Between(12, 18), numbers.Between(-7, 0));
                boxes.push_back(box);
            }
            Frames(frame, 1000 / frame, [](int) { return true; });
            int inside = 0;
            for (Entity* box : boxes)
            {
                const btVector3 c = At(box);
                inside += c.x() < 0 && c.x() > -0.6f && c.y() < 1.5f && c.z() < 0.3f ? 1 : 0;
            }
            EXPECT_EQ(inside, 0) << frame << " ms frames";
        }
    }

    // One left standing on its edge at the wall's foot sank, and once its
    // centre was under the ground, its points on the ground pushed it
    // further down: the edge's triangles made no hollow round it. Over a
    // flat face going on across the edge, a push into its back is refused.
    TEST_F(SharedEdgesTest, PlatesSpinningAtAWallsFootStayOnTheGround)
    {
        for (int frame : {50, 16}) EXPECT_EQ(LostAtAWallsFoot(frame), 0) << frame << " ms frames";
    }

    // A wall standing on a floor of one mesh with it, its bottom face lying
    // on the floor's top, and the same blocks as primitive boxes: thin
    // plates in a row along the wall, each turned about the vertical at
    // random and tilted up to 30 degrees, thrown low at the wall's foot. A
    // plate that went into the wall at its foot met the edge between the
    // wall's face and its bottom, and the wall pushed it down along that
    // edge into the floor, where it stayed (the bottom face taken for a
    // face of the solid). On the mesh none ends under the floor's top or
    // in the wall past its face by more than a plate's thickness; the mesh
    // also as a model of half the size scaled up twice, its floor's top
    // off the model's origin.
    TEST_F(SharedEdgesTest, PlatesThrownAtTheFootOfAWallOnAFloorStayOnTheFloor)
    {
        // The floor's top at y 1, the wall's face at x -1.
        const std::vector<Block> blocks = {{Vec3(0, 0.5f, 0), Vec3(20, 1, 20)},
                                           {Vec3(-1.25f, 2, 0), Vec3(0.5f, 2, 10)}};
        std::vector<Block> half = blocks;
        for (Block& block : half)
        {
            block.centre = block.centre * 0.5f;
            block.size = block.size * 0.5f;
        }
        for (int frame : {50, 16, 7})
            for (int world = 0; world < 3; ++world)
            {
                // The mesh, the mesh scaled, the boxes.
                NewWorld();
                if (world == 0)
                    EngineModel(BlockMesh(blocks));
                else if (world == 1)
                    EngineModel(BlockMesh(half))->SetScale(2, 2, 2);
                else
                    BlockBoxes(blocks);
                SeededNumbers numbers(11 + static_cast<std::uint32_t>(frame));
                std::vector<Entity*> plates;
                for (int n = 0; n < 30; ++n)
                {
                    Entity* plate = MakeProp(Prop::SmallPlate);
                    const btQuaternion turn = btQuaternion(btVector3(0, 1, 0), numbers.Between(0, 6.28f)) *
                                              btQuaternion(btVector3(1, 0, 0), numbers.Between(-0.5f, 0.5f)) *
                                              btQuaternion(btVector3(0, 0, 1), numbers.Between(-0.5f, 0.5f));
                    const btVector3 at(numbers.Between(0, 1), 1.3f, -4.5f + 0.3f * static_cast<float>(n));
                    plate->SetMatrix(FromBullet(btTransform(turn, at)), true);
                    plate->body->SetVelocity(numbers.Between(-14, -6), numbers.Between(-3, 0), numbers.Between(-2, 2));
                    plates.push_back(plate);
                }
                Frames(frame, 3000 / frame, [](int) { return true; });
                std::ostringstream where;
                int lost = 0;
                for (Entity* plate : plates)
                {
                    const btVector3 c = At(plate);
                    if (c.y() > 1 && c.x() > -1.05f) continue;
                    ++lost;
                    where << " (" << c.x() << ", " << c.y() << ", " << c.z() << ")";
                }
                if (world < 2)
                    EXPECT_EQ(lost, 0) << frame << " ms frames" << (world == 1 ? ", scaled" : "")
                                       << ": in the floor or the wall at" << where.str();
                else
                    std::cout << frame << " ms frames: on the boxes " << lost << " lost\n";
            }
    }

    // At 144 frames a second plates land tilted away from the wall, the
    // sweep of the centre stopping each with a corner 0.12 under the ground,
    // and turn about that corner as they level out.
    TEST_F(SharedEdgesTest, PlatesLandingTiltedAt144FramesASecondStayOnTheGround)
    {
        EXPECT_EQ(LostAtAWallsFoot(7), 0);
    }

    // A floor meeting a wall along a shared edge, as one mesh wound either
    // way: its faces looking out of the solid behind them, or into it, as a
    // game level's faces do. Plates, boxes and hulls slide flat along the
    // floor into the wall at 2 to 8 units/s at several headings: each stops
    // in front of the wall, on the floor. Wound into the solid, the contacts
    // at the edge were turned by Bullet's seam adjustment the way the faces'
    // corners turn, through the wall and down into the floor, and kept as
    // though the body lay on that side: plates went through the wall and
    // then through the floor.
    TEST_F(SharedEdgesTest, PropsSlidingIntoAWallStopOnTheFloorWhicheverWayTheMeshIsWound)
    {
        TestModel corner;
        corner.vertices = {-6, 0, -4, 2, 0, -4, 2, 0, 4, -6, 0, 4, 2, 3, -4, 2, 3, 4};
        // The floor facing up, the wall facing -x (towards the floor).
        corner.indices = {0, 2, 1, 0, 3, 2, 1, 2, 5, 1, 5, 4};
        TestModel inward = corner;
        for (size_t t = 0; t < inward.indices.size(); t += 3)
            std::swap(inward.indices[t + 1], inward.indices[t + 2]);
        const std::pair<Prop, float> props[] = {
            {Prop::Plate, 0.05f}, {Prop::SmallPlate, 0.025f}, {Prop::Box, 0.3f}, {Prop::OffCentreHull, 0.2f}};
        for (const TestModel* mesh : {&corner, &inward})
            for (int frame : {50, 16, 7})
                for (const auto& [prop, height] : props)
                    for (float heading : {0.0f, 20.0f, 45.0f, -60.0f})
                        for (float speed : {2.0f, 4.0f, 8.0f})
                        {
                            NewWorld();
                            EngineModel(*mesh);
                            Entity* body = MakeProp(prop);
                            const float radians = heading * 3.14159265f / 180;
                            const btVector3 way(std::cos(radians), 0, std::sin(radians));
                            // Half a second from the wall, aimed at its middle.
                            const btVector3 at = btVector3(1.2f, height + 0.001f, 0) - way * (speed * 0.5f);
                            body->SetMatrix(FromBullet(btTransform(btQuaternion(btVector3(0, 1, 0), 0.3f), at)), true);
                            body->body->SetVelocity(way.x() * speed, 0, way.z() * speed);
                            Frames(frame, 1500 / frame, [](int) { return true; });
                            const Vec4& c = body->body->matrix.t;
                            EXPECT_TRUE(c.x < 2 && c.y > 0)
                                << (mesh == &inward ? "wound into the solid, " : "wound out of the solid, ") << Name(prop)
                                << " at " << speed << " units/s, heading " << heading << ", " << frame
                                << " ms frames: ended at (" << c.x << ", " << c.y << ", " << c.z << ")";
                        }
    }
}
