// The interpreter's state and execution: creating the state, running files
// and strings, protected calls, error reports, garbage collection, the
// engine's dofile and require, and the links the foundation calls through.

#include "scripting/Interpreter.h"

#include "foundation/Debug.h"
#include "foundation/FileSystem.h"
#include "foundation/Object.h"
#include "foundation/ScriptLink.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "network/Client.h"
#include "network/NetworkDriver.h"
#include "scripting/ScriptObjects.h"

#include "lua.hpp"
#include "tolua++.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>

// Registration entry of the generated script interface (src/scriptapi).
int tolua_Quorvane_open(lua_State* tolua_S);

namespace Quorvane
{
    lua_State* Interpreter::L = nullptr;
    bool Interpreter::invoking = false;

    namespace
    {
        struct InterpreterState
        {
            // Global names the debugger's globals list leaves out.
            std::set<std::string> protectedGlobals;
            // Lower-cased real paths of the files run (or running) without
            // failure; require consults it.
            std::set<std::string> loadedFiles;
        };

        // Deliberately leaked, like the state itself.
        InterpreterState& GetState()
        {
            static InterpreterState* state = new InterpreterState;
            return *state;
        }

        lua_State* State()
        {
            if (!Interpreter::L) Interpreter::Reset();
            return Interpreter::L;
        }

        const char* const engineNames[] = {
            "componenttable", "scriptbasetable", "entityscripttable", "Vec2", "Vec3", "Vec4", "Mat3", "Mat4",
            "AABB", "Window", "Buffer", "Context", "World", "Entity", "Model", "Camera", "Pivot", "Material",
            "Shader"};

        // Restores the invoking flag however the call ends.
        class InvokingScope
        {
        public:
            InvokingScope() : previous(Interpreter::invoking) { Interpreter::invoking = true; }
            ~InvokingScope() { Interpreter::invoking = previous; }
            InvokingScope(const InvokingScope&) = delete;
            InvokingScope& operator=(const InvokingScope&) = delete;

        private:
            bool previous;
        };

        // Clears the invoking flag for a while: an engine runtime error raised
        // meanwhile throws (to be caught by the caller) instead of ending the
        // process from inside a script call.
        class NotInvokingScope
        {
        public:
            NotInvokingScope() : previous(Interpreter::invoking) { Interpreter::invoking = false; }
            ~NotInvokingScope() { Interpreter::invoking = previous; }
            NotInvokingScope(const NotInvokingScope&) = delete;
            NotInvokingScope& operator=(const NotInvokingScope&) = delete;

        private:
            bool previous;
        };

        // Reads the rest of the stream. A failing read (a file cut short
        // after it was opened, a device error) gives false: bad data is the
        // loader's failure, never the end of the script call that loads it.
        bool ReadAll(Stream* stream, std::string& text)
        {
            NotInvokingScope scope;
            try
            {
                text.clear();
                int size = stream->GetSize() - stream->GetPos();
                if (size > 0)
                {
                    text.resize(static_cast<size_t>(size));
                    stream->Read(&text[0], size);
                }
                return true;
            }
            catch (const std::exception&)
            {
                text.clear();
                return false;
            }
        }

        enum class ReadResult
        {
            Missing,
            Failed,
            Read
        };

        // The whole file at the real path p; the stream is released in
        // every case.
        ReadResult ReadScript(const std::string& p, std::string& text)
        {
            Stream* stream = FileSystem::ReadFile(p);
            if (!stream) return ReadResult::Missing;
            bool read = ReadAll(stream, text);
            stream->Release();
            return read ? ReadResult::Read : ReadResult::Failed;
        }

        // Compiles a chunk. Precompiled chunks are refused: the engine runs
        // script source only (the bytecode loader trusts its input).
        int Load(lua_State* L, const std::string& text, const std::string& chunkname)
        {
            if (!text.empty() && text[0] == LUA_SIGNATURE[0])
            {
                std::string message = chunkname.empty() ? "Refused precompiled script."
                                                         : "Refused precompiled script \"" + chunkname + "\".";
                lua_pushlstring(L, message.data(), message.size());
                return LUA_ERRSYNTAX;
            }
            return luaL_loadbuffer(L, text.data(), text.size(), chunkname.c_str());
        }

