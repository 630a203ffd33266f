/*
 * Runs one particle of an emitter from spawn to expiry and writes it as a quad into its own block
 * of four vertices in the emitter's surface. Age drives it: zero or below means waiting, between
 * zero and the emitter's duration alive, beyond that expired. Move advances one step and, for a
 * looping emitter, calls Reset to spawn the particle again; Reset takes the starting point from
 * GetSpawnPosition. UpdateQuad turns position, colour and age into vertices, and relies on the
 * previous position stored by Move when the quad is turned by its motion.
 */
#include "geometry/Particle.h"

#include "foundation/math/Mat4.h"
#include "foundation/math/Math.h"
#include "geometry/Emitter.h"
#include "foundation/Bank.h"
#include "geometry/Surface.h"
#include "geometry/VertexArray.h"
#include "graphics/Material.h"
#include "scene/Camera.h"
#include "scene/Transform.h"

#include <cmath>
#include <cstring>

namespace Quorvane
{
    namespace
    {
        const float Step = static_cast<float>(Particle::StepMillisecs);

        float R(float lo, float hi) { return Math::RandomFloat(lo, hi); }

        // Four (u, v) pairs from vertex base on: the first through the
        // surface (which makes the array when needed and keeps its flags),
        // the other three as one block write.
        void WriteTexCoords(Surface* surface, int base, int set, const float* uv)
        {
            surface->SetVertexTexCoords(base, uv[0], uv[1], set);
            // A coordinate pair takes 8 bytes, so with base 4 the other three pairs start at byte
            // 40 and fill 24 bytes.
            if (VertexArray* array = surface->texcoords[set]) array->data->PokeBytes(8 * (base + 1), uv + 2, 24);
            else
            {
                for (int k = 1; k < 4; ++k) surface->SetVertexTexCoords(base + k, uv[2 * k], uv[2 * k + 1], set);
            }
        }

        // The rotation rows of Mat4::AlignToVector(f, 2) for a unit or zero
        // f, without its trigonometry: z along f, x level (no y part), y the
        // remaining axis pointing up. A zero f gives the identity, a vertical
        // one keeps x along the world x axis.
        void FacingBasis(const Vec3& f, Vec3& x, Vec3& y, Vec3& z)
        {
            const float level = std::sqrt(f.x * f.x + f.z * f.z);
            if (level == 0.0f)
            {
                x = Vec3(1.0f, 0.0f, 0.0f);
                if (f.y == 0.0f)
                {
                    y = Vec3(0.0f, 1.0f, 0.0f);
                    z = Vec3(0.0f, 0.0f, 1.0f);
                    return;
                }
                y = Vec3(0.0f, 0.0f, -f.y);
                z = Vec3(0.0f, f.y, 0.0f);
                return;
            }
            x = Vec3(f.z / level, 0.0f, -f.x / level);
            // This is the cross product of z and x, so it has unit length already. For f = (0.6,
            // 0, 0.8), x is (0.8, 0, -0.6) and y is (0, 1, 0).
            y = Vec3(-f.x * f.y / level, level, -f.z * f.y / level);
            z = f;
        }
    }

    void Particle::Reset()
    {
        Emitter* e = emitter;
        if (!e) return;
        // The order of the random draws is fixed, so a seeded generator
        // gives the same particles.
        const Vec3& spread = e->velocity[1];
        velocity = e->velocity[0];
        // The spread is the full width of the range: a spread of 4 draws from -2 to 2.
        velocity.x += R(-spread.x / 2.0f, spread.x / 2.0f);
        velocity.y += R(-spread.y / 2.0f, spread.y / 2.0f);
        velocity.z += R(-spread.z / 2.0f, spread.z / 2.0f);
        color = e->particleColorHSV[0];
        GetSpawnPosition();
        position = spawnPosition;
        // Keeps the jump from the old place to the new one from being read as motion when the quad
        // is turned by velocity.
        previousPosition = position;
        if (age > 0.0f)
        {
            // An expired particle waits until its turn comes again, less the
            // time it lived while the emitter was paused.
            const int quantity = e->releaseQuantity > 0 ? e->releaseQuantity : 1;
            // A round of releases lasts particleCount * interval / quantity, and the wait is that
            // time less the duration. With 20 particles, 100 ms, a quantity of 1 and a duration of
            // 1000, age becomes -1000, a wait of one second. With 5 particles the result of 500 is
            // cut to 0 below, and the particle is released without a wait.
            age = static_cast<float>(e->duration) -
                  static_cast<float>(e->particleCount) * e->interval / static_cast<float>(quantity) - pausedTime;
            if (age > 0.0f) age = 0.0f;
            pausedTime = 0.0f;
        }
        const float t = e->duration != 0 ? age / static_cast<float>(e->duration) : 0.0f;
        color.w = e->GetAlphaAtTime(t);
        size = e->GetScaleAtTime(t) / 10.0f;
        if (!e->rotationByVelocityMode) rotation = 0.0f;
        // Comes after the draws, since start velocity and spread are given along the emitter's own
        // axes; turning the sum brings both into world space.
        velocity = Transform::Vector(velocity, e, nullptr);
    }

