// What a character's contacts tell the "Collision" hooks and script
// functions: the unit normal of each contact and the speed at which the two
// meet along it, as the contacts between two bodies give them. The normal
// points towards the character: both entities' script "Collision" functions
// hear that same normal; of the C++ collision hooks, the character's hears
// it so and the other entity's hears it turned round (pointing away from
// the character). Landing, walking into a wall and into a crate, standing on
// platforms that carry it, on every kind of static ground and at 20, 60 and
// 144 frames a second and on irregular frames; trigger contacts keep no
// normal and no speed.

#include "physics/CharacterCourse.h"
#include "physics/PhysicsTesting.h"

#include "foundation/Hook.h"
#include "scene/Component.h"

#include <cmath>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A contact as an entity's collision hook heard it.
    struct Heard
    {
        Entity* self;
        Entity* other;
        Vec3 normal;
        float speed;
    };

    std::vector<Heard>& Records()
    {
        static std::vector<Heard> records;
        return records;
    }

    void Listen(Entity* entity)
    {
        entity->AddHook(Hook::CollisionHook, +[](Object* self, Entity* other, float*, float* normal, float speed) {
            Records().push_back(
                {static_cast<Entity*>(self), other, Vec3(normal[0], normal[1], normal[2]), speed});
        });
    }

    // Fall speed after a drop of this height in the world's gravity (20
    // units a second each second), of which a character keeps a little
    // less.
    float FallSpeed(float height) { return std::sqrt(2.0f * 20.0f * height); }

    class CharacterContactsTest : public FramedSimulationTest
    {
    protected:
        void SetUp() override
        {
            FramedSimulationTest::SetUp();
            Records().clear();
        }
    };

    // Dropped 1 unit onto the floor, then walking at 3 units a second into
    // a wall: the ground hears the landing at the fall speed, the wall the
    // walk's speed, each along the face met's unit normal pointing away
    // from the character; standing and pressing on are met at no speed.
    // (The normal was the depth the character was pushed out by, and the
    // speed that depth.)
    TEST_F(CharacterContactsTest, StaticGroundHearsTheUnitNormalAndTheSpeedItIsMetAt)
    {
        const std::vector<CourseBox> boxes = {{Vec3(0, -0.5f, 0), Vec3(20, 1, 20)},
                                              {Vec3(0, 1, 2.75f), Vec3(4, 2, 0.5f)}};
        for (GroundKind kind : {GroundKind::Primitive, GroundKind::Brush, GroundKind::CoarseMesh, GroundKind::FineMesh})
            for (int fps : {20, 60, 144, 0})
            {
                NewWorld();
                Records().clear();
                std::vector<Entity*> made;
                BuildCourse(boxes, kind, &made);
                for (Entity* entity : made) Listen(entity);
                Pivot* walker = Walker(0, 1.0f, 0);
                for (int length : FrameLengths(fps, 2.0f))
                {
                    walker->SetInput(0, 3, 0, 0, false, 1);
                    Frames(length, 1, [](int) { return true; });
                }
                const std::string what = std::string(Name(kind)) + " at " + RateName(fps);
                ASSERT_FALSE(Records().empty()) << what;
                int landings = 0, walls = 0;
                for (const Heard& heard : Records())
                {
                    EXPECT_EQ(heard.other, walker) << what;
                    EXPECT_NEAR(heard.normal.Length(), 1.0f, 1e-3f) << what;
                    if (heard.normal.y < -0.99f)
                    {
                        // The first touch of the floor is the landing.
                        if (landings++ == 0)
                        {
                            EXPECT_GT(heard.speed, 0.8f * FallSpeed(1.0f)) << what;
                            EXPECT_LT(heard.speed, FallSpeed(1.0f)) << what;
                        }
                        else
                        {
                            EXPECT_NEAR(heard.speed, 0.0f, 0.3f) << what;
                        }
                    }
                    else if (heard.normal.z > 0.99f)
                    {
                        // Pressed on, it is met at what it gains towards the
                        // wall in a step, no more than its acceleration.
                        if (walls++ == 0)
                        {
                            EXPECT_NEAR(heard.speed, 3.0f, 0.15f) << what;
                        }
                        else
                        {
                            EXPECT_GT(heard.speed, -0.3f) << what;
                            EXPECT_LT(heard.speed, 1.0f) << what;
                        }
                    }
                    else
                    {
                        ADD_FAILURE() << what << ": normal " << heard.normal.x << " " << heard.normal.y << " "
                                      << heard.normal.z;
                    }
                }
                EXPECT_GT(landings, 1) << what;
                EXPECT_GT(walls, 1) << what;
            }
    }

    // A crate (a primitive box, a brush) of mass 1 and 10 walked into: the
    // crate hears the walk's speed along the unit normal away from the
    // character, the character's own hook the same normal turned towards
    // it.
    TEST_F(CharacterContactsTest, ACrateWalkedIntoHearsTheWalksSpeed)
    {
        for (Solid solid : {Solid::Box, Solid::Crate})
            for (float mass : {1.0f, 10.0f})
            {
                NewWorld();
                Records().clear();
                ShapedBox(0, -0.5f, 0, 20, 1, 20, 0);
                Entity* crate = MakeSolid(solid);
                crate->SetPosition(0, 0.5f, 2);
                crate->SetMass(mass);
                Listen(crate);
                Pivot* walker = Walker(0, 0, 0);
                Listen(walker);
                Frames(16, 10, [](int) { return true; });
                Records().clear();
                Frames(16, 60, [&](int) {
                    walker->SetInput(0, 3, 0, 0, false, 1);
                    return true;
                });
                const std::string what = std::string(Name(solid)) + " of mass " + std::to_string(mass);
                const Heard* first[2] = {};
                for (const Heard& heard : Records())
                {
                    // Only what passes between the two.
                    if (heard.self == walker ? heard.other != crate : heard.other != walker) continue;
                    EXPECT_NEAR(heard.normal.Length(), 1.0f, 1e-3f) << what;
                    const Heard*& slot = first[heard.self == walker ? 1 : 0];
                    if (!slot) slot = &heard;
                }
                ASSERT_TRUE(first[0] && first[1]) << what;
                EXPECT_GT(first[0]->normal.z, 0.99f) << what;
                EXPECT_LT(first[1]->normal.z, -0.99f) << what;
                for (const Heard* heard : first) EXPECT_NEAR(heard->speed, 3.0f, 0.15f) << what;
            }
    }

    // Carried along or up by a platform it stands on, the character meets
    // the platform at no speed, whatever their common speed.
    TEST_F(CharacterContactsTest, APlatformCarryingTheCharacterMeetsItAtNoSpeed)
    {
        for (const Vec3& velocity : {Vec3(2, 0, 0), Vec3(0, 1, 0), Vec3(1.5f, 0.5f, -1)})
        {
            NewWorld();
            Records().clear();
            Pivot* platform = ShapedBox(0, -0.25f, 0, 6, 0.5f, 6, 100.0f);
            platform->SetGravityMode(false);
            platform->body->SetVelocity(velocity.x, velocity.y, velocity.z);
            Listen(platform);
            Walker(0, 0.05f, 0);
            Frames(16, 60, [](int) { return true; });
            int heard = 0;
            for (const Heard& record : Records())
            {
                EXPECT_NEAR(record.normal.Length(), 1.0f, 1e-3f);
                // Past the landing.
                if (++heard > 3)
                {
                    EXPECT_NEAR(record.speed, 0.0f, 0.3f) << velocity.x << " " << velocity.y;
                }
            }
            EXPECT_GT(heard, 30);
        }
    }

    class CharacterContactScriptsTest : public ScriptedPhysicsTest
    {
    protected:
        // Puts "<name>.lua", whose "Collision" function keeps the speed, the
        // normal's length and its z (as given, or its size) of the first
        // contact with a character in the globals <name>Speed, <name>Length
        // and <name>Z.
        void PutFirstCharacterContact(const std::string& name, bool zsize)
        {
            folder.Put(name + ".lua",
                       "function Script:Collision(other, position, normal, speed)\n"
                       "  if " + name + "Speed == nil and other:GetPhysicsMode() == Entity.CharacterPhysics then\n"
                       "    " + name + "Speed = speed\n"
                       "    " + name + "Length = math.sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z)\n"
                       "    " + name + "Z = " + (zsize ? "math.abs(normal.z)" : "normal.z") + "\n"
                       "  end\n"
                       "end\n");
        }
    };

    // The "Collision" function of a wall's and of a crate's component hears
    // the first touch with a unit normal and the walk's speed; a trigger's
    // hears every touch with neither.
    TEST_F(CharacterContactScriptsTest, CollisionFunctionsHearTheNormalAndSpeed)
    {
        World* world = World::Create();
        for (const char* name : {"Wall", "Crate"}) PutFirstCharacterContact(name, false);
        folder.Put("Trigger.lua", "function Script:Collision(other, position, normal, speed)\n"
                                  "  TriggerHits = (TriggerHits or 0) + 1\n"
                                  "  TriggerSum = (TriggerSum or 0) + math.abs(normal.x) + math.abs(normal.y)\n"
                                  "      + math.abs(normal.z) + math.abs(speed)\n"
                                  "end\n");
        Pivot* floor = Pivot::Create();
        Shape* slab = Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 20);
        floor->SetShape(slab);
        slab->Release();
        floor->SetPosition(0, -0.5f, 0);
        const struct
        {
            const char* script;
            float x;
            float mass;
            int type;
        } targets[] = {{"Wall.lua", 0, 0, Collision::Scene}, {"Crate.lua", 3, 1, Collision::Prop},
                       {"Trigger.lua", 6, 0, Collision::Trigger}};
        std::vector<Pivot*> walkers;
        for (const auto& target : targets)
        {
            Pivot* box = Pivot::Create();
            Shape* cube = Shape::Box();
            box->SetShape(cube);
            cube->Release();
            box->SetPosition(target.x, 0.5f, 2);
            box->SetMass(target.mass);
            box->SetCollisionType(target.type);
            ASSERT_NE(box->AddComponent(folder.Path(target.script)), nullptr);
            walkers.push_back(Walker(target.x, 0, 0));
        }
        Time::Update();
        for (int frame = 0; frame < 90; ++frame)
        {
            for (Pivot* walker : walkers) walker->SetInput(0, 3, 0, 0, false, 1);
            GameClock::Advance(17);
            world->Update();
        }
        for (const char* name : {"Wall", "Crate"})
        {
            EXPECT_NEAR(GlobalNumber(std::string(name) + "Speed"), 3.0, 0.15) << name;
            EXPECT_NEAR(GlobalNumber(std::string(name) + "Length"), 1.0, 1e-3) << name;
            EXPECT_NEAR(GlobalNumber(std::string(name) + "Z"), -1.0, 0.01) << name;
        }
        EXPECT_GT(GlobalNumber("TriggerHits"), 0);
        EXPECT_EQ(GlobalNumber("TriggerSum"), 0);
        world->Release();
    }

    // A character walking into a standing one: both "Collision" functions
    // hear a unit normal along the line between them and the walk's speed.
    // (They heard half the overlap and no speed.)
    TEST_F(CharacterContactScriptsTest, TwoCharactersHearTheNormalAndSpeed)
    {
        World* world = World::Create();
        for (const char* name : {"Walking", "Standing"}) PutFirstCharacterContact(name, true);
        Pivot* floor = Pivot::Create();
        Shape* slab = Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 20);
        floor->SetShape(slab);
        slab->Release();
        floor->SetPosition(0, -0.5f, 0);
        Pivot* walking = Walker(0, 0, 0);
        Pivot* standing = Walker(0, 0, 2);
        ASSERT_NE(walking->AddComponent(folder.Path("Walking.lua")), nullptr);
        ASSERT_NE(standing->AddComponent(folder.Path("Standing.lua")), nullptr);
        Time::Update();
        for (int frame = 0; frame < 60; ++frame)
        {
            walking->SetInput(0, 3, 0, 0, false, 1);
            GameClock::Advance(17);
            world->Update();
        }
        for (const char* name : {"Walking", "Standing"})
        {
            EXPECT_NEAR(GlobalNumber(std::string(name) + "Speed"), 3.0, 0.3) << name;
            EXPECT_NEAR(GlobalNumber(std::string(name) + "Length"), 1.0, 1e-3) << name;
            EXPECT_NEAR(GlobalNumber(std::string(name) + "Z"), 1.0, 0.01) << name;
        }
        world->Release();
    }
}
