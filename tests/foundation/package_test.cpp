/*
 * Mounts zip archives as folders and checks what the file system shows of them: lookup,
 * precedence, passwords, damage, name limits, reloading and saving. A test writes input files,
 * packs them with the zip tool, or with minizip where names or encryption must be exact, then
 * mounts the archive and reads entries back by path. Damage is made by taking the archive's bytes
 * as a string, changing some and writing them back before the mount. Mount hands the package to
 * the fixture's list, and either Unmount or TearDown deletes it. An entry that cannot be read
 * comes back from Read as "<null>", which keeps it apart from an empty file.
 */
#include "foundation/FileSystem.h"
#include "foundation/Package.h"
#include "foundation/PackageFile.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>

using namespace Quorvane;

namespace
{
    // Each test runs in a fresh temporary folder that is the working
    // directory; the packages it mounts are closed at the end.
    class PackageTest : public ::testing::Test
    {
    protected:
        // Runs before the fixture's members are destroyed, so the packages close while the
        // temporary folder still exists.
        void TearDown() override
        {
            for (Package* package : mounted) delete package;
        }

        void Put(const std::string& path, const std::string& text) { folder.Put(path, text); }
        std::string Get(const std::string& path) { return folder.Get(path); }

        // Does the same as Put; the tests use it for the bytes of whole archives.
        void Set(const std::string& path, const std::string& bytes) { folder.Put(path, bytes); }

        // Runs the zip tool in the folder "in" (relative to the test folder).
        void Zip(const std::string& in, const std::string& arguments)
        {
            // The -X option leaves out extra file attributes, so a local header is 30 bytes plus
            // the name. Tests that change a byte at a computed offset depend on that. The quotes
            // let the folder's path hold spaces.
            std::string command = "cd '" + dir + "/" + in + "' && zip -q -X " + arguments + " >/dev/null 2>&1";
            // A failed assertion returns from this helper alone; the test itself goes on to its
            // own mount check.
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }

        // The returned pointer is borrowed: the list owns the package. A failed load gives null
        // and is not listed.
        Package* Mount(const std::string& path, const std::string& password = "")
        {
            Package* package = Package::Load(path, password);
            if (package) mounted.push_back(package);
            return package;
        }

        void Unmount(Package* package)
        {
            // Taken off the list first, or TearDown would delete the package a second time.
            mounted.erase(std::remove(mounted.begin(), mounted.end(), package), mounted.end());
            delete package;
        }

        // The bytes of a file read through the file system; "<null>" when
        // it cannot be read.
        static std::string Read(const std::string& path)
        {
            Stream* stream = FileSystem::ReadFile(path);
            if (!stream) return "<null>";
            std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
            // An empty file skips the read and gives an empty string. The stream is released in
            // both cases.
            if (!bytes.empty()) stream->Read(&bytes[0], stream->GetSize());
            stream->Release();
            return bytes;
        }

        static std::vector<std::string> Sorted(Directory* listing)
        {
            // Takes ownership of the listing, so callers can pass the result of LoadDir straight
            // in. A null listing becomes a single "<null>".
            std::unique_ptr<Directory> owned(listing);
            if (!owned) return {"<null>"};
            std::vector<std::string> names(*owned);
            // Sorted so that the tests do not depend on the order in which entries are listed.
            // Capitals come before small letters, hence "Top.TXT" ahead of "sub".
            std::sort(names.begin(), names.end());
            return names;
        }

        // Numbers the words so that the text does not simply repeat, then cuts it to the exact
        // size. Text(10, "a") builds "a0 a1 a2 a3 " and returns "a0 a1 a2 a".
        static std::string Text(int size, const std::string& seed)
        {
            std::string text;
            for (int i = 0; text.size() < static_cast<size_t>(size); ++i) text += seed + std::to_string(i) + " ";
            text.resize(static_cast<size_t>(size));
            return text;
        }

        Testing::TempFolder folder{true};
        // Refers into folder, so it must be declared after it: members are initialised in the
        // order of declaration.
        const std::string& dir = folder.Path();
        std::vector<Package*> mounted;
    };

