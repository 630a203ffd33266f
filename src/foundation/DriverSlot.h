#pragma once

namespace Quorvane
{
    // Registers the library's back ends with their driver slots (the OpenGL 2
    // graphics driver, the ENet network driver, the Bullet physics driver,
    // the OpenAL sound driver) and the entity classes that are read back from
    // streams with the object model (Object::RegisterStreamFactory). Defined
    // by the library's start-up unit, BackEnds.cpp, the one file that names
    // the back ends. A program may call it once at start-up; the first use of
    // any driver slot or of the stream factories calls it otherwise. Only the
    // first call registers anything, so a creator or factory set afterwards
    // (by a program or a test) is never overwritten.
    void RegisterBackEnds();

    // The current driver of one driver kind and the creator that makes its
    // default back end. Each driver class keeps one slot as a function-local
    // static and forwards its GetCurrent, SetCurrent, SetCreator and
    // GetCreator to it, so the driver's own files never name a back end.
    //
    // T is the driver interface. The slot only holds pointers: a driver
    // leaves the slot in its destructor (Forget). The graphics and network
    // drivers also make themselves current in their constructors (Set); a
    // new physics or sound driver becomes current only through Set or Get.
    //
    // The slot remembers the last driver its creator made. Nothing else
    // holds that one, so when another driver (or none) is set in its place,
    // the next Get hands it back instead of making one more: a program or a
    // script that clears the slot over and over does not pile up drivers.
    template <typename T>
    class DriverSlot
    {
    public:
        // Makes a new driver of the back end; null when it cannot.
        using Creator = T* (*)();
        // Starts a freshly made driver; false when it cannot be used.
        using Starter = bool (*)(T* driver);

        // With a starter, every driver the creator makes is started before
        // Get hands it out; without one it is used as made.
        explicit DriverSlot(Starter starter = nullptr) : starter(starter) {}

        // The current driver. When there is none, the driver the creator made
        // before comes back if it still lives; otherwise the creator makes
        // one, which becomes current and is started; a driver that fails to start
        // is deleted and null is returned, so the next call tries again. An
        // exception thrown by the start-up deletes the driver and passes on.
        // Null as well while no creator is registered.
        T* Get()
        {
            if (current) return current;
            if (made) return current = made;
            RegisterBackEnds();
            if (!creator) return nullptr;
            T* driver = creator();
            if (!driver) return nullptr;
            current = made = driver;
            if (!starter) return driver;
            bool started = false;
            try
            {
                started = starter(driver);
            }
            catch (...)
            {
                Forget(driver);
                delete driver;
                throw;
            }
            if (!started)
            {
                Forget(driver);
                delete driver;
                return nullptr;
            }
            return driver;
        }

        // The current driver without making one.
        T* Peek() const { return current; }
        // Sets the current driver; nothing else.
        void Set(T* driver) { current = driver; }
        // Clears the slot when the driver is the current one (or the one
        // the creator made): called as a driver is deleted.
        void Forget(T* driver)
        {
            if (current == driver) current = nullptr;
            if (made == driver) made = nullptr;
        }

        // The creator Get uses; null makes none. The library's back ends are
        // registered first, so this replaces the default. A driver the old
        // creator made stays with whoever holds it and is not handed back.
        void SetCreator(Creator function)
        {
            RegisterBackEnds();
            creator = function;
            made = nullptr;
        }
        Creator GetCreator()
        {
            RegisterBackEnds();
            return creator;
        }

    private:
        T* current = nullptr;
        T* made = nullptr;
        Creator creator = nullptr;
        Starter starter = nullptr;
    };
}
