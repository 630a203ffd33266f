/*
 * Keeps each asset in a process-wide list from construction to destruction, and takes it out of
 * its driver's cache when it is destroyed.
 */
#include "foundation/Asset.h"

#include "foundation/Driver.h"
#include "foundation/String.h"

namespace Quorvane
{
    namespace
    {
        // Deliberately leaked: assets may be destroyed during static teardown.
        std::list<Asset*>& LiveAssets()
        {
            static auto* assets = new std::list<Asset*>;
            return *assets;
        }
    }

    Asset::Asset()
    {
        auto& assets = LiveAssets();
        // The iterator is kept so the destructor can erase this entry without a search.
        listposition = assets.insert(assets.end(), this);
    }

    Asset::~Asset() noexcept(false)
    {
        LiveAssets().erase(listposition);
        // Has to run before the path is cleared, because the lower-cased path is the cache key.
        if (driver) driver->RemoveAsset(String::Lower(path), this);
        driver = nullptr;
        path.clear();
    }

    std::string Asset::GetClassName() { return "Asset"; }

    std::string Asset::Debug() { return "{path=\"" + path + "\"}"; }

    std::string Asset::GetPath() { return path; }

    int Asset::CountLiveAssets() { return static_cast<int>(LiveAssets().size()); }

    const std::list<Asset*>& Asset::GetLiveAssets() { return LiveAssets(); }
}
