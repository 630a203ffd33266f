#include "foundation/Package.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/Debug.h"
#include "foundation/FileSystem.h"
#include "foundation/PackageFile.h"
#include "foundation/PackageRegistry.h"
#include "foundation/String.h"
#include "foundation/System.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>

namespace Quorvane
{
    namespace
    {
        const std::uint32_t* CrcTable()
        {
            static const auto* table = [] {
                auto* t = new std::uint32_t[256];
                for (std::uint32_t n = 0; n < 256; ++n)
                {
                    std::uint32_t c = n;
                    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                    t[n] = c;
                }
                return t;
            }();
            return table;
        }

        unsigned long NextMountOrder()
        {
            static unsigned long order = 0;
            return ++order;
        }

        // Limits on the names of entries, far beyond what any real archive
        // holds: at most 4096 bytes (the longest path the system opens) and
        // 256 folder levels once normalised. Longer or deeper names are
        // skipped: each folder above an entry becomes an entry holding its
        // whole path, so a name's cost grows with its length times its depth.
        constexpr size_t MaxNameLength = 4096;
        constexpr size_t MaxNameDepth = 256;

        // Number of pieces of a normalised entry name.
        size_t Depth(const std::string& name)
        {
            size_t depth = 1;
            for (char c : name)
                if (c == '/') ++depth;
            return depth;
        }

        // The name of an entry inside its package: "/"-separated, without
        // empty pieces, "." and "..". False when the name is absolute or
        // climbs out of the package.
        bool NormaliseName(const std::string& stored, std::string& result, bool& folder)
        {
            std::string name = stored;
            for (char& c : name)
                if (c == '\\') c = '/';
            if (name.empty() || name[0] == '/') return false;
            folder = name.back() == '/';
            std::vector<std::string> pieces;
            size_t pos = 0;
            while (pos <= name.size())
            {
                size_t end = name.find('/', pos);
                if (end == std::string::npos) end = name.size();
                std::string piece = name.substr(pos, end - pos);
                pos = end + 1;
                if (piece.empty() || piece == ".") continue;
                if (piece == "..")
                {
                    if (pieces.empty()) return false;
                    pieces.pop_back();
                    continue;
                }
                // A drive letter is as absolute as a leading "/".
                if (pieces.empty() && piece.size() == 2 && piece[1] == ':') return false;
                pieces.push_back(piece);
            }
            if (pieces.empty()) return false;
            result.clear();
            for (size_t i = 0; i < pieces.size(); ++i) result += (i ? "/" : "") + pieces[i];
            return true;
        }

        // True when the archive ends with a complete end-of-directory record:
        // the library accepts one cut short and reads the missing bytes as
        // zeros.
        bool HasCompleteTrailer(const std::string& path, long long size)
        {
            if (size < 22) return false;
            long long tail = size < 65535 + 22 ? size : 65535 + 22;
            std::FILE* file = std::fopen(path.c_str(), "rb");
            if (!file) return false;
            std::vector<unsigned char> bytes(static_cast<size_t>(tail));
            bool read = std::fseek(file, static_cast<long>(size - tail), SEEK_SET) == 0 &&
                        std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
            std::fclose(file);
            if (!read) return false;
            for (size_t i = bytes.size() - 4 + 1; i-- > 0;)
            {
                if (bytes[i] != 'P' || bytes[i + 1] != 'K' || bytes[i + 2] != 5 || bytes[i + 3] != 6) continue;
                if (i + 22 > bytes.size()) return false;
                size_t comment = bytes[i + 20] | (bytes[i + 21] << 8);
                return i + 22 + comment <= bytes.size();
            }
            return false;
        }

        void Unlink(PackageFile* entry)
        {
            if (!entry->parent) return;
            auto& siblings = entry->parent->children;
            for (auto it = siblings.begin(); it != siblings.end(); ++it)
            {
                if (*it == entry)
                {
                    siblings.erase(it);
                    break;
                }
            }
            entry->parent = nullptr;
        }
    }

    std::uint32_t Package::Crc32(std::uint32_t crc, const void* bytes, std::size_t length)
    {
        const std::uint32_t* table = CrcTable();
        const unsigned char* p = static_cast<const unsigned char*>(bytes);
        crc = ~crc;
        for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
        return ~crc;
    }

    std::uint32_t Package::Crc32(const void* bytes, std::size_t length)
    {
        return Crc32(0, bytes, length);
    }

