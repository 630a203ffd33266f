#include "maps/PrefabBase.h"

#include "foundation/Driver.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "maps/Prefab.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <set>

namespace Quorvane
{
    PrefabBase::PrefabBase() {}

    PrefabBase::~PrefabBase() noexcept(false)
    {
        if (!path.empty()) Print("Deleting prefab \"" + path + "\"");
        // Out of the cache before the template goes: a script its end runs
        // (a class's "Cleanup") that loads the same file reads it again.
        if (driver) driver->RemoveAsset(String::Lower(path), this);
        Reset();
    }

    bool PrefabBase::Reload(int flags)
    {
        flags |= Asset::LoadQuiet;
        Print("Loading prefab \"" + path + "\"...");
        Stream* stream = FileSystem::ReadFile(path);
        if (!stream)
        {
            Print("Error: Failed to read file \"" + path + "\".");
            return false;
        }
        Reset();
        bool result = false;
        std::set<Entity*> discard;
        {
            // Template entities belong to no world.
            World::CurrentScope noworld(nullptr);
            Prefab reader;
            reader.stream = stream;
            reader.path = path;
            try
            {
                if (reader.Read(flags) && reader.root)
                {
                    root = reader.root;
                    result = true;
                }
            }
            catch (...)
            {
                stream->Release();
                throw;
            }
            // What is not the template goes: every top-level entity but the
            // root, and everything of a failed read.
            for (Entity* entity : reader.loadedentities)
                if (entity && !entity->GetParent() && entity != root) discard.insert(entity);
            for (Entity* entity : discard) entity->Release();
        }
        stream->Release();
        if (result)
        {
            root->prefab = this;
            MarkPrefabMembers(root);
        }
        return result;
    }

    void PrefabBase::MarkPrefabMembers(Entity* entity)
    {
        entity->prefabmember = true;
        for (Entity* child = entity->kids.Front(); child; child = decltype(entity->kids)::Next(child))
            MarkPrefabMembers(child);
    }

    void PrefabBase::Reset()
    {
        if (!root) return;
        Entity* old = root;
        root = nullptr;
        // The template root names this prefab without a reference: cleared
        // first, so that its end releases nothing.
        old->prefab = nullptr;
        old->Release();
    }

    Asset* PrefabBase::Copy() { return nullptr; }

    Entity* PrefabBase::Instance()
    {
        if (!root) return nullptr;
        Entity* instance = root->Instance(true);
        // A root of a kind that is not duplicated (a listener) has none.
        if (!instance) return nullptr;
        AddRef();
        instance->prefab = this;
        return instance;
    }
}
