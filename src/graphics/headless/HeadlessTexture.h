#pragma once

#include "graphics/Texture.h"

#include <vector>

namespace Quorvane
{
    // A texture of the headless driver: every face and mipmap is a block of
    // bytes in memory, exactly as the back end's pixel calls pass them, so
    // the file format, mipmap and binding logic above the back end run
    // without a display. Binding records the unit in the unit table and in
    // the list of binds.
    class HeadlessTexture : public Texture
    {
    public:
        HeadlessTexture();
        ~HeadlessTexture() noexcept(false) override;

        void Reset() override;
        void GetPixels(void* buffer, int mipmap = 0, int frame = 0, int face = 0) override;
        void SetPixels(const void* pixels, int mipmap = 0, int frame = 0, int face = 0) override;
        bool Initialize(int width, int height, int format, int flags = 0, int frames = 1, int samples = 0) override;
        void Bind(int unit) override;

        // The units the texture was bound to, oldest first.
        const std::vector<int>& GetBinds() const { return binds; }
        // Images uploaded with pixels (not allocations), in order.
        int CountUploads() const { return uploads; }

    private:
        // images[face][mipmap]
        std::vector<std::vector<std::vector<unsigned char>>> images;
        std::vector<int> binds;
        int uploads = 0;
    };
}