    // Writes an archive with minizip, names exactly as given.
    void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files)
    {
        zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        ASSERT_NE(zf, nullptr);
        for (const auto& file : files)
        {
            zip_fileinfo zi{};
            // Deflates at level 6. The name goes in unchanged, which lets tests store "../",
            // backslashes or drive letters.
            ASSERT_EQ(zipOpenNewFileInZip64(zf, file.first.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0), ZIP_OK);
            ASSERT_EQ(zipWriteInFileInZip(zf, file.second.data(), static_cast<unsigned>(file.second.size())), ZIP_OK);
            ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
        }
        ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
    }

    // Traditional zip encryption, for an entry whose check byte is the high
    // byte of its CRC (the form other tools than ours write).
    class Encrypter
    {
    public:
        // The password is never stored; its bytes merely stir the keys. An empty password leaves
        // the starting keys as they are.
        explicit Encrypter(const std::string& password)
        {
            for (unsigned char c : password) Update(c);
        }
        unsigned char Encrypt(unsigned char plain)
        {
            // Masked to 16 bits, so the product below fits in 32 bits without overflow.
            uint32_t temp = (keys[2] & 0xffff) | 2;
            unsigned char c = plain ^ static_cast<unsigned char>(((temp * (temp ^ 1)) >> 8) & 0xff);
            // The keys move on with the plain byte, after the byte that hides it has been taken. A
            // reader can follow because it knows the plain byte as soon as it has undone the XOR.
            Update(plain);
            return c;
        }

    private:
        // Crc32 inverts its value on the way in and out, which is what lets it continue over
        // pieces. The two inversions here cancel that and leave the bare one-byte step.
        static uint32_t Step(uint32_t crc, unsigned char c) { return ~Package::Crc32(~crc, &c, 1); }
        void Update(unsigned char c)
        {
            // The order matters: the second key uses the new first key, and the third uses the top
            // byte of the new second key.
            keys[0] = Step(keys[0], c);
            keys[1] = (keys[1] + (keys[0] & 0xff)) * 134775813u + 1;
            keys[2] = Step(keys[2], static_cast<unsigned char>(keys[1] >> 24));
        }
        // The keys change with each byte, so one Encrypter serves one entry, from its header to
        // its last data byte.
        uint32_t keys[3] = {305419896u, 591751049u, 878082192u};
    };

    void WriteEncryptedStored(const std::string& path, const std::string& name, const std::string& data, const std::string& password)
    {
        uint32_t crc = Package::Crc32(data.data(), data.size());
        Encrypter encrypter(password);
        std::string raw;
        // Eleven filler bytes, then a twelfth that holds the high byte of the CRC, form the
        // encryption header. Header and data go through the same Encrypter in file order, as a
        // reader will decrypt them.
        for (int i = 0; i < 11; ++i) raw += static_cast<char>(encrypter.Encrypt(static_cast<unsigned char>(i * 37)));
        raw += static_cast<char>(encrypter.Encrypt(static_cast<unsigned char>(crc >> 24)));
        for (char c : data) raw += static_cast<char>(encrypter.Encrypt(static_cast<unsigned char>(c)));

        zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        ASSERT_NE(zf, nullptr);
        zip_fileinfo zi{};
        // The bytes are already encrypted, so the entry is opened in raw mode with method 0 and no
        // password. The flag value 1 marks it as encrypted; without it a reader would take the
        // bytes as plain.
        ASSERT_EQ(zipOpenNewFileInZip4_64(zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1, -MAX_WBITS,
                                          8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, raw.data(), static_cast<unsigned>(raw.size())), ZIP_OK);
        // In raw mode minizip cannot work out the plain size and CRC, so they are given here. For
        // 3000 bytes of data the entry holds 3012, because the header adds 12.
        ASSERT_EQ(zipCloseFileInZipRaw(zf, data.size(), crc), ZIP_OK);
        ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
    }

    // Writes the value low byte first, as zip fields are stored: 3001 is 0x0BB9 and becomes B9 0B
    // 00 00. The four bytes must lie inside the string.
    void PokeU32(std::string& bytes, size_t offset, uint32_t value)
    {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }

    // Offset of the central directory record of the n-th entry.
    size_t CentralRecord(const std::string& bytes, int n)
    {
        const std::string signature("PK\x01\x02", 4);
        size_t pos = bytes.find(signature);
        // Starts 4 bytes further on, past the signature just found. The count starts at 0, and the
        // result is npos when there are fewer records.
        for (int i = 0; i < n && pos != std::string::npos; ++i) pos = bytes.find(signature, pos + 4);
        return pos;
    }
}

TEST(PackageCrc, KnownValues)
{
    EXPECT_EQ(Package::Crc32("123456789", 9), 0xCBF43926u);
    // No bytes leave the CRC at 0, which is also the value a calculation in pieces starts from.
    EXPECT_EQ(Package::Crc32("", 0), 0u);
    EXPECT_EQ(Package::Crc32("a", 1), 0xE8B7BE43u);
    // Continued over pieces gives the same as at once.
    EXPECT_EQ(Package::Crc32(Package::Crc32("1234", 4), "56789", 5), 0xCBF43926u);
}