        // The standard loaders, source only ----------------------------------
        // The script library's own loadstring, load and loadfile accept
        // precompiled chunks, which it does not verify. These replacements
        // refuse them and otherwise behave as the library's: a chunk, or nil
        // and the error message.

        int LoadResult(lua_State* L, int status)
        {
            if (status == 0) return 1;
            lua_pushnil(L);
            lua_insert(L, -2);
            return 2;
        }

        int LoadStringCall(lua_State* L)
        {
            size_t length = 0;
            const char* text = luaL_checklstring(L, 1, &length);
            const char* chunkname = luaL_optstring(L, 2, text);
            if (length > 0 && text[0] == LUA_SIGNATURE[0])
            {
                lua_pushliteral(L, "Refused precompiled script.");
                return LoadResult(L, LUA_ERRSYNTAX);
            }
            return LoadResult(L, luaL_loadbuffer(L, text, length, chunkname));
        }

        struct PieceReader
        {
            bool first = true;
            bool refused = false;
        };

        // The library decides between source and precompiled chunks by the
        // first byte of the first piece: a first piece that starts with the
        // signature ends the chunk at once and is refused afterwards.
        const char* ReadPiece(lua_State* L, void* data, size_t* size)
        {
            PieceReader* reader = static_cast<PieceReader*>(data);
            luaL_checkstack(L, 2, "too many nested functions");
            lua_pushvalue(L, 1);
            lua_call(L, 0, 1);
            if (lua_isnil(L, -1))
            {
                *size = 0;
                return nullptr;
            }
            if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
            lua_replace(L, 3);
            const char* piece = lua_tolstring(L, 3, size);
            if (reader->first)
            {
                reader->first = false;
                if (*size > 0 && piece[0] == LUA_SIGNATURE[0])
                {
                    reader->refused = true;
                    *size = 0;
                    return nullptr;
                }
            }
            return piece;
        }

        int LoadCall(lua_State* L)
        {
            const char* chunkname = luaL_optstring(L, 2, "=(load)");
            luaL_checktype(L, 1, LUA_TFUNCTION);
            lua_settop(L, 3);
            PieceReader reader;
            int status = lua_load(L, &ReadPiece, &reader, chunkname);
            if (reader.refused)
            {
                lua_pop(L, 1);
                lua_pushliteral(L, "Refused precompiled script.");
                status = LUA_ERRSYNTAX;
            }
            return LoadResult(L, status);
        }

