// The members that values hand out through variables, and the values' own
// fields (peers).
//
// A member keeps its owner alive through its environment, a holder table,
// and nothing else: a table of member -> owner grew with every owner a
// script dropped (Lua 5.1 shrinks a table only when it must grow it, and a
// weak-keyed table keeps its values marked for a cycle after their keys
// die). A member of a value that owns its object needs no entry in the table
// of one value per pointer either: it cannot outlive that object, so the
// family's holder also gives it its identity.

#include "scripting/ScriptObjects.h"

#include "tolua++.h"

namespace Quorvane
{
    namespace
    {
        // Registry key (its address) of the holders' metatable, which tells a
        // holder from a peer table.
        char holderKey;
        // Their addresses are the second word of a member value: of a member
        // of a family, and of a member that is its pointer's one value.
        char familyMark;
        char trackedMark;

        // The array part of a holder: value -> peer table (made on first
        // use), and the owner. Its light userdata keys are the members'
        // pointers.
        enum HolderSlot
        {
            PeersSlot = 1,
            OwnerSlot = 2,
        };

        int Absolute(lua_State* L, int index) { return index < 0 ? lua_gettop(L) + index + 1 : index; }

        void PushHolderMetatable(lua_State* L)
        {
            lua_pushlightuserdata(L, &holderKey);
            lua_rawget(L, LUA_REGISTRYINDEX);
            if (lua_istable(L, -1)) return;
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushlightuserdata(L, &holderKey);
            lua_pushvalue(L, -2);
            lua_rawset(L, LUA_REGISTRYINDEX);
        }

        // True when the table at index is a holder.
        bool IsHolder(lua_State* L, int index)
        {
            if (!lua_getmetatable(L, index)) return false;
            lua_pushlightuserdata(L, &holderKey);
            lua_rawget(L, LUA_REGISTRYINDEX);
            bool holder = lua_rawequal(L, -1, -2) != 0;
            lua_pop(L, 2);
            return holder;
        }

        // Pushes the holder of the typed value at index and answers true;
        // pushes nothing and answers false when it has none.
        bool PushHolder(lua_State* L, int index)
        {
            lua_getfenv(L, index);
            if (!lua_rawequal(L, -1, TOLUA_NOPEER) && lua_istable(L, -1) && IsHolder(L, -1)) return true;
            lua_pop(L, 1);
            return false;
        }

        // Makes a new holder that refers to owner the environment of the
        // value at index (which has none), keeping the peer it may have, and
        // pushes it.
        void PushNewHolder(lua_State* L, int value, int owner)
        {
            // Only a family's holder (whose owner is the value) gets members.
            lua_createtable(L, 2, value == owner ? 1 : 0);
            int holder = lua_gettop(L);
            PushHolderMetatable(L);
            lua_setmetatable(L, holder);
            lua_pushvalue(L, owner);
            lua_rawseti(L, holder, OwnerSlot);
            lua_getfenv(L, value);
            if (lua_rawequal(L, -1, TOLUA_NOPEER))
                lua_pop(L, 1);
            else
            {
                lua_createtable(L, 0, 1);
                lua_pushvalue(L, value);
                lua_pushvalue(L, -3);
                lua_rawset(L, -3);
                lua_rawseti(L, holder, PeersSlot);
                lua_pop(L, 1);
            }
            lua_pushvalue(L, holder);
            lua_setfenv(L, value);
        }

        // True when the holder on top of the stack is the family holder of
        // the value at index, a value that owns its object.
        bool IsFamilyOf(lua_State* L, int index)
        {
            lua_rawgeti(L, -1, OwnerSlot);
            bool family = lua_rawequal(L, -1, index) != 0;
            lua_pop(L, 1);
            return family;
        }

        // The mark of the userdata at index: the second of its two words.
        const void* MarkOf(lua_State* L, int index)
        {
            return lua_objlen(L, index) == 2 * sizeof(void*) ? static_cast<void**>(lua_touserdata(L, index))[1]
                                                             : nullptr;
        }

        bool IsFamilyMember(lua_State* L, int index) { return MarkOf(L, index) == &familyMark; }

        // A member made as one: its environment is its holder.
        bool IsMarkedMember(lua_State* L, int index)
        {
            const void* mark = MarkOf(L, index);
            return mark == &familyMark || mark == &trackedMark;
        }

        // The member at index keeps the owner alive: a value made elsewhere
        // (a cast, say) and then read as a member gets a holder, or keeps
        // the first owner its holder has.
        void KeepOwner(lua_State* L, int member, int owner)
        {
            if (!PushHolder(L, member))
                PushNewHolder(L, member, owner);
            else
            {
                lua_rawgeti(L, -1, OwnerSlot);
                bool kept = !lua_isnil(L, -1);
                lua_pop(L, 1);
                if (!kept)
                {
                    lua_pushvalue(L, owner);
                    lua_rawseti(L, -2, OwnerSlot);
                }
            }
            lua_pop(L, 1);
        }

        // Pushes the holder of the family of the value at index (a value
        // that owns its object and has handed out members, one of those
        // members, or a past owner of a family); false, with nothing pushed,
        // for any other value.
        bool PushFamily(lua_State* L, int index)
        {
            if (!PushHolder(L, index)) return false;
            if (IsFamilyMember(L, index) || IsFamilyOf(L, index)) return true;
            lua_pop(L, 1);
            return false;
        }
    }

