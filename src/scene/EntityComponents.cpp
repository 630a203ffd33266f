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
        // An entity that is going takes no new components.
        if (life != LifeWhole) return nullptr;
        // Loading a script runs it, and the script may delete this entity.
        CallGuard alive(this);
        Component* component = Component::Load(path, 0);
        if (!component) return nullptr;
        if (!alive.Alive() || life != LifeWhole)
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
        // The components of an entity in key order, under the caller's
        // guard: a script may release components, the entity, or whatever
        // else the guard watches; the walk stops once a watched object died
        // and skips the components that died.
        template <typename Call>
        Outcome ForEachComponent(const CallGuard& guard, std::map<std::string, Component*>& components, Call call)
        {
            // One component needs no list: nothing of it is read after its
            // call.
            if (components.size() == 1) return call(components.begin()->second);
            WatchedList<Component> list(components.size());
            for (auto& entry : components) list.Add(entry.second);
            Outcome outcome = guard.After(false);
            for (size_t n = 0; n < list.Count() && outcome.Survived(); ++n)
            {
                if (Component* component = list[n]) outcome = outcome.Then(call(component));
            }
            return outcome;
        }
    }

    Outcome Entity::CallComponents(const CallGuard& guard, const std::string& name, Object* extra)
    {
        if (components.empty()) return guard.After(false);
        return ForEachComponent(guard, components,
                                [&](Component* c) { return c->CallScript(guard, name, extra); });
    }

    Outcome Entity::CallComponents(const CallGuard& guard, const std::string& name, int a, int b)
    {
        if (components.empty()) return guard.After(false);
        return ForEachComponent(guard, components, [&](Component* c) { return c->CallScript(guard, name, a, b); });
    }

    Outcome Entity::CallComponents(const CallGuard& guard, const std::string& name, Object* object, const Vec3& a,
                                   const Vec3& b, float f)
    {
        if (components.empty()) return guard.After(false);
        return ForEachComponent(guard, components,
                                [&](Component* c) { return c->CallScript(guard, name, object, a, b, f); });
    }

    Outcome Entity::CallDelete(const CallGuard& guard)
    {
        if (components.empty()) return guard.After(false);
        return ForEachComponent(guard, components, [&](Component* c) {
            if (c->deletecalled) return guard.After(false);
            c->deletecalled = true;
            return c->CallScript(guard, "Delete", nullptr);
        });
    }

    bool Entity::CallFunction(const std::string& name, Object* extra)
    {
        if (components.empty()) return false;
        CallGuard guard(this, extra);
        return CallComponents(guard, name, extra).Called();
    }

    bool Entity::CallFunction(const std::string& name, int a, int b)
    {
        if (components.empty()) return false;
        CallGuard guard(this);
        return CallComponents(guard, name, a, b).Called();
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
        // Every component is given back even when this entity dies on the
        // way (a class's "Cleanup" may release anything): they are the
        // entity's references, and none of them reads the entity.
        for (auto& entry : old)
        {
            // The instance table goes with the entity.
            entry.second->ForgetScriptTable();
            entry.second->Release();
        }
    }
}
