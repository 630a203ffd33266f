/*
 * Checks a script's stack call against the frame of that call, then passes it to the function of
 * the same name in Interpreter. Frame tests the calling thread and gives the frame's size;
 * CheckIndex tests an index against that size. Both leave by raising a script error on failure, so
 * the forwarding line runs only after the checks have passed. The interpreter functions take no
 * lua_State, so the thread check has to come first. Reset and Connect do not look at the frame.
 */
#include "scriptapi/scripting/InterpreterFrame.h"

#include "foundation/String.h"
#include "scriptapi/scripting/ArgumentError.h"
#include "scripting/Interpreter.h"

#include "lua.hpp"

namespace Quorvane
{
    namespace
    {
        // The size of the calling script's frame. A call from a coroutine
        // (or from a state that is not the engine's) is refused: the
        // interpreter's functions would work on the main thread's stack,
        // whose top frame belongs to whatever resumed the coroutine.
        int Frame(lua_State* L, const char* function)
        {
            // The forwarded calls use Interpreter::L, so the size returned describes their stack
            // only when L is that same thread. lua_gettop counts from the base of the current
            // call: Interpreter:Pop(1) gives 2, the class table and the count.
            if (L != Interpreter::L)
                ScriptError(L, std::string("Interpreter:") + function +
                                   " works on the main script thread and cannot be called from a coroutine.");
            return lua_gettop(L);
        }

        std::string Number(int value) { return String::FormatNumber(value); }

        // Checks an index of a value that has at least `above` values of
        // the frame over it (the key and the value of a table assignment).
        void CheckIndex(lua_State* L, const char* function, int argument, int index, int above = 0)
        {
            int size = Frame(L, function);
            int highest = size - above;
            // With a frame of 4 and above = 2, highest is 2: index -1 becomes 4 - 1 + 1 = 4 and is
            // refused, while -3 becomes 2 and passes. Pseudo-indices such as LUA_REGISTRYINDEX
            // resolve far below 1 and are refused too.
            int absolute = index < 0 ? size + index + 1 : index;
            if (index != 0 && absolute >= 1 && absolute <= highest) return;
            // The same numbers give "1 to 2 or -4 to -3". With highest below 1 no index can be
            // right, so the text tells the frame's size instead.
            std::string expected =
                highest >= 1 ? "stack index 1 to " + Number(highest) + " or " + Number(-size) + " to " + Number(-above - 1)
                             : "stack index (the frame holds " + Number(size) + (size == 1 ? " value)" : " values)");
            ScriptArgumentError(L, function, argument, expected);
        }
    }

    void InterpreterFrame::Reset(lua_State* L)
    {
        ScriptError(L, "The script state cannot be reset from a script.");
    }

    void InterpreterFrame::Pop(lua_State* L, int count)
    {
        int size = Frame(L, "Pop");
        // A count equal to the size is allowed and covers the whole frame, the class table and the
        // count's own slot included.
        if (count < 0 || count > size) ScriptArgumentError(L, "Pop", 2, "count from 0 to " + Number(size));
        Interpreter::Pop(count);
    }

    void InterpreterFrame::PushValue(lua_State* L, int index)
    {
        CheckIndex(L, "PushValue", 2, index);
        Interpreter::PushValue(index);
    }

    void InterpreterFrame::Remove(lua_State* L, int index)
    {
        CheckIndex(L, "Remove", 2, index);
        Interpreter::Remove(index);
    }

    int InterpreterFrame::GetStackSize(lua_State* L)
    {
        Frame(L, "GetStackSize");
        return Interpreter::GetStackSize();
    }

    void InterpreterFrame::PushFloat(lua_State* L, float value)
    {
        // Without this check a push from a coroutine would land on the main thread's stack, not on
        // the coroutine's own.
        Frame(L, "PushFloat");
        Interpreter::PushFloat(value);
    }

    void InterpreterFrame::PushInt(lua_State* L, int value)
    {
        Frame(L, "PushInt");
        Interpreter::PushInt(value);
    }

    void InterpreterFrame::SetStackSize(lua_State* L, int size)
    {
        Frame(L, "SetStackSize");
        // A size above the frame is the interpreter's own "Stack size error.".
        if (size < 0) ScriptArgumentError(L, "SetStackSize", 2, "size of 0 or more");
        Interpreter::SetStackSize(size);
    }

    bool InterpreterFrame::Invoke(lua_State* L, int nargs, int nresults, int errfunc)
    {
        // One value of the frame has to be the function, hence the limit of size - 1: a frame of 4
        // takes at most 3 arguments, with the function then at index 1.
        int size = Frame(L, "Invoke");
        // The function called sits below its arguments, inside the frame.
        if (nargs < 0 || nargs > size - 1)
            ScriptArgumentError(L, "Invoke", 2, "argument count from 0 to " + Number(size - 1));
        if (nresults < LUA_MULTRET) ScriptArgumentError(L, "Invoke", 3, "result count of -1 or more");
        // False means the call failed and ReportError printed it; the error text then lies where
        // the function and its arguments were. errfunc is tested in there: a handler other than 0
        // must lie below the function.
        return Interpreter::Invoke(nargs, nresults, errfunc);
    }

