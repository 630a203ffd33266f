#include "foundation/PackageFile.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/Package.h"
#include "foundation/PackageRegistry.h"
#include "foundation/String.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <unzip.h>
#include <zlib.h>

namespace Quorvane
{
    namespace
    {
        constexpr std::size_t Chunk = 65536;
        // Deflate cannot expand data by more than about 1032 to 1.
        constexpr std::uint64_t MaxRatio = 1032;

        // Traditional zip decryption.
        class Decrypter
        {
        public:
            explicit Decrypter(const std::string& password)
            {
                for (unsigned char c : password) Update(c);
            }

            unsigned char Decrypt(unsigned char c)
            {
                std::uint32_t temp = (keys[2] & 0xffff) | 2;
                unsigned char plain = c ^ static_cast<unsigned char>(((temp * (temp ^ 1)) >> 8) & 0xff);
                Update(plain);
                return plain;
            }

        private:
            // One step of the CRC-32 register, without the complements.
            std::uint32_t CrcByte(std::uint32_t crc, unsigned char c) const
            {
                return static_cast<std::uint32_t>(table[(crc ^ c) & 0xff]) ^ (crc >> 8);
            }

            void Update(unsigned char c)
            {
                keys[0] = CrcByte(keys[0], c);
                keys[1] = (keys[1] + (keys[0] & 0xff)) * 134775813u + 1;
                keys[2] = CrcByte(keys[2], static_cast<unsigned char>(keys[1] >> 24));
            }

            const z_crc_t* table = get_crc_table();
            std::uint32_t keys[3] = {305419896u, 591751049u, 878082192u};
        };

        // Makes room after the first got bytes of the bank, towards the
        // expected size: doubling, so a size claim that the data does not
        // back costs no more memory than the data.
        void Grow(Bank* bank, std::size_t got, std::size_t expected)
        {
            std::size_t size = static_cast<std::size_t>(bank->GetSize());
            if (got < size) return;
            std::size_t next = std::min(expected, std::max<std::size_t>(size * 2, Chunk));
            bank->Resize(static_cast<int>(next));
        }

        // Inflates raw deflate data into the bank (growing it up to the
        // expected size); false unless the stream ends exactly there.
        bool Inflate(const unsigned char* in, std::size_t length, Bank* bank, std::size_t expected)
        {
            if (length > UINT_MAX) return false;
            z_stream z;
            std::memset(&z, 0, sizeof(z));
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
            z.next_in = const_cast<unsigned char*>(in);
            z.avail_in = static_cast<uInt>(length);
            std::size_t got = 0;
            unsigned char probe = 0;
            bool ok = false;
            for (;;)
            {
                Grow(bank, got, expected);
                std::size_t room = static_cast<std::size_t>(bank->GetSize()) - got;
                // Once the bank is full, one byte more shows a stream that
                // would go on past the expected size.
                bool probing = room == 0;
                z.next_out = probing ? &probe : bank->GetData() + got;
                z.avail_out = probing ? 1u : static_cast<uInt>(std::min<std::size_t>(room, UINT_MAX));
                uLong before = z.total_out;
                int result = inflate(&z, Z_NO_FLUSH);
                std::size_t produced = static_cast<std::size_t>(z.total_out - before);
                if (probing && produced > 0) break;
                got += produced;
                if (result == Z_STREAM_END)
                {
                    ok = got == expected;
                    break;
                }
                // Z_BUF_ERROR: the input ended before the stream did.
                if (result != Z_OK) break;
            }
            inflateEnd(&z);
            return ok;
        }