    void Particle::GetSpawnPosition()
    {
        Emitter* e = emitter;
        spawnPosition = Vec3(0.0f);
        if (!e) return;
        const Vec3& v = e->emissionVolume;
        Vec3 p(0.0f);
        if (v.x != 0.0f || v.y != 0.0f || v.z != 0.0f)
        {
            switch (e->emissionShape)
            {
            case 0:
            {
                // Separate statements fix the order of the draws, which C++ leaves open for
                // function arguments.
                const float z = R(-v.z, v.z);
                const float y = R(-v.y, v.y);
                const float x = R(-v.x, v.x);
                p = Vec3(x, y, z);
                break;
            }
            case 1:
            {
                const float a = R(0.0f, 360.0f);
                const float b = R(0.0f, 360.0f);
                // The three factors form a unit vector, so the point lies on the surface of an
                // ellipsoid with the radii v.
                p = Vec3(v.x * Math::Cos(a) * Math::Cos(b), v.y * Math::Cos(a) * Math::Sin(b), v.z * Math::Sin(a));
                break;
            }
            case 2:
            {
                const float a = R(0.0f, 360.0f);
                const float b = R(0.0f, 360.0f);
                const float y = R(-v.y, v.y);
                // The cosine of a scales the radius, so the points fill an elliptic cylinder; case
                // 3 leaves it out and stays on the wall.
                p = Vec3(v.x * Math::Cos(a) * Math::Cos(b), y, v.z * Math::Cos(a) * Math::Sin(b));
                break;
            }
            case 3:
            {
                // The result is dropped but the generator moves on. Without this call a seeded run
                // would give different particles from here on.
                R(0.0f, 360.0f);
                const float b = R(0.0f, 360.0f);
                const float y = R(-v.y, v.y);
                p = Vec3(v.x * Math::Sin(b), y, v.z * Math::Cos(b));
                break;
            }
            case 4:
            {
                const float a = R(0.0f, 360.0f);
                const float b = R(0.0f, 360.0f);
                // A torus: v.x is the radius of the ring, v.z and v.y are the half width and half
                // height of the tube. With v.x = 5 and v.z = 1 this runs from 4 to 6.
                const float ring = v.x + v.z * Math::Cos(b);
                p = Vec3(ring * Math::Cos(a), v.y * Math::Sin(b), ring * Math::Sin(a));
                break;
            }
            case 5:
            {
                // One factor scales both height and radius, so the points lie on a cone with its
                // tip at the emitter, reaching full radius at -v.y.
                const float r = R(-1.0f, 0.0f);
                const float b = R(0.0f, 360.0f);
                p = Vec3(r * v.x * Math::Sin(b), r * v.y, r * v.z * Math::Cos(b));
                break;
            }
            default:
                break;
            }
        }
        // Kept in the emitter's space, so that UpdateSpawnPosition can place the same point again
        // after the emitter has moved or turned.
        spawnOffset = p;
        spawnPosition = Transform::Vector(p, e, nullptr) + e->GetPosition(true);
    }

    void Particle::UpdateSpawnPosition()
    {
        if (!emitter || age > 0.0f) return;
        spawnPosition = Transform::Vector(spawnOffset, emitter, nullptr) + emitter->GetPosition(true);
        position = spawnPosition;
    }

