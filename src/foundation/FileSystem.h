#pragma once

#include "foundation/Directory.h"

#include <string>
#include <vector>

namespace Quorvane
{
    class Stream;
    class FileFactory;

    // Every file access of the engine goes through these functions. Paths are
    // cut and normalised by the path functions; the file functions ask the
    // providers in turn (files on disk first, then mounted packages) and take
    // the first answer that succeeds.
    class FileSystem
    {
    public:
        static constexpr int None = 0;
        static constexpr int File = 1;
        static constexpr int Dir = 2;

        // Path functions ------------------------------------------------------

        // The absolute normalised path: "/"-separated, rooted at "/", relative
        // paths resolved against the working directory, "." and ".." resolved.
        // The empty string for a path that climbs above the root.
        static std::string RealPath(const std::string& path);
        // "\" becomes "/", runs of "/" become one, a final "/" is removed.
        static std::string FixPath(const std::string& path);
        // The text after the last "." (anywhere in the path); "" without one.
        static std::string ExtractExt(const std::string& path);
        // The path without its extension.
        static std::string StripExt(const std::string& path);
        // FixPath(path) up to its last "/"; "" without one.
        static std::string ExtractDir(const std::string& path);
        // The text after the last "/" or "\".
        static std::string StripDir(const std::string& path);
        // StripExt(StripDir(path)).
        static std::string StripAll(const std::string& path);
        // True when the real path of path is the folder's real path or lies
        // below it (letter case counts); false when either has none.
        static bool IsInFolder(const std::string& path, const std::string& folder);
        // True when path lies in the working folder or in folder
        // (IsInFolder): the only files a file of outside data kept in
        // folder may name.
        static bool IsInGameOrFolder(const std::string& path, const std::string& folder);
        // The working directory ("" when it cannot be read).
        static std::string GetDir();
        static bool SetDir(const std::string& path);
        // The user's application-data folder ($XDG_DATA_HOME, else
        // ~/.local/share), created when missing; "" when there is none.
        static std::string GetAppDataDir();

        // File functions ------------------------------------------------------

        static Stream* ReadFile(const std::string& path);
        static Stream* WriteFile(const std::string& path);
        static Stream* OpenFile(const std::string& path);
        static bool CreateFile(const std::string& path);
        static bool DeleteFile(const std::string& path);
        static bool CopyFile(const std::string& src, const std::string& dst);
        static bool RenameFile(const std::string& src, const std::string& dst);
        // Recursive: every missing folder of the path, from the root down.
        static bool CreateDir(const std::string& path, bool recursive = false);
        // Removes an empty folder only, whatever the flag: recursive is
        // accepted and ignored (a folder with files or folders in it stays,
        // and the answer is false). Empty it with DeleteFile and DeleteDir
        // first.
        static bool DeleteDir(const std::string& path, bool recursive = false);
        static bool RenameDir(const std::string& src, const std::string& dst);
        static bool CopyDir(const std::string& src, const std::string& dst);
        // -1 when the file is missing.
        static int GetFileSize(const std::string& path);
        // None (0), File (1) or Dir (2).
        static int GetFileType(const std::string& path);
        // Modification time in seconds since 1970; 0 when missing.
        static int GetFileTime(const std::string& path);
        static int GetFileMode(const std::string& path);
        static bool SetFileMode(const std::string& path, int mode);
        // A new listing, or null when the folder cannot be read.
        static Directory* LoadDir(const std::string& path);
        // The whole file as one text; "" when it cannot be opened.
        static std::string ReadText(const std::string& path);

        // The alias table: a lower-cased real path mapped to a replacement
        // path, consulted by the lookups before the providers are asked.
        static void SetAlias(const std::string& path, const std::string& replacement);
        static void ClearAliases();

        // The providers in the order they are asked.
        static const std::vector<FileFactory*>& GetProviders();
    };
}
