#pragma once

#include <map>
#include <string>
#include <vector>

namespace Quorvane
{
    class PackageFile;

    // The process-wide registry of mounted package entries: each lower-cased
    // path maps to the entries that provide it, in mount order; the last one
    // is the one found. Used by Package and PackageFile only.
    class PackageRegistry
    {
    public:
        static std::map<std::string, std::vector<PackageFile*>>& Entries();
        static void Add(const std::string& key, PackageFile* entry);
        static void Remove(const std::string& key, PackageFile* entry);
    };
}
