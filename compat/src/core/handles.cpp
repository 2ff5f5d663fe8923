#include "core/handles.h"

#include "core/counters.h"
#include "core/handle_registry.h"
#include "core/mutex.h"

namespace compat {

namespace {

Mutex table_mutex{"table_mutex"};
// Handle values are multiples of 4, as on Win32, and never reused, so a stale
// handle cannot name a newer object.
HandleRegistry<HANDLE, std::shared_ptr<KernelObject>> table GUARDED_BY(table_mutex){0x1000, 4};

}  // namespace

LiveCounters &live() {
    static LiveCounters counters;
    return counters;
}

HANDLE insert_handle(std::shared_ptr<KernelObject> object) {
    MutexLock lock(table_mutex);
    HANDLE h = table.add(std::move(object));
    live().handles.fetch_add(1);
    return h;
}

std::shared_ptr<KernelObject> lookup_handle(HANDLE h) {
    MutexLock lock(table_mutex);
    return table.lookup(h);
}

std::shared_ptr<KernelObject> take_handle(HANDLE h) {
    std::optional<std::shared_ptr<KernelObject>> taken;  // let go after the lock is released
    {
        MutexLock lock(table_mutex);
        taken = table.take(h);
    }
    if (!taken) return nullptr;
    live().handles.fetch_sub(1);
    return std::move(*taken);
}

}  // namespace compat
