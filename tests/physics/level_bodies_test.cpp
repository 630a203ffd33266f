// Bodies inside game levels of Debian's openarena-data package, each level
// one static triangle mesh: boxes, hulls, spheres, cylinders and plates
// thrown at 10, 20 and 30 units a second, dropped, sliding flat over the
// floors at 10, pushed over them by a body driven every step, sliding at
// 15.5 into walls whose foot is an open edge and at 24.5 off the ends of
// thin walkways, in the engine and in plain Bullet from the same seeded
// starts. Printed for each
// level, motion and kind: the bodies each lost, and those the engine lost
// that plain Bullet kept (the first few with their start, velocity and the
// step each was lost at). No row may lose more than the figure it has.
//
// By default a few bodies of each on a few levels; QUORVANE_FULL_LEVELS=1
// runs more of each on every level of the package (hours: choose with
// QUORVANE_LEVELS_ON=<map>,... and QUORVANE_LEVEL_MOTIONS=<motion>,...).
// Only the suite's run holds its rows to their figures.

#include "physics/LevelBodies.h"

#include <unzip.h>

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    bool Full()
    {
        const char* full = std::getenv("QUORVANE_FULL_LEVELS");
        return full && std::string(full) == "1";
    }

    // The suite's levels: halls of long coplanar floor triangles, thin
    // walkways over drops, and curved patches.
    const char* const SuiteLevels[] = {"am_underworks", "oa_dm5", "ps9ctf", "oa_dm1"};

    // Every map in the package's archives.
    std::vector<std::string> PackageLevels()
    {
        std::set<std::string> names;
        for (const char* archive : {"pak0.pk3", "pak1-maps.pk3", "pak6-patch085.pk3"})
        {
            unzFile zip = unzOpen((std::string(BspLevelsFolder) + archive).c_str());
            if (!zip) continue;
            for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip))
            {
                unz_file_info info;
                char name[256];
                if (unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) continue;
                const std::string entry(name);
                if (entry.rfind("maps/", 0) == 0 && entry.size() > 9 && entry.compare(entry.size() - 4, 4, ".bsp") == 0)
                    names.insert(entry.substr(5, entry.size() - 9));
            }
            unzClose(zip);
        }
        return std::vector<std::string>(names.begin(), names.end());
    }

    // QUORVANE_LEVELS_ON=<map>[,<map>...] runs those levels of the package
    // instead.
    std::vector<std::string> Levels()
    {
        if (const char* only = std::getenv("QUORVANE_LEVELS_ON"))
        {
            std::vector<std::string> levels;
            std::istringstream names(only);
            for (std::string name; std::getline(names, name, ',');)
                if (!name.empty()) levels.push_back(name);
            return levels;
        }
        if (Full()) return PackageLevels();
        return std::vector<std::string>(std::begin(SuiteLevels), std::end(SuiteLevels));
    }

    // QUORVANE_LEVEL_MOTIONS=<word>[,<word>...] runs only those motions
    // (throw10, throw20, throw30, drop, slide, push, openfoot, walkway).
    bool Chosen(LevelMotion motion)
    {
        const char* only = std::getenv("QUORVANE_LEVEL_MOTIONS");
        if (!only) return true;
        std::istringstream words(only);
        for (std::string word; std::getline(words, word, ',');)
            if (word == Word(motion)) return true;
        return false;
    }

    // How many of each kind a row sets going.
    int Count(LevelMotion motion)
    {
        const bool full = Full();
        switch (motion)
        {
        case LevelMotion::Slide: return full ? 200 : 12;
        case LevelMotion::Push: return full ? 12 : 2;
        case LevelMotion::IntoOpenFoot:
        case LevelMotion::OffWalkway: return full ? 60 : 4;
        default: return full ? 60 : 6;
        }
    }

    // The most a row of the suite may lose in the engine, and lose where
    // plain Bullet keeps the body: rows not listed lose none. The engine's
    // figures vary a little from run to run (its bodies' paths depend on
    // where its objects happen to lie in memory): each is the most seen in
    // 15 runs of the engine as it was when they were taken.
    struct Figure
    {
        const char* level;
        LevelMotion motion;
        Prop prop;
        int lost, only;
    };

    const Figure Figures[] = {
        {"am_underworks", LevelMotion::Throw10, Prop::Box, 1, 1},
        {"am_underworks", LevelMotion::Throw30, Prop::Box, 1, 1},
        {"am_underworks", LevelMotion::Drop, Prop::Box, 1, 1},
        {"am_underworks", LevelMotion::Throw20, Prop::Plate, 2, 2},
        {"am_underworks", LevelMotion::Throw30, Prop::Plate, 3, 2},
        {"am_underworks", LevelMotion::Slide, Prop::Plate, 1, 0},
        {"am_underworks", LevelMotion::IntoOpenFoot, Prop::Box, 1, 1},
        {"oa_dm1", LevelMotion::Throw30, Prop::OffCentreHull, 1, 1},
        {"oa_dm1", LevelMotion::Slide, Prop::OffCentreHull, 1, 1},
        {"oa_dm1", LevelMotion::Throw30, Prop::Plate, 1, 0},
        {"oa_dm1", LevelMotion::Slide, Prop::Plate, 2, 2},
        {"oa_dm5", LevelMotion::Throw30, Prop::Plate, 1, 0},
        {"oa_dm5", LevelMotion::Slide, Prop::Plate, 1, 1},
    };

    Figure FigureOf(const std::string& level, LevelMotion motion, Prop prop)
    {
        for (const Figure& f : Figures)
            if (level == f.level && motion == f.motion && prop == f.prop) return f;
        return {"", motion, prop, 0, 0};
    }

    class LevelBodiesTest : public SimulationTest, public ::testing::WithParamInterface<std::string>
    {
    protected:
        // The launches in the engine, on the level's mesh (made once for
        // all runs).
        std::vector<LevelEnd> InEngine(CrossingCounter& counter, const std::vector<LevelLaunch>& launches)
        {
            std::vector<Entity*> bodies;
            std::vector<Pivot*> pushers(launches.size(), nullptr);
            for (size_t n = 0; n < launches.size(); ++n)
            {
                const LevelLaunch& launch = launches[n];
                Entity* body = MakeProp(launch.prop);
                if (launch.travel > 0) body->SetCollisionType(Collision::Prop);
                body->SetMatrix(FromBullet(launch.start), true);
                body->body->SetVelocity(launch.velocity.x(), launch.velocity.y(), launch.velocity.z());
                bodies.push_back(body);
            }
            for (size_t n = 0; n < launches.size(); ++n)
                if (launches[n].travel > 0)
                {
                    const btVector3& at = launches[n].pusher;
                    pushers[n] = ShapedBox(at.x(), at.y(), at.z(), 1, 1, 1, 1);
                    pushers[n]->SetCollisionType(Collision::Prop);
                }
            auto centres = [&] {
                std::vector<btVector3> at;
                for (Entity* body : bodies)
                    at.emplace_back(body->body->matrix.t.x, body->body->matrix.t.y, body->body->matrix.t.z);
                return at;
            };
            LevelWatch watch(counter, centres());
            for (int step = 0; step < LevelSteps; ++step)
            {
                for (size_t n = 0; n < launches.size(); ++n)
                    if (pushers[n])
                    {
                        const float gone =
                            std::min(launches[n].travel, PushSpeed * static_cast<float>(step + 1) / 60.0f);
                        const btVector3 drive = launches[n].pusher + launches[n].way * gone;
                        pushers[n]->PhysicsSetPosition(drive.x(), drive.y(), drive.z(), 0.5f);
                    }
                Step(1, true);
                watch.Step(step, centres());
            }
            for (Entity* body : bodies) body->Release();
            for (Pivot* pusher : pushers)
                if (pusher) pusher->Release();
            return watch.Ends();
        }
    };

    std::uint32_t Seed(const std::string& level, LevelMotion motion, Prop prop)
    {
        std::uint32_t seed = 2166136261u;
        for (char c : level) seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
        return seed ^ (static_cast<std::uint32_t>(motion) * 7919u + static_cast<std::uint32_t>(prop) * 104729u);
    }

    std::ostream& operator<<(std::ostream& out, const btVector3& v)
    {
        return out << "(" << v.x() << ", " << v.y() << ", " << v.z() << ")";
    }

    TEST_P(LevelBodiesTest, BodiesInsideLevelsAreLostNoMoreThanTheirFigures)
    {
        const std::string name = GetParam();
        const TestModel level = LoadBspLevel(name);
        ASSERT_FALSE(level.Empty()) << name << " unreadable: is openarena-data installed?";
        CrossingCounter counter(level);
        LevelLaunches starts(level);
        Model* mesh = EngineModel(level);
        std::ostringstream table;
        table << name << " (" << level.TriangleCount() << " triangles)\n";
        for (LevelMotion motion : LevelMotions)
        {
            if (!Chosen(motion)) continue;
            // Each kind's launches in one run: free bodies meet only the
            // level, so they run together.
            std::vector<LevelLaunch> launches;
            std::vector<size_t> first;
            for (Prop prop : LevelKinds)
            {
                first.push_back(launches.size());
                const std::vector<LevelLaunch> some =
                    starts.Make(motion, prop, Count(motion), Seed(name, motion, prop));
                launches.insert(launches.end(), some.begin(), some.end());
            }
            first.push_back(launches.size());
            // Pushed bodies meet their pushers: each pair runs alone.
            std::vector<LevelEnd> engine, plain;
            if (motion == LevelMotion::Push)
            {
                for (const LevelLaunch& launch : launches)
                {
                    engine.push_back(InEngine(counter, {launch})[0]);
                    plain.push_back(LevelInPlainBullet(level, counter, {launch})[0]);
                }
            }
            else
            {
                engine = InEngine(counter, launches);
                plain = LevelInPlainBullet(level, counter, launches);
            }
            for (size_t k = 0; k < std::size(LevelKinds); ++k)
            {
                const Prop prop = LevelKinds[k];
                int lost = 0, plainlost = 0, only = 0;
                std::ostringstream cases;
                cases << std::setprecision(9);
                for (size_t n = first[k]; n < first[k + 1]; ++n)
                {
                    lost += engine[n].lost;
                    plainlost += plain[n].lost;
                    if (engine[n].lost && !plain[n].lost && only++ < 3)
                    {
                        // In full, so that the case runs again as it ran.
                        const LevelLaunch& l = launches[n];
                        const btQuaternion q = l.start.getRotation();
                        cases << "\n    lost at step " << engine[n].step << " (ended " << engine[n].at
                              << ", in plain Bullet " << plain[n].at << "): from "
                              << l.start.getOrigin() << " turned (" << q.x() << ", " << q.y() << ", " << q.z() << ", "
                              << q.w() << "), velocity " << l.velocity;
                        if (l.travel > 0) cases << ", pushed " << l.travel << " along " << l.way;
                    }
                }
                std::ostringstream what;
                what << name << ", " << Name(prop) << " " << Name(motion) << " (" << first[k + 1] - first[k] << ")";
                table << "  " << what.str() << ": engine lost " << lost << ", plain Bullet " << plainlost
                      << ", engine only " << only << cases.str() << "\n";
                if (!Full() && !std::getenv("QUORVANE_LEVELS_ON") && !std::getenv("QUORVANE_LEVEL_MOTIONS"))
                {
                    const Figure figure = FigureOf(name, motion, prop);
                    EXPECT_LE(lost, figure.lost) << what.str();
                    EXPECT_LE(only, figure.only) << what.str() << ": lost where plain Bullet keeps them";
                }
            }
        }
        mesh->Release();
        std::cout << table.str() << std::flush;
    }

    INSTANTIATE_TEST_SUITE_P(Levels, LevelBodiesTest, ::testing::ValuesIn(Levels()),
                             [](const ::testing::TestParamInfo<std::string>& info) {
                                 std::string name = info.param;
                                 for (char& c : name)
                                     if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                                 return name;
                             });
}
