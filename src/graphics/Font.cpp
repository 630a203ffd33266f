/*
 * Turns a font file into glyph records and one atlas texture with FreeType, then measures and
 * draws text from them. Both Load functions end in Build, which copies the file into memory, opens
 * the face, runs BuildCharacter over a fixed character set and packs the results with
 * BuildTexture. The FreeType objects are needed only during Build; later calls use the characters
 * map and the atlas. Reset drops glyphs and texture, CloseFace drops the FreeType side, and Build
 * runs both first so that a font can be rebuilt in place.
 */
#include "graphics/Font.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "graphics/Character.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Texture.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace Quorvane
{
    namespace
    {
        // The largest pixel size a font is built at; FreeType's 26.6 sizes
        // and the atlas stay far inside their ranges below it.
        constexpr int MaxFontSize = 512;
        // The largest font file read into memory.
        constexpr int MaxFileSize = 256 << 20;

        // Whether a glyph of this size can be a glyph of the font: a damaged
        // file may describe outlines far larger than the size asked for,
        // whose bitmaps would be huge allocations.
        bool PlausibleGlyph(long width, long height, int size)
        {
            // Size 12 allows 12 * 4 + 64 = 112 rows and 336 columns, unless Texture::MaxSize is
            // smaller.
            const long limit = std::min<long>(static_cast<long>(size) * 4 + 64, Texture::MaxSize);
            // LCD bitmaps are three times as wide.
            return width >= 0 && height >= 0 && width <= limit * 3 && height <= limit;
        }

        // Splits "<path>|<size>|<style>|<charset>" from the right: the file
        // path itself may contain "|".
        bool SplitPathText(const std::string& text, std::string parts[4])
        {
            std::string rest = text;
            for (int index = 3; index > 0; --index)
            {
                // "a|b.ttf|12|1|0" gives "0", "1" and "12" for parts 3, 2 and 1, and the leftover
                // "a|b.ttf" becomes part 0. Text with fewer than three bars fails, possibly with
                // some parts already filled.
                const size_t bar = rest.rfind('|');
                if (bar == std::string::npos) return false;
                parts[index] = rest.substr(bar + 1);
                rest = rest.substr(0, bar);
            }
            parts[0] = rest;
            return true;
        }
    }

    const std::string& Font::GetCharacterSet()
    {
        // Built once, on the first call. The codes are all below 128, so one byte of text is one
        // lookup.
        static const std::string set = std::string("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890") +
                                       "-=!@#$%^&*()_+[]\\{}|;':\",./<>?\t`~";
        return set;
    }

    Font::Font() = default;

    Font::~Font() noexcept(false)
    {
        Font::Reset();
        CloseFace();
        // Load clears the path of a font that failed, and stream fonts and copies have none, so
        // those go silently.
        if (!path.empty()) Print("Deleting font \"" + path + "\"");
    }

    std::string Font::GetClassName()
    {
        return "Font";
    }

    void Font::Reset()
    {
        if (texture)
        {
            Texture* atlas = texture;
            texture = nullptr;
            atlas->Release();
        }
        building = false;
        // The map owns its records, so they are deleted before it forgets them.
        for (auto& entry : characters) delete entry.second;
        characters.clear();
    }

    void Font::CloseFace()
    {
        if (face)
        {
            // The order is fixed: the face belongs to the library and reads from filedata, so the
            // face goes first, then the library, then the memory. The pointers are cleared, so a
            // second call finds nothing to free.
            FT_Done_Face(face);
            face = nullptr;
        }
        if (library)
        {
            FT_Done_FreeType(library);
            library = nullptr;
        }
        std::free(filedata);
        filedata = nullptr;
        building = false;
    }

    // Glyph records and atlas are duplicated, so each font can be reset without the other. The
    // path and the FreeType state are not copied, which means that Reload on a copy returns false.
    Font* Font::Copy()
    {
        auto* copy = new Font();
        if (driver) driver->Attach(copy);
        copy->height = height;
        copy->building = building;
        copy->atlasx = atlasx;
        copy->atlasy = atlasy;
        copy->atlasbottom = atlasbottom;
        copy->style = style;
        copy->size = size;
        copy->vertical = vertical;
        copy->charset = charset;
        if (texture) copy->texture = texture->Copy();
        for (const auto& entry : characters) copy->characters[entry.first] = entry.second->Copy();
        return copy;
    }

    Character* Font::GetCharacter(int code) const
    {
        auto found = characters.find(code);
        return found == characters.end() ? nullptr : found->second;
    }

    int Font::GetHeight()
    {
        return height;
    }

    Texture* Font::GetTexture()
    {
        return texture;
    }

    int Font::GetTextWidth(const std::string& text)
    {
        int width = 0;
        // Reading bytes as unsigned keeps those above 127 from becoming negative codes. Bytes
        // without a glyph add nothing, just as DrawText skips them. The sum ignores DrawText's
        // spacing factor.
        for (unsigned char byte : text)
            if (Character* character = GetCharacter(byte)) width += character->advance;
        return width;
    }

    Font* Font::Load(const std::string& path, int size, int style, int charset, int flags)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        if (!graphics) return nullptr;
        const std::string real = FileSystem::RealPath(path);
        // This text keeps its case because Reload splits it to open the file again; only the cache
        // key is lowered. Size, style and charset are part of it, so one file at two sizes makes
        // two fonts.
        const std::string text = real + "|" + String::FormatInt(size) + "|" + String::FormatInt(style) + "|" +
                                 String::FormatInt(charset);
        const std::string key = String::Lower(text);
        if (!(flags & Asset::Unmanaged))
        {
            if (auto* cached = dynamic_cast<Font*>(graphics->FindAsset(key)))
            {
                // The cached font gains a reference for this caller, who releases it like a
                // freshly loaded one.
                cached->AddRef();
                return cached;
            }
        }
        auto* font = new Font();
        graphics->Attach(font);
        font->size = size;
        font->style = style;
        font->charset = charset;
        font->path = text;
        bool ok = false;
        try
        {
            ok = font->Reload(flags);
        }
        catch (...)
        {
            font->path.clear();
            font->Release();
            throw;
        }
        // With CreateNew a failed load still returns a font, one without glyphs or atlas, and
        // registers it unless Unmanaged is set.
        if (ok || (flags & Asset::CreateNew))
        {
            if (!(flags & Asset::Unmanaged)) graphics->AddAsset(key, font);
            return font;
        }
        Print("Error: Failed to load font \"" + real + "\"");
        font->path.clear();
        font->Release();
        return nullptr;
    }

    Font* Font::Load(Stream* stream, int size, int style, int charset, int flags)
    {
        (void)flags;
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        if (!graphics || !stream) return nullptr;
        auto* font = new Font();
        graphics->Attach(font);
        font->size = size;
        font->style = style;
        font->charset = charset;
        bool ok = false;
        try
        {
            // The stream stays the caller's: Build copies what it needs into filedata and does not
            // release the stream.
            ok = font->Build(stream);
        }
        catch (...)
        {
            font->Release();
            throw;
        }
        if (ok) return font;
        font->Release();
        return nullptr;
    }

    bool Font::Reload(int flags)
    {
        (void)flags;
        if (path.empty()) return false;
        // The old glyphs go before the file is read, so a failed reload leaves the font empty.
        Reset();
        std::string parts[4];
        if (!SplitPathText(path, parts)) return false;
        Print("Loading font \"" + parts[0] + "\" (" + parts[1] + ", " + parts[2] + ", " + parts[3] + ")...");
        // Only the file path is taken from the split text. The numbers are just printed; Build
        // uses the size, style and charset members.
        const std::string real = FileSystem::RealPath(parts[0]);
        Stream* stream = FileSystem::ReadFile(real);
        if (!stream)
        {
            Print("Failed to read file \"" + real + "\".");
            return false;
        }
        bool ok = false;
        try
        {
            ok = Build(stream);
        }
        catch (...)
        {
            stream->Release();
            throw;
        }
        stream->Release();
        return ok;
    }

    bool Font::Build(Stream* stream)
    {
        Reset();
        CloseFace();
        if (!stream) return false;
        // Counted from the stream's current position, so font data may start in the middle of a
        // stream.
        const int length = stream->GetSize() - stream->GetPos();
        if (length > MaxFileSize)
        {
            Print("Error: Failed to load font.");
            return false;
        }
        // FreeType reads the face from this memory for as long as it is open.
        filedata = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(std::max(length, 1)), 1));
        if (!filedata) throw std::bad_alloc();
        if (length > 0) stream->Read(filedata, length);

        if (FT_Init_FreeType(&library) != 0)
        {
            // Nulled so that CloseFace does not hand FreeType a library that never opened; the
            // face is treated the same way below.
            library = nullptr;
            Print("Error: Failed to initialize FreeType library.");
            CloseFace();
            return false;
        }
        if (length <= 0 || FT_New_Memory_Face(library, filedata, length, 0, &face) != 0)
        {
            face = nullptr;
            Print("Error: Failed to load font.");
            CloseFace();
            return false;
        }
        building = true;
        // FreeType takes the size in 1/64 points: 12 becomes 768, and at 96 dpi 12 points are 12 *
        // 96 / 72 = 16 pixels per em. The zeros make the width and the horizontal resolution
        // follow the vertical ones.
        if (size <= 0 || size > MaxFontSize || FT_Set_Char_Size(face, 0, size * 64, 0, 96) != 0)
        {
            Print("Error: Error setting font size.");
            CloseFace();
            return false;
        }
        // GetCharacterSet has just one list, so other charsets are refused.
        if (charset != English)
        {
            Print("Error: Failed to load font.");
            CloseFace();
            return false;
        }
        // The result is ignored on purpose of the loop: a code the face lacks or cannot render is
        // left out and does not fail the font.
        for (unsigned char code : GetCharacterSet()) BuildCharacter(code);
        // A file cut short still opens, but gives no glyph that draws
        // anything ("M" included): that is no font.
        bool drawable = false;
        for (const auto& entry : characters)
            drawable = drawable || (entry.second->width > 0 && entry.second->height > 0);
        if (!drawable)
        {
            Print("Error: Failed to load font.");
            CloseFace();
            Reset();
            return false;
        }
        vertical = FT_HAS_VERTICAL(face) != 0;
        const bool built = BuildTexture();
        // The pixels now sit in Banks and in the atlas, so the face and the file memory can go
        // whether or not packing worked.
        CloseFace();
        if (!built)
        {
            Print("Error: Failed to load font.");
            Reset();
            return false;
        }
        return true;
    }

    Character* Font::BuildCharacter(int code)
    {
        if (!face) return nullptr;
        const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
        // FreeType returns index 0 for a code the face does not map; stopping here keeps its
        // missing-glyph shape out of the font.
        if (index == 0) return nullptr;
        if (FT_Load_Glyph(face, index, style == LCD ? FT_LOAD_TARGET_LCD : FT_LOAD_DEFAULT) != 0) return nullptr;
        FT_GlyphSlot slot = face->glyph;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE)
        {
            // Measure before rendering: the bitmap is allocated by FreeType.
            FT_BBox box;
            FT_Outline_Get_CBox(&slot->outline, &box);
            // The box is in 1/64 pixels, and the + 2 allows for partial pixels at both edges: 650
            // units count as 10 + 2 = 12.
            if (!PlausibleGlyph((box.xMax - box.xMin) / 64 + 2, (box.yMax - box.yMin) / 64 + 2, size)) return nullptr;
        }
        if (slot->format != FT_GLYPH_FORMAT_BITMAP)
        {
            FT_Render_Mode mode;
            switch (style)
            {
            case Pixel: mode = FT_RENDER_MODE_MONO; break;
            case Smooth: mode = FT_RENDER_MODE_NORMAL; break;
            case LCD: mode = FT_RENDER_MODE_LCD; break;
            default: return nullptr;
            }
            if (FT_Render_Glyph(slot, mode) != 0) return nullptr;
        }
        const FT_Bitmap& bitmap = slot->bitmap;
        int width = static_cast<int>(bitmap.width);
        int rows = static_cast<int>(bitmap.rows);
        if (!PlausibleGlyph(width, rows, size)) return nullptr;
        // LCD rendering puts three sub-pixels side by side whatever the
        // layout of the face, so the width holds the three channels.
        if (style == LCD) width /= 3;
        // What the pixels below read must lie inside the bitmap.
        const int pitch = std::abs(bitmap.pitch);
        // Bytes a row must hold: 10 pixels need 2 in Pixel style, 10 in Smooth and 30 in LCD. A
        // bitmap with shorter rows is refused, since the loops below would read past its rows.
        const int needed = style == Pixel ? (width + 7) / 8 : (style == LCD ? width * 3 : width);
        if ((width > 0 && rows > 0) && (!bitmap.buffer || pitch < needed)) return nullptr;

        // The height of M becomes the font height. Horizontal text puts a glyph's top at height -
        // bearingy, so with height 12 a bearingy of 12 starts at 0 and one of 9 starts 3 pixels
        // lower.
        if (code == 'M') height = rows;

        auto* character = new Character();
        character->code = code;
        character->width = width;
        character->height = rows;
        // Metrics come in 1/64 pixels and the division drops the fraction: 670 gives 10.
        character->bearingx = static_cast<int>(slot->metrics.horiBearingX / 64);
        character->bearingy = static_cast<int>(slot->metrics.horiBearingY / 64);
        character->advance =
            static_cast<int>((vertical ? slot->metrics.vertAdvance : slot->metrics.horiAdvance) / 64);
        const int channels = style == LCD ? 3 : 1;
        // PlausibleGlyph has bounded the factors: even at size 512 this is at most 6336 * 2112
        // bytes, which fits an int.
        character->pixels = Bank::Create(width * rows * channels);
        unsigned char* out = character->pixels->GetData();
        for (int j = 0; j < rows; ++j)
        {
            // A negative pitch stores the rows bottom-up.
            const int sourcerow = bitmap.pitch < 0 ? static_cast<int>(bitmap.rows) - 1 - j : j;
            const unsigned char* row = bitmap.buffer + static_cast<size_t>(pitch) * sourcerow;
            for (int i = 0; i < width; ++i)
            {
                const int index = i + width * j;
                switch (style)
                {
                // Mono rows pack eight pixels a byte, highest bit first: i = 10 reads byte 1 with
                // mask 0x20.
                case Pixel: out[index] = (row[i / 8] & (0x80 >> (i % 8))) ? 255 : 0; break;
                case Smooth: out[index] = row[i]; break;
                default:
                    // LCD bytes are stored inverted, so full coverage becomes 0; BuildTexture
                    // copies them unchanged into the colour channels.
                    out[index * 3] = static_cast<unsigned char>(255 - row[i * 3]);
                    out[index * 3 + 1] = static_cast<unsigned char>(255 - row[i * 3 + 1]);
                    out[index * 3 + 2] = static_cast<unsigned char>(255 - row[i * 3 + 2]);
                    break;
                }
            }
        }
        auto existing = characters.find(code);
        // Building a code again replaces its record, and the old one would leak without this
        // delete.
        if (existing != characters.end()) delete existing->second;
        characters[code] = character;
        return character;
    }

    bool Font::BuildTexture()
    {
        int side = 128;
        bool packed = false;
        // Places the glyphs in rows from left to right. When one does not fit, the side doubles
        // (128, 256, 512) and placement starts over, overwriting the positions of the failed pass.
        while (!packed)
        {
            packed = true;
            atlasx = 0;
            atlasy = 0;
            atlasbottom = 0;
            for (auto& entry : characters)
            {
                Character* character = entry.second;
                // Glyphs stay one pixel apart so that neighbours do not touch. In a 128 atlas a
                // glyph 10 wide does not fit at atlasx 120 and opens a new row; if atlasbottom is
                // 14, that row starts at 15.
                if (side < atlasx + character->width)
                {
                    atlasx = 0;
                    atlasy = atlasbottom + 1;
                    atlasbottom = atlasy;
                }
                // A glyph wider than the atlas cannot fit a row either.
                if (side < atlasy + character->height || side < character->width)
                {
                    side *= 2;
                    packed = false;
                    break;
                }
                character->atlasx = atlasx;
                character->atlasy = atlasy;
                const float s = static_cast<float>(side);
                // An 8 x 16 glyph at (32, 0) in a 128 atlas gets (0.25, 0, 0.3125, 0.125).
                character->rect = Vec4(atlasx / s, atlasy / s, (atlasx + character->width) / s,
                                       (atlasy + character->height) / s);
                atlasbottom = std::max(atlasbottom, atlasy + character->height);
                atlasx += character->width + 1;
            }
            // Tested after doubling, so a side grown beyond Texture::MaxSize is not tried.
            if (!packed && side > Texture::MaxSize) return false;
        }

        if (texture)
        {
            Texture* old = texture;
            texture = nullptr;
            old->Release();
        }
        texture = Texture::Create(side, side, Texture::RGBA, 0, 1, 0);
        Quorvane::Debug::Assert(texture != nullptr);
        texture->SetFilter(style == Smooth ? Texture::Smooth : Texture::Pixel);

        // Zero filled, so the gaps between glyphs have alpha 0.
        std::vector<unsigned char> image(static_cast<size_t>(side) * side * 4, 0);
        for (const auto& entry : characters)
        {
            const Character* character = entry.second;
            if (!character->pixels) continue;
            const unsigned char* source = character->pixels->GetData();
            for (int j = 0; j < character->height; ++j)
            {
                for (int i = 0; i < character->width; ++i)
                {
                    unsigned char* texel =
                        &image[(static_cast<size_t>(character->atlasy + j) * side + character->atlasx + i) * 4];
                    const int index = i + character->width * j;
                    if (style == LCD)
                    {
                        texel[0] = source[index * 3];
                        texel[1] = source[index * 3 + 1];
                        texel[2] = source[index * 3 + 2];
                        texel[3] = 255;
                    }
                    else
                    {
                        // White with the coverage as alpha, whereas LCD glyphs carry a value per
                        // colour channel and are opaque.
                        texel[0] = texel[1] = texel[2] = 255;
                        texel[3] = source[index];
                    }
                }
            }
        }
        texture->SetPixels(image.data(), 0);
        return true;
    }

    void Font::DrawText(const std::string& text, float x, float y, float spacing)
    {
        // A spacing of 0 counts as 1; otherwise the pen would not move and the glyphs would pile
        // up.
        if (spacing == 0.0f) spacing = 1.0f;
        auto* graphics = dynamic_cast<GraphicsDriver*>(driver);
        if (!graphics) return;
        if (texture) texture->Bind(0);
        graphics->BeginText(x, y, style == LCD ? GraphicsDriver::LCDText : GraphicsDriver::PlainText);
        float pen = 0.0f;
        for (unsigned char byte : text)
        {
            Character* character = GetCharacter(byte);
            if (!character) continue;
            const auto width = static_cast<float>(character->width);
            const auto rows = static_cast<float>(character->height);
            if (!vertical)
                graphics->DrawCharacter(pen + character->bearingx, static_cast<float>(height - character->bearingy),
                                        width, rows, character);
            else
                graphics->DrawCharacter(static_cast<float>(height - character->bearingx),
                                        character->bearingy + pen, width, rows, character);
            // The pen keeps fractions: an advance of 7 with spacing 1.5 moves it by 10.5.
            pen += character->advance * spacing;
        }
        graphics->EndText();
    }
}
