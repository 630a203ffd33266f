// Script components of an entity: attaching, finding and calling them, and
// their part in copying and destroying the entity.

#include "scene/Entity.h"

#include "foundation/Debug.h"
#include "foundation/FileSystem.h"
#include "foundation/ObjectWatch.h"
#include "foundation/String.h"
#include "scene/Component.h"
#include "scene/ComponentBase.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

#include <vector>

namespace Quorvane
{
    Component* Entity::AddComponent(const std::string& path)
    {
        // Loading a script runs it, and the script may delete this entity.
        DeathWatch alive(this);
        Component* component = Component::Load(path, 0);
        if (!component) return nullptr;
        if (!alive.Alive())
        {
            component->ForgetScriptTable();
            component->Release();
            return nullptr;
        }
        const std::string key = String::Lower(FileSystem::StripAll(path));
        if (components.count(key))
        {
            // Refused: a component of this script name is attached already.
            component->ForgetScriptTable();
            component->Release();
            return nullptr;
        }
        components[key] = component;

        const int size = Interpreter::GetStackSize();
        auto instancetable = [&] {
            Interpreter::GetGlobal("componenttable");
            Interpreter::PushObject(component);
            Interpreter::GetTable(-2);
            Interpreter::Remove(-2);
            if (!Interpreter::IsTable(-1))
            {
                Interpreter::SetStackSize(size);
                Debug::Error("Err");
            }
        };
        instancetable();
        Interpreter::PushObject(this);
        Interpreter::SetField("entity", -2);
        Interpreter::SetStackSize(size);

        // The entity's script value gets a field of the script name and a
        // "components" table holding every instance table by that name.
        Interpreter::PushObject(this);
        const int entity = Interpreter::GetStackSize();
        instancetable();
        Interpreter::SetField(key, entity);
        Interpreter::GetField("components", entity);
        if (!Interpreter::IsTable(-1))
        {
            Interpreter::Pop();
            Interpreter::NewTable();
            Interpreter::PushValue(-1);
            Interpreter::SetField("components", entity);
        }
        instancetable();
        Interpreter::SetField(key, -2);
        Interpreter::SetStackSize(size);

        if (!renderable && (component->FunctionExists("Draw") || component->FunctionExists("DrawEach")))
        {
            renderable = true;
            AdjustRenderableCount(1);
        }
        if (world)
        {
            if (!inupdatelist)
            {
                inupdatelist = true;
                world->updatelist.PushFront(this);
            }
            if (!inupdatephysicslist)
            {
                inupdatephysicslist = true;
                world->updatephysicslist.PushFront(this);
            }
        }
        return component;
    }

    Component* Entity::GetComponent(const std::string& name)
    {
        auto found = components.find(String::Lower(name));
        return found == components.end() ? nullptr : found->second;
    }

    int Entity::CountComponents() { return static_cast<int>(components.size()); }

    namespace
    {
        // The components of an entity in key order, each kept alive while
        // its scripts run (a script may remove components or the entity's
        // references).
        template <typename Call> bool ForEachComponent(std::map<std::string, Component*>& components, Call call)
        {
            std::vector<Component*> list;
            list.reserve(components.size());
            for (auto& entry : components)
            {
                entry.second->AddRef();
                list.push_back(entry.second);
            }
            bool found = false;
            for (Component* component : list)
            {
                if (call(component)) found = true;
            }
            for (Component* component : list) component->Release();
            return found;
        }
    }

    bool Entity::CallFunction(const std::string& name, Object* extra)
    {
        if (components.empty()) return false;
        return ForEachComponent(components, [&](Component* c) { return c->CallFunction(name, extra); });
    }

    bool Entity::CallFunction(const std::string& name, int a, int b)
    {
        if (components.empty()) return false;
        return ForEachComponent(components, [&](Component* c) { return c->CallFunction(name, a, b); });
    }

    bool Entity::CallFunction(int, Object*) { return false; }

    void Entity::SetFloat(const std::string&, float) {}

    void Entity::SetString(const std::string&, const std::string&) {}

    void Entity::SetObject(const std::string&, Object*) {}

    void Entity::OnCollision(Entity*, const Vec3&, const Vec3&, float) {}

    void Entity::CopyComponentsTo(Entity* target)
    {
        for (auto& entry : components)
        {
            ComponentBase* base = entry.second->GetBase();
            if (base) target->AddComponent(base->GetPath());
        }
    }

    void Entity::ReleaseComponents()
    {
        std::map<std::string, Component*> old;
        old.swap(components);
        for (auto& entry : old)
        {
            // The instance table goes with the entity.
            entry.second->ForgetScriptTable();
            entry.second->Release();
        }
    }
}
