#pragma once

#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "geometry/Batch.h"

namespace Quorvane
{
    class Surface;

    // The batch of an OpenGL2Surface. Drawing binds the surface's arrays and
    // material once, sets the polygon mode the material asks for, and then
    // per instance sends the lights and the instance matrix ("entitymatrix",
    // colour in its fourth column) to the shader in use and draws the
    // surface. The polygon mode is put back afterwards.
    class OpenGL2Batch : public Batch
    {
    public:
        // Up to four lights reach a shader, in camera space: directional
        // lights first (position w 0), then the point and spot lights of the
        // instance's entity (position w 1).
        static constexpr int MaxLights = 4;

        // The light uniforms of one instance.
        struct Lights
        {
            // Every entry zero, every cone pair (1, 0).
            Lights();
            // Appends a directional light; false when the arrays are full.
            bool AddDirectional(float range, const Vec3& direction, const Vec4& colour, const Vec4& specular);
            // Appends a point or spot light (cone cosines of a point light are
            // (1, 0)); false when the arrays are full.
            bool AddPoint(float range, const Vec2& conecos, const Vec3& direction, const Vec3& position,
                          const Vec4& colour, const Vec4& specular);

            int count = 0;
            float range[MaxLights];
            float conecos[MaxLights * 2];
            float direction[MaxLights * 3];
            float position[MaxLights * 4];
            float colour[MaxLights * 4];
            float specular[MaxLights * 4];
        };

        // Where the lights of a draw come from: the world's directional
        // lights for the camera, and the point and spot lights that touch an
        // instance's entity, each appended in camera space. The renderer's
        // own (OpenGL2Lights) are installed from the start; a batch drawn
        // with them emptied is lit by the ambient light alone.
        struct LightGatherer
        {
            void (*directional)(Camera* camera, Lights& lights) = nullptr;
            void (*local)(Camera* camera, Entity* entity, Lights& lights) = nullptr;
        };
        static LightGatherer& GetLightGatherer();

        OpenGL2Batch();
        ~OpenGL2Batch() override;

        // Draws instances first to count - 1 with the shader the surface's
        // material (or the driver's default material) enables.
        void Draw(Camera* camera, int first) override;

    private:
        // Deforms a skinned surface by the skeleton the entity belongs to.
        static void Skin(Surface* target, Entity* entity);
    };
}
