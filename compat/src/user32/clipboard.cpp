// The clipboard: one process-wide store of blocks by format. A block handed
// to SetClipboardData belongs to the clipboard from then on and is released
// when the clipboard is emptied again.
#include <windows.h>

#include <map>
#include <new>
#include <string>

#include "core/mutex.h"
#include "core/out_of_memory.h"
#include "display/display.h"
#include "kernel32/global_memory.h"

using compat::MutexLock;

namespace {

struct Clipboard {
    // The display reads the text block under this lock (read_clipboard_text).
    compat::Mutex mutex ACQUIRED_BEFORE(compat::blocks_mutex){"Clipboard::mutex"};
    bool open GUARDED_BY(mutex) = false;
    DWORD open_thread GUARDED_BY(mutex) = 0;
    HWND owner GUARDED_BY(mutex) = nullptr;
    std::map<UINT, HANDLE> data GUARDED_BY(mutex);
    bool changed GUARDED_BY(mutex) = false;  // emptied or given data since it was opened
};

Clipboard &clipboard() {
    static auto *c = new Clipboard();
    return *c;
}

// The caller's id is read before the lock is taken: a thread's first call
// into the layer registers the thread, under the registry's lock, and the
// clipboard's lock comes before no lock but the blocks'.
bool opened_by(Clipboard &c, DWORD thread) REQUIRES(c.mutex) {
    return c.open && c.open_thread == thread;
}

}  // namespace

BOOL WINAPI OpenClipboard(HWND owner) {
    Clipboard &c = clipboard();
    const DWORD me = GetCurrentThreadId();
    MutexLock lock(c.mutex);
    if (c.open && c.open_thread != me) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.open = true;
    c.open_thread = me;
    c.owner = owner;
    return TRUE;
}

BOOL WINAPI EmptyClipboard(void) {
    Clipboard &c = clipboard();
    const DWORD me = GetCurrentThreadId();
    std::map<UINT, HANDLE> old;
    {
        MutexLock lock(c.mutex);
        if (!opened_by(c, me)) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return FALSE;
        }
        old.swap(c.data);
        c.changed = true;
    }
    for (auto &entry : old) GlobalFree(entry.second);
    return TRUE;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE block) {
    Clipboard &c = clipboard();
    const DWORD me = GetCurrentThreadId();
    HANDLE replaced = nullptr;
    {
        MutexLock lock(c.mutex);
        if (!opened_by(c, me) || block == nullptr) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return nullptr;
        }
        auto it = c.data.find(format);
        if (it != c.data.end()) {
            replaced = it->second;
            it->second = block;
        } else {
            try {
                c.data.emplace(format, block);
            } catch (const std::bad_alloc &) {
                compat::out_of_memory();
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;  // the caller keeps the block, as with any refusal
            }
        }
        c.changed = true;
    }
    if (replaced && replaced != block) GlobalFree(replaced);
    return block;
}

HANDLE WINAPI GetClipboardData(UINT format) {
    Clipboard &c = clipboard();
    const DWORD me = GetCurrentThreadId();
    MutexLock lock(c.mutex);
    if (!opened_by(c, me)) return nullptr;
    auto it = c.data.find(format);
    return it == c.data.end() ? nullptr : it->second;
}

// A display back end hears of new contents once the clipboard is closed.
BOOL WINAPI CloseClipboard(void) {
    Clipboard &c = clipboard();
    const DWORD me = GetCurrentThreadId();
    bool changed;
    {
        MutexLock lock(c.mutex);
        if (!opened_by(c, me)) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return FALSE;
        }
        c.open = false;
        c.open_thread = 0;
        changed = c.changed;
        c.changed = false;
    }
    if (changed) compat::display::changed(nullptr, compat::display::Change::Clipboard);
    return TRUE;
}

namespace compat {
namespace display {

// Under the clipboard's lock, which EmptyClipboard takes before it lets
// the old blocks go, so the block cannot go while it is read.
bool read_clipboard_text(std::string *text) {
    Clipboard &c = clipboard();
    MutexLock lock(c.mutex);
    auto it = c.data.find(CF_TEXT);
    if (it == c.data.end()) return false;
    MutexLock blocks(blocks_mutex);
    text->clear();
    read_block_text(it->second, text);
    return true;
}

}  // namespace display
}  // namespace compat
