#pragma once

#include "foundation/Asset.h"

#include <map>
#include <string>

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace Quorvane
{
    class Character;
    class Stream;
    class Texture;

    // Text drawn from a TrueType file. At load time FreeType renders a fixed
    // set of 96 characters at one pixel size in one of three styles; every
    // glyph becomes a Character and all of them are packed into one RGBA
    // texture (the atlas). Drawing emits one textured quad per character
    // through the graphics driver's text operations.
    //
    // Fonts are shared through the driver's cache under the text
    // "<real path>|<size>|<style>|<charset>" (lower-cased), so the same file
    // at two sizes gives two fonts. Font files are outside data: a damaged
    // file gives an error line and no font, never a crash.
    class Font : public Asset
    {
    public:
        // Styles: one-bit glyphs with hard edges, 8-bit coverage, and
        // sub-pixel RGB coverage.
        static constexpr int Pixel = 0;
        static constexpr int Smooth = 1;
        static constexpr int LCD = 2;
        // The only character set.
        static constexpr int English = 0;

        Font();
        // Resets and prints "Deleting font "<path>"" for a font with a path.
        ~Font() noexcept(false) override;

        std::string GetClassName() override;
        // Reads the file named by the path text (see Load) and builds the
        // font from it; false, with the error printed, when the file is
        // missing or damaged.
        bool Reload(int flags = 0) override;
        // Releases the atlas, clears the building flag and deletes every
        // character.
        void Reset() override;
        // A font of the same driver with the same metrics, a copy of the
        // atlas and of every character; its path is empty.
        Font* Copy() override;
        // Renders one character of the face being built into a new record
        // stored under its code; null when the face has no glyph for it,
        // rendering fails or the glyph is implausibly large.
        virtual Character* BuildCharacter(int code);
        // Packs every character into a new atlas, starting at 128 x 128 and
        // doubling the side until all fit, one empty pixel between glyphs.
        // False when the atlas would outgrow the largest texture.
        virtual bool BuildTexture();
        // Draws the text with its top-left corner at (x, y) in the current
        // buffer's pixels; spacing scales the advance (0 means 1). Bytes
        // without a character are skipped.
        virtual void DrawText(const std::string& text, float x, float y, float spacing = 1.0f);
        // Sum of the advances of the characters the font has.
        virtual int GetTextWidth(const std::string& text);
        // Line height: the bitmap height of "M".
        virtual int GetHeight();
        virtual Texture* GetTexture();
        // Builds the font from a stream holding a TrueType file, read from
        // its position to its end. Each failure prints its line.
        virtual bool Build(Stream* stream);

        // The character of a code, or null.
        Character* GetCharacter(int code) const;
        const std::map<int, Character*>& GetCharacters() const { return characters; }
        int GetStyle() const { return style; }
        int GetSize() const { return size; }
        int GetCharset() const { return charset; }
        bool IsVertical() const { return vertical; }

        // The font of a file at a pixel size, style and character set from
        // the current driver, shared through its cache (Asset::Unmanaged
        // bypasses the cache; Asset::CreateNew keeps an empty font when the
        // file fails). Null without a driver or when the file cannot be read
        // or built ("Error: Failed to load font "<real path>"" is printed).
        static Font* Load(const std::string& path, int size, int style = Smooth, int charset = English,
                          int flags = 0);
        // A font of the current driver built straight from the stream; it
        // has no path and is not cached. Null when building fails.
        static Font* Load(Stream* stream, int size, int style, int charset, int flags = 0);
        // The 96 characters every font renders, in build order.
        static const std::string& GetCharacterSet();

    protected:
        // Closes the face and FreeType and frees the file's memory.
        void CloseFace();

        Texture* texture = nullptr;
        FT_FaceRec_* face = nullptr;
        FT_LibraryRec_* library = nullptr;
        unsigned char* filedata = nullptr;
        int height = 0;
        bool building = false;
        int atlasx = 0;
        int atlasy = 0;
        int atlasbottom = 0;
        std::map<int, Character*> characters;
        int style = Smooth;
        int size = 0;
        bool vertical = false;
        int charset = English;
    };
}
