#pragma once

#include "foundation/Asset.h"

#include <cstdint>
#include <string>

namespace Quorvane
{
    class Bank;
    class GraphicsDriver;
    class Stream;

    // An image asset with an optional chain of mipmaps: read from "TEX" files
    // and written back to them, made empty in code (render targets, font
    // atlases, lightmaps), or filled from an RGBA mipmap chain embedded in
    // another file (map files keep their lightmaps so).
    //
    // This class owns what does not depend on the renderer: the pixel
    // formats and their sizes, the mipmap arithmetic, the TEX file format,
    // the table of what is bound to each texture unit and the texture-memory
    // figures of its driver. The back end owns the image storage and fills
    // Initialize, SetPixels, GetPixels and Bind.
    //
    // TEX file, all integers 32-bit signed little-endian:
    //   "TEX" and a zero byte; version 1; format; target (outside 1 to 4
    //   read as Texture2D); width, height and depth of mipmap 0; filter;
    //   clamp x, y and z (non-zero = on); a reserved integer (written as 1);
    //   the mipmap count (52 bytes so far). Then per mipmap, from 0 up: its
    //   width, height and data size, followed by the image data once per
    //   face (six faces for a cube map, else one).
    //
    // Sizes are texels, data sizes bytes. Mipmap n is max(1, size >> n) on
    // each axis.
    class Texture : public Asset
    {
    public:
        // Pixel formats (GetDataSize gives the bytes of one image).
        static constexpr int RGBA = 1;          // 4 bytes a texel
        static constexpr int RGBA8 = 1;
        static constexpr int DXT1A = 4;         // S3TC DXT1 with alpha, 8 bytes per 4x4 block
        static constexpr int DXT3 = 5;          // 16 bytes per 4x4 block
        static constexpr int DXT5 = 6;          // 16 bytes per 4x4 block
        static constexpr int RGB = 7;           // 3 bytes a texel
        static constexpr int DXT1 = 8;          // S3TC DXT1 without alpha, 8 bytes per block
        static constexpr int BGR = 10;          // 3 bytes a texel, blue first
        static constexpr int BGRA = 11;         // 4 bytes a texel, blue first
        static constexpr int Depth = 12;        // one 4-byte float a texel, 0 to 1
        static constexpr int Alpha = 18;        // 1 byte a texel
        static constexpr int Intensity = 19;    // 1 byte a texel
        static constexpr int DXT5Alternate = 20; // stored and drawn as DXT5

        // Targets.
        static constexpr int Texture2D = 2;
        static constexpr int Cubemap = 4;

        // Filters: nearest texel, or linear (trilinear with mipmaps).
        static constexpr int Pixel = 0;
        static constexpr int Smooth = 1;

        // Texture slots of a material; a surface binds its lightmaps to units
        // Lightmap and Lightmap + 1.
        static constexpr int Diffuse = 0;
        static constexpr int Normal = 1;
        static constexpr int Specular = 2;
        static constexpr int Lightmap = 3;
        static constexpr int Reflection = 4;
        static constexpr int Emission = 5;
        static constexpr int Displacement = 6;
        static constexpr int Ambient = 7;
        static constexpr int Refraction = 8;

        // Flags of Initialize and Create: a full mipmap chain (power-of-two
        // sizes only, no multisampling), and six square faces of a cube map.
        static constexpr int MipmapsFlag = 2;
        static constexpr int CubemapFlag = 4;

        // Texture units of the binding table.
        static constexpr int MaxUnits = 32;
        // The largest width or height a texture may have, in texels.
        static constexpr int MaxSize = 16384;
        // The TEX header and each mipmap's record before its data, in bytes.
        static constexpr int HeaderSize = 52;
        static constexpr int MipmapHeaderSize = 12;

        // Made by the graphics driver's CreateTexture: no storage, filter
        // Pixel, target Texture2D, depth 1, not bound.
        Texture();
        // Prints "Deleting texture "<path>"" for a ".tex" path, lowers its
        // driver's texture count and memory figure, and leaves every entry
        // of the unit table that holds it.
        ~Texture() noexcept(false) override;

        std::string GetClassName() override;

