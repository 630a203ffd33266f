// Textures above the back end, on the headless driver: formats and mipmap
// sizes, the TEX reader and writer, damaged files, embedded mipmap chains,
// mipmap building, copies, the unit table and the driver's figures.

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "graphics/Buffer.h"
#include "graphics/Texture.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "graphics/headless/HeadlessTexture.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    using Bytes = std::vector<unsigned char>;

    // Gives the tests below a fresh headless driver, so its texture count and memory figure start
    // from zero in each of them. The usual path is to create a texture, fill its images with a
    // predictable pattern, pass it through the call under test and compare the bytes read back.
    // Files are written by the real writer and then edited at known offsets. Textures, banks,
    // streams and buffers are counted references released by hand in the test bodies, and many
    // tests end by checking that the driver's figures are back at zero.
    class TextureTest : public ::testing::Test
    {
    protected:
        // Texture::Create and Texture::Load take no driver argument, so the driver has to exist
        // before a test body runs. It goes again in TearDown, after the body, which is why the
        // bodies release their textures themselves.
        void SetUp() override { driver = new HeadlessGraphicsDriver; }
        void TearDown() override { delete driver; }

        // Every image of the texture filled with bytes that differ by face,
        // level and position.
        static void Fill(Texture* texture)
        {
            // The seed face * 16 + level is different for every image as long as a texture has at
            // most 16 levels. Face 1, level 2 gets seed 18, so its first byte is 18 * 31 = 558, or
            // 46 modulo 256. An image stored under the wrong face or level then fails the
            // comparison.
            for (int face = 0; face < texture->CountFaces(); ++face)
                for (int level = 0; level < texture->CountMipmaps(); ++level)
                    texture->SetPixels(Pattern(texture->GetMipmapSize(level), face * 16 + level).data(), level, 0,
                                       face);
        }

        static Bytes Pattern(int size, int seed)
        {
            Bytes bytes(static_cast<size_t>(size));
            // The cast keeps the low eight bits. Seed 1 gives 31, 38, 45 and so on. As 7 is odd,
            // the sequence runs through all 256 values before it repeats, so shifted or swapped
            // rows show up in small images.
            for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7 + seed * 31);
            return bytes;
        }

        static Bytes Pixels(Texture* texture, int level, int face = 0)
        {
            // The buffer starts as 0xEE rather than zero, so bytes that GetPixels leaves unwritten
            // do not pass for cleared pixels.
            Bytes bytes(static_cast<size_t>(texture->GetMipmapSize(level)), 0xEE);
            texture->GetPixels(bytes.data(), level, 0, face);
            return bytes;
        }

        // The TEX file the writer makes of a filled texture.
        Bytes WrittenFile(int width, int height, int format, int flags)
        {
            Texture* texture = Texture::Create(width, height, format, flags);
            // An EXPECT with an explicit return stands here because the ASSERT macros of
            // GoogleTest return nothing and so cannot be used in a function that returns a value.
            // On failure the caller gets an empty vector, which it must not index.
            EXPECT_NE(texture, nullptr);
            if (!texture) return {};
            Fill(texture);
            Bank* bank = Bank::Create(0);
            BankStream* stream = BankStream::Create(bank, true);
            EXPECT_TRUE(texture->WriteStream(stream));
            // The bytes are copied out while the stream is still alive. This function makes no
            // Release call for the bank itself, so the result must not point into it.
            Bytes bytes(bank->GetData(), bank->GetData() + bank->GetSize());
            stream->Release();
            texture->Release();
            return bytes;
        }

        // Overwrites four bytes in little-endian order, the byte order of the file's integers. The
        // cast to unsigned makes the shifts work on the bit pattern, so -1 becomes four 0xFF
        // bytes. There is no range check: offset + 4 must not exceed the size of the vector.
        static void PokeInt(Bytes& bytes, size_t offset, int value)
        {
            for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(static_cast<unsigned>(value) >> (8 * i));
        }

        static void Put(const TempFolder& folder, const std::string& name, const Bytes& bytes)
        {
            // The string is built from a range, not from a pointer to characters, so the many zero
            // bytes of a binary file do not end it early.
            folder.Put(name, std::string(bytes.begin(), bytes.end()));
        }

        HeadlessGraphicsDriver* driver = nullptr;
    };
}

TEST_F(TextureTest, MipmapLevelsAndSizes)
{
    Texture* wide = Texture::Create(256, 64, Texture::RGBA, Texture::MipmapsFlag);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->GetClassName(), "Texture");
    EXPECT_TRUE(wide->IsMipmapped());
    // The longer side sets the number of levels: 256 takes eight halvings to reach 1, which makes
    // nine levels with level 0.
    ASSERT_EQ(wide->CountMipmaps(), 9);
    EXPECT_EQ(wide->GetMipmapWidth(7), 2);
    // 64 shifted right by 7 would be 0. A side that has run out stays at 1 while the other goes on
    // shrinking.
    EXPECT_EQ(wide->GetMipmapHeight(7), 1);
    EXPECT_EQ(wide->GetWidth(8), 1);
    EXPECT_EQ(wide->GetHeight(8), 1);
    EXPECT_EQ(wide->GetMipmapSize(2), 64 * 16 * 4);
    EXPECT_EQ(wide->GetMipmapDepth(3), 1);
    wide->Release();

    // Sizes that are not powers of two round each level down.
    EXPECT_EQ(Texture::CountLevels(300, 300), 9);
    // The sides run 300, 150, 75, 37, 18, 9, 4, 2, 1. The size of a level is worked out from the
    // base size alone, so levels 1 and 8 can be asked for although this texture stores just level
    // 0.
    Texture* odd = Texture::Create(300, 300);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->CountMipmaps(), 1) << "without mipmaps";
    EXPECT_EQ(odd->GetMipmapWidth(1), 150);
    EXPECT_EQ(odd->GetMipmapHeight(8), 1);
    odd->Release();
}

