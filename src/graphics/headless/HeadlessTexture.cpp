/*
 * Stores texture images as byte blocks indexed by face and then mipmap. Initialize sizes the
 * blocks, SetPixels and GetPixels copy whole blocks in and out, and Bind logs units. The frame
 * argument is ignored, so all frames address the same image.
 */
#include "graphics/headless/HeadlessTexture.h"

#include <algorithm>
#include <cstring>

namespace Quorvane
{
    HeadlessTexture::HeadlessTexture() = default;

    HeadlessTexture::~HeadlessTexture() noexcept(false) = default;

    void HeadlessTexture::Reset()
    {
        images.clear();
        Texture::Reset();
    }

    bool HeadlessTexture::Initialize(int newwidth, int newheight, int newformat, int flags, int frames, int newsamples)
    {
        if (!BeginInitialize(newwidth, newheight, newformat, flags, frames, newsamples))
        {
            Reset();
            return false;
        }
        // Replaces any earlier images with zero-filled blocks of GetMipmapSize bytes each; the
        // pixel calls take their copy length from these sizes.
        images.assign(static_cast<size_t>(CountFaces()), {});
        for (auto& face : images)
        {
            face.resize(static_cast<size_t>(CountMipmaps()));
            for (int level = 0; level < CountMipmaps(); ++level)
                face[static_cast<size_t>(level)].assign(static_cast<size_t>(GetMipmapSize(level)), 0);
        }
        CountMemory(GetStorageSize());
        return true;
    }

    void HeadlessTexture::SetPixels(const void* pixels, int mipmap, int frame, int face)
    {
        (void)frame;
        FlushForAccess();
        // The emptiness test guards the indexing below when no storage has been allocated.
        if (!IsImage(mipmap, face) || images.empty()) return;
        auto& image = images[static_cast<size_t>(face)][static_cast<size_t>(mipmap)];
        // Null means blank the image, which is not counted as an upload.
        if (!pixels)
        {
            std::fill(image.begin(), image.end(), 0);
            return;
        }
        // The caller must supply at least the full size of this mipmap, as no length is passed to
        // check against.
        std::memcpy(image.data(), pixels, image.size());
        ++uploads;
    }

    void HeadlessTexture::GetPixels(void* buffer, int mipmap, int frame, int face)
    {
        (void)frame;
        FlushForAccess();
        if (!buffer || !IsImage(mipmap, face) || images.empty()) return;
        const auto& image = images[static_cast<size_t>(face)][static_cast<size_t>(mipmap)];
        std::memcpy(buffer, image.data(), image.size());
    }

    void HeadlessTexture::Bind(int unit)
    {
        // Units outside 0 to MaxUnits - 1 are dropped before anything is flushed or recorded.
        if (unit < 0 || unit >= MaxUnits) return;
        FlushPixels();
        RecordBinding(unit);
        binds.push_back(unit);
    }
}
