// The end of a load: brushes get their collision shapes, and every entity
// that survives goes to the hook, in record order, parents before their
// children.

#include "maps/Map.h"

#include "geometry/Brush.h"
#include "scene/Entity.h"

namespace Quorvane
{
    void Map::Finish(LoadHook hook, Object* userdata)
    {
        for (size_t i = 0; i < loadedentities.size(); ++i)
        {
            Entity* entity = loadedentities[i];
            if (!entity) continue;
            // Static brushes keep their own entities until models exist to
            // merge them into; each gets its convex shape.
            if (Brush* brush = dynamic_cast<Brush*>(entity)) brush->BuildShape();
            if (hook) hook(entity, userdata);
        }
    }
}
