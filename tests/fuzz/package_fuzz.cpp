// Zip packages: any bytes mounted as a package, plain and with a password,
// and every entry read through the file system. A broken archive does not
// mount, a broken entry does not open; nothing else may happen. A package
// that saves must mount again with the same entries holding the same bytes.

#include "Fuzz.h"

#include "foundation/FileSystem.h"
#include "foundation/Package.h"
#include "foundation/PackageFile.h"
#include "foundation/Stream.h"

#include <filesystem>
#include <map>

using namespace Quorvane;

namespace
{
    std::string archive;
    std::string mounted; // the folder its entries appear in

    // Every file entry's bytes ("<unreadable>" when it does not open).
    std::map<std::string, std::string> ReadEntries(Package* package)
    {
        std::map<std::string, std::string> found;
        for (const auto& pair : package->GetEntries())
        {
            PackageFile* entry = pair.second;
            if (entry->type != PackageFile::File) continue;
            Stream* stream = FileSystem::ReadFile(mounted + "/" + entry->path);
            std::string bytes = "<unreadable>";
            if (stream)
            {
                bytes.assign(static_cast<size_t>(stream->GetSize()), '\0');
                if (!bytes.empty()) stream->Read(&bytes[0], stream->GetSize());
                stream->Release();
            }
            found[pair.first] = bytes;
        }
        // Listing the folders goes through the entries' links.
        delete FileSystem::LoadDir(mounted);
        return found;
    }
}

void Fuzz::Setup()
{
    archive = TempFolder() + "/input.zip";
    mounted = TempFolder() + "/input";
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    // Archives made by the zip tool (the engine's own writer stores only
    // what a mounted package holds), then one the engine rewrote.
    std::string build = TempFolder() + "/build";
    std::filesystem::create_directories(build + "/sub/deeper");
    WriteFile(build + "/a.txt", "alpha", 5);
    std::string big(3000, 'b');
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    WriteFile(build + "/sub/big.txt", big.data(), big.size());
    WriteFile(build + "/sub/deeper/empty.txt", "", 0);
    std::string zip = "cd '" + build + "' && zip -q -X -r ";
    Run(zip + "-0 ../stored.zip a.txt sub");
    Run(zip + "-9 ../deflated.zip a.txt sub");
    Run(zip + "-P pw ../encrypted.zip a.txt sub");
    Run(zip + "-0 -P pw ../encrypted-stored.zip a.txt sub/big.txt");
    for (const char* name : {"stored", "deflated", "encrypted", "encrypted-stored"})
        seeds.AddFile(name, TempFolder() + "/" + name + ".zip");

    std::filesystem::copy_file(TempFolder() + "/deflated.zip", archive);
    Package* package = Package::Load(archive);
    if (!package) Fail("the deflated seed does not mount");
    package->SetModified(true);
    if (!package->Save()) Fail("the deflated seed does not save");
    delete package;
    seeds.AddFile("rewritten", archive);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Fuzz::WriteFile(archive, data, size)) Fuzz::Fail("cannot write " + archive);

    // The password of the encrypted seeds, and none.
    Package* locked = Package::Load(archive, "pw");
    if (locked)
    {
        ReadEntries(locked);
        delete locked;
    }

    Package* package = Package::Load(archive);
    if (!package) return 0;
    std::map<std::string, std::string> before = ReadEntries(package);
    package->SetModified(true);
    bool saved = package->Save();
    delete package;
    if (!saved) return 0;

    // Saved: every entry there was, with its bytes, and nothing else.
    package = Package::Load(archive);
    if (!package) Fuzz::Fail("a saved package does not mount");
    std::map<std::string, std::string> after = ReadEntries(package);
    delete package;
    if (after != before)
    {
        std::string names;
        for (const auto& pair : before) names += " [" + pair.first + "]";
        names += " ->";
        for (const auto& pair : after) names += " [" + pair.first + "]";
        Fuzz::Fail("a saved package mounts with other entries or bytes:" + names);
    }
    return 0;
}
