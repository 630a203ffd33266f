/*
 * Makes attractors and gives access to their settings. Create, Copy and Instance each return a new
 * object, the last two through Duplicate, to which they differ only in the mode they pass.
 */
#include "geometry/Attractor.h"

namespace Quorvane
{
    Attractor::Attractor() { classid = AttractorClass; }

    Attractor::~Attractor() noexcept(false) = default;

    Attractor* Attractor::Create(float range, float force, Entity* parent)
    {
        auto* attractor = new Attractor();
        if (parent) attractor->SetParent(parent, true);
        attractor->range = range;
        attractor->force = force;
        attractor->UpdateOctree(false);
        return attractor;
    }

    std::string Attractor::GetClassName() { return "Attractor"; }

    Attractor* Attractor::Duplicate(int mode, bool recursive)
    {
        // Made without a parent. Create has no argument for fadeOut, so it is set separately
        // before CopyTo is given the new object.
        Attractor* duplicate = Create(range, force, nullptr);
        duplicate->fadeOut = fadeOut;
        CopyTo(duplicate, mode);
        if (recursive) CopyKids(duplicate, mode);
        return duplicate;
    }

    Entity* Attractor::Copy(bool recursive) { return Duplicate(1, recursive); }

    Entity* Attractor::Instance(bool recursive) { return Duplicate(0, recursive); }

    bool Attractor::GetAlphaMode() { return fadeOut; }

    void Attractor::SetAlphaMode(bool mode) { fadeOut = mode; }

    float Attractor::GetForce() { return force; }

    void Attractor::SetForce(float value) { force = value; }

    float Attractor::GetRange() { return range; }

    void Attractor::SetRange(float value) { range = value; }
}
