/*
 * Keeps the state of a texture that does not depend on the back end: sizes, mipmap levels, memory
 * counts and the units it is bound to. Reload reads either a headerless RGBA chain inside another
 * file or a texture file, which ReadStream checks in full before Initialize makes storage; the
 * pixels then stay pending and are sent level by level, smallest first, through SetPixels.
 * WriteStream produces the layout ReadStream takes. The table of bound textures is shared by all
 * textures, so a texture has to leave it before it dies.
 */
#include "graphics/Texture.h"

#include "foundation/Bank.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "graphics/GraphicsDriver.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace Quorvane
{
    namespace
    {
        Texture** UnitTable()
        {
            // One table for the whole process, made on first use with null in each unit. It holds
            // plain pointers and no references, which is why the destructor clears them.
            static Texture* units[Texture::MaxUnits] = {};
            return units;
        }

        bool IsCompressed(int format)
        {
            // These formats are stored in blocks of 4 x 4 texels, so ImageSize counts blocks for
            // them and TexelSize gives 0.
            return format == Texture::DXT1A || format == Texture::DXT3 || format == Texture::DXT5 ||
                   format == Texture::DXT1 || format == Texture::DXT5Alternate;
        }

        // Bytes a texel of an uncompressed format; 0 for the others.
        int TexelSize(int format)
        {
            // Depth counts 4 bytes because Downsample treats it as one float. The 0 for other
            // values also serves as a test: ImageSize(1, 1, 1, format) is 0 for a format that is
            // neither listed here nor compressed, and loading and initializing refuse it.
            switch (format)
            {
            case Texture::RGBA:
            case Texture::BGRA:
            case Texture::Depth: return 4;
            case Texture::RGB:
            case Texture::BGR: return 3;
            case Texture::Alpha:
            case Texture::Intensity: return 1;
            default: return 0;
            }
        }

        // A 2x2 box filter of one level into the next, per byte channel (or
        // per float for depth). A side of 1 averages the two texels along
        // the other side.
        void Downsample(const unsigned char* source, int sourcewidth, int sourceheight, unsigned char* target,
                        int format)
        {
            const int texel = TexelSize(format);
            const int width = std::max(1, sourcewidth / 2);
            const int height = std::max(1, sourceheight / 2);
            // On a side of 1 the step is 0, so the second corner falls on the first again instead
            // of outside the image. A 4 x 1 source gives row1 equal to row0, and each result is
            // the mean of two texels, both counted twice.
            const int stepx = sourcewidth > 1 ? 1 : 0;
            const int stepy = sourceheight > 1 ? 1 : 0;
            for (int y = 0; y < height; ++y)
            {
                for (int x = 0; x < width; ++x)
                {
                    const size_t row0 = static_cast<size_t>(y * 2) * sourcewidth;
                    const size_t row1 = static_cast<size_t>(y * 2 + stepy) * sourcewidth;
                    // Texel indexes, not byte offsets. With a source 8 wide, x = 1 and y = 1 give
                    // row0 = 16 and row1 = 24, so the corners are 18, 19, 26 and 27 and the result
                    // goes to texel 1 * 4 + 1 = 5 of the target.
                    const size_t corners[4] = {row0 + x * 2, row0 + x * 2 + stepx, row1 + x * 2,
                                               row1 + x * 2 + stepx};
                    unsigned char* out = target + (static_cast<size_t>(y) * width + x) * texel;
                    if (format == Texture::Depth)
                    {
                        float sum = 0.0f;
                        for (size_t corner : corners)
                        {
                            float value;
                            // Copied through memcpy because the byte buffer promises no float
                            // alignment and must not be read through a float pointer.
                            std::memcpy(&value, source + corner * 4, 4);
                            sum += value;
                        }
                        const float average = sum * 0.25f;
                        std::memcpy(out, &average, 4);
                        continue;
                    }
                    for (int channel = 0; channel < texel; ++channel)
                    {
                        int sum = 0;
                        for (size_t corner : corners) sum += source[corner * texel + channel];
                        // Adding 2 rounds to the nearest value instead of down: 10, 11, 12 and 14
                        // sum to 47, and 49 / 4 gives 12.
                        out[channel] = static_cast<unsigned char>((sum + 2) / 4);
                    }
                }
            }
        }

        // Marks an upload of file data as running for its lifetime, also
        // when the upload throws.
        class UploadGuard
        {
        public:
            explicit UploadGuard(bool& flag) : flag(flag) { flag = true; }
            // Sets the flag to false, not to its earlier value, so guards on one flag must not
            // nest. FlushPixels keeps to this by returning early while uploading is set.
            ~UploadGuard() { flag = false; }
            UploadGuard(const UploadGuard&) = delete;
            UploadGuard& operator=(const UploadGuard&) = delete;

        private:
            // A reference to the caller's flag, which must outlive the guard.
            bool& flag;
        };
    }

    Texture::Texture() = default;

    // ReleaseState comes first because it hands the counted memory back through the driver. It
    // clears just the unit recorded last, while a texture bound to unit 0 and then to unit 3
    // stands in both, so the loop goes through the whole table.
    Texture::~Texture() noexcept(false)
    {
        if (String::Lower(FileSystem::ExtractExt(path)) == "tex") Print("Deleting texture \"" + path + "\"");
        ReleaseState();
        if (GraphicsDriver* graphics = GetGraphicsDriver()) graphics->AddTextures(-1);
        Texture** units = UnitTable();
        for (int unit = 0; unit < MaxUnits; ++unit)
            if (units[unit] == this) units[unit] = nullptr;
    }

    std::string Texture::GetClassName() { return "Texture"; }

    // Null when the asset has no driver or one that is not a GraphicsDriver; callers test the
    // result before using it.
    GraphicsDriver* Texture::GetGraphicsDriver() const
    {
        return dynamic_cast<GraphicsDriver*>(driver);
    }

    // Sizes and mipmaps -------------------------------------------------------

    int64_t Texture::ImageSize(int width, int height, int depth, int format)
    {
        // An empty side gives 0 bytes, so the block rounding below sees sides of at least 1.
        if (width <= 0 || height <= 0 || depth <= 0) return 0;
        if (IsCompressed(format))
        {
            // Sides round up to whole blocks: 5 x 5 takes 2 x 2 = 4 blocks, 32 bytes in DXT1 or 64
            // in DXT5, and a 1 x 1 level still takes a full block. The depth does not enter here.
            // Widening to 64 bits before multiplying keeps large sizes from overflowing.
            const int64_t blocks = ((static_cast<int64_t>(width) + 3) / 4) * ((static_cast<int64_t>(height) + 3) / 4);
            return blocks * (format == DXT1A || format == DXT1 ? 8 : 16);
        }
        return static_cast<int64_t>(width) * height * depth * TexelSize(format);
    }

    // Uses the texture's own depth and stops at INT_MAX, so a size beyond int comes back as the
    // largest int instead of wrapping to a negative number.
    int Texture::GetDataSize(int width, int height, int format)
    {
        const int64_t size = ImageSize(width, height, depth, format);
        return size > INT_MAX ? INT_MAX : static_cast<int>(size);
    }

    // Counts halvings of the longer side down to 1: 256 x 64 gives 9 levels. Sizes of 0 still give
    // 1.
    int Texture::CountLevels(int width, int height)
    {
        int largest = std::max(width, height);
        int levels = 0;
        while (largest > 0)
        {
            ++levels;
            largest >>= 1;
        }
        return std::max(levels, 1);
    }

    bool Texture::IsPowerOfTwo(int size)
    {
        // A power of two has a single bit set, which size - 1 clears: 64 & 63 is 0, while 6 & 5 is
        // 4. The first test keeps out 0 and negative sizes.
        return size > 0 && (size & (size - 1)) == 0;
    }

    int Texture::CountMipmaps()
    {
        return mipmapped ? CountLevels(width, height) : 1;
    }

    // Halves the width once per level, rounding down but not below 1: 20 at level 3 gives 2. Level
    // 0 returns the stored width, which is 0 after Reset. Levels above 30 skip the shift, since
    // shifting an int by its full bit width or more is undefined; ReadStream can ask for such
    // levels when a file states a large count.
    int Texture::GetMipmapWidth(int level)
    {
        if (level <= 0) return width;
        return level > 30 ? 1 : std::max(1, width >> level);
    }

    int Texture::GetMipmapHeight(int level)
    {
        if (level <= 0) return height;
        return level > 30 ? 1 : std::max(1, height >> level);
    }

    int Texture::GetMipmapDepth(int level)
    {
        if (level <= 0) return depth;
        return level > 30 ? 1 : std::max(1, depth >> level);
    }

    // The bytes of one face at this level; callers multiply by CountFaces where they need the
    // whole level.
    int Texture::GetMipmapSize(int level)
    {
        return GetDataSize(GetMipmapWidth(level), GetMipmapHeight(level), format);
    }

    int Texture::CountFaces() { return target == Cubemap ? 6 : 1; }

    int Texture::CountFrames() { return 1; }

    int Texture::GetWidth(int mipmap) { return GetMipmapWidth(mipmap); }

    int Texture::GetHeight(int mipmap) { return GetMipmapHeight(mipmap); }

    int Texture::GetDepth(int mipmap) { return GetMipmapDepth(mipmap); }

    bool Texture::IsImage(int mipmap, int face)
    {
        return HasStorage() && mipmap >= 0 && mipmap < CountMipmaps() && face >= 0 && face < CountFaces();
    }

    // Adds up the levels of one face, then multiplies by faces and samples; samples is 0 without
    // multisampling and so counts as 1. A mipmapped 4 x 4 RGBA image takes 64 + 16 + 4 = 84 bytes,
    // and 504 as a cubemap.
    int64_t Texture::GetStorageSize()
    {
        int64_t total = 0;
        for (int level = 0; level < CountMipmaps(); ++level)
            total += ImageSize(GetMipmapWidth(level), GetMipmapHeight(level), depth, format);
        return total * CountFaces() * std::max(1, samples);
    }

    // Settings ----------------------------------------------------------------

    void Texture::SetFilter(int newfilter) { filter = newfilter; }

    int Texture::GetFilter() { return filter; }

    int Texture::GetTarget() { return target; }

    int Texture::GetFormat() { return format; }

    void Texture::SetClampMode(bool x, bool y, bool z)
    {
        clamp[0] = x;
        clamp[1] = y;
        clamp[2] = z;
    }

    bool Texture::GetClampMode(int axis)
    {
        return axis >= 0 && axis < 3 && clamp[axis];
    }

    void Texture::SetAnisotropy(float value) { anisotropy = value; }

    float Texture::GetAnisotropy() { return anisotropy; }

    void Texture::Draw(int x, int y, int drawwidth, int drawheight)
    {
        if (GraphicsDriver* graphics = GetGraphicsDriver())
            graphics->DrawImage(this, static_cast<float>(x), static_cast<float>(y), static_cast<float>(drawwidth),
                                static_cast<float>(drawheight));
    }

    // Tells Reload to read a bare chain at this offset of the file. Offset 0 is valid; a negative
    // one is stored as -1 and returns Reload to reading a texture file.
    void Texture::SetEmbeddedChain(int offset, int chainwidth, int chainheight)
    {
        embeddedoffset = offset < 0 ? -1 : offset;
        embeddedwidth = chainwidth;
        embeddedheight = chainheight;
    }

    // Binding and storage bookkeeping ------------------------------------------

    Texture* Texture::GetBoundTexture(int unit)
    {
        if (unit < 0 || unit >= MaxUnits) return nullptr;
        return UnitTable()[unit];
    }

    void Texture::RecordBinding(int unit)
    {
        if (unit < 0 || unit >= MaxUnits) return;
        Texture** units = UnitTable();
        // The texture pushed out of the unit forgets it, so its later ReleaseState does not look
        // for itself there. Binding the same texture again keeps its record.
        if (units[unit] && units[unit] != this) units[unit]->textureunit = -1;
        units[unit] = this;
        textureunit = unit;
    }

    // Takes a signed amount and moves the texture's own count and the driver's total together.
    // Passing -memory returns all that was counted and leaves this texture at 0.
    void Texture::CountMemory(int64_t bytes)
    {
        memory += bytes;
        if (GraphicsDriver* graphics = GetGraphicsDriver()) graphics->AddTextureMemory(bytes);
    }

    // Can run repeatedly: once memory is 0 nothing more is handed back, so a Reset followed by
    // destruction does not subtract twice. The unit is cleared only while it still holds this
    // texture. The pending stream is dropped without a Release because it is borrowed.
    void Texture::ReleaseState()
    {
        if (memory != 0) CountMemory(-memory);
        if (textureunit >= 0 && textureunit < MaxUnits && UnitTable()[textureunit] == this)
            UnitTable()[textureunit] = nullptr;
        textureunit = -1;
        pendingstream = nullptr;
        pendingmipmap = -1;
    }

    // Leaves format, target, anisotropy and the embedded chain settings as they are.
    // ReadEmbeddedChain depends on this, as it resets first and then uses the embedded size. A
    // cubemap also stays a cubemap for the next BeginInitialize.
    void Texture::Reset()
    {
        ReleaseState();
        filter = Pixel;
        depth = 1;
        samples = 0;
        mipmapped = false;
        clamp[0] = clamp[1] = clamp[2] = false;
        width = 0;
        height = 0;
    }

    // Makes all its checks before it changes a member, so a refused request leaves the texture as
    // it was. Mipmaps need sides that are powers of two and no multisampling; multisampling is
    // limited to RGBA and Depth; a cubemap must be square and not multisampled.
    bool Texture::BeginInitialize(int newwidth, int newheight, int newformat, int flags, int frames, int newsamples)
    {
        if (newwidth < 1 || newheight < 1 || newwidth > MaxSize || newheight > MaxSize || frames < 1) return false;
        if (ImageSize(1, 1, 1, newformat) == 0) return false;
        const bool mipmaps = (flags & MipmapsFlag) != 0;
        if (newsamples < 0) newsamples = 0;
        if (mipmaps && (newsamples > 0 || !IsPowerOfTwo(newwidth) || !IsPowerOfTwo(newheight))) return false;
        if (newsamples > 0 && newformat != RGBA && newformat != Depth) return false;
        // A target that is already Cubemap counts like the flag. ReadStream sets the target from
        // the file and passes no CubemapFlag to Initialize.
        const bool cubemap = (flags & CubemapFlag) != 0 || target == Cubemap;
        if (cubemap && (newwidth != newheight || newsamples > 0)) return false;

        // The old storage leaves the memory totals before the new sizes replace the ones it was
        // counted with.
        if (memory != 0) CountMemory(-memory);
        if (flags & CubemapFlag) target = Cubemap;
        format = newformat;
        width = newwidth;
        height = newheight;
        depth = 1;
        samples = newsamples;
        mipmapped = mipmaps;
        return true;
    }

    // Pending file data -------------------------------------------------------

    void Texture::FlushForAccess()
    {
        // The uploading test stops a pixel access made during an upload from starting the flush
        // again.
        if (pendingstream && !uploading) FlushAllPixels();
    }

    // Sends the one level that is due and moves on to the next larger. pendingmipmap goes down
    // only after UploadMipmap returns, so a throw leaves that level pending. After level 0 the
    // stream pointer is dropped, since nothing remains to be read.
    void Texture::FlushPixels()
    {
        if (!pendingstream || pendingmipmap < 0 || uploading) return;
        const int level = pendingmipmap;
        {
            UploadGuard guard(uploading);
            UploadMipmap(level);
        }
        pendingmipmap = level - 1;
        if (level == 0)
        {
            pendingstream = nullptr;
            pendingmipmap = -1;
        }
    }

    void Texture::FlushAllPixels()
    {
        while (pendingstream && pendingmipmap >= 0 && !uploading) FlushPixels();
    }

    // Finds the level by adding up the records before it, each a small header followed by one
    // block per face. For level 2 of a 4 x 4 RGBA image that skips two record headers and 64 + 16
    // bytes, then the header of level 2 itself. Starting at pendingbase lets the texture begin
    // anywhere in the stream.
    void Texture::UploadMipmap(int level)
    {
        if (!pendingstream || level < 0 || level >= CountMipmaps()) return;
        const int faces = CountFaces();
        int64_t position = pendingbase + HeaderSize;
        for (int k = 0; k < level; ++k) position += MipmapHeaderSize + static_cast<int64_t>(faces) * GetMipmapSize(k);
        position += MipmapHeaderSize;
        const int size = GetMipmapSize(level);
        // Every byte is read over before it is used: no need to clear it.
        std::unique_ptr<unsigned char[]> block(new unsigned char[static_cast<size_t>(size)]);
        pendingstream->Seek(static_cast<int>(position));
        for (int face = 0; face < faces; ++face)
        {
            // The faces of a level lie one after another, so one seek serves them all and a single
            // block is reused.
            pendingstream->Read(block.get(), size);
            SetPixels(block.get(), level, 0, face);
        }
    }

    // Mipmap building ---------------------------------------------------------

    bool Texture::BuildMipmaps(Bank* level0)
    {
        // Compressed formats give a TexelSize of 0 and are refused, since Downsample averages
        // single channels.
        if (!level0 || !HasStorage() || samples > 0 || target != Texture2D || TexelSize(format) == 0) return false;
        if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) return false;
        if (level0->GetSize() < GetMipmapSize(0)) return false;
        // A texture with one level needs new storage with room for the chain. The pixels come from
        // level0, not from the old storage, so nothing has to be kept.
        if (!mipmapped && !Initialize(width, height, format, MipmapsFlag, 1, 0)) return false;
        SetFilter(Smooth);
        // A bank larger than level 0 is accepted, and its extra bytes are ignored.
        std::vector<unsigned char> above(level0->GetData(), level0->GetData() + GetMipmapSize(0));
        SetPixels(above.data(), 0, 0, 0);
        std::vector<unsigned char> below;
        for (int level = 1; level < CountMipmaps(); ++level)
        {
            below.assign(static_cast<size_t>(GetMipmapSize(level)), 0);
            Downsample(above.data(), GetMipmapWidth(level - 1), GetMipmapHeight(level - 1), below.data(), format);
            SetPixels(below.data(), level, 0, 0);
            // The level just made becomes the source of the next one, and the old source buffer is
            // used again for its result.
            above.swap(below);
        }
        return true;
    }

    // Copy --------------------------------------------------------------------

    Texture* Texture::Copy()
    {
        GraphicsDriver* graphics = GetGraphicsDriver();
        if (!graphics || !HasStorage()) return nullptr;
        Texture* copy = graphics->CreateTexture();
        if (!copy) return nullptr;
        copy->path = path;
        copy->target = target;
        // Rebuilds the flags from the state, so that the copy gets the same levels and faces
        // before any pixels are moved.
        const int flags = (mipmapped ? MipmapsFlag : 0) | (target == Cubemap ? CubemapFlag : 0);
        if (!copy->Initialize(width, height, format, flags, CountFrames(), samples))
        {
            copy->Release();
            return nullptr;
        }
        copy->SetFilter(filter);
        // A multisampled image can be read (resolved) but not written.
        if (samples > 0) return copy;
        std::vector<unsigned char> block;
        for (int face = 0; face < CountFaces(); ++face)
        {
            for (int level = 0; level < CountMipmaps(); ++level)
            {
                block.assign(static_cast<size_t>(GetMipmapSize(level)), 0);
                GetPixels(block.data(), level, 0, face);
                copy->SetPixels(block.data(), level, 0, face);
            }
        }
        return copy;
    }

    // Loading -----------------------------------------------------------------

    Texture* Texture::Load(const std::string& path, int flags)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        if (!graphics) return nullptr;
        // The reader prints its own "Loading texture" line, whatever the
        // flags say.
        return graphics->LoadAsset<Texture>(
            path, flags & ~LoadQuiet, "texture", [graphics] { return graphics->CreateTexture(); }, false);
    }

    Texture* Texture::Create(int width, int height, int format, int flags, int frames, int samples)
    {
        if (width <= 0 || height <= 0 || frames <= 0) return nullptr;
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        if (!graphics) return nullptr;
        Texture* texture = graphics->CreateTexture();
        if (!texture) return nullptr;
        // Storage that cannot be made means the new texture is released here, so the caller gets
        // either a texture with storage or null.
        if (!texture->Initialize(width, height, format, flags, frames, samples))
        {
            texture->Release();
            return nullptr;
        }
        return texture;
    }

    bool Texture::Reload(int flags)
    {
        (void)flags;
        if (path.empty()) return false;
        if (embeddedoffset >= 0) return ReadEmbeddedChain();

        // Taken before the file is opened: if the file is written during the read, the stored time
        // is the older one. It is kept only once the file has opened.
        const int time = FileSystem::GetFileTime(path);
        if (String::Lower(FileSystem::ExtractExt(path)) != "thb") Print("Loading texture \"" + path + "...\"");
        Stream* stream = FileSystem::ReadFile(path);
        if (!stream)
        {
            Reset();
            return false;
        }
        filetime = time;
        bool ok = false;
        try
        {
            ok = ReadStream(stream);
        }
        catch (...)
        {
            // The stream belongs to this method, so it is released on this path as well before the
            // exception goes on.
            stream->Release();
            throw;
        }
        stream->Release();
        return ok;
    }

    // Reads RGBA levels packed one after another, largest first, with no header or record sizes.
    // The size comes from SetEmbeddedChain, and Initialize runs before the file is opened because
    // the level count and sizes below come from the members.
    bool Texture::ReadEmbeddedChain()
    {
        Reset();
        if (!Initialize(embeddedwidth, embeddedheight, RGBA, MipmapsFlag, 1, 0)) return false;
        Stream* stream = FileSystem::ReadFile(path);
        if (!stream)
        {
            Reset();
            return false;
        }
        // The whole chain is measured before any pixel is read: a 4 x 4 chain needs 64 + 16 + 4 =
        // 84 bytes after the offset. The 64-bit sum keeps offset plus total from overflowing.
        int64_t total = 0;
        for (int level = 0; level < CountMipmaps(); ++level) total += GetMipmapSize(level);
        if (static_cast<int64_t>(embeddedoffset) + total > stream->GetSize())
        {
            Print("Error: Texture data runs past the end of the file.");
            stream->Release();
            Reset();
            return false;
        }
        stream->Seek(embeddedoffset);
        std::vector<unsigned char> block;
        try
        {
            for (int level = 0; level < CountMipmaps(); ++level)
            {
                block.resize(static_cast<size_t>(GetMipmapSize(level)));
                stream->Read(block.data(), GetMipmapSize(level));
                SetPixels(block.data(), level, 0, 0);
            }
        }
        catch (...)
        {
            stream->Release();
            throw;
        }
        stream->Release();
        filter = Smooth;
        return true;
    }

    // Reads from the stream's current position, not from its start, and leaves releasing it to the
    // caller. Refusals go through fail, so header values already copied into members do not
    // remain.
    bool Texture::ReadStream(Stream* stream)
    {
        Reset();
        if (!stream) return false;
        const int64_t base = stream->GetPos();
        const int64_t end = stream->GetSize();
        auto fail = [this](const std::string& line) {
            Print(line);
            Reset();
            return false;
        };

        unsigned char magic[4] = {0, 0, 0, 0};
        if (end - base < 4) return fail("Error: Texture file header not found.");
        stream->Read(magic, 4);
        // Compares four bytes, so the zero that ends the literal must be in the file too.
        if (std::memcmp(magic, "TEX", 4) != 0) return fail("Error: Texture file header not found.");
        if (end - base < HeaderSize) return fail("Error: Texture file is truncated.");
        if (stream->ReadInt() != 1) return fail("Error: Unsupported texture file version.");

        const int fileformat = stream->ReadInt();
        int filetarget = stream->ReadInt();
        // Values outside 1 to 4 are read as 2D, among them the 0 that WriteStream stores. Those
        // inside the range stay and must pass the target test below.
        if (filetarget < 1 || filetarget > 4) filetarget = Texture2D;
        const int filewidth = stream->ReadInt();
        const int fileheight = stream->ReadInt();
        const int filedepth = stream->ReadInt();
        const int filefilter = stream->ReadInt();
        const bool clampx = stream->ReadInt() != 0;
        const bool clampy = stream->ReadInt() != 0;
        const bool clampz = stream->ReadInt() != 0;
        stream->ReadInt(); // reserved
        const int count = stream->ReadInt();

        if (ImageSize(1, 1, 1, fileformat) == 0)
            return fail("Error: Unsupported texture format " + String::FormatInt(fileformat) + ".");
        if (filetarget != Texture2D && filetarget != Cubemap)
            return fail("Error: Unsupported texture target " + String::FormatInt(filetarget) + ".");
        if (filewidth < 1 || fileheight < 1 || filewidth > MaxSize || fileheight > MaxSize || filedepth != 1 ||
            (filetarget == Cubemap && filewidth != fileheight))
            return fail("Error: Unsupported texture size " + String::FormatInt(filewidth) + " x " +
                        String::FormatInt(fileheight) + " x " + String::FormatInt(filedepth) + ".");

        // Set before Initialize because the record checks below compute their expected sizes from
        // these members.
        format = fileformat;
        target = filetarget;
        width = filewidth;
        height = fileheight;
        depth = filedepth;
        mipmapped = count > 1;
        const int faces = CountFaces();

        // Every mipmap record must agree with the header, and all the data
        // must be there, before any storage is made.
        int64_t position = base + HeaderSize;
        // A 4 x 4 RGBA file with three levels must hold records of 4 x 4 with 64 bytes, 2 x 2 with
        // 16 and 1 x 1 with 4. The size in a record is that of one face, so a cubemap advances by
        // six times as much. Testing the end in each round stops a huge count as soon as the data
        // runs out.
        for (int level = 0; level < count; ++level)
        {
            if (end - position < MipmapHeaderSize) return fail("Error: Texture file is truncated.");
            stream->Seek(static_cast<int>(position));
            const int levelwidth = stream->ReadInt();
            const int levelheight = stream->ReadInt();
            const int levelsize = stream->ReadInt();
            if (levelwidth != GetMipmapWidth(level))
                return fail(
                    "Error: Texture mipmap width contained in file does not match calculated mipmap width.");
            if (levelheight != GetMipmapHeight(level))
                return fail(
                    "Error: Texture mipmap height contained in file does not match calculated mipmap height.");
            if (levelsize != GetMipmapSize(level))
                return fail("Error: Texture mipmap data size contained in file (" + String::FormatInt(levelsize) +
                            ") does not match calculated mipmap data size (" +
                            String::FormatInt(GetMipmapSize(level)) + ").");
            position += MipmapHeaderSize + static_cast<int64_t>(faces) * levelsize;
            if (position > end) return fail("Error: Texture file is truncated.");
        }

        if (!Initialize(filewidth, fileheight, fileformat, count > 1 ? MipmapsFlag : 0, 1, 0))
            return fail("Error: Failed to intialize texture.");
        // The stored count is compared only now, with the storage made: a
        // bad mipmap record is reported before a wrong count.
        if (count != CountMipmaps())
            return fail("Error: Texture mipmap count (" + String::FormatInt(count) +
                        ") does not match calculated mipmap count (" + String::FormatInt(CountMipmaps()) + ").");
        filter = filefilter;
        SetClampMode(clampx, clampy, clampz);

        // From here on the flush methods can find the data. Starting at count - 1 sends the
        // smallest level first and level 0 last.
        pendingstream = stream;
        pendingbase = base;
        pendingmipmap = count - 1;
        try
        {
            FlushAllPixels();
        }
        catch (...)
        {
            // The caller releases the stream when the exception reaches it, so the texture must
            // not keep a pointer that a later flush would read through.
            pendingstream = nullptr;
            pendingmipmap = -1;
            throw;
        }
        pendingstream = nullptr;
        pendingmipmap = -1;
        return true;
    }

    // Saving ------------------------------------------------------------------

    bool Texture::WriteStream(Stream* stream)
    {
        if (!stream || !HasStorage()) return false;
        const unsigned char magic[4] = {'T', 'E', 'X', 0};
        stream->Write(magic, 4);
        stream->WriteInt(1);
        stream->WriteInt(format);
        // A 2D texture keeps target 0, which readers take as 2D.
        stream->WriteInt(target == Cubemap ? Cubemap : 0);
        stream->WriteInt(GetWidth(0));
        stream->WriteInt(GetHeight(0));
        stream->WriteInt(1);
        stream->WriteInt(filter);
        for (bool axis : clamp) stream->WriteInt(axis ? 1 : 0);
        // The reserved field, which ReadStream skips whatever its value.
        stream->WriteInt(1);
        stream->WriteInt(CountMipmaps());
        std::vector<unsigned char> block;
        for (int level = 0; level < CountMipmaps(); ++level)
        {
            const int size = GetMipmapSize(level);
            stream->WriteInt(GetMipmapWidth(level));
            stream->WriteInt(GetMipmapHeight(level));
            stream->WriteInt(size);
            // Zeroed so that bytes GetPixels might leave untouched are written as 0 and not as
            // leftovers of the previous level.
            block.assign(static_cast<size_t>(size), 0);
            for (int face = 0; face < CountFaces(); ++face)
            {
                GetPixels(block.data(), level, 0, face);
                stream->Write(block.data(), size);
            }
        }
        return !stream->HasWriteError();
    }

    bool Texture::Save(const std::string& savepath)
    {
        if (!HasStorage()) return false;
        Stream* stream = FileSystem::WriteFile(FileSystem::RealPath(savepath));
        if (!stream) return false;
        bool ok = false;
        try
        {
            ok = WriteStream(stream);
        }
        catch (...)
        {
            stream->Release();
            throw;
        }
        // Close stands on the left so that it runs even when writing has failed, and a failure to
        // close makes the save fail too.
        ok = stream->Close() && ok;
        stream->Release();
        return ok;
    }
}
