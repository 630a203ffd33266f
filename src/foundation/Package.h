#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace Quorvane
{
    class PackageFile;

    // A zip archive mounted as a read-only folder of the file system: after
    // loading /game/data.zip, its entry sub/a.txt is found by every file
    // function as /game/data/sub/a.txt. Files on disk still come first.
    //
    // Entries may be stored or deflated; entries encrypted with the
    // traditional zip encryption are read with the package's password. Every
    // entry is checked against its CRC-32 when it is read. Entry names that
    // are absolute or climb out of the package with ".." are not mounted.
    class Package
    {
    public:
        // Mounts an archive; null (after "Failed to load <path>") when it
        // cannot be opened or its table of contents is broken.
        static Package* Load(const std::string& path, const std::string& password = "");
        // Enters a package's entries into the registry. A package mounted
        // later wins over an earlier one for the same paths; the earlier one
        // shows again when the later is closed.
        static void Register(Package* package);
        // CRC-32 of the zip format (reflected polynomial 0xEDB88320).
        static std::uint32_t Crc32(const void* bytes, std::size_t length);
        // Continues a CRC-32 over more bytes (start with 0).
        static std::uint32_t Crc32(std::uint32_t crc, const void* bytes, std::size_t length);

        // Unmounts the package: its entries leave the registry.
        virtual ~Package();
        // Closes the package, first rewriting the archive (entries stored
        // without compression) when it is modified. A modified package with
        // a password is not written: "Error: Cannot save package ..." and
        // false, and it stays mounted. False when writing fails; the archive
        // on disk is then unchanged and the package stays mounted.
        virtual bool Save();
        // (Re)reads the archive's table of contents, releasing the old
        // entries; a registered package registers its new entries.
        virtual bool Reload();

        const std::string& GetPath() const { return path; }
        const std::string& GetPassword() const { return password; }
        bool IsOpen() const { return reader != nullptr; }
        // Set once an encrypted entry larger than 100 bytes passed its check.
        bool IsVerified() const { return verified; }
        bool GetModified() const { return modified; }
        void SetModified(bool value) { modified = value; }
        PackageFile* GetRoot() const { return root; }
        // Entries by lower-cased name inside the package ("" is the root).
        const std::map<std::string, PackageFile*>& GetEntries() const { return entries; }
        // The entry of a name inside the package, ignoring case; null if none.
        PackageFile* FindEntry(const std::string& name) const;
        // Position in the order of mounting (0 before the first Register).
        unsigned long GetMountOrder() const { return order; }

    protected:
        Package(const std::string& path, const std::string& password);

    private:
        void ClearEntries();
        void CloseReader();
        bool OpenReader();
        PackageFile* MakeFolder(const std::string& name);

        std::string path;
        std::string password;
        void* reader = nullptr; // the open archive reader
        std::map<std::string, PackageFile*> entries;
        PackageFile* root = nullptr;
        bool verified = false;
        bool modified = false;
        bool registered = false;
        unsigned long order = 0;    // mount order in the registry
        long long archivesize = 0;  // bytes of the archive file when opened

        friend class PackageFile;
    };
}
