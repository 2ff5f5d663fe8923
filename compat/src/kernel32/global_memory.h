// The global memory blocks as the clipboard reads them: the display reads
// the clipboard's text block under the clipboard's lock, which keeps the
// block from being freed meanwhile, so the clipboard's lock comes before
// the blocks' lock (compat/README.md, the lock order).
#pragma once

#include <windows.h>

#include <string>

#include "core/mutex.h"

namespace compat {

// Guards the table of live blocks (GlobalAlloc to GlobalFree).
extern Mutex blocks_mutex;

// Copies the block's bytes up to its first zero byte, or all of them
// without one; false when h names no block.
bool read_block_text(HGLOBAL h, std::string *text) REQUIRES(blocks_mutex);

}  // namespace compat