TEST_F(PackageTest, MountedFolderAndLookups)
{
    std::string big = Text(5000, "line");
    Put("build/sub/a.txt", big);
    Put("build/Top.TXT", "top");
    Zip("build", "-r ../data.zip sub Top.TXT");

    Testing::CapturePrint log;
    Package* package = Mount("data.zip");
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{dir + "/data.zip"});
    // The path is made absolute, though the package was mounted by a relative name.
    EXPECT_EQ(package->GetPath(), dir + "/data.zip");

    EXPECT_EQ(Read("data/sub/a.txt"), big);
    EXPECT_EQ(Read(dir + "/DATA/SUB/A.TXT"), big); // keys ignore case
    // The "." and ".." parts are resolved before the lookup, so this leads to data/top.txt.
    EXPECT_EQ(Read("./data/Sub/../top.txt"), "top");
    EXPECT_EQ(FileSystem::ReadText("data/top.txt"), "top");
    EXPECT_EQ(Read("data/missing.txt"), "<null>");
    // A folder entry has a type but no bytes to read, and its size below is -1.
    EXPECT_EQ(Read("data/sub"), "<null>");

    EXPECT_EQ(FileSystem::GetFileType("data"), FileSystem::Dir);
    EXPECT_EQ(FileSystem::GetFileType("data/sub/a.txt"), FileSystem::File);
    EXPECT_EQ(FileSystem::GetFileType("data/sub"), FileSystem::Dir);
    EXPECT_EQ(FileSystem::GetFileType("data/nothing"), FileSystem::None);
    EXPECT_EQ(FileSystem::GetFileSize("data/sub/a.txt"), 5000);
    EXPECT_EQ(FileSystem::GetFileSize("data/sub"), -1);
    EXPECT_EQ(FileSystem::GetFileSize("data/none"), -1);
    // A bound well above zero shows that the entry's own time came back and not an empty one.
    EXPECT_GT(FileSystem::GetFileTime("data/top.txt"), 1500000000);

    // Package folders list their entries.
    EXPECT_EQ(Sorted(FileSystem::LoadDir("data")), (std::vector<std::string>{"Top.TXT", "sub"}));
    EXPECT_EQ(Sorted(FileSystem::LoadDir("data/SUB")), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(FileSystem::LoadDir("data/top.txt"), nullptr);

    // Packages are read-only.
    EXPECT_FALSE(FileSystem::DeleteFile("data/top.txt"));
    EXPECT_EQ(FileSystem::OpenFile("data/top.txt"), nullptr);

    // A whole package folder can be copied out to disk.
    EXPECT_TRUE(FileSystem::CopyDir("data", "out"));
    EXPECT_EQ(Get("out/sub/a.txt"), big);
    EXPECT_EQ(Get("out/Top.TXT"), "top");

    // Deleting the package unmounts it.
    Unmount(package);
    EXPECT_EQ(Read("data/top.txt"), "<null>");
    EXPECT_EQ(FileSystem::GetFileType("data"), 0);
    // Asks the table of packaged files directly: the entries themselves must be gone, not merely
    // hidden from the file system.
    EXPECT_EQ(PackageFile::Find(dir + "/data/top.txt"), nullptr);
}

TEST_F(PackageTest, DiskBeatsPackage)
{
    Put("build/a.txt", "packed");
    Put("build/b.txt", "only packed");
    Zip("build", "../data.zip a.txt b.txt");
    ASSERT_NE(Mount("data.zip"), nullptr);
    // Makes a real folder with the same path as the mounted one. The two then overlap, and b.txt
    // still comes from the package.
    Put("data/a.txt", "on disk");
    EXPECT_EQ(Read("data/a.txt"), "on disk");
    EXPECT_EQ(Read("data/b.txt"), "only packed");
    // "on disk" has 7 characters and "packed" has 6, so the size also comes from the disk file.
    EXPECT_EQ(FileSystem::GetFileSize("data/a.txt"), 7);
}

TEST_F(PackageTest, DiskBeatsPackageEvenAfterManyPackagedReads)
{
    // Once the folders have been left alone for a while, reading packaged
    // files does not walk the disk each time; a file put on disk later, in
    // any case, still wins at once.
    WriteZip(dir + "/data.zip", {{"deep/a.txt", "packed a"}, {"deep/b.txt", "packed b"}});
    ASSERT_NE(Mount("data.zip"), nullptr);
    // Leaves the folders untouched for more than a second, so that the reads below count as made
    // on folders at rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(Read(dir + "/data/deep/a.txt"), "packed a");
        EXPECT_EQ(Read(dir + "/data/deep/b.txt"), "packed b");
    }
    // Spelt in another case, so on a disk that tells cases apart this is a new folder. The lookup
    // must still match it to the lower-case path and prefer it.
    Put("DATA/Deep/A.TXT", "disk a");
    EXPECT_EQ(Read(dir + "/data/deep/a.txt"), "disk a");
    EXPECT_EQ(Read(dir + "/data/deep/b.txt"), "packed b");
    std::filesystem::remove_all(dir + "/DATA");
    // With the disk file gone the packaged one must show again, so the earlier disk answer may not
    // be remembered.
    EXPECT_EQ(Read(dir + "/data/deep/a.txt"), "packed a");
}

TEST_F(PackageTest, LastMountWins)
{
    Put("one/a.txt", "first");
    Put("one/only1.txt", "1");
    Put("two/a.txt", "second");
    Zip("one", "../data.zip a.txt only1.txt");
    // Both archives mount as "data", since the extension is dropped. The entry a.txt is in both
    // and only1.txt in the first alone.
    Zip("two", "../data.pak a.txt");
    Package* first = Mount("data.zip");
    Package* second = Mount("data.pak");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Read("data/a.txt"), "second");
    EXPECT_EQ(Read("data/only1.txt"), "1");

    // Reloading the first does not put it in front again.
    EXPECT_TRUE(first->Reload());
    EXPECT_EQ(Read("data/a.txt"), "second");

    // Once the second is gone the first shows again.
    Unmount(second);
    // The second package hid the entry of the first but did not replace it, so removing the second
    // is enough to bring it back.
    EXPECT_EQ(Read("data/a.txt"), "first");
}