        // Reads the current entry through the library (opened plainly)
        // straight into the bank (growing it up to the expected size). The
        // library checks the CRC when the entry has been read to its end:
        // closing reports a mismatch.
        bool ReadPlain(unzFile reader, Bank* bank, std::size_t expected)
        {
            if (unzOpenCurrentFile(reader) != UNZ_OK) return false;
            bool ok = true;
            std::size_t got = 0;
            while (got < expected)
            {
                Grow(bank, got, expected);
                std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(bank->GetSize()) - got, INT_MAX);
                int n = unzReadCurrentFile(reader, bank->GetData() + got, static_cast<unsigned>(want));
                if (n <= 0)
                {
                    ok = false;
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            if (ok)
            {
                unsigned char extra;
                if (unzReadCurrentFile(reader, &extra, 1) != 0) ok = false;
            }
            if (unzCloseCurrentFile(reader) != UNZ_OK) ok = false;
            return ok;
        }

        // Reads the current entry raw and decrypts it.
        bool ReadEncrypted(unzFile reader, const unz_file_info64& info, const std::string& password, Bank* bank)
        {
            int method = 0;
            int level = 0;
            if (unzOpenCurrentFile2(reader, &method, &level, 1) != UNZ_OK) return false;
            std::vector<unsigned char> raw;
            bool ok = true;
            while (raw.size() < info.compressed_size)
            {
                std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(info.compressed_size - raw.size(), Chunk));
                std::size_t before = raw.size();
                raw.resize(before + want);
                int n = unzReadCurrentFile(reader, raw.data() + before, static_cast<unsigned>(want));
                if (n <= 0)
                {
                    ok = false;
                    break;
                }
                raw.resize(before + static_cast<std::size_t>(n));
            }
            unzCloseCurrentFile(reader);
            if (!ok || raw.size() < 12) return false;

            Decrypter decrypter(password);
            for (unsigned char& c : raw) c = decrypter.Decrypt(c);
            // The last header byte checks the password: the high byte of the
            // CRC, or of the time when the sizes follow the data.
            unsigned char check = (info.flag & 8) ? static_cast<unsigned char>((info.dosDate >> 8) & 0xff)
                                                  : static_cast<unsigned char>((info.crc >> 24) & 0xff);
            if (raw[11] != check) return false;

            const unsigned char* data = raw.data() + 12;
            std::size_t length = raw.size() - 12;
            std::size_t expected = static_cast<std::size_t>(info.uncompressed_size);
            if (method == 0)
            {
                if (length != expected) return false;
                bank->Resize(static_cast<int>(expected));
                if (length) std::memcpy(bank->GetData(), data, length);
            }
            else if (!Inflate(data, length, bank, expected))
                return false;
            const unsigned char* out = bank->GetData();
            // Nothing but the CRC tells a wrong password from a right one
            // once the header byte matched.
            uLong crc = crc32(0L, Z_NULL, 0);
            for (std::size_t done = 0; done < info.uncompressed_size;)
            {
                std::size_t piece = std::min<std::size_t>(static_cast<std::size_t>(info.uncompressed_size) - done, UINT_MAX);
                crc = crc32(crc, out + done, static_cast<uInt>(piece));
                done += piece;
            }
            return static_cast<std::uint32_t>(crc) == static_cast<std::uint32_t>(info.crc);
        }
    }

    // The registry ----------------------------------------------------------------

    std::map<std::string, std::vector<PackageFile*>>& PackageRegistry::Entries()
    {
        // Deliberately leaked: mounted packages live until the process ends.
        static auto* entries = new std::map<std::string, std::vector<PackageFile*>>;
        return *entries;
    }

    void PackageRegistry::Add(const std::string& key, PackageFile* entry)
    {
        auto& list = Entries()[key];
        if (std::find(list.begin(), list.end(), entry) != list.end()) return;
        // Ordered by mount order: the last one is the one found.
        auto it = list.end();
        while (it != list.begin() && (*(it - 1))->package->GetMountOrder() > entry->package->GetMountOrder()) --it;
        list.insert(it, entry);
    }

    void PackageRegistry::Remove(const std::string& key, PackageFile* entry)
    {
        auto& entries = Entries();
        auto found = entries.find(key);
        if (found == entries.end()) return;
        auto& list = found->second;
        list.erase(std::remove(list.begin(), list.end(), entry), list.end());
        if (list.empty()) entries.erase(found);
    }

