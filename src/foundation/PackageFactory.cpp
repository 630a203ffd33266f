/*
 * Answers file queries from mounted packages by looking each path up in the shared package
 * registry and asking the entry found there. Reading unpacks the whole entry into memory, while
 * size, type and time come from fields filled when the package was loaded. Operations that would
 * change a package just report failure.
 */
#include "foundation/PackageFactory.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/FileSystem.h"
#include "foundation/PackageFile.h"
#include "foundation/Stream.h"

namespace Quorvane
{
    Stream* PackageFactory::ReadFile(const std::string& path)
    {
        PackageFile* entry = PackageFile::Find(path);
        // A folder also gives null here, because Open accepts only file entries.
        return entry ? entry->Open() : nullptr;
    }

    Stream* PackageFactory::WriteFile(const std::string&) { return nullptr; }
    Stream* PackageFactory::OpenFile(const std::string&) { return nullptr; }
    bool PackageFactory::DeleteFile(const std::string&) { return false; }
    bool PackageFactory::CreateFile(const std::string&) { return false; }
    bool PackageFactory::CopyFile(const std::string& src, const std::string& dst)
    {
        // A packaged file is copied out to wherever the destination is written.
        PackageFile* entry = PackageFile::Find(FileSystem::RealPath(src));
        if (!entry || entry->type != PackageFile::File) return false;
        // Opened before the destination, so an entry that fails its CRC check leaves the
        // destination untouched.
        Stream* in = entry->Open();
        if (!in) return false;
        Stream* out = FileSystem::WriteFile(dst);
        if (!out)
        {
            in->Release();
            return false;
        }
        int size = in->GetSize();
        // The cast holds because Open returns a BankStream. An empty entry has nothing to write
        // and counts as copied.
        bool ok = size == 0 || out->Write(static_cast<BankStream*>(in)->GetBank()->GetData(), size) == size;
        in->Release();
        out->Release();
        return ok;
    }
    bool PackageFactory::RenameFile(const std::string&, const std::string&) { return false; }
    bool PackageFactory::DeleteDir(const std::string&, bool) { return false; }
    bool PackageFactory::CreateDir(const std::string&, bool) { return false; }
    bool PackageFactory::RenameDir(const std::string&, const std::string&) { return false; }

    int PackageFactory::GetFileSize(const std::string& path)
    {
        PackageFile* entry = PackageFile::Find(path);
        // Folders give -1 too, and sizes above INT_MAX are reported as INT_MAX.
        return entry && entry->type == PackageFile::File ? entry->GetSize() : -1;
    }

    int PackageFactory::GetFileType(const std::string& path)
    {
        PackageFile* entry = PackageFile::Find(path);
        return entry ? entry->type : 0;
    }

    int PackageFactory::GetFileTime(const std::string& path)
    {
        PackageFile* entry = PackageFile::Find(path);
        return entry ? entry->GetTime() : 0;
    }

    int PackageFactory::GetFileMode(const std::string&) { return 0; }
    bool PackageFactory::SetFileMode(const std::string&, int) { return false; }

    Directory* PackageFactory::LoadDir(const std::string& path)
    {
        PackageFile* entry = PackageFile::Find(path);
        if (!entry || entry->type != PackageFile::Folder) return nullptr;
        Directory* listing = new Directory;
        // Children hold their path inside the package, so sub/a.txt is listed as a.txt. Folders of
        // the same path in packages mounted earlier are not merged in.
        for (PackageFile* child : entry->children) listing->push_back(FileSystem::StripDir(child->path));
        return listing;
    }
}
