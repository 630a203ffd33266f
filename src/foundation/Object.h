#pragma once

#include "foundation/Hook.h"
#include "foundation/ObjectWatch.h"
#include "foundation/ScriptLink.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Quorvane
{
    class Stream;

    // Root of every engine class: an intrusive reference count starting at 1,
    // a class id, user data, per-object hooks and the link to the script world.
    //
    // The header is 16 bytes with the virtual table pointer: the count, the
    // class id and the flags share one word. User data, hooks and the script
    // reference live in a side record made on first use and found by the
    // object's address; a flag says whether there is one, so objects without
    // it (nearly all) never look. A value copies and assigns inline without
    // any call, so the compiler can keep temporaries in registers and drop
    // their destruction; only a value that was pushed to a script tells the
    // script side when it dies.
    //
    // Objects that are not plain values are kept in a registry of live objects,
    // so that a second destruction or a reference change on a dead object is
    // reported from the registry instead of by reading freed memory. Math value
    // classes opt out (they are copied by the million and never shared).
    class Object
    {
    public:
        static constexpr int PivotClass = 1;
        static constexpr int ModelClass = 2;
        static constexpr int CameraClass = 3;
        static constexpr int DirectionalLightClass = 4;
        static constexpr int SpotLightClass = 5;
        static constexpr int PointLightClass = 6;
        static constexpr int ListenerClass = 7;
        static constexpr int Vec2Class = 8;
        static constexpr int Vec3Class = 9;
        static constexpr int Vec4Class = 10;
        static constexpr int Mat4Class = 11;
        static constexpr int SurfaceClass = 12;
        static constexpr int BrushClass = 13;
        static constexpr int EmitterClass = 14;
        static constexpr int AttractorClass = 15;
        static constexpr int JointClass = 17;
        static constexpr int LensFlareClass = 18;
        static constexpr int BoneClass = 19;

        Object();
        // A copy starts afresh: count 1, no hooks, flags clear. It keeps the
        // class id and the user data.
        Object(const Object& other) : classid(other.classid)
        {
            if (other.flags & (Registered | HasExtra)) CopyFrom(other);
        }
        // Copies the class id and the user data; identity (count, hooks,
        // flags, registration) stays with the object.
        Object& operator=(const Object& other)
        {
            classid = other.classid;
            if ((flags | other.flags) & HasExtra) AssignUserData(other);
            return *this;
        }
        // Runs the destroy hooks, tells the watches of a watched object (see
        // ObjectWatch), leaves the script object table and marks the object
        // deleted. Reports "Object already deleted." when the object is
        // no longer live. Plain values take the short inline path.
        virtual ~Object() noexcept(false)
        {
            if (flags & ~(ScriptPushed | ScriptOwned))
            {
                Destroy();
                return;
            }
            if (flags && ScriptLink::ObjectDestroyed) ScriptLink::ObjectDestroyed(this);
            refcount = 0;
            flags = Deleted;
        }

        virtual int GetClass();
        virtual void SetScriptReference(bool reference);
        virtual std::string GetClassName();
        virtual void AddHook(int hookid, HookFunction function);
        virtual void RemoveHook(int hookid, HookFunction function);
        virtual void PushToScript(bool owned = false);
        virtual bool IsValid();
        virtual void SetUserData(void* data);
        virtual void* GetUserData();
        virtual void PrintInfo();
        virtual std::string Debug();
        virtual std::string ToString();
        virtual void Write(Stream* stream);
        virtual void Read(Stream* stream);
        virtual int Release();
        virtual int AddRef();
        virtual int GetRefCount();

        // Typed convenience over AddHook/RemoveHook.
        template <typename F> void AddHook(int hookid, F function) { AddHook(hookid, ToHookFunction(function)); }
        template <typename F> void RemoveHook(int hookid, F function) { RemoveHook(hookid, ToHookFunction(function)); }

        // Functions under a hook id, in the order they were added.
        int CountHooks(int hookid) const;
        // Calls every function under the id with (this object, arguments...)
        // under the caller's guard, which watches this object (see
        // ObjectWatch.h): once a function destroyed a watched object, the
        // ones after it are not called. Called: there was a function.
        template <typename... Args>
        Outcome CallHooks(const CallGuard& guard, int hookid, Args... args);
        // False when the object holds no hooks at all (true may still mean
        // none: user data or a script reference keep the same record).
        bool MayHaveHooks() const { return (flags & HasExtra) != 0; }

        bool GetScriptReference() const
        {
            const Extra* extra = GetExtra();
            return extra && extra->scriptreference;
        }

        // "0x" and the pointer in lower-case hex (at least 8 digits).
        static std::string GetAddress(Object* object);
        // Reads a class id and the object of that class from a stream.
        // Classes register their factory by id; an unknown id is an error.
        static Object* CreateFromStream(Stream* stream);
        using StreamFactory = Object* (*)();
        static void RegisterStreamFactory(int classid, StreamFactory factory);
        // The factory registered for a class id; null when there is none.
        static StreamFactory GetStreamFactory(int classid);
        // True when the object is a live, registered (non-value) object.
        static bool IsLive(const Object* object);
        // Number of live registered objects.
        static int CountLiveObjects();

    protected:
        // Constructor for value classes (vectors, matrices, ...): no registry.
        struct ValueTag {};
        explicit Object(ValueTag) {}

        // True when a Release now would destroy the object (the last
        // reference, not owned by a script value).
        bool ReleaseDestroys() const
        {
            return refcount == 1 && (flags & (Registered | ScriptOwned)) == Registered;
        }

    private:
        friend struct ScriptLink;
        friend class ObjectWatch;

        // The functions of one hook id, copied before they run: a hook may
        // add or remove hooks meanwhile. Most ids hold one or two.
        struct HookCopy
        {
            HookFunction inline_[4];
            std::vector<HookFunction> more;
            int count = 0;
            HookFunction operator[](int n) const
            {
                return n < 4 ? inline_[n] : more[static_cast<size_t>(n - 4)];
            }
        };
        // Fills the copy; false when the id holds no function.
        bool CopyHooks(int hookid, HookCopy& copy) const;

        // Rarely used state, made on first use.
        struct Extra
        {
            std::multimap<int, HookFunction>* hooks = nullptr;
            void* userdata = nullptr;
            bool scriptreference = false;
        };

        static constexpr std::uint16_t Registered = 1;   // in the live-object registry
        static constexpr std::uint16_t Deleted = 2;      // destroyed
        static constexpr std::uint16_t ScriptPushed = 4; // pushed to a script at least once
        static constexpr std::uint16_t HasExtra = 8;     // a side record exists
        static constexpr std::uint16_t ScriptOwned = 16; // a script value owns it: Release never deletes it
        static constexpr std::uint16_t Watched = 32;     // an ObjectWatch is told of its destruction

        // The side record; null when there is none.
        Extra* GetExtra() const { return (flags & HasExtra) ? FindExtra() : nullptr; }
        Extra* FindExtra() const;
        Extra& MakeExtra();
        void DropExtra();
        void CopyFrom(const Object& other);
        void AssignUserData(const Object& other);
        void Destroy();

        unsigned int refcount = 1;

    protected:
        // The class id; the named ids are small, so it shares the word with
        // the flags.
        std::int16_t classid = 0;

    private:
        std::uint16_t flags = 0;
    };

    template <typename... Args>
    Outcome Object::CallHooks(const CallGuard& guard, int hookid, Args... args)
    {
        if (!(flags & HasExtra)) return guard.After(false);
        HookCopy copy;
        if (!CopyHooks(hookid, copy)) return guard.After(false);
        for (int n = 0; n < copy.count; ++n)
        {
            FromHookFunction<void (*)(Object*, Args...)>(copy[n])(this, args...);
            if (!guard.Alive()) break;
        }
        return guard.After(true);
    }

    // Releases a live object: "Object already deleted." for one that is not
    // live (never made, or destroyed), an assertion for a count of 0. An
    // entity that is being deleted (its "Delete" functions, components or
    // children are going, or its destructor runs) is still live: releasing
    // it again changes nothing and passes quietly (see Entity::Release).
    void ReleaseObject(Object* object);
}
