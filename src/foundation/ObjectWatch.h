#pragma once

#include <cstddef>
#include <vector>

namespace Quorvane
{
    class Object;

    // ---- Calling scripts and hooks ---------------------------------------
    //
    // A script function or a hook may release anything: its entity, the
    // entity's parent, the camera being rendered, its world, another world,
    // or clear a world by force. Every call from the engine into one goes
    // through one path:
    //
    //   - the caller holds a CallGuard over the objects it works on (the
    //     entity, its camera, the world whose lists it walks, ...);
    //   - it calls through one of the three calls that take the guard:
    //     Object::CallHooks (per-object hooks), System::CallHooks (global
    //     hooks) or Interpreter::Call (a script function; components,
    //     connections, walks and load hooks all reach it), or through an
    //     engine function built on them that takes the guard too
    //     (Entity::CallComponents, Component::Call, ...);
    //   - the call answers an Outcome: did every watched object survive,
    //     and was anything called. Outcome is [[nodiscard]] and the engine
    //     builds with -Werror=unused-result, so a caller that drops the
    //     answer does not compile. A caller that really has nothing of the
    //     objects left to touch says so with an explicit (void) and a
    //     comment.
    //   - once the answer says an object died, the caller touches nothing of
    //     it, and nothing it reached through it, again.
    //
    // Functions whose form is public and fixed (Entity::Draw, SetPosition,
    // Camera::Render, ...) run scripts and hooks without answering: the
    // engine's callers of those hold a CallGuard themselves and look at it
    // after the call.
    //
    // Mechanisms that stay beside the guard, because they do something a
    // guard does not:
    //   - LinkedList cursors: a walk over an intrusive list moves past a
    //     member that leaves it, and ends when the list itself is destroyed.
    //     A guard per member would cost a watch per member; a cursor costs
    //     nothing while nothing leaves.
    //   - WatchedList: a walk over a snapshot of objects (cameras, queued
    //     matrix hooks, characters, components of one entity) must skip the
    //     ones that died and go on with the others; a guard only says that
    //     one of them died.
    //   - The world's clear snapshot (World::Clear): tens of thousands of
    //     entities, each nulling its own slot in constant time; a watched
    //     list would search itself at every death.
    //   - Deferred frees: the physics back end keeps freed bodies until no
    //     collision dispatch runs (the records a dispatch walks name them;
    //     records not dispatched yet that name them go with them), and a world
    //     that dies inside its own simulation's update lets the update
    //     delete the simulation when it returns. These keep memory valid for
    //     readers that do not know an object yet; a guard tells a reader
    //     that knows it.
    //   - Retired octree roots (OctreeNode::DeleteRoot): a walk inside a
    //     tree whose world died finishes in the old nodes.
    //   - The camera's gathered-entity log (Camera::EntityDied): what a
    //     render gathered names entities by address; one that dies meanwhile
    //     is logged, and the batches drop its instances before they draw.
    //   - Entity life states: an entity runs its "Delete" functions and lets
    //     its components (their "Cleanup") and children go while it is still
    //     whole; a release of an entity that is already going is refused.
    //     Each component's "Delete" runs once: an entity freed while it goes
    //     has the rest run by its destructor, before any of its parts go.
    //   - Matrix hooks run after the transform change is complete
    //     (Entity::MatrixHooks), so no transform code runs after one.
    // A destroy hook, the print hook and the runtime-error hook run inside
    // whatever engine code destroys, prints or fails: they are told, and must
    // not release engine objects.

    // Code that keeps plain pointers to objects across a call that may delete
    // them lives as a watch while it does: every object destroyed meanwhile
    // passes through its Died before its memory goes, so the pointer can be
    // dropped. A reference would not do: forced deletion ignores the count.
    //
    // A watch marks the objects it cares about (Mark), and keeps its own
    // list of them: Object tells the live watches of the destruction of
    // every marked object, and each watch looks it up. The mark stays for
    // the object's life (told to no one once no watch lives). A watch hears
    // of the objects destroyed on its own thread only (the main thread's
    // objects die there; worker threads never see its watches).
    class ObjectWatch
    {
    public:
        ObjectWatch();
        virtual ~ObjectWatch();
        ObjectWatch(const ObjectWatch&) = delete;
        ObjectWatch& operator=(const ObjectWatch&) = delete;

        // Called by Object's destructor for each marked object.
        static void Destroyed(Object* object)
        {
            if (first) Tell(object);
        }

    protected:
        // Has the watches told of the object's destruction.
        static void Mark(Object* object);
        // A marked object is dying (one this watch may or may not care
        // about). It only drops pointers: it starts and ends no watch.
        virtual void Died(Object* object) = 0;

    private:
        static void Tell(Object* object);
        // The thread's live watches, newest first.
        static inline thread_local ObjectWatch* first = nullptr;
        ObjectWatch* previous = nullptr;
        ObjectWatch* next = nullptr;
    };

    // The answer of a call into scripts or hooks made under a CallGuard.
    class [[nodiscard]] Outcome
    {
    public:
        constexpr Outcome(bool survived, bool called) : survived(survived), called(called) {}
        // Every object the guard watches is still alive.
        constexpr bool Survived() const { return survived; }
        // A script function or a hook was there to call.
        constexpr bool Called() const { return called; }
        // Both calls made: survived when both left the objects alive, called
        // when either called something.
        constexpr Outcome Then(Outcome later) const
        {
            return Outcome(survived && later.survived, called || later.called);
        }

    private:
        bool survived;
        bool called;
    };

    // The objects a caller works on while it calls into scripts or hooks
    // (see above); up to three, null ones are left out. Alive answers false
    // once any of them has died.
    class CallGuard : private ObjectWatch
    {
    public:
        explicit CallGuard(Object* object, Object* second = nullptr, Object* third = nullptr)
            : watched{object, second, third}
        {
            Mark(object);
            Mark(second);
            Mark(third);
        }
        bool Alive() const { return !died; }
        // The answer of a call made under the guard.
        Outcome After(bool called) const { return Outcome(!died, called); }
        // Whether the object is one of those watched.
        bool Watches(const Object* object) const
        {
            return object && (object == watched[0] || object == watched[1] || object == watched[2]);
        }

    private:
        void Died(Object* dying) override
        {
            if (dying == watched[0] || dying == watched[1] || dying == watched[2]) died = true;
        }
        Object* watched[3];
        bool died = false;
    };

    // Objects held in order across calls that may destroy them: an entry
    // reads null once its object has died. T derives from Object.
    template <typename T>
    class WatchedList : private ObjectWatch
    {
    public:
        WatchedList() = default;
        explicit WatchedList(size_t reserve) { items.reserve(reserve); }
        void Add(T* object)
        {
            Mark(object);
            items.push_back(object);
        }
        size_t Count() const { return items.size(); }
        bool Empty() const { return items.empty(); }
        T* operator[](size_t index) const { return items[index]; }
        void Clear() { items.clear(); }

    private:
        void Died(Object* dying) override
        {
            for (T*& item : items)
                if (item && static_cast<Object*>(item) == dying) item = nullptr;
        }
        std::vector<T*> items;
    };
}
