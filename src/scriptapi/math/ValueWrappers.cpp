/*
 * Gives scripts row assignment on matrices and reading of the objects a pick result points to. Two
 * templates do the work, SetRow for the matrices and PushHeld for the pick fields; the exported
 * functions supply the types, the member and the names used in error texts. Both take self from
 * stack index 1 and raise a script error when it is null.
 */
#include "scriptapi/math/ValueWrappers.h"

#include "foundation/math/Mat3.h"
#include "foundation/math/Mat4.h"
#include "geometry/Face.h"
#include "geometry/Surface.h"
#include "scene/Entity.h"
#include "scene/PickInfo.h"
#include "scriptapi/ScriptGuard.h"

using namespace Quorvane;

namespace
{
    // row = value, with the generated wrapper's tests and texts.
    template <typename Matrix, typename Row>
    int SetRow(lua_State* tolua_S, const char* matrixType, const char* rowType)
    {
        tolua_Error tolua_err;
        // The separate nil test is needed because tolua_isusertype accepts nil, and the row is
        // dereferenced below.
        if (!tolua_isusertype(tolua_S, 1, matrixType, 0, &tolua_err) || !tolua_isnumber(tolua_S, 2, 0, &tolua_err) ||
            (tolua_isvaluenil(tolua_S, 3, &tolua_err) || !tolua_isusertype(tolua_S, 3, rowType, 0, &tolua_err)) ||
            !tolua_isnoobj(tolua_S, 4, &tolua_err))
            tolua_error(tolua_S, "#ferror in function '.seti'.", &tolua_err);
        Matrix* self = static_cast<Matrix*>(tolua_tousertype(tolua_S, 1, 0));
        int index = static_cast<int>(tolua_tonumber(tolua_S, 2, 0));
        Row* value = static_cast<Row*>(tolua_tousertype(tolua_S, 3, 0));
        if (!self) tolua_error(tolua_S, "invalid 'self' in function 'operator&[]'", NULL);
        self->operator[](index) = *value;
        return 0;
    }

    // Pushes the object a pick result points to, or nil once it has died
    // (or its address now holds an object of another kind).
    template <typename T>
    int PushHeld(lua_State* tolua_S, T* PickInfo::*member, const char* variable, const char* type)
    {
        PickInfo* self = static_cast<PickInfo*>(tolua_tousertype(tolua_S, 1, 0));
        if (!self)
        {
            std::string message = std::string("invalid 'self' in accessing variable '") + variable + "'";
            tolua_error(tolua_S, message.c_str(), NULL);
        }
        // The cast reads no memory, so a dead pointer can still be looked up by address in IsLive.
        // That test must stay ahead of dynamic_cast, which reads the object itself; the cast then
        // gives null if, say, a Surface now lives where the Entity was.
        const Object* held = reinterpret_cast<const Object*>(self->*member);
        T* object = held && Object::IsLive(held) ? dynamic_cast<T*>(const_cast<Object*>(held)) : nullptr;
        tolua_pushusertype(tolua_S, static_cast<void*>(object), type);
        return 1;
    }
}

int tolua_Quorvane_Mat3__seti00(lua_State* tolua_S) { return SetRow<Mat3, Vec3>(tolua_S, "Mat3", "Vec3"); }

int tolua_Quorvane_Mat4__seti00(lua_State* tolua_S) { return SetRow<Mat4, Vec4>(tolua_S, "Mat4", "Vec4"); }

int tolua_get_PickInfo_entity_ptr(lua_State* tolua_S)
{
    return PushHeld(tolua_S, &PickInfo::entity, "entity", "Entity");
}

int tolua_get_PickInfo_surface_ptr(lua_State* tolua_S)
{
    return PushHeld(tolua_S, &PickInfo::surface, "surface", "Surface");
}

int tolua_get_PickInfo_face_ptr(lua_State* tolua_S) { return PushHeld(tolua_S, &PickInfo::face, "face", "Face"); }
