// Bank::Uncompress on any bytes: a size header and a zlib stream. Bad data
// is refused with a runtime error (its contract); data that does inflate
// must give exactly the bytes Compress was given.

#include "Fuzz.h"

#include "foundation/Bank.h"

using namespace Quorvane;

namespace
{
    Bank* MakeBank(const std::string& bytes)
    {
        Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
        if (!bytes.empty()) bank->PokeBytes(0, bytes.data(), static_cast<int>(bytes.size()));
        return bank;
    }

    std::string Bytes(Bank* bank)
    {
        return bank->GetSize() ? std::string(reinterpret_cast<const char*>(bank->GetData()), bank->GetSize()) : "";
    }
}

void Fuzz::Setup() {}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    const std::string texts[] = {"", "a", std::string(5000, 'x'), "The quick brown fox jumps over the lazy dog."};
    int n = 0;
    for (const std::string& text : texts)
    {
        Bank* plain = MakeBank(text);
        Bank* packed = plain->Compress();
        seeds.Add("compressed" + std::to_string(n++), Bytes(packed));
        packed->Release();
        plain->Release();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    Bank* bank = MakeBank(input);
    Fuzz::ExpectingRuntimeError([&] {
        Bank* out = bank->Uncompress();
        // What inflates must compress and inflate back to itself.
        Bank* again = out->Compress();
        Bank* back = again->Uncompress();
        if (Bytes(back) != Bytes(out)) Fuzz::Fail("compressing and inflating changed the bytes");
        back->Release();
        again->Release();
        out->Release();
    });
    bank->Release();
    return 0;
}