    void Particle::Move()
    {
        Emitter* e = emitter;
        if (!e) return;
        const float life = static_cast<float>(e->duration);
        previousPosition = position;
        bool respawned = false;
        // Without looping the age just goes on growing, and UpdateQuad keeps the particle hidden.
        if (age > life && e->loopMode)
        {
            Reset();
            respawned = true;
        }
        if (!respawned && age > 0.0f && age < life)
        {
            const float t = age / life;
            // Velocity changes first, so the position already uses the new value. A velocity of 60
            // moves the particle 1 unit per step.
            velocity += e->acceleration / 60.0f;
            position += velocity / 60.0f;
            const Vec4& c0 = e->particleColorHSV[0];
            const Vec4& c1 = e->particleColorHSV[1];
            color.y = Math::Lerp(c0.y, c1.y, t);
            color.z = Math::Lerp(c0.z, c1.z, t);
            // The hue goes the short way round the circle.
            const float h0 = c0.x;
            const float h1 = c1.x;
            const float d = h1 - h0;
            float hue;
            // From 350 to 10 d is -340, so the hue runs from 350 to 370; at t = 0.75 it is 365,
            // which wraps to 5 below.
            if (std::fabs(d) < 180.0f) hue = Math::Lerp(h0, h1, t);
            else if (d < 0.0f) hue = Math::Lerp(h0, h1 + 360.0f, t);
            else hue = Math::Lerp(h0 + 360.0f, h1, t);
            if (hue > 360.0f) hue = static_cast<float>(Math::Mod(hue, 360.0));
            color.x = hue;
            color.w = e->GetAlphaAtTime(t);
            // The speed is in degrees per second: 90 over a life of 2000 ms ends at 180 degrees.
            if (!e->rotationByVelocityMode)
                rotation = Math::Lerp(0.0f, life * e->rotationSpeed / 1000.0f, t);
        }
        // A paused emitter holds back its waiting particles while the released ones go on ageing.
        // The time they spend so is collected for Reset, which adds it to their next wait.
        if (!e->paused || age > 0.0f) age += Step;
        if (e->paused && age > 0.0f) pausedTime += Step;
    }

    void Particle::UpdateQuad(Camera* camera) { UpdateQuad(camera ? camera->GetPosition(true) : Vec3(0.0f)); }