TEST_F(TextureTest, DataSizesOfEveryFormat)
{
    // The object is only needed to make the call. GetDataSize works from its arguments, not from
    // this texture's own 1 x 1 size.
    Texture* texture = Texture::Create(1, 1);
    ASSERT_NE(texture, nullptr);
    struct Row
    {
        int width, height, format, size;
    };
    // The DXT formats are counted in whole 4 x 4 blocks, 8 bytes each for DXT1 and DXT1A and 16
    // for the others. So 5 x 5 in DXT1 is 2 * 2 * 8 = 32, and 9 x 1 in DXT5Alternate is 3 * 1 * 16
    // = 48. Unknown formats and empty sizes give 0. The last row would need 40,000,000,000 bytes
    // and is held at the largest int instead of wrapping round.
    const Row rows[] = {
        {5, 5, Texture::DXT1, 32},          {1, 1, Texture::DXT5, 16},          {5, 5, Texture::DXT1A, 32},
        {8, 4, Texture::DXT3, 32},          {9, 1, Texture::DXT5Alternate, 48}, {3, 2, Texture::RGBA, 24},
        {3, 2, Texture::RGB, 18},           {3, 2, Texture::BGR, 18},           {3, 2, Texture::BGRA, 24},
        {3, 2, Texture::Depth, 24},         {3, 2, Texture::Alpha, 6},          {3, 2, Texture::Intensity, 6},
        {3, 2, 2, 0},                       {3, 2, 17, 0},                      {0, 2, Texture::RGBA, 0},
        {100000, 100000, Texture::RGBA, 2147483647},
    };
    for (const Row& row : rows)
        EXPECT_EQ(texture->GetDataSize(row.width, row.height, row.format), row.size)
            << row.width << "x" << row.height << " format " << row.format;
    texture->Release();
}

TEST_F(TextureTest, InitializeRefusesWhatCannotBeMade)
{
    CapturePrint capture;
    // The count is taken once and compared after the refusals, so a texture left behind by any one
    // of them is noticed.
    const int textures = driver->CountTextures();
    EXPECT_EQ(Texture::Create(0, 16), nullptr);
    EXPECT_EQ(Texture::Create(16, -1), nullptr);
    EXPECT_EQ(Texture::Create(16, 16, Texture::RGBA, 0, 0), nullptr);
    EXPECT_EQ(driver->CountTextures(), textures) << "refused before the driver is asked";

    struct Row
    {
        const char* what;
        int width, height, format, flags, samples;
    };
    // Each row breaks one rule and is otherwise acceptable, so a null result can be put down to
    // the rule it names.
    const Row refused[] = {
        {"mipmaps of a size that is not a power of two", 12, 16, Texture::RGBA, Texture::MipmapsFlag, 0},
        {"mipmaps with multisampling", 16, 16, Texture::RGBA, Texture::MipmapsFlag, 4},
        {"unknown format", 16, 16, 2, 0, 0},
        {"multisampled format other than RGBA and depth", 16, 16, Texture::RGB, 0, 4},
        {"cube map that is not square", 16, 8, Texture::RGBA, Texture::CubemapFlag, 0},
        {"larger than the largest size", Texture::MaxSize + 1, 4, Texture::RGBA, 0, 0},
    };
    for (const Row& row : refused)
        EXPECT_EQ(Texture::Create(row.width, row.height, row.format, row.flags, 1, row.samples), nullptr) << row.what;
    EXPECT_EQ(driver->CountTextures(), textures) << "refused textures are released";
    EXPECT_EQ(driver->GetTextureMemory(), 0);

    // The width of 12 is the one refused in the first row above. Here it passes, which ties that
    // refusal to the mipmap flag and not to the size itself.
    Texture* plain = Texture::Create(12, 20);
    ASSERT_NE(plain, nullptr) << "no mipmaps: any size";
    EXPECT_EQ(plain->CountMipmaps(), 1);
    // The capture has been running since the top of the test, so this also says that all the
    // refusals above are silent: the caller learns of them from the null pointer alone.
    EXPECT_TRUE(capture.Lines().empty());
    plain->Release();
}

TEST_F(TextureTest, MemoryAndTextureCountsFollowStorage)
{
    EXPECT_EQ(driver->CountTextures(), 0);
    Texture* mipmapped = Texture::Create(16, 16, Texture::RGBA, Texture::MipmapsFlag);
    ASSERT_NE(mipmapped, nullptr);
    // Five levels of 16, 8, 4, 2 and 1 texels a side make 341 texels, or 1364 bytes at four bytes
    // each.
    const int64_t chain = 4 * (256 + 64 + 16 + 4 + 1);
    EXPECT_EQ(mipmapped->GetMemory(), chain);
    Texture* cube = Texture::Create(8, 8, Texture::RGB, Texture::CubemapFlag);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->CountFaces(), 6);
    EXPECT_EQ(cube->GetTarget(), Texture::Cubemap);
    EXPECT_EQ(driver->GetTextureMemory(), chain + 6 * 8 * 8 * 3);
    EXPECT_EQ(driver->CountTextures(), 2);

    // Initialising again replaces the storage in the figures.
    ASSERT_TRUE(mipmapped->Initialize(4, 4, Texture::Alpha));
    EXPECT_EQ(driver->GetTextureMemory(), 16 + 6 * 8 * 8 * 3);
    // Reset gives up the storage but not the object, which still needs its Release below.
    mipmapped->Reset();
    EXPECT_EQ(mipmapped->GetWidth(), 0);
    EXPECT_EQ(driver->GetTextureMemory(), 6 * 8 * 8 * 3);
    mipmapped->Release();
    cube->Release();
    EXPECT_EQ(driver->GetTextureMemory(), 0);
    EXPECT_EQ(driver->CountTextures(), 0);

    // The driver's own factory with storage.
    Texture* made = driver->CreateTexture(8, 4, Texture::BGRA);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetMemory(), 8 * 4 * 4);
    made->Release();
    // A width of 6 cannot have mipmaps. The factory has to let go of the object it began with, or
    // the count below would stay at 1.
    EXPECT_EQ(driver->CreateTexture(6, 4, Texture::BGRA, Texture::MipmapsFlag), nullptr);
    EXPECT_EQ(driver->CountTextures(), 0);
}

