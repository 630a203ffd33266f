#pragma once

// Included first by every generated binding unit (the build forces it in).
//
// The generated wrappers keep tolua++'s tests, texts and pushes; this header
// puts the engine's safety rules under them without touching the generator:
// - No C++ exception and no Lua error jump crosses a C++ frame: every function
//   registered with tolua++ (functions, variable accessors, collectors) runs
//   inside a guard, and the errors the wrappers raise are thrown as
//   exceptions that the guard turns into the Lua error with tolua++'s text
//   after the wrapper's locals have been destroyed.
// - Every typed push goes through the engine's push, which remembers the
//   pointer, so the value is cleared when the object dies; a value member
//   read through a variable (an alias into its owner) keeps the owner alive.
// - Numbers become integers with a range check (NaN is 0, values beyond the
//   type's range are clamped) and floats saturate to infinity.
// - A number passed for a text is formatted as Lua formats it, without making
//   a string in Lua: that could run the collector, and with it a finalizer of
//   the script's own that ends an object the wrapper has converted already.
// - A cleared value passed where the engine needs a value object fails the
//   argument test, and functions may refuse nil for object arguments
//   (QV_REFUSE_NIL) with the test's own "argument #N" text.
// - A table standing for an engine value (tolua++'s ".c_instance" field) is
//   replaced by that value before any test looks at it, read without
//   metamethods: a table holding no typed value fails the test.
// - The functions that hand the script a reference of its own to a new or
//   loaded object (QV_HANDS_REFERENCE) count it, so that the script's Release
//   gives back only what the script holds (see ReleaseRefusal).

#include "scripting/ScriptObjects.h"
#include "tolua++.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

namespace Quorvane
{
    class Object;

    // A number from a script, converted on use to the type the wrapper casts
    // it to.
    struct ScriptNumber
    {
        lua_Number value;

        template <typename T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>, int> = 0>
        operator T() const
        {
            if constexpr (std::is_same_v<T, bool>)
                return value != 0;
            else if constexpr (std::is_enum_v<T>)
                return static_cast<T>(static_cast<std::underlying_type_t<T>>(*this));
            else if constexpr (std::is_floating_point_v<T>)
            {
                if constexpr (sizeof(T) < sizeof(lua_Number))
                {
                    if (value > std::numeric_limits<T>::max()) return std::numeric_limits<T>::infinity();
                    if (value < std::numeric_limits<T>::lowest()) return -std::numeric_limits<T>::infinity();
                }
                return static_cast<T>(value);
            }
            else
            {
                if (std::isnan(value)) return T(0);
                lua_Number truncated = std::trunc(value);
                if (truncated <= static_cast<lua_Number>(std::numeric_limits<T>::lowest()))
                    return std::numeric_limits<T>::lowest();
                if (truncated >= static_cast<lua_Number>(std::numeric_limits<T>::max()))
                    return std::numeric_limits<T>::max();
                return static_cast<T>(truncated);
            }
        }
    };

    class ScriptGuard
    {
    public:
        // Calls the function; an exception becomes a Lua error.
        static int Call(lua_State* L, lua_CFunction function);

        // Refusal mask of the function running now: bit N set when argument
        // N must not be nil (see RefuseNil).
        static unsigned currentRefusals;

        template <lua_CFunction F>
        struct Refusals
        {
            static inline unsigned mask = 0;
        };

        template <lua_CFunction F>
        static int Guarded(lua_State* L)
        {
            currentRefusals = Refusals<F>::mask;
            fresh = nullptr;
            pending = nullptr;
            memberRead = false;
            int count = Call(L, F);
            if (pending) KeepUnowned(L);
            return count;
        }

        // A value made by a wrapper (Mtolua_new) for the script: its push
        // makes a value that the ubox does not track, which the following
        // tolua_register_gc makes the object's one owner. A fresh value left
        // unowned when the wrapper returns ("new") joins the ubox then.
        template <typename T>
        static T* Fresh(T* value)
        {
            fresh = value;
            return value;
        }
        static int RegisterGc(lua_State* L, int index);

        // The class and name of a variable accessor, set at registration.
        template <lua_CFunction F>
        struct Accessor
        {
            static inline const char* type = nullptr;
            static inline const char* name = nullptr;
        };

        // A variable getter. Its self is a value of the variable's class (the
        // accessor reads it without a test of its own, and the accessor
        // tables are reachable from scripts); a value member it pushes keeps
        // its owner (the value at index 1) alive (see PushUserType).
        template <lua_CFunction F>
        static int GuardedGetter(lua_State* L)
        {
            CheckAccessorSelf(L, Accessor<F>::type, Accessor<F>::name);
            memberRead = true;
            int count = Call(L, F);
            memberRead = false;
            return count;
        }

        template <lua_CFunction F>
        static int GuardedSetter(lua_State* L)
        {
            CheckAccessorSelf(L, Accessor<F>::type, Accessor<F>::name);
            return Call(L, F);
        }

