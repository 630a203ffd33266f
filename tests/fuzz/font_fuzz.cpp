// TrueType fonts: Font::Load from a stream of any bytes. A damaged file
// prints its error line and gives null; a font that builds must measure and
// draw its text with every glyph inside its atlas.

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "graphics/Character.h"
#include "graphics/Font.h"
#include "graphics/Texture.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include <filesystem>

using namespace Quorvane;

namespace
{
    HeadlessGraphicsDriver* driver = nullptr;
}

void Fuzz::Setup() { driver = new HeadlessGraphicsDriver; }

void Fuzz::WriteSeeds(Seeds& seeds)
{
    // The system's free fonts (the engine's default font is one of them);
    // fonts are not written by the engine.
    bool any = false;
    for (const char* path : {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"})
    {
        if (!std::filesystem::is_regular_file(path)) continue;
        seeds.AddFile(std::filesystem::path(path).stem().string(), path);
        any = true;
    }
    if (!any) Fail("no system font to start from (fonts-liberation)");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bank* bank = Bank::Create(static_cast<int>(size));
    if (size > 0) bank->PokeBytes(0, data, static_cast<int>(size));
    BankStream* stream = BankStream::Create(bank, true);
    // The style comes from the input too, so every renderer is reached.
    const int style = size > 0 ? data[size / 2] % 3 : Font::Smooth;
    Font* font = Font::Load(stream, 12, style, Font::English);
    if (font)
    {
        Texture* atlas = font->GetTexture();
        if (!atlas) Fuzz::Fail("a font that built has no atlas");
        const int side = atlas->GetWidth();
        for (const auto& [code, character] : font->GetCharacters())
        {
            if (character->width < 0 || character->height < 0 || character->atlasx < 0 || character->atlasy < 0 ||
                character->atlasx + character->width > side || character->atlasy + character->height > side)
                Fuzz::Fail("a glyph lies outside the atlas");
        }
        if (font->GetTextWidth("") != 0) Fuzz::Fail("empty text has a width");
        font->GetTextWidth("Hello, \xff world");
        font->DrawText("Hello, \xff world", 1, 2, 1.5f);
        font->Release();
    }
    stream->Release();
    driver->ClearDrawCalls();
    return 0;
}
