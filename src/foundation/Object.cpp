#include "foundation/Object.h"

#include "foundation/Debug.h"
#include "foundation/DriverSlot.h"
#include "foundation/ObjectWatch.h"
#include "foundation/ScriptLink.h"
#include "foundation/Stream.h"
#include "foundation/System.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace Quorvane
{
    namespace
    {
        // The registry of live objects. Addresses are stored inverted, so the
        // registry does not count as a reference to the objects: a leak
        // checker still sees leaked ones.
        //
        // It is split into shards by a hash of the address, each an open-
        // addressing table with linear probing (no allocation per object).
        // A shard's writers take its own spin lock; readers take no lock:
        // they probe under the shard's sequence number and probe again when
        // a writer changed the shard meanwhile. Removal shifts the entries
        // after the freed slot back (no tombstones), and a table that grows
        // is replaced but never freed, so a reader never touches freed memory.
        constexpr int ShardBits = 6;
        constexpr int ShardCount = 1 << ShardBits;
        constexpr std::size_t FirstCapacity = 64;

        std::uintptr_t Key(const Object* object) { return ~reinterpret_cast<std::uintptr_t>(object); }

        std::uint64_t Hash(const Object* object)
        {
            return (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object)) >> 3) * 0x9E3779B97F4A7C15ull;
        }

        struct Table
        {
            Table(std::size_t capacity, Table* retired)
                : mask(capacity - 1), slots(new std::atomic<std::uintptr_t>[capacity]), retired(retired)
            {
                for (std::size_t i = 0; i < capacity; ++i) slots[i].store(0, std::memory_order_relaxed);
            }
            std::size_t mask;
            std::unique_ptr<std::atomic<std::uintptr_t>[]> slots;
            // The table this one replaced: readers may still be in it, so
            // it is kept (the sizes double, so all of them take at most as
            // much room as the current one).
            std::unique_ptr<Table> retired;
        };

        // Constant-initialised and trivially destroyed: usable by objects
        // made and destroyed during static construction and teardown.
        struct alignas(64) Shard
        {
            std::atomic_flag lock = ATOMIC_FLAG_INIT;
            // Odd while a writer changes the shard.
            std::atomic<unsigned> sequence{0};
            std::atomic<Table*> table{nullptr};
            std::size_t count = 0;

            void Lock()
            {
                while (lock.test_and_set(std::memory_order_acquire))
                    std::this_thread::yield();
            }
            void Unlock() { lock.clear(std::memory_order_release); }
        };

        Shard shards[ShardCount];

        Shard& ShardOf(std::uint64_t hash) { return shards[hash >> (64 - ShardBits)]; }

        class ShardLock
        {
        public:
            explicit ShardLock(Shard& shard) : shard(shard) { shard.Lock(); }
            ~ShardLock() { shard.Unlock(); }
            ShardLock(const ShardLock&) = delete;
            ShardLock& operator=(const ShardLock&) = delete;

        private:
            Shard& shard;
        };

        // A writer's change is framed by two steps of the sequence number.
        void BeginWrite(Shard& shard)
        {
            shard.sequence.store(shard.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
        }
        void EndWrite(Shard& shard)
        {
            shard.sequence.store(shard.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        }

        std::size_t Home(std::uint64_t hash, const Table& table)
        {
            return static_cast<std::size_t>(hash) & table.mask;
        }

        inline void Place(Table& table, std::uintptr_t key, std::uint64_t hash)
        {
            std::size_t i = Home(hash, table);
            while (table.slots[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & table.mask;
            table.slots[i].store(key, std::memory_order_relaxed);
        }

        // Replaces the shard's table by one twice as big (the first one when
        // there is none). The caller holds the shard's lock.
        __attribute__((noinline)) Table* Grow(Shard& shard, Table* table)
        {
            std::size_t capacity = table ? (table->mask + 1) * 2 : FirstCapacity;
            auto bigger = std::make_unique<Table>(capacity, table);
            if (table)
            {
                for (std::size_t i = 0; i <= table->mask; ++i)
                {
                    std::uintptr_t key = table->slots[i].load(std::memory_order_relaxed);
                    if (key) Place(*bigger, key, Hash(reinterpret_cast<const Object*>(~key)));
                }
            }
            table = bigger.release();
            shard.table.store(table, std::memory_order_release);
            return table;
        }

        inline void Register(const Object* object)
        {
            std::uint64_t hash = Hash(object);
            Shard& shard = ShardOf(hash);
            ShardLock lock(shard);
            Table* table = shard.table.load(std::memory_order_relaxed);
            // Half full at most: probes stay short.
            if (!table || (shard.count + 1) * 2 > table->mask + 1) table = Grow(shard, table);
            // An insert only fills an empty slot: readers need no retry for it.
            Place(*table, Key(object), hash);
            ++shard.count;
        }

        inline bool Unregister(const Object* object)
        {
            std::uint64_t hash = Hash(object);
            Shard& shard = ShardOf(hash);
            ShardLock lock(shard);
            Table* table = shard.table.load(std::memory_order_relaxed);
            if (!table) return false;
            std::uintptr_t key = Key(object);
            std::size_t i = Home(hash, *table);
            for (;;)
            {
                std::uintptr_t found = table->slots[i].load(std::memory_order_relaxed);
                if (found == 0) return false;
                if (found == key) break;
                i = (i + 1) & table->mask;
            }
            BeginWrite(shard);
            // Shift back the entries of the run after the hole that may not
            // stay behind it (their home is not between the hole and them).
            std::size_t hole = i;
            for (std::size_t j = (i + 1) & table->mask;; j = (j + 1) & table->mask)
            {
                std::uintptr_t next = table->slots[j].load(std::memory_order_relaxed);
                if (next == 0) break;
                std::size_t home = Home(Hash(reinterpret_cast<const Object*>(~next)), *table);
                bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
                if (stays) continue;
                table->slots[hole].store(next, std::memory_order_relaxed);
                hole = j;
            }
            table->slots[hole].store(0, std::memory_order_relaxed);
            --shard.count;
            EndWrite(shard);
            return true;
        }

        // One probe of a shard: 1 when the key is there, 0 when it is not,
        // -1 when a writer changed the shard meanwhile.
        inline int Probe(const Shard& shard, std::uint64_t hash, std::uintptr_t key)
        {
            unsigned before = shard.sequence.load(std::memory_order_acquire);
            if (before & 1) return -1;
            const Table* table = shard.table.load(std::memory_order_acquire);
            if (!table) return 0;
            int found = 0;
            const std::size_t mask = table->mask;
            for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask)
            {
                std::uintptr_t slot = table->slots[i].load(std::memory_order_relaxed);
                if (slot == key) found = 1;
                if (slot == 0 || slot == key) break;
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            return shard.sequence.load(std::memory_order_relaxed) == before ? found : -1;
        }

        // Probes until no writer gets in the way.
        __attribute__((noinline)) bool LookupContended(const Shard& shard, std::uint64_t hash, std::uintptr_t key)
        {
            for (;;)
            {
                std::this_thread::yield();
                int found = Probe(shard, hash, key);
                if (found >= 0) return found != 0;
            }
        }

        inline bool Lookup(const Object* object)
        {
            std::uint64_t hash = Hash(object);
            const Shard& shard = ShardOf(hash);
            std::uintptr_t key = Key(object);
            int found = Probe(shard, hash, key);
            return found >= 0 ? found != 0 : LookupContended(shard, hash, key);
        }

        std::map<int, Object::StreamFactory>& StreamFactories()
        {
            static auto* factories = new std::map<int, Object::StreamFactory>;
            return *factories;
        }
    }

    namespace
    {
        // The side records by object address. Only objects with hooks, user
        // data or a script reference have one; they are looked up only when
        // the object's flag says so.
        struct ExtraTable
        {
            std::mutex lock;
            std::unordered_map<const Object*, void*> records;
        };

        ExtraTable& Extras()
        {
            static auto* table = new ExtraTable;
            return *table;
        }
    }

    Object::Object() : flags(Registered) { Register(this); }

    Object::Extra* Object::FindExtra() const
    {
        ExtraTable& table = Extras();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.records.find(this);
        return found != table.records.end() ? static_cast<Extra*>(found->second) : nullptr;
    }

    Object::Extra& Object::MakeExtra()
    {
        if (Extra* extra = GetExtra()) return *extra;
        auto extra = std::make_unique<Extra>();
        {
            ExtraTable& table = Extras();
            std::lock_guard<std::mutex> guard(table.lock);
            table.records[this] = extra.get();
        }
        flags |= HasExtra;
        return *extra.release();
    }

    void Object::DropExtra()
    {
        if (!(flags & HasExtra)) return;
        Extra* extra = nullptr;
        {
            ExtraTable& table = Extras();
            std::lock_guard<std::mutex> guard(table.lock);
            auto found = table.records.find(this);
            if (found != table.records.end())
            {
                extra = static_cast<Extra*>(found->second);
                table.records.erase(found);
            }
        }
        flags &= ~HasExtra;
        if (extra)
        {
            delete extra->hooks;
            delete extra;
        }
    }

    void Object::CopyFrom(const Object& other)
    {
        if (other.flags & Registered)
        {
            flags |= Registered;
            Register(this);
        }
        const Extra* source = other.GetExtra();
        if (source && source->userdata) MakeExtra().userdata = source->userdata;
    }

    void Object::AssignUserData(const Object& other)
    {
        const Extra* source = other.GetExtra();
        void* data = source ? source->userdata : nullptr;
        if (data)
            MakeExtra().userdata = data;
        else if (Extra* extra = GetExtra())
            extra->userdata = nullptr;
    }

    void Object::Destroy()
    {
        if ((flags & Registered) ? !Unregister(this) : (flags & Deleted) != 0)
            Debug::Error("Object already deleted.");
        if (flags & Watched) ObjectWatch::Destroyed(this);
        // The record goes last, and goes even when a hook throws.
        struct ExtraRelease
        {
            Object* object;
            ~ExtraRelease() { object->DropExtra(); }
        } release{this};
        Extra* extra = GetExtra();
        if (extra && extra->hooks)
        {
            // The table goes first, so it is freed even when a hook throws.
            std::unique_ptr<std::multimap<int, HookFunction>> table(extra->hooks);
            extra->hooks = nullptr;
            auto range = table->equal_range(Hook::DestroyHook);
            for (auto it = range.first; it != range.second; ++it)
                FromHookFunction<void (*)(Object*)>(it->second)(this);
            // A hook that added hooks to the dying object made a new table.
            extra = GetExtra();
            if (extra)
            {
                delete extra->hooks;
                extra->hooks = nullptr;
            }
        }
        if (GetScriptReference()) SetScriptReference(false);
        if ((flags & ScriptPushed) && ScriptLink::ObjectDestroyed) ScriptLink::ObjectDestroyed(this);
        refcount = 0;
        flags = (flags & HasExtra) | Deleted;
    }

    void ScriptLink::NotePushed(Object* object)
    {
        if (object) object->flags |= Object::ScriptPushed;
    }

    void ScriptLink::SetScriptOwned(Object* object, bool owned)
    {
        if (!object) return;
        if (owned)
            object->flags |= Object::ScriptOwned;
        else
            object->flags &= ~Object::ScriptOwned;
    }

    int Object::GetClass() { return classid; }

    void Object::SetScriptReference(bool reference)
    {
        if (reference == GetScriptReference()) return;
        if (!ScriptLink::SetObjectReference || !ScriptLink::SetObjectReference(this, reference))
            Debug::Error("Object table not found.");
        MakeExtra().scriptreference = reference;
    }

    std::string Object::GetClassName() { return "Object"; }

    void Object::AddHook(int hookid, HookFunction function)
    {
        Extra& extra = MakeExtra();
        if (!extra.hooks) extra.hooks = new std::multimap<int, HookFunction>;
        // multimap::insert places equal keys after the existing ones.
        extra.hooks->insert(std::make_pair(hookid, function));
    }

    void Object::RemoveHook(int hookid, HookFunction function)
    {
        Extra* extra = GetExtra();
        if (!extra || !extra->hooks) return;
        std::multimap<int, HookFunction>*& hooks = extra->hooks;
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

    bool Object::CopyHooks(int hookid, HookCopy& copy) const
    {
        const Extra* extra = GetExtra();
        if (!extra || !extra->hooks) return false;
        auto range = extra->hooks->equal_range(hookid);
        for (auto it = range.first; it != range.second; ++it)
        {
            if (copy.count < 4)
                copy.inline_[copy.count] = it->second;
            else
                copy.more.push_back(it->second);
            ++copy.count;
        }
        return copy.count > 0;
    }

    int Object::CountHooks(int hookid) const
    {
        const Extra* extra = GetExtra();
        return extra && extra->hooks ? static_cast<int>(extra->hooks->count(hookid)) : 0;
    }

    void Object::PushToScript(bool owned)
    {
        if (!ScriptLink::PushObject) Debug::Error("Script interpreter is not running.");
        ScriptLink::PushObject(this, GetClassName().c_str(), owned);
    }

    bool Object::IsValid() { return true; }
    void Object::SetUserData(void* data)
    {
        if (data)
            MakeExtra().userdata = data;
        else if (Extra* extra = GetExtra())
            extra->userdata = nullptr;
    }

    void* Object::GetUserData()
    {
        const Extra* extra = GetExtra();
        return extra ? extra->userdata : nullptr;
    }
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
        if (refcount == 1 && (flags & (Registered | ScriptOwned)) == Registered)
        {
            // The last reference: leaving the registry is the liveness check,
            // and the destructor need not leave it again.
            if (!Unregister(this)) Debug::Error("Object reference count error.");
            flags &= ~Registered;
            refcount = 0;
            delete this;
            return 0;
        }
        int result = refcount > 0 ? static_cast<int>(refcount) - 1 : 0;
        if (((flags & Registered) && !Lookup(this)) || refcount == 0) Debug::Error("Object reference count error.");
        // A value that a script value owns is deleted by its collector alone.
        if (--refcount == 0 && !(flags & ScriptOwned)) delete this;
        return result;
    }

    int Object::AddRef()
    {
        if (((flags & Registered) && !Lookup(this)) || refcount == 0) Debug::Error("Object reference count error.");
        return static_cast<int>(++refcount);
    }

    int Object::GetRefCount() { return static_cast<int>(refcount); }

    std::string Object::GetAddress(Object* object)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "0x%08" PRIxPTR, reinterpret_cast<uintptr_t>(object));
        return text;
    }

    // The library's start-up (RegisterBackEnds) registers the entity
    // factories; the first use of the table runs it when nothing else has,
    // so a factory set here replaces the library's and is never replaced.
    void Object::RegisterStreamFactory(int classid, StreamFactory factory)
    {
        RegisterBackEnds();
        StreamFactories()[classid] = factory;
    }

    Object::StreamFactory Object::GetStreamFactory(int classid)
    {
        RegisterBackEnds();
        auto& factories = StreamFactories();
        auto it = factories.find(classid);
        return it != factories.end() ? it->second : nullptr;
    }

    Object* Object::CreateFromStream(Stream* stream)
    {
        int id = stream->ReadInt();
        StreamFactory factory = GetStreamFactory(id);
        Object* object = factory ? factory() : nullptr;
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

    bool Object::IsLive(const Object* object) { return Lookup(object); }

    int Object::CountLiveObjects()
    {
        std::size_t total = 0;
        for (int i = 0; i < ShardCount; ++i)
        {
            ShardLock lock(shards[i]);
            total += shards[i].count;
        }
        return static_cast<int>(total);
    }

    void ReleaseObject(Object* object)
    {
        if (!object || !Object::IsLive(object)) Debug::Error("Object already deleted.");
        Debug::Assert(object->GetRefCount() != 0);
        object->Release();
    }
}
