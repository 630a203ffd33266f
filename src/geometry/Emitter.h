#pragma once

#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "geometry/Particle.h"
#include "scene/Entity.h"

#include <string>
#include <vector>

namespace Quorvane
{
    class Camera;
    class Surface;

    // A particle effect: a fixed number of particles, each drawn as a
    // textured quad facing the viewer or a fixed direction. All particles
    // share the emitter's settings: life (duration), release schedule (count,
    // release quantity, interval, loop), spawn region, velocity with random
    // spread, constant acceleration, rotation, alpha and scale curves over
    // the life, start and end colour, facing mode and sprite-sheet layout.
    //
    // The emitter owns one surface with four vertices and two triangles per
    // particle. It has no clock of its own: Update advances every particle by
    // one fixed step of 1000/60 ms, and drawing runs Update once per rendered
    // frame. Nothing is allocated while it runs: Reset sizes the particle
    // array and the surface, every step rewrites them in place.
    //
    // Units: times in milliseconds, velocities in units per second,
    // accelerations in units per second squared, angles in degrees.
    class Emitter : public Entity
    {
    public:
        // The most particles an emitter holds (the map reader reads larger
        // record counts as this too). Each particle costs its record, four
        // vertices and two triangles, all rewritten every frame.
        static constexpr int MaxParticles = 100000;

        // The only way to make an emitter: count particles (a negative count
        // counts as 0, a count above MaxParticles as MaxParticles), the
        // default material "Materials/Effects/default.mat" when it loads,
        // the alpha curve 0, 1, 1, 0 at 0, 1/6, 2/3, 1.
        static Emitter* Create(int count = 10, Entity* parent = nullptr);

        // Releases the surface.
        ~Emitter() noexcept(false) override;

        std::string GetClassName() override;
        using Entity::SetPosition;
        // The entity's placement, then waiting particles follow.
        void SetPosition(float x, float y, float z, bool global = false) override;
        void UpdateMatrix() override;
        // The global box alone is kept by Update once the emitter has run.
        void UpdateAABB(int mask) override;
        // Emitter::Create with this one's count, then CopySettingsTo.
        Entity* Copy(bool recursive = true) override;
        Entity* Instance(bool recursive = true) override;
        // The surface's material and the entity's.
        void SetMaterial(Material* material, bool recursive = false) override;
        // Steps the particles (once per rendered frame, see StepForFrame),
        // then, when the material sorts and this is not the sorted pass,
        // queues the emitter in the camera's sorted list; otherwise rewrites
        // the quads for the camera and draws the surface once (in the
        // sorted pass at once, in the main pass through the camera's batch
        // pass, which comes after the clear). The entity's
        // own drawing (scripts, hooks, children) follows outside the sorted
        // pass.
        void Draw(Camera* camera, bool recursive = true, bool sorted = false) override;
        // Steps and draws the quads at once, sorted material or not.
        void DrawImmediate(Camera* camera, bool recursive = true) override;

        // ---- Settings (those marked "restarts" call Reset) ---------------

        // 0 box, 1 ellipsoid surface, 2 cylinder volume, 3 cylinder surface,
        // 4 torus, 5 cone (all about y); restarts.
        virtual void SetEmissionShape(int shape);
        virtual int GetEmissionShape();
        // Extent of the spawn region in the emitter's space; restarts.
        virtual void SetEmissionVolume(const Vec3& volume);
        virtual void SetEmissionVolume(float x, float y, float z);
        virtual Vec3 GetEmissionVolume();
        // Index 0 the base velocity, 1 the random spread (units per second,
        // emitter space); restarts. Other indices are a runtime error.
        virtual void SetVelocity(float x, float y, float z, int index = 0);
        virtual Vec3 GetVelocity(int index = 0);
        // World axes, units per second squared; restarts.
        virtual void SetAcceleration(float x, float y, float z);
        virtual Vec3 GetAcceleration();
        // Degrees per second.
        virtual void SetRotationSpeed(float speed);
        virtual float GetRotationSpeed();
        // Quads turn with their motion instead of by the rotation speed.
        virtual void SetRotationByVelocityMode(bool mode);
        virtual bool GetRotationByVelocityMode();
        // Particles released together (below 1 counts as 1); the interval
        // becomes duration * quantity / count; restarts.
        virtual void SetReleaseQuantity(int quantity);
        virtual int GetReleaseQuantity();
        // Milliseconds between releases, until the next count, quantity or
        // duration change; restarts.
        virtual void SetInterval(float interval);
        virtual float GetInterval();
        // Restarts only when switched on.
        virtual void SetLoopMode(bool mode);
        virtual bool GetLoopMode();
        // Negative counts as 0, at most MaxParticles; the interval becomes
        // duration * quantity / count; restarts.
        virtual void SetParticleCount(int count);
        virtual int GetParticleCount();
        // Particle life in milliseconds; restarts.
        virtual void SetDuration(int duration);
        virtual int GetDuration();
        // Stops new releases; living particles finish their life.
        virtual void Pause();
        virtual void Play();
        virtual bool GetPaused();
        virtual void SetMaxScale(float scale);
        virtual float GetMaxScale();