TEST_F(TextureTest, SavedFilesLoadBackInEveryFormat)
{
    TempFolder folder;
    const int formats[] = {Texture::RGBA, Texture::RGB, Texture::BGR, Texture::BGRA, Texture::Depth,
                           Texture::Alpha, Texture::Intensity, Texture::DXT1, Texture::DXT1A, Texture::DXT3,
                           Texture::DXT5, Texture::DXT5Alternate};
    for (int format : formats)
    {
        SCOPED_TRACE("format " + std::to_string(format));
        // 16 x 8 makes five levels, the last ones smaller than a 4 x 4 block, so the compressed
        // formats also go through levels that take a whole block for fewer texels.
        Texture* texture = Texture::Create(16, 8, format, Texture::MipmapsFlag);
        ASSERT_NE(texture, nullptr);
        Fill(texture);
        texture->SetFilter(Texture::Smooth);
        // The second axis differs from the other two, so a reader that applied one clamp value to
        // all of them, or moved them by one place, would be caught.
        texture->SetClampMode(true, false, true);
        const std::string path = folder.Path("format" + std::to_string(format) + ".tex");
        ASSERT_TRUE(texture->Save(path));

        // Capturing starts after Save, so the lists compared below hold just what loading and
        // releasing print.
        CapturePrint capture;
        Texture* loaded = Texture::Load(path);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Loading texture \"" + path + "...\""});
        EXPECT_EQ(loaded->GetPath(), path);
        EXPECT_EQ(loaded->GetFormat(), format);
        EXPECT_EQ(loaded->GetTarget(), Texture::Texture2D);
        EXPECT_EQ(loaded->GetWidth(), 16);
        EXPECT_EQ(loaded->GetHeight(), 8);
        EXPECT_EQ(loaded->GetFilter(), Texture::Smooth);
        EXPECT_TRUE(loaded->GetClampMode(0));
        EXPECT_FALSE(loaded->GetClampMode(1));
        EXPECT_TRUE(loaded->GetClampMode(2));
        EXPECT_EQ(loaded->GetPendingMipmap(), -1) << "every mipmap is uploaded";
        ASSERT_EQ(loaded->CountMipmaps(), 5);
        for (int level = 0; level < 5; ++level) EXPECT_EQ(Pixels(loaded, level), Pixels(texture, level)) << level;

        // The second load shares the first through the driver's cache.
        Texture* again = Texture::Load(path);
        // Pointer equality shows that no second texture was made. Each Load adds a reference, so
        // both have to be released before the texture goes.
        EXPECT_EQ(again, loaded);
        EXPECT_EQ(loaded->GetRefCount(), 2);
        again->Release();
        // The line about deleting is expected from the last Release only, so the loading output is
        // dropped first.
        capture.Clear();
        loaded->Release();
        EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Deleting texture \"" + path + "\""});
        texture->Release();
    }
    EXPECT_EQ(driver->CountTextures(), 0);
    EXPECT_EQ(driver->GetTextureMemory(), 0);
}

TEST_F(TextureTest, TheWriterKeepsTheFileLayout)
{
    const Bytes file = WrittenFile(4, 2, Texture::RGB, Texture::MipmapsFlag);
    // Header, then three levels of 4x2, 2x1 and 1x1 RGB texels.
    ASSERT_EQ(file.size(), 52u + (12 + 24) + (12 + 6) + (12 + 3));
    Bank* bank = Bank::Create(static_cast<int>(file.size()));
    std::memcpy(bank->GetData(), file.data(), file.size());
    EXPECT_EQ(bank->PeekString(0), "TEX");
    // Entry i lies at byte 4 + 4 * i, after the four bytes of the magic. The version is at 4, the
    // format at 8, the target at 12, the three sizes from 16 and the mipmap count at 48. The tests
    // that damage files poke these same offsets, so a change of layout has to be carried over to
    // them. A 2D texture is written with target 0.
    const int header[] = {1, Texture::RGB, 0, 4, 2, 1, Texture::Pixel, 0, 0, 0, 1, 3};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bank->PeekInt(4 + 4 * i), header[i]) << "field at " << 4 + 4 * i;
    EXPECT_EQ(bank->PeekInt(52), 4);
    EXPECT_EQ(bank->PeekInt(56), 2);
    EXPECT_EQ(bank->PeekInt(60), 24);
    // The record of level 0 takes 12 + 24 = 36 bytes, so level 1 starts at 88. Its 2 x 1 texels
    // need 6 bytes.
    EXPECT_EQ(bank->PeekInt(52 + 36), 2);
    EXPECT_EQ(bank->PeekInt(52 + 36 + 8), 6);
    bank->Release();
}