        // A function that hands the script a reference to the object it
        // returns first (a maker or a loader): the script holds it.
        template <lua_CFunction F>
        static int GuardedHandover(lua_State* L)
        {
            int count = Guarded<F>(L);
            if (count > 0) CountHandover(L, lua_gettop(L) - count + 1);
            return count;
        }

        // The class of a collector, set at registration.
        template <lua_CFunction F>
        struct Collector
        {
            static inline const char* type = nullptr;
        };

        // A collector called from a script (it is reachable through the
        // class table): one value of its class, acted on only when the
        // collector owns it. The garbage collector's own calls go through
        // the class's __gc event (ScriptRuntime).
        template <lua_CFunction F>
        static int CheckedCollector(lua_State* L)
        {
            CheckCollectorArgument(L, Collector<F>::type);
            return IsCollectable(L) ? Collect(L, F) : 0;
        }

        template <lua_CFunction F>
        static int GuardedCollector(lua_State* L)
        {
            return Call(L, &CheckedCollector<F>);
        }

        // The guarded form of a registration argument; a null function
        // (tolua++ writes NULL for "none") stays null.
        template <auto F>
        static constexpr lua_CFunction Guard()
        {
            if constexpr (std::is_same_v<decltype(F), lua_CFunction>)
                return F ? &Guarded<F> : nullptr;
            else
                return nullptr;
        }

        template <auto Get, auto Set>
        static void Variable(lua_State* L, const char* name)
        {
            lua_CFunction get = nullptr;
            lua_CFunction set = nullptr;
            if constexpr (std::is_same_v<decltype(Get), lua_CFunction>)
            {
                Accessor<Get>::type = CurrentClass();
                Accessor<Get>::name = name;
                get = &GuardedGetter<Get>;
            }
            if constexpr (std::is_same_v<decltype(Set), lua_CFunction>)
            {
                Accessor<Set>::type = CurrentClass();
                Accessor<Set>::name = name;
                set = &GuardedSetter<Set>;
            }
            (tolua_variable)(L, name, get, set);
        }

        // tolua_cclass with the class's collector (none for tolua++'s NULL).
        template <auto F>
        static void Class(lua_State* L, const char* lname, const char* name, const char* base)
        {
            if constexpr (std::is_same_v<decltype(F), lua_CFunction>)
            {
                if (F)
                {
                    Collector<F>::type = name;
                    Class(L, lname, name, base, &GuardedCollector<F>, F);
                    return;
                }
            }
            Class(L, lname, name, base, nullptr, nullptr);
        }

        template <auto F>
        static void Function(lua_State* L, const char* name)
        {
            if constexpr (std::is_same_v<decltype(F), lua_CFunction>)
            {
                Refusals<F>::mask = RefusalsOf(name);
                if (F && HandsReference(name))
                {
                    (tolua_function)(L, name, &GuardedHandover<F>);
                    return;
                }
            }
            (tolua_function)(L, name, Guard<F>());
        }

        // Arguments (2 and up) of Class:Name that refuse nil and cleared
        // values; registered by QV_REFUSE_NIL lines of the package files.
        static bool RefuseNil(const char* className, const char* name, int argument);
        static unsigned RefusalsOf(const char* name);

        // Class:Name hands the script a reference to the object it returns;
        // registered by QV_HANDS_REFERENCE lines of the package files.
        static bool HandsReference(const char* className, const char* name);
        static bool HandsReference(const char* name);

        // tolua_open, then the runtime's checked functions (ScriptRuntime)
        // and the type names that no declaration of the package uses.
        static void Open(lua_State* L);
        static void BeginModule(lua_State* L, const char* name);
        // The last one puts the checked events into every class.
        static void EndModule(lua_State* L);
        // tolua_cclass with the script-facing collector. The class's own
        // collector (for classes derived from Object that bring none, one
        // that releases the object) is recorded with the script objects,
        // where scripts cannot replace it.
        static void Class(lua_State* L, const char* lname, const char* name, const char* base,
                          lua_CFunction scriptCollector, lua_CFunction collector);
        static void PushUserType(lua_State* L, void* value, const char* type);
        static void PushUserTypeAndTakeOwnership(lua_State* L, void* value, const char* type);

        // tolua_error with its texts, thrown instead of jumping.
        [[noreturn]] static void Error(lua_State* L, const char* message, tolua_Error* error);
        // Pushes the position of the script line that called the running
        // function ("chunk:line: "), as luaL_error does, also when the call
        // went through an event of a class metatable (an operator, an index,
        // a class called as a constructor) noted with NoteEvents. The empty
        // string when another C function made the call (pcall, say).
        static void PushWhere(lua_State* L);
        // Notes the C functions of the events ("__add", "__call", ...) of the
        // metatable at index.
        static void NoteEvents(lua_State* L, int index);
        // tolua_tostring and tolua_tocppstring, allocating nothing in Lua (see
        // above): a number's text is kept in one of a few buffers, which the
        // wrappers copy from or use before they return.
        static const char* ToString(lua_State* L, int index, const char* def);
        static const char* ToCppString(lua_State* L, int index, const char* def)
        {
            const char* text = ToString(L, index, def);
            return text ? text : "";
        }
        // tolua_isvaluenil, also failing for a cleared value.
        static int IsValueNil(lua_State* L, int index, tolua_Error* error);
        // tolua_isusertype, also failing for nil or a cleared value where the
        // running function refuses them.
        static int IsUserType(lua_State* L, int index, const char* type, int def, tolua_Error* error);