        // Curves over the normalised particle age (0 to 1), points expected
        // in ascending time. Indices outside the list are a runtime error.
        virtual float GetAlphaControlPointTime(int index);
        virtual float GetScaleControlPointTime(int index);
        virtual float GetAlphaControlPointValue(int index);
        virtual float GetScaleControlPointValue(int index);
        virtual int CountAlphaControlPoints();
        virtual int CountScaleControlPoints();
        virtual void ClearAlphaControlPoints();
        virtual void ClearScaleControlPoints();
        virtual void AddAlphaControlPoint(float time, float value);
        // 1 without points; before the first point its value, after the last
        // the last one's, linear in between.
        virtual float GetAlphaAtTime(float time);
        virtual void AddScaleControlPoint(float time, float value);
        virtual float GetScaleAtTime(float time);

        // The direction quads face in view mode 2; stored normalised.
        virtual void SetFacingDirection(float x, float y, float z);
        virtual Vec3 GetFacingDirection();
        // Sprite-sheet layout of the texture and how often the animation
        // runs through in one particle life (values below 1 count as 1).
        virtual void SetAnimationRows(int rows);
        virtual int GetAnimationRows();
        virtual void SetAnimationColumns(int columns);
        virtual int GetAnimationColumns();
        virtual void SetAnimationCycles(int cycles);
        virtual int GetAnimationCycles();

        // Rebuilds the particle array, the surface and the release schedule.
        virtual void Reset();
        // One step of every particle, the alive flags and the global box.
        virtual void Update();
        // Rewrites every particle's quad for a viewer at eye.
        virtual void UpdateQuads(const Vec3& eye);
        // Runs Update unless the emitter has already stepped in this frame:
        // one step per world render pass however many cameras and passes
        // draw it, and one per render of the same camera when renders come
        // without a world pass. True when it stepped.
        virtual bool StepForFrame(Camera* camera);

        // Colour 0 is the start, 1 the end colour, r, g, b, a from 0 to 1;
        // other indices are a runtime error.
        virtual void SetParticleColor(float r, float g, float b, float a, int index);
        virtual Vec4 GetParticleColor(int index);
        // 0 faces the viewer, 1 upright facing the viewer (turning about y
        // only), 2 the facing direction.
        virtual void SetViewMode(int mode);
        virtual int GetViewMode();
        // Copies count, records, schedule, spawn region, motion, curves and
        // colours (not the facing direction or the sheet layout) into the
        // target, restarts it, then copies the entity's state.
        virtual void CopySettingsTo(Emitter* target, bool copy);

        // (r, g, b) from 0 to 255 to (hue in degrees, saturation 0 to 1,
        // value 0 to 255), and back to (r, g, b) from 0 to 1.
        static Vec3 RGBToHSV(float r, float g, float b);
        static Vec3 HSVToRGB(float h, float s, float v);

        // ---- Fields -----------------------------------------------------

        int particleCount = 0;
        std::vector<Particle> particles;
        std::vector<bool> aliveFlags;
        int aliveCount = 0;
        // Particle life, milliseconds.
        int duration = 3000;
        int emissionShape = 0;
        // Owned.
        Surface* surface = nullptr;
        // [0] base, [1] spread.
        Vec3 velocity[2] = {Vec3(0.0f, 0.3f, 0.0f), Vec3(0.0f)};
        Vec3 acceleration = Vec3(0.0f);
        bool updated = false;
        float rotationSpeed = 0.0f;
        bool rotationByVelocityMode = false;
        int releaseQuantity = 1;
        float interval = 0.0f;
        bool loopMode = true;
        bool paused = false;
        std::vector<Vec2> alphaControlPoints;
        std::vector<Vec2> scaleControlPoints;
        float maxScale = 1.0f;
        Vec4 particleColorHSV[2] = {Vec4(0.0f, 0.0f, 255.0f, 1.0f), Vec4(0.0f, 0.0f, 255.0f, 1.0f)};
        Vec4 particleColor[2] = {Vec4(1.0f), Vec4(1.0f)};
        int viewMode = 0;
        Vec3 facingDirection = Vec3(0.0f, -1.0f, 0.0f);
        int animationRows = 1;
        int animationColumns = 1;
        int animationCycles = 1;
        Vec3 emissionVolume = Vec3(1.0f);
        // The frame of the last step: the world's render pass, the camera
        // that drew and that camera's frame counter.
        int steppedPass = -1;
        Camera* steppedCamera = nullptr;
        int steppedCameraFrame = -1;

    protected:
        Emitter();

    private:
        // Every particle's quad for the camera, then the surface drawn at
        // once (now) or listed in the camera's batches.
        void DrawParticles(Camera* camera, bool now);
        // duration * quantity / count, finite for any count.
        float ScheduleInterval(int life, int quantity, int count) const;
    };
}
