#pragma once

struct lua_State;
typedef int (*lua_CFunction)(lua_State* L);

namespace Quorvane
{
    class Object;

    // Engine pointers as typed script values (tolua++ user types).
    //
    // Every typed push of the engine goes through Push, which marks the
    // object as pushed: when such an object dies (Forget, called from its
    // destructor) every script value made for it is set to the null pointer,
    // so a script holding on to a deleted object gets an "invalid 'self'"
    // error instead of reading freed memory. The values are found in the
    // object's watch set, which lists every value made for it until Lua frees
    // the value, not in the table of one value per pointer: Lua drops a value
    // from that table (its values are weak) as soon as the value is found
    // unreachable, and a script can still get the value back after that: as
    // a weak key, which stays until the collection after the value's
    // finalizer, or through a finalizer of its own that keeps it.
    //
    // Making a value allocates, which may run a finalizer of the script's
    // own, which may end the object being pushed: the value then holds null.
    //
    // The tables behind this (one value per pointer, the collector and kind
    // of each class) are kept in the registry under keys of their own, out
    // of the scripts' reach: the class tables that tolua++ gives scripts are
    // theirs to change, so nothing here is read from them.
    class ScriptObjects
    {
    public:
        // Pushes the pointer as a value of a registered type; owned hands it
        // to the script garbage collector. Pushes nil for a null pointer or a
        // type the state does not know. Returns true when the value was
        // pushed and, when owned, the collector took it; otherwise the
        // pointer still belongs to the caller.
        static bool Push(lua_State* L, void* pointer, const char* type, bool owned);
        // Pushes a value made for the script that nothing else refers to (a
        // copy handed to a script function, a wrapper's result) as a typed
        // value of its own: its two words are the object and the owner
        // mark, and it stays out of the table of one value per pointer and
        // out of tolua++'s owned pointers, so that nothing is left of it
        // once it is collected. The mark is clear until Own sets it. Pushes
        // nil and answers null when the state does not know the type or the
        // type has no collector.
        static void** PushFresh(lua_State* L, Object* object, const char* type);
        // The value of these slots owns its object from now on: its __gc
        // deletes the object, and a Release to 0 leaves it alone.
        static void Own(void** slots);
        // The slots of the value at index while it owns its object; null for
        // any other value.
        static void** OwnerSlots(lua_State* L, int index);
        // True when the value of these owner slots has handed out members
        // (see PushMember), which hold null once its object dies
        // (ClearMembers).
        static bool HasMembers(void** slots);
        // Value members (a row of a matrix, a corner of a box, an entity's
        // position) read through a variable point into their owner, which
        // they keep alive: the environment of a member value is a holder
        // table that refers to its owner and holds the member's own fields
        // (its peer table). Nothing else is kept per member, so a member and
        // what it keeps go with the collection that takes them, however
        // many owners a script makes and drops.
        //
        // A value that owns its object shares one holder with the members
        // it hands out: the family lives and dies as one, and a member read
        // twice is the same value while the family lives. A member of any
        // other owner is the pointer's one value, as Push makes it, cleared
        // when its object dies.
        //
        // PushMember pushes the member at pointer of the value at owner under
        // the type; false, with nothing pushed, for a null pointer, a type the
        // state does not know or an owner that is no typed value.
        static bool PushMember(lua_State* L, int owner, void* pointer, const char* type);
        // True when the value at index is a member that keeps an owner alive.
        static bool IsMember(lua_State* L, int index);
        // The object of the value at index dies: the members of its family
        // hold null from now on.
        static void ClearMembers(lua_State* L, int index);
        // Pushes the table of the typed value's own fields (its peer), or nil.
        static void PushPeer(lua_State* L, int index);
        // Pops a table or nil and makes it the peer of the typed value at
        // index.
        static void SetPeer(lua_State* L, int index);
        // Enters the typed value at index into the table of one value per
        // pointer, as a push would have (for values made without it): the
        // value is cleared when its object dies.
        static void Track(lua_State* L, int index);
        // Makes the table in which pushes keep what they learn of a type, so
        // that a push runs no step of the collector before the object
        // reports its death: a step may run a finalizer of the script's own,
        // which may end the object being pushed.
        static void Prepare(lua_State* L);
        // Pushes an engine object under its class name, or under "Object"
        // when the script interface has no class of that name. Returns as
        // Push does.
        static bool PushObject(lua_State* L, Object* object, const char* type, bool owned);
        // True when the value at index is a typed value of the class "Object"
        // or one derived from it.
        static bool IsObject(lua_State* L, int index);
        // The tolua++ type name of a full userdata, or null. The registry
        // keeps the string alive.
        static const char* TypeName(lua_State* L, int index);
        // True when the registered type is base or derives from it.
        static bool DerivesFrom(lua_State* L, const char* type, const char* base);
        // The same for the class whose metatable is at index (tolua++'s
        // table of base classes per metatable, "tolua_super"); false for the
        // class itself.
        static bool MetatableDerivesFrom(lua_State* L, int metatable, const char* base);
        // The pointer held by a typed value (of any registered type); null
        // for anything else, including light userdata.
        static void* ToPointer(lua_State* L, int index);
        // The object is being destroyed: values referring to it now hold null.
        static void Forget(Object* object);
        // tolua++'s owned pointers ("tolua_gc", those the collector frees):
        // whether the pointer is one, and taking it out.
        static bool IsOwned(lua_State* L, void* pointer);
        static void Disown(lua_State* L, void* pointer);
        // Pushes the registry's table under the key (an address), made on
        // first use with the given weak mode ("k", "v" or "kv").
        static void PushWeakTable(lua_State* L, void* key, const char* mode);
        // The state is being closed: no value is left to clear.
        static void Clear();
        // Collector for classes derived from Object that bring none of their
        // own: releases the reference the collected value owned.
        static int ReleaseCollector(lua_State* L);
        // The collector of the class whose metatable is at index (registered
        // once per class); null when it has none.
        static void SetCollector(lua_State* L, int metatable, lua_CFunction collector);
        static lua_CFunction CollectorOf(lua_State* L, int metatable);

        // References to engine objects that the script holds of its own:
        // handed to it by the functions that make or load objects, and taken
        // with AddRef. They are forgotten when the object dies or the state
        // is reset.
        static void AddReference(Object* object);
        // Gives one back; false when the script holds none.
        static bool DropReference(Object* object);
        static int CountReferences(Object* object);

    private:
        // Push without ownership, a new value getting the mark as its second
        // word: 1 when the value is new, 0 when it was there, -1 (nothing
        // pushed) for a null pointer or a type the state does not know.
        static int PushMarked(lua_State* L, void* pointer, const char* type, void* mark);
        // The value of these owner slots hands out its first member.
        static void MarkHasMembers(void** slots);
    };
}
