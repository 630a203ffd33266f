#pragma once

#include "maps/Map.h"

#include <string>

namespace Quorvane
{
    class Entity;
    class Stream;

    // Reads prefab files: scene files whose last top-level record that is
    // not itself a prefab reference is a reusable entity tree. The tree is
    // read once per file into a PrefabBase (cached in the graphics driver
    // under the lower-cased real path) and every load gives a new instance of
    // it in the current world.
    class Prefab : public Map
    {
    public:
        ~Prefab() override;

        // An instance of the prefab file in the current world, or null
        // ("Error: Failed to load prefab "<path>"."). Without a current
        // world it prints "Error: No current world to load the prefab
        // into." and answers null. Asset::Unmanaged neither looks in the
        // cache nor fills it. A prefab that places itself, directly or
        // through other prefabs, fails, and so does one whose root cannot
        // be instanced (a listener).
        static Entity* Load(const std::string& path, int flags = Map::LoadScripts);
        // The root of a prefab read from an open stream into the current
        // world (none, when none is current: the caller holds the root),
        // uncached; null when the stream holds no usable prefab.
        static Entity* Load(Stream* stream, int flags);

    protected:
        Prefab() = default;
        friend class Map;
        friend class PrefabBase;
        // Load without the check for a current world: a prefab reference
        // read into a template (which belongs to no world) is placed there.
        static Entity* Place(const std::string& path, int flags);
        // False, with the error line, when no world is current.
        static bool HasWorld();
    };
}
