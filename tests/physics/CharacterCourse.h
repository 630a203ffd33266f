#pragma once

// A course for character controllers: small scenes of boxes (steps, floating
// ledges, a wall with a window, ledges to jump onto, ramps, creases, a
// trench) built as one kind of static ground (a coarse triangle mesh, a fine
// one of cells no larger than 0.5, primitive shapes or brushes), walked by a
// default character at a frame rate (or on irregular frames), and watched
// frame by frame: its feet never below the ground, never held in the air,
// never standing where nothing is under it, never faster than its input and
// what a fall gives. The geometry of the boxes is known exactly, so what the
// character stands on is worked out here, not asked of the physics.
//
// Only the engine's public classes are used: the same course runs against
// any build of the engine.

#include "foundation/Time.h"
#include "foundation/math/Vec3.h"
#include "geometry/Brush.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "physics/CharacterController.h"
#include "physics/CharacterWalks.h"
#include "physics/Shape.h"
#include "physics/Simulation.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace Quorvane::Testing
{
    enum class GroundKind { CoarseMesh, FineMesh, Primitive, Brush };

    inline const char* Name(GroundKind kind)
    {
        switch (kind)
        {
        case GroundKind::CoarseMesh: return "coarse mesh";
        case GroundKind::FineMesh: return "fine mesh";
        case GroundKind::Primitive: return "primitives";
        case GroundKind::Brush: return "brushes";
        }
        return "";
    }

    // A quad of a mesh: its corners in order round it.
    using CourseQuad = std::array<Vec3, 4>;

    // A box of the course: centre, full size, turned by pitch (about x),
    // roll (about z) and yaw (about y) in degrees.
    struct CourseBox
    {
        Vec3 centre;
        Vec3 size;
        float pitch = 0.0f;
        float roll = 0.0f;
        float yaw = 0.0f;
    };

    // What a walk is expected to end as.
    enum class Outcome
    {
        Top,     // on the obstacle's top (a ramp: anywhere up it), past its front
        Floor,   // on the floor, in front of it
        Either,  // at the limit: on the floor in front or on the top
        Beyond,  // past it, on the floor beyond
        Reached, // its feet reached the top's height on the way and no higher
                 // (a stair climbed as far as it may), wherever it ended
    };

    // Frames of a walk: of a rate's length in whole milliseconds, or, with
    // no rate (0), irregular frames of 5 to 60 milliseconds drawn from the
    // seed.
    inline std::vector<int> FrameLengths(int fps, float seconds, unsigned seed = 1)
    {
        std::vector<int> lengths;
        const int total = static_cast<int>(seconds * 1000.0f);
        Numbers numbers(seed);
        for (int frame = 1, elapsed = 0; elapsed < total; ++frame)
        {
            lengths.push_back(fps > 0 ? frame * 1000 / fps - (frame - 1) * 1000 / fps
                                      : 5 + static_cast<int>(numbers.Next() % 56));
            elapsed += lengths.back();
        }
        return lengths;
    }

    inline std::string RateName(int fps) { return fps > 0 ? std::to_string(fps) : "irregular"; }

    // The rates the course tables walk at (0: irregular frames).
    inline constexpr int CourseRates[] = {20, 60, 144, 0};

    // Whether QUORVANE_FULL_COURSE=1 asks for every case of the tables.
    inline bool FullCourse()
    {
        const char* full = std::getenv("QUORVANE_FULL_COURSE");
        return full && *full == '1';
    }

    // A number as a case's name shows it.
    inline std::string Number(float value)
    {
        std::ostringstream out;
        out << value;
        return out.str();
    }

    // A ground kind as a test's name shows it.
    inline std::string KindName(GroundKind kind)
    {
        std::string name = Name(kind);
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    }

    struct CourseCase
    {
        std::string name;
        // The ground: solid boxes (primitives or brushes); as a mesh, their
        // faces, or these quads where there are any (the faces of the boxes
        // that are walked on).
        std::vector<CourseBox> boxes;
        std::vector<CourseQuad> quads;
        // The character's start (feet) and its walk: heading in degrees,
        // move speed, the second at which it jumps (none when negative)
        // with what jump, and how long it walks.
        Vec3 start;
        float heading = 0.0f;
        float speed = 3.0f;
        float jumpat = -1.0f;
        float jump = 0.0f;
        float seconds = 3.0f;
        // Turns the walk each frame: given the feet, sets the heading and
        // the speed.
        std::function<void(const Vec3& feet, float& heading, float& speed)> steer;
        Outcome outcome = Outcome::Floor;
        // The obstacle's front (along forward) and the height of its top
        // where it is climbed; the floor is at 0.
        float front = 1.0f;
        float top = 0.0f;
        Vec3 forward = Vec3(0, 0, 1);
    };

    // How a walk went.
    struct CourseWalk
    {
        Vec3 end;
        bool airborne = false;
        // Frames (and the first of them) where the feet were inside static
        // ground, the character hung in the air, or stood over nothing.
        int below = 0, belowframe = 0;
        float deepest = 0.0f;
        int hung = 0, hungframe = 0;
        int floating = 0, floatingframe = 0;
        float highestfeet = 0.0f;
        // Frames where it moved along the ground faster than its input and
        // its fall allow (and the first of them), and how fast it went.
        int fast = 0, fastframe = 0;
        float fastest = 0.0f;
    };

    // The rotation an entity turned by pitch, roll and yaw (degrees) has.
    inline Mat4 Turned(float pitch, float roll, float yaw = 0.0f)
    {
        Mat4 m;
        m.SetTransform(Vec3(), Quat(Vec3(pitch, yaw, roll)), Vec3(1.0f, 1.0f, 1.0f));
        return m;
    }

    // A box across the way (width along x, centred on x = 0) one of whose
    // faces runs from (z, y) at a to (z, y) at b, the box lying behind the
    // face (on its +z side) as deep as thickness: a sloped riser, a bevel.
    inline CourseBox Slab(float az, float ay, float bz, float by, float width, float thickness)
    {
        const float dz = bz - az, dy = by - ay;
        const float length = std::sqrt(dz * dz + dy * dy);
        const Vec3 along(0.0f, dy / length, dz / length);
        // The turn that lays the box's z axis along the face.
        const float elevation = std::atan2(dy, dz) * 57.2957795f;
        float pitch = elevation;
        if (Turned(-elevation, 0.0f).k.xyz().Dot(along) > Turned(elevation, 0.0f).k.xyz().Dot(along))
            pitch = -elevation;
        Vec3 behind(0.0f, -along.z, along.y);
        if (behind.z < 0.0f) behind = -behind;
        const Vec3 middle(0.0f, (ay + by) * 0.5f, (az + bz) * 0.5f);
        return {middle + behind * (thickness * 0.5f), Vec3(width, thickness, length), pitch};
    }

    // Boxes as the turned frames the engine gives them.
    class CourseGeometry
    {
    public:
        explicit CourseGeometry(const std::vector<CourseBox>& boxes)
        {
            for (const CourseBox& box : boxes)
            {
                const Mat4 m = Turned(box.pitch, box.roll, box.yaw);
                Frame frame;
                frame.centre = box.centre;
                frame.half = box.size * 0.5f;
                frame.axes[0] = Normal(m.i.xyz());
                frame.axes[1] = Normal(m.j.xyz());
                frame.axes[2] = Normal(m.k.xyz());
                frames.push_back(frame);
            }
        }

        // The corners of box b, and a point at (u, v, w) in -1..1 of it.
        Vec3 Point(size_t b, float u, float v, float w) const
        {
            const Frame& f = frames[b];
            return f.centre + f.axes[0] * (u * f.half.x) + f.axes[1] * (v * f.half.y) + f.axes[2] * (w * f.half.z);
        }
        size_t Count() const { return frames.size(); }
        Vec3 Half(size_t b) const { return frames[b].half; }

        // How deep the point lies inside the boxes (0 outside).
        float Depth(const Vec3& p) const
        {
            float deepest = 0.0f;
            for (const Frame& f : frames)
            {
                const Vec3 d = p - f.centre;
                float least = std::numeric_limits<float>::max();
                for (int a = 0; a < 3; ++a)
                {
                    const float along = std::fabs(d.Dot(f.axes[a]));
                    const float half = a == 0 ? f.half.x : a == 1 ? f.half.y : f.half.z;
                    least = std::min(least, half - along);
                }
                deepest = std::max(deepest, least);
            }
            return deepest;
        }

        // The highest surface a ray straight down from (x, from, z) meets
        // (minus infinity when none).
        float Down(float x, float z, float from) const
        {
            float best = -std::numeric_limits<float>::infinity();
            const Vec3 origin(x, from, z);
            for (const Frame& f : frames)
            {
                // The ray in the box's frame, against its slabs.
                const Vec3 o = origin - f.centre;
                float enter = 0.0f, leave = std::numeric_limits<float>::max();
                bool miss = false;
                for (int a = 0; a < 3 && !miss; ++a)
                {
                    const float half = a == 0 ? f.half.x : a == 1 ? f.half.y : f.half.z;
                    const float start = o.Dot(f.axes[a]);
                    const float step = -f.axes[a].y;
                    if (std::fabs(step) < 1e-9f)
                    {
                        miss = std::fabs(start) > half;
                        continue;
                    }
                    float t0 = (-half - start) / step, t1 = (half - start) / step;
                    if (t0 > t1) std::swap(t0, t1);
                    enter = std::max(enter, t0);
                    leave = std::min(leave, t1);
                    miss = enter > leave;
                }
                if (!miss) best = std::max(best, from - enter);
            }
            return best;
        }

        // The highest ground under a disc of the radius at (x, z), no higher
        // than from.
        float Under(float x, float z, float radius, float from) const
        {
            float best = Down(x, z, from);
            for (int ring = 1; ring <= 2; ++ring)
                for (int n = 0; n < 16; ++n)
                {
                    const float angle = 6.2831853f * static_cast<float>(n) / 16.0f;
                    const float r = radius * static_cast<float>(ring) / 2.0f;
                    best = std::max(best, Down(x + r * std::cos(angle), z + r * std::sin(angle), from));
                }
            return best;
        }

    private:
        struct Frame
        {
            Vec3 centre;
            Vec3 half;
            Vec3 axes[3];
        };
        static Vec3 Normal(const Vec3& v)
        {
            const float length = v.Length();
            return length > 0.0f ? v / length : v;
        }
        std::vector<Frame> frames;
    };

    // Adds a quad (corners in order round it, facing the way they turn) to
    // the surface as a grid of cells no longer than cell on either side.
    inline void AddGrid(Surface* surface, const CourseQuad& quad, float cell)
    {
        const int nu = std::max(1, static_cast<int>(std::ceil((quad[1] - quad[0]).Length() / cell - 1e-4f)));
        const int nv = std::max(1, static_cast<int>(std::ceil((quad[3] - quad[0]).Length() / cell - 1e-4f)));
        const int base = surface->CountVertices();
        for (int j = 0; j <= nv; ++j)
            for (int i = 0; i <= nu; ++i)
            {
                const float u = static_cast<float>(i) / static_cast<float>(nu);
                const float v = static_cast<float>(j) / static_cast<float>(nv);
                const Vec3 p = (quad[0] * (1.0f - u) + quad[1] * u) * (1.0f - v) + (quad[3] * (1.0f - u) + quad[2] * u) * v;
                surface->AddVertex(p.x, p.y, p.z);
            }
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i)
            {
                const int v0 = base + j * (nu + 1) + i, v1 = v0 + 1, v2 = v0 + nu + 2, v3 = v0 + nu + 1;
                surface->AddTriangle(v0, v1, v2);
                surface->AddTriangle(v0, v2, v3);
            }
    }

    // Makes the static ground of the boxes in the current world; the
    // entities made go into made, when given. A mesh is made of the quads
    // instead, when there are any.
    inline void BuildCourse(const std::vector<CourseBox>& boxes, GroundKind kind, std::vector<Entity*>* made = nullptr,
                            const std::vector<CourseQuad>& quads = {})
    {
        if (kind == GroundKind::Primitive || kind == GroundKind::Brush)
        {
            for (const CourseBox& box : boxes)
            {
                Entity* entity = nullptr;
                if (kind == GroundKind::Brush)
                {
                    entity = Brush::Box(box.size.x, box.size.y, box.size.z);
                }
                else
                {
                    Pivot* pivot = Pivot::Create();
                    Shape* shape = Shape::Box(0, 0, 0, 0, 0, 0, box.size.x, box.size.y, box.size.z);
                    pivot->SetShape(shape);
                    shape->Release();
                    entity = pivot;
                }
                entity->SetRotation(box.pitch, box.yaw, box.roll);
                entity->SetPosition(box.centre);
                if (made) made->push_back(entity);
            }
            return;
        }
        // One model of every box's faces, each face a grid of quads no
        // larger than the cell (the coarse mesh: one quad a face).
        const float cell = kind == GroundKind::FineMesh ? 0.5f : std::numeric_limits<float>::max();
        const CourseGeometry geometry(boxes);
        Model* model = Model::Create();
        Surface* surface = model->AddSurface();
        for (const CourseQuad& quad : quads) AddGrid(surface, quad, cell);
        for (size_t b = 0; b < geometry.Count() && quads.empty(); ++b)
        {
            // Each face: the axis it faces along, its sign, and its two
            // other axes in an order that makes it face outwards.
            for (int axis = 0; axis < 3; ++axis)
                for (float sign : {-1.0f, 1.0f})
                {
                    const int a = (axis + 1) % 3, c = (axis + 2) % 3;
                    const int first = sign > 0 ? a : c, second = sign > 0 ? c : a;
                    CourseQuad quad;
                    const float us[4] = {-1, 1, 1, -1}, vs[4] = {-1, -1, 1, 1};
                    for (int k = 0; k < 4; ++k)
                    {
                        float coords[3];
                        coords[axis] = sign;
                        coords[first] = us[k];
                        coords[second] = vs[k];
                        quad[k] = geometry.Point(b, coords[0], coords[1], coords[2]);
                    }
                    AddGrid(surface, quad, cell);
                }
        }
        model->BuildPolyMeshShape();
        if (made) made->push_back(model);
    }

    // Walks a default character (mass 1) through the case at the frame rate
    // (0: irregular frames) in a new world of the current drivers, on a game
    // clock the caller keeps: each frame moves clock by its length and is
    // then run. The world is released at the end.
    inline CourseWalk WalkCourse(const CourseCase& course, GroundKind kind, int fps, int& clock)
    {
        World* world = World::Create();
        World::SetCurrent(world);
        Time::Reset();
        Time::Update();
        BuildCourse(course.boxes, kind, nullptr, course.quads);
        const CourseGeometry geometry(course.boxes);
        Pivot* pivot = Pivot::Create();
        pivot->SetPosition(course.start);
        pivot->SetMass(1);
        pivot->SetPhysicsMode(Entity::CharacterPhysics);
        CharacterController* controller = pivot->charactercontroller;
        const float radius = controller->GetRadius();
        CourseWalk walk;
        int elapsed = 0;
        bool jumped = false;
        Vec3 last = course.start;
        int still = 0;
        int steps = world->simulation ? world->simulation->stepcounter : 0;
        int frame = 0;
        // The fastest input so far: the character slows down from it.
        float fastestinput = 0.0f;
        for (int length : FrameLengths(fps, course.seconds))
        {
            ++frame;
            float jump = 0.0f;
            if (course.jumpat >= 0.0f && !jumped && elapsed >= static_cast<int>(course.jumpat * 1000.0f))
            {
                jump = course.jump;
                jumped = true;
            }
            float heading = course.heading, speed = course.speed;
            if (course.steer) course.steer(controller->matrix.GetTranslation(), heading, speed);
            pivot->SetInput(heading, speed, 0.0f, jump, false, 1.0f);
            fastestinput = std::max(fastestinput, std::fabs(speed));
            elapsed += length;
            clock += length;
            Time::Update();
            world->Update();
            const Vec3 p = controller->matrix.GetTranslation();
            walk.highestfeet = std::max(walk.highestfeet, p.y);
            // Inside static ground: the feet (a hundredth up) or the middle
            // of the cylinder.
            const float depth = std::max(geometry.Depth(p + Vec3(0.0f, 0.01f, 0.0f)),
                                         geometry.Depth(p + Vec3(0.0f, controller->GetHeight() * 0.5f, 0.0f)));
            if (depth > 0.0f)
            {
                if (!walk.below++) walk.belowframe = frame;
                walk.deepest = std::max(walk.deepest, depth);
            }
            // In the air without moving up or down for a tenth of a second.
            const bool airborne = pivot->GetAirborne();
            still = airborne && std::fabs(p.y - last.y) < 1e-4f ? still + length : 0;
            if (still >= 100)
            {
                if (!walk.hung++) walk.hungframe = frame;
            }
            // Along the ground no faster than its input (a little over, for
            // the library's tolerances) and what the frame's fall gives (a
            // slide down a slope too steep to stand on).
            const int now = world->simulation ? world->simulation->stepcounter : steps;
            const float along = std::hypot(p.x - last.x, p.z - last.z);
            if (now > steps && frame > 1)
            {
                walk.fastest = std::max(walk.fastest, along * 60.0f / static_cast<float>(now - steps));
                if (along > static_cast<float>(now - steps) * fastestinput / 60.0f * 1.02f + std::fabs(p.y - last.y) + 0.005f)
                {
                    if (!walk.fast++) walk.fastframe = frame;
                }
            }
            steps = now;
            last = p;
            // Standing with nothing under it: no surface under its disc
            // (and a little round it) within 0.05 below the feet.
            if (!airborne && frame > 1)
            {
                const float under = geometry.Under(p.x, p.z, radius + 0.02f, p.y + 0.02f);
                if (!(under >= p.y - 0.05f))
                {
                    if (!walk.floating++) walk.floatingframe = frame;
                }
            }
        }
        walk.end = controller->matrix.GetTranslation();
        walk.airborne = pivot->GetAirborne();
        world->Release();
        return walk;
    }

    // Whether the walk ended as the case expects; what it did otherwise.
    inline bool Expected(const CourseCase& course, const CourseWalk& walk, std::string& why)
    {
        std::ostringstream out;
        const Vec3& e = walk.end;
        const bool onfloor = std::fabs(e.y) < 0.03f;
        // A ramp's top is anywhere up it.
        const bool ontop = course.top < 0.0f ? e.y > 0.5f : std::fabs(e.y - course.top) < 0.03f;
        const bool infront = e.Dot(course.forward) < course.front - 0.3f;
        const bool past = e.Dot(course.forward) > course.front + 0.3f;
        bool ok = true;
        switch (course.outcome)
        {
        case Outcome::Top: ok = ontop && past; break;
        case Outcome::Floor: ok = onfloor && infront; break;
        case Outcome::Either: ok = (onfloor && infront) || (ontop && past); break;
        case Outcome::Beyond: ok = onfloor && past; break;
        case Outcome::Reached: ok = std::fabs(walk.highestfeet - course.top) < 0.03f; break;
        }
        if (course.outcome != Outcome::Reached) ok = ok && !walk.airborne;
        if (!ok)
            out << "ended at " << e.x << " " << e.y << " " << e.z << (walk.airborne ? " airborne" : "") << ", highest feet "
                << walk.highestfeet << "; ";
        if (walk.below)
            out << "inside static ground in " << walk.below << " frames from frame " << walk.belowframe << " (deepest "
                << walk.deepest << "); ";
        if (walk.hung) out << "held in the air in " << walk.hung << " frames from frame " << walk.hungframe << "; ";
        if (walk.floating)
            out << "standing over nothing in " << walk.floating << " frames from frame " << walk.floatingframe << "; ";
        if (walk.fast)
            out << "faster than its input in " << walk.fast << " frames from frame " << walk.fastframe << " (up to "
                << walk.fastest << " units a second); ";
        why = out.str();
        return ok && !walk.below && !walk.hung && !walk.floating && !walk.fast;
    }

    // The course. A floor (top at 0) under every case; the character walks
    // along +z (heading 0) from in front of the obstacle at z = 1.
    inline std::vector<CourseCase> CharacterCourse(bool full)
    {
        std::vector<CourseCase> cases;
        const CourseBox floor{Vec3(0, -0.5f, 4), Vec3(16, 1, 24)};
        auto add = [&](CourseCase c) {
            c.boxes.insert(c.boxes.begin(), floor);
            cases.push_back(c);
        };
        auto number = [](float value) {
            std::ostringstream out;
            out << value;
            return out.str();
        };
        // Steps, head-on and met at 30 degrees (sliding along the riser
        // where it is too high); 0.51 is the step height and its tolerance.
        const float steps[] = {0.2f, 0.35f, 0.49f, 0.51f, 0.52f, 0.55f, 0.7f};
        for (float h : steps)
        {
            const Outcome outcome = h < 0.505f ? Outcome::Top : h < 0.515f ? Outcome::Either : Outcome::Floor;
            CourseCase c;
            c.name = "step " + number(h) + " head-on";
            c.boxes = {{Vec3(0, h / 2, 6.5f), Vec3(14, h, 11)}};
            c.start = Vec3(0, 0, -1);
            c.outcome = outcome;
            c.top = h;
            add(c);
            const int offsets = full ? 8 : 1;
            for (int k = 0; k < offsets; ++k)
            {
                c.name = "step " + number(h) + " at 30 degrees, offset " + std::to_string(k);
                c.start = Vec3(-4, 0, -0.5f - 0.0123f * static_cast<float>(k));
                c.heading = 30.0f;
                add(c);
            }
        }
        // A step and the ways across the course it is met: head-on, and at
        // 30 degrees from a start offset (sliding along the riser where it
        // is too high).
        auto both = [&](CourseCase c, int offsets) {
            add(c);
            const std::string name = c.name;
            for (int k = 0; k < offsets; ++k)
            {
                c.name = name + " at 30 degrees, offset " + std::to_string(k);
                c.start = Vec3(-4, 0, -0.5f - 0.0123f * static_cast<float>(k));
                c.heading = 30.0f;
                add(c);
            }
        };
        // Steps whose riser is a face too steep to stand on but not upright,
        // rising from z = 1: within the step height they are climbed as a
        // step, whatever the riser's angle; higher, not.
        for (float degrees : {60.0f, 75.0f})
            for (float h : {0.3f, 0.5f, 0.55f})
            {
                if (!full && h == 0.3f) continue;
                const float run = h / std::tan(degrees / 57.2957795f);
                CourseCase c;
                c.name = "step " + number(h) + " with a riser of " + number(degrees) + " degrees";
                c.boxes = {{Vec3(0, h / 2, 6.5f + run / 2), Vec3(14, h, 11 - run)}, Slab(1, 0, 1 + run, h, 14, 0.3f)};
                c.start = Vec3(0, 0, -1);
                c.outcome = h < 0.505f ? Outcome::Top : Outcome::Floor;
                c.top = h;
                both(c, full ? 4 : 1);
            }
        // Steps with an upright riser whose top edge is bevelled (0.1 at 45
        // or 60 degrees) or rounded (two facets, a radius of 0.1). Of 0.55,
        // a bevel of 45 degrees is walkable (a step of 0.45 onto a slope the
        // character may climb); one of 60 is part of a riser too high.
        for (float h : {0.5f, 0.55f})
            for (const char* nosing : {"45", "60", "rounded"})
            {
                const std::string kind = nosing;
                if (h == 0.55f && (kind == "rounded" || (!full && kind == "45"))) continue;
                const float r = 0.1f;
                CourseCase c;
                c.name = "step " + number(h) + " with a nosing " + (kind == "rounded" ? kind : "bevelled at " + kind);
                const float bevel = kind == "60" ? r / std::tan(60.0f / 57.2957795f) : r;
                c.boxes = {{Vec3(0, (h - r) / 2, 6.5f), Vec3(14, h - r, 11)},
                           {Vec3(0, h / 2, 6.5f + bevel / 2), Vec3(14, h, 11 - bevel)}};
                if (kind == "rounded")
                {
                    const float side = r * 0.70710678f;
                    c.boxes.push_back(Slab(1, h - r, 1 + r - side, h - r + side, 14, 0.1f));
                    c.boxes.push_back(Slab(1 + r - side, h - r + side, 1 + r, h, 14, 0.1f));
                }
                else
                {
                    c.boxes.push_back(Slab(1, h - r, 1 + bevel, h, 14, 0.1f));
                }
                c.start = Vec3(0, 0, -1);
                c.outcome = h < 0.505f || kind == "45" ? Outcome::Top : Outcome::Floor;
                c.top = h;
                both(c, full ? 2 : 0);
            }
        // Stairs of three steps whose risers lean back under a nosing 0.03
        // deep (a tread 0.04 thick over the riser's top): the nosing is met
        // first, the riser's foot is under the character.
        for (float rise : {0.18f, 0.45f})
        {
            const float going = 0.3f, nosing = 0.03f, tread = 0.04f, end = 12.0f;
            CourseCase c;
            c.name = "stairs rising " + number(rise) + " with risers under a nosing";
            for (int k = 0; k < 3; ++k)
            {
                const float front = 1 + going * static_cast<float>(k), top = rise * static_cast<float>(k + 1);
                const float core = front + nosing + 0.02f;
                c.boxes.push_back({Vec3(0, top / 2, (core + end) / 2), Vec3(14, top, end - core)});
                c.boxes.push_back({Vec3(0, top - tread / 2, (front + end) / 2), Vec3(14, tread, end - front)});
                c.boxes.push_back(Slab(front + nosing, top - rise, front, top - tread, 14, 0.1f));
            }
            c.start = Vec3(0, 0, -1);
            c.outcome = Outcome::Top;
            c.top = 3 * rise;
            both(c, full ? 2 : (rise > 0.3f ? 1 : 0));
        }
        // Floating ledges 0.3 deep: too high to step onto, too low to pass
        // under.
        for (float under : {0.2f, 0.35f, 0.5f})
            for (float top : {0.6f, 0.8f, 1.0f, 1.2f})
            {
                if (!full && !(under == 0.5f || top == 0.6f || top == 1.2f)) continue;
                CourseCase c;
                c.name = "ledge " + number(under) + " to " + number(top);
                c.boxes = {{Vec3(0, (under + top) / 2, 1.15f), Vec3(6, top - under, 0.3f)}};
                c.start = Vec3(0.1f, 0, -1);
                add(c);
            }
        // A wall 0.3 thick with a window 1.2 wide over a sill 0.463 high:
        // too low an opening stops the character at the wall; a high one
        // lets it step onto the sill and through.
        for (float opening : {1.28f, 2.0f})
        {
            const float sill = 0.463f, lintel = sill + opening;
            CourseCase c;
            c.name = "sill with an opening of " + number(opening);
            c.boxes = {{Vec3(-1.8f, 1.5f, 1.15f), Vec3(2.4f, 3, 0.3f)},
                       {Vec3(1.8f, 1.5f, 1.15f), Vec3(2.4f, 3, 0.3f)},
                       {Vec3(0, sill / 2, 1.15f), Vec3(1.2f, sill, 0.3f)},
                       {Vec3(0, (lintel + 3) / 2, 1.15f), Vec3(1.2f, 3 - lintel, 0.3f)}};
            c.start = Vec3(0, 0, -1);
            c.outcome = opening >= 1.9f ? Outcome::Beyond : Outcome::Floor;
            c.front = 1.3f;
            add(c);
        }
        // Walking into a ledge, then jumping (the feet rise about 0.73):
        // one whose top is within the step height of the feet at the top of
        // the jump is stepped onto; a higher one sends the character back
        // down, never holds it against its side.
        for (float top : {0.8f, 0.9f, 1.0f, 1.1f, 1.2f, 1.3f})
        {
            if (!full && (top == 0.9f || top == 1.1f)) continue;
            CourseCase c;
            c.name = "jump into a ledge " + number(top);
            c.boxes = {{Vec3(0, top / 2, 3), Vec3(4, top, 4)}};
            c.start = Vec3(0, 0, 0);
            c.speed = 2.0f;
            c.jumpat = 1.0f;
            c.jump = 6.0f;
            c.outcome = top <= 1.1f ? Outcome::Top : top <= 1.2f ? Outcome::Either : Outcome::Floor;
            c.top = top;
            add(c);
        }
        // Ramps rising from z = 1: walkable up to the slope limit (45.1).
        for (float degrees : {20.0f, 40.0f, 44.0f, 46.0f, 50.0f})
        {
            const float a = degrees / 57.2957795f;
            const float length = 10.4f, middle = 5.2f;
            // The top face runs through (y 0, z 1) and rises along +z.
            const float pitch = Turned(-degrees, 0.0f).j.z < 0.0f ? -degrees : degrees;
            const Vec3 up = Turned(pitch, 0.0f).j.xyz();
            const Vec3 onface(0, middle * std::sin(a), 1 + middle * std::cos(a));
            CourseCase c;
            c.name = "ramp " + number(degrees);
            c.boxes = {{onface - up * 0.5f, Vec3(6, 1, length), pitch}};
            c.start = Vec3(0, 0, -1);
            c.speed = 2.0f;
            c.outcome = degrees < 45.0f ? Outcome::Top : Outcome::Floor;
            c.top = -1.0f;
            add(c);
        }
        // Creases along z: two slopes meeting at x = 0, walkable and too
        // steep; the character stands in them, held by both faces, and
        // walks along.
        for (float degrees : {30.0f, 60.0f})
        {
            const float a = degrees / 57.2957795f;
            const float width = 3.0f;
            CourseCase c;
            c.name = "crease of " + number(degrees) + " degrees";
            for (float side : {-1.0f, 1.0f})
            {
                // Each slope's top face runs from the crease line up and
                // out, facing in.
                const float roll = Turned(0.0f, degrees).j.x * side < 0.0f ? degrees : -degrees;
                const Vec3 up = Turned(0.0f, roll).j.xyz();
                const Vec3 onface(side * width / 2 * std::cos(a), width / 2 * std::sin(a), 5);
                c.boxes.push_back({onface - up * 0.5f, Vec3(width, 1, 14), 0.0f, roll});
            }
            c.start = Vec3(0, 0.4f * std::tan(a) + 0.05f, -1);
            c.outcome = Outcome::Top;
            c.front = -1.0f;
            c.top = 0.4f * std::tan(a);
            add(c);
        }
        // A trench 0.6 wide and 1 deep across the way: the character is
        // wider and crosses on its rims.
        {
            CourseCase c;
            c.name = "trench 0.6 wide";
            c.boxes = {{Vec3(0, -0.5f, 10.3f), Vec3(16, 1, 15.4f)}, {Vec3(0, -1.5f, 4), Vec3(16, 1, 24)}};
            c.start = Vec3(0, 0, -1);
            c.outcome = Outcome::Beyond;
            c.front = 2.3f;
            cases.push_back(c);
            // Its near floor ends at z = 2 (the shared floor would fill the
            // trench): replace it.
            cases.back().boxes.insert(cases.back().boxes.begin(), CourseBox{Vec3(0, -0.5f, -3), Vec3(16, 1, 10)});
        }
        return cases;
    }
}