TEST_F(PackageTest, Passwords)
{
    std::string big = Text(3000, "secret");
    Put("build/big.txt", big);
    Put("build/small.txt", "tiny");
    // The same two files are packed deflated and stored, because decryption feeds a different
    // reader in each case.
    Zip("build", "-P opensesame ../deflated.zip big.txt small.txt");
    Zip("build", "-0 -P opensesame ../stored.zip big.txt small.txt");

    for (const std::string name : {"deflated", "stored"})
    {
        SCOPED_TRACE(name);
        Package* right = Mount(name + ".zip", "opensesame");
        ASSERT_NE(right, nullptr);
        EXPECT_FALSE(right->IsVerified());
        EXPECT_EQ(Read(name + "/small.txt"), "tiny");
        EXPECT_FALSE(right->IsVerified()); // 100 bytes or fewer prove nothing
        // 3000 bytes are above the limit of 100, so a read that succeeds proves the password.
        EXPECT_EQ(Read(name + "/big.txt"), big);
        EXPECT_TRUE(right->IsVerified());
        EXPECT_EQ(Read(name + "/big.txt"), big); // read again, still right
        Unmount(right);

        for (const std::string wrong : {"opensesamE", "", "x"})
        {
            // A wrong password does not stop the mount: the table of contents is not encrypted,
            // and the password is first tried when an entry is read.
            Package* package = Mount(name + ".zip", wrong);
            ASSERT_NE(package, nullptr);
            EXPECT_EQ(Read(name + "/big.txt"), "<null>") << wrong;
            // The header's check is a single byte, which about one wrong password in 256 would
            // pass by chance. The CRC of the data then has to refuse the entry.
            EXPECT_EQ(Read(name + "/small.txt"), "<null>") << wrong;
            EXPECT_FALSE(package->IsVerified());
            Unmount(package);
        }
    }

    // The check byte taken from the CRC when the sizes precede the data.
    WriteEncryptedStored(dir + "/crcform.zip", "doc.txt", big, "pw");
    Package* package = Mount("crcform.zip", "pw");
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(Read("crcform/doc.txt"), big);
    // Unmounted before the next mount of the same archive, so the read below cannot be answered by
    // the package that has the right password.
    Unmount(package);
    package = Mount("crcform.zip", "wrong");
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(Read("crcform/doc.txt"), "<null>");
}

TEST_F(PackageTest, CorruptedBytesAreCaught)
{
    // The entry is stored, so the marker can be found as it stands in the archive. The payload is
    // 406 bytes long, and the byte at 100 is well inside it.
    std::string payload = "MARKER" + Text(400, "payload");
    Put("build/stored.txt", payload);
    Put("build/fine.txt", "fine");
    Zip("build", "-0 ../stored.zip stored.txt fine.txt");
    Put("build/deflated.txt", Text(20000, "deflate"));
    Zip("build", "-9 ../deflated.zip deflated.txt");
    Zip("build", "-0 -P pw ../secret.zip stored.txt");

    // One changed byte in stored data: only the CRC can tell.
    std::string bytes = Get("stored.zip");
    size_t at = bytes.find("MARKER");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 100] ^= 0x01;
    Set("stored.zip", bytes);
    ASSERT_NE(Mount("stored.zip"), nullptr);
    EXPECT_EQ(Read("stored/stored.txt"), "<null>");
    // The damage is confined to one entry; its neighbour must still be read.
    EXPECT_EQ(Read("stored/fine.txt"), "fine");

    // Changed bytes in deflated data, each on its own.
    std::string original = Get("deflated.zip");
    // The data follows the 30-byte local header and the 12-character name, so it begins at 42.
    size_t data = 30 + std::string("deflated.txt").size();
    for (size_t offset : {data + 5, data + 40, data + 200})
    {
        // Starts from the whole archive again, so the changes do not add up.
        std::string broken = original;
        broken[offset] ^= 0x10;
        Set("deflated.zip", broken);
        Package* package = Mount("deflated.zip");
        ASSERT_NE(package, nullptr);
        EXPECT_EQ(Read("deflated/deflated.txt"), "<null>") << offset;
        Unmount(package);
    }

    // An encrypted entry with a changed byte and the right password.
    bytes = Get("secret.zip");
    // Skips the 30-byte header, the 10-character name and the 12-byte encryption header, then goes
    // 50 bytes into the data: 102 in all. The check byte still matches, so the failure has to come
    // from the CRC.
    bytes[30 + std::string("stored.txt").size() + 12 + 50] ^= 0x01;
    Set("secret.zip", bytes);
    Package* package = Mount("secret.zip", "pw");
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(Read("secret/stored.txt"), "<null>");
    // The payload is over 100 bytes, but a read that fails proves nothing about the password.
    EXPECT_FALSE(package->IsVerified());
}

TEST_F(PackageTest, BrokenArchivesFailToMount)
{
    Put("build/a.txt", Text(3000, "a"));
    Put("build/b.txt", "b");
    Zip("build", "../whole.zip a.txt b.txt");
    std::string whole = Get("whole.zip");

    // Cut anywhere, the archive fails to mount with the line.
    Testing::CapturePrint log;
    // Stops one short of the full size, so each round has lost at least the last byte of the end
    // record.
    for (size_t cut = 0; cut < whole.size(); ++cut)
    {
        Set("cut.zip", whole.substr(0, cut));
        // Cleared for each cut, or the message of an earlier round would satisfy the check.
        log.Clear();
        EXPECT_EQ(Mount("cut.zip"), nullptr) << cut;
        EXPECT_TRUE(log.Contains("Failed to load " + dir + "/cut.zip")) << cut;
        EXPECT_EQ(FileSystem::GetFileType("cut"), 0) << cut;
    }

    Set("junk.zip", std::string(1000, 'J'));
    EXPECT_EQ(Mount("junk.zip"), nullptr);
    EXPECT_EQ(Mount("missing.zip"), nullptr);
    // A folder is no archive and must fail like a missing file.
    EXPECT_EQ(Mount("."), nullptr);

    // A table of contents claiming far more entries than the file can hold.
    std::string bytes = whole;
    // Searched from the back, because the end record is the last thing in the archive.
    size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    // Bytes 8 to 11 of the end record hold two entry counts of two bytes each. With the next line
    // both become 0x7fff, 32767, so they agree with each other and only the size of the file
    // speaks against them.
    bytes[end + 8] = bytes[end + 10] = '\xff';
    bytes[end + 9] = bytes[end + 11] = '\x7f';
    Set("many.zip", bytes);
    EXPECT_EQ(Mount("many.zip"), nullptr);

    // A table of contents that points outside the file.
    bytes = whole;
    // The field at 16 holds the offset at which the table of contents starts.
    PokeU32(bytes, end + 16, 0x7fff0000u);
    Set("outside.zip", bytes);
    EXPECT_EQ(Mount("outside.zip"), nullptr);
}

