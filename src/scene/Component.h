#pragma once

#include "foundation/Object.h"
#include "foundation/math/Vec3.h"

#include <list>
#include <string>

namespace Quorvane
{
    class Argument;
    class ComponentBase;
    class Connection;

    // One script attached to one entity: its own instance table (a copy of
    // the class table's fields plus "component" and "entity"), kept in the
    // global table "componenttable" under the component's script value. The
    // engine calls the script's functions by name with the instance table as
    // self; a missing function is not an error (the calls answer false).
    class Component : public Object
    {
    public:
        // Destroys every connection ending or starting here and clears every
        // argument naming this component, then releases its class.
        ~Component() noexcept(false) override;

        std::string GetClassName() override;

        // Whether the instance table has a function of that name.
        virtual bool FunctionExists(const std::string& name);
        // The calls the engine makes (the virtual ones below make these
        // under a guard of their own): the function of that name, if the
        // instance table has one, under the caller's guard (see
        // ObjectWatch.h). Called: the function exists.
        Outcome CallScript(const CallGuard& guard, const std::string& name, Object* extra);
        Outcome CallScript(const CallGuard& guard, const std::string& name, int a, int b);
        Outcome CallScript(const CallGuard& guard, const std::string& name, Object* object, const Vec3& a,
                           const Vec3& b, float f);
        // name(self, object, a, b, f): the collision form.
        virtual bool CallFunction(const std::string& name, Object* object, const Vec3& a, const Vec3& b, float f);
        virtual bool CallFunction(const std::string& name, int a, int b);
        // Hook 7 calls "UpdateMatrix", 2 "Update", 4 "UpdatePhysics" (with
        // extra when it is not null); any other id answers false.
        virtual bool CallHook(int hookid, Object* extra = nullptr);
        // name(self[, extra]).
        virtual bool CallFunction(const std::string& name, Object* extra = nullptr);
        // Fields of the instance table. SetObject pushes a value the script
        // does not own; SetEntity hands ownership to the script when owned.
        virtual void SetObject(const std::string& name, Object* object);
        virtual void SetEntity(const std::string& name, Object* object, bool owned = false);
        virtual void SetString(const std::string& name, const std::string& value);
        virtual void SetFloat(const std::string& name, float value);
        virtual void SetInt(const std::string& name, int value);
        virtual void SetBool(const std::string& name, bool value);
        // Wires the output to target's function; the connection belongs to
        // both components.
        virtual Connection* AddConnection(const std::string& output, Component* target, const std::string& function);
        // Calls every connection of the output, in the order they were added
        // (exact, case-sensitive names). Connections added meanwhile are
        // reached too.
        virtual void CallOutputs(const std::string& output);

        // Removes the instance table from "componenttable".
        void ForgetScriptTable();
        // True while "componenttable" holds the instance table.
        bool HasInstanceTable();

        ComponentBase* GetBase() const { return base; }

        // Set as its entity's "Delete" function is called: it is called
        // once, however the entity ends.
        bool deletecalled = false;
        const std::list<Connection*>& GetOutputs() const { return outputs; }
        const std::list<Connection*>& GetInputs() const { return inputs; }

        // A component of the script file through the graphics driver's cache
        // ("Loading component "<path>"..." when read; "Error: Failed to load
        // component "<path>"" and null on failure).
        static Component* Load(const std::string& path, int flags = 0);

    private:
        friend class Argument;
        friend class ComponentBase;
        friend class Connection;
        explicit Component(ComponentBase* base);

        // Pushes the instance table; false (nothing pushed) when it has none.
        bool PushInstanceTable();
        // The script call protocol: handler, instance table, field; calls it
        // when it is a function with the arguments push() leaves. Called:
        // the function exists. Nothing is pushed once a watched object died
        // (a metamethod of the instance table may run scripts too).
        template <typename PushArguments>
        Outcome Call(const CallGuard& guard, const std::string& name, int argcount, PushArguments push);
        // Sets a field of the instance table to the value push() leaves.
        template <typename PushValue> void SetValue(const std::string& name, PushValue push);

        ComponentBase* base = nullptr;
        std::list<Connection*> outputs;
        std::list<Connection*> inputs;
        // Arguments that take their value from this component.
        std::list<Argument*> arguments;
    };
}
