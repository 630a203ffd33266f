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
// - A cleared value passed where the engine needs a value object fails the
//   argument test, and functions may refuse nil for object arguments
//   (QV_REFUSE_NIL) with the test's own "argument #N" text.

#include "tolua++.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

namespace Quorvane
{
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
        // tables are reachable from scripts); a value member it hands out
        // keeps its owner (the value at index 1) alive.
        template <lua_CFunction F>
        static int GuardedGetter(lua_State* L)
        {
            CheckAccessorSelf(L, Accessor<F>::type, Accessor<F>::name);
            int count = Call(L, F);
            if (count == 1) KeepOwner(L);
            return count;
        }

        template <lua_CFunction F>
        static int GuardedSetter(lua_State* L)
        {
            CheckAccessorSelf(L, Accessor<F>::type, Accessor<F>::name);
            return Call(L, F);
        }

        // A collector acts only on a value the collector owns (it is also
        // reachable from scripts, which could hand it a member of another
        // object or an engine object).
        template <lua_CFunction F>
        static int GuardedCollector(lua_State* L)
        {
            return IsCollectable(L) ? Call(L, F) : 0;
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

        template <auto F>
        static constexpr lua_CFunction GuardCollector()
        {
            if constexpr (std::is_same_v<decltype(F), lua_CFunction>)
                return F ? &GuardedCollector<F> : nullptr;
            else
                return nullptr;
        }

        template <auto F>
        static void Function(lua_State* L, const char* name)
        {
            if constexpr (std::is_same_v<decltype(F), lua_CFunction>)
                Refusals<F>::mask = RefusalsOf(name);
            (tolua_function)(L, name, Guard<F>());
        }

        // Arguments (2 and up) of Class:Name that refuse nil and cleared
        // values; registered by QV_REFUSE_NIL lines of the package files.
        static bool RefuseNil(const char* className, const char* name, int argument);
        static unsigned RefusalsOf(const char* name);

        // tolua_open, then the runtime's checked "takeownership" and "cast",
        // and the type names that no declaration of the package uses.
        static void Open(lua_State* L);
        static void BeginModule(lua_State* L, const char* name);
        static void EndModule(lua_State* L);
        // tolua_cclass, and a collector that releases the object for classes
        // derived from Object that bring none of their own.
        static void Class(lua_State* L, const char* lname, const char* name, const char* base, lua_CFunction collector);
        static void PushUserType(lua_State* L, void* value, const char* type);
        static void PushUserTypeAndTakeOwnership(lua_State* L, void* value, const char* type);

        // tolua_error with its texts, thrown instead of jumping.
        [[noreturn]] static void Error(lua_State* L, const char* message, tolua_Error* error);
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

    private:
        // The object made by the running wrapper's last Mtolua_new, until it
        // is pushed.
        static void* fresh;
        // A fresh value pushed and not yet owned, and its stack index.
        static void* pending;
        static int pendingIndex;
        static void KeepUnowned(lua_State* L);
        // The class whose table is being registered (kept for the lifetime
        // of the program), or null outside a class.
        static const char* CurrentClass();
        static void CheckAccessorSelf(lua_State* L, const char* type, const char* name);
        static void KeepOwner(lua_State* L);
    };
}

#define QV_REFUSE_NIL_JOIN2(a, b) a##b
#define QV_REFUSE_NIL_JOIN(a, b) QV_REFUSE_NIL_JOIN2(a, b)
// Argument N of Class:Name (counting self or the class table as 1) must be an
// object: nil and cleared values fail its test.
#define QV_REFUSE_NIL(cls, name, argument)                                                          \
    static const bool QV_REFUSE_NIL_JOIN(qv_refuse_nil_, __LINE__) [[maybe_unused]] =               \
        ::Quorvane::ScriptGuard::RefuseNil(#cls, #name, argument);

#define tolua_function(L, name, f) ::Quorvane::ScriptGuard::Function<f>(L, name)
#define tolua_variable(L, name, get, set) ::Quorvane::ScriptGuard::Variable<get, set>(L, name)
#define tolua_cclass(L, lname, name, base, col) \
    ::Quorvane::ScriptGuard::Class(L, lname, name, base, ::Quorvane::ScriptGuard::GuardCollector<col>())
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
