#include "foundation/Object.h"

#include "foundation/Debug.h"
#include "foundation/ScriptLink.h"
#include "foundation/Stream.h"
#include "foundation/System.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace Quorvane
{
    namespace
    {
        // Addresses are stored inverted, so the registry does not count as a
        // reference to the objects: a leak checker still sees leaked ones.
        std::uintptr_t Key(const Object* object) { return ~reinterpret_cast<std::uintptr_t>(object); }

        struct LiveRegistry
        {
            std::mutex mutex;
            std::unordered_set<std::uintptr_t> objects;
        };

        // Deliberately leaked: objects may be destroyed during static teardown.
        LiveRegistry& Registry()
        {
            static LiveRegistry* registry = new LiveRegistry;
            return *registry;
        }

        std::map<int, Object::StreamFactory>& StreamFactories()
        {
            static auto* factories = new std::map<int, Object::StreamFactory>;
            return *factories;
        }

        void Register(const Object* object)
        {
            LiveRegistry& r = Registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            r.objects.insert(Key(object));
        }

        bool Unregister(const Object* object)
        {
            LiveRegistry& r = Registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            return r.objects.erase(Key(object)) != 0;
        }
    }

    Object::Object() : registered(true) { Register(this); }

    void Object::RegisterLive(const Object* object) { Register(object); }

    Object& Object::operator=(const Object& other)
    {
        // Identity (count, hooks, flags, registration) stays with the object.
        if (this != &other)
        {
            classid = other.classid;
            userdata = other.userdata;
        }
        return *this;
    }

    void Object::Destroy()
    {
        if (registered ? !Unregister(this) : deleted)
            Debug::Error("Object already deleted.");
        if (hooks)
        {
            // The table goes first, so it is freed even when a hook throws.
            std::unique_ptr<std::multimap<int, HookFunction>> table(hooks);
            hooks = nullptr;
            auto range = table->equal_range(Hook::DestroyHook);
            for (auto it = range.first; it != range.second; ++it)
                FromHookFunction<void (*)(Object*)>(it->second)(this);
            // A hook that added hooks to the dying object made a new table.
            delete hooks;
            hooks = nullptr;
        }
        if (scriptreference) SetScriptReference(false);
        if (ScriptLink::ObjectDestroyed) ScriptLink::ObjectDestroyed(this);
        refcount = 0;
        deleted = true;
    }

    int Object::GetClass() { return classid; }

    void Object::SetScriptReference(bool reference)
    {
        if (reference == scriptreference) return;
        if (!ScriptLink::SetObjectReference || !ScriptLink::SetObjectReference(this, reference))
            Debug::Error("Object table not found.");
        scriptreference = reference;
    }

    std::string Object::GetClassName() { return "Object"; }

    void Object::AddHook(int hookid, HookFunction function)
    {
        if (!hooks) hooks = new std::multimap<int, HookFunction>;
        // multimap::insert places equal keys after the existing ones.
        hooks->insert(std::make_pair(hookid, function));
    }

    void Object::RemoveHook(int hookid, HookFunction function)
    {
        if (!hooks) return;
        auto range = hooks->equal_range(hookid);
        for (auto it = range.first; it != range.second; ++it)
        {
            if (it->second == function)
            {
                hooks->erase(it);
                break;
            }
        }
        if (hooks->empty())
        {
            delete hooks;
            hooks = nullptr;
        }
    }

    int Object::CountHooks(int hookid) const
    {
        return hooks ? static_cast<int>(hooks->count(hookid)) : 0;
    }

    void Object::PushToScript(bool owned)
    {
        if (!ScriptLink::PushObject) Debug::Error("Script interpreter is not running.");
        ScriptLink::PushObject(this, GetClassName().c_str(), owned);
    }

    bool Object::IsValid() { return true; }
    void Object::SetUserData(void* data) { userdata = data; }
    void* Object::GetUserData() { return userdata; }
    void Object::PrintInfo() { Print("Object: " + GetAddress(this)); }
    std::string Object::Debug() { return "{}"; }
    std::string Object::ToString() { return GetAddress(this); }
    void Object::Write(Stream*) {}

    void Object::Read(Stream* stream)
    {
        stream->ReadInt();
        int n = stream->ReadInt();
        long long target = static_cast<long long>(stream->GetPos()) + n;
        stream->Seek(static_cast<int>(std::max<long long>(-1, std::min<long long>(target, INT_MAX))));
    }

    int Object::Release()
    {
        int result = refcount > 0 ? static_cast<int>(refcount) - 1 : 0;
        if ((registered && !IsLive(this)) || refcount == 0) Debug::Error("Object reference count error.");
        if (--refcount == 0) delete this;
        return result;
    }

    int Object::AddRef()
    {
        if ((registered && !IsLive(this)) || refcount == 0) Debug::Error("Object reference count error.");
        return static_cast<int>(++refcount);
    }

    int Object::GetRefCount() { return static_cast<int>(refcount); }

    std::string Object::GetAddress(Object* object)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "0x%08" PRIxPTR, reinterpret_cast<uintptr_t>(object));
        return text;
    }

    void Object::RegisterStreamFactory(int classid, StreamFactory factory)
    {
        StreamFactories()[classid] = factory;
    }

    Object::StreamFactory Object::GetStreamFactory(int classid)
    {
        auto& factories = StreamFactories();
        auto it = factories.find(classid);
        return it != factories.end() ? it->second : nullptr;
    }

    Object* Object::CreateFromStream(Stream* stream)
    {
        int id = stream->ReadInt();
        auto& factories = StreamFactories();
        auto it = factories.find(id);
        Object* object = it != factories.end() && it->second ? it->second() : nullptr;
        if (!object)
        {
            Debug::Error("Invalid class id " + std::to_string(id));
            return nullptr;
        }
        try
        {
            object->Read(stream);
        }
        catch (...)
        {
            // A damaged record must not leak the object made for it.
            object->Release();
            throw;
        }
        return object;
    }

    bool Object::IsLive(const Object* object)
    {
        LiveRegistry& r = Registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        return r.objects.count(Key(object)) != 0;
    }

    int Object::CountLiveObjects()
    {
        LiveRegistry& r = Registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        return static_cast<int>(r.objects.size());
    }

    void ReleaseObject(Object* object)
    {
        if (!object || !Object::IsLive(object)) Debug::Error("Object already deleted.");
        Debug::Assert(object->GetRefCount() != 0);
        object->Release();
    }
}
