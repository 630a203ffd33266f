#include "scriptapi/ScriptGuard.h"

#include "scriptapi/graphics/TextureScript.h"

#include "graphics/Texture.h"

#include <stdexcept>
#include <string>

using namespace Quorvane;

namespace
{
    // Bytes of one image of the level and face; 0 when the texture has no
    // such image.
    int ImageBytes(Texture* texture, int mipmap, int face)
    {
        if (texture->GetWidth(0) <= 0 || texture->GetHeight(0) <= 0) return 0;
        if (mipmap < 0 || mipmap >= texture->CountMipmaps() || face < 0 || face >= texture->CountFaces()) return 0;
        int size = texture->GetMipmapSize(mipmap);
        return size > 0 ? size : 0;
    }
}

// Texture:GetPixels(buffer, mipmap = 0, frame = 0, face = 0): the image as a
// new string of GetMipmapSize(mipmap) bytes, or nil when the texture has no
// such image. The buffer argument is tested as before and otherwise unused.
int tolua_Quorvane_Texture_GetPixels00(lua_State* tolua_S)
{
    tolua_Error tolua_err;
    if (!tolua_isusertype(tolua_S, 1, "Texture", 0, &tolua_err) || !tolua_isstring(tolua_S, 2, 0, &tolua_err) ||
        !tolua_isnumber(tolua_S, 3, 1, &tolua_err) || !tolua_isnumber(tolua_S, 4, 1, &tolua_err) ||
        !tolua_isnumber(tolua_S, 5, 1, &tolua_err) || !tolua_isnoobj(tolua_S, 6, &tolua_err))
        tolua_error(tolua_S, "#ferror in function 'GetPixels'.", &tolua_err);
    Texture* self = static_cast<Texture*>(tolua_tousertype(tolua_S, 1, 0));
    int mipmap = tolua_tonumber(tolua_S, 3, 0);
    int frame = tolua_tonumber(tolua_S, 4, 0);
    int face = tolua_tonumber(tolua_S, 5, 0);
    if (!self) tolua_error(tolua_S, "invalid 'self' in function 'GetPixels'", nullptr);
    const int size = ImageBytes(self, mipmap, face);
    if (size == 0)
    {
        lua_pushnil(tolua_S);
        return 1;
    }
    {
        std::string image(static_cast<size_t>(size), '\0');
        self->GetPixels(image.data(), mipmap, frame, face);
        lua_pushlstring(tolua_S, image.data(), image.size());
    }
    return 1;
}

// Texture:SetPixels(pixels, mipmap = 0, frame = 0, face = 0): the image is
// read from the string, which must hold at least GetMipmapSize(mipmap)
// bytes when the texture has that image.
int tolua_Quorvane_Texture_SetPixels00(lua_State* tolua_S)
{
    tolua_Error tolua_err;
    if (!tolua_isusertype(tolua_S, 1, "Texture", 0, &tolua_err) || !tolua_isstring(tolua_S, 2, 0, &tolua_err) ||
        !tolua_isnumber(tolua_S, 3, 1, &tolua_err) || !tolua_isnumber(tolua_S, 4, 1, &tolua_err) ||
        !tolua_isnumber(tolua_S, 5, 1, &tolua_err) || !tolua_isnoobj(tolua_S, 6, &tolua_err))
        tolua_error(tolua_S, "#ferror in function 'SetPixels'.", &tolua_err);
    // Before self: turning a number into a string may run the collector,
    // and with it a finalizer of the script's that releases the texture.
    size_t length = 0;
    const char* pixels = lua_isnil(tolua_S, 2) ? nullptr : lua_tolstring(tolua_S, 2, &length);
    Texture* self = static_cast<Texture*>(tolua_tousertype(tolua_S, 1, 0));
    int mipmap = tolua_tonumber(tolua_S, 3, 0);
    int frame = tolua_tonumber(tolua_S, 4, 0);
    int face = tolua_tonumber(tolua_S, 5, 0);
    if (!self) tolua_error(tolua_S, "invalid 'self' in function 'SetPixels'", nullptr);
    const int size = ImageBytes(self, mipmap, face);
    if (size == 0) return 0;
    // The guard turns the exception into a Lua error.
    if (!pixels || length < static_cast<size_t>(size))
        throw std::length_error("SetPixels needs " + std::to_string(size) + " bytes of pixels, got " +
                                std::to_string(length) + ".");
    self->SetPixels(pixels, mipmap, frame, face);
    return 0;
}