TEST_F(TextureTest, CubeMapsSaveAndLoadAllSixFaces)
{
    TempFolder folder;
    Texture* cube = Texture::Create(4, 4, Texture::RGBA, Texture::CubemapFlag | Texture::MipmapsFlag);
    ASSERT_NE(cube, nullptr);
    Fill(cube);
    ASSERT_TRUE(cube->Save(folder.Path("cube.tex")));
    // The header says cube map; every level holds its six faces.
    const std::string written = folder.Get("cube.tex");
    // Each level has one 12-byte record for all six faces, whose pixels follow one after another:
    // 64 bytes a face at 4 x 4, then 16, then 4.
    ASSERT_EQ(written.size(), 52u + (12 + 6 * 64) + (12 + 6 * 16) + (12 + 6 * 4));
    // Byte 12 is the low byte of the little-endian target field, enough for a value this small.
    EXPECT_EQ(written[12], Texture::Cubemap);
    CapturePrint capture;
    Texture* loaded = Texture::Load(folder.Path("cube.tex"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetTarget(), Texture::Cubemap);
    EXPECT_EQ(loaded->CountFaces(), 6);
    ASSERT_EQ(loaded->CountMipmaps(), 3);
    for (int face = 0; face < 6; ++face)
        for (int level = 0; level < 3; ++level)
            EXPECT_EQ(Pixels(loaded, level, face), Pixels(cube, level, face)) << "face " << face << " level " << level;
    loaded->Release();

    // A cube map file (written here by hand from the 2D one) keeps its six
    // faces.
    Bytes file = WrittenFile(2, 2, Texture::Alpha, 0);
    PokeInt(file, 12, Texture::Cubemap);
    // Cuts the file back to the header and the one level record, dropping the four pixel bytes of
    // the 2D image. The size in the record stays at 4, because it counts one face and not the six
    // together.
    file.resize(52 + 12);
    for (int face = 0; face < 6; ++face)
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<unsigned char>(face * 10 + i));
    Put(folder, "six.tex", file);
    Texture* six = Texture::Load(folder.Path("six.tex"));
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(six->GetTarget(), Texture::Cubemap);
    // Face 5 holds 5 * 10 + 0 to 5 * 10 + 3. The last face is the one to check, since it is right
    // only if the five before it were read at their full length.
    EXPECT_EQ(Pixels(six, 0, 5), (Bytes{50, 51, 52, 53}));
    six->Release();
    cube->Release();
}

TEST_F(TextureTest, HeaderVariantsThatLoad)
{
    TempFolder folder;
    CapturePrint capture;

    // A target outside 1 to 4 is read as a 2D texture.
    Bytes file = WrittenFile(8, 8, Texture::RGBA, Texture::MipmapsFlag);
    PokeInt(file, 12, 0);
    Put(folder, "target0.tex", file);
    Texture* texture = Texture::Load(folder.Path("target0.tex"));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetTarget(), Texture::Texture2D);
    // Reading the target as 2D leaves the rest of the header in force: the levels of 8, 4, 2 and 1
    // texels a side are all there.
    EXPECT_EQ(texture->CountMipmaps(), 4);
    texture->Release();

    // A count of 1 loads without mipmaps.
    Put(folder, "single.tex", WrittenFile(8, 8, Texture::RGBA, 0));
    texture = Texture::Load(folder.Path("single.tex"));
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(texture->IsMipmapped());
    EXPECT_EQ(texture->CountMipmaps(), 1);
    texture->Release();

    // Files with the extension "thb" load without the loading line.
    capture.Clear();
    Put(folder, "preview.thb", WrittenFile(4, 4, Texture::RGB, 0));
    texture = Texture::Load(folder.Path("preview.thb"));
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(capture.Lines().empty());
    texture->Release();
}

