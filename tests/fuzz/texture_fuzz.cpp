// TEX textures: Texture::ReadStream on any bytes. A damaged or truncated file
// prints its error line and gives false with the texture left without
// storage; a file that reads must write out and read back.

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "graphics/Texture.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include <vector>

using namespace Quorvane;

namespace
{
    // Set by Setup, which must run before the first input: each run asks this driver directly for
    // its textures.
    HeadlessGraphicsDriver* driver = nullptr;

    // Only for textures that have storage, because a refused write counts as a failure of the run.
    // The bytes are copied out before the release, which also frees the bank the stream owns.
    std::string Written(Texture* texture)
    {
        BankStream* stream = BankStream::Create(Bank::Create(0), true);
        if (!texture->WriteStream(stream)) Fuzz::Fail("a texture with storage did not write");
        Bank* bank = stream->GetBank();
        std::string bytes(reinterpret_cast<const char*>(bank->GetData()), bank->GetSize());
        stream->Release();
        return bytes;
    }

    // The stream owns the bank made here, so releasing the stream is all the caller has to do.
    BankStream* Over(const std::string& bytes)
    {
        Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
        if (!bytes.empty()) bank->PokeBytes(0, bytes.data(), static_cast<int>(bytes.size()));
        return BankStream::Create(bank, true);
    }
}

void Fuzz::Setup() { driver = new HeadlessGraphicsDriver; }

void Fuzz::WriteSeeds(Seeds& seeds)
{
    struct Kind
    {
        const char* name;
        int width, height, format, flags;
    };
    // The DXT kinds have sides that are multiples of four, the size of a compressed block. The
    // others add a non-square texture with mipmaps, odd sides (3 by 5) and a cubemap.
    const Kind kinds[] = {{"rgba", 4, 2, Texture::RGBA, 0},
                          {"rgb-mipmaps", 8, 4, Texture::RGB, Texture::MipmapsFlag},
                          {"dxt1", 8, 8, Texture::DXT1, 0},
                          {"dxt5-mipmaps", 8, 8, Texture::DXT5, Texture::MipmapsFlag},
                          {"alpha", 3, 5, Texture::Alpha, 0},
                          {"cube", 2, 2, Texture::RGBA, Texture::CubemapFlag}};
    for (const Kind& kind : kinds)
    {
        Texture* texture = Texture::Create(kind.width, kind.height, kind.format, kind.flags);
        if (!texture) Fail(std::string("cannot make the seed texture ") + kind.name);
        // Fills each level the texture reports, so no seed depends on what new storage happens to
        // contain.
        for (int level = 0; level < texture->CountMipmaps(); ++level)
        {
            std::vector<unsigned char> pixels(static_cast<size_t>(texture->GetMipmapSize(level)));
            // The pattern wraps at 256 and is shifted by the level, so levels differ from their
            // first byte: at level 1, byte 0 is 1 and byte 40 is 281 - 256 = 25.
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 + level);
            texture->SetPixels(pixels.data(), level);
        }
        seeds.Add(kind.name, Written(texture));
        texture->Release();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BankStream* stream = Over(std::string(reinterpret_cast<const char*>(data), size));
    Texture* texture = driver->CreateTexture();
    if (texture->ReadStream(stream))
    {
        // A texture that read successfully must also be writable, since Written fails the run
        // otherwise.
        std::string once = Written(texture);
        Texture* again = driver->CreateTexture();
        BankStream* back = Over(once);
        if (!again->ReadStream(back)) Fuzz::Fail("a texture could not read what it wrote");
        // The second writing is held against the first, not against the input, which may differ
        // from the writer's own form.
        if (Written(again) != once) Fuzz::Fail("a texture read back differs from what was written");
        back->Release();
        again->Release();
    }
    else if (texture->GetWidth() != 0 || texture->GetMemory() != 0)
        Fuzz::Fail("a texture that failed to read kept storage");
    texture->Release();
    stream->Release();
    return 0;
}
