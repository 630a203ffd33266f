#include "maps/Prefab.h"

#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "graphics/GraphicsDriver.h"
#include "maps/PrefabBase.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <algorithm>
#include <set>
#include <vector>

namespace Quorvane
{
    namespace
    {
        // Keys of the prefab files being read right now, outermost first: a
        // file met again while it is being read places itself.
        std::vector<std::string>& Reading()
        {
            static std::vector<std::string>* reading = new std::vector<std::string>();
            return *reading;
        }

        // Files of the chain that led back to a file being read; each of them
        // fails when its read ends.
        std::set<std::string>& InCycle()
        {
            static std::set<std::string>* cycle = new std::set<std::string>();
            return *cycle;
        }
    }

    Prefab::~Prefab() {}

    bool Prefab::HasWorld()
    {
        // An instance of no world would be listed, updated and deleted by
        // nothing.
        if (World::GetCurrent()) return true;
        Print("Error: No current world to load the prefab into.");
        return false;
    }

    Entity* Prefab::Load(const std::string& path, int flags)
    {
        if (!HasWorld()) return nullptr;
        return Place(path, flags);
    }

    Entity* Prefab::Place(const std::string& path, int flags)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        const std::string real = FileSystem::RealPath(path);
        const std::string key = String::Lower(real);
        if (!(flags & Asset::Unmanaged) && graphics)
        {
            if (PrefabBase* cached = dynamic_cast<PrefabBase*>(graphics->FindAsset(key))) return cached->Instance();
        }
        auto reading = std::find(Reading().begin(), Reading().end(), key);
        if (real.empty() || reading != Reading().end())
        {
            if (!real.empty())
            {
                Print("Error: Prefab \"" + real + "\" places itself.");
                InCycle().insert(reading, Reading().end());
            }
            Print("Error: Failed to load prefab \"" + real + "\".");
            return nullptr;
        }

        PrefabBase* base = new PrefabBase();
        base->driver = graphics;
        base->path = real;
        Reading().push_back(key);
        bool loaded = false;
        try
        {
            loaded = base->Reload(flags);
        }
        catch (...)
        {
            Reading().pop_back();
            InCycle().erase(key);
            base->path.clear();
            base->Release();
            throw;
        }
        Reading().pop_back();
        if (InCycle().erase(key))
        {
            // Read, but only by leaving out a placement of itself.
            base->Reset();
            loaded = false;
        }
        // A template whose root cannot be instanced fails like one without
        // a root.
        Entity* instance = loaded ? base->Instance() : nullptr;
        if (!instance)
        {
            // Not cached: no "Deleting prefab" line for a base that never was.
            base->path.clear();
            base->Release();
            Print("Error: Failed to load prefab \"" + real + "\".");
            return nullptr;
        }
        if (!(flags & Asset::Unmanaged) && graphics) graphics->AddAsset(key, base);
        // The instance's reference keeps the base from now on.
        base->Release();
        return instance;
    }

    Entity* Prefab::Load(Stream* stream, int flags)
    {
        if (!stream) return nullptr;
        Prefab reader;
        reader.stream = stream;
        const bool ok = reader.Read(flags);
        Entity* root = ok ? reader.root : nullptr;
        // Top-level entities other than the root belong to nothing.
        std::set<Entity*> others;
        for (Entity* entity : reader.loadedentities)
            if (entity && !entity->GetParent() && entity != root) others.insert(entity);
        for (Entity* entity : others) entity->Release();
        return root;
    }
}
