#pragma once

#include "foundation/Object.h"

#include <list>
#include <string>

namespace Quorvane
{
    class Driver;

    // Base of every resource loaded from a file by its path and shared
    // through a driver's asset cache (materials, textures, shaders, fonts,
    // sounds, shapes, model templates, script components).
    //
    // Loaders follow one pattern (see Driver::LoadAsset): the lower-cased
    // real path is looked up in the driver's cache; a miss creates the asset,
    // sets its path and driver and calls Reload; a success is cached, a
    // failure prints "Error: Failed to load <kind> "<path>"", clears the
    // path and releases the asset. Every live asset is in one process-wide
    // list.
    class Asset : public Object
    {
    public:
        // Load flags.
        static constexpr int Unmanaged = 1; // neither looked up in the cache nor stored there
        static constexpr int CreateNew = 2; // kept and returned even when Reload fails
        static constexpr int LoadQuiet = 4; // no "Loading" line

        Asset();
        // Leaves the list of live assets and the cache of its driver.
        ~Asset() noexcept(false) override;

        std::string GetClassName() override;
        // {path="<path>"}
        std::string Debug() override;

        virtual std::string GetPath();
        // Reads the file named by the path into the asset.
        virtual bool Reload(int flags = 0) = 0;
        // Returns the asset to its empty state.
        virtual void Reset() = 0;
        // A new asset of the same kind with the same content.
        virtual Asset* Copy() = 0;

        // Number of live assets.
        static int CountLiveAssets();
        // The live assets, oldest first.
        static const std::list<Asset*>& GetLiveAssets();

        // Modification time of the file when the asset last read it.
        int filetime = 0;
        // The file path; the real path once loaded.
        std::string path;
        // The driver whose cache holds the asset (no reference is counted).
        Driver* driver = nullptr;

    private:
        std::list<Asset*>::iterator listposition;
    };
}