    Package::Package(const std::string& path, const std::string& password) : path(path), password(password) {}

    Package::~Package()
    {
        ClearEntries();
        CloseReader();
    }

    Package* Package::Load(const std::string& path, const std::string& password)
    {
        std::string real = FileSystem::RealPath(path);
        Package* package = new Package(real, password);
        Print(real);
        if (!package->Reload())
        {
            delete package;
            return nullptr;
        }
        Register(package);
        return package;
    }

    void Package::Register(Package* package)
    {
        if (!package || !package->root) return;
        if (!package->order) package->order = NextMountOrder();
        package->registered = true;
        std::string base = String::Lower(FileSystem::StripExt(package->path));
        for (auto& pair : package->entries)
        {
            PackageFile* entry = pair.second;
            Debug::Assert(entry != nullptr);
            if (entry->registered) PackageRegistry::Remove(entry->key, entry);
            entry->key = pair.first.empty() ? base : base + "/" + pair.first;
            PackageRegistry::Add(entry->key, entry);
            entry->registered = true;
        }
    }

    PackageFile* Package::FindEntry(const std::string& name) const
    {
        std::string normal;
        bool folder = false;
        if (name.empty()) return root;
        if (!NormaliseName(name, normal, folder)) return nullptr;
        auto it = entries.find(String::Lower(normal));
        return it == entries.end() ? nullptr : it->second;
    }

    void Package::ClearEntries()
    {
        // Every entry leaves the registry as it is deleted.
        for (auto& pair : entries) delete pair.second;
        entries.clear();
        root = nullptr;
    }

    void Package::CloseReader()
    {
        if (reader) unzClose(static_cast<unzFile>(reader));
        reader = nullptr;
    }

    bool Package::OpenReader()
    {
        CloseReader();
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        archivesize = static_cast<long long>(st.st_size);
        if (!HasCompleteTrailer(path, archivesize)) return false;
        reader = unzOpen64(path.c_str());
        return reader != nullptr;
    }

    PackageFile* Package::MakeFolder(const std::string& name)
    {
        // Each folder from the top down, so a deep name costs no deep
        // recursion; the ones that exist already are reused.
        PackageFile* parent = root;
        size_t end = 0;
        while (end != std::string::npos)
        {
            end = name.find('/', end + 1);
            std::string path = name.substr(0, end);
            std::string key = String::Lower(path);
            auto it = entries.find(key);
            if (it != entries.end())
            {
                if (it->second->type == PackageFile::Folder)
                {
                    parent = it->second;
                    continue;
                }
                // A folder is needed where a file of the same name was
                // listed: the folder wins.
                Unlink(it->second);
                delete it->second;
                entries.erase(it);
            }
            PackageFile* folder = new PackageFile(this, PackageFile::Folder, "");
            folder->path = path;
            folder->parent = parent;
            parent->children.push_back(folder);
            entries[key] = folder;
            parent = folder;
        }
        return parent;
    }

