#pragma once

namespace Quorvane
{
    class Object;

    // Code that keeps plain pointers to objects across a call that may delete
    // them (a script callback can release an entity, clear its world with
    // force or free a parent) lives as a watch while it does: every object
    // destroyed meanwhile passes through its Died before its memory goes, so
    // the pointer can be dropped. A reference would not do: forced deletion
    // ignores the count.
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

    // Watches one object: Alive answers false once it has died.
    class DeathWatch : private ObjectWatch
    {
    public:
        explicit DeathWatch(Object* object) : object(object) { Mark(object); }
        bool Alive() const { return object != nullptr; }

    private:
        void Died(Object* dying) override
        {
            if (dying == object) object = nullptr;
        }
        Object* object;
    };
}