TEST_F(PackageTest, NoChangedByteGivesWrongData)
{
    std::string a = Text(600, "fuzz");
    Put("build/a.txt", a);
    Put("build/s.txt", "stored");
    Zip("build", "../d.zip a.txt");
    // The zip tool adds to an archive that exists, so d.zip ends up with a deflated, a stored and
    // an encrypted entry.
    Zip("build", "-0 ../d.zip s.txt");
    Put("build/e.txt", a);
    Zip("build", "-P pw ../d.zip e.txt");
    const std::string whole = Get("d.zip");

    // Every byte of the archive changed in turn: mounting fails, or every
    // entry reads its true bytes or nothing.
    for (size_t i = 0; i < whole.size(); ++i)
    {
        std::string bytes = whole;
        // The XOR with a value other than zero makes sure the byte changes. Odd positions flip the
        // lowest bit, even ones the highest, so small and large errors in a field both occur.
        bytes[i] ^= (i % 2) ? 0x01 : 0x80;
        Set("f.zip", bytes);
        // Loaded without Mount, as the package lives for one round and is deleted at its end. It
        // must be gone before f.zip is written again.
        Package* package = Package::Load("f.zip", "pw");
        if (!package) continue;
        std::string got = Read("f/a.txt");
        // "<null>" also covers a change in the entry's name, after which the path leads nowhere.
        EXPECT_TRUE(got == a || got == "<null>") << i;
        got = Read("f/s.txt");
        EXPECT_TRUE(got == "stored" || got == "<null>") << i;
        got = Read("f/e.txt");
        EXPECT_TRUE(got == a || got == "<null>") << i;
        delete package;
    }
}

