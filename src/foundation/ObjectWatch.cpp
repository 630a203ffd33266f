#include "foundation/ObjectWatch.h"

#include "foundation/Hook.h"
#include "foundation/Object.h"

namespace Quorvane
{
    namespace
    {
        // The live watches, newest first.
        ObjectWatch*& First()
        {
            static ObjectWatch* first = nullptr;
            return first;
        }
    }

    ObjectWatch::ObjectWatch()
    {
        next = First();
        if (next) next->previous = this;
        First() = this;
    }

    ObjectWatch::~ObjectWatch()
    {
        if (previous)
            previous->next = next;
        else
            First() = next;
        if (next) next->previous = previous;
    }

    void ObjectWatch::Watch(Object* object)
    {
        if (object) object->AddHook(Hook::DestroyHook, &ObjectWatch::Destroyed);
    }

    void ObjectWatch::Unwatch(Object* object)
    {
        if (object) object->RemoveHook(Hook::DestroyHook, &ObjectWatch::Destroyed);
    }

    void ObjectWatch::Destroyed(Object* object)
    {
        for (ObjectWatch* watch = First(); watch; watch = watch->next) watch->Died(object);
    }

    DeathWatch::DeathWatch(Object* object) : object(object) { Watch(object); }

    DeathWatch::~DeathWatch() { Unwatch(object); }

    void DeathWatch::Died(Object* dying)
    {
        if (dying == object) object = nullptr;
    }
}
