#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvane
{
    class Bank;
    class Package;
    class Stream;

    // One entry of a mounted package: a file, or a folder (the package's
    // root, a folder entry of the archive, or a folder implied by the names
    // of the entries inside it).
    class PackageFile
    {
    public:
        static constexpr int File = 1;
        static constexpr int Folder = 2;

        PackageFile(Package* package, int type, const std::string& name);
        // Leaves the registry when it is registered.
        virtual ~PackageFile();

        // The registry entry of a path (any case); null for the empty path
        // or a path that no mounted package holds.
        static PackageFile* Find(const std::string& path);

        // The entry's bytes as a new stream over a bank it owns; null when
        // the entry is no file or cannot be read completely, or its bytes do
        // not match its CRC-32 (a corrupt archive or a wrong password).
        Stream* Open();
        // Uncompressed size in bytes (0 for folders).
        int GetSize() const;
        // Modification time in seconds since 1970; 0 when unknown.
        int GetTime() const;

        Package* package = nullptr;
        int type = File;
        // The name as stored in the archive ("" for the root and implied folders).
        std::string name;
        // The name inside the package: "/"-separated, without "." and "..".
        std::string path;
        // The lower-cased registry key.
        std::string key;
        // The bytes, held only while the package is being saved.
        Bank* data = nullptr;
        PackageFile* parent = nullptr;
        std::vector<PackageFile*> children;

    private:
        bool stored = false;                 // has an entry in the archive
        std::uint64_t directoryoffset = 0;   // position of the entry's record
        std::uint64_t number = 0;            // index of the entry
        std::uint64_t size = 0;
        unsigned long dosdate = 0;
        bool registered = false;

        friend class Package;
    };
}