TEST_F(PackageTest, SizesInHeadersAreNotTrusted)
{
    std::string a = Text(3000, "a");
    Put("build/a.txt", a);
    Put("build/s.txt", "stored text");
    Zip("build", "-9 ../d.zip a.txt");
    Zip("build", "-0 ../s.zip s.txt");
    const std::string deflated = Get("d.zip");
    const std::string stored = Get("s.zip");

    // The field is an offset from the start of the central directory record, and the value is what
    // gets written there.
    struct Case { const char* what; std::string archive; size_t field; uint32_t value; };
    // Field offsets in a central directory record: 20 compressed size, 24 uncompressed size.
    const Case cases[] = {
        {"huge uncompressed size", deflated, 24, 0x7ffffff0u},
        {"size over 2 GB", deflated, 24, 0xfffffff0u},
        {"one byte more", deflated, 24, 3001},
        {"one byte less", deflated, 24, 2999},
        {"huge compressed size", deflated, 20, 0x7ffffff0u},
        {"stored size mismatch", stored, 24, 12},
        {"stored sizes both huge", stored, 20, 0x7ffffff0u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string bytes = c.archive;
        size_t record = CentralRecord(bytes, 0);
        ASSERT_NE(record, std::string::npos);
        PokeU32(bytes, record + c.field, c.value);
        // This case sets both sizes to the same number, so they match each other and the length of
        // the archive is all that contradicts them.
        if (std::string(c.what) == "stored sizes both huge") PokeU32(bytes, record + 24, c.value);
        Set("t.zip", bytes);
        Package* package = Mount("t.zip");
        ASSERT_NE(package, nullptr); // the table itself is sound
        // An archive here holds one of the two names; the other is "<null>" in any case, so the
        // same two lines serve all the cases.
        EXPECT_EQ(Read("t/a.txt"), "<null>");
        EXPECT_EQ(Read("t/s.txt"), "<null>");
        Unmount(package);
    }
}

TEST_F(PackageTest, HighlyCompressedEntriesReadWhole)
{
    // Far more output than a modest ratio of the stored bytes: the entry's
    // bank grows as the data comes, and every byte arrives.
    std::string big = Text(3 << 20, "same");
    // Puts a letter that runs from a to z at the start of each 4096 bytes. A block that lands in
    // the wrong place while the bank grows then gives a mismatch.
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    Put("build/big.txt", big);
    Zip("build", "-9 ../plain.zip big.txt");
    Zip("build", "-9 -P pw ../locked.zip big.txt");
    for (const std::string name : {"plain", "locked"})
    {
        SCOPED_TRACE(name);
        Package* package = Mount(name + ".zip", name == "locked" ? "pw" : "");
        ASSERT_NE(package, nullptr);
        // Compared as a plain truth value, so a failure does not print two strings of 3 MB.
        EXPECT_TRUE(Read(name + "/big.txt") == big);
        Unmount(package);
    }

    // An encrypted deflated entry whose size is off by one either way.
    const std::string locked = Get("locked.zip");
    for (int delta : {-1, 1})
    {
        SCOPED_TRACE(delta);
        std::string bytes = locked;
        size_t record = CentralRecord(bytes, 0);
        ASSERT_NE(record, std::string::npos);
        // The true size is 3145728, so the table claims 3145727 and then 3145729. Both the early
        // end and the missing byte must be noticed.
        PokeU32(bytes, record + 24, static_cast<uint32_t>(static_cast<int>(big.size()) + delta));
        Set("t.zip", bytes);
        Package* package = Mount("t.zip", "pw");
        ASSERT_NE(package, nullptr);
        EXPECT_EQ(Read("t/big.txt"), "<null>");
        Unmount(package);
    }
}

TEST_F(PackageTest, EntryNamesStayInsideTheirFolder)
{
    // Creates the folder pkg, which must exist before minizip can write the archive into it.
    Put("pkg/placeholder", "");
    // A real file next to pkg whose text must be the same after the mount.
    Put("victim.txt", "disk");
    WriteZip(dir + "/pkg/data.zip", {{"../victim.txt", "evil"},
                                     {"../../escape.txt", "evil"},
                                     {"/abs.txt", "evil"},
                                     {"\\win\\abs.txt", "evil"},
                                     {"c:/drive.txt", "evil"},
                                     {"a/../../up.txt", "evil"},
                                     {"sub/../inside.txt", "inside"},
                                     {"sub\\back.txt", "back"},
                                     {"./dot.txt", "dot"}});
    Testing::CapturePrint log;
    Package* package = Mount("pkg/data.zip");
    ASSERT_NE(package, nullptr);
    EXPECT_TRUE(log.Contains("Warning: Skipped package entry \"../victim.txt\""));

    // Nothing appears outside pkg/data.
    EXPECT_EQ(Read("pkg/victim.txt"), "<null>");
    EXPECT_EQ(Read(dir + "/escape.txt"), "<null>");
    EXPECT_EQ(Read("/abs.txt"), "<null>");
    // The entry with an absolute name is skipped and not moved under the mount point by dropping
    // its first slash.
    EXPECT_EQ(Read("pkg/data/abs.txt"), "<null>");
    EXPECT_EQ(Read("pkg/data/win/abs.txt"), "<null>");
    EXPECT_EQ(Read("pkg/data/c:/drive.txt"), "<null>");
    EXPECT_EQ(Read("pkg/up.txt"), "<null>");
    EXPECT_EQ(Read("victim.txt"), "disk");
    // 10 is the length of "/pkg/data/". Keys are kept in lower case, so the folder's path is
    // lowered before the comparison.
    for (const auto& pair : PackageFile::Find(dir + "/pkg/data")->children)
        EXPECT_EQ(pair->key.compare(0, dir.size() + 10, String::Lower(dir) + "/pkg/data/"), 0) << pair->key;

    // Names that stay inside are found where they lead.
    EXPECT_EQ(Read("pkg/data/inside.txt"), "inside");
    EXPECT_EQ(Read("pkg/data/sub/back.txt"), "back");
    EXPECT_EQ(Read("pkg/data/dot.txt"), "dot");
}

TEST_F(PackageTest, ImplausiblyDeepNamesAreSkipped)
{
    // Builds a name with the given number of folders: nested(2, "a") is "a/a/f.txt".
    auto nested = [](int levels, const std::string& piece) {
        std::string name;
        for (int i = 0; i < levels; ++i) name += piece + "/";
        return name + "f.txt";
    };
    std::string deep = nested(5000, "a");                   // 10 KB, 5000 levels
    std::string toodeep = nested(256, "b");                 // one level too many
    // Three pieces of 1401 characters and "f.txt" make 4208, so this name breaks the length limit
    // while its depth is harmless.
    std::string toolong = nested(3, std::string(1400, 'c')); // few levels, over 4 KB
    std::string deepest = nested(255, "d");                 // just within the limits
    WriteZip(dir + "/data.zip", {{deep, "deep"}, {toodeep, "b"}, {toolong, "c"}, {deepest, "d"}, {"top.txt", "top"}});
    Testing::CapturePrint log;
    Package* package = Mount("data.zip");
    ASSERT_NE(package, nullptr);
    // The warning shows the first 100 characters of the name followed by dots, so a name of 10 KB
    // does not fill the log.
    EXPECT_TRUE(log.Contains("Warning: Skipped package entry \"" + deep.substr(0, 100) + "...\" with a name too long or too deep."));
    EXPECT_TRUE(log.Contains("Warning: Skipped package entry \"" + toodeep.substr(0, 100) + "...\""));
    EXPECT_TRUE(log.Contains("Warning: Skipped package entry \"" + toolong.substr(0, 100) + "...\""));
    EXPECT_FALSE(log.Contains("\"" + deepest.substr(0, 100)));
    // The skipped names leave no folders behind: the root, top.txt, and
    // d/ ... d/f.txt with its 255 folders.
    EXPECT_EQ(package->GetEntries().size(), 2u + 256u);
    // Folders are made along with an entry, so a name must be judged before its first folder is
    // added.
    EXPECT_EQ(package->FindEntry("a"), nullptr);
    EXPECT_EQ(Read("data/" + deep), "<null>");
    EXPECT_EQ(Read("data/" + toolong), "<null>");
    EXPECT_EQ(Read("data/" + deepest), "d");
    // Cutting the last 6 characters, "/f.txt", leaves the path of the innermost folder.
    EXPECT_EQ(FileSystem::GetFileType("data/" + deepest.substr(0, deepest.size() - 6)), 2);
    EXPECT_EQ(Read("data/top.txt"), "top");
}

TEST_F(PackageTest, ReloadReleasesOldEntries)
{
    Put("v1/old.txt", "old");
    // Present in both versions with different text, so the test can tell a replaced entry from one
    // that was kept.
    Put("v1/same.txt", "1");
    Put("v2/new.txt", "new");
    Put("v2/same.txt", "2");
    Zip("v1", "../data.zip old.txt same.txt");
    Package* package = Mount("data.zip");
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(Read("data/same.txt"), "1");

    // The zip tool would add to the existing archive and leave old.txt in it, so the file is
    // removed first.
    std::filesystem::remove(dir + "/data.zip");
    Zip("v2", "../data.zip new.txt same.txt");
    EXPECT_TRUE(package->Reload());
    EXPECT_EQ(package->GetEntries().size(), 3u); // root, new.txt, same.txt
    EXPECT_EQ(Read("data/old.txt"), "<null>");
    EXPECT_EQ(PackageFile::Find(dir + "/data/old.txt"), nullptr);
    EXPECT_EQ(Read("data/new.txt"), "new");
    EXPECT_EQ(Read("data/same.txt"), "2");
    EXPECT_NE(PackageFile::Find(dir + "/data/same.txt"), nullptr);

    // A reload that fails leaves nothing mounted.
    Set("data.zip", "not a zip");
    Testing::CapturePrint log;
    EXPECT_FALSE(package->Reload());
    EXPECT_TRUE(log.Contains("Failed to load " + dir + "/data.zip"));
    // The entries of the last good load are gone as well; a failed reload does not fall back on
    // them.
    EXPECT_EQ(Read("data/new.txt"), "<null>");
    EXPECT_EQ(FileSystem::GetFileType("data"), 0);
}

TEST_F(PackageTest, SaveRewritesStoredEntries)
{
    std::string big = Text(4000, "save");
    Put("build/sub/big.txt", big);
    Put("build/small.txt", "small");
    Zip("build", "-9 -r ../data.zip sub small.txt");

    // Not modified: saving only closes the package.
    Package* package = Mount("data.zip");
    ASSERT_NE(package, nullptr);
    std::string before = Get("data.zip");
    EXPECT_TRUE(package->Save());
    // A successful save closes the package, and its entries are no longer found until the archive
    // is mounted again.
    EXPECT_FALSE(package->IsOpen());
    EXPECT_EQ(Read("data/small.txt"), "<null>");
    EXPECT_EQ(Get("data.zip"), before);
    Unmount(package);

    // Modified: rewritten with every entry stored.
    package = Mount("data.zip");
    ASSERT_NE(package, nullptr);
    package->SetModified(true);
    EXPECT_TRUE(package->Save());
    EXPECT_EQ(Read("data/small.txt"), "<null>");
    Unmount(package);

    // Opened with minizip itself, so the result is judged without the package code that wrote it.
    unzFile uf = unzOpen64((dir + "/data.zip").c_str());
    ASSERT_NE(uf, nullptr);
    int count = 0;
    // The loop ends on any result other than UNZ_OK, an error included. The count below tells a
    // full listing from one that broke off.
    for (int err = unzGoToFirstFile(uf); err == UNZ_OK; err = unzGoToNextFile(uf))
    {
        unz_file_info64 info;
        char name[256];
        ASSERT_EQ(unzGetCurrentFileInfo64(uf, &info, name, sizeof(name), nullptr, 0, nullptr, 0), UNZ_OK);
        // Method 0 means stored, although the source archive was packed with -9.
        EXPECT_EQ(info.compression_method, 0u) << name;
        ++count;
    }
    unzClose(uf);
    EXPECT_EQ(count, 3); // sub/, sub/big.txt, small.txt

    package = Mount("data.zip");
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(Read("data/sub/big.txt"), big);
    EXPECT_EQ(Read("data/small.txt"), "small");
    EXPECT_EQ(FileSystem::GetFileType("data/sub"), FileSystem::Dir);
}

TEST_F(PackageTest, SaveWithPasswordIsRefused)
{
    Put("build/a.txt", "a");
    Zip("build", "-P pw ../data.zip a.txt");
    std::string before = Get("data.zip");
    Package* package = Mount("data.zip", "pw");
    ASSERT_NE(package, nullptr);
    package->SetModified(true);
    // Begins after the mount, because a mount prints a line of its own and the comparison below
    // allows just one.
    Testing::CapturePrint log;
    EXPECT_FALSE(package->Save());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Error: Cannot save package \"" + dir + "/data.zip\" with a password."});
    EXPECT_EQ(Get("data.zip"), before);
    EXPECT_EQ(Read("data/a.txt"), "a"); // still mounted
}

