#pragma once

#include "foundation/ObjectWatch.h"

#include <string>

struct lua_State;
struct lua_Debug;

namespace Quorvane
{
    class AABB;
    class Client;
    class Mat3;
    class Mat4;
    class Object;
    class Vec2;
    class Vec3;
    class Vec4;

    // The engine's one Lua 5.1 state and the functions through which the engine
    // runs scripts and calls script functions. Static functions only.
    //
    // Calling a script function by name (the call protocol):
    //   int s = Interpreter::GetStackSize();
    //   Interpreter::GetGlobal("LuaErrorHandler");
    //   int h = Interpreter::GetStackSize();
    //   Interpreter::GetGlobal(name);              // or the object's script table and its field
    //   if (Interpreter::IsFunction(-1))
    //   {
    //       ... push the arguments ...
    //       Outcome o = Interpreter::Call(guard, count, 0, -(Interpreter::GetStackSize() - h + 1));
    //   }
    //   Interpreter::SetStackSize(s);
    // Between calls the stack holds only the error handler, at index 1.
    class Interpreter
    {
    public:
        // The state; null until the first use.
        static lua_State* L;
        // True while a protected call made by Invoke runs. A runtime error
        // raised then ends the process instead of throwing through Lua.
        static bool invoking;
        // The network client of the remote script debugger; made by Reset.
        static Client* debugger;

        // Step modes: stop at the next line event, at the next return, or at
        // the next call.
        static constexpr int StepLine = 1;
        static constexpr int StepReturn = 2;
        static constexpr int StepCall = 3;

        // Debugger message ids. DebugStack goes to the debugger (the stack
        // text and its zero byte); the others come from it.
        static constexpr int DebugStack = -101;
        static constexpr int DebugContinue = -104;
        static constexpr int DebugStepLine = -105;
        static constexpr int DebugStepCall = -106;
        static constexpr int DebugStepReturn = -107;
        // int32 count, then per entry: int32 action (1 adds, anything else
        // removes), the file key ending with a zero byte, int32 0-based line.
        static constexpr int DebugSetBreakpoints = -111;
        static constexpr int DebugPause = -112;

        // State and execution -------------------------------------------------

        // Closes the old state and builds a new one: the standard libraries,
        // tolua++ and the engine's script interface, the tables
        // "componenttable", "scriptbasetable" and "entityscripttable", then
        // "Scripts/Error.lua", whose "LuaErrorHandler" stays at stack index 1.
        // The standard loaders (loadstring, load, loadfile and the script
        // file searcher of package.loaders) are replaced by ones that take
        // source only and read files through the engine's file system.
        static void Reset();
        // Runs a script file (source only). False when it cannot be read, does
        // not compile or fails while running; the error line is printed.
        static bool ExecuteFile(const std::string& path);
        // Runs a script text with the empty chunk name, like ExecuteFile.
        static bool ExecuteString(const std::string& text);
        // Only compiles the text; prints "Lua:" and the compiler's message
        // when it does not compile.
        static bool EvaluateString(const std::string& text);
        // Compiles the file's text; false without a message when it cannot
        // be opened.
        static bool EvaluateFile(const std::string& path);
        // Protected call of the function below the top argcount values.
        // handlerindex: 0 for none, an absolute index above 0 (which must hold
        // a function), or an index counted from the top below 0. An error is
        // printed (ReportError) and gives false. Calls nest.
        static bool Invoke(int argcount = 0, int resultcount = 0, int handlerindex = 0);
        // Invoke for a call from the engine into a script function, under the
        // caller's guard over the objects it works on (see ObjectWatch.h):
        // the answer says whether they survived the function. Every engine
        // callback into a script comes through here.
        // succeeded (when given) answers what Invoke answers.
        static Outcome Call(const CallGuard& guard, int argcount, int resultcount, int handlerindex,
                            bool* succeeded = nullptr)
        {
            const bool ok = Invoke(argcount, resultcount, handlerindex);
            if (succeeded) *succeeded = ok;
            return guard.After(true);
        }
        // A full garbage collection of the state, when there is one.
        static void CollectGarbage();
        // Asserts that the stack bottom holds a function and returns minus
        // the stack size (the bottom's index counted from the top).
        static int CheckError();
        // Prints the error value on top of the stack as one line:
        // "Lua Error: " and its lines, trimmed, joined with "|". A value that
        // is neither a string nor a number is reported through tostring. The
        // value is left on the stack.
        static void ReportError();
        // The state's panic function: an error outside every protected call.
        // Reports "Lua panic triggered." and ends the process.
        static int PanicCallback(lua_State* state);
        // True for the names the debugger's globals list leaves out: the
        // engine's own table and class names and every global that existed
        // right after the libraries and the script interface were opened.
        static bool IsProtectedGlobal(const std::string& name);

        // Stack functions -----------------------------------------------------
        // Indices are Lua stack indices; negative ones count from the top.

