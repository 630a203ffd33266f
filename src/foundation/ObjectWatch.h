#pragma once

#include <cstddef>
#include <vector>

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

    // Watches one object, or two (a draw watches its entity and its camera):
    // Alive answers false once any of them has died. A null object is
    // watched as one that lives.
    class DeathWatch : private ObjectWatch
    {
    public:
        explicit DeathWatch(Object* object, Object* other = nullptr) : first(object), second(other)
        {
            Mark(object);
            Mark(other);
        }
        bool Alive() const { return !died; }

    private:
        void Died(Object* dying) override
        {
            if (dying == first || dying == second) died = true;
        }
        Object* first;
        Object* second;
        bool died = false;
    };

    // Objects held in order across calls that may destroy them: an entry
    // reads null once its object has died. T derives from Object.
    template <typename T>
    class WatchedList : private ObjectWatch
    {
    public:
        void Add(T* object)
        {
            Mark(object);
            items.push_back(object);
        }
        size_t Count() const { return items.size(); }
        T* operator[](size_t index) const { return items[index]; }

    private:
        void Died(Object* dying) override
        {
            for (T*& item : items)
                if (item && static_cast<Object*>(item) == dying) item = nullptr;
        }
        std::vector<T*> items;
    };
}
