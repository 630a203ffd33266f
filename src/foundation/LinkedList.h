#pragma once

namespace Quorvane
{
    // A member's position in one intrusive list: the member stores it, so it
    // leaves the list in constant time without a search.
    template <typename T>
    struct ListLink
    {
        T* prev = nullptr;
        T* next = nullptr;
    };

    // Intrusive doubly linked list of T*, each member holding its position in
    // the ListLink named by Link. New members go to the front, so a walk
    // visits the newest first. The list owns nothing.
    //
    // Walks survive callbacks that remove members: a walk in progress keeps a
    // cursor on the member it visits next, and removing that member moves the
    // cursor on to the member after it. So a callback may delete the member
    // being visited, the next one, or any other. A callback may even destroy
    // the list itself (its owner died): the walks over it end there.
    template <typename T, ListLink<T> T::*Link>
    class LinkedList
    {
    public:
        // Visits the members front to back from one place to the next; see
        // ForEach. Registered with its list while it lives.
        class Cursor
        {
        public:
            // The list keeps the cursor's address only while the cursor
            // lives (the destructor takes it back), which GCC cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
            explicit Cursor(LinkedList& list) : list(&list), upcoming(list.first), below(list.cursors)
            {
                list.cursors = this;
            }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
            ~Cursor()
            {
                if (list) list->cursors = below;
            }
            Cursor(const Cursor&) = delete;
            Cursor& operator=(const Cursor&) = delete;

            // True once the list was destroyed (its owner died) while the
            // cursor lived.
            bool ListGone() const { return list == nullptr; }

            // The next member to visit, or null at the end; the cursor moves
            // past it before returning.
            T* Next()
            {
                T* member = upcoming;
                if (member) upcoming = (member->*Link).next;
                return member;
            }

        private:
            friend class LinkedList;
            // Null once the list is gone.
            LinkedList* list;
            T* upcoming;
            Cursor* below;
        };

        LinkedList() = default;
        // Ends the walks still running over the list.
        ~LinkedList()
        {
            for (Cursor* cursor = cursors; cursor; cursor = cursor->below)
            {
                cursor->list = nullptr;
                cursor->upcoming = nullptr;
            }
        }
        LinkedList(const LinkedList&) = delete;
        LinkedList& operator=(const LinkedList&) = delete;

        T* Front() const { return first; }
        static T* Next(const T* member) { return (member->*Link).next; }
        int Count() const { return count; }
        bool Empty() const { return first == nullptr; }

        void PushFront(T* member)
        {
            ListLink<T>& link = member->*Link;
            link.prev = nullptr;
            link.next = first;
            if (first) (first->*Link).prev = member;
            first = member;
            ++count;
        }

        // Takes a member out. The member must be in this list, or in no list
        // through this link (then nothing happens).
        void Remove(T* member)
        {
            ListLink<T>& link = member->*Link;
            if (link.prev == nullptr && first != member) return;
            for (Cursor* cursor = cursors; cursor; cursor = cursor->below)
                if (cursor->upcoming == member) cursor->upcoming = link.next;
            if (link.prev)
                (link.prev->*Link).next = link.next;
            else
                first = link.next;
            if (link.next) (link.next->*Link).prev = link.prev;
            link.prev = nullptr;
            link.next = nullptr;
            --count;
        }

        // The member at a position (0 is the front); null outside the list.
        T* At(int index) const
        {
            if (index < 0 || index >= count) return nullptr;
            T* member = first;
            while (index-- > 0) member = (member->*Link).next;
            return member;
        }

        // Calls function(member) for every member front to back; removals
        // made by the function are safe (see above).
        template <typename F>
        void ForEach(F function)
        {
            Cursor cursor(*this);
            while (T* member = cursor.Next()) function(member);
        }

    private:
        T* first = nullptr;
        int count = 0;
        Cursor* cursors = nullptr;
    };
}
