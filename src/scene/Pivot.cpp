/*
 * Makes plain transform entities, new or duplicated; duplicates go through CopyTo and CopyKids,
 * with 1 for a copy and 0 for an instance.
 */
#include "scene/Pivot.h"

namespace Quorvane
{
    Pivot::Pivot() { classid = PivotClass; }

    Pivot::~Pivot() noexcept(false) = default;

    Pivot* Pivot::Create(Entity* parent)
    {
        Pivot* pivot = new Pivot();
        if (parent) pivot->SetParent(parent, false);
        // Follows the parenting, so that the octree update finds the parent already set.
        pivot->UpdateOctree(false);
        return pivot;
    }

    std::string Pivot::GetClassName() { return "Pivot"; }

    Entity* Pivot::Copy(bool recursive)
    {
        Pivot* copy = new Pivot();
        CopyTo(copy, 1);
        if (recursive) CopyKids(copy, 1);
        return copy;
    }

    Entity* Pivot::Instance(bool recursive)
    {
        Pivot* instance = Create(nullptr);
        CopyTo(instance, 0);
        if (recursive) CopyKids(instance, 0);
        return instance;
    }
}
