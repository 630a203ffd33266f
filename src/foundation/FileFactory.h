#pragma once

#include "foundation/Directory.h"

#include <string>

namespace Quorvane
{
    class Stream;

    // A file provider. FileSystem asks its providers in turn; this class's
    // own behaviour is the native provider, which works on the disk. Other
    // providers (mounted packages) derive from it.
    //
    // On disk a path that is not found with its exact case is looked up
    // case-insensitively, folder by folder, so content named on a
    // case-insensitive system still loads.
    class FileFactory
    {
    public:
        FileFactory() = default;
        // Providers live for the whole process.
        virtual ~FileFactory() = default;

        virtual Stream* ReadFile(const std::string& path);
        virtual Stream* WriteFile(const std::string& path);
        virtual Stream* OpenFile(const std::string& path);
        virtual bool DeleteFile(const std::string& path);
        virtual bool CreateFile(const std::string& path);
        virtual bool CopyFile(const std::string& src, const std::string& dst);
        // Renames a file, a folder or a link, as RenameDir does.
        virtual bool RenameFile(const std::string& src, const std::string& dst);
        // Removes an empty folder only; the flag is not used.
        virtual bool DeleteDir(const std::string& path, bool recursive);
        virtual bool CreateDir(const std::string& path, bool recursive);
        virtual bool RenameDir(const std::string& src, const std::string& dst);
        virtual int GetFileSize(const std::string& path);
        virtual int GetFileType(const std::string& path);
        virtual int GetFileTime(const std::string& path);
        virtual int GetFileMode(const std::string& path);
        virtual bool SetFileMode(const std::string& path, int mode);
        virtual Directory* LoadDir(const std::string& path);

        // The path as it is named on disk: unchanged when it exists with its
        // exact case; otherwise each folder and the file name are matched
        // case-insensitively for as far as they exist, and the rest is kept.
        static std::string FindPath(const std::string& path);
        // True when the path itself (not what it points to) is a symbolic link.
        static bool IsLink(const std::string& path);

    private:
        // Renames whatever is at src.
        static bool Rename(const std::string& src, const std::string& dst);
        // FindPath for a path known not to exist as written.
        static std::string FindMissingPath(const std::string& path);
    };
}
