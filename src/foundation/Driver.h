#pragma once

#include "foundation/Object.h"

#include <functional>
#include <map>
#include <set>
#include <string>

namespace Quorvane
{
    class Asset;

    // Base of the back-end drivers (graphics, physics, sound, network). Keeps
    // the cache through which loaders share assets: the second load of a file
    // returns the first asset with one more reference. The cache counts no
    // references: an asset stays in it until the asset is destroyed.
    class Driver : public Object
    {
    public:
        explicit Driver(const std::string& name = "");
        // Detaches every asset whose driver it is, cached or unmanaged. It
        // never deletes them: whoever holds a reference keeps a working
        // asset, whose driver is then null.
        ~Driver() noexcept(false) override;

        virtual std::string GetName();
        // The cached asset of a path (the key is its lower-cased real path);
        // null when there is none. Adds no reference.
        virtual Asset* FindAsset(const std::string& path);

        // Stores an asset in the cache under its key, the lower-cased real
        // path, and makes this driver the asset's driver. An entry held by an
        // asset of another class stays: the new asset is then only attached
        // (one path loaded as two kinds of asset gives two assets, and the
        // first keeps the entry).
        void AddAsset(const std::string& key, Asset* asset);
        // Removes the asset's entry: the key's entry when it holds this
        // asset, else any entry that does. The asset no longer has this
        // driver (its destructor calls this).
        void RemoveAsset(const std::string& key, Asset* asset);
        // Makes this driver the asset's driver without caching it: the
        // factories of back ends attach the unmanaged assets they make, so
        // that those forget the driver when it goes.
        void Attach(Asset* asset);
        int CountAssets() const { return static_cast<int>(assets.size()); }
        const std::map<std::string, Asset*>& GetAssets() const { return assets; }

        // The loading pattern of the asset kinds. Without Asset::Unmanaged a
        // cached asset of the class Kind gains a reference and is returned;
        // one of another class is passed over, so that a load only ever
        // answers its own kind. Otherwise create() makes the asset, which
        // gets the real path and this driver, and Reload(flags) reads it;
        // "Loading <kind> "<path>..."" is printed first unless printloading
        // is false or Asset::LoadQuiet is set. When Reload succeeds, or
        // Asset::CreateNew is set, the asset is cached (without Unmanaged;
        // see AddAsset) and returned; otherwise
        // "Error: Failed to load <kind> "<path>"" is printed (unless
        // printfailure is false: the reader reported it), the asset's path
        // is cleared and it is released, and the result is null.
        template <class Kind>
        Kind* LoadAsset(const std::string& path, int flags, const std::string& kind,
                        const std::function<Kind*()>& create, bool printloading = true, bool printfailure = true)
        {
            Asset* asset = LoadAnyAsset(
                path, flags, kind, [&create]() -> Asset* { return create(); },
                [](Asset* cached) { return dynamic_cast<Kind*>(cached) != nullptr; }, printloading, printfailure);
            return static_cast<Kind*>(asset);
        }

    protected:
        std::string name;

    private:
        // LoadAsset for any class: accepts(cached) says whether a cached
        // asset is of the kind asked for.
        Asset* LoadAnyAsset(const std::string& path, int flags, const std::string& kind,
                            const std::function<Asset*()>& create, const std::function<bool(Asset*)>& accepts,
                            bool printloading, bool printfailure);

        std::map<std::string, Asset*> assets;
        // Every asset whose driver this is, cached or not: all of them must
        // forget the driver when it goes.
        std::set<Asset*> attached;
    };
}
