#pragma once

#include "foundation/FileFactory.h"

namespace Quorvane
{
    // The file provider of mounted packages: paths are looked up in the
    // package registry. Packages are read-only, so every writing operation
    // fails; a packaged file can be copied out of its package.
    class PackageFactory : public FileFactory
    {
    public:
        Stream* ReadFile(const std::string& path) override;
        Stream* WriteFile(const std::string& path) override;
        Stream* OpenFile(const std::string& path) override;
        bool DeleteFile(const std::string& path) override;
        bool CreateFile(const std::string& path) override;
        bool CopyFile(const std::string& src, const std::string& dst) override;
        bool RenameFile(const std::string& src, const std::string& dst) override;
        bool DeleteDir(const std::string& path, bool recursive) override;
        bool CreateDir(const std::string& path, bool recursive) override;
        bool RenameDir(const std::string& src, const std::string& dst) override;
        // The entry's uncompressed size; -1 when there is no such file.
        int GetFileSize(const std::string& path) override;
        int GetFileType(const std::string& path) override;
        // The entry's modification time; 0 when there is no such entry.
        int GetFileTime(const std::string& path) override;
        int GetFileMode(const std::string& path) override;
        bool SetFileMode(const std::string& path, int mode) override;
        // The names of a package folder's entries.
        Directory* LoadDir(const std::string& path) override;
    };
}
