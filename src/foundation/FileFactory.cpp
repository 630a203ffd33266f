#include "foundation/FileFactory.h"

#include "foundation/FileSystem.h"
#include "foundation/Stream.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>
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

        // The entry of a folder whose name equals name ignoring case; the
        // smallest such name when there are several, so the choice does not
        // depend on the order the folder lists them in. Empty when none.
        std::string MatchCase(const std::string& folder, const std::string& name)
        {
            DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
            if (!dir) return "";
            std::string best;
            while (dirent* entry = ::readdir(dir))
            {
                if (::strcasecmp(entry->d_name, name.c_str()) != 0) continue;
                if (best.empty() || best.compare(entry->d_name) > 0) best = entry->d_name;
            }
            ::closedir(dir);
            return best;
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

        // Deletes a folder tree without following symbolic links: a link is
        // removed as a link, whatever it points to.
        bool RemoveTree(const std::string& path)
        {
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) return false;
            if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
            DIR* dir = ::opendir(path.c_str());
            if (!dir) return false;
            std::vector<std::string> names;
            while (dirent* entry = ::readdir(dir))
            {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
                names.push_back(entry->d_name);
            }
            ::closedir(dir);
            bool ok = true;
            for (const std::string& name : names)
                if (!RemoveTree(path + "/" + name)) ok = false;
            return ::rmdir(path.c_str()) == 0 && ok;
        }
    }

    std::string FileFactory::FindPath(const std::string& path)
    {
        if (path.empty() || Exists(path)) return path;
        bool absolute = path[0] == '/';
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
            if (found && piece != "." && piece != "..")
            {
                std::string exact = Join(result, piece);
                if (!Exists(exact))
                {
                    std::string match = MatchCase(result, piece);
                    if (match.empty())
                        found = false; // the rest does not exist: keep it as given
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
        std::string p = FindPath(path);
        if (FileFactory::GetFileType(p) != FileSystem::File) return nullptr;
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

    bool FileFactory::RenameFile(const std::string& src, const std::string& dst)
    {
        std::string s = FindPath(FileSystem::FixPath(src));
        std::string d = FindPath(FileSystem::FixPath(dst));
        struct stat st;
        if (::lstat(s.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
        return ::rename(s.c_str(), d.c_str()) == 0;
    }

    bool FileFactory::DeleteDir(const std::string& path, bool recursive)
    {
        std::string p = FindPath(FileSystem::FixPath(path));
        if (p.empty()) return false;
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (recursive) return RemoveTree(p);
        return ::rmdir(p.c_str()) == 0;
    }

    bool FileFactory::CreateDir(const std::string& path, bool)
    {
        std::string p = FindPath(FileSystem::FixPath(path));
        return !p.empty() && ::mkdir(p.c_str(), 0777) == 0;
    }

    bool FileFactory::RenameDir(const std::string& src, const std::string& dst)
    {
        std::string s = FindPath(FileSystem::FixPath(src));
        std::string d = FindPath(FileSystem::FixPath(dst));
        struct stat st;
        if (::lstat(s.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        return ::rename(s.c_str(), d.c_str()) == 0;
    }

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
