/*
 * Reaches a component's script side through its instance table, looked up in the script global
 * "componenttable" by the component's own script value. Function calls funnel through the Call
 * template and field writes through SetValue; both find the table with PushInstanceTable and
 * return with the interpreter stack at the height they met. Connections sit in the source's
 * outputs and the target's inputs, so either component's destructor can delete them. Load gets the
 * shared class from the driver's cache or from the file and returns a new instance of it.
 */
#include "scene/Component.h"

#include "foundation/Debug.h"
#include "foundation/FileSystem.h"
#include "foundation/Hook.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "graphics/GraphicsDriver.h"
#include "scene/Argument.h"
#include "scene/ComponentBase.h"
#include "scene/Connection.h"
#include "scripting/Interpreter.h"

#include <algorithm>
#include <set>
#include <vector>

namespace Quorvane
{
    Component::Component(ComponentBase* classbase) : base(classbase) {}

    Component::~Component() noexcept(false)
    {
        // Each connection leaves both of its lists as it dies.
        while (!inputs.empty()) delete inputs.front();
        while (!outputs.empty()) delete outputs.front();
        // The connection holding an argument deletes it, so only the pointer back to this
        // component is cleared here.
        for (Argument* argument : arguments) argument->object = nullptr;
        arguments.clear();
        if (base)
        {
            // Gives back the reference taken in ComponentBase::Instance. If it is the last, the
            // class's destructor can run the script's "Cleanup", so base is null before that
            // starts.
            ComponentBase* old = base;
            base = nullptr;
            old->Release();
        }
    }

    std::string Component::GetClassName() { return "Component"; }

    // Leaves exactly one more value on success and none on failure. From height 5: the global
    // makes 6, the key 7, the lookup replaces the key, and Remove takes out "componenttable" from
    // underneath, giving 6.
    bool Component::PushInstanceTable()
    {
        Interpreter::GetGlobal("componenttable");
        if (!Interpreter::IsTable(-1))
        {
            Interpreter::Pop();
            return false;
        }
        Interpreter::PushObject(this);
        Interpreter::GetTable(-2);
        Interpreter::Remove(-2);
        if (!Interpreter::IsTable(-1))
        {
            Interpreter::Pop();
            return false;
        }
        return true;
    }

    bool Component::HasInstanceTable()
    {
        const int size = Interpreter::GetStackSize();
        const bool found = PushInstanceTable();
        Interpreter::SetStackSize(size);
        return found;
    }

    void Component::ForgetScriptTable()
    {
        const int size = Interpreter::GetStackSize();
        Interpreter::GetGlobal("componenttable");
        if (Interpreter::IsTable(-1))
        {
            // Storing nil under a key deletes the entry in Lua. Key and value lie above the table,
            // hence index -3.
            Interpreter::PushObject(this);
            Interpreter::PushNull();
            Interpreter::SetTable(-3);
        }
        Interpreter::SetStackSize(size);
    }

    template <typename PushArguments>
    Outcome Component::Call(const CallGuard& guard, const std::string& name, int argcount, PushArguments push)
    {
        const int size = Interpreter::GetStackSize();
        // The handler goes in first and is kept as an absolute index, which stays right while the
        // table, function and arguments pile up above it.
        Interpreter::GetGlobal("LuaErrorHandler");
        const int handler = Interpreter::GetStackSize();
        Outcome outcome = guard.After(false);
        if (PushInstanceTable())
        {
            Interpreter::GetField(name, -1);
            if (Interpreter::IsFunction(-1))
            {
                // Looking up the field can run a metamethod, so the guard is asked again before
                // push() uses objects that may have died.
                outcome = guard.After(true);
                if (outcome.Survived())
                {
                    // The instance table, just below the function, is pushed again as self. That
                    // is the extra one in argcount + 1: the collision form passes 4 and the
                    // function receives 5 values.
                    Interpreter::PushValue(-2);
                    push();
                    outcome = Interpreter::Call(guard, argcount + 1, 0, handler);
                }
            }
        }
        // Uses only locals, since the script may have destroyed this component during the call.
        Interpreter::SetStackSize(size);
        return outcome;
    }

    // Without an instance table the write is silently dropped and push() never runs. Otherwise
    // push() must leave exactly one value, because SetField expects the table at -2.
    template <typename PushValue> void Component::SetValue(const std::string& name, PushValue push)
    {
        const int size = Interpreter::GetStackSize();
        if (PushInstanceTable())
        {
            push();
            Interpreter::SetField(name, -2);
        }
        Interpreter::SetStackSize(size);
    }

    bool Component::FunctionExists(const std::string& name)
    {
        const int size = Interpreter::GetStackSize();
        bool exists = false;
        if (PushInstanceTable())
        {
            Interpreter::GetField(name, -1);
            exists = Interpreter::IsFunction(-1);
        }
        Interpreter::SetStackSize(size);
        return exists;
    }

    Outcome Component::CallScript(const CallGuard& guard, const std::string& name, Object* object, const Vec3& a,
                                  const Vec3& b, float f)
    {
        return Call(guard, name, 4, [&] {
            Interpreter::PushObject(object);
            Interpreter::PushVec3(a);
            Interpreter::PushVec3(b);
            Interpreter::PushFloat(f);
        });
    }

    Outcome Component::CallScript(const CallGuard& guard, const std::string& name, int a, int b)
    {
        return Call(guard, name, 2, [&] {
            Interpreter::PushInt(a);
            Interpreter::PushInt(b);
        });
    }

