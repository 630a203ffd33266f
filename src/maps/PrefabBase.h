#pragma once

#include "foundation/Asset.h"

#include <string>

namespace Quorvane
{
    class Entity;

    // A loaded prefab: the template tree, which belongs to no world, and the
    // asset entry under which the graphics driver caches it. Every instance
    // holds one reference of its base.
    class PrefabBase : public Asset
    {
    public:
        PrefabBase();
        // Prints "Deleting prefab "<path>"" when the path is set, then Reset.
        ~PrefabBase() noexcept(false) override;
        // Reads the file named by the path into a new template tree, with no
        // world current meanwhile; the current world is the same afterwards.
        bool Reload(int flags = 0) override;
        // Deletes the template tree.
        void Reset() override;
        // Prefab bases are not copied: null.
        Asset* Copy() override;
        // A copy of the template in the current world sharing its
        // resources; null without a template or when its root is of a kind
        // that is not duplicated (a listener).
        virtual Entity* Instance();
        // Marks the entity and its whole subtree as prefab members.
        static void MarkPrefabMembers(Entity* entity);

        // The template root; owned with its subtree.
        Entity* root = nullptr;
    };
}
