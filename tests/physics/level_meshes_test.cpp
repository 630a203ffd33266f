// Game levels read from Debian's openarena-data package as one static
// triangle mesh: the reader refuses malformed maps, and boxes sliding over a
// level's floor stay on it, as they do in plain Bullet.

#include "physics/BspLevels.h"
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
}