    // PackageFile ---------------------------------------------------------------

    PackageFile::PackageFile(Package* package, int type, const std::string& name)
        : package(package), type(type), name(name)
    {
    }

    PackageFile::~PackageFile()
    {
        if (registered) PackageRegistry::Remove(key, this);
        registered = false;
        if (data) data->Release();
        data = nullptr;
    }

    PackageFile* PackageFile::Find(const std::string& path)
    {
        if (path.empty()) return nullptr;
        auto& entries = PackageRegistry::Entries();
        auto it = entries.find(String::Lower(path));
        if (it == entries.end() || it->second.empty()) return nullptr;
        return it->second.back();
    }

    int PackageFile::GetSize() const
    {
        return size > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    }

    int PackageFile::GetTime() const
    {
        if (!dosdate) return 0;
        std::tm t{};
        t.tm_year = static_cast<int>((dosdate >> 25) & 0x7f) + 80;
        t.tm_mon = static_cast<int>((dosdate >> 21) & 0x0f) - 1;
        t.tm_mday = static_cast<int>((dosdate >> 16) & 0x1f);
        t.tm_hour = static_cast<int>((dosdate >> 11) & 0x1f);
        t.tm_min = static_cast<int>((dosdate >> 5) & 0x3f);
        t.tm_sec = static_cast<int>((dosdate & 0x1f) * 2);
        t.tm_isdst = -1;
        std::time_t time = std::mktime(&t);
        return time < 0 || time > INT_MAX ? 0 : static_cast<int>(time);
    }

    Stream* PackageFile::Open()
    {
        if (type != File || !stored || !package || !package->reader) return nullptr;
        unzFile reader = static_cast<unzFile>(package->reader);
        unz64_file_pos position;
        position.pos_in_zip_directory = directoryoffset;
        position.num_of_file = number;
        if (unzGoToFilePos64(reader, &position) != UNZ_OK) return nullptr;
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(reader, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return nullptr;

        // The sizes in the headers are not trusted: nothing is read or
        // allocated beyond what the archive can hold.
        bool encrypted = (info.flag & 1) != 0;
        if (info.flag & 0x40) return nullptr; // strong encryption
        if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) return nullptr;
        if (info.uncompressed_size > static_cast<std::uint64_t>(INT_MAX)) return nullptr;
        if (info.compressed_size > static_cast<std::uint64_t>(package->archivesize)) return nullptr;
        std::uint64_t payload = info.compressed_size;
        if (encrypted)
        {
            if (payload < 12) return nullptr;
            payload -= 12;
        }
        if (info.compression_method == 0 ? info.uncompressed_size != payload
                                         : info.uncompressed_size > payload * MaxRatio + 64)
            return nullptr;

        // The entry goes straight into a bank of its size; the CRC is
        // checked once (by the library for plain entries, here for the ones
        // decrypted here). The size is taken on trust only as far as the
        // stored bytes can back it: all of it for a stored entry (its bytes
        // are in the archive), up to a modest ratio for a deflated one, past
        // which the bank grows as the data comes.
        std::size_t expected = static_cast<std::size_t>(info.uncompressed_size);
        std::size_t trusted = info.compression_method == 0
                                  ? expected
                                  : std::min<std::size_t>(expected, std::max<std::uint64_t>(1u << 20, payload * 16));
        Bank* bank = Bank::Create(static_cast<int>(trusted));
        bool ok = false;
        try
        {
            ok = encrypted ? ReadEncrypted(reader, info, package->password, bank) : ReadPlain(reader, bank, expected);
        }
        catch (...)
        {
            bank->Release();
            throw;
        }
        if (!ok)
        {
            bank->Release();
            return nullptr;
        }
        if (encrypted && expected > 100) package->verified = true;
        return BankStream::Create(bank, true);
    }
}
