// Emitter lifecycle, copying and settings. The simulation (reset, steps,
// curves, colours, quads) is in EmitterSimulation.cpp.

#include "geometry/Emitter.h"

#include "foundation/Debug.h"
#include "geometry/Surface.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"

#include <algorithm>

namespace Quorvane
{
    namespace
    {
        void CheckPair(int index, const char* message)
        {
            if (index < 0 || index > 1) Debug::Error(message);
        }

        // Create and SetParticleCount store the count through this, so a negative request becomes
        // 0 and a large one stops at MaxParticles.
        int ClampCount(int count) { return std::clamp(count, 0, Emitter::MaxParticles); }

        void CheckPoint(const std::vector<Vec2>& points, int index)
        {
            if (index < 0 || index >= static_cast<int>(points.size())) Debug::Error("Control point index out of range.");
        }
    }

    Emitter::Emitter()
    {
        classid = EmitterClass;
        renderable = true;
        AdjustRenderableCount(1);
    }

    Emitter::~Emitter() noexcept(false)
    {
        // The field is cleared before Release, so code reached during the release cannot find the
        // surface through this emitter.
        Surface* old = surface;
        surface = nullptr;
        if (old) old->Release();
    }

    std::string Emitter::GetClassName() { return "Emitter"; }

    Emitter* Emitter::Create(int count, Entity* parent)
    {
        auto* emitter = new Emitter();
        if (parent) emitter->SetParent(parent, true);
        // Without a graphics driver no surface is made here; SetMaterial, CopySettingsTo and the
        // destructor test for that.
        if (emitter->graphicsdriver) emitter->surface = emitter->graphicsdriver->CreateSurface();
        emitter->particleCount = ClampCount(count);
        emitter->interval = emitter->ScheduleInterval(emitter->duration, 1, emitter->particleCount);
        // The reference from Load is given up once SetMaterial has handed the material on. If
        // loading returns null, the emitter goes on without this default.
        if (Material* material = Material::Load("Materials/Effects/default.mat", 0))
        {
            emitter->SetMaterial(material, false);
            material->Release();
        }
        // The default curve climbs from 0 to 1 over the first sixth, holds 1 until two thirds and
        // falls to 0 at time 1. Points are added in time order because AddAlphaControlPoint
        // appends without sorting.
        emitter->AddAlphaControlPoint(0.0f, 0.0f);
        emitter->AddAlphaControlPoint(1.0f / 6.0f, 1.0f);
        emitter->AddAlphaControlPoint(2.0f / 3.0f, 1.0f);
        emitter->AddAlphaControlPoint(1.0f, 0.0f);
        emitter->Reset();
        emitter->UpdateOctree(false);
        return emitter;
    }

    // Spreads the particles evenly over one life: a life of 2000 with 100 particles released 5 at
    // a time gives 2000 * 5 / 100 = 100, so 20 releases fill the 2000. The long long product keeps
    // a long life times a large quantity from overflowing int.
    float Emitter::ScheduleInterval(int life, int quantity, int count) const
    {
        // An integer product over a floating division; no count divides as 1.
        const long long product = static_cast<long long>(life) * quantity;
        return static_cast<float>(static_cast<double>(product) / static_cast<double>(std::max(count, 1)));
    }

    // The base class moves the entity first, so the particles refresh their spawn positions with
    // the emitter already in its new place.
    void Emitter::SetPosition(float x, float y, float z, bool global)
    {
        Entity::SetPosition(x, y, z, global);
        for (Particle& particle : particles) particle.UpdateSpawnPosition();
    }

    void Emitter::UpdateMatrix()
    {
        Entity::UpdateMatrix();
        for (Particle& particle : particles) particle.UpdateSpawnPosition();
    }

    void Emitter::UpdateAABB(int mask)
    {
        // The mask is compared whole, not bit by bit: a mask with GlobalAABB and further bits goes
        // to the base class even when updated is set.
        if (mask == GlobalAABB && updated) return;
        Entity::UpdateAABB(mask);
    }

    Entity* Emitter::Copy(bool recursive)
    {
        Emitter* copy = Create(particleCount, nullptr);
        CopySettingsTo(copy, true);
        if (recursive) CopyKids(copy, 1);
        return copy;
    }

