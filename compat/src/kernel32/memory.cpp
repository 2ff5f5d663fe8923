// kernel32 global memory. Every block is recorded, so a handle that was never
// given out, or was freed already, is refused instead of corrupting the heap,
// and tests can count the blocks still alive.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/counters.h"
#include "kernel32/global_memory.h"

using compat::blocks_mutex;
using compat::MutexLock;

namespace compat {
Mutex blocks_mutex;
}  // namespace compat

namespace {

struct Block {
    void *data;
    SIZE_T size;
    UINT flags;
    int locks;
};

// Keyed by handle value: the data pointer for fixed blocks, a separate
// token for moveable ones (as Win32 hands out for GMEM_MOVEABLE).
std::unordered_map<uintptr_t, Block> &blocks() REQUIRES(blocks_mutex) {
    static auto *map = new std::unordered_map<uintptr_t, Block>();
    return *map;
}
// Never a valid heap pointer value.
uintptr_t next_moveable_token GUARDED_BY(blocks_mutex) = 0x10000002;

}  // namespace

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    // A zero-byte block is still a distinct block, as on Win32.
    void *data = (flags & GMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    MutexLock lock(blocks_mutex);
    uintptr_t key = reinterpret_cast<uintptr_t>(data);
    if (flags & GMEM_MOVEABLE) {
        key = next_moveable_token;
        next_moveable_token += 4;
    }
    blocks()[key] = Block{data, bytes, flags, 0};
    compat::live().global_blocks.fetch_add(1);
    return reinterpret_cast<HGLOBAL>(key);
}

LPVOID WINAPI GlobalLock(HGLOBAL h) {
    MutexLock lock(blocks_mutex);
    auto it = blocks().find(reinterpret_cast<uintptr_t>(h));
    if (it == blocks().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (it->second.flags & GMEM_MOVEABLE) it->second.locks++;
    return it->second.data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL h) {
    MutexLock lock(blocks_mutex);
    auto it = blocks().find(reinterpret_cast<uintptr_t>(h));
    if (it == blocks().end() || it->second.locks == 0) {
        SetLastError(it == blocks().end() ? ERROR_INVALID_HANDLE : ERROR_NOT_LOCKED);
        return FALSE;
    }
    return --it->second.locks > 0;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL h) {
    void *data;
    {
        MutexLock lock(blocks_mutex);
        auto it = blocks().find(reinterpret_cast<uintptr_t>(h));
        if (it == blocks().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return h;
        }
        data = it->second.data;
        blocks().erase(it);
    }
    free(data);
    compat::live().global_blocks.fetch_sub(1);
    return nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL h) {
    MutexLock lock(blocks_mutex);
    auto it = blocks().find(reinterpret_cast<uintptr_t>(h));
    return it == blocks().end() ? 0 : it->second.size;
}

bool compat::read_block_text(HGLOBAL h, std::string *text) {
    auto it = blocks().find(reinterpret_cast<uintptr_t>(h));
    if (it == blocks().end()) return false;
    const char *bytes = static_cast<const char *>(it->second.data);
    text->assign(bytes, strnlen(bytes, it->second.size));
    return true;
}
