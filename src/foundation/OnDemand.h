/*
 * Wraps a standard container behind one owning pointer that stays null until a call needs a real
 * container. Reads such as size, begin and a const find answer from that container or from a
 * shared empty instance, while adding calls go through Get, which allocates first. Members compile
 * only where they are used, so one wrapper serves vectors, lists and maps alike.
 */
#pragma once

#include <memory>
#include <utility>

namespace Quorvane
{
    // A standard container made on first use: one pointer while it has never
    // held anything, so that an object with many containers most instances
    // leave empty stays small. It reads like the container: walks, look-ups
    // and sizes of one never made see an empty container; anything that adds
    // makes it. The container, once made, stays until the owner dies.
    template <typename C>
    class OnDemand
    {
    public:
        using value_type = typename C::value_type;
        using iterator = typename C::iterator;
        using const_iterator = typename C::const_iterator;
        using size_type = typename C::size_type;

        OnDemand() = default;
        // Declaring this copy leaves the class without an implicit move, so moving from an
        // OnDemand copies it.
        OnDemand(const OnDemand& other) { if (other.made) made = std::make_unique<C>(*other.made); }
        OnDemand& operator=(const OnDemand& other)
        {
            if (this == &other) return *this;
            // A never-made source empties this container but keeps it made; when neither side was
            // made, nothing is allocated.
            if (other.made)
                Get() = *other.made;
            else if (made)
                made->clear();
            return *this;
        }
        OnDemand& operator=(const C& other)
        {
            Get() = other;
            return *this;
        }

        // The container, made when missing.
        C& Get()
        {
            if (!made) made = std::make_unique<C>();
            return *made;
        }
        // The container, or an empty one when it was never made.
        const C& View() const { return made ? *made : Empty(); }
        // On a non-const object this conversion is chosen even for a callee that only reads, and
        // so it allocates; a const object converts through View.
        operator C&() { return Get(); }
        operator const C&() const { return View(); }

        // Before the container is made both ends come from the shared empty one and compare equal,
        // so a loop runs zero times. Iterators taken then do not belong to the container a later
        // insertion makes.
        iterator begin() { return made ? made->begin() : Empty().begin(); }
        iterator end() { return made ? made->end() : Empty().end(); }
        const_iterator begin() const { return View().begin(); }
        const_iterator end() const { return View().end(); }
        bool empty() const { return !made || made->empty(); }
        size_type size() const { return made ? made->size() : 0; }
        void clear()
        {
            if (made) made->clear();
        }

        template <typename K>
        iterator find(const K& key)
        {
            // The shared end equals what end() gives while nothing is made, so the usual test for
            // a missing key works.
            return made ? made->find(key) : Empty().end();
        }
        template <typename K>
        const_iterator find(const K& key) const
        {
            return View().find(key);
        }
        template <typename K>
        size_type count(const K& key) const
        {
            return View().count(key);
        }
        template <typename K>
        auto& operator[](K&& key)
        {
            return Get()[std::forward<K>(key)];
        }
        // A never-made container is made here first, and then the standard at throws
        // std::out_of_range because it is empty.
        template <typename K>
        auto& at(const K& key)
        {
            return Get().at(key);
        }
        auto& front() { return Get().front(); }
        auto& back() { return Get().back(); }

        void push_back(const value_type& value) { Get().push_back(value); }
        void push_back(value_type&& value) { Get().push_back(std::move(value)); }
        void push_front(const value_type& value) { Get().push_front(value); }
        void push_front(value_type&& value) { Get().push_front(std::move(value)); }
        template <typename... A>
        decltype(auto) emplace_back(A&&... a)
        {
            return Get().emplace_back(std::forward<A>(a)...);
        }
        template <typename... A>
        decltype(auto) emplace(A&&... a)
        {
            return Get().emplace(std::forward<A>(a)...);
        }
        template <typename... A>
        decltype(auto) insert(A&&... a)
        {
            return Get().insert(std::forward<A>(a)...);
        }
        template <typename... A>
        decltype(auto) erase(A&&... a)
        {
            return Get().erase(std::forward<A>(a)...);
        }
        template <typename... A>
        decltype(auto) remove(A&&... a)
        {
            return Get().remove(std::forward<A>(a)...);
        }
        template <typename... A>
        decltype(auto) sort(A&&... a)
        {
            if (made) made->sort(std::forward<A>(a)...);
        }
        // Sizes of 0 make nothing.
        void resize(size_type count)
        {
            // After resize(3), resize(0) still reaches the made container and empties it; on a
            // never-made one the same call leaves the pointer null.
            if (count != 0 || made) Get().resize(count);
        }
        void resize(size_type count, const value_type& value)
        {
            if (count != 0 || made) Get().resize(count, value);
        }
        void assign(size_type count, const value_type& value)
        {
            if (count != 0 || made) Get().assign(count, value);
        }
        template <typename I>
        void assign(I first, I last)
        {
            if (first != last || made) Get().assign(first, last);
        }
        void pop_back() { Get().pop_back(); }
        void pop_front() { Get().pop_front(); }
        // Exchanges contents, not the pointer: swapping a never-made one with a vector of 3 leaves
        // 3 elements here and 0 in other.
        void swap(C& other) { Get().swap(other); }
        auto& operator[](size_type index) const { return View()[index]; }

        friend bool operator==(const OnDemand& a, const C& b) { return a.View() == b; }
        friend bool operator==(const C& a, const OnDemand& b) { return a == b.View(); }
        friend bool operator==(const OnDemand& a, const OnDemand& b) { return a.View() == b.View(); }
        friend bool operator!=(const OnDemand& a, const C& b) { return !(a == b); }
        friend bool operator!=(const C& a, const OnDemand& b) { return !(a == b); }
        friend bool operator!=(const OnDemand& a, const OnDemand& b) { return !(a == b); }

    private:
        // Shared by every container never made; nothing is ever added to it.
        static C& Empty()
        {
            // One instance per container type, never deleted, so it stays usable even while static
            // objects are destroyed at exit. It is non-const because the non-const begin and find
            // return plain iterators.
            static C* none = new C;
            return *none;
        }

        std::unique_ptr<C> made;
    };
}