    bool Package::Reload()
    {
        ClearEntries();
        verified = false;
        auto fail = [this] {
            ClearEntries();
            CloseReader();
            Print("Failed to load " + path);
            return false;
        };
        if (!OpenReader()) return fail();
        unzFile uf = static_cast<unzFile>(reader);

        root = new PackageFile(this, PackageFile::Folder, "");
        entries[""] = root;

        unz_global_info64 global;
        if (unzGetGlobalInfo64(uf, &global) != UNZ_OK) return fail();
        // Each record of the table of contents takes at least 46 bytes.
        if (global.number_entry > static_cast<ZPOS64_T>(archivesize / 46)) return fail();

        std::unique_ptr<char[]> namebuffer(new char[65536]);
        for (ZPOS64_T i = 0; i < global.number_entry; ++i)
        {
            if ((i == 0 ? unzGoToFirstFile(uf) : unzGoToNextFile(uf)) != UNZ_OK) return fail();
            unz_file_info64 info;
            if (unzGetCurrentFileInfo64(uf, &info, namebuffer.get(), 65536, nullptr, 0, nullptr, 0) != UNZ_OK)
                return fail();
            unz64_file_pos position;
            if (unzGetFilePos64(uf, &position) != UNZ_OK) return fail();
            std::string stored(namebuffer.get(), info.size_filename < 65536 ? info.size_filename : 65536);

            std::string name;
            bool folder = false;
            if (stored.find('\0') != std::string::npos)
            {
                // The archive's writer ends names at a zero byte: such a name
                // would be saved as another entry's name and overwrite it.
                Print("Warning: Skipped package entry \"" + String::Replace(stored, std::string(1, '\0'), "\\0") +
                      "\" with a zero byte in its name.");
                continue;
            }
            if (!NormaliseName(stored, name, folder))
            {
                // Nothing outside the package's own folder is mounted.
                Print("Warning: Skipped package entry \"" + stored + "\" outside its package.");
                continue;
            }
            if (name.size() > MaxNameLength || Depth(name) > MaxNameDepth)
            {
                // Every folder above an entry is an entry of its own holding
                // its whole path, so such names would cost memory growing
                // with the square of their length.
                std::string shown = stored.size() > 100 ? stored.substr(0, 100) + "..." : stored;
                Print("Warning: Skipped package entry \"" + shown + "\" with a name too long or too deep.");
                continue;
            }
            PackageFile* entry = nullptr;
            if (folder)
            {
                entry = MakeFolder(name);
            }
            else
            {
                std::string key = String::Lower(name);
                auto it = entries.find(key);
                if (it != entries.end())
                {
                    if (it->second->type == PackageFile::Folder) continue; // the folder wins
                    // The same name twice: the later entry is the one read.
                    Unlink(it->second);
                    delete it->second;
                    entries.erase(it);
                }
                size_t slash = name.rfind('/');
                PackageFile* parent = slash == std::string::npos ? root : MakeFolder(name.substr(0, slash));
                entry = new PackageFile(this, PackageFile::File, stored);
                entry->path = name;
                entry->parent = parent;
                parent->children.push_back(entry);
                entries[key] = entry;
            }
            entry->name = stored;
            entry->stored = true;
            entry->directoryoffset = position.pos_in_zip_directory;
            entry->number = position.num_of_file;
            entry->size = folder ? 0 : info.uncompressed_size;
            entry->dosdate = info.dosDate;
        }
        if (registered) Register(this);
        return true;
    }

    bool Package::Save()
    {
        if (reader && modified)
        {
            // The library would write a corrupt entry and report success.
            if (!password.empty())
            {
                Print("Error: Cannot save package \"" + path + "\" with a password.");
                return false;
            }
            // The archive library cannot open an archive without entries:
            // writing one would replace a package that mounts with one that
            // does not.
            bool any = false;
            for (auto& pair : entries) any = any || pair.second->stored;
            if (!any)
            {
                Print("Error: Cannot save package \"" + path + "\" without entries.");
                return false;
            }
            for (auto& pair : entries)
            {
                PackageFile* entry = pair.second;
                if (entry->type != PackageFile::File || !entry->stored || entry->data) continue;
                Stream* stream = entry->Open();
                if (!stream)
                {
                    // Writing the others would lose this entry for good (an
                    // encrypted one without the password, one failing its
                    // CRC) and still report success.
                    Print("Error: Cannot save package \"" + path + "\": entry \"" + entry->path + "\" cannot be read.");
                    return false;
                }
                BankStream* bankstream = static_cast<BankStream*>(stream);
                entry->data = bankstream->GetBank();
                entry->data->AddRef();
                stream->Release();
            }
            CloseReader();

            // Written beside the archive and moved over it at the end, so a
            // failure leaves the archive as it was.
            std::string temp = path + ".saving";
            zipFile zf = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
            if (!zf)
            {
                Print("Error: Failed to save package \"" + path + "\".");
                OpenReader();
                return false;
            }
            bool ok = true;
            for (auto& pair : entries)
            {
                PackageFile* entry = pair.second;
                if (!entry->stored) continue;
                if (entry->type == PackageFile::File && !entry->data) continue;
                zip_fileinfo zi{};
                zi.dosDate = entry->dosdate;
                int size = entry->data ? entry->data->GetSize() : 0;
                if (zipOpenNewFileInZip64(zf, entry->name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0) != ZIP_OK)
                {
                    ok = false;
                    break;
                }
                if (size > 0 && zipWriteInFileInZip(zf, entry->data->GetData(), static_cast<unsigned>(size)) != ZIP_OK)
                    ok = false;
                if (zipCloseFileInZip(zf) != ZIP_OK) ok = false;
                if (!ok) break;
            }
            if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
            if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
            if (!ok)
            {
                ::unlink(temp.c_str());
                Print("Error: Failed to save package \"" + path + "\".");
                OpenReader();
                return false;
            }
        }
        CloseReader();
        ClearEntries();
        return true;
    }
}