TEST_F(TextureTest, DamagedFilesAreRefusedWithTheirLine)
{
    TempFolder folder;
    // The levels hold 128, 32, 8 and 4 bytes. With four 12-byte records and the header the file is
    // 272 bytes long, and the rows below rely on those offsets.
    const Bytes good = WrittenFile(8, 4, Texture::RGBA, Texture::MipmapsFlag);
    // Built once by a lambda called on the spot. The header is borrowed from the good file and
    // patched to 12 x 12 with a count of 4, matching the sides 12, 6, 3 and 1.
    const Bytes odd = [&] {
        // A 12x12 texture with its four mipmaps: a valid file of a size that
        // cannot have mipmaps.
        Bytes file(good.begin(), good.begin() + 52);
        PokeInt(file, 16, 12);
        PokeInt(file, 20, 12);
        PokeInt(file, 48, 4);
        for (int side : {12, 6, 3, 1})
        {
            const size_t at = file.size();
            // resize fills the new pixels with zero. Their values do not matter, since only the
            // record and the length are checked before the texture is refused.
            file.resize(at + 12 + static_cast<size_t>(side * side * 4));
            PokeInt(file, at, side);
            PokeInt(file, at + 4, side);
            PokeInt(file, at + 8, side * side * 4);
        }
        return file;
    }();
    // Level records of the 8x4 file: level 0 at 52, level 1 at 52 + 12 + 128.
    const size_t level1 = 52 + 12 + 128;
    // 192 + 12 + 32 = 236, the start of the 2 x 1 level.
    const size_t level2 = level1 + 12 + 32;
    struct Row
    {
        const char* name;
        // A function rather than ready-made bytes, because each row is built twice: once for the
        // file on disk and once for the stream in memory.
        std::function<Bytes()> make;
        // The one line that gives the reason. Load prints a line of its own before and after it,
        // while a direct ReadStream prints this alone.
        std::string line;
    };
    // The inner lambda runs long after this call has returned, so it copies offset and value. It
    // may hold the good file by reference, because that outlives the table.
    auto edited = [&](size_t offset, int value) {
        return [&good, offset, value] {
            Bytes file = good;
            PokeInt(file, offset, value);
            return file;
        };
    };
    // Keeps the first size bytes. The size must not exceed that of the good file, as the iterator
    // would otherwise run past its end.
    auto cut = [&](size_t size) { return [&good, size] { return Bytes(good.begin(), good.begin() + size); }; };
    const std::string count = "Error: Texture mipmap count (";
    // The expected lines also fix the order of the checks, because a file can break several rules.
    // The two integers for the magic change one byte each: adding 1 alters the first letter, and
    // 0x58584554 puts an X where the closing zero belongs. A count of 0 or -1 is compared with 1,
    // as for a file without mipmaps, while a count of 2 is compared with the full chain of 4. The
    // last row passes all the record checks and fails only when storage is asked for.
    const Row rows[] = {
        {"empty", [] { return Bytes{}; }, "Error: Texture file header not found."},
        {"wrong magic", edited(0, 0x00584554 + 1), "Error: Texture file header not found."},
        {"magic without its zero", edited(0, 0x58584554), "Error: Texture file header not found."},
        {"half a header", cut(30), "Error: Texture file is truncated."},
        {"version 2", edited(4, 2), "Error: Unsupported texture file version."},
        {"unknown format", edited(8, 3), "Error: Unsupported texture format 3."},
        {"negative format", edited(8, -1), "Error: Unsupported texture format -1."},
        {"target 3", edited(12, 3), "Error: Unsupported texture target 3."},
        {"zero width", edited(16, 0), "Error: Unsupported texture size 0 x 4 x 1."},
        {"negative height", edited(20, -4), "Error: Unsupported texture size 8 x -4 x 1."},
        {"huge width", edited(16, 1 << 30), "Error: Unsupported texture size 1073741824 x 4 x 1."},
        {"depth 2", edited(24, 2), "Error: Unsupported texture size 8 x 4 x 2."},
        {"cube map that is not square", edited(12, Texture::Cubemap), "Error: Unsupported texture size 8 x 4 x 1."},
        {"count 0", edited(48, 0), count + "0) does not match calculated mipmap count (1)."},
        {"count 2", edited(48, 2), count + "2) does not match calculated mipmap count (4)."},
        {"count -1", edited(48, -1), count + "-1) does not match calculated mipmap count (1)."},
        // The records are checked before the count: a count above the
        // levels the file holds runs out of records first.
        {"huge count", edited(48, 0x7FFFFFFF), "Error: Texture file is truncated."},
        {"count 5 with a fifth 1 x 1 record",
         [&good] {
             // The extra record lets the file satisfy a count of 5. It is 1 x 1, the size a level
             // below the last one still works out to, so the records pass and the count itself is
             // what gets refused.
             Bytes file = good;
             PokeInt(file, 48, 5);
             const size_t at = file.size();
             file.resize(at + 12 + 4);
             PokeInt(file, at, 1);
             PokeInt(file, at + 4, 1);
             PokeInt(file, at + 8, 4);
             return file;
         },
         count + "5) does not match calculated mipmap count (4)."},
        {"count 2 and a bad level 1 width",
         [&good, level1] {
             // Two things are wrong here, the count and the width at level 1. The width is
             // reported, which proves that the records are read before the count is compared.
             Bytes file = good;
             PokeInt(file, 48, 2);
             PokeInt(file, level1, 3);
             return file;
         },
         "Error: Texture mipmap width contained in file does not match calculated mipmap width."},
        {"level 1 width", edited(level1, 3),
         "Error: Texture mipmap width contained in file does not match calculated mipmap width."},
        {"level 2 height", edited(level2 + 4, 2),
         "Error: Texture mipmap height contained in file does not match calculated mipmap height."},
        {"level 0 data size", edited(60, 1 << 30),
         "Error: Texture mipmap data size contained in file (1073741824) does not match calculated mipmap data "
         "size (128)."},
        {"no level records", cut(52), "Error: Texture file is truncated."},
        {"level record cut", cut(58), "Error: Texture file is truncated."},
        {"last byte missing", cut(good.size() - 1), "Error: Texture file is truncated."},
        {"mipmaps of 12 x 12", [&] { return odd; }, "Error: Failed to intialize texture."},
    };
    // Taken after the good file has been written, so the helper's own objects do not disturb it.
    // Each later row compares against the same number, which also catches anything the memory half
    // of the row before it left alive.
    const int live = Asset::CountLiveAssets();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string path = folder.Path("damaged.tex");
        // All rows share one path. That works because a failed load leaves nothing in the cache,
        // as the asset count of 0 below confirms; otherwise the next row could be answered with an
        // older texture.
        Put(folder, "damaged.tex", row.make());
        CapturePrint capture;
        EXPECT_EQ(Texture::Load(path), nullptr);
        EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"Loading texture \"" + path + "...\"", row.line,
                                                              "Error: Failed to load texture \"" + path + "\""}));
        EXPECT_EQ(Asset::CountLiveAssets(), live);
        EXPECT_EQ(driver->CountTextures(), 0);
        EXPECT_EQ(driver->GetTextureMemory(), 0);
        EXPECT_EQ(driver->CountAssets(), 0);

        // The same bytes in memory, as a fuzzer hands them over.
        const Bytes bytes = row.make();
        Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
        // The data pointer of an empty vector may be null, and memcpy must not be given a null
        // pointer even for a length of zero.
        if (!bytes.empty()) std::memcpy(bank->GetData(), bytes.data(), bytes.size());
        BankStream* stream = BankStream::Create(bank, true);
        // Without arguments the factory returns a texture that has no storage yet, for ReadStream
        // to fill.
        Texture* texture = driver->CreateTexture();
        capture.Clear();
        EXPECT_FALSE(texture->ReadStream(stream));
        EXPECT_EQ(capture.Lines(), std::vector<std::string>{row.line});
        // A failure late in the file, such as a missing last byte, must leave the same empty
        // texture as a bad magic does, with no half-filled levels.
        EXPECT_EQ(texture->GetWidth(), 0) << "left without storage";
        EXPECT_EQ(texture->GetMemory(), 0);
        texture->Release();
        stream->Release();
    }
}