    Entity* Emitter::Instance(bool recursive)
    {
        // Differs from Copy only in the flags given to CopyTo and CopyKids; the instance too gets
        // its own particle list and its own copy of the surface.
        Emitter* instance = Create(particleCount, nullptr);
        CopySettingsTo(instance, false);
        if (recursive) CopyKids(instance, 0);
        return instance;
    }

    void Emitter::SetMaterial(Material* material, bool recursive)
    {
        // The surface is given the material separately from the entity; recursive matters to the
        // entity call alone.
        if (surface) surface->SetMaterial(material);
        Entity::SetMaterial(material, recursive);
    }

    void Emitter::CopySettingsTo(Emitter* target, bool copy)
    {
        if (!target || target == this) return;
        // Fields are written directly, not through the setters, many of which would call Reset
        // each time or work the interval out anew. An interval chosen with SetInterval therefore
        // survives the copy.
        target->particleCount = particleCount;
        target->particles = particles;
        target->aliveFlags = aliveFlags;
        target->duration = duration;
        target->emissionShape = emissionShape;
        target->particleColor[0] = particleColor[0];
        target->particleColor[1] = particleColor[1];
        if (surface)
        {
            Surface* old = target->surface;
            // The target gets a surface of its own and gives up the one from its creation. When
            // the source has none, the target keeps what it has.
            target->surface = surface->Copy();
            if (old) old->Release();
        }
        target->velocity[0] = velocity[0];
        target->velocity[1] = velocity[1];
        target->acceleration = acceleration;
        target->rotationSpeed = rotationSpeed;
        target->rotationByVelocityMode = rotationByVelocityMode;
        target->releaseQuantity = releaseQuantity;
        target->interval = interval;
        target->loopMode = loopMode;
        target->paused = paused;
        target->maxScale = maxScale;
        target->alphaControlPoints = alphaControlPoints;
        target->scaleControlPoints = scaleControlPoints;
        target->particleColorHSV[0] = particleColorHSV[0];
        target->particleColorHSV[1] = particleColorHSV[1];
        target->viewMode = viewMode;
        target->emissionVolume = emissionVolume;
        // Reset runs after the assignments above, so that the target starts from the copied
        // settings and not from its earlier values.
        target->Reset();
        CopyTo(target, copy ? 1 : 0);
    }

    // ---- Settings -------------------------------------------------------

    void Emitter::SetEmissionShape(int shape)
    {
        emissionShape = shape;
        Reset();
    }

    int Emitter::GetEmissionShape() { return emissionShape; }

    void Emitter::SetEmissionVolume(const Vec3& volume)
    {
        emissionVolume = volume;
        Reset();
    }

    void Emitter::SetEmissionVolume(float x, float y, float z) { SetEmissionVolume(Vec3(x, y, z)); }

    Vec3 Emitter::GetEmissionVolume() { return emissionVolume; }

    void Emitter::SetVelocity(float x, float y, float z, int index)
    {
        CheckPair(index, "Velocity index out of range.");
        velocity[index] = Vec3(x, y, z);
        Reset();
    }

    Vec3 Emitter::GetVelocity(int index)
    {
        CheckPair(index, "Velocity index out of range.");
        return velocity[index];
    }

    void Emitter::SetAcceleration(float x, float y, float z)
    {
        acceleration = Vec3(x, y, z);
        Reset();
    }

    Vec3 Emitter::GetAcceleration() { return acceleration; }

    // Stored without a Reset, unlike velocity and acceleration, so a change leaves the current run
    // going.
    void Emitter::SetRotationSpeed(float speed) { rotationSpeed = speed; }

    float Emitter::GetRotationSpeed() { return rotationSpeed; }

    void Emitter::SetRotationByVelocityMode(bool mode) { rotationByVelocityMode = mode; }

    bool Emitter::GetRotationByVelocityMode() { return rotationByVelocityMode; }

    void Emitter::SetReleaseQuantity(int quantity)
    {
        // A quantity of 0 would make the interval 0. With duration 3000 and 30 particles, a
        // quantity of 1 gives 100 and 5 gives 500.
        quantity = std::max(quantity, 1);
        interval = ScheduleInterval(duration, quantity, particleCount);
        releaseQuantity = quantity;
        Reset();
    }

    int Emitter::GetReleaseQuantity() { return releaseQuantity; }

    void Emitter::SetInterval(float value)
    {
        // Stands until the next SetReleaseQuantity, SetParticleCount or SetDuration, each of which
        // works the interval out again; call this after them.
        interval = value;
        Reset();
    }

