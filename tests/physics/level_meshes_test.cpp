// Game levels read from Debian's openarena-data package as one static
// triangle mesh: the reader refuses malformed maps; props sliding over a
// level's floor stay on it and stay in front of the walls they meet, as they
// do in plain Bullet.

#include "physics/BspLevels.h"
#include "physics/LevelBodies.h"
#include "physics/RealModelDrops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class LevelMeshTest : public SimulationTest
    {
    protected:
        // A box of the size at the start, moving at the velocity, meeting
        // the level and nothing else.
        static Entity* SlidingBox(float size, const btVector3& at, const btVector3& velocity)
        {
            Pivot* pivot = Pivot::Create();
            Shape* shape = Shape::Box(0, 0, 0, 0, 0, 0, size, size, size);
            pivot->SetShape(shape);
            shape->Release();
            pivot->SetPosition(at.x(), at.y(), at.z());
            pivot->SetCollisionType(Collision::Debris);
            pivot->SetMass(1);
            pivot->body->SetVelocity(velocity.x(), velocity.y(), velocity.z());
            return pivot;
        }

        // The lowest height each box's centre reaches in the steps.
        std::vector<float> LowestHeights(const TestModel& level, float size,
                                         const std::vector<std::pair<btVector3, btVector3>>& slides, int steps)
        {
            Model* mesh = EngineModel(level);
            std::vector<Entity*> boxes;
            for (const auto& slide : slides) boxes.push_back(SlidingBox(size, slide.first, slide.second));
            std::vector<float> lowest(slides.size(), 1e9f);
            for (int n = 0; n < steps; ++n)
            {
                Step();
                for (size_t b = 0; b < boxes.size(); ++b) lowest[b] = std::min(lowest[b], boxes[b]->body->matrix.t.y);
            }
            for (Entity* box : boxes) box->Release();
            mesh->Release();
            return lowest;
        }

        // Where the centre of a prop set going on the level, alone, is after
        // each of the steps.
        std::vector<btVector3> Path(const TestModel& level, const LevelLaunch& launch, int steps)
        {
            Model* mesh = EngineModel(level);
            Entity* body = MakeProp(launch.prop);
            body->SetMatrix(FromBullet(launch.start), true);
            body->body->SetVelocity(launch.velocity.x(), launch.velocity.y(), launch.velocity.z());
            std::vector<btVector3> path;
            for (int n = 0; n < steps; ++n)
            {
                Step(1, true);
                const Vec4& at = body->body->matrix.t;
                path.emplace_back(at.x, at.y, at.z);
            }
            body->Release();
            mesh->Release();
            return path;
        }

        // Whether the centre ended on the far side of the level's triangles
        // within the steps.
        bool Lost(const TestModel& level, const LevelLaunch& launch, int steps)
        {
            CrossingCounter counter(level);
            LevelWatch watch(counter, {launch.start.getOrigin()});
            const std::vector<btVector3> path = Path(level, launch, steps);
            for (size_t n = 0; n < path.size(); ++n) watch.Step(static_cast<int>(n), {path[n]});
            return watch.Ends()[0].lost;
        }

        // A prop lying flat, turned about y by the quaternion's y and w.
        static LevelLaunch Flat(Prop prop, const btVector3& at, float qy, float qw, const btVector3& velocity)
        {
            LevelLaunch launch;
            launch.prop = prop;
            launch.start = btTransform(btQuaternion(0, qy, 0, qw), at);
            launch.velocity = velocity;
            return launch;
        }
    };

    TEST(BspLevelReading, MalformedMapsGiveNoTriangles)
    {
        // A well-formed map of one square face, then the same bytes spoiled
        // field by field: each gives an empty model.
        std::vector<unsigned char> map(8 + 8 * 17, 0);
        std::memcpy(map.data(), "IBSP", 4);
        auto put = [&map](size_t at, std::uint32_t value) {
            for (int b = 0; b < 4; ++b) map[at + b] = static_cast<unsigned char>(value >> (8 * b));
        };
        auto putf = [&put](size_t at, float value) {
            std::uint32_t u;
            std::memcpy(&u, &value, 4);
            put(at, u);
        };
        put(4, 46);
        const size_t vertices = map.size(), indices = vertices + 4 * 44, faces = indices + 6 * 4;
        map.resize(faces + 104, 0);
        for (int v = 0; v < 4; ++v)
        {
            putf(vertices + 44 * v, v & 1 ? 32.0f : 0.0f);
            putf(vertices + 44 * v + 4, v & 2 ? 32.0f : 0.0f);
        }
        const int square[6] = {0, 1, 2, 2, 1, 3};
        for (int i = 0; i < 6; ++i) put(indices + 4 * i, static_cast<std::uint32_t>(square[i]));
        put(faces + 8, 1);
        put(faces + 16, 4);
        put(faces + 24, 6);
        auto lump = [&put](int n, size_t at, size_t length) {
            put(8 + 8 * n, static_cast<std::uint32_t>(at));
            put(12 + 8 * n, static_cast<std::uint32_t>(length));
        };
        lump(10, vertices, 4 * 44);
        lump(11, indices, 6 * 4);
        lump(13, faces, 104);
        const TestModel good = ReadBspTriangles(map);
        ASSERT_EQ(good.TriangleCount(), 2);
        EXPECT_FLOAT_EQ(good.high[0], 1.0f);
        EXPECT_FLOAT_EQ(good.low[2], -1.0f);

        const struct
        {
            const char* what;
            size_t at;
            std::uint32_t value;
        } spoils[] = {
            {"version", 4, 47},
            {"vertex lump past the end", 8 + 8 * 10, static_cast<std::uint32_t>(faces + 200)},
            {"face lump longer than the file", 12 + 8 * 13, 100000},
            {"face lump not whole faces", 12 + 8 * 13, 100},
            {"first vertex past the vertices", faces + 12, 3},
            {"negative vertex count", faces + 16, 0xFFFFFFFFu},
            {"index past the face's vertices", indices + 8, 4},
            {"index count not whole triangles", faces + 24, 5},
            {"first index past the indices", faces + 20, 4},
            {"patch without a grid", faces + 8, 2},
            {"vertex not a number", vertices + 8, 0x7FC00000u},
        };
        for (const auto& spoil : spoils)
        {
            std::vector<unsigned char> bad = map;
            for (int b = 0; b < 4; ++b) bad[spoil.at + b] = static_cast<unsigned char>(spoil.value >> (8 * b));
            EXPECT_TRUE(ReadBspTriangles(bad).Empty()) << spoil.what;
        }
        for (size_t length : {size_t(0), size_t(7), size_t(100), faces + 50})
            EXPECT_TRUE(ReadBspTriangles(std::vector<unsigned char>(map.begin(), map.begin() + static_cast<long>(length))).Empty())
                << length << " bytes";
        EXPECT_TRUE(ReadPackEntry("/nonexistent.pk3", "maps/none.bsp").empty());
    }

    TEST_F(LevelMeshTest, BoxesSlidingOnALevelsFloorStayOnIt)
    {
        // On a level of the package, the floor at y -32 is long coplanar
        // triangles, joined through far parts of the level (where the mesh
        // turns inside out) into one surface with two neighbours of the
        // floor facing opposite ways in it. Boxes 0.6 across sliding at 10
        // units a second near their edge were held on the wrong side of one,
        // lost every contact with the floor and fell through it (plain
        // Bullet holds them all).
        const TestModel level = LoadBspLevel("am_underworks");
        ASSERT_FALSE(level.Empty()) << "am_underworks unreadable: is openarena-data installed?";
        std::vector<std::pair<btVector3, btVector3>> slides = {
            {btVector3(0, -31.7f, -17), btVector3(9.80067f, 0, 1.98669f)},
            {btVector3(6, -31.7f, -17), btVector3(-9.80066f, 0, -1.98669f)},
            {btVector3(9, -31.7f, -5), btVector3(1.98669f, 0, -9.80067f)},
            {btVector3(15, -31.7f, -17), btVector3(1.98669f, 0, -9.80067f)},
            {btVector3(-15, -31.7f, -8), btVector3(9.80067f, 0, 1.98669f)},
        };
        const std::vector<float> lowest = LowestHeights(level, 0.6f, slides, 180);
        for (size_t n = 0; n < slides.size(); ++n)
            EXPECT_GT(lowest[n], -31.8f) << "from (" << slides[n].first.x() << ", " << slides[n].first.z() << ")";
    }

    TEST_F(LevelMeshTest, PropsSlidingOverALevelsFloorStayOnItWhereFarPartsJoinItToWalls)
    {
        // Props lying flat, sliding at 10 units a second over the same
        // level's floor at y -32 elsewhere: each alone fell through it. Cut
        // to the triangles within 20 units of the first, the level held it;
        // within 35 it fell: parts of the level far from the prop decide.
        // Plain Bullet holds every one.
        const TestModel level = LoadBspLevel("am_underworks");
        ASSERT_FALSE(level.Empty()) << "am_underworks unreadable: is openarena-data installed?";
        const LevelLaunch slides[] = {
            Flat(Prop::Box, {20.5664749f, -31.7000008f, -12.5153084f}, 0.913092494f, 0.407752514f,
                 {-6.67475748f, 0, -7.44631529f}),
            Flat(Prop::Box, {32.24757f, -31.7000008f, -23.4436779f}, -0.475799859f, 0.879553616f,
                 {5.47229004f, 0, 8.36982918f}),
            Flat(Prop::Plate, {21.0264664f, -31.9500008f, -23.6028156f}, -0.418638527f, 0.908152997f,
                 {6.49483633f, 0, 7.60375547f}),
        };
        for (const LevelLaunch& slide : slides)
            EXPECT_FALSE(Lost(level, slide, 120))
                << Name(slide.prop) << " from (" << slide.start.getOrigin().x() << ", " << slide.start.getOrigin().z()
                << ")";
    }

    TEST_F(LevelMeshTest, PropsSlidingIntoWallsWhoseFootIsAnOpenEdgeStayInFrontOfThem)
    {
        // Walls standing on a level's floor whose bottom edge no other
        // triangle has (the floor runs on under them): hulls sliding into
        // them at 15.5 units a second passed into them, and a box fell
        // through the floor at one's foot. Plain Bullet stops each at the
        // wall.
        const struct
        {
            const char* map;
            LevelLaunch launch;
        } slides[] = {
            {"oa_koth1",
             Flat(Prop::OffCentreHull, {0, -6.55000019f, -2.60385227f}, 1, 4.37113883e-08f, {-15.5f, 0, 0})},
            {"oa_koth1",
             Flat(Prop::OffCentreHull, {16.5f, -3.29999995f, 13.9426804f}, 1, 4.37113883e-08f, {-15.5f, 0, 0})},
            {"am_underworks",
             Flat(Prop::Box, {18.8608208f, -31.7000008f, -13.625f}, 0.707106769f, 0.707106769f, {0, 0, -15.5f})},
        };
        for (const auto& slide : slides)
        {
            const TestModel level = LoadBspLevel(slide.map);
            ASSERT_FALSE(level.Empty()) << slide.map << " unreadable: is openarena-data installed?";
            EXPECT_FALSE(Lost(level, slide.launch, 60))
                << slide.map << ", " << Name(slide.launch.prop) << " from (" << slide.launch.start.getOrigin().x()
                << ", " << slide.launch.start.getOrigin().z() << ")";
        }
    }
}