    void Particle::UpdateQuad(const Vec3& eye)
    {
        Emitter* e = emitter;
        if (!e) return;
        Surface* surface = e->surface;
        const float life = static_cast<float>(e->duration);
        const float t = life != 0.0f ? age / life : 0.0f;
        size = e->GetScaleAtTime(t) / 10.0f;
        const Vec3 scale = e->scale;
        const float w = size * scale.x * e->maxScale;
        const float h = size * scale.y * e->maxScale;

        Vec3 facing(0.0f);
        switch (e->viewMode)
        {
        case 0: facing = (position - eye).Normalize(); break;
        // The eye is taken at the particle's own height, so the quad turns about the vertical only
        // and stays upright.
        case 1: facing = (position - Vec3(eye.x, position.y, eye.z)).Normalize(); break;
        case 2: facing = e->facingDirection.Normalize(); break;
        default: break;
        }
        Vec3 ax, ay, az;
        FacingBasis(facing, ax, ay, az);

        if (e->rotationByVelocityMode)
        {
            // The last step's motion in the quad's own axes (the rows are
            // orthonormal, so their dot products undo the turn).
            const Vec3 d = position - previousPosition;
            const Vec3 local = Vec3(d.Dot(ax), d.Dot(ay), d.Dot(az)).Normalize();
            // The angle from the quad's x axis to the motion: moving straight along its y axis
            // gives 90 degrees.
            rotation = Math::ATan2(local.y, local.x);
        }
        if (!surface) return;
        const int base = 4 * index;
        if (age <= 0.0f || age >= life)
        {
            // Four equal points span no area, so nothing is drawn, while the vertex block stays in
            // place for the next life.
            for (int k = 0; k < 4; ++k) surface->SetVertexPosition(base + k, 0.0f, 0.0f, 0.0f);
            return;
        }

        const float c = rotation == 0.0f ? 1.0f : Math::Cos(rotation);
        const float s = rotation == 0.0f ? 0.0f : Math::Sin(rotation);
        static const float corners[4][2] = {{1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}, {-1.0f, 1.0f}};
        float quad[12];
        for (int k = 0; k < 4; ++k)
        {
            const float x = corners[k][0] * w;
            const float y = corners[k][1] * h;
            const float rx = x * c - y * s;
            const float ry = x * s + y * c;
            quad[3 * k + 0] = position.x + ax.x * rx + ay.x * ry;
            quad[3 * k + 1] = position.y + ax.y * rx + ay.y * ry;
            quad[3 * k + 2] = position.z + ax.z * rx + ay.z * ry;
        }
        // The first corner goes through the surface, which keeps its bounds
        // and picking flags; the other three are one block write.
        surface->SetVertexPosition(base, quad[0], quad[1], quad[2]);
        surface->positions->data->PokeBytes(12 * (base + 1), quad + 3, 36);

        const Vec3 rgb = Emitter::HSVToRGB(color.x, color.y, color.z);
        surface->SetVertexColor(base, rgb.x, rgb.y, rgb.z, color.w);
        if (VertexArray* colours = surface->colors)
        {
            unsigned char bytes[16];
            // Reads back the colour as the surface stored it for the first vertex and copies those
            // 4 bytes to the others, so that the conversion is done once and the four match.
            colours->data->PeekBytes(4 * base, bytes, 4);
            for (int k = 1; k < 4; ++k) std::memcpy(bytes + 4 * k, bytes, 4);
            colours->data->PokeBytes(4 * base + 4, bytes + 4, 12);
        }

        const int columns = e->animationColumns > 0 ? e->animationColumns : 1;
        const int rows = e->animationRows > 0 ? e->animationRows : 1;
        static const float plain[4][2] = {{1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}};
        if (columns == 1 && rows == 1)
        {
            WriteTexCoords(surface, base, 0, &plain[0][0]);
            WriteTexCoords(surface, base, 1, &plain[0][0]);
            return;
        }
        const float C = static_cast<float>(columns);
        const float Rw = static_cast<float>(rows);
        const int cycles = e->animationCycles > 0 ? e->animationCycles : 1;
        const float Y = static_cast<float>(cycles);
        const float f = Y * age / life;
        // For 4 columns, 2 rows, one cycle, a duration of 800 and an age of 550, f is 0.6875 and f
        // * 8 is 5.5, so col is 1 and row, from 1.375, is 1.
        const int col = static_cast<int>(Math::Mod(f * Rw * C, C));
        // After the first cycle the row starts again from the top. The row
        // is wrapped before it becomes an int: many rows times many cycles
        // go beyond what an int holds.
        const auto wraprow = [&](double cycles) {
            return static_cast<int>(std::fmod(std::floor(cycles * Rw), static_cast<double>(rows)));
        };
        const int row = wraprow(f);
        const auto cell = [&](int set, int cx, int cy) {
            const float u0 = cx / C, u1 = (cx + 1) / C, v0 = cy / Rw, v1 = (cy + 1) / Rw;
            const float uv[8] = {u1, v0, u1, v1, u0, v1, u0, v0};
            WriteTexCoords(surface, base, set, uv);
        };
        cell(0, col, row);
        // The normal's x carries how far the current cell's time has run, for
        // a shader that blends into the next cell.
        const float T = life / (Rw * C * Y);
        Material* material = surface->GetMaterial();
        if (material && material->GetShader(0))
        {
            // In the same example a cell lasts T = 800 / 8 = 100 ms, so an age of 550 gives a
            // progress of 0.5.
            const float progress = static_cast<float>(Math::Mod(age, T) / T);
            for (int k = 0; k < 4; ++k) surface->SetVertexNormal(base + k, progress, 0.0f, 0.0f);
        }
        int nextcol = col, nextrow = row;
        // With a single cycle the last cell has no successor and is paired with itself; with more
        // cycles the first cell follows it. Otherwise the column steps on with wrap-around, and
        // the row is read one cell time ahead, so it changes when the column wraps.
        if (!(col == columns - 1 && row == rows - 1 && cycles <= 1))
        {
            nextcol = static_cast<int>(Math::Mod(col + 1, C));
            nextrow = wraprow((age + T) * Y / life);
        }
        cell(1, nextcol, nextrow);
    }
}
