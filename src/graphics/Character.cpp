/*
 * Gives each glyph record its own Bank of pixels, which is released with the record and
 * duplicated, not shared, when the record is copied.
 */
#include "graphics/Character.h"

#include "foundation/Bank.h"

#include <cstring>

namespace Quorvane
{
    Character::~Character()
    {
        if (pixels)
        {
            // The member is cleared before Release, so the record does not point at a Bank that
            // may be gone.
            Bank* bank = pixels;
            pixels = nullptr;
            bank->Release();
        }
    }

    Character* Character::Copy()
    {
        auto* copy = new Character();
        copy->code = code;
        copy->bearingx = bearingx;
        copy->bearingy = bearingy;
        copy->width = width;
        copy->height = height;
        copy->advance = advance;
        copy->atlasx = atlasx;
        copy->atlasy = atlasy;
        copy->rect = Vec4(rect.x, rect.y, rect.z, rect.w);
        if (pixels)
        {
            copy->pixels = Bank::Create(pixels->GetSize());
            if (copy->pixels && pixels->GetSize() > 0)
                std::memcpy(copy->pixels->GetData(), pixels->GetData(), static_cast<size_t>(pixels->GetSize()));
        }
        return copy;
    }
}