    float Emitter::GetInterval() { return interval; }

    void Emitter::SetLoopMode(bool mode)
    {
        loopMode = mode;
        // Only switching on resets; switching off leaves the current run in place.
        if (mode) Reset();
    }

    bool Emitter::GetLoopMode() { return loopMode; }

    void Emitter::SetParticleCount(int count)
    {
        // Clamped first, so the interval is worked out from the count that is stored.
        count = ClampCount(count);
        interval = ScheduleInterval(duration, releaseQuantity, count);
        particleCount = count;
        Reset();
    }

    int Emitter::GetParticleCount() { return particleCount; }

    void Emitter::SetDuration(int value)
    {
        // The interval follows the life: for 100 particles released singly it goes from 20 to 40
        // when the duration changes from 2000 to 4000.
        interval = ScheduleInterval(value, releaseQuantity, particleCount);
        duration = value;
        Reset();
    }

    int Emitter::GetDuration() { return duration; }

    void Emitter::Pause() { paused = true; }

    void Emitter::Play() { paused = false; }

    bool Emitter::GetPaused() { return paused; }

    void Emitter::SetMaxScale(float scale) { maxScale = scale; }

    float Emitter::GetMaxScale() { return maxScale; }

    float Emitter::GetAlphaControlPointTime(int index)
    {
        CheckPoint(alphaControlPoints, index);
        return alphaControlPoints[index].x;
    }

    float Emitter::GetScaleControlPointTime(int index)
    {
        CheckPoint(scaleControlPoints, index);
        return scaleControlPoints[index].x;
    }

    float Emitter::GetAlphaControlPointValue(int index)
    {
        CheckPoint(alphaControlPoints, index);
        return alphaControlPoints[index].y;
    }

    float Emitter::GetScaleControlPointValue(int index)
    {
        CheckPoint(scaleControlPoints, index);
        return scaleControlPoints[index].y;
    }

    int Emitter::CountAlphaControlPoints() { return static_cast<int>(alphaControlPoints.size()); }

    int Emitter::CountScaleControlPoints() { return static_cast<int>(scaleControlPoints.size()); }

    // Create has already put four points in the alpha curve, so a new curve starts with this call;
    // otherwise its points are appended after the one at time 1.
    void Emitter::ClearAlphaControlPoints() { alphaControlPoints.clear(); }

    void Emitter::ClearScaleControlPoints() { scaleControlPoints.clear(); }

    void Emitter::AddAlphaControlPoint(float time, float value) { alphaControlPoints.push_back(Vec2(time, value)); }

    void Emitter::AddScaleControlPoint(float time, float value) { scaleControlPoints.push_back(Vec2(time, value)); }

    void Emitter::SetFacingDirection(float x, float y, float z) { facingDirection = Vec3(x, y, z).Normalize(); }

    Vec3 Emitter::GetFacingDirection() { return facingDirection; }

    // Held to at least 1, as columns and cycles are, so none of the three can become zero or
    // negative through its setter.
    void Emitter::SetAnimationRows(int rows) { animationRows = std::max(rows, 1); }

    int Emitter::GetAnimationRows() { return animationRows; }

    void Emitter::SetAnimationColumns(int columns) { animationColumns = std::max(columns, 1); }

    int Emitter::GetAnimationColumns() { return animationColumns; }

    void Emitter::SetAnimationCycles(int cycles) { animationCycles = std::max(cycles, 1); }

    int Emitter::GetAnimationCycles() { return animationCycles; }

    void Emitter::SetParticleColor(float r, float g, float b, float a, int index)
    {
        CheckPair(index, "Color index out of range.");
        particleColor[index] = Vec4(r, g, b, a);
        // RGBToHSV is given channels scaled by 255, so 0.5 goes in as 127.5. Both forms of the
        // colour are written together and must stay in step; alpha is taken over unchanged.
        const Vec3 hsv = RGBToHSV(255.0f * r, 255.0f * g, 255.0f * b);
        particleColorHSV[index] = Vec4(hsv, a);
    }

    Vec4 Emitter::GetParticleColor(int index)
    {
        CheckPair(index, "Color index out of range.");
        return particleColor[index];
    }

    void Emitter::SetViewMode(int mode) { viewMode = mode; }

    int Emitter::GetViewMode() { return viewMode; }
}