        // True when the type name is one of the value classes whose script
        // values are heap copies owned by the collector.
        static bool IsValueClass(const char* type);

        // True when the value at index 1 is owned by the collector.
        static bool IsCollectable(lua_State* L);
        // The collector gives up the value at index 1 that it owns: an
        // engine object loses the collector's reference (and is deleted when
        // that was the last, so an object the engine still holds survives),
        // a value of another type goes to its class's collector.
        static int Collect(lua_State* L, lua_CFunction collector);
        static void ReleaseCollected(Object* object);

        // The value at index is a member read through a variable: it points
        // into its owner.
        static bool IsAlias(lua_State* L, int index);
        // The two words (object, owner mark) of the one value that owns a
        // value object made for the script; null for any other value.
        static void** OwnerSlots(lua_State* L, int index) { return ScriptObjects::OwnerSlots(L, index); }
        static const char* WithoutConst(const char* type);

        // Why a script may not release the object of the typed value at
        // index, or null when it may: it may release a reference it holds
        // (one handed over or taken with AddRef), and any entity (releasing
        // an entity deletes it); never a member of another object, a value
        // its collector owns, or what the engine holds.
        static const char* ReleaseRefusal(lua_State* L, int index, Object* object);

    private:
        // The object made by the running wrapper's last Mtolua_new, until it
        // is pushed.
        static void* fresh;
        // A fresh value pushed and not yet owned, and its stack index.
        static void* pending;
        static int pendingIndex;
        // A variable getter runs: what it pushes is a member of the value at
        // index 1.
        static bool memberRead;
        static void KeepUnowned(lua_State* L);
        // The class whose table is being registered (kept for the lifetime
        // of the program), or null outside a class.
        static const char* CurrentClass();
        static void CheckAccessorSelf(lua_State* L, const char* type, const char* name);
        static void CheckCollectorArgument(lua_State* L, const char* type);
        static void CountHandover(lua_State* L, int index);
    };
}

#define QV_REFUSE_NIL_JOIN2(a, b) a##b
#define QV_REFUSE_NIL_JOIN(a, b) QV_REFUSE_NIL_JOIN2(a, b)
// Argument N of Class:Name (counting self or the class table as 1) must be an
// object: nil and cleared values fail its test.
#define QV_REFUSE_NIL(cls, name, argument)                                                          \
    static const bool QV_REFUSE_NIL_JOIN(qv_refuse_nil_, __LINE__) [[maybe_unused]] =               \
        ::Quorvane::ScriptGuard::RefuseNil(#cls, #name, argument);
// Class:Name (every overload) hands the script a reference of its own to the
// object it returns first, which the script gives back with Release.
#define QV_HANDS_REFERENCE(cls, name)                                                               \
    static const bool QV_REFUSE_NIL_JOIN(qv_hands_reference_, __LINE__) [[maybe_unused]] =         \
        ::Quorvane::ScriptGuard::HandsReference(#cls, #name);

#define tolua_function(L, name, f) ::Quorvane::ScriptGuard::Function<f>(L, name)
#define tolua_variable(L, name, get, set) ::Quorvane::ScriptGuard::Variable<get, set>(L, name)
#define tolua_cclass(L, lname, name, base, col) ::Quorvane::ScriptGuard::Class<col>(L, lname, name, base)
#define tolua_open(L) ::Quorvane::ScriptGuard::Open(L)
#define tolua_beginmodule(L, name) ::Quorvane::ScriptGuard::BeginModule(L, name)
#define tolua_endmodule(L) ::Quorvane::ScriptGuard::EndModule(L)
#define tolua_pushusertype(L, value, type) ::Quorvane::ScriptGuard::PushUserType(L, value, type)
#define tolua_pushusertype_and_takeownership(L, value, type) \
    ::Quorvane::ScriptGuard::PushUserTypeAndTakeOwnership(L, value, type)
#undef Mtolua_new
#define Mtolua_new(EXP) ::Quorvane::ScriptGuard::Fresh(new EXP)
#define tolua_register_gc(L, index) ::Quorvane::ScriptGuard::RegisterGc(L, index)
#define tolua_error(L, message, error) ::Quorvane::ScriptGuard::Error(L, message, error)
#define tolua_isvaluenil(L, index, error) ::Quorvane::ScriptGuard::IsValueNil(L, index, error)
#define tolua_isusertype(L, index, type, def, error) ::Quorvane::ScriptGuard::IsUserType(L, index, type, def, error)
#define tolua_tonumber(L, index, def) (::Quorvane::ScriptNumber{(tolua_tonumber)(L, index, def)})
#define tolua_tostring(L, index, def) ::Quorvane::ScriptGuard::ToString(L, index, def)
#define tolua_tocppstring(L, index, def) ::Quorvane::ScriptGuard::ToCppString(L, index, def)