        // Reads the file named by the path: the embedded RGBA chain when
        // SetEmbeddedChain set one, else a TEX file ("Loading texture
        // "<path>..."" is printed first unless the extension is "thb"). A
        // missing file fails without a message, a damaged one with the
        // reader's error line (see ReadStream). False leaves the texture
        // reset, without storage.
        bool Reload(int flags = 0) override;
        // Forgets any pending file data, the storage and its memory figure,
        // the unit it is bound to; filter Pixel, depth 1, no multisampling,
        // clamps off. The back end also frees its image.
        void Reset() override;
        // A new texture of the same driver with the same path, filter, size,
        // format, mipmaps, multisampling and pixels (every face and level);
        // null when this texture has no storage or the copy cannot get any.
        // Clamp modes are not copied. A multisampled texture's copy gets
        // storage only: multisample images cannot be written.
        Texture* Copy() override;
        // 6 for a cube map, else 1.
        virtual int CountFaces();
        // Writes a TEX file (see WriteStream); false when the file cannot be
        // made or written.
        virtual bool Save(const std::string& path);
        // Copies one image (GetMipmapSize(mipmap) bytes) into the buffer.
        // Pending file data is uploaded first. Mipmaps or faces the texture
        // does not have leave the buffer untouched. The frame is not used.
        virtual void GetPixels(void* buffer, int mipmap = 0, int frame = 0, int face = 0) = 0;
        // Replaces one image with GetMipmapSize(mipmap) bytes. Pending file
        // data is uploaded first. Mipmaps or faces the texture does not have
        // are ignored. The frame is not used.
        virtual void SetPixels(const void* pixels, int mipmap = 0, int frame = 0, int face = 0) = 0;
        // Makes a power-of-two texture of an uncompressed format mipmapped
        // with the Smooth filter: the bank's first GetMipmapSize(0) bytes
        // become mipmap 0 and every smaller level a 2x2 box filter of the
        // one above. False, changing nothing, for other sizes or formats, a
        // multisampled texture, a texture without storage, or a bank that is
        // null or too small.
        virtual bool BuildMipmaps(Bank* level0);
        // Uploads the next pending mipmap of file data (the smallest first)
        // and counts down; after mipmap 0 nothing is pending any more.
        virtual void FlushPixels();
        // Uploads every pending mipmap.
        virtual void FlushAllPixels();
        // 1 without mipmaps, else floor(log2(max(width, height))) + 1.
        virtual int CountMipmaps();
        // Reads one mipmap of every face from the pending file data and
        // uploads it. The pending mipmap is left as it is.
        virtual void UploadMipmap(int level);
        // Bytes of one image of the mipmap.
        virtual int GetMipmapSize(int level);
        virtual int GetMipmapWidth(int level);
        virtual int GetMipmapHeight(int level);
        virtual int GetMipmapDepth(int level);
        // Always 1.
        virtual int CountFrames();
        // Gives the texture storage for every face and mipmap, with
        // undefined pixels, and adds it to its driver's memory figure. Flags
        // MipmapsFlag and CubemapFlag. False, without storage, for sizes
        // outside 1 to MaxSize (or what the hardware allows), frames below 1,
        // an unknown format, mipmaps of a size that is not a power of two or
        // with multisampling, a cube map that is not square, or
        // multisampling of a format other than RGBA and Depth.
        virtual bool Initialize(int width, int height, int format, int flags = 0, int frames = 1,
                                int samples = 0) = 0;
        // The mipmap's size.
        virtual int GetWidth(int mipmap = 0);
        virtual int GetHeight(int mipmap = 0);
        virtual int GetDepth(int mipmap = 0);
        // Pixel or Smooth; applied at once when the texture is bound.
        virtual void SetFilter(int filter);
        // Bytes of one image of the format (uses the texture's depth); 0 for
        // an unknown format. Sizes beyond the int range give INT_MAX.
        virtual int GetDataSize(int width, int height, int format);
        // Binds the texture to a unit (0 to MaxUnits - 1; others are
        // ignored) with its filter and clamp modes, after uploading one
        // pending mipmap of file data.
        virtual void Bind(int unit) = 0;
        virtual int GetTarget();
        virtual int GetFormat();
        // Clamp to the edge on each axis (else repeat).
        virtual void SetClampMode(bool x, bool y, bool z = false);
        // Axis 0 x, 1 y, 2 z; false for other axes.
        virtual bool GetClampMode(int axis);
        // Stored and returned only.
        virtual void SetAnisotropy(float anisotropy);
        virtual float GetAnisotropy();
        virtual int GetFilter();
        // Draws the texture through its driver (DrawImage) in 2D pixels.
        virtual void Draw(int x, int y, int width, int height);