    bool ScriptObjects::PushMember(lua_State* L, int owner, void* pointer, const char* type)
    {
        if (!pointer || !type || !lua_checkstack(L, 8) || lua_type(L, owner) != LUA_TUSERDATA) return false;
        owner = Absolute(L, owner);
        bool family = PushFamily(L, owner);
        void** slots = family ? nullptr : OwnerSlots(L, owner);
        if (slots)
        {
            // Its first member.
            MarkHasMembers(slots);
            PushNewHolder(L, owner, owner);
            family = true;
        }
        if (!family)
        {
            // (Its object dies with the owner's and tells the script side,
            // also while the value is made.)
            int made = PushMarked(L, pointer, type, &trackedMark);
            if (made < 0) return false;
            // A member made here got its holder then.
            if (made || !IsMarkedMember(L, -1)) KeepOwner(L, lua_gettop(L), owner);
            return true;
        }
        int holder = lua_gettop(L);
        lua_pushlightuserdata(L, pointer);
        lua_rawget(L, holder);
        // The holder keeps every member it handed out while the family
        // lives. (A pointer names one field: a value object starts with its
        // class's table pointer, so no member shares the address of the
        // value it is part of, and the field's class is the type.)
        if (lua_type(L, -1) == LUA_TUSERDATA && *static_cast<void**>(lua_touserdata(L, -1)) == pointer)
        {
            lua_replace(L, holder);
            return true;
        }
        lua_pop(L, 1);
        luaL_getmetatable(L, type);
        if (!lua_istable(L, -1))
        {
            lua_settop(L, holder - 1);
            return false;
        }
        auto** member = static_cast<void**>(lua_newuserdata(L, 2 * sizeof(void*)));
        member[0] = pointer;
        member[1] = &familyMark;
        lua_insert(L, -2);
        lua_setmetatable(L, -2);
        lua_pushvalue(L, holder);
        lua_setfenv(L, -2);
        lua_pushlightuserdata(L, pointer);
        lua_pushvalue(L, -2);
        lua_rawset(L, holder);
        lua_replace(L, holder);
        // Making it may have run a finalizer of the script's own that ended
        // the owner, which cleared the members it had then.
        if (!*static_cast<void**>(lua_touserdata(L, owner))) member[0] = nullptr;
        return true;
    }

    bool ScriptObjects::IsMember(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA) return false;
        if (IsMarkedMember(L, index)) return true;
        index = Absolute(L, index);
        if (!lua_checkstack(L, 3) || !PushHolder(L, index)) return false;
        lua_rawgeti(L, -1, OwnerSlot);
        bool member = !lua_isnil(L, -1) && !lua_rawequal(L, -1, index);
        lua_pop(L, 2);
        return member;
    }

    void ScriptObjects::ClearMembers(lua_State* L, int index)
    {
        // Every value a collector takes comes here: most have no family.
        if (lua_type(L, index) != LUA_TUSERDATA) return;
        lua_getfenv(L, index);
        if (lua_rawequal(L, -1, TOLUA_NOPEER) || !lua_checkstack(L, 3) || !IsHolder(L, -1))
        {
            lua_pop(L, 1);
            return;
        }
        int holder = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, holder))
        {
            if (lua_type(L, -2) == LUA_TLIGHTUSERDATA && lua_type(L, -1) == LUA_TUSERDATA && IsFamilyMember(L, -1))
                *static_cast<void**>(lua_touserdata(L, -1)) = nullptr;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }

    void ScriptObjects::PushPeer(lua_State* L, int index)
    {
        index = Absolute(L, index);
        lua_getfenv(L, index);
        if (lua_rawequal(L, -1, TOLUA_NOPEER))
        {
            lua_pop(L, 1);
            lua_pushnil(L);
            return;
        }
        // A table of its own (tolua++'s peer), or a holder (a member's
        // environment always is one).
        if (!IsMarkedMember(L, index) && !IsHolder(L, -1)) return;
        lua_rawgeti(L, -1, PeersSlot);
        if (lua_istable(L, -1))
        {
            lua_pushvalue(L, index);
            lua_rawget(L, -2);
        }
        else
            lua_pushnil(L);
        lua_replace(L, -3);
        lua_pop(L, 1);
    }

    void ScriptObjects::SetPeer(lua_State* L, int index)
    {
        index = Absolute(L, index);
        if (!lua_checkstack(L, 5)) return;
        int peer = lua_gettop(L);
        lua_getfenv(L, index);
        if (lua_rawequal(L, -1, TOLUA_NOPEER) || !IsHolder(L, -1))
        {
            lua_pop(L, 1);
            if (lua_isnil(L, peer))
            {
                lua_pop(L, 1);
                lua_pushvalue(L, TOLUA_NOPEER);
            }
            lua_setfenv(L, index);
            return;
        }
        int holder = peer + 1;
        lua_rawgeti(L, holder, PeersSlot);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            if (lua_isnil(L, peer))
            {
                lua_settop(L, peer - 1);
                return;
            }
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_rawseti(L, holder, PeersSlot);
        }
        lua_pushvalue(L, index);
        lua_pushvalue(L, peer);
        lua_rawset(L, -3);
        lua_settop(L, peer - 1);
    }
}
