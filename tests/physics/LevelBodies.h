#pragma once

// Bodies set going inside game levels (read by BspLevels.h, one static
// triangle mesh each), in the engine and in plain Bullet on the same
// triangles from the same seeded starts: thrown, dropped, sliding flat over
// the floors, and pushed over them by a body driven every step. A body is
// lost where its centre ended on the far side of the level's triangles: its
// path, step by step, crossed them an odd number of times. (A body that
// fell through a gap between faces, or into a pit the level leaves open,
// met no triangle and is not lost.)

#include "physics/BspLevels.h"
#include "physics/RealModelDrops.h"
#include "physics/ThrownProps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Quorvane::Testing
{
    // The kinds of body set going on levels.
    inline const Prop LevelKinds[] = {Prop::Box, Prop::OffCentreHull, Prop::Sphere, Prop::Cylinder, Prop::Plate};

    enum class LevelMotion { Throw10, Throw20, Throw30, Drop, Slide, Push, IntoOpenFoot, OffWalkway };

    inline const LevelMotion LevelMotions[] = {LevelMotion::Throw10,     LevelMotion::Throw20, LevelMotion::Throw30,
                                               LevelMotion::Drop,        LevelMotion::Slide,   LevelMotion::Push,
                                               LevelMotion::IntoOpenFoot, LevelMotion::OffWalkway};

    // A word for the motion, as QUORVANE_LEVEL_MOTIONS names it.
    inline const char* Word(LevelMotion motion)
    {
        switch (motion)
        {
        case LevelMotion::Throw10: return "throw10";
        case LevelMotion::Throw20: return "throw20";
        case LevelMotion::Throw30: return "throw30";
        case LevelMotion::Drop: return "drop";
        case LevelMotion::Slide: return "slide";
        case LevelMotion::Push: return "push";
        case LevelMotion::IntoOpenFoot: return "openfoot";
        case LevelMotion::OffWalkway: return "walkway";
        }
        return "";
    }

    inline const char* Name(LevelMotion motion)
    {
        switch (motion)
        {
        case LevelMotion::Throw10: return "thrown at 10";
        case LevelMotion::Throw20: return "thrown at 20";
        case LevelMotion::Throw30: return "thrown at 30";
        case LevelMotion::Drop: return "dropped";
        case LevelMotion::Slide: return "sliding flat";
        case LevelMotion::Push: return "pushed by a driven body";
        case LevelMotion::IntoOpenFoot: return "sliding at 15.5 into a wall whose foot is an open edge";
        case LevelMotion::OffWalkway: return "sliding at 24.5 off the end of a walkway under 0.8 thick";
        }
        return "";
    }

    // The height of a prop's centre over a floor it lies flat on.
    inline float RestHeight(Prop prop)
    {
        switch (prop)
        {
        case Prop::Plate: return 0.05f;
        case Prop::SmallPlate: return 0.025f;
        case Prop::OffCentreHull: return 0.2f;
        default: return 0.3f;
        }
    }

    // One body's start; a pushed one also has its pusher's start, the way it
    // is driven and how far.
    struct LevelLaunch
    {
        Prop prop = Prop::Box;
        btTransform start = btTransform::getIdentity();
        btVector3 velocity{0, 0, 0};
        btVector3 pusher{0, 0, 0}, way{0, 0, 0};
        float travel = 0;
    };

    // What became of one body: lost, and the step it was lost at.
    struct LevelEnd
    {
        bool lost = false;
        int step = -1;
        btVector3 at{0, 0, 0};
    };

    // Steps of 1/60 s a run lasts.
    constexpr int LevelSteps = 180;
    // The driven body's speed, units a second.
    constexpr float PushSpeed = 3;

    // Edges of a level that lie where a body sliding on a floor meets them:
    // the open feet of walls (a wall's bottom edge that no other triangle
    // has, over a floor) and the ends of thin walkways (an edge of a floor
    // triangle under 0.8 thick, beyond which the level drops away), each
    // with the floor's height and the way across the edge from the floor.
    struct FloorEdge
    {
        btVector3 a, b, out;
        float floor;
    };

    inline std::vector<FloorEdge> FloorEdges(const TestModel& level, CrossingCounter& counter, bool walkways)
    {
        auto corner = [&](int t, int c) {
            const float* v = &level.vertices[3 * static_cast<size_t>(level.indices[3 * static_cast<size_t>(t) + c])];
            return btVector3(v[0], v[1], v[2]);
        };
        // Edges by their ends' places (a level's faces have corners of
        // their own), a thousandth apart.
        auto key = [](const btVector3& p) {
            return std::make_tuple(std::lround(p.x() * 1000), std::lround(p.y() * 1000), std::lround(p.z() * 1000));
        };
        std::map<std::pair<decltype(key(btVector3())), decltype(key(btVector3()))>, int> edges;
        auto edgekey = [&](const btVector3& p, const btVector3& q) {
            return std::minmax(key(p), key(q));
        };
        for (int t = 0; t < level.TriangleCount(); ++t)
            for (int c = 0; c < 3; ++c) ++edges[edgekey(corner(t, c), corner(t, (c + 1) % 3))];
        auto hit = [&](const btVector3& from, const btVector3& to, btScalar& fraction) {
            btVector3 normal;
            return counter.First(from, to, fraction, normal);
        };
        std::vector<FloorEdge> found;
        for (int t = 0; t < level.TriangleCount(); ++t)
        {
            const btVector3 p[3] = {corner(t, 0), corner(t, 1), corner(t, 2)};
            btVector3 normal = (p[1] - p[0]).cross(p[2] - p[0]);
            if (normal.length2() < 1e-8f) continue;
            normal.normalize();
            for (int c = 0; c < 3; ++c)
            {
                const btVector3 &a = p[c], &b = p[(c + 1) % 3], &other = p[(c + 2) % 3];
                if (std::fabs(a.y() - b.y()) > 1e-3f || (b - a).length() < 0.8f) continue;
                const btVector3 along = (b - a).normalized();
                btVector3 out = along.cross(btVector3(0, 1, 0));
                const btVector3 middle = (a + b) / 2;
                btScalar fraction;
                if (!walkways)
                {
                    // A wall's bottom edge, no other triangle's, with a floor
                    // right under it on one side.
                    if (std::fabs(normal.y()) > 0.1f || other.y() < a.y() + 0.5f || edges[edgekey(a, b)] != 1)
                        continue;
                    bool floored = false;
                    for (float side : {-1.0f, 1.0f})
                    {
                        const btVector3 front = middle + out * side * 0.5f + btVector3(0, 0.2f, 0);
                        if (!floored && hit(front, front - btVector3(0, 0.4f, 0), fraction) &&
                            std::fabs(0.4f * fraction - 0.2f) < 0.02f)
                        {
                            found.push_back({a, b, out * side, a.y()});
                            floored = true;
                        }
                    }
                    continue;
                }
                // A floor triangle's edge: the triangle on the inside, a drop
                // of more than 1.5 outside, and under 0.8 of level under it.
                if (normal.y() < 0.999f && normal.y() > -0.999f) continue;
                if ((other - a).dot(out) > 0) out = -out;
                const btVector3 inside = middle - out * 0.3f, beyond = middle + out * 0.4f;
                if ((inside - a).dot(along) < 0 ||
                    !hit(inside + btVector3(0, 0.2f, 0), inside - btVector3(0, 0.2f, 0), fraction) ||
                    !hit(inside - btVector3(0, 0.01f, 0), inside - btVector3(0, 0.8f, 0), fraction) ||
                    hit(beyond + btVector3(0, 0.2f, 0), beyond - btVector3(0, 1.5f, 0), fraction))
                    continue;
                found.push_back({a, b, out, a.y()});
            }
        }
        return found;
    }

    // Seeded starts inside one level.
    class LevelLaunches
    {
    public:
        explicit LevelLaunches(const TestModel& level) : level(level), counter(level) {}

        // Count starts of the kind in the motion from the seed (fewer where
        // the level has little room for them).
        std::vector<LevelLaunch> Make(LevelMotion motion, Prop prop, int count, std::uint32_t seed)
        {
            SeededNumbers numbers(seed);
            std::vector<LevelLaunch> launches;
            if (motion == LevelMotion::IntoOpenFoot || motion == LevelMotion::OffWalkway)
                return AtEdges(motion, prop, count, numbers);
            for (int tries = 0; tries < 300 * count && static_cast<int>(launches.size()) < count; ++tries)
            {
                const btVector3 at(numbers.Between(level.low[0] + 1, level.high[0] - 1),
                                   numbers.Between(level.low[1] + 1, level.high[1] - 1),
                                   numbers.Between(level.low[2] + 1, level.high[2] - 1));
                if (!ClearInside(level, counter, at)) continue;
                LevelLaunch launch;
                launch.prop = prop;
                launch.start = btTransform(numbers.Turn(), at);
                const float heading = numbers.Between(0, 6.2831853f);
                const btVector3 way(std::cos(heading), 0, std::sin(heading));
                switch (motion)
                {
                case LevelMotion::Throw10:
                case LevelMotion::Throw20:
                case LevelMotion::Throw30:
                {
                    const float speed = motion == LevelMotion::Throw10   ? 10.0f
                                        : motion == LevelMotion::Throw20 ? 20.0f
                                                                         : 30.0f;
                    launch.velocity = quatRotate(numbers.Turn(), btVector3(1, 0, 0)) * speed;
                    break;
                }
                case LevelMotion::Drop:
                    launch.velocity = way * numbers.Between(0, 3) - btVector3(0, numbers.Between(0, 8), 0);
                    break;
                case LevelMotion::Slide:
                case LevelMotion::Push:
                {
                    btVector3 floor;
                    if (!Floor(at, floor) || !Clear(floor, 0.75f)) continue;
                    launch.start = btTransform(btQuaternion(btVector3(0, 1, 0), -heading),
                                               floor + btVector3(0, RestHeight(prop), 0));
                    if (motion == LevelMotion::Slide)
                    {
                        launch.velocity = way * 10;
                        break;
                    }
                    // Pushed along the way from behind, by a unit box
                    // standing on the same floor, up to 8 units, or until
                    // the body is 0.1 into the first wall ahead.
                    const float half = prop == Prop::Plate ? 0.5f : 0.3f, behind = half + 0.5f + 0.1f;
                    const btVector3 low = floor + btVector3(0, 0.15f, 0), high = floor + btVector3(0, 0.8f, 0);
                    const float back = Distance(low, -way, 3), backhigh = Distance(high, -way, 3);
                    btVector3 pusherfloor;
                    if (std::min(back, backhigh) < behind + 0.6f ||
                        !Floor(floor - way * behind + btVector3(0, 0.5f, 0), pusherfloor) ||
                        std::fabs(pusherfloor.y() - floor.y()) > 0.01f)
                        continue;
                    const float ahead = std::min(Distance(low, way, 9), Distance(high, way, 9));
                    if (ahead < half + 1) continue;
                    launch.pusher = floor - way * behind + btVector3(0, 0.51f, 0);
                    launch.way = way;
                    launch.travel = std::min(8.0f, ahead - half + 0.1f);
                    break;
                }
                case LevelMotion::IntoOpenFoot:
                case LevelMotion::OffWalkway: break;
                }
                launches.push_back(launch);
            }
            return launches;
        }

    private:
        // Slides over a floor towards its edges: flat, from 2 units before
        // a place along the edge, straight across it.
        std::vector<LevelLaunch> AtEdges(LevelMotion motion, Prop prop, int count, SeededNumbers& numbers)
        {
            const bool walkways = motion == LevelMotion::OffWalkway;
            std::vector<FloorEdge>& edges = walkways ? walkwayends : openfeet;
            if (!(walkways ? walkwaysfound : feetfound))
            {
                edges = FloorEdges(level, counter, walkways);
                (walkways ? walkwaysfound : feetfound) = true;
            }
            std::vector<LevelLaunch> launches;
            for (int tries = 0; tries < 50 * count && !edges.empty() && static_cast<int>(launches.size()) < count;
                 ++tries)
            {
                const FloorEdge& edge =
                    edges[std::min(edges.size() - 1, static_cast<size_t>(numbers.Between(0, 1) * edges.size()))];
                const btVector3 at = edge.a.lerp(edge.b, numbers.Between(0.2f, 0.8f));
                const btVector3 way = walkways ? edge.out : -edge.out;
                const btVector3 from = at - way * 2;
                btVector3 floor;
                if (!Floor(from + btVector3(0, 0.5f, 0), floor) || std::fabs(floor.y() - edge.floor) > 0.02f ||
                    !Clear(floor, 0.75f))
                    continue;
                LevelLaunch launch;
                launch.prop = prop;
                const float heading = std::atan2(way.z(), way.x());
                launch.start = btTransform(btQuaternion(btVector3(0, 1, 0), -heading),
                                           floor + btVector3(0, RestHeight(prop), 0));
                launch.velocity = way * (walkways ? 24.5f : 15.5f);
                launches.push_back(launch);
            }
            return launches;
        }

        // The floor under a place within 3 units: flat and facing up.
        bool Floor(const btVector3& at, btVector3& floor)
        {
            btScalar fraction;
            btVector3 normal;
            if (!counter.First(at, at - btVector3(0, 3, 0), fraction, normal) || normal.y() < 0.999f) return false;
            floor = at - btVector3(0, 3 * fraction, 0);
            return true;
        }

        // How far the level lies from the point along the way, up to reach.
        float Distance(const btVector3& from, const btVector3& way, float reach)
        {
            btScalar fraction;
            btVector3 normal;
            return counter.First(from, from + way * reach, fraction, normal) ? reach * fraction : reach;
        }

        // Nothing within reach sideways of the points 0.05 and 0.3 over
        // the floor.
        bool Clear(const btVector3& floor, float reach)
        {
            for (float height : {0.05f, 0.3f})
                for (int n = 0; n < 8; ++n)
                {
                    const float angle = 0.78539816f * static_cast<float>(n);
                    const btVector3 from = floor + btVector3(0, height, 0);
                    if (Distance(from, btVector3(std::cos(angle), 0, std::sin(angle)), reach) < reach) return false;
                }
            return true;
        }

        const TestModel& level;
        CrossingCounter counter;
        std::vector<FloorEdge> openfeet, walkwayends;
        bool feetfound = false, walkwaysfound = false;
    };

    // Follows bodies' centres step by step and tells which were lost.
    class LevelWatch
    {
    public:
        LevelWatch(CrossingCounter& counter, const std::vector<btVector3>& at)
            : counter(counter), last(at), crossings(at.size(), 0), ends(at.size())
        {
        }

        void Step(int step, const std::vector<btVector3>& at)
        {
            for (size_t n = 0; n < at.size(); ++n)
            {
                crossings[n] += counter.Crossings(last[n], at[n]);
                last[n] = at[n];
                const bool lost = !std::isfinite(at[n].y()) || crossings[n] % 2 == 1;
                if (lost && !ends[n].lost) ends[n].step = step;
                ends[n].lost = lost;
                ends[n].at = at[n];
            }
        }

        const std::vector<LevelEnd>& Ends() const { return ends; }

    private:
        CrossingCounter& counter;
        std::vector<btVector3> last;
        std::vector<int> crossings;
        std::vector<LevelEnd> ends;
    };

    // The launches in plain Bullet on the level (set up as the engine sets
    // up its world, without its adjustment of contacts at shared edges):
    // free bodies meet the level only; pushed ones and their pushers meet
    // each other too.
    inline std::vector<LevelEnd> LevelInPlainBullet(const TestModel& level, CrossingCounter& counter,
                                                    const std::vector<LevelLaunch>& launches)
    {
        std::vector<std::unique_ptr<btCollisionShape>> shapes;
        RawBulletWorld raw(PlainBullet);
        raw.SetMesh(level);
        for (const LevelLaunch& launch : launches)
        {
            shapes.push_back(RawProp(launch.prop));
            raw.Add(shapes.back().get(), {launch.start, launch.velocity}, launch.travel > 0);
        }
        const size_t count = raw.bodies.size();
        std::vector<btRigidBody*> pushers(count, nullptr);
        for (size_t n = 0; n < count; ++n)
            if (launches[n].travel > 0)
            {
                raw.Add(DropSolid::Box,
                        {btTransform(btQuaternion::getIdentity(), launches[n].pusher), btVector3(0, 0, 0)}, true);
                pushers[n] = raw.bodies.back().get();
                pushers[n]->setActivationState(DISABLE_DEACTIVATION);
            }
        auto centres = [&] {
            std::vector<btVector3> at;
            for (size_t n = 0; n < count; ++n) at.push_back(raw.bodies[n]->getWorldTransform().getOrigin());
            return at;
        };
        LevelWatch watch(counter, centres());
        const btScalar seconds = btScalar(1) / 60;
        for (int step = 0; step < LevelSteps; ++step)
        {
            for (size_t n = 0; n < count; ++n)
                if (pushers[n])
                {
                    const float gone = std::min(launches[n].travel, PushSpeed * seconds * static_cast<float>(step + 1));
                    const btVector3 drive = launches[n].pusher + launches[n].way * gone;
                    const btVector3 gap = drive - pushers[n]->getWorldTransform().getOrigin();
                    pushers[n]->setLinearVelocity(gap * (0.5f / seconds));
                }
            raw.Frame(seconds);
            watch.Step(step, centres());
        }
        return watch.Ends();
    }
}