        // Reads a TEX file from the stream's position into the texture. The
        // header is checked before anything is allocated: magic, version,
        // format, target, size, every mipmap record the stored count names
        // and that all data lies inside the stream; the stored count itself
        // is compared once the storage is made. A damaged or truncated file
        // prints its error line and gives false with the texture reset. The
        // stream stays the caller's; nothing of it is kept after the call.
        bool ReadStream(Stream* stream);
        // Writes the texture as a TEX file: target 0 for a 2D texture and
        // Cubemap for a cube map, depth 1, reserved 1, then every mipmap
        // with the pixels of each face in turn, so that ReadStream gives the
        // same texture back. False without storage.
        bool WriteStream(Stream* stream);

        // Where Reload reads an embedded mipmap chain from: the file named by
        // the path holds, from the byte offset on, width x height x 4 RGBA
        // bytes of mipmap 0 and then each smaller level down to 1 x 1 (the
        // sizes must be powers of two). A negative offset makes the path a
        // TEX file again.
        void SetEmbeddedChain(int offset, int width, int height);
        int GetEmbeddedOffset() const { return embeddedoffset; }

        // The unit the texture was bound to last; -1 when none.
        int GetUnit() const { return textureunit; }
        bool IsMipmapped() const { return mipmapped; }
        // Multisample count; 0 for none.
        int GetSamples() const { return samples; }
        // Bytes of storage the texture has added to its driver's figure.
        int64_t GetMemory() const { return memory; }
        // The mipmap of file data that the next FlushPixels uploads; -1 when
        // none is pending.
        int GetPendingMipmap() const { return pendingmipmap; }
        // The driver that made the texture (null once it is gone).
        GraphicsDriver* GetGraphicsDriver() const;

        // A TEX file of the current driver, shared through its asset cache.
        // Flags Asset::Unmanaged and Asset::CreateNew. Null without a driver,
        // or when the file cannot be read ("Error: Failed to load texture
        // "<path>"" is printed), unless CreateNew is set.
        static Texture* Load(const std::string& path, int flags = 0);
        // A texture of the current driver with storage (see Initialize);
        // null when width, height or frames is not positive, when there is
        // no driver, or when Initialize fails.
        static Texture* Create(int width, int height, int format = RGBA, int flags = 0, int frames = 1,
                               int samples = 0);
        // The texture bound to a unit last; null when none or out of range.
        static Texture* GetBoundTexture(int unit);
        // Bytes of one image of a format, a size and a depth; 0 for an
        // unknown format or a size that is not positive.
        static int64_t ImageSize(int width, int height, int depth, int format);
        // Mipmap levels of a full chain down to 1 x 1.
        static int CountLevels(int width, int height);
        static bool IsPowerOfTwo(int size);

    protected:
        // For the back ends' Initialize: checks the request (see Initialize)
        // and stores format, size, samples, mipmapped and, with CubemapFlag,
        // the cube-map target. Storage from an earlier Initialize no longer
        // counts. False, storing nothing, for a request that cannot be made.
        bool BeginInitialize(int width, int height, int format, int flags, int frames, int samples);
        // Bytes of the storage Initialize allocates: every face and mipmap,
        // times the sample count.
        int64_t GetStorageSize();
        // Adds to the texture's and its driver's memory figures.
        void CountMemory(int64_t bytes);
        // Makes the table entry of the unit this texture (the texture that
        // had the unit loses it).
        void RecordBinding(int unit);
        // Uploads pending file data unless an upload is running (image
        // access calls this before touching the storage).
        void FlushForAccess();
        bool HasStorage() const { return width > 0 && height > 0; }
        bool IsImage(int mipmap, int face);

        int filter = Pixel;
        int format = RGBA;
        int target = Texture2D;
        bool mipmapped = false;
        float anisotropy = 1.0f;
        int textureunit = -1;
        int width = 0;
        int height = 0;
        int depth = 1;
        bool clamp[3] = {false, false, false};
        int pendingmipmap = -1;
        int samples = 0;
        Stream* pendingstream = nullptr;
        // Where the TEX file starts in the pending stream.
        int64_t pendingbase = 0;
        int embeddedoffset = -1;
        int embeddedwidth = 0;
        int embeddedheight = 0;
        int64_t memory = 0;

    private:
        bool ReadEmbeddedChain();
        // Forgets the memory figure, the binding and the pending stream.
        void ReleaseState();
        // Whether an upload of file data is running (it must not start
        // another).
        bool uploading = false;
    };
}
