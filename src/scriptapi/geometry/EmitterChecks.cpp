/*
 * Each wrapper runs the same sequence: test the argument types, read the values, refuse a null
 * receiver, check the slot or count, and only then call the emitter. Every failed step raises a
 * Lua error that does not return, so later steps can rely on the earlier ones and a refused call
 * leaves the emitter untouched. Vectors go back to the script as heap copies owned by the
 * collector, while a created emitter is pushed as the engine's own pointer.
 */
#include "scriptapi/ScriptGuard.h"
#include "scriptapi/geometry/EmitterChecks.h"

#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "geometry/Emitter.h"

using namespace Quorvane;

namespace
{
    // The emitter keeps two velocities and two particle colours.
    void CheckSlot(lua_State* L, int index, const char* message)
    {
        // The callers have already cut the script's number to an int, so 1.9 arrives as 1 and
        // passes, while 2 and -1 are refused.
        if (index < 0 || index > 1) tolua_error(L, message, NULL);
    }

    void CheckCount(lua_State* L, int count)
    {
        // Only the sign is tested: 0 passes and -1 raises the error.
        if (count < 0) tolua_error(L, "Particle count out of range.", NULL);
    }

    // Gives the script a value of its own, so it stays valid whatever later happens to the emitter
    // or to the temporary that value refers to.
    template <typename V>
    void PushCopy(lua_State* L, const V& value, const char* type)
    {
        void* copy = new V(value);
        tolua_pushusertype(L, copy, type);
        // Hands ownership of the copy to Lua's collector. The userdata just pushed is at the top
        // of the stack, so this must directly follow the push; without it the copy would leak.
        tolua_register_gc(L, lua_gettop(L));
    }
}

int tolua_Quorvane_Emitter_SetVelocity00(lua_State* tolua_S)
{
    tolua_Error tolua_err;
    // The 1 in the test of argument 5 makes the slot optional, and the last test refuses surplus
    // arguments. SetVelocity(1, 2, 3) therefore passes and sets slot 0, the default read below.
    if (!tolua_isusertype(tolua_S, 1, "Emitter", 0, &tolua_err) || !tolua_isnumber(tolua_S, 2, 0, &tolua_err) ||
        !tolua_isnumber(tolua_S, 3, 0, &tolua_err) || !tolua_isnumber(tolua_S, 4, 0, &tolua_err) ||
        !tolua_isnumber(tolua_S, 5, 1, &tolua_err) || !tolua_isnoobj(tolua_S, 6, &tolua_err))
        tolua_error(tolua_S, "#ferror in function 'SetVelocity'.", &tolua_err);
    Emitter* self = static_cast<Emitter*>(tolua_tousertype(tolua_S, 1, 0));
    float x = static_cast<float>(tolua_tonumber(tolua_S, 2, 0));
    float y = static_cast<float>(tolua_tonumber(tolua_S, 3, 0));
    float z = static_cast<float>(tolua_tonumber(tolua_S, 4, 0));
    int index = static_cast<int>(tolua_tonumber(tolua_S, 5, 0));
    // tolua++ lets nil through the type test of a receiver, so a null self can still get here and
    // must be stopped before the call.
    if (!self) tolua_error(tolua_S, "invalid 'self' in function 'SetVelocity'", NULL);
    CheckSlot(tolua_S, index, "Velocity index out of range.");
    self->SetVelocity(x, y, z, index);
    return 0;
}

int tolua_Quorvane_Emitter_GetVelocity00(lua_State* tolua_S)
{
    tolua_Error tolua_err;
    // The slot may be left out here too, and then reads as 0.
    if (!tolua_isusertype(tolua_S, 1, "Emitter", 0, &tolua_err) || !tolua_isnumber(tolua_S, 2, 1, &tolua_err) ||
        !tolua_isnoobj(tolua_S, 3, &tolua_err))
        tolua_error(tolua_S, "#ferror in function 'GetVelocity'.", &tolua_err);
    Emitter* self = static_cast<Emitter*>(tolua_tousertype(tolua_S, 1, 0));
    int index = static_cast<int>(tolua_tonumber(tolua_S, 2, 0));
    if (!self) tolua_error(tolua_S, "invalid 'self' in function 'GetVelocity'", NULL);
    CheckSlot(tolua_S, index, "Velocity index out of range.");
    PushCopy(tolua_S, self->GetVelocity(index), "Vec3");
    return 1;
}

