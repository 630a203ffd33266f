/*
 * Answers file and path requests by turning a path into one rooted form and asking a fixed list of
 * providers in order until one succeeds. RealPath does the normalising for reads, status queries,
 * listings and creation, while delete, rename, copy and OpenFile hand the path to the providers as
 * given. Reads and the size, type, time and mode queries then pass through an alias map, which can
 * redirect them to another path; writes and listings do not. The provider list and the alias map
 * are shared state made on first use. Relative paths depend on the working directory at the moment
 * of each call.
 */
#include "foundation/FileSystem.h"

#include "foundation/FileFactory.h"
#include "foundation/PackageFactory.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvane
{
    namespace
    {
        // Deliberately leaked: files may be read during static teardown.
        std::vector<FileFactory*>& Providers()
        {
            static std::vector<FileFactory*>* providers = [] {
                auto* list = new std::vector<FileFactory*>;
                // The order is the search order: the disk is asked before the packages, so a file
                // on disk hides a packaged one of the same path.
                list->push_back(new FileFactory);
                list->push_back(new PackageFactory);
                return list;
            }();
            return *providers;
        }

        // Keys are real paths passed through String::Lower, values are the replacements as given.
        // Nothing here locks the map, so changing aliases must not overlap a look-up on another
        // thread.
        std::map<std::string, std::string>& Aliases()
        {
            static auto* aliases = new std::map<std::string, std::string>;
            return *aliases;
        }

        std::string Alias(const std::string& path)
        {
            auto& aliases = Aliases();
            // Spares the lower-casing on each look-up while no alias is set.
            if (aliases.empty()) return path;
            auto it = aliases.find(String::Lower(path));
            // One step only: the replacement is not looked up again, so aliases do not chain and
            // cannot loop.
            return it == aliases.end() ? path : it->second;
        }

        // The canonical form of a path for containment checks: symbolic links
        // of the part that exists are resolved, the rest is appended.
        std::string Canonical(const std::string& path)
        {
            std::string head = path;
            std::string tail;
            for (;;)
            {
                // With a null buffer realpath allocates the result, which must be freed here. It
                // fails when a piece is missing, and the loop then tries one piece less. If
                // /a/link points to /b and x is missing, /a/link/x/y fails twice, tail grows to
                // "x/y", /a/link resolves to /b, and the result is /b/x/y.
                if (char* resolved = ::realpath(head.c_str(), nullptr))
                {
                    std::string result = resolved;
                    std::free(resolved);
                    if (tail.empty()) return result;
                    return result == "/" ? "/" + tail : result + "/" + tail;
                }
                size_t slash = head.rfind('/');
                // Nothing is left to cut off, so the path comes back unresolved; this also ends
                // the loop.
                if (slash == std::string::npos || head == "/") return path;
                std::string piece = head.substr(slash + 1);
                tail = tail.empty() ? piece : piece + "/" + tail;
                head = slash == 0 ? "/" : head.substr(0, slash);
            }
        }

        bool Inside(const std::string& path, const std::string& folder)
        {
            if (path == folder) return true;
            // The added "/" makes the match end at a whole piece: /a/bc is not inside /a/b. The
            // root already ends in one.
            std::string prefix = folder == "/" ? "/" : folder + "/";
            return path.compare(0, prefix.size(), prefix) == 0;
        }
    }

    // Path functions ----------------------------------------------------------

    std::string FileSystem::FixPath(const std::string& path)
    {
        // An empty path stays empty, which callers test for; "a\b//c/" becomes "a/b/c". Pieces of
        // "." and ".." are kept, since only RealPath resolves them.
        if (path.empty()) return path;
        std::string p = path;
        for (char& c : p)
            if (c == '\\') c = '/';
        std::string result;
        result.reserve(p.size());
        for (char c : p)
        {
            if (c == '/' && !result.empty() && result.back() == '/') continue;
            result += c;
        }
        // The root itself keeps its "/".
        if (result.size() > 1 && result.back() == '/') result.pop_back();
        return result;
    }

    namespace
    {
        // A rooted path already in real form: "/" separators only, no empty,
        // "." or ".." piece, no trailing "/". Most paths the engine builds are.
        bool IsPlainRealPath(const std::string& path)
        {
            // RealPath returns such a path untouched, so this test must refuse whatever the full
            // walk would change.
            if (path.empty() || path[0] != '/') return false;
            if (path.size() == 1) return true;
            if (path.back() == '/') return false;
            for (size_t i = 0; i < path.size(); ++i)
            {
                char c = path[i];
                if (c == '\\') return false;
                if (c != '/') continue;
                // The piece after this separator.
                size_t next = i + 1;
                if (next < path.size() && path[next] == '/') return false;
                if (next < path.size() && path[next] == '.')
                {
                    // Only a piece that is exactly "." or ".." is refused. Names that merely start
                    // with dots, such as ".cfg" or "...", pass.
                    size_t after = next + 1;
                    if (after == path.size() || path[after] == '/') return false;
                    if (path[after] == '.' && (after + 1 == path.size() || path[after + 1] == '/')) return false;
                }
            }
            return true;
        }
    }

    bool FileSystem::IsInFolder(const std::string& path, const std::string& folder)
    {
        // The comparison is on text: links are not resolved and case counts. A path that has no
        // real form is in no folder.
        const std::string p = RealPath(path);
        const std::string f = RealPath(folder);
        if (p.empty() || f.empty()) return false;
        // The root needs its own case: for "/ab" the character after the matched "/" is "a", so
        // the separator test below would fail.
        if (f == "/") return true;
        return p.compare(0, f.size(), f) == 0 && (p.size() == f.size() || p[f.size()] == '/');
    }

    bool FileSystem::IsInGameOrFolder(const std::string& path, const std::string& folder)
    {
        // The game folder is taken to be the current working directory, so the answer can change
        // after SetDir.
        return IsInFolder(path, GetDir()) || IsInFolder(path, folder);
    }

    std::string FileSystem::RealPath(const std::string& path)
    {
        if (IsPlainRealPath(path)) return path;
        // An empty path is not an error here: it falls into the relative case below and yields the
        // working directory. An empty result means that no real path could be formed.
        std::string p = FixPath(path);
        if (p.empty() || p[0] != '/')
        {
            // Without a working directory a relative path has no root.
            std::string dir = GetDir();
            if (dir.empty()) return "";
            p = dir + "/" + (p.compare(0, 2, "./") == 0 ? p.substr(2) : p);
        }

        // Walk the pieces from the last to the first; ".." skips the next
        // piece to its left. The first piece is the root and must survive.
        std::vector<std::string> pieces;
        size_t pos = 0;
        while (pos <= p.size())
        {
            size_t end = p.find('/', pos);
            if (end == std::string::npos) end = p.size();
            pieces.push_back(p.substr(pos, end - pos));
            pos = end + 1;
        }
        std::vector<std::string> kept;
        int skip = 0;
        // For /a/b/../c the pieces are "", a, b, .., c. From the end, c is kept, ".." raises skip
        // to 1, b uses it up, then a and the empty root piece are kept, giving /a/c. This works on
        // text alone, so ".." after a link drops the link's name and does not go to its target's
        // parent.
        for (size_t i = pieces.size(); i-- > 0;)
        {
            const std::string& piece = pieces[i];
            // The empty first piece stands for the root and must not be dropped with the other
            // empty ones, hence the test on i.
            if (i > 0 && (piece.empty() || piece == ".")) continue;
            if (piece == "..")
            {
                ++skip;
                continue;
            }
            if (skip > 0)
            {
                --skip;
                continue;
            }
            kept.push_back(piece);
        }
        // The root was skipped: the path climbed above it.
        if (kept.empty() || !kept.back().empty()) return "";
        if (kept.size() == 1) return "/";
        std::string result;
        // kept runs from last piece to root, so it is read backwards, leaving out the root at its
        // end.
        for (size_t i = kept.size() - 1; i-- > 0;) result += "/" + kept[i];
        return result;
    }

    std::string FileSystem::ExtractExt(const std::string& path)
    {
        size_t dot = path.rfind('.');
        return dot == std::string::npos ? "" : path.substr(dot + 1);
    }

    std::string FileSystem::StripExt(const std::string& path)
    {
        size_t dot = path.rfind('.');
        if (dot == std::string::npos) return path;
        size_t slash = path.rfind('/');
        // The last dot belongs to a folder name, not to an extension: in "/mods.v2/readme" the dot
        // is at 5 and the slash at 8, so the path is returned whole.
        if (slash != std::string::npos && dot < slash)
        {
            Print("WTF?");
            return path;
        }
        size_t backslash = path.rfind('\\');
        if (backslash != std::string::npos && dot < backslash)
        {
            Print("WTF2?");
            return path;
        }
        return path.substr(0, dot);
    }

    std::string FileSystem::ExtractDir(const std::string& path)
    {
        // FixPath drops a trailing separator first, so "a/b/" gives "a". A path directly under the
        // root gives an empty string, as does a bare name.
        std::string p = FixPath(path);
        size_t slash = p.rfind('/');
        return slash == std::string::npos ? "" : p.substr(0, slash);
    }

    std::string FileSystem::StripDir(const std::string& path)
    {
        // The separators are converted without FixPath, so a trailing one is kept and "a/b/" gives
        // an empty name, not "b".
        std::string p = path;
        for (char& c : p)
            if (c == '\\') c = '/';
        size_t slash = p.rfind('/');
        return slash == std::string::npos ? p : p.substr(slash + 1);
    }

    std::string FileSystem::StripAll(const std::string& path)
    {
        return StripExt(StripDir(path));
    }

    std::string FileSystem::GetDir()
    {
        char buffer[4097];
        if (!::getcwd(buffer, sizeof(buffer)))
        {
            // Callers must check for the empty result; RealPath turns it into an empty path for
            // relative input.
            Print("Warning: Failed to get current directory.  Check directory permissions.");
            return "";
        }
        return buffer;
    }

    bool FileSystem::SetDir(const std::string& path)
    {
        std::string p = FixPath(path);
        if (p.empty()) return false;
        // chdir needs the exact case, so FindPath first supplies the name as it is on disk.
        // Relative paths given to later calls resolve against the new folder.
        return ::chdir(FileFactory::FindPath(p).c_str()) == 0;
    }

    std::string FileSystem::GetAppDataDir()
    {
        std::string dir;
        const char* data = std::getenv("XDG_DATA_HOME");
        // XDG base directories ignore a relative value.
        if (data && data[0] == '/') dir = data;
        else
        {
            const char* home = std::getenv("HOME");
            if (!home || home[0] != '/') return "";
            dir = std::string(home) + "/.local/share";
        }
        dir = FixPath(dir);
        // The folder is made when missing, so a result that is not empty names a folder that
        // exists.
        if (GetFileType(dir) != Dir && !CreateDir(dir, true)) return "";
        return dir;
    }

    // File functions ----------------------------------------------------------

    const std::vector<FileFactory*>& FileSystem::GetProviders()
    {
        return Providers();
    }

    void FileSystem::SetAlias(const std::string& path, const std::string& replacement)
    {
        // The key is fixed now, against the present working directory, and a later SetDir does not
        // move it. The replacement goes to the providers exactly as stored, without RealPath, and
        // setting the same path again overwrites it.
        Aliases()[String::Lower(RealPath(path))] = replacement;
    }

    void FileSystem::ClearAliases()
    {
        Aliases().clear();
    }

    Stream* FileSystem::ReadFile(const std::string& path)
    {
        // The alias is looked up after RealPath because the keys are in real form. The stream
        // belongs to the caller, who must Release it.
        std::string p = Alias(RealPath(path));
        if (p.empty()) return nullptr;
        for (FileFactory* provider : Providers())
            if (Stream* stream = provider->ReadFile(p)) return stream;
        return nullptr;
    }

    Stream* FileSystem::WriteFile(const std::string& path)
    {
        // No alias applies: a write goes to the named path itself, even when reads of that path
        // are redirected.
        std::string p = RealPath(path);
        if (p.empty()) return nullptr;
        for (FileFactory* provider : Providers())
            if (Stream* stream = provider->WriteFile(p)) return stream;
        return nullptr;
    }

    Stream* FileSystem::OpenFile(const std::string& path)
    {
        for (FileFactory* provider : Providers())
            if (Stream* stream = provider->OpenFile(path)) return stream;
        return nullptr;
    }

    bool FileSystem::CreateFile(const std::string& path)
    {
        std::string p = RealPath(path);
        if (p.empty()) return false;
        for (FileFactory* provider : Providers())
            if (provider->CreateFile(p)) return true;
        return false;
    }

    bool FileSystem::DeleteFile(const std::string& path)
    {
        // The path arrives unchanged; the native provider applies its own FixPath and FindPath,
        // and leaves a relative path to the system to resolve.
        for (FileFactory* provider : Providers())
            if (provider->DeleteFile(path)) return true;
        return false;
    }

    bool FileSystem::CopyFile(const std::string& src, const std::string& dst)
    {
        // One provider must handle both ends of the copy. A failed attempt moves on to the next
        // provider.
        for (FileFactory* provider : Providers())
            if (provider->CopyFile(src, dst)) return true;
        return false;
    }

    bool FileSystem::RenameFile(const std::string& src, const std::string& dst)
    {
        for (FileFactory* provider : Providers())
            if (provider->RenameFile(src, dst)) return true;
        return false;
    }

    bool FileSystem::CreateDir(const std::string& path, bool recursive)
    {
        std::string p = RealPath(path);
        if (p.empty()) return false;
        if (!recursive)
        {
            for (FileFactory* provider : Providers())
                if (provider->CreateDir(p, false)) return true;
            return false;
        }
        if (p == "/") return GetFileType(p) == Dir;
        // Each folder from the root down; one that exists already counts.
        std::string prefix;
        size_t pos = 1;
        while (pos <= p.size())
        {
            size_t end = p.find('/', pos);
            if (end == std::string::npos) end = p.size();
            prefix = p.substr(0, end);
            pos = end + 1;
            // The result is ignored because mkdir also fails for a folder that is already there;
            // the type check that follows decides. For /a/b the prefixes are /a, then /a/b.
            // Folders made before a failure stay.
            CreateDir(prefix, false);
            if (GetFileType(prefix) != Dir) return false;
        }
        return true;
    }

    bool FileSystem::DeleteDir(const std::string& path, bool recursive)
    {
        for (FileFactory* provider : Providers())
            if (provider->DeleteDir(path, recursive)) return true;
        return false;
    }

    bool FileSystem::RenameDir(const std::string& src, const std::string& dst)
    {
        for (FileFactory* provider : Providers())
            if (provider->RenameDir(src, dst)) return true;
        return false;
    }

    bool FileSystem::CopyDir(const std::string& src, const std::string& dst)
    {
        std::string s = FixPath(src);
        std::string d = FixPath(dst);
        if (s.empty() || d.empty()) return false;
        // A copy into the folder itself or below it would never end.
        std::string realsrc = RealPath(s);
        // Both ends are compared in real form, so that relative or ".." spellings of the same
        // folder are caught.
        std::string realdst = RealPath(d);
        if (realsrc.empty() || realdst.empty()) return false;
        if (Inside(realdst, realsrc)) return false;
        // The text check misses a destination that reaches the source through a link or in
        // different case. FindPath restores the case on disk, then Canonical resolves the links.
        if (Inside(Canonical(FileFactory::FindPath(realdst)), Canonical(FileFactory::FindPath(realsrc)))) return false;

        // A destination that exists is merged into, not refused. After any failure below, what was
        // already copied stays.
        if (GetFileType(d) != Dir && !CreateDir(d, true)) return false;
        // The caller owns what LoadDir returns; the smart pointer frees it on each early return.
        std::unique_ptr<Directory> listing(LoadDir(s));
        if (!listing) return false;
        for (const std::string& name : *listing)
        {
            std::string from = s + "/" + name;
            std::string to = d + "/" + name;
            switch (GetFileType(from))
            {
            case File:
                // A link to a file is copied as the file it names.
                if (!CopyFile(from, to)) return false;
                break;
            case Dir:
                // Links to folders are not followed: they may point anywhere,
                // even up the tree.
                if (FileFactory::IsLink(FileFactory::FindPath(RealPath(from)))) break;
                if (!CopyDir(from, to)) return false;
                break;
            // Entries that are neither file nor folder, such as a dangling link, are skipped
            // without failing the copy.
            default:
                break;
            }
        }
        return true;
    }

    int FileSystem::GetFileSize(const std::string& path)
    {
        std::string p = Alias(RealPath(path));
        if (p.empty()) return -1;
        for (FileFactory* provider : Providers())
        {
            // Zero is a valid size, so a missing file is told by a negative value. The native
            // provider caps larger files at INT_MAX.
            int size = provider->GetFileSize(p);
            if (size >= 0) return size;
        }
        return -1;
    }

    int FileSystem::GetFileType(const std::string& path)
    {
        std::string p = Alias(RealPath(path));
        if (p.empty()) return None;
        for (FileFactory* provider : Providers())
        {
            int type = provider->GetFileType(p);
            if (type > 0) return type;
        }
        return None;
    }

    int FileSystem::GetFileTime(const std::string& path)
    {
        std::string p = Alias(RealPath(path));
        if (p.empty()) return 0;
        for (FileFactory* provider : Providers())
        {
            // Zero or less counts as no answer, so the native provider's -1 for a missing file
            // ends up as 0 here, unlike GetFileSize.
            int time = provider->GetFileTime(p);
            if (time > 0) return time;
        }
        return 0;
    }

    int FileSystem::GetFileMode(const std::string& path)
    {
        std::string p = Alias(RealPath(path));
        if (p.empty()) return 0;
        for (FileFactory* provider : Providers())
        {
            int mode = provider->GetFileMode(p);
            if (mode > 0) return mode;
        }
        return 0;
    }

    bool FileSystem::SetFileMode(const std::string& path, int mode)
    {
        for (FileFactory* provider : Providers())
            if (provider->SetFileMode(path, mode)) return true;
        return false;
    }

    Directory* FileSystem::LoadDir(const std::string& path)
    {
        // The first provider that knows the folder supplies the whole listing; listings are not
        // merged. The caller must delete the result, and null means that no provider could list
        // the folder.
        std::string p = RealPath(path);
        if (p.empty()) return nullptr;
        for (FileFactory* provider : Providers())
            if (Directory* listing = provider->LoadDir(p)) return listing;
        return nullptr;
    }

    std::string FileSystem::ReadText(const std::string& path)
    {
        Stream* stream = ReadFile(path);
        // A file that cannot be opened and an empty file both give an empty string.
        if (!stream) return "";
        std::string text;
        try
        {
            int size = stream->GetSize();
            if (size > 0)
            {
                text.resize(static_cast<size_t>(size));
                stream->Read(&text[0], size);
            }
        }
        catch (...)
        {
            // The stream is not released by a destructor here, so a throwing read must release it
            // before the exception goes on to the caller.
            stream->Release();
            throw;
        }
        stream->Release();
        return text;
    }
}
