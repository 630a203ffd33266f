// The end of a load: every entity that survives goes to the hook, in record
// order, parents before their children.

#include "maps/Map.h"

#include "geometry/ConvexHull.h"
#include "scene/Entity.h"

namespace Quorvane
{
    void Map::Finish(LoadHook hook, Object* userdata)
    {
        // Brush geometry stays with the map until brushes are entities of
        // their own; the stand-ins keep their place in the tree.
        for (auto& entry : brushhulls) entry.second->Release();
        brushhulls.clear();
        if (!hook) return;
        for (size_t i = 0; i < loadedentities.size(); ++i)
        {
            Entity* entity = loadedentities[i];
            if (entity) hook(entity, userdata);
        }
    }
}