        // Number of values on the stack; creates the state when there is none.
        static int GetStackSize();
        // Removes values down to size; "Stack size error." when the stack is
        // smaller than size.
        static void SetStackSize(int size);
        static void Pop(int count = 1);
        static void PushValue(int index);
        static void Remove(int index);
        static void NewTable();
        // Pops a key and pushes t[key] of the table at index.
        static void GetTable(int index = -2);
        // Pops a value and a key and sets t[key] = value in the table at index.
        static void SetTable(int index = -3);
        static void GetField(const std::string& name, int index = -1);
        // Pops the top value into t[name] of the table at index.
        static void SetField(const std::string& name, int index = -2);
        static void GetGlobal(const std::string& name);
        static void SetGlobal(const std::string& name);
        static void PushNull();
        static void PushBool(bool value);
        static void PushFloat(float value);
        // Pushes the integer exactly.
        static void PushInt(int value);
        static void PushString(const std::string& text);
        // Pushes the pointer as a light userdata.
        static void PushCObject(void* pointer);
        // Pushes the object with its PushToScript(false); nil for null.
        static void PushObject(Object* object);
        // Push a new heap copy of the value, owned by the script side: its
        // garbage collection deletes the copy.
        static void PushVec2(const Vec2& value);
        static void PushVec3(const Vec3& value);
        static void PushVec4(const Vec4& value);
        static void PushMat3(const Mat3& value);
        static void PushMat4(const Mat4& value);
        static void PushAABB(const AABB& value);
        // True for a string or a number.
        static bool IsString(int index = -1);
        // True for any userdata, full or light.
        static bool IsObject(int index = -1);
        static bool IsBool(int index = -1);
        static bool IsFunction(int index = -1);
        static bool IsTable(int index = -1);
        // The string (or number as text) at index; a runtime error
        // "Lua index <index> is not a string." for any other value.
        static std::string ToString(int index = -1);
        // False for an absent value, nil or false; true otherwise.
        static bool ToBool(int index = -1);
        // The pointer held by a typed value; null for anything else.
        static Object* ToObject(int index = -1);

        // The text of a value as the debugger shows it. Tables are expanded
        // depth levels deep ("{}" at depth 0); strings are quoted when quote
        // is set; engine objects give their address (depth 0) or their Debug
        // text.
        static std::string ValueToText(int index, int depth = 1, bool quote = false);

        // Remote script debugger ----------------------------------------------
        // A debugging front end listens as a server; the engine connects as a
        // client, sends the stack text whenever it stops and waits for
        // continue, step and breakpoint commands.

        // Connects to the debugger and waits for the connection; timeout in
        // milliseconds, 0 or less waits without limit. Creates the state when
        // there is none. An attempt that times out is abandoned.
        static bool Connect(const std::string& host = "127.0.0.1", int port = 7777, int timeout = 5000);
        // Called when the debugger lets execution continue, to bring the game
        // back to the front. The window layer installs it; null does nothing.
        using ActivateFunction = void (*)();
        static void SetActivateFunction(ActivateFunction function);
        // Ends the connection gracefully, forcibly after the timeout (then
        // false). True at once when nothing is connected.
        static bool Disconnect(int timeout = 5000);
        static bool IsConnected();
        // Starts connecting again to the address of the last Connect without
        // waiting; the connection comes up when the debug hook next polls.
        // True when the client accepted the request.
        static bool Reconnect();
        // The debug hook for call, return and line events: stops after steps
        // and at breakpoints, and polls the debugger at most every 200 ms.
        static void DebugHook(lua_State* state, lua_Debug* info);
        // Polls and handles debugger commands with the game clock paused.
        // With wait it returns on a command that lets execution go on (or at
        // once when nothing is connected); without wait it returns as soon as
        // no message is pending.
        static void DebuggerLoop(bool wait);
        // The stack text: every call level, outermost first and nested one
        // tab deeper each, with its locals, then the globals that are neither
        // functions nor protected names.
        static std::string DumpStack();
        // The number of active call levels.
        static int CountStackLevels();
        // Breakpoints: a 0-based line and a script's key, the real path
        // lower-cased with "/" separators. Paths given in any case and with
        // either separator are turned into that key.
        static void AddBreakpoint(const std::string& file, int line);
        static void RemoveBreakpoint(const std::string& file, int line);
        // Whether a breakpoint holds for the script's chunk name (its real
        // path) and the script library's 1-based line.
        static bool HasBreakpoint(const std::string& source, int line);
        // Reads pairs of lines: a script path, then a comma-separated list of
        // 0-based line numbers, each read by String::Int (decimal, or
        // hexadecimal with "0x"; an empty or non-numeric piece is line 0).
        // False only when the file cannot be read.
        static bool LoadBreakpoints(const std::string& path);

    private:
        // Forgets the connection state; the state and its client are being
        // rebuilt. Breakpoints stay.
        static void ClearDebuggerSession();
        // Installs the debug hook on the main thread and on every coroutine
        // while it has work (a debugger connected or reconnecting,
        // breakpoints set, a step pending) and removes it when it has none,
        // so that scripts then run without any hook.
        static void UpdateDebugHook();
        // Replaces coroutine.create and coroutine.wrap of a new state with
        // versions that note each coroutine (weakly), so the hook can be put
        // on coroutines made before it was needed.
        static void TrackCoroutines(lua_State* state);
        struct HookUpdate;
        // A script is entered from the engine: the hook reads the clock on
        // its next event, so a command that came while no script ran (a
        // breakpoint set between two short scripts) is seen before the
        // script's first line.
        static void NoteEngineCall();
        // Sends the stack text of the given thread and waits for a command.
        static void SendStackAndWait(lua_State* thread);
    };

    // The engine's replacements of the script globals "dofile" and "require".
    // dofile runs a script file; a relative path is taken from the working
    // folder, whichever script calls.
    bool dofile(const std::string& path);
    // Runs a script file once: the lower-cased real path is the key of the
    // files already run. A file that cannot be read or fails is not
    // remembered, so a later require tries again.
    bool require(const std::string& path);
}