    void InterpreterFrame::GetField(lua_State* L, const std::string& name, int index)
    {
        CheckIndex(L, "GetField", 3, index);
        Interpreter::GetField(name, index);
    }

    void InterpreterFrame::SetField(lua_State* L, const std::string& name, int index)
    {
        // The index is argument 3 because the name comes before it. The top value is the one to
        // store, so in a frame of 4 index -1 is refused and -2 passes.
        CheckIndex(L, "SetField", 3, index, 1);
        Interpreter::SetField(name, index);
    }

    void InterpreterFrame::SetTable(lua_State* L, int index)
    {
        // Key and value are the top two values, so the table must lie below both, at -3 or lower.
        CheckIndex(L, "SetTable", 2, index, 2);
        Interpreter::SetTable(index);
    }

    void InterpreterFrame::GetTable(lua_State* L, int index)
    {
        CheckIndex(L, "GetTable", 2, index, 1);
        Interpreter::GetTable(index);
    }

    void InterpreterFrame::GetGlobal(lua_State* L, const std::string& name)
    {
        Frame(L, "GetGlobal");
        Interpreter::GetGlobal(name);
    }

    void InterpreterFrame::PushString(lua_State* L, const std::string& text)
    {
        Frame(L, "PushString");
        Interpreter::PushString(text);
    }

    bool InterpreterFrame::IsString(lua_State* L, int index)
    {
        Frame(L, "IsString");
        return Interpreter::IsString(index);
    }

    std::string InterpreterFrame::ToString(lua_State* L, int index)
    {
        // A value outside the frame is no string of the frame either.
        CheckIndex(L, "ToString", 2, index);
        return Interpreter::ToString(index);
    }

    void InterpreterFrame::PushObject(lua_State* L, Object* object)
    {
        Frame(L, "PushObject");
        Interpreter::PushObject(object);
    }

    void InterpreterFrame::PushCObject(lua_State* L, Object* object)
    {
        Frame(L, "PushCObject");
        Interpreter::PushCObject(object);
    }

    bool InterpreterFrame::IsObject(lua_State* L, int index)
    {
        Frame(L, "IsObject");
        return Interpreter::IsObject(index);
    }

    Object* InterpreterFrame::ToObject(lua_State* L, int index)
    {
        Frame(L, "ToObject");
        return Interpreter::ToObject(index);
    }

    void InterpreterFrame::SetGlobal(lua_State* L, const std::string& name)
    {
        Frame(L, "SetGlobal");
        Interpreter::SetGlobal(name);
    }

    bool InterpreterFrame::IsFunction(lua_State* L, int index)
    {
        Frame(L, "IsFunction");
        return Interpreter::IsFunction(index);
    }

    bool InterpreterFrame::IsTable(lua_State* L, int index)
    {
        Frame(L, "IsTable");
        return Interpreter::IsTable(index);
    }

    bool InterpreterFrame::IsBool(lua_State* L, int index)
    {
        Frame(L, "IsBool");
        return Interpreter::IsBool(index);
    }

    bool InterpreterFrame::ToBool(lua_State* L, int index)
    {
        Frame(L, "ToBool");
        return Interpreter::ToBool(index);
    }

    void InterpreterFrame::NewTable(lua_State* L)
    {
        Frame(L, "NewTable");
        Interpreter::NewTable();
    }

    void InterpreterFrame::PushVec2(lua_State* L, const Vec2& value)
    {
        Frame(L, "PushVec2");
        Interpreter::PushVec2(value);
    }

    void InterpreterFrame::PushVec3(lua_State* L, const Vec3& value)
    {
        Frame(L, "PushVec3");
        Interpreter::PushVec3(value);
    }

    void InterpreterFrame::PushVec4(lua_State* L, const Vec4& value)
    {
        Frame(L, "PushVec4");
        Interpreter::PushVec4(value);
    }

    void InterpreterFrame::PushMat3(lua_State* L, const Mat3& value)
    {
        Frame(L, "PushMat3");
        Interpreter::PushMat3(value);
    }

    void InterpreterFrame::PushMat4(lua_State* L, const Mat4& value)
    {
        Frame(L, "PushMat4");
        Interpreter::PushMat4(value);
    }

    void InterpreterFrame::PushAABB(lua_State* L, const AABB& value)
    {
        Frame(L, "PushAABB");
        Interpreter::PushAABB(value);
    }

    void InterpreterFrame::PushBool(lua_State* L, bool value)
    {
        Frame(L, "PushBool");
        Interpreter::PushBool(value);
    }

    void InterpreterFrame::PushNull(lua_State* L)
    {
        Frame(L, "PushNull");
        Interpreter::PushNull();
    }

    bool InterpreterFrame::Connect()
    {
        // The arguments are constants, so a script cannot choose another host or port.
        return Interpreter::Connect("localhost", 7777, 5000);
    }

    void InterpreterFrame::CheckError(lua_State* L)
    {
        Frame(L, "CheckError");
        Interpreter::CheckError();
    }
}