TEST_F(PackageTest, SaveRefusesWhileAnEntryIsUnreadable)
{
    Put("build/a.txt", "MARKER" + Text(300, "a"));
    Put("build/b.txt", "b");
    Zip("build", "-P pw ../secret.zip a.txt b.txt");
    Zip("build", "-0 ../broken.zip a.txt b.txt");
    std::string broken = Get("broken.zip");
    broken[broken.find("MARKER") + 50] ^= 0x01; // a.txt fails its CRC
    Set("broken.zip", broken);

    // Encrypted entries of a package mounted without the password, and an
    // entry whose CRC fails: saving would drop them and report success.
    struct Case
    {
        std::string archive, unreadable;
    };
    for (const Case& c : {Case{"secret", "a.txt"}, Case{"broken", "a.txt"}})
    {
        SCOPED_TRACE(c.archive);
        // Kept so that the refused save can be shown to have left the archive's bytes alone.
        std::string before = Get(c.archive + ".zip");
        Package* package = Mount(c.archive + ".zip");
        ASSERT_NE(package, nullptr);
        package->SetModified(true);
        Testing::CapturePrint log;
        EXPECT_FALSE(package->Save());
        // The message must name the entry that could not be read. In the broken archive b.txt is
        // fine, so a.txt is the one to blame.
        EXPECT_TRUE(log.Contains("Error: Cannot save package \"" + dir + "/" + c.archive + ".zip\": entry \"" +
                                 c.unreadable + "\" cannot be read."));
        EXPECT_EQ(Get(c.archive + ".zip"), before);
        // A refused save leaves the package open, unlike one that succeeds.
        EXPECT_TRUE(package->IsOpen());
        Unmount(package);
    }
    Package* package = Mount("broken.zip");
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(Read("broken/b.txt"), "b"); // the archive still mounts whole
    Unmount(package);
    package = Mount("secret.zip", "pw");
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(Read("secret/b.txt"), "b");
}