int tolua_Quorvane_Emitter_SetParticleCount00(lua_State* tolua_S)
{
    tolua_Error tolua_err;
    if (!tolua_isusertype(tolua_S, 1, "Emitter", 0, &tolua_err) || !tolua_isnumber(tolua_S, 2, 0, &tolua_err) ||
        !tolua_isnoobj(tolua_S, 3, &tolua_err))
        tolua_error(tolua_S, "#ferror in function 'SetParticleCount'.", &tolua_err);
    Emitter* self = static_cast<Emitter*>(tolua_tousertype(tolua_S, 1, 0));
    int count = static_cast<int>(tolua_tonumber(tolua_S, 2, 0));
    if (!self) tolua_error(tolua_S, "invalid 'self' in function 'SetParticleCount'", NULL);
    // Comes after the conversion to int, so the value checked is exactly the value the emitter
    // receives.
    CheckCount(tolua_S, count);
    self->SetParticleCount(count);
    return 0;
}

int tolua_Quorvane_Emitter_SetParticleColor00(lua_State* tolua_S)
{
    tolua_Error tolua_err;
    // Unlike the velocity slot, the colour slot is required: four colour numbers without a sixth
    // argument fail the test.
    if (!tolua_isusertype(tolua_S, 1, "Emitter", 0, &tolua_err) || !tolua_isnumber(tolua_S, 2, 0, &tolua_err) ||
        !tolua_isnumber(tolua_S, 3, 0, &tolua_err) || !tolua_isnumber(tolua_S, 4, 0, &tolua_err) ||
        !tolua_isnumber(tolua_S, 5, 0, &tolua_err) || !tolua_isnumber(tolua_S, 6, 0, &tolua_err) ||
        !tolua_isnoobj(tolua_S, 7, &tolua_err))
        tolua_error(tolua_S, "#ferror in function 'SetParticleColor'.", &tolua_err);
    Emitter* self = static_cast<Emitter*>(tolua_tousertype(tolua_S, 1, 0));
    float r = static_cast<float>(tolua_tonumber(tolua_S, 2, 0));
    float g = static_cast<float>(tolua_tonumber(tolua_S, 3, 0));
    float b = static_cast<float>(tolua_tonumber(tolua_S, 4, 0));
    float a = static_cast<float>(tolua_tonumber(tolua_S, 5, 0));
    int index = static_cast<int>(tolua_tonumber(tolua_S, 6, 0));
    if (!self) tolua_error(tolua_S, "invalid 'self' in function 'SetParticleColor'", NULL);
    CheckSlot(tolua_S, index, "Color index out of range.");
    self->SetParticleColor(r, g, b, a, index);
    return 0;
}

int tolua_Quorvane_Emitter_GetParticleColor00(lua_State* tolua_S)
{
    tolua_Error tolua_err;
    // The slot has no default here either, so a call without it is an error.
    if (!tolua_isusertype(tolua_S, 1, "Emitter", 0, &tolua_err) || !tolua_isnumber(tolua_S, 2, 0, &tolua_err) ||
        !tolua_isnoobj(tolua_S, 3, &tolua_err))
        tolua_error(tolua_S, "#ferror in function 'GetParticleColor'.", &tolua_err);
    Emitter* self = static_cast<Emitter*>(tolua_tousertype(tolua_S, 1, 0));
    int index = static_cast<int>(tolua_tonumber(tolua_S, 2, 0));
    if (!self) tolua_error(tolua_S, "invalid 'self' in function 'GetParticleColor'", NULL);
    CheckSlot(tolua_S, index, "Color index out of range.");
    PushCopy(tolua_S, self->GetParticleColor(index), "Vec4");
    return 1;
}

int tolua_Quorvane_Emitter_Create00(lua_State* tolua_S)
{
    tolua_Error tolua_err;
    // The receiver is the class table, not an emitter, so there is no self to read. Both count and
    // parent may be left out.
    if (!tolua_isusertable(tolua_S, 1, "Emitter", 0, &tolua_err) || !tolua_isnumber(tolua_S, 2, 1, &tolua_err) ||
        !tolua_isusertype(tolua_S, 3, "Entity", 1, &tolua_err) || !tolua_isnoobj(tolua_S, 4, &tolua_err))
        tolua_error(tolua_S, "#ferror in function 'Create'.", &tolua_err);
    // The default of 10 serves only an absent argument. An explicit nil fails the number test
    // above, so a script that names a parent must also give a count.
    int count = static_cast<int>(tolua_tonumber(tolua_S, 2, 10));
    // An absent or nil parent becomes null.
    Entity* parent = static_cast<Entity*>(tolua_tousertype(tolua_S, 3, NULL));
    CheckCount(tolua_S, count);
    // Pushed without tolua_register_gc, unlike the vector copies: this wrapper does not make the
    // collector the emitter's owner.
    tolua_pushusertype(tolua_S, static_cast<void*>(Emitter::Create(count, parent)), "Emitter");
    return 1;
}
