// The emitter's simulation: reset and release schedule, the fixed step,
// curves over the particle life and the colour conversions.

#include "foundation/math/Math.h"
#include "geometry/Emitter.h"
#include "geometry/Surface.h"
#include "geometry/VertexArray.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>

namespace Quorvane
{
    namespace
    {
        // Relies on ascending times: the scan stops at the first point later than t and blends
        // from the last one passed. The divisor can't be zero there, since point.x is above t and
        // passed->x is not. With (2/3, 1) and (1, 0) around t = 5/6 the ratio is 0.5 and the
        // result 0.5. Of two points at the same time the later one counts from that moment on.
        float CurveAt(const std::vector<Vec2>& points, float t)
        {
            if (points.empty()) return 1.0f;
            const Vec2* passed = nullptr;
            for (const Vec2& point : points)
            {
                if (point.x <= t)
                {
                    passed = &point;
                    continue;
                }
                if (!passed) return point.y;
                return Math::Lerp(passed->y, point.y, (t - passed->x) / (point.x - passed->x));
            }
            return points.back().y;
        }

        // A draw of the C library generator in [0, bound), widened by 15 bits
        // per further draw while bound exceeds what the draws so far cover.
        std::uint64_t DrawBelow(std::uint64_t bound)
        {
            // The mask keeps 15 bits because the C standard guarantees no more than that from
            // rand. A bound up to 32767 takes one draw; 100000 takes a second one, which gives 30
            // bits. The bound must not be 0, as the result is a remainder.
            std::uint64_t r = static_cast<std::uint64_t>(std::rand() & 0x7FFF);
            std::uint64_t range = 0x7FFF;
            while (bound > range && range < (std::uint64_t(1) << 48))
            {
                r = (r << 15) | static_cast<std::uint64_t>(std::rand() & 0x7FFF);
                range = (range << 15) | 0x7FFF;
            }
            return r % bound;
        }
    }

    void Emitter::Reset()
    {
        if (surface) surface->Clear();
        const int count = particleCount;
        particles.resize(static_cast<size_t>(count));
        aliveFlags.assign(static_cast<size_t>(count), false);
        aliveCount = 0;

        // Each particle gets a vertex block at random, so the drawing order
        // inside the surface differs from the release order.
        std::vector<int> order(static_cast<size_t>(count));
        std::iota(order.begin(), order.end(), 0);
        // A shuffle in place: entry i trades with one at 0 to i, itself included, hence the bound
        // i + 1. The result is still a permutation, so no two particles share a vertex block.
        for (int i = 1; i < count; ++i)
            std::swap(order[i], order[DrawBelow(static_cast<std::uint64_t>(i) + 1)]);

        const int quantity = releaseQuantity > 0 ? releaseQuantity : 1;
        for (int i = 0; i < count; ++i)
        {
            // This writes to a different particle than the one set up below, so the blocks are
            // completely handed out only when the loop has ended.
            particles[order[i]].index = i;
            Particle& particle = particles[i];
            particle.emitter = this;
            // A negative age is the time still to wait. With quantity 2 and interval 300,
            // particles 0 and 1 start at 0, 2 and 3 at -300, 4 and 5 at -600.
            particle.age = -static_cast<float>(std::floor(static_cast<double>(i) / quantity) * interval);
            particle.Reset();
            if (!surface) continue;
            const Vec3 zero(0.0f);
            const Vec4 colour(1.0f, 1.0f, 1.0f, 0.5f);
            // The four corners start on one point and differ only in texture coordinates;
            // UpdateQuads gives them their places before a draw.
            surface->AddVertex(zero, zero, Vec2(1.0f, 0.0f), Vec2(0.0f), colour);
            surface->AddVertex(zero, zero, Vec2(1.0f, 1.0f), Vec2(0.0f), colour);
            surface->AddVertex(zero, zero, Vec2(0.0f, 1.0f), Vec2(0.0f), colour);
            surface->AddVertex(zero, zero, Vec2(0.0f, 0.0f), Vec2(0.0f), colour);
            // Block i covers vertices 4i to 4i + 3, and the two triangles share the diagonal. For
            // i = 3 they are 12, 13, 14 and 14, 15, 12.
            surface->AddTriangle(4 * i, 4 * i + 1, 4 * i + 2);
            surface->AddTriangle(4 * i + 2, 4 * i + 3, 4 * i);
        }
        if (surface && surface->positions) surface->positions->dynamic = true;
    }