TEST_F(TextureTest, MissingFilesAndCreateNew)
{
    TempFolder folder;
    CapturePrint capture;
    const std::string path = folder.Path("missing.tex");
    EXPECT_EQ(Texture::Load(path), nullptr);
    // A file that is missing gives no reason line between the two, unlike the damaged files above.
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"Loading texture \"" + path + "...\"",
                                                          "Error: Failed to load texture \"" + path + "\""}));
    // With CreateNew the failure yields an empty texture under that path instead of null.
    Texture* placeholder = Texture::Load(path, Asset::CreateNew);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->GetWidth(), 0);
    // The second call does not pass CreateNew and still succeeds, since the path is now in the
    // cache. It adds a reference, hence the two releases below.
    EXPECT_EQ(Texture::Load(path), placeholder) << "cached all the same";
    placeholder->Release();
    placeholder->Release();
    EXPECT_EQ(driver->CountTextures(), 0);
}

TEST_F(TextureTest, EmbeddedChainsReadWidthTimesHeightPerLevel)
{
    TempFolder folder;
    // Some bytes of another file, then an 8x2 RGBA chain of four levels.
    Bytes file(37, 0xAB);
    const int offset = static_cast<int>(file.size());
    std::vector<Bytes> levels;
    // The levels take 64, 16, 8 and 4 bytes and follow each other without records or padding. The
    // width serves as the seed, which makes each level's pattern different.
    for (auto [w, h] : {std::pair{8, 2}, {4, 1}, {2, 1}, {1, 1}})
    {
        levels.push_back(Pattern(w * h * 4, w));
        file.insert(file.end(), levels.back().begin(), levels.back().end());
    }
    Put(folder, "map.bin", file);

    Texture* lightmap = driver->CreateTexture();
    // The path and the chain have to be set before Reload, which takes the file from the one and
    // the offset and size from the other. Nothing was loaded under this path before.
    lightmap->path = folder.Path("map.bin");
    lightmap->SetEmbeddedChain(offset, 8, 2);
    CapturePrint capture;
    ASSERT_TRUE(lightmap->Reload());
    EXPECT_TRUE(capture.Lines().empty());
    // The chain has no header to name a format or filter, so RGBA and smooth filtering come from
    // the embedded reader itself.
    EXPECT_EQ(lightmap->GetFormat(), Texture::RGBA);
    EXPECT_EQ(lightmap->GetFilter(), Texture::Smooth);
    ASSERT_EQ(lightmap->CountMipmaps(), 4);
    for (int level = 0; level < 4; ++level) EXPECT_EQ(Pixels(lightmap, level), levels[level]) << level;

    // A chain that runs past the end of the file is refused.
    file.pop_back();
    Put(folder, "map.bin", file);
    EXPECT_FALSE(lightmap->Reload());
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Error: Texture data runs past the end of the file."});
    // The texture was filled by the first Reload. A failed one does not keep those old images but
    // leaves it without storage.
    EXPECT_EQ(lightmap->GetMemory(), 0);
    lightmap->Release();
}

TEST_F(TextureTest, BuildMipmapsBoxFiltersEachLevel)
{
    Texture* texture = Texture::Create(4, 2, Texture::RGBA);
    ASSERT_NE(texture, nullptr);
    const int64_t single = texture->GetMemory();
    // Red channel 0, 40, 80, ... across the two rows; the others constant.
    Bank* level0 = Bank::Create(4 * 2 * 4);
    for (int i = 0; i < 8; ++i)
    {
        // Red is i * 30, so the top row reads 0, 30, 60, 90 and the bottom row 120, 150, 180, 210.
        level0->PokeByte(i * 4 + 0, static_cast<unsigned char>(i * 30));
        level0->PokeByte(i * 4 + 1, 200);
        // Rows are four texels wide, so odd i means an odd column, and each 2 x 2 group has two
        // blues of 0 and two of 255. Their mean of 127.5 shows how halves are rounded: the result
        // is 128.
        level0->PokeByte(i * 4 + 2, static_cast<unsigned char>(i % 2 ? 255 : 0));
        level0->PokeByte(i * 4 + 3, 255);
    }
    ASSERT_TRUE(texture->BuildMipmaps(level0));
    EXPECT_TRUE(texture->IsMipmapped());
    EXPECT_EQ(texture->GetFilter(), Texture::Smooth);
    ASSERT_EQ(texture->CountMipmaps(), 3);
    EXPECT_GT(texture->GetMemory(), single);
    EXPECT_EQ(Pixels(texture, 0), Bytes(level0->GetData(), level0->GetData() + 32));
    // Texels (0, 30 | 120, 150) and (60, 90 | 180, 210): averages 75 and 135.
    EXPECT_EQ(Pixels(texture, 1), (Bytes{75, 200, 128, 255, 135, 200, 128, 255}));
    // Level 1 is one row high, so only its two texels side by side are left to average: (75 + 135)
    // / 2 = 105.
    EXPECT_EQ(Pixels(texture, 2), (Bytes{105, 200, 128, 255}));

    // Sizes, formats and banks it cannot work with change nothing.
    Texture* odd = Texture::Create(6, 2, Texture::RGBA);
    Texture* compressed = Texture::Create(8, 8, Texture::DXT1);
    ASSERT_NE(odd, nullptr);
    ASSERT_NE(compressed, nullptr);
    EXPECT_FALSE(odd->BuildMipmaps(level0));
    // 8 x 8 in DXT1 is four blocks of 8 bytes, exactly the 32 bytes in the bank. The length is
    // therefore enough, and it is the format that is refused.
    EXPECT_FALSE(compressed->BuildMipmaps(level0));
    EXPECT_FALSE(odd->IsMipmapped());
    // One byte less than the 32 that a 4 x 2 RGBA image needs. The shrinking has to come after the
    // calls above, which use the full bank.
    level0->Resize(31);
    Texture* small = Texture::Create(4, 2, Texture::RGBA);
    EXPECT_FALSE(small->BuildMipmaps(level0)) << "a bank shorter than mipmap 0";
    EXPECT_FALSE(small->BuildMipmaps(nullptr));
    EXPECT_FALSE(small->IsMipmapped());
    for (Texture* t : {texture, odd, compressed, small}) t->Release();
    level0->Release();
}