    Outcome Component::CallScript(const CallGuard& guard, const std::string& name, Object* extra)
    {
        // A null extra is left out altogether instead of being passed as nil, so the count has to
        // drop to 0 with it.
        return Call(guard, name, extra ? 1 : 0, [&] {
            if (extra) Interpreter::PushObject(extra);
        });
    }

    bool Component::CallFunction(const std::string& name, Object* object, const Vec3& a, const Vec3& b, float f)
    {
        CallGuard guard(this);
        // True says that the function exists, not that it finished without an error.
        return CallScript(guard, name, object, a, b, f).Called();
    }

    bool Component::CallFunction(const std::string& name, int a, int b)
    {
        CallGuard guard(this);
        return CallScript(guard, name, a, b).Called();
    }

    bool Component::CallHook(int hookid, Object* extra)
    {
        const char* name = nullptr;
        // An unlisted id returns before the interpreter is touched, so name is never null at the
        // call below.
        switch (hookid)
        {
        case Hook::UpdateMatrixHook: name = "UpdateMatrix"; break;
        case Hook::UpdateHook: name = "Update"; break;
        case Hook::UpdatePhysicsHook: name = "UpdatePhysics"; break;
        default: return false;
        }
        return CallFunction(name, extra);
    }

    bool Component::CallFunction(const std::string& name, Object* extra)
    {
        CallGuard guard(this);
        return CallScript(guard, name, extra).Called();
    }

    void Component::SetObject(const std::string& name, Object* object)
    {
        // The engine keeps the object: the script value does not own it, and
        // it reads as null once the object is gone.
        SetValue(name, [&] { Interpreter::PushObject(object); });
    }

    void Component::SetEntity(const std::string& name, Object* object, bool owned)
    {
        SetValue(name, [&] {
            // A null object stores nil, which removes the field from a plain Lua table.
            if (object) object->PushToScript(owned);
            else Interpreter::PushNull();
        });
    }

    void Component::SetString(const std::string& name, const std::string& value)
    {
        SetValue(name, [&] { Interpreter::PushString(value); });
    }

    void Component::SetFloat(const std::string& name, float value)
    {
        SetValue(name, [&] { Interpreter::PushFloat(value); });
    }

    void Component::SetInt(const std::string& name, int value)
    {
        SetValue(name, [&] { Interpreter::PushInt(value); });
    }

    void Component::SetBool(const std::string& name, bool value)
    {
        SetValue(name, [&] { Interpreter::PushBool(value); });
    }

    Connection* Component::AddConnection(const std::string& output, Component* target, const std::string& function)
    {
        if (!target) return nullptr;
        auto* connection = new Connection();
        connection->source = this;
        connection->target = target;
        connection->output = output;
        connection->function = function;
        // Appending keeps the calling order. The saved list iterators stay valid while other
        // entries come and go, so ~Connection can unlink itself without a search. Adding the same
        // wiring twice makes two connections, and the function then runs twice.
        connection->outputposition = outputs.insert(outputs.end(), connection);
        connection->inputposition = target->inputs.insert(target->inputs.end(), connection);
        return connection;
    }

    void Component::CallOutputs(const std::string& output)
    {
        // A connected function may release this component (with its
        // entity): its connections go with it and the walk ends. Scripts may
        // also add connections (reached in this walk) and destroy them
        // (skipped).
        CallGuard guard(this);
        // Walks a copy, because a called function can erase entries of outputs and invalidate an
        // iterator into it.
        std::vector<Connection*> order(outputs.begin(), outputs.end());
        std::set<Connection*> known(order.begin(), order.end());
        for (size_t index = 0; index < order.size(); ++index)
        {
            Connection* connection = order[index];
            // Only the pointer's value is compared here; a connection already destroyed must not
            // be dereferenced.
            if (std::find(outputs.begin(), outputs.end(), connection) == outputs.end()) continue;
            if (connection->output == output) connection->Call();
            // Has to come before outputs is read again, as the list dies with the component.
            if (!guard.Alive()) return;
            for (Connection* listed : outputs)
            {
                // With A and B queued, a connection C added by A's function is new to the set, so
                // the queue becomes A, B, C; A and B are not queued twice.
                if (known.insert(listed).second) order.push_back(listed);
            }
        }
    }

    Component* Component::Load(const std::string& path, int flags)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        if (!graphics) return nullptr;
        const std::string real = FileSystem::RealPath(path);
        // Lower-casing lets paths that differ only in case share one cached class.
        const std::string key = String::Lower(real);
        if (auto* cached = dynamic_cast<ComponentBase*>(graphics->FindAsset(key))) return cached->Instance();
        Print("Loading component \"" + real + "\"...");
        auto* classbase = new ComponentBase();
        classbase->path = key;
        graphics->Attach(classbase);
        bool ok = false;
        try
        {
            ok = classbase->Reload(flags);
        }
        catch (...)
        {
            // With an empty path the class's destructor prints no "Deleting script" line.
            classbase->path.clear();
            classbase->Release();
            throw;
        }
        if (ok || (flags & Asset::CreateNew))
        {
            graphics->AddAsset(key, classbase);
            Component* component = classbase->Instance();
            if (component)
            {
                Debug::Assert(component->GetRefCount() == 1, "Component ref count does not equal 1.");
                // The new component holds its own reference to the class, so the one held here
                // since creation can go.
                classbase->Release();
                return component;
            }
            Print("Error: Failed to load component \"" + real + "\"");
            classbase->Release();
            return nullptr;
        }
        Print("Error: Failed to load component \"" + real + "\"");
        classbase->path.clear();
        classbase->Release();
        return nullptr;
    }
}