TEST_F(PackageTest, SaveRefusesAPackageWithoutEntries)
{
    // An archive that mounts but lists nothing: bytes before an end record
    // that counts no entries. Written as it was, it would be an archive of
    // the end record alone, which the archive library cannot open.
    std::string bytes = "junk";
    // The signature and 18 zero bytes make an end record of 22 bytes, whose counts, sizes and
    // offset are all zero. The four bytes in front bring the file to 26.
    bytes += std::string("PK\x05\x06", 4) + std::string(18, '\0');
    Set("empty.zip", bytes);
    Package* package = Mount("empty.zip");
    ASSERT_NE(package, nullptr);
    package->SetModified(true);
    Testing::CapturePrint log;
    EXPECT_FALSE(package->Save());
    // Asks for exactly one line, so the refusal must come without further messages.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Error: Cannot save package \"" + dir + "/empty.zip\" without entries."});
    EXPECT_EQ(Get("empty.zip"), bytes);
    EXPECT_TRUE(package->IsOpen());
    Unmount(package);
    // The refused save must leave an archive that can still be mounted.
    EXPECT_NE(Mount("empty.zip"), nullptr);
}

TEST_F(PackageTest, NamesWithAZeroByteAreSkipped)
{
    // The writer cuts names at a zero byte, so "a\0b" would be saved as "a"
    // over the real "a". Written with a stand-in byte, then patched.
    WriteZip(dir + "/data.zip", {{"a?b", "y"}, {"a", "z"}});
    std::string bytes = Get("data.zip");
    // The name stands in the local header and again in the central directory, and the loop patches
    // both. Its length does not change, so the offsets in the archive still hold.
    for (size_t at = bytes.find("a?b"); at != std::string::npos; at = bytes.find("a?b", at)) bytes[at + 1] = '\0';
    Set("data.zip", bytes);

    Testing::CapturePrint log;
    Package* package = Mount("data.zip");
    ASSERT_NE(package, nullptr);
    EXPECT_TRUE(log.Contains("Warning: Skipped package entry \"a\\0b\" with a zero byte in its name."));
    EXPECT_EQ(package->GetEntries().size(), 2u); // the root and "a"
    EXPECT_EQ(Read("data/a"), "z");
    package->SetModified(true);
    // Saving must go through: the skipped entry is not part of the package and does not count as
    // unreadable.
    EXPECT_TRUE(package->Save());
    Unmount(package);

    ASSERT_NE(Mount("data.zip"), nullptr);
    // Read from the rewritten archive, this shows that "y" was not saved over the real entry.
    EXPECT_EQ(Read("data/a"), "z");
}

TEST_F(PackageTest, SaveFailureKeepsArchiveAndMount)
{
    Put("build/a.txt", "a");
    Zip("build", "../data.zip a.txt");
    std::string before = Get("data.zip");
    Package* package = Mount("data.zip");
    ASSERT_NE(package, nullptr);
    package->SetModified(true);
    // The file written beside the archive cannot be made.
    std::filesystem::create_directory(dir + "/data.zip.saving");
    // The folder takes the path that the save would write to, and having something in it keeps a
    // simple remove from clearing the way.
    std::filesystem::create_directory(dir + "/data.zip.saving/x");
    Testing::CapturePrint log;
    EXPECT_FALSE(package->Save());
    EXPECT_TRUE(log.Contains("Error: Failed to save package \"" + dir + "/data.zip\"."));
    EXPECT_EQ(Get("data.zip"), before);
    // The save failed before the archive was replaced, so the package must still serve its entries
    // from it.
    EXPECT_EQ(Read("data/a.txt"), "a");
}