TEST_F(TextureTest, CopiesHaveEveryFaceAndLevel)
{
    Texture* cube = Texture::Create(4, 4, Texture::BGRA, Texture::CubemapFlag | Texture::MipmapsFlag);
    ASSERT_NE(cube, nullptr);
    cube->path = "/somewhere/sky.tex";
    cube->SetFilter(Texture::Smooth);
    // All three are switched on, so the default seen on the copy cannot have come from the
    // original.
    cube->SetClampMode(true, true, true);
    Fill(cube);
    Texture* copy = cube->Copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(driver->CountTextures(), 2);
    EXPECT_EQ(copy->GetPath(), cube->GetPath());
    EXPECT_EQ(copy->GetTarget(), Texture::Cubemap);
    EXPECT_EQ(copy->GetFilter(), Texture::Smooth);
    EXPECT_FALSE(copy->GetClampMode(0)) << "clamp modes are not copied";
    ASSERT_EQ(copy->CountMipmaps(), 3);
    for (int face = 0; face < 6; ++face)
        for (int level = 0; level < 3; ++level)
            EXPECT_EQ(Pixels(copy, level, face), Pixels(cube, level, face)) << face << "/" << level;
    copy->Release();
    cube->path.clear();
    cube->Release();
    EXPECT_EQ(driver->CountTextures(), 0);

    Texture* empty = driver->CreateTexture();
    // A texture without storage gives null rather than an empty copy.
    EXPECT_EQ(empty->Copy(), nullptr) << "nothing to copy";
    empty->Release();
}

TEST_F(TextureTest, TheUnitTableKeepsTheLastTextureOfEachUnit)
{
    // The cast holds because the fixture's driver is the headless one, so the textures it makes
    // are HeadlessTexture objects. It is needed for GetBinds, the record of units a texture was
    // bound to.
    auto* first = static_cast<HeadlessTexture*>(Texture::Create(2, 2));
    auto* second = static_cast<HeadlessTexture*>(Texture::Create(2, 2));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->GetUnit(), -1);
    first->Bind(3);
    EXPECT_EQ(Texture::GetBoundTexture(3), first);
    EXPECT_EQ(first->GetUnit(), 3);
    second->Bind(3);
    EXPECT_EQ(Texture::GetBoundTexture(3), second);
    // Taking over the unit also updates the texture that was pushed out, so its own idea of its
    // unit agrees with the table.
    EXPECT_EQ(first->GetUnit(), -1);
    // 31 is accepted, while 32 and -1 fall outside the table. The record keeps the earlier 3 even
    // though the unit has since gone to the other texture, because it lists past binds and not the
    // current state.
    first->Bind(31);
    first->Bind(32);
    first->Bind(-1);
    EXPECT_EQ(first->GetBinds(), (std::vector<int>{3, 31})) << "units outside the table are ignored";
    EXPECT_EQ(Texture::GetBoundTexture(32), nullptr);

    // Giving up the storage also frees the unit, although the object lives on.
    second->Reset();
    EXPECT_EQ(Texture::GetBoundTexture(3), nullptr);
    EXPECT_EQ(second->GetUnit(), -1);
    // This texture is still bound to unit 31, and its single Release destroys it, so the table
    // holds no reference of its own and has to be cleared on destruction.
    first->Release();
    EXPECT_EQ(Texture::GetBoundTexture(31), nullptr) << "a destroyed texture leaves the table";
    second->Release();
}

TEST_F(TextureTest, SettingsAndDrawing)
{
    Texture* texture = Texture::Create(8, 8);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetFilter(), Texture::Pixel);
    EXPECT_FLOAT_EQ(texture->GetAnisotropy(), 1.0f);
    texture->SetAnisotropy(8.0f);
    EXPECT_FLOAT_EQ(texture->GetAnisotropy(), 8.0f);
    // The third axis is left out and stays unclamped. Axis 3 does not exist, and asking for it
    // gives false.
    texture->SetClampMode(false, true);
    EXPECT_FALSE(texture->GetClampMode(0));
    EXPECT_TRUE(texture->GetClampMode(1));
    EXPECT_FALSE(texture->GetClampMode(2));
    EXPECT_FALSE(texture->GetClampMode(3));
    EXPECT_EQ(texture->CountFrames(), 1);

    // The headless driver records the call instead of drawing, with the texture and the rectangle
    // as they were passed.
    texture->Draw(3, 4, 50, 60);
    ASSERT_EQ(driver->GetDrawCalls().size(), 1u);
    const auto& call = driver->GetDrawCalls()[0];
    EXPECT_EQ(call.kind, HeadlessGraphicsDriver::DrawCall::Image);
    EXPECT_EQ(call.object, texture);
    EXPECT_EQ(call.x, 3.0f);
    EXPECT_EQ(call.height, 60.0f);
    texture->Release();
}

