// kernel32 global memory. Every block is recorded, so a handle that was never
// given out, or was freed already, is refused instead of corrupting the heap,
// and tests can count the blocks still alive.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "core/counters.h"
#include "core/handle_registry.h"
#include "core/out_of_memory.h"
#include "kernel32/global_memory.h"

using compat::blocks_mutex;
using compat::MutexLock;

namespace compat {
Mutex blocks_mutex{"blocks_mutex"};
}  // namespace compat

namespace {

struct Block {
    void *data;
    SIZE_T size;
    UINT flags;
    int locks;
};

// Keyed by handle value: the data pointer for fixed blocks, a separate
// token for moveable ones (as Win32 hands out for GMEM_MOVEABLE). Tokens
// start at a value that is never a valid heap pointer (debug builds check
// that no value names two blocks: HandleRegistry).
compat::HandleRegistry<HGLOBAL, Block> blocks GUARDED_BY(blocks_mutex){0x10000002, 4};

}  // namespace

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    // A zero-byte block is still a distinct block, as on Win32.
    void *data = (flags & GMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    if (!data) {
        compat::out_of_memory();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Without memory for its record the block goes again.
    HGLOBAL h = compat::or_out_of_memory<HGLOBAL>(nullptr, ERROR_NOT_ENOUGH_MEMORY, [&] {
        compat::allocation_point();
        MutexLock lock(blocks_mutex);
        const Block block{data, bytes, flags, 0};
        HGLOBAL handle = data;
        if (flags & GMEM_MOVEABLE)
            handle = blocks.add(block);
        else
            blocks.add_at(handle, block);
        return handle;
    });
    if (!h) {
        free(data);
        return nullptr;
    }
    compat::live().global_blocks.fetch_add(1);
    return h;
}

LPVOID WINAPI GlobalLock(HGLOBAL h) {
    MutexLock lock(blocks_mutex);
    Block *block = blocks.find(h);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (block->flags & GMEM_MOVEABLE) block->locks++;
    return block->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL h) {
    MutexLock lock(blocks_mutex);
    Block *block = blocks.find(h);
    if (!block || block->locks == 0) {
        SetLastError(!block ? ERROR_INVALID_HANDLE : ERROR_NOT_LOCKED);
        return FALSE;
    }
    return --block->locks > 0;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL h) {
    std::optional<Block> freed;
    {
        MutexLock lock(blocks_mutex);
        freed = blocks.take(h);
    }
    if (!freed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return h;
    }
    free(freed->data);
    compat::live().global_blocks.fetch_sub(1);
    return nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL h) {
    MutexLock lock(blocks_mutex);
    const Block *block = blocks.find(h);
    return block ? block->size : 0;
}

bool compat::read_block_text(HGLOBAL h, std::string *text) {
    const Block *block = blocks.find(h);
    if (!block) return false;
    const char *bytes = static_cast<const char *>(block->data);
    text->assign(bytes, strnlen(bytes, block->size));
    return true;
}
