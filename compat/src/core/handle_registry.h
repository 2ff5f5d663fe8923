// The one shape of the layer's handle tables: kernel handles, windows,
// sockets, global memory blocks, menus and message filter hooks each map
// the values of their handle type to the objects those values name.
//
// A table gives out values from a first one on, a fixed step apart, and
// never the same value twice, so a stale handle names nothing rather than
// a newer object. A value the caller chooses is kept too: a fixed global
// block is named by its own address. Entries are ordered by value, which
// for given-out values is the order they were given in.
//
// A table has no lock of its own: each is GUARDED_BY its part's lock
// (compat/README.md lists them), which also guards what its objects hold,
// and every call on it needs that lock. A table sits at namespace scope,
// constant-initialised and never destroyed, like the locks: threads may use
// it while the process exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/invariant.h"

namespace compat {

template <typename Handle, typename Object>
class HandleRegistry {
    using Map = std::map<uintptr_t, Object>;

public:
    constexpr HandleRegistry(uintptr_t first, uintptr_t step) noexcept : next_(first), step_(step) {
        static_assert(std::is_trivially_destructible<HandleRegistry>::value,
                      "a handle table must outlive every thread");
    }
    HandleRegistry(const HandleRegistry &) = delete;
    HandleRegistry &operator=(const HandleRegistry &) = delete;

    // Records the object under the next value, which it returns.
    Handle add(Object object) {
        const uintptr_t value = next_;
        QV_ASSERT(!map().count(value), "a table never gives out a value it holds");
        next_ += step_;
        map()[value] = std::move(object);
        return to_handle(value);
    }

    // Records the object under a value the caller chose.
    void add_at(Handle h, Object object) {
        QV_ASSERT(!contains(h), "a value the caller chooses names no object yet");
        map()[to_value(h)] = std::move(object);
    }

    // The object h names, or null; valid until it is taken out.
    Object *find(Handle h) {
        auto it = map().find(to_value(h));
        return it == map().end() ? nullptr : &it->second;
    }

    // A copy of the object h names, or an empty one (null for a pointer).
    Object lookup(Handle h) {
        const Object *object = find(h);
        return object ? *object : Object();
    }

    bool contains(Handle h) { return find(h) != nullptr; }

    // Takes out the object h names; nothing when h names none. The caller
    // lets go of it after the lock when that may end the object.
    std::optional<Object> take(Handle h) {
        auto it = map().find(to_value(h));
        if (it == map().end()) return std::nullopt;
        std::optional<Object> taken(std::move(it->second));
        map().erase(it);
        return taken;
    }

    // Takes out the object h names and lets go of it here; false when h
    // names none.
    bool remove(Handle h) { return map().erase(to_value(h)) != 0; }

    // Takes out every object that `doomed` picks; returns how many went.
    template <typename Pick>
    size_t remove_if(Pick doomed) {
        size_t removed = 0;
        for (auto it = map().begin(); it != map().end();) {
            if (doomed(it->second)) {
                it = map().erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        return removed;
    }

    // The entries (value, object) in value order.
    typename Map::iterator begin() { return map().begin(); }
    typename Map::iterator end() { return map().end(); }
    // The first entry whose value is above h's (null: the first of all).
    typename Map::iterator after(Handle h) { return map().upper_bound(to_value(h)); }

private:
    static uintptr_t to_value(Handle h) {
        if constexpr (std::is_pointer<Handle>::value)
            return reinterpret_cast<uintptr_t>(h);
        else
            return static_cast<uintptr_t>(h);
    }
    static Handle to_handle(uintptr_t value) {
        if constexpr (std::is_pointer<Handle>::value)
            return reinterpret_cast<Handle>(value);
        else
            return static_cast<Handle>(value);
    }

    // Made on first use and never freed (see the top).
    Map &map() {
        if (!map_) map_ = new Map();
        return *map_;
    }

    Map *map_ = nullptr;
    uintptr_t next_;
    const uintptr_t step_;
};

}  // namespace compat