    void Emitter::Update()
    {
        updated = true;
        // The box starts as the emitter's world position and takes in every
        // living particle.
        const Vec3 origin = GetPosition(true);
        aabb.min = origin;
        aabb.max = origin;
        // Once the last living particle of a paused emitter is gone, the schedule is rewound, so
        // Play begins with the first release instead of somewhere in the middle. The box stays
        // collapsed at the emitter's position.
        if (paused && aliveCount == 0)
        {
            Reset();
            aabb.Update();
            return;
        }
        bool first = true;
        const float life = static_cast<float>(duration);
        for (size_t i = 0; i < particles.size(); ++i)
        {
            Particle& particle = particles[i];
            particle.Move();
            const float a = particle.age;
            if (a > 0.0f && a < life)
            {
                if (!aliveFlags[i])
                {
                    aliveFlags[i] = true;
                    ++aliveCount;
                }
                const Vec3 extent(particle.size);
                // The first living particle replaces the starting box instead of extending it, so
                // the emitter's own position counts only while nothing is alive.
                if (first)
                {
                    aabb.min = particle.position - extent;
                    aabb.max = particle.position + extent;
                    first = false;
                }
                else
                {
                    aabb.min = Math::Min(aabb.min, particle.position - extent);
                    aabb.max = Math::Max(aabb.max, particle.position + extent);
                }
            }
            else if (a <= 0.0f || a > life)
            {
                // The flag is tested first so that a particle waiting or dead for many steps is
                // subtracted once; aliveCount stays equal to the number of set flags.
                if (aliveFlags[i])
                {
                    aliveFlags[i] = false;
                    --aliveCount;
                }
            }
        }
        aabb.Update();
        InvalidateRecursiveAABB();
        UpdateOctree(false);
    }

    void Emitter::UpdateQuads(const Vec3& eye)
    {
        // Waiting and dead particles are included, because their blocks remain part of the surface
        // that is drawn.
        for (Particle& particle : particles) particle.UpdateQuad(eye);
    }

    float Emitter::GetAlphaAtTime(float time) { return CurveAt(alphaControlPoints, time); }

    float Emitter::GetScaleAtTime(float time) { return CurveAt(scaleControlPoints, time); }

    // The largest channel selects the hue sector and the spread d gives the saturation. (255, 128,
    // 0) has v = 255, m = 0, d = 255 and h = 0.502, so hue 30.1 and saturation 1. Ties fall to the
    // later branches: equal red and green above blue gives h = 1, hue 60.
    Vec3 Emitter::RGBToHSV(float r, float g, float b)
    {
        float v, m, d, h;
        if (g < r && r > b)
        {
            v = r;
            m = std::min(g, b);
            d = r - m;
            h = d != 0.0f ? (g - b) / d : 0.0f;
            // More blue than green makes h negative here: (255, 0, 128) gives -0.502, wrapped to
            // 5.498, hue 329.9.
            h = h - 6.0f * std::floor(h / 6.0f);
        }
        else if (g > b)
        {
            v = g;
            m = std::min(r, b);
            d = g - m;
            h = d != 0.0f ? (b - r) / d + 2.0f : 0.0f;
        }
        else
        {
            v = b;
            m = std::min(r, g);
            d = b - m;
            h = d != 0.0f ? (r - g) / d + 4.0f : 0.0f;
        }
        // Greys have no hue and get 0. Black leaves here too, which keeps d / v from dividing by
        // zero.
        if (d == 0.0f) return Vec3(0.0f, 0.0f, v);
        return Vec3(60.0f * h, d / v, v);
    }

    Vec3 Emitter::HSVToRGB(float h, float s, float v)
    {
        const float c = v * s;
        // Hues outside [0, 360) (a hue lerped up to exactly 360) are the
        // same colours as their wrapped values, not black.
        const float hp = static_cast<float>(Math::Mod(h, 360.0)) / 60.0f;
        // The second strongest channel rises and falls once per two sectors. Hue 30, saturation 1
        // and value 255 give c = 255, hp = 0.5 and x = 127.5, which ends as (1, 0.5, 0).
        const float x = c * (1.0f - std::fabs(hp - 2.0f * std::floor(hp / 2.0f) - 1.0f));
        float r1 = 0.0f, g1 = 0.0f, b1 = 0.0f;
        if (hp >= 0.0f && hp < 1.0f) { r1 = c; g1 = x; }
        else if (hp >= 1.0f && hp < 2.0f) { r1 = x; g1 = c; }
        else if (hp >= 2.0f && hp < 3.0f) { g1 = c; b1 = x; }
        else if (hp >= 3.0f && hp < 4.0f) { g1 = x; b1 = c; }
        else if (hp >= 4.0f && hp < 5.0f) { r1 = x; b1 = c; }
        else if (hp >= 5.0f && hp < 6.0f) { r1 = c; b1 = x; }
        const float m = v - c;
        return Vec3((r1 + m) / 255.0f, (g1 + m) / 255.0f, (b1 + m) / 255.0f);
    }
}
