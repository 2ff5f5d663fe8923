#include "core/out_of_memory.h"

#include <atomic>

#include "os/host.h"

namespace compat {

namespace {

// A megabyte: a message box and the display's frames take a few hundred
// kilobytes at most.
constexpr size_t kReserveSize = 1 << 20;

std::atomic<void *> reserve{nullptr};

// Held from the start.
struct FirstReserve {
    FirstReserve() { take_memory_reserve(); }
} first_reserve;

}  // namespace

void out_of_memory() {
    if (void *held = reserve.exchange(nullptr)) host::let_go_memory(held, kReserveSize);
}

void take_memory_reserve() {
    if (reserve.load(std::memory_order_relaxed)) return;
    void *held = host::hold_memory(kReserveSize);
    if (!held) return;
    void *none = nullptr;
    if (!reserve.compare_exchange_strong(none, held)) host::let_go_memory(held, kReserveSize);
}

bool memory_reserve_held() { return reserve.load() != nullptr; }

}  // namespace compat
