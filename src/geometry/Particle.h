#pragma once

#include "foundation/Object.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"

namespace Quorvane
{
    class Camera;
    class Emitter;

    // One record of an emitter's particle array. Records are never created
    // or destroyed while the emitter runs: an expired particle is spawned
    // again in place. Time is particle age in milliseconds; one step is
    // 1000/60 ms. Positions and velocities are in world space (velocities in
    // units per second); only the spawn offset is in the emitter's space.
    class Particle : public Object
    {
    public:
        // Length of one step in milliseconds.
        static constexpr double StepMillisecs = 1000.0 / 60.0;

        Particle() : Object(ValueTag{}) {}
        Particle(const Particle&) = default;
        Particle& operator=(const Particle&) = default;
        ~Particle() noexcept(false) override = default;

        // Spawns the particle: velocity with its random spread, start colour,
        // spawn point; an expired particle gets its new (waiting) age.
        virtual void Reset();
        // Writes the particle's four vertices for a viewer at eye (world
        // space): a quad facing by the emitter's view mode, or, while the
        // particle is not alive, all four at the origin.
        virtual void UpdateQuad(const Vec3& eye);
        // The same for the camera's global position.
        virtual void UpdateQuad(Camera* camera);
        // One step: respawn when expired (looping), move, colour, alpha and
        // rotation by age, then ageing.
        virtual void Move();
        // A waiting particle stays at its spawn point as the emitter moves.
        virtual void UpdateSpawnPosition();
        // Draws a point of the emitter's spawn region into spawnOffset and,
        // in world space, spawnPosition.
        virtual void GetSpawnPosition();

        // Vertex block: the surface vertices 4 * index to 4 * index + 3.
        int index = 0;
        // Not owned.
        Emitter* emitter = nullptr;
        // Milliseconds since release; 0 or below while waiting.
        float age = 0.0f;
        Vec3 position;
        Vec3 spawnPosition;
        Vec3 spawnOffset;
        // Units per second.
        Vec3 velocity;
        Vec3 previousPosition;
        // Half the quad's width before the emitter's scale and maxScale.
        float size = 0.1f;
        // Hue in degrees, saturation 0 to 1, value 0 to 255, alpha.
        Vec4 color;
        // Degrees, in the quad's plane.
        float rotation = 0.0f;
        // Milliseconds spent alive while the emitter was paused.
        float pausedTime = 0.0f;
    };
}
