/*
 * Links the thread's watches into a doubly linked list, so one can leave from any position in
 * constant time, and passes a dying object to each.
 */
#include "foundation/ObjectWatch.h"

#include "foundation/Object.h"

namespace Quorvane
{
    ObjectWatch::ObjectWatch()
    {
        next = first;
        if (next) next->previous = this;
        first = this;
    }

    ObjectWatch::~ObjectWatch()
    {
        if (previous)
            previous->next = next;
        else
            first = next;
        if (next) next->previous = previous;
    }

    void ObjectWatch::Mark(Object* object)
    {
        if (object) object->flags |= Object::Watched;
    }

    void ObjectWatch::Tell(Object* object)
    {
        // The next link is read after Died returns, so Died must not destroy its own watch.
        for (ObjectWatch* watch = first; watch; watch = watch->next) watch->Died(object);
    }
}