        bool ReadStandardInput(std::string& text)
        {
            char buffer[4096];
            size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof(buffer), stdin)) > 0) text.append(buffer, got);
            return !std::ferror(stdin);
        }

        // Loads a script file for the standard loaders: through the engine's
        // file system (packages, the case-insensitive lookup), source only,
        // a first line starting with "#" skipped as the library does. The
        // chunk is named by the real path, like the files ExecuteFile runs.
        // Standard input without a name. Pushes the chunk or an error
        // message and returns the library's status; never raises.
        int LoadFileChunk(lua_State* L, const char* name);

        // Whether the search of the script file searcher finds a file there.
        bool IsScriptFile(const char* name)
        {
            try
            {
                std::string p = FileSystem::RealPath(name);
                return !p.empty() && FileSystem::GetFileType(p) == FileSystem::File;
            }
            catch (const std::exception&)
            {
                return false;
            }
        }

        int LoadFileCall(lua_State* L)
        {
            const char* name = luaL_optstring(L, 1, nullptr);
            return LoadResult(L, LoadFileChunk(L, name));
        }

        // The next template of a search path, pushed; null after the last.
        const char* NextTemplate(lua_State* L, const char* path)
        {
            while (*path == *LUA_PATHSEP) ++path;
            if (*path == '\0') return nullptr;
            const char* end = std::strchr(path, *LUA_PATHSEP);
            if (!end) end = path + std::strlen(path);
            lua_pushlstring(L, path, static_cast<size_t>(end - path));
            return end;
        }

        // The script file searcher of package.loaders (the library's second
        // searcher), loading through LoadFileChunk. The package table is its
        // upvalue.
        int SearchScriptCall(lua_State* L)
        {
            const char* module = luaL_checkstring(L, 1);
            const char* name = luaL_gsub(L, module, ".", LUA_DIRSEP);
            lua_getfield(L, lua_upvalueindex(1), "path");
            const char* path = lua_tostring(L, -1);
            if (!path) return luaL_error(L, LUA_QL("package.path") " must be a string");
            lua_pushliteral(L, "");
            while ((path = NextTemplate(L, path)) != nullptr)
            {
                const char* filename = luaL_gsub(L, lua_tostring(L, -1), LUA_PATH_MARK, name);
                lua_remove(L, -2);
                if (IsScriptFile(filename))
                {
                    if (LoadFileChunk(L, filename) != 0)
                        return luaL_error(L, "error loading module " LUA_QS " from file " LUA_QS ":\n\t%s",
                                          lua_tostring(L, 1), filename, lua_tostring(L, -1));
                    return 1;
                }
                lua_pushfstring(L, "\n\tno file " LUA_QS, filename);
                lua_remove(L, -2);
                lua_concat(L, 2);
            }
            return 1;
        }

        void InstallLoaders(lua_State* L)
        {
            lua_pushcfunction(L, &LoadStringCall);
            lua_setglobal(L, "loadstring");
            lua_pushcfunction(L, &LoadCall);
            lua_setglobal(L, "load");
            lua_pushcfunction(L, &LoadFileCall);
            lua_setglobal(L, "loadfile");
            lua_getglobal(L, "package");
            if (lua_istable(L, -1))
            {
                lua_getfield(L, -1, "loaders");
                if (lua_istable(L, -1))
                {
                    lua_pushvalue(L, -2);
                    lua_pushcclosure(L, &SearchScriptCall, 1);
                    lua_rawseti(L, -2, 2);
                }
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }

        // The message lines trimmed and joined with "|".
        std::string JoinLines(const std::string& message)
        {
            std::string joined;
            for (const std::string& piece : String::Split(message, "\n"))
            {
                if (!joined.empty()) joined += "|";
                joined += String::Trim(piece);
            }
            return joined;
        }

        // tostring of the value at index 1, as the base library does it.
        int ToText(lua_State* L)
        {
            if (luaL_callmeta(L, 1, "__tostring")) return 1;
            switch (lua_type(L, 1))
            {
            case LUA_TNUMBER:
                lua_pushstring(L, lua_tostring(L, 1));
                break;
            case LUA_TSTRING:
                lua_pushvalue(L, 1);
                break;
            case LUA_TBOOLEAN:
                lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false");
                break;
            case LUA_TNIL:
            case LUA_TNONE:
                lua_pushliteral(L, "nil");
                break;
            default:
                lua_pushfstring(L, "%s: %p", luaL_typename(L, 1), lua_topointer(L, 1));
                break;
            }
            return 1;
        }

        int CollectCall(lua_State* L)
        {
            lua_gc(L, LUA_GCCOLLECT, 0);
            return 0;
        }

        bool SetObjectReference(Object* object, bool reference)
        {
            int s = Interpreter::GetStackSize();
            Interpreter::GetGlobal("objecttable");
            if (!Interpreter::IsTable(-1))
            {
                Interpreter::SetStackSize(s);
                return false;
            }
            object->PushToScript(false);
            if (reference)
                Interpreter::PushValue(-1);
            else
                Interpreter::PushNull();
            Interpreter::SetTable(-3);
            Interpreter::SetStackSize(s);
            return true;
        }

        int LoadFileChunk(lua_State* L, const char* name)
        {
            int status = LUA_ERRFILE;
            std::string message;
            try
            {
                std::string text;
                std::string chunkname = "=stdin";
                if (!name)
                {
                    if (!ReadStandardInput(text)) message = "cannot read stdin";
                }
                else
                {
                    chunkname = FileSystem::RealPath(name);
                    ReadResult read = chunkname.empty() ? ReadResult::Missing : ReadScript(chunkname, text);
                    if (read == ReadResult::Missing)
                        message = std::string("cannot open ") + name;
                    else if (read == ReadResult::Failed)
                        message = std::string("cannot read ") + name;
                }
                if (message.empty())
                {
                    if (!text.empty() && text[0] == '#')
                    {
                        // The first line goes; its line break stays, so line
                        // numbers still count from the top of the file.
                        size_t end = text.find('\n');
                        std::string rest = end == std::string::npos ? std::string() : text.substr(end + 1);
                        text = !rest.empty() && rest[0] == LUA_SIGNATURE[0] ? rest : "\n" + rest;
                    }
                    return Load(L, text, chunkname);
                }
            }
            catch (const std::exception& e)
            {
                message = e.what();
            }
            lua_pushlstring(L, message.data(), message.size());
            return status;
        }

        void InstallLinks()
        {
            ScriptLink::IsInvoking = [] { return Interpreter::invoking; };
            ScriptLink::PushObject = [](Object* object, const char* type, bool owned) {
                ScriptObjects::PushObject(State(), object, type, owned);
            };
            ScriptLink::SetObjectReference = &SetObjectReference;
            ScriptLink::CollectGarbage = [] { Interpreter::CollectGarbage(); };
            ScriptLink::ObjectDestroyed = [](Object* object) { ScriptObjects::Forget(object); };
            ScriptLink::IsDebuggerConnected = [] { return Interpreter::IsConnected(); };
        }
    }

    void Interpreter::Reset()
    {
        if (invoking) Debug::Error("The script state cannot be reset inside a script call.");
        // A collector that runs a script (dofile, require) while the old state
        // closes would otherwise build a state of its own here, which the
        // reset going on would then overwrite and leak.
        static bool closing = false;
        if (closing) Debug::Error("The script state cannot be used while it closes.");
        InterpreterState& state = GetState();

        if (L)
        {
            // Collectors that run while the state closes must not reach it.
            lua_State* old = L;
            L = nullptr;
            closing = true;
            lua_close(old);
            closing = false;
        }
        ScriptObjects::Clear();
        ClearDebuggerSession();
        if (debugger)
        {
            Client* old = debugger;
            debugger = nullptr;
            delete old;
        }
        state.protectedGlobals.clear();
        state.loadedFiles.clear();
        InstallLinks();
        ScriptLink::SendStackAndWait = [] { Interpreter::SendStackAndWait(Interpreter::L); };

        NetworkDriver* network = NetworkDriver::GetCurrent();
        debugger = network ? network->CreateClient() : nullptr;

        Print("Initializing Lua...");
        for (const char* name : engineNames) state.protectedGlobals.insert(name);

        lua_State* created = luaL_newstate();
        if (!created) Debug::Error("Failed to create the Lua state.");
        L = created;
        lua_atpanic(L, &Interpreter::PanicCallback);
        luaL_openlibs(L);
        tolua_open(L);
        tolua_Quorvane_open(L);
        InstallLoaders(L);
        TrackCoroutines(L);
        UpdateDebugHook();

        int s = lua_gettop(L);
        lua_getglobal(L, "_G");
        if (lua_istable(L, -1))
        {
            int table = lua_gettop(L);
            lua_pushnil(L);
            while (lua_next(L, table))
            {
                state.protectedGlobals.insert(ValueToText(-2, 0, false));
                lua_pop(L, 1);
            }
        }
        lua_settop(L, s);

        for (const char* name : {"componenttable", "scriptbasetable", "entityscripttable"})
        {
            lua_newtable(L);
            lua_setglobal(L, name);
        }

        SetStackSize(s);
        Debug::Assert(s == 0);

        ExecuteFile("Scripts/Error.lua");
        GetGlobal("LuaErrorHandler");
        Debug::Assert(lua_isfunction(L, -lua_gettop(L)) != 0);
    }

    bool Interpreter::ExecuteFile(const std::string& path)
    {
        int s = GetStackSize();
        InterpreterState& state = GetState();
        std::string p = FileSystem::RealPath(path);
        std::string key = String::Lower(p);
        // Remembered before it runs, so that a file requiring itself runs once.
        state.loadedFiles.insert(key);
        Print("Executing file \"" + p + "\"");

        std::string text;
        if (ReadScript(p, text) != ReadResult::Read)
        {
            Print("Error: Failed to read file \"" + p + "\".");
            state.loadedFiles.erase(key);
            return false;
        }

        bool result = false;
        if (Load(L, text, p) == 0)
            result = Invoke(0, 0, 0);
        else
            ReportError();
        if (!result) state.loadedFiles.erase(key);
        SetStackSize(s);
        return result;
    }

    bool Interpreter::ExecuteString(const std::string& text)
    {
        int s = GetStackSize();
        bool result = false;
        if (Load(L, text, "") == 0)
            result = Invoke(0, 0, 0);
        else
            ReportError();
        SetStackSize(s);
        return result;
    }

    bool Interpreter::EvaluateString(const std::string& text)
    {
        lua_State* L = State();
        int s = lua_gettop(L);
        bool result = Load(L, text, "") == 0;
        if (!result)
        {
            size_t length = 0;
            const char* message = lua_tolstring(L, -1, &length);
            Print("Lua:" + (message ? std::string(message, length) : std::string()));
        }
        SetStackSize(s);
        return result;
    }

    bool Interpreter::EvaluateFile(const std::string& path)
    {
        std::string p = FileSystem::RealPath(path);
        std::string text;
        ReadResult read = ReadScript(p, text);
        if (read == ReadResult::Missing) return false;
        if (read == ReadResult::Failed)
        {
            Print("Error: Failed to read file \"" + p + "\".");
            return false;
        }
        return EvaluateString(text);
    }

    bool Interpreter::Invoke(int argcount, int resultcount, int handlerindex)
    {
        lua_State* L = State();
        int top = lua_gettop(L);
        // The function and its arguments must be there, and the handler below
        // the function.
        bool valid = argcount >= 0 && argcount < top && resultcount >= LUA_MULTRET;
        if (handlerindex > 0)
            valid = valid && handlerindex < top - argcount && lua_isfunction(L, handlerindex);
        else if (handlerindex < 0)
            valid = valid && handlerindex < -(argcount + 1) && handlerindex >= -top;
        if (!valid) Debug::Error("Assert failed.");
        if (resultcount > argcount && !lua_checkstack(L, resultcount - argcount))
            Debug::Error("Lua stack overflow.");

        InvokingScope scope;
        NoteEngineCall();
        if (lua_pcall(L, argcount, resultcount, handlerindex) == 0) return true;
        ReportError();
        return false;
    }

    void Interpreter::CollectGarbage()
    {
        if (!L) return;
        int s = lua_gettop(L);
        // Collectors run engine code; an error in one is reported, not raised.
        if (lua_cpcall(L, &CollectCall, nullptr) != 0) ReportError();
        lua_settop(L, s);
    }

    int Interpreter::CheckError()
    {
        lua_State* L = State();
        int size = lua_gettop(L);
        Debug::Assert(size > 0 && lua_isfunction(L, 1));
        return -size;
    }

    void Interpreter::ReportError()
    {
        lua_State* L = State();
        if (!lua_checkstack(L, 3))
        {
            Print("Lua Error: stack overflow");
            return;
        }
        if (lua_gettop(L) == 0) lua_pushnil(L);
        if (!lua_isstring(L, -1))
        {
            // error({}) and its kind: the text of tostring.
            int type = lua_type(L, -1);
            lua_pushcfunction(L, &ToText);
            lua_pushvalue(L, -2);
            if (lua_pcall(L, 1, 1, 0) != 0 || !lua_isstring(L, -1))
            {
                lua_pop(L, 1);
                lua_pushfstring(L, "(error object is a %s value)", lua_typename(L, type));
            }
            lua_replace(L, -2);
        }
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        Print("Lua Error: " + JoinLines(std::string(text, length)));
    }

    int Interpreter::PanicCallback(lua_State* state)
    {
        // An error outside every protected call: the state cannot go on, and
        // nothing may be thrown through the script library.
        if (state && lua_gettop(state) > 0 && lua_isstring(state, -1))
        {
            size_t length = 0;
            const char* text = lua_tolstring(state, -1, &length);
            Print("Lua Error: " + JoinLines(std::string(text, length)));
        }
        try
        {
            Debug::Error("Lua panic triggered.");
        }
        catch (...)
        {
        }
        std::fflush(stdout);
        std::exit(1);
    }

    bool Interpreter::IsProtectedGlobal(const std::string& name)
    {
        return GetState().protectedGlobals.count(name) != 0;
    }

    bool dofile(const std::string& path)
    {
        // A relative path starts at the working folder, whichever script
        // calls: scripts name files from the game's folder.
        return Interpreter::ExecuteFile(path);
    }

    bool require(const std::string& path)
    {
        // Only the key is lower-cased; the file is opened by its real path.
        std::string p = FileSystem::RealPath(path);
        if (Interpreter::L && GetState().loadedFiles.count(String::Lower(p))) return true;
        return Interpreter::ExecuteFile(p);
    }
}
