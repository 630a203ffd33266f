#include "foundation/Driver.h"

#include "foundation/Asset.h"
#include "foundation/Debug.h"
#include "foundation/FileSystem.h"
#include "foundation/String.h"
#include "foundation/System.h"

#include <typeinfo>

namespace Quorvane
{
    Driver::Driver(const std::string& name) : name(name) {}

    Driver::~Driver() noexcept(false)
    {
        // The assets outlive the driver: they only forget it, so that none
        // reaches back into it when destroyed later. Unmanaged assets are
        // not in the cache but point at the driver all the same.
        assets.clear();
        std::set<Asset*> detached;
        detached.swap(attached);
        for (Asset* asset : detached)
            if (asset->driver == this) asset->driver = nullptr;
    }

    std::string Driver::GetName() { return name; }

    Asset* Driver::FindAsset(const std::string& path)
    {
        if (path.empty()) return nullptr;
        std::string key = String::Lower(FileSystem::RealPath(path));
        if (key.empty()) return nullptr;
        auto it = assets.find(key);
        if (it == assets.end()) return nullptr;
        if (!it->second)
        {
            assets.erase(it);
            return nullptr;
        }
        Debug::Assert(it->second->GetRefCount() > 0);
        return it->second;
    }

    void Driver::AddAsset(const std::string& key, Asset* asset)
    {
        if (key.empty() || !asset) return;
        auto it = assets.find(key);
        if (it != assets.end() && it->second && it->second != asset)
        {
            // The path is cached as another kind of asset: that one keeps
            // the entry (and its driver), the new one stays uncached.
            const Asset& cached = *it->second;
            if (typeid(cached) != typeid(*asset))
            {
                Attach(asset);
                return;
            }
            // An asset that is replaced under its key must not remove the
            // new one when it goes.
            if (it->second->driver == this)
            {
                it->second->driver = nullptr;
                attached.erase(it->second);
            }
        }
        assets[key] = asset;
        Attach(asset);
    }

    void Driver::Attach(Asset* asset)
    {
        // An asset has one driver: the one it had lets it go first.
        if (asset->driver && asset->driver != this) asset->driver->RemoveAsset(String::Lower(asset->path), asset);
        asset->driver = this;
        attached.insert(asset);
    }

    void Driver::RemoveAsset(const std::string& key, Asset* asset)
    {
        if (asset && asset->driver == this) asset->driver = nullptr;
        attached.erase(asset);
        auto it = assets.find(key);
        if (it != assets.end() && it->second == asset)
        {
            assets.erase(it);
            return;
        }
        // Cached under another key (its path changed since): the cache must
        // never keep a pointer to a destroyed asset.
        for (auto entry = assets.begin(); entry != assets.end(); ++entry)
        {
            if (entry->second == asset)
            {
                assets.erase(entry);
                return;
            }
        }
    }

    Asset* Driver::LoadAnyAsset(const std::string& path, int flags, const std::string& kind,
                                const std::function<Asset*()>& create, const std::function<bool(Asset*)>& accepts,
                                bool printloading, bool printfailure)
    {
        std::string real = FileSystem::RealPath(path);
        std::string key = String::Lower(real);
        if (!(flags & Asset::Unmanaged))
        {
            Asset* cached = FindAsset(key);
            if (cached && accepts(cached))
            {
                cached->AddRef();
                return cached;
            }
        }
        if (printloading && !(flags & Asset::LoadQuiet)) Print("Loading " + kind + " \"" + real + "...\"");
        Asset* asset = create ? create() : nullptr;
        if (!asset) return nullptr;
        asset->path = real;
        Attach(asset);
        bool ok = false;
        try
        {
            ok = asset->Reload(flags);
        }
        catch (...)
        {
            // The failed asset must not leave a dangling cache entry behind.
            asset->path.clear();
            asset->Release();
            throw;
        }
        if (ok || (flags & Asset::CreateNew))
        {
            if (!(flags & Asset::Unmanaged)) AddAsset(key, asset);
            return asset;
        }
        if (printfailure) Print("Error: Failed to load " + kind + " \"" + real + "\"");
        asset->path.clear();
        asset->Release();
        return nullptr;
    }
}
