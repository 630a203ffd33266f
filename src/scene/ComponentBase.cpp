#include "scene/ComponentBase.h"

#include "foundation/Debug.h"
#include "foundation/Driver.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "scene/Component.h"
#include "scripting/Interpreter.h"

#include "lua.hpp"

namespace Quorvane
{
    namespace
    {
        // Whether the values at the two stack indices are the same value.
        bool RawEqual(int a, int b)
        {
            return lua_rawequal(Interpreter::L, a, b) != 0;
        }
    }

    ComponentBase::ComponentBase() = default;

    ComponentBase::~ComponentBase() noexcept(false)
    {
        if (!path.empty()) Print("Deleting script \"" + path + "\"");
        // Out of the cache before "Cleanup" runs: a load of the same script
        // that it starts (a prefab or map whose entities carry it) reads
        // the file again.
        if (driver) driver->RemoveAsset(String::Lower(path), this);
        ComponentBase::Reset();
    }

    std::string ComponentBase::GetClassName() { return "ComponentBase"; }

    Asset* ComponentBase::Copy() { return nullptr; }

    void ComponentBase::PushClassTable()
    {
        Interpreter::GetGlobal("scriptbasetable");
        if (!Interpreter::IsTable(-1))
        {
            Interpreter::Pop();
            Interpreter::PushNull();
            return;
        }
        Interpreter::PushObject(this);
        Interpreter::GetTable(-2);
        Interpreter::Remove(-2);
    }

    bool ComponentBase::Reload(int)
    {
        // The class's "Cleanup" may release this class.
        CallGuard alive(this);
        Reset();
        if (!alive.Alive()) return false;
        propertytypes.clear();
        Stream* stream = FileSystem::ReadFile(path);
        if (!stream) return false;
        // Declared property types: "Script.name = value -- type label".
        while (!stream->Eof())
        {
            const std::string line = stream->ReadLine();
            if (line.empty()) continue;
            const std::vector<std::string> pieces = String::Split(line, "--");
            if (pieces.size() < 2) continue;
            const std::string comment = String::Trim(pieces[1]);
            if (comment.empty()) continue;
            const std::vector<std::string> words = String::Split(comment, "");
            if (words.empty()) continue;
            const std::string type = String::Trim(words[0]);
            const std::string code = String::Trim(pieces[0]);
            if (code.compare(0, 7, "Script.") != 0) continue;
            const std::vector<std::string> sides = String::Split(code.substr(7), "=");
            if (sides.size() != 2) continue;
            propertytypes[String::Trim(sides[0])] = String::Lower(type);
        }
        delete stream;
        classname = FileSystem::StripAll(path);

        const int size = Interpreter::GetStackSize();
        Interpreter::NewTable();
        Interpreter::SetGlobal("Script");
        if (!Interpreter::ExecuteFile(path))
        {
            Interpreter::SetStackSize(size);
            return false;
        }
        // The class table becomes the global named after the file; this class
        // keeps its own table in "scriptbasetable", so that a later file of
        // the same name replacing the global does not take it away.
        Interpreter::GetGlobal("Script");
        const bool istable = Interpreter::IsTable(-1);
        if (istable)
        {
            Interpreter::PushValue(-1);
            Interpreter::SetGlobal(classname);
            Interpreter::GetGlobal("scriptbasetable");
            if (Interpreter::IsTable(-1))
            {
                Interpreter::PushObject(this);
                Interpreter::PushValue(-3);
                Interpreter::SetTable(-3);
            }
        }
        Interpreter::PushNull();
        Interpreter::SetGlobal("Script");
        Interpreter::SetStackSize(size);
        loaded = istable;
        if (!istable) Print("Error: Script file \"" + path + "\" left no \"Script\" table.");
        return istable;
    }

    Component* ComponentBase::Instance()
    {
        const int size = Interpreter::GetStackSize();
        PushClassTable();
        if (!Interpreter::IsTable(-1))
        {
            Interpreter::Pop();
            Interpreter::GetGlobal(classname);
        }
        if (!Interpreter::IsTable(-1))
        {
            Interpreter::SetStackSize(size);
            Debug::Error("Script classname " + classname + " not found.");
        }
        const int classtable = Interpreter::GetStackSize();
        auto* component = new Component(this);
        AddRef();
        Interpreter::GetGlobal("componenttable");
        Interpreter::PushObject(component);
        Interpreter::NewTable();
        const int instance = Interpreter::GetStackSize();
        Interpreter::PushObject(component);
        Interpreter::SetField("component", instance);
        // A shallow copy: functions and nested tables are shared.
        lua_State* L = Interpreter::L;
        lua_pushnil(L);
        while (lua_next(L, classtable) != 0)
        {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, instance);
        }
        if (Interpreter::IsTable(instance - 2)) Interpreter::SetTable(instance - 2);
        Interpreter::SetStackSize(size);
        return component;
    }

    void ComponentBase::Reset()
    {
        if (!loaded) return;
        loaded = false;
        const int size = Interpreter::GetStackSize();
        Interpreter::GetGlobal("LuaErrorHandler");
        const int handler = Interpreter::GetStackSize();
        PushClassTable();
        const int classtable = Interpreter::GetStackSize();
        if (Interpreter::IsTable(classtable))
        {
            Interpreter::PushValue(classtable);
            Interpreter::SetGlobal("Script");
            Interpreter::GetField("Cleanup", classtable);
            if (Interpreter::IsFunction(-1))
            {
                Interpreter::PushValue(classtable);
                // "Cleanup" may release anything, this class's last
                // components (and so this class) among them.
                CallGuard guard(this);
                if (!Interpreter::Call(guard, 1, 0, handler).Survived())
                {
                    Interpreter::SetStackSize(size);
                    return;
                }
            }
            Interpreter::SetStackSize(classtable);
            // The globals are cleared only while they still hold this class:
            // another file of the same name may have taken them over.
            for (const std::string& name : {std::string("Script"), classname})
            {
                Interpreter::GetGlobal(name);
                if (RawEqual(-1, classtable))
                {
                    Interpreter::PushNull();
                    Interpreter::SetGlobal(name);
                }
                Interpreter::Pop();
            }
            Interpreter::GetGlobal("scriptbasetable");
            if (Interpreter::IsTable(-1))
            {
                Interpreter::PushObject(this);
                Interpreter::PushNull();
                Interpreter::SetTable(-3);
            }
        }
        Interpreter::SetStackSize(size);
    }
}
