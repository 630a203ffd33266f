// The remote script debugger: the connection to the front end, the debug
// hook with its steps and breakpoints, the loop that serves the front end
// while a script stands still, and the stack text.
//
// Everything a front end sends is checked before use: a message it should not
// send is ignored, a malformed breakpoint list is ignored with a log line, and
// no message can make the engine recurse, wait forever on a closed connection
// or read outside a payload.

#include "scripting/Interpreter.h"

#include "foundation/Bank.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "foundation/Time.h"
#include "network/Client.h"
#include "network/Message.h"
#include "network/NetworkAddress.h"

#include "lua.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace Quorvane
{
    Client* Interpreter::debugger = nullptr;

    namespace
    {
        using MessagePtr = std::unique_ptr<Message>;

        Interpreter::ActivateFunction& ActivateHook()
        {
            static Interpreter::ActivateFunction function = nullptr;
            return function;
        }

        // How often the hook looks for debugger messages while scripts run.
        constexpr int PollInterval = 200;
        // The hook reads the clock once every so many events, not on each:
        // the number doubles (up to this limit) while reads come less than a
        // quarter poll interval apart, and drops back when events come slowly.
        // Every call from the engine into a script reads it on its first
        // event, whatever the count, so time spent outside scripts is seen.
        constexpr int MaxClockStride = 1 << 16;
        const int HookMask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;
        // The stack text shows at most this many levels, the innermost ones:
        // each level is nested one tab deeper, so the text of a very deep
        // stack would grow with the square of its depth.
        constexpr int MaxDumpLevels = 200;

        struct DebuggerState
        {
            bool connected = false;
            // Reconnect asked the client to connect; the -1 message is awaited
            // by the polls.
            bool reconnecting = false;
            int stepMode = 0;
            int lastPoll = 0;
            // 0-based line -> keys of the scripts with a breakpoint there.
            std::map<int, std::set<std::string>> breakpoints;
            NetworkAddress address;
            // Messages taken from the client before their loop runs (the one
            // that may come with the flush after connecting).
            std::deque<MessagePtr> pending;
            // A stop is being served; a second one (a runtime error raised
            // while the stack text is built) does not nest.
            bool stopping = false;
            // The Lua thread a stop happened in; the stack text describes it.
            lua_State* thread = nullptr;
            // The state whose threads carry the hook now (null: none does).
            lua_State* hooked = nullptr;
            // Events left before the hook next reads the clock, the number
            // it starts from after a read, and the time of that read.
            int clockCountdown = 1;
            int clockStride = 1;
            int lastClock = 0;
            // The breakpoint key of the last chunk that was asked about: the
            // script library's interned chunk name, its text and its key.
            const char* keySource = nullptr;
            std::string keySourceText;
            std::string key;
        };

        // Deliberately leaked, like the interpreter's state.
        DebuggerState& GetDebugger()
        {
            static DebuggerState* state = new DebuggerState;
            return *state;
        }

        // Lower case with "/" separators: chunk names are real paths, and a
        // front end may write a path in any case and with either separator.
        std::string BreakpointKey(const std::string& path)
        {
            std::string key = String::Lower(path);
            std::replace(key.begin(), key.end(), '\\', '/');
            return key;
        }

        // The key of a chunk name, worked out once per chunk: the hook asks
        // for it on every line event that matches a breakpoint's line.
        const std::string& ChunkKey(const char* source)
        {
            DebuggerState& d = GetDebugger();
            if (source != d.keySource || d.keySourceText != source)
            {
                d.keySource = source;
                d.keySourceText = source;
                d.key = BreakpointKey(d.keySourceText);
            }
            return d.key;
        }

        // Registry slot of the weak table of coroutines made by scripts.
        char coroutinesKey;

        void NoteCoroutine(lua_State* state, int index)
        {
            index = index < 0 ? lua_gettop(state) + index + 1 : index;
            lua_pushlightuserdata(state, &coroutinesKey);
            lua_rawget(state, LUA_REGISTRYINDEX);
            if (lua_istable(state, -1))
            {
                lua_pushvalue(state, index);
                lua_pushboolean(state, 1);
                lua_rawset(state, -3);
            }
            lua_pop(state, 1);
        }

        // coroutine.create: the library's checks and result, and the new
        // coroutine noted.
        int CreateCoroutine(lua_State* state)
        {
            luaL_argcheck(state, lua_isfunction(state, 1) && !lua_iscfunction(state, 1), 1, "Lua function expected");
            lua_State* coroutine = lua_newthread(state);
            lua_pushvalue(state, 1);
            lua_xmove(state, coroutine, 1);
            NoteCoroutine(state, -1);
            return 1;
        }

        // coroutine.wrap: the library's own function (upvalue 1) makes the
        // wrapper, whose first upvalue is the coroutine.
        int WrapCoroutine(lua_State* state)
        {
            luaL_argcheck(state, lua_isfunction(state, 1) && !lua_iscfunction(state, 1), 1, "Lua function expected");
            lua_settop(state, 1);
            lua_pushvalue(state, lua_upvalueindex(1));
            lua_pushvalue(state, 1);
            lua_call(state, 1, 1);
            if (lua_getupvalue(state, -1, 1))
            {
                if (lua_isthread(state, -1)) NoteCoroutine(state, -1);
                lua_pop(state, 1);
            }
            return 1;
        }

        // The next message: one kept back, else one from the client. A
        // failure inside the network layer is reported and gives none.
        MessagePtr TakeMessage()
        {
            DebuggerState& d = GetDebugger();
            if (!d.pending.empty())
            {
                MessagePtr message = std::move(d.pending.front());
                d.pending.pop_front();
                return message;
            }
            if (!Interpreter::debugger) return nullptr;
            try
            {
                return MessagePtr(Interpreter::debugger->Update(0));
            }
            catch (const std::exception& error)
            {
                Print(std::string("Error: Debugger connection failed: ") + error.what());
                return nullptr;
            }
        }

        // Services the client once more right after a connection came up, so
        // that its acknowledgement leaves now and the front end sees the
        // connection at once. A message that arrives meanwhile is kept.
        void FlushAfterConnect()
        {
            if (!Interpreter::debugger) return;
            try
            {
                if (Message* message = Interpreter::debugger->Update(0))
                    GetDebugger().pending.push_back(MessagePtr(message));
            }
            catch (const std::exception& error)
            {
                Print(std::string("Error: Debugger connection failed: ") + error.what());
            }
        }

        // Reads a little-endian int32 at pos, advancing it; false past the end.
        bool ReadInt32(const unsigned char* bytes, size_t size, size_t& pos, int& value)
        {
            if (size - pos < 4) return false;
            uint32_t v = static_cast<uint32_t>(bytes[pos]) | static_cast<uint32_t>(bytes[pos + 1]) << 8 |
                         static_cast<uint32_t>(bytes[pos + 2]) << 16 | static_cast<uint32_t>(bytes[pos + 3]) << 24;
            std::memcpy(&value, &v, sizeof(value));
            pos += 4;
            return true;
        }

        struct BreakpointChange
        {
            int action;
            std::string file;
            int line;
        };

        // A breakpoint list from the front end. The whole list is checked
        // before any change is made: a missing, short or malformed payload
        // changes nothing.
        void ApplyBreakpoints(Bank* data)
        {
            const unsigned char* bytes = data ? data->GetData() : nullptr;
            int total = data ? data->GetSize() : 0;
            if (!bytes || total <= 0)
            {
                Print("Error: Ignored a breakpoint message without a breakpoint list.");
                return;
            }
            size_t size = static_cast<size_t>(total);
            size_t pos = 0;
            int count = 0;
            std::vector<BreakpointChange> changes;
            bool valid = ReadInt32(bytes, size, pos, count) && count >= 0;
            for (int i = 0; valid && i < count; ++i)
            {
                BreakpointChange change;
                valid = ReadInt32(bytes, size, pos, change.action);
                if (!valid) break;
                const void* end = std::memchr(bytes + pos, 0, size - pos);
                valid = end != nullptr;
                if (!valid) break;
                size_t length = static_cast<size_t>(static_cast<const unsigned char*>(end) - (bytes + pos));
                change.file.assign(reinterpret_cast<const char*>(bytes + pos), length);
                pos += length + 1;
                valid = ReadInt32(bytes, size, pos, change.line);
                if (valid) changes.push_back(std::move(change));
            }
            if (!valid || pos != size)
            {
                Print("Error: Ignored a malformed breakpoint message.");
                return;
            }
            for (const BreakpointChange& change : changes)
            {
                if (change.action == 1)
                    Interpreter::AddBreakpoint(change.file, change.line);
                else
                    Interpreter::RemoveBreakpoint(change.file, change.line);
            }
        }

        // Leaves the game clock as it was found when the loop ends, however
        // it ends.
        class ClockPause
        {
        public:
            ClockPause() : wasPaused(Time::IsPaused()) { Time::Pause(); }
            ~ClockPause()
            {
                if (!wasPaused) Time::Resume();
            }
            ClockPause(const ClockPause&) = delete;
            ClockPause& operator=(const ClockPause&) = delete;

        private:
            bool wasPaused;
        };

        class StopScope
        {
        public:
            explicit StopScope(lua_State* thread)
            {
                DebuggerState& d = GetDebugger();
                d.stopping = true;
                d.thread = thread;
            }
            ~StopScope()
            {
                DebuggerState& d = GetDebugger();
                d.stopping = false;
                d.thread = nullptr;
            }
            StopScope(const StopScope&) = delete;
            StopScope& operator=(const StopScope&) = delete;
        };

        // While Reconnect's attempt is pending: takes the messages there are
        // and notes the connection when it comes up.
        void PollReconnect()
        {
            DebuggerState& d = GetDebugger();
            while (MessagePtr message = TakeMessage())
            {
                if (message->id == Message::Connect)
                {
                    d.reconnecting = false;
                    d.connected = true;
                    FlushAfterConnect();
                    return;
                }
                if (message->id == Message::Disconnect)
                {
                    d.reconnecting = false;
                    return;
                }
            }
        }

        std::string Text(const char* text) { return text ? text : ""; }

        // The thread whose levels the stack text describes.
        lua_State* StackThread()
        {
            lua_State* thread = GetDebugger().thread;
            return thread ? thread : Interpreter::L;
        }
    }

    // Brings the hook up to date however the function it guards ends.
    struct Interpreter::HookUpdate
    {
        HookUpdate() = default;
        ~HookUpdate() { Interpreter::UpdateDebugHook(); }
        HookUpdate(const HookUpdate&) = delete;
        HookUpdate& operator=(const HookUpdate&) = delete;
    };

    void Interpreter::ClearDebuggerSession()
    {
        DebuggerState& d = GetDebugger();
        d.connected = false;
        d.reconnecting = false;
        d.pending.clear();
        UpdateDebugHook();
    }

    bool Interpreter::Connect(const std::string& host, int port, int timeout)
    {
        HookUpdate update;
        DebuggerState& d = GetDebugger();
        d.lastPoll = Time::Millisecs();
        if (!L) Reset();
        if (!debugger) return false;

        d.address = NetworkAddress(host, static_cast<uint16_t>(port));
        // The client drops any earlier connection.
        d.connected = false;
        d.reconnecting = false;
        d.pending.clear();
        if (!debugger->Connect(d.address)) return false;

        int start = Time::Millisecs();
        for (;;)
        {
            if (MessagePtr message = TakeMessage())
            {
                if (message->id == Message::Connect)
                {
                    d.connected = true;
                    FlushAfterConnect();
                    return true;
                }
                continue;
            }
            if (timeout > 0 && Time::Millisecs() - start > timeout)
            {
                // Nobody would ever serve a connection that came up later.
                debugger->Disconnect(true);
                return false;
            }
            Time::Delay(1);
        }
    }

    bool Interpreter::Disconnect(int timeout)
    {
        HookUpdate update;
        DebuggerState& d = GetDebugger();
        if (!d.connected)
        {
            if (d.reconnecting && debugger) debugger->Disconnect(true);
            d.reconnecting = false;
            return true;
        }
        if (!debugger)
        {
            d.connected = false;
            return true;
        }
        debugger->Disconnect(false);
        int start = Time::Millisecs();
        for (;;)
        {
            if (MessagePtr message = TakeMessage())
            {
                if (message->id == Message::Disconnect)
                {
                    d.connected = false;
                    d.pending.clear();
                    return true;
                }
                continue;
            }
            if (timeout > 0 && Time::Millisecs() - start > timeout)
            {
                debugger->Disconnect(true);
                d.connected = false;
                d.pending.clear();
                return false;
            }
            Time::Delay(1);
        }
    }

    bool Interpreter::IsConnected()
    {
        return GetDebugger().connected;
    }

    bool Interpreter::Reconnect()
    {
        HookUpdate update;
        DebuggerState& d = GetDebugger();
        if (!debugger) return false;
        // The client drops the current connection before connecting again.
        d.connected = false;
        d.pending.clear();
        d.reconnecting = debugger->Connect(d.address) != nullptr;
        return d.reconnecting;
    }

    void Interpreter::DebugHook(lua_State* state, lua_Debug* info)
    {
        // Nothing may be thrown through the script library.
        try
        {
            DebuggerState& d = GetDebugger();
            if (!L || !state || !info || d.stopping) return;

            int event = info->event;
            bool stop = false;
            if ((d.stepMode == StepLine && event == LUA_HOOKLINE) ||
                (d.stepMode == StepReturn && (event == LUA_HOOKRET || event == LUA_HOOKTAILRET)) ||
                (d.stepMode == StepCall && event == LUA_HOOKCALL))
            {
                d.stepMode = 0;
                stop = true;
            }
            else if (event == LUA_HOOKLINE && info->currentline > INT_MIN && !d.breakpoints.empty())
            {
                auto found = d.breakpoints.find(info->currentline - 1);
                if (found != d.breakpoints.end() && lua_getinfo(state, "S", info) && info->source)
                    stop = found->second.count(ChunkKey(info->source)) != 0;
            }

            if (stop)
            {
                SendStackAndWait(state);
                UpdateDebugHook();
                return;
            }
            if (--d.clockCountdown > 0) return;
            int now = Time::Millisecs();
            int sinceRead = now - d.lastClock;
            d.lastClock = now;
            if (sinceRead < PollInterval / 4)
                d.clockStride = std::min(d.clockStride * 2, MaxClockStride);
            else if (sinceRead > PollInterval / 2)
                d.clockStride = std::max(d.clockStride / 8, 1);
            d.clockCountdown = d.clockStride;
            if (now - d.lastPoll >= PollInterval)
            {
                d.lastPoll = now;
                DebuggerLoop(false);
                UpdateDebugHook();
            }
        }
        catch (...)
        {
            // A runtime error has printed its line already.
        }
    }

    void Interpreter::NoteEngineCall() { GetDebugger().clockCountdown = 1; }

    void Interpreter::SendStackAndWait(lua_State* thread)
    {
        DebuggerState& d = GetDebugger();
        // A stop has nothing to show to a debugger that is not there, and a
        // second stop while the first is being served would only repeat it.
        if (d.stopping || !d.connected || !debugger || !L) return;
        StopScope scope(thread ? thread : L);
        debugger->Send(DebugStack, DumpStack(), 3, 1);
        DebuggerLoop(true);
    }

    void Interpreter::UpdateDebugHook()
    {
        DebuggerState& d = GetDebugger();
        bool wanted = L && (d.connected || d.reconnecting || d.stepMode != 0 || !d.breakpoints.empty());
        lua_State* target = wanted ? L : nullptr;
        if (d.hooked == target) return;
        // A state that was closed took its threads with it.
        lua_State* state = L;
        d.hooked = target;
        if (!state) return;
        lua_Hook hook = wanted ? &Interpreter::DebugHook : nullptr;
        int mask = wanted ? HookMask : 0;
        if (wanted)
        {
            // The first event reads the clock and polls when it is time.
            d.clockCountdown = 1;
            d.clockStride = 1;
        }
        lua_sethook(state, hook, mask, 0);
        if (!lua_checkstack(state, 4)) return;
        int top = lua_gettop(state);
        lua_pushlightuserdata(state, &coroutinesKey);
        lua_rawget(state, LUA_REGISTRYINDEX);
        if (lua_istable(state, -1))
        {
            lua_pushnil(state);
            while (lua_next(state, -2))
            {
                if (lua_isthread(state, -2)) lua_sethook(lua_tothread(state, -2), hook, mask, 0);
                lua_pop(state, 1);
            }
        }
        lua_settop(state, top);
    }

    void Interpreter::TrackCoroutines(lua_State* state)
    {
        int top = lua_gettop(state);
        lua_pushlightuserdata(state, &coroutinesKey);
        lua_newtable(state);
        lua_newtable(state);
        lua_pushstring(state, "k");
        lua_setfield(state, -2, "__mode");
        lua_setmetatable(state, -2);
        lua_rawset(state, LUA_REGISTRYINDEX);

        lua_getglobal(state, "coroutine");
        if (lua_istable(state, -1))
        {
            lua_pushcfunction(state, &CreateCoroutine);
            lua_setfield(state, -2, "create");
            lua_getfield(state, -1, "wrap");
            if (lua_iscfunction(state, -1))
            {
                lua_pushcclosure(state, &WrapCoroutine, 1);
                lua_setfield(state, -2, "wrap");
            }
        }
        lua_settop(state, top);
    }

    void Interpreter::DebuggerLoop(bool wait)
    {
        HookUpdate update;
        DebuggerState& d = GetDebugger();
        if (!d.connected && d.reconnecting) PollReconnect();
        if (!d.connected || !debugger) return;

        ClockPause pause;
        // Pauses the front end asked for, each waiting for a command of its
        // own before the loop goes on as it was.
        int pauses = 0;
        for (;;)
        {
            MessagePtr message = TakeMessage();
            if (!message)
            {
                if (!wait && pauses == 0) return;
            }
            else
            {
                int step = -1;
                switch (message->id)
                {
                case DebugContinue:
                    if (ActivateHook()) ActivateHook()();
                    step = 0;
                    break;
                case DebugStepLine:
                    step = StepLine;
                    break;
                case DebugStepCall:
                    step = StepCall;
                    break;
                case DebugStepReturn:
                    step = StepReturn;
                    break;
                case Message::Disconnect:
                    // Every wait ends with the connection.
                    d.connected = false;
                    d.pending.clear();
                    return;
                case DebugSetBreakpoints:
                    ApplyBreakpoints(message->data);
                    break;
                case DebugPause:
                    debugger->Send(DebugStack, DumpStack(), 3, 1);
                    ++pauses;
                    break;
                default:
                    break;
                }
                if (step >= 0)
                {
                    d.stepMode = step;
                    if (pauses > 0)
                        --pauses;
                    else
                        return;
                }
            }
            Time::Delay(1);
        }
    }

    int Interpreter::CountStackLevels()
    {
        if (!L) return 0;
        lua_State* thread = StackThread();
        lua_Debug info;
        int count = 0;
        while (lua_getstack(thread, count, &info)) ++count;
        return count;
    }

    std::string Interpreter::DumpStack()
    {
        if (!L) Reset();
        lua_State* thread = StackThread();
        int top = lua_gettop(L);
        int threadTop = lua_gettop(thread);
        int levels = std::min(CountStackLevels(), MaxDumpLevels);

        std::string text;
        std::string indent;
        for (int i = 0; i < levels; ++i)
        {
            int level = levels - 1 - i;
            lua_Debug info;
            if (!lua_getstack(thread, level, &info) || !lua_getinfo(thread, "nSlu", &info))
            {
                // Cannot happen for a counted level; keep the braces matched.
                text += indent + "Level" + String::FormatNumber(level) + " {\n";
                indent += "\t";
                continue;
            }
            text += indent + "Level" + String::FormatNumber(level) + " {\n";
            text += indent + "\tsource: " + Text(info.source) + "\n";
            text += indent + "\tshort_src: " + Text(info.short_src) + "\n";
            text += indent + "\tlinedefined: " + String::FormatNumber(info.linedefined) + "\n";
            text += indent + "\tlastlinedefined: " + String::FormatNumber(info.lastlinedefined) + "\n";
            text += indent + "\twhat: " + Text(info.what) + "\n";
            text += indent + "\tcurrentline: " + String::FormatNumber(info.currentline) + "\n";
            if (info.name) text += indent + "\tname: " + Text(info.name) + "\n";
            text += indent + "\tnamewhat: " + Text(info.namewhat) + "\n";
            text += indent + "\tnups: " + String::FormatNumber(info.nups) + "\n";
            text += indent + "\tlocals {\n";
            for (int n = 1; lua_checkstack(thread, 2) && lua_checkstack(L, 6); ++n)
            {
                const char* name = lua_getlocal(thread, &info, n);
                if (!name) break;
                // The library's temporaries and names the script marks as
                // private stay out.
                if (std::strncmp(name, "(*", 2) == 0 || name[0] == '_')
                {
                    lua_pop(thread, 1);
                    continue;
                }
                std::string local = name;
                if (thread != L) lua_xmove(thread, L, 1);
                std::string value = ValueToText(-1, 3, true);
                lua_pop(L, 1);
                text += indent + "\t\t" + local + "=" + value + "\n";
            }
            text += indent + "\t}\n";
            indent += "\t";
            lua_settop(thread, threadTop);
        }
        for (int i = 0; i + 1 < levels; ++i) text += std::string(static_cast<size_t>(levels - 1 - i), '\t') + "}\n";

        text += "\n\tGlobals {\n";
        if (lua_checkstack(L, 8))
        {
            lua_pushvalue(L, LUA_GLOBALSINDEX);
            int globals = lua_gettop(L);
            lua_pushnil(L);
            while (lua_next(L, globals))
            {
                if (lua_type(L, -1) != LUA_TFUNCTION)
                {
                    std::string key = ValueToText(-2, 0, false);
                    if (!IsProtectedGlobal(key)) text += "\t" + key + "=" + ValueToText(-1, 3, true) + "\n";
                }
                lua_pop(L, 1);
            }
        }
        text += "\t}}";
        lua_settop(thread, threadTop);
        lua_settop(L, top);
        return text;
    }

    void Interpreter::AddBreakpoint(const std::string& file, int line)
    {
        GetDebugger().breakpoints[line].insert(BreakpointKey(file));
        UpdateDebugHook();
    }

    void Interpreter::RemoveBreakpoint(const std::string& file, int line)
    {
        auto& breakpoints = GetDebugger().breakpoints;
        auto found = breakpoints.find(line);
        if (found == breakpoints.end()) return;
        found->second.erase(BreakpointKey(file));
        if (found->second.empty()) breakpoints.erase(found);
        UpdateDebugHook();
    }

    bool Interpreter::HasBreakpoint(const std::string& source, int line)
    {
        if (line == INT_MIN) return false;
        auto& breakpoints = GetDebugger().breakpoints;
        auto found = breakpoints.find(line - 1);
        return found != breakpoints.end() && found->second.count(BreakpointKey(source)) != 0;
    }

    bool Interpreter::LoadBreakpoints(const std::string& path)
    {
        std::string p = FileSystem::RealPath(path);
        Stream* stream = p.empty() ? nullptr : FileSystem::ReadFile(p);
        if (!stream) return false;

        while (!stream->Eof())
        {
            std::string key = String::Trim(stream->ReadLine());
            // A key without a line of numbers after it is ignored.
            if (stream->Eof()) break;
            // Every piece is a line number as String::Int reads it: an empty
            // or non-numeric piece is line 0.
            for (const std::string& piece : String::Split(stream->ReadLine(), ","))
                AddBreakpoint(key, String::Int(piece));
        }
        stream->Release();
        return true;
    }

    void Interpreter::SetActivateFunction(ActivateFunction function) { ActivateHook() = function; }
}
