// The world's side of navigation: moved entities queue the tiles they touch.

#include "navigation/NavMesh.h"
#include "navigation/NavTile.h"
#include "scene/World.h"

namespace Quorvane
{
    void World::InvalidateNavigation(Entity* entity)
    {
        if (!navmesh) return;
        // The tiles recorded for the entity are invalidated first, because the box below covers
        // only its current bounds.
        for (NavTile* tile : entity->navtiles) tile->Invalidate();
        entity->navtiles.clear();
        if (entity->navigationmode) navmesh->Invalidate(entity->GetAABB(Entity::GlobalAABB));
    }

    void World::InvalidateNavigation(const AABB& box)
    {
        if (navmesh) navmesh->Invalidate(box);
    }

    bool World::UpdateNavigation()
    {
        // The list is drained even without a navmesh, where InvalidateNavigation returns at once,
        // so no entity stays flagged as queued.
        movedlist.ForEach([this](Entity* entity) {
            entity->movedqueued = false;
            movedlist.Remove(entity);
            InvalidateNavigation(entity);
        });
        return navmesh ? navmesh->Update() : false;
    }

    // A world without a navmesh counts as ready.
    bool World::GetNavigationReady() { return !navmesh || !navmesh->HasPendingBuilds(); }
}
