// Surface::TryRead (what Surface::Read does) on any bytes. Damaged data gives
// false and leaves the surface as it was; data that reads must write out and
// read back to the same bytes.

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "geometry/Surface.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

using namespace Quorvane;

namespace
{
    // Gives the surface's serialised form, which the fuzz target uses to compare surfaces. The
    // string is a copy taken before the release, because the stream owns the bank and the bytes go
    // with it. An empty bank gives an empty string without its data pointer being used.
    std::string Written(Surface* surface)
    {
        BankStream* stream = BankStream::Create(Bank::Create(0), true);
        surface->Write(stream);
        Bank* bank = stream->GetBank();
        std::string bytes = bank->GetSize() ? std::string(reinterpret_cast<const char*>(bank->GetData()), bank->GetSize()) : "";
        stream->Release();
        return bytes;
    }

    // The returned stream owns the bank, so the caller releases only the stream. Empty input skips
    // the poke and gives a stream of size 0.
    BankStream* Over(const std::string& bytes)
    {
        Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
        if (!bytes.empty()) bank->PokeBytes(0, bytes.data(), static_cast<int>(bytes.size()));
        return BankStream::Create(bank, true);
    }
}

void Fuzz::Setup()
{
    // Surfaces take their arrays from the current graphics driver; the
    // headless one keeps them in memory.
    new HeadlessGraphicsDriver;
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    Surface* empty = Surface::Create();
    seeds.Add("empty", Written(empty));
    empty->Release();

    Surface* quad = Surface::Create();
    quad->AddVertex(0, 0, 0, 0, 0, 1, 0, 0);
    quad->AddVertex(1, 0, 0, 0, 0, 1, 1, 0);
    quad->AddVertex(1, 1, 0, 0, 0, 1, 1, 1);
    quad->AddVertex(0, 1, 0, 0, 0, 1, 0, 1);
    quad->AddTriangle(0, 1, 2);
    quad->AddTriangle(0, 2, 3);
    // Written before colours, the extra texture coordinates and tangents are set, so one quad
    // yields both a plain seed and a fuller one.
    seeds.Add("quad", Written(quad));
    quad->SetVertexColor(1, 1.0f, 0.5f, 0.25f, 0.75f);
    quad->SetVertexTexCoords(2, 0.5f, 0.5f, 1);
    quad->UpdateTangentsAndBinormals();
    seeds.Add("quad-all-arrays", Written(quad));
    quad->Release();

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    Surface* surface = Surface::Create();
    BankStream* stream = Over(input);
    // Has to be taken before TryRead, since a failed read is judged by writing the surface again
    // and comparing the two strings.
    std::string before = Written(surface);
    if (surface->TryRead(stream))
    {
        std::string once = Written(surface);
        Surface* again = Surface::Create();
        BankStream* back = Over(once);
        if (!again->TryRead(back)) Fuzz::Fail("a surface could not read what it wrote");
        // Compares the two written forms, not the input, so an accepted input may be laid out
        // differently from what Write produces.
        if (Written(again) != once) Fuzz::Fail("a surface read back differs from what was written");
        back->Release();
        again->Release();
    }
    else if (Written(surface) != before)
        Fuzz::Fail("a failed read changed the surface");
    stream->Release();
    surface->Release();
    return 0;
}