TEST_F(TextureTest, HeadlessBuffersClearAndSwapTheirTextures)
{
    Buffer* buffer = Buffer::Create(4, 2, 1, true);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetWidth(), 4);
    EXPECT_EQ(buffer->GetHeight(), 2);
    // One colour texture and one depth texture, both made by the buffer and counted by the driver
    // like any others.
    EXPECT_EQ(driver->CountTextures(), 2);
    driver->SetColor(1.0f, 0.5f, 0.0f, 1.0f);
    buffer->Clear(Buffer::ClearColor | Buffer::ClearDepth);
    // The bank starts empty. GetPixels sizes it to the image, here 4 * 2 texels of four bytes.
    Bank* pixels = Bank::Create(0);
    ASSERT_TRUE(buffer->GetPixels(pixels, Buffer::ColorPixels));
    ASSERT_EQ(pixels->GetSize(), 4 * 2 * 4);
    // Bytes 28 to 31 are the last of the eight texels, so the clear reached the end of the image.
    // The green of 0.5 becomes 127.5 and is rounded up to 128.
    EXPECT_EQ(Bytes(pixels->GetData() + 28, pixels->GetData() + 32), (Bytes{255, 128, 0, 255}));
    ASSERT_TRUE(buffer->GetPixels(pixels, Buffer::DepthPixels));
    EXPECT_EQ(pixels->PeekFloat(12), 1.0f);
    EXPECT_FALSE(buffer->GetPixels(pixels, 3));

    // A BGRA texture is cleared in its own byte order.
    Texture* target = Texture::Create(4, 2, Texture::BGRA);
    ASSERT_TRUE(buffer->SetColorTexture(target, 1));
    // Slot 1 joins the buffer's own texture in slot 0, and the clear below reaches the added one
    // as well.
    EXPECT_EQ(buffer->CountColorTextures(), 2);
    buffer->Clear(Buffer::ClearColor);
    EXPECT_EQ(Pixels(target, 0), (Bytes{0, 128, 255, 255, 0, 128, 255, 255, 0, 128, 255, 255, 0, 128, 255, 255,
                                        0, 128, 255, 255, 0, 128, 255, 255, 0, 128, 255, 255, 0, 128, 255, 255}));

    // What cannot be drawn into, and taking away the last attachment, are
    // refused with the old texture kept.
    Texture* own = buffer->GetColorTexture(0);
    Texture* depth = buffer->GetDepthTexture();
    Texture* compressed = Texture::Create(4, 4, Texture::DXT1);
    EXPECT_FALSE(buffer->SetColorTexture(depth));
    EXPECT_FALSE(buffer->SetColorTexture(compressed));
    EXPECT_FALSE(buffer->SetDepthTexture(target));
    EXPECT_FALSE(buffer->SetColorTexture(target, 8));
    EXPECT_EQ(buffer->GetColorTexture(0), own);
    // One reference is held by the test and one by the buffer for slot 1. The refused calls must
    // not have added or dropped any.
    EXPECT_EQ(target->GetRefCount(), 2);
    // The buffer held the depth texture's only reference, so the pointer fetched above is dead
    // after this line. Three textures remain: the buffer's own colour texture, the BGRA target and
    // the compressed one.
    ASSERT_TRUE(buffer->SetDepthTexture(nullptr));
    EXPECT_EQ(driver->CountTextures(), 3) << "the buffer's depth texture went with it";
    EXPECT_FALSE(buffer->SetColorTexture(nullptr));

    // A cube map is drawn into by one face.
    Texture* cube = Texture::Create(2, 2, Texture::RGB, Texture::CubemapFlag);
    // Faces run from 0 to 5, so 6 is the first value out of range.
    EXPECT_FALSE(buffer->SetColorTexture(cube, 2, 6));
    ASSERT_TRUE(buffer->SetColorTexture(cube, 2, 4));
    buffer->Clear(Buffer::ClearColor);
    EXPECT_EQ(Pixels(cube, 0, 4), (Bytes{255, 128, 0, 255, 128, 0, 255, 128, 0, 255, 128, 0}));
    // New storage reads as zero here, so face 0 shows that clearing face 4 left the other one
    // alone.
    EXPECT_EQ(Pixels(cube, 0, 0), Bytes(12, 0));

    buffer->Release();
    // Releasing the buffer gives back its references but does not destroy textures that the test
    // still holds.
    EXPECT_EQ(target->GetRefCount(), 1);
    for (Texture* texture : {target, compressed, cube}) texture->Release();
    pixels->Release();
    EXPECT_EQ(driver->CountTextures(), 0);

    CapturePrint capture;
    // No colour textures and no depth leave the buffer with nothing to draw into.
    EXPECT_EQ(Buffer::Create(4, 4, 0, false), nullptr);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Framebuffer incomplete"});
    EXPECT_EQ(Buffer::Create(0, 4), nullptr);
    // Nine colour textures are one too many, which agrees with slot 8 being refused above: slots
    // are numbered from 0 to 7.
    EXPECT_EQ(Buffer::Create(4, 4, 9), nullptr);
    EXPECT_EQ(driver->CountTextures(), 0);
}
