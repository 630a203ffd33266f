#include "foundation/FileSystem.h"

#include "foundation/Stream.h"

namespace Quorvane
{
    std::string FileSystem::RealPath(const std::string& path) { return path; }
    std::string FileSystem::FixPath(const std::string& path) { return path; }
    std::string FileSystem::ExtractExt(const std::string&) { return ""; }
    std::string FileSystem::StripExt(const std::string& path) { return path; }
    std::string FileSystem::ExtractDir(const std::string&) { return ""; }
    std::string FileSystem::StripDir(const std::string& path) { return path; }
    std::string FileSystem::StripAll(const std::string& path) { return path; }
    std::string FileSystem::GetDir() { return ""; }
    bool FileSystem::SetDir(const std::string&) { return false; }
    std::string FileSystem::GetAppDataDir() { return ""; }
    Stream* FileSystem::ReadFile(const std::string&) { return nullptr; }
    Stream* FileSystem::WriteFile(const std::string&) { return nullptr; }
    Stream* FileSystem::OpenFile(const std::string&) { return nullptr; }
    bool FileSystem::CreateFile(const std::string&) { return false; }
    bool FileSystem::DeleteFile(const std::string&) { return false; }
    bool FileSystem::CopyFile(const std::string&, const std::string&) { return false; }
    bool FileSystem::RenameFile(const std::string&, const std::string&) { return false; }
    bool FileSystem::CreateDir(const std::string&, bool) { return false; }
    bool FileSystem::DeleteDir(const std::string&, bool) { return false; }
    bool FileSystem::RenameDir(const std::string&, const std::string&) { return false; }
    bool FileSystem::CopyDir(const std::string&, const std::string&) { return false; }
    int FileSystem::GetFileSize(const std::string&) { return -1; }
    int FileSystem::GetFileType(const std::string&) { return 0; }
    int FileSystem::GetFileTime(const std::string&) { return 0; }
    int FileSystem::GetFileMode(const std::string&) { return 0; }
    bool FileSystem::SetFileMode(const std::string&, int) { return false; }
    Directory* FileSystem::LoadDir(const std::string&) { return nullptr; }
    std::string FileSystem::ReadText(const std::string&) { return ""; }
    void FileSystem::SetAlias(const std::string&, const std::string&) {}
    void FileSystem::ClearAliases() {}
    const std::vector<FileFactory*>& FileSystem::GetProviders()
    {
        static std::vector<FileFactory*> providers;
        return providers;
    }
}
