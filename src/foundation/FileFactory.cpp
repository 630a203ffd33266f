#include "foundation/FileFactory.h"

#include "foundation/FileSystem.h"
#include "foundation/Stream.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <strings.h>
#include <unordered_map>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvane
{
    namespace
    {
        bool Exists(const std::string& path)
        {
            struct stat st;
            return ::lstat(path.c_str(), &st) == 0;
        }

        std::string Join(const std::string& base, const std::string& name)
        {
            if (base.empty()) return name;
            if (base.back() == '/') return base + name;
            return base + "/" + name;
        }

        // Folder listings kept for the case-insensitive look-ups, so that a
        // path that is not on disk (a packaged file, for one) does not read
        // its folders again on every look-up. A listing is used again only
        // while the folder's identity, modification time and change time are
        // unchanged (the change time cannot be set back, as tools that keep
        // modification times do), and only when the folder was last changed
        // well before the listing was taken: file times are coarse, and a
        // change made in the same tick as the listing would leave them as
        // they were.
        struct Listing
        {
            dev_t device = 0;
            ino_t inode = 0;
            timespec modified{};
            timespec changed{};
            bool settled = false;
            std::vector<std::string> names;
        };

        // A folder known not to exist in any case: the deepest part of its
        // path that exists (a folder whose listing has no match for the next
        // piece), as it was when that was seen.
        struct Absence
        {
            std::string known;
            dev_t device = 0;
            ino_t inode = 0;
            timespec modified{};
            timespec changed{};
        };

        struct ListingCache
        {
            std::mutex mutex;
            std::unordered_map<std::string, Listing> listings;
            std::unordered_map<std::string, Absence> absent;
        };

        // Deliberately leaked, like the providers.
        ListingCache& Listings()
        {
            static ListingCache* cache = new ListingCache;
            return *cache;
        }

        constexpr std::size_t MaxListings = 1024;

        bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

        // The entry of a folder whose name equals name ignoring case; the
        // smallest such name when there are several, so the choice does not
        // depend on the order the folder lists them in. Empty when none.
        // known, when given, is the folder's own status (a folder, not a link);
        // settled, when given, tells whether the listing may be kept.
        std::string MatchCase(const std::string& folder, const std::string& name, const struct stat* known = nullptr,
                              bool* settled = nullptr)
        {
            const char* where = folder.empty() ? "." : folder.c_str();
            struct stat st;
            if (known)
                st = *known;
            else if (::stat(where, &st) != 0)
                return "";
            if (!S_ISDIR(st.st_mode)) return "";
            ListingCache& cache = Listings();
            std::lock_guard<std::mutex> lock(cache.mutex);
            auto found = cache.listings.find(folder);
            bool fresh = found != cache.listings.end() && found->second.settled &&
                         found->second.device == st.st_dev && found->second.inode == st.st_ino &&
                         SameTime(found->second.modified, st.st_mtim) && SameTime(found->second.changed, st.st_ctim);
            if (!fresh)
            {
                timespec now{};
                ::clock_gettime(CLOCK_REALTIME, &now);
                DIR* dir = ::opendir(where);
                if (!dir) return "";
                Listing listing;
                listing.device = st.st_dev;
                listing.inode = st.st_ino;
                listing.modified = st.st_mtim;
                listing.changed = st.st_ctim;
                // Changed at least a second before now: a later change moves the time.
                listing.settled = st.st_ctim.tv_sec + 1 < now.tv_sec ||
                                  (st.st_ctim.tv_sec + 1 == now.tv_sec && st.st_ctim.tv_nsec < now.tv_nsec);
                while (dirent* entry = ::readdir(dir)) listing.names.push_back(entry->d_name);
                ::closedir(dir);
                if (cache.listings.size() >= MaxListings) cache.listings.clear();
                found = cache.listings.insert_or_assign(folder, std::move(listing)).first;
            }
            if (settled) *settled = found->second.settled;
            const std::string* best = nullptr;
            for (const std::string& entry : found->second.names)
            {
                if (::strcasecmp(entry.c_str(), name.c_str()) != 0) continue;
                if (!best || best->compare(entry) > 0) best = &entry;
            }
            return best ? *best : "";
        }

        void NoteAbsent(const std::string& folder, const std::string& known, const struct stat& st)
        {
            ListingCache& cache = Listings();
            std::lock_guard<std::mutex> lock(cache.mutex);
            if (cache.absent.size() >= MaxListings) cache.absent.clear();
            Absence& absence = cache.absent[folder];
            absence.known = known;
            absence.device = st.st_dev;
            absence.inode = st.st_ino;
            absence.modified = st.st_mtim;
            absence.changed = st.st_ctim;
        }

        // True when the folder was seen missing and the folder that lacked
        // it is unchanged since: one status read instead of a walk.
        bool KnownAbsent(const std::string& folder)
        {
            ListingCache& cache = Listings();
            std::unique_lock<std::mutex> lock(cache.mutex);
            auto found = cache.absent.find(folder);
            if (found == cache.absent.end()) return false;
            Absence absence = found->second;
            lock.unlock();
            struct stat st;
            bool same = ::stat(absence.known.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                        st.st_dev == absence.device && st.st_ino == absence.inode &&
                        SameTime(st.st_mtim, absence.modified) && SameTime(st.st_ctim, absence.changed);
            if (!same)
            {
                lock.lock();
                cache.absent.erase(folder);
            }
            return same;
        }

        // Opens a file and measures it; the file is left at its start.
        std::FILE* OpenMeasured(const std::string& path, const char* mode, int& size)
        {
            std::FILE* file = std::fopen(path.c_str(), mode);
            if (!file) return nullptr;
            long length = -1;
            if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
            if (length < 0 || length > INT_MAX || std::fseek(file, 0, SEEK_SET) != 0)
            {
                std::fclose(file);
                return nullptr;
            }
            size = static_cast<int>(length);
            return file;
        }

        bool StatPath(const std::string& path, struct stat& st)
        {
            return !path.empty() && ::stat(path.c_str(), &st) == 0;
        }
    }

    bool FileFactory::Rename(const std::string& src, const std::string& dst)
    {
        std::string s = FindPath(FileSystem::FixPath(src));
        std::string d = FindPath(FileSystem::FixPath(dst));
        return !s.empty() && !d.empty() && ::rename(s.c_str(), d.c_str()) == 0;
    }

    std::string FileFactory::FindPath(const std::string& path)
    {
        if (path.empty() || Exists(path)) return path;
        return FindMissingPath(path);
    }

    std::string FileFactory::FindMissingPath(const std::string& path)
    {
        bool absolute = path[0] == '/';
        // The longest leading part that exists as written, found from the
        // end: its pieces need no look-up (a part that exists has every part
        // before it), and usually only the last piece or two do. The part one
        // piece longer is known to be missing.
        size_t known = absolute ? 1 : 0;
        size_t missing = std::string::npos;
        struct stat knownStatus;
        bool haveStatus = false;
        for (size_t cut = path.rfind('/'); cut != std::string::npos && cut > 0; cut = path.rfind('/', cut - 1))
        {
            if (::lstat(path.substr(0, cut).c_str(), &knownStatus) == 0)
            {
                known = cut;
                haveStatus = S_ISDIR(knownStatus.st_mode);
                break;
            }
            missing = cut;
        }
        std::string result = absolute ? "/" : "";
        size_t pos = absolute ? 1 : 0;
        bool found = true;
        while (pos <= path.size())
        {
            size_t end = path.find('/', pos);
            if (end == std::string::npos) end = path.size();
            std::string piece = path.substr(pos, end - pos);
            pos = end + 1;
            if (piece.empty()) continue;
            if (found && end > known && piece != "." && piece != "..")
            {
                std::string exact = Join(result, piece);
                if (end == missing || !Exists(exact))
                {
                    // The folder the walk is in may be the known part, whose
                    // status is at hand.
                    bool inKnown = haveStatus && result.size() == known && path.compare(0, known, result) == 0;
                    bool settled = false;
                    std::string match = MatchCase(result, piece, inKnown ? &knownStatus : nullptr, &settled);
                    if (match.empty())
                    {
                        found = false; // the rest does not exist: keep it as given
                        // A missing folder piece before the file name: the
                        // file's folder is missing for as long as the known
                        // part stays as it is.
                        size_t last = path.rfind('/');
                        if (inKnown && settled && last != std::string::npos && end <= last)
                            NoteAbsent(path.substr(0, last), result, knownStatus);
                    }
                    else
                        piece = match;
                }
            }
            result = Join(result, piece);
        }
        if (!path.empty() && path.back() == '/' && (result.empty() || result.back() != '/')) result += "/";
        return result;
    }

    bool FileFactory::IsLink(const std::string& path)
    {
        struct stat st;
        return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

    Stream* FileFactory::ReadFile(const std::string& path)
    {
        // A file in a folder seen missing (a packaged file, usually) costs
        // one status read of the part that exists. Otherwise the exact path
        // is tried once; the case-insensitive look-up only runs when it is
        // not there.
        size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0 && KnownAbsent(path.substr(0, slash))) return nullptr;
        struct stat st;
        std::string p = path;
        if (!StatPath(p, st))
        {
            if (p.empty()) return nullptr;
            // A dangling link comes back unchanged and is refused below.
            p = FindMissingPath(p);
            if (p == path || !StatPath(p, st)) return nullptr;
        }
        if (!S_ISREG(st.st_mode)) return nullptr;
        int size = 0;
        std::FILE* file = OpenMeasured(p, "rb", size);
        if (!file) return nullptr;
        return new Stream(file, Stream::ReadMode, size);
    }

    Stream* FileFactory::WriteFile(const std::string& path)
    {
        std::string p = FindPath(path);
        if (p.empty()) return nullptr;
        std::FILE* file = std::fopen(p.c_str(), "w+b");
        if (!file) return nullptr;
        return new Stream(file, Stream::WriteMode, 0);
    }

    Stream* FileFactory::OpenFile(const std::string& path)
    {
        std::string p = FindPath(path);
        if (FileFactory::GetFileType(p) != FileSystem::File) return nullptr;
        int size = 0;
        std::FILE* file = OpenMeasured(p, "r+b", size);
        if (!file) return nullptr;
        return new Stream(file, Stream::ReadWriteMode, size);
    }

    bool FileFactory::DeleteFile(const std::string& path)
    {
        std::string p = FindPath(FileSystem::FixPath(path));
        return !p.empty() && ::unlink(p.c_str()) == 0;
    }

    bool FileFactory::CreateFile(const std::string& path)
    {
        std::string p = FindPath(path);
        if (p.empty()) return false;
        std::FILE* file = std::fopen(p.c_str(), "wb");
        if (!file) return false;
        std::fclose(file);
        return true;
    }

    bool FileFactory::CopyFile(const std::string& src, const std::string& dst)
    {
        std::string s = FindPath(FileSystem::FixPath(src));
        std::string d = FindPath(FileSystem::FixPath(dst));
        // Copying a file onto itself would empty it before it is read.
        struct stat a, b;
        if (StatPath(s, a) && StatPath(d, b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return false;
        Stream* in = ReadFile(s);
        if (!in) return false;
        Stream* out = WriteFile(d);
        if (!out)
        {
            in->Release();
            return false;
        }
        bool ok = true;
        try
        {
            char buffer[65536];
            int left = in->GetSize();
            while (left > 0)
            {
                int n = left < static_cast<int>(sizeof(buffer)) ? left : static_cast<int>(sizeof(buffer));
                in->Read(buffer, n);
                if (out->Write(buffer, n) != n)
                {
                    ok = false;
                    break;
                }
                left -= n;
            }
        }
        catch (...)
        {
            ok = false;
        }
        in->Release();
        out->Release();
        return ok;
    }

    // Both renames take whatever is there: a file, a folder or a link.
    bool FileFactory::RenameFile(const std::string& src, const std::string& dst) { return Rename(src, dst); }

    // Only an empty folder is removed, whatever the flag; a link to a folder
    // is no folder and stays.
    bool FileFactory::DeleteDir(const std::string& path, bool)
    {
        std::string p = FindPath(FileSystem::FixPath(path));
        return !p.empty() && ::rmdir(p.c_str()) == 0;
    }

    bool FileFactory::CreateDir(const std::string& path, bool)
    {
        std::string p = FindPath(FileSystem::FixPath(path));
        return !p.empty() && ::mkdir(p.c_str(), 0777) == 0;
    }

    bool FileFactory::RenameDir(const std::string& src, const std::string& dst) { return Rename(src, dst); }

    int FileFactory::GetFileSize(const std::string& path)
    {
        struct stat st;
        if (!StatPath(FindPath(FileSystem::FixPath(path)), st)) return -1;
        return st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
    }

    int FileFactory::GetFileType(const std::string& path)
    {
        struct stat st;
        if (!StatPath(FindPath(path), st)) return FileSystem::None;
        if (S_ISDIR(st.st_mode)) return FileSystem::Dir;
        if (S_ISREG(st.st_mode)) return FileSystem::File;
        return FileSystem::None;
    }

    int FileFactory::GetFileTime(const std::string& path)
    {
        struct stat st;
        if (!StatPath(FindPath(FileSystem::FixPath(path)), st)) return -1;
        return static_cast<int>(st.st_mtime);
    }

    int FileFactory::GetFileMode(const std::string& path)
    {
        struct stat st;
        if (!StatPath(FindPath(FileSystem::FixPath(path)), st)) return -1;
        return static_cast<int>(st.st_mode);
    }

    bool FileFactory::SetFileMode(const std::string& path, int mode)
    {
        std::string p = FindPath(FileSystem::FixPath(path));
        return !p.empty() && ::chmod(p.c_str(), static_cast<mode_t>(mode) & 07777) == 0;
    }

    Directory* FileFactory::LoadDir(const std::string& path)
    {
        std::string p = FindPath(FileSystem::FixPath(path));
        if (p.empty()) return nullptr;
        DIR* dir = ::opendir(p.c_str());
        if (!dir) return nullptr;
        Directory* listing = new Directory;
        while (dirent* entry = ::readdir(dir))
        {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            listing->push_back(entry->d_name);
        }
        ::closedir(dir);
        return listing;
    }
}
