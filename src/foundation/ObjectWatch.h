#pragma once

namespace Quorvane
{
    class Object;

    // Code that keeps plain pointers to objects across a call that may delete
    // them (a script callback can release an entity, clear its world with
    // force or free a parent) watches those objects: while the watch lives,
    // the death of a watched object calls Died before its memory goes, so
    // the pointer can be dropped. A reference would not do: forced deletion
    // ignores the count.
    //
    // Watch and Unwatch pair up; an object may be watched more than once and
    // by several watches. Main thread only, like the objects themselves.
    class ObjectWatch
    {
    public:
        ObjectWatch();
        virtual ~ObjectWatch();
        ObjectWatch(const ObjectWatch&) = delete;
        ObjectWatch& operator=(const ObjectWatch&) = delete;

    protected:
        void Watch(Object* object);
        // Ends one watch of an object that is still alive.
        void Unwatch(Object* object);
        // The object is dying; called at least once for each watch of it
        // (and possibly for objects this watch does not watch). It only
        // drops pointers: it neither starts nor ends watches.
        virtual void Died(Object* object) = 0;

    private:
        static void Destroyed(Object* object);
        ObjectWatch* previous = nullptr;
        ObjectWatch* next = nullptr;
    };

    // Watches one object: Alive answers false once it has died.
    class DeathWatch : private ObjectWatch
    {
    public:
        explicit DeathWatch(Object* object);
        ~DeathWatch() override;
        bool Alive() const { return object != nullptr; }

    private:
        void Died(Object* dying) override;
        Object* object;
    };
}
