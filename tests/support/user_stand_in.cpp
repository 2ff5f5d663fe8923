// The layer's seams bring winsock2.h, which MinGW's headers ask for before
// the windows.h of the stand-in's own header.
#include <compat_seams.h>

#include "user_stand_in.h"

#include <algorithm>
#include <chrono>

#include "wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

BOOL CALLBACK CollectBox(HWND h, LPARAM lp) {
    if (CompatGetMessageBoxStyle(h) != COMPAT_NO_MESSAGE_BOX)
        reinterpret_cast<std::vector<HWND> *>(lp)->push_back(h);
    return TRUE;
}

// Message boxes now showing, in the order they were made.
std::vector<HWND> ShowingBoxes() {
    std::vector<HWND> boxes;
    EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

// How long the watcher waits for one answer from a box's thread before it
// looks again; it bounds how long stopping the watcher can take.
constexpr int kReadSliceMs = 1000;

// Reads a window's text from its thread with a bounded wait: a thread that
// has stopped taking messages never answers. False when the answer did not
// come in time or the window went away.
bool ReadText(HWND h, int timeout_ms, std::string *text) {
    const UINT ms = static_cast<UINT>(std::max(timeout_ms, 1));
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(h, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, ms, &length)) return false;
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutA(h, WM_GETTEXT, static_cast<WPARAM>(buffer.size()),
                             reinterpret_cast<LPARAM>(&buffer[0]), SMTO_NORMAL, ms, &got))
        return false;
    buffer.resize(std::min<size_t>(static_cast<size_t>(got), static_cast<size_t>(length)));
    *text = buffer;
    return true;
}

// Reads the box as a user would see it. The texts come from the box's own
// thread, which answers while its modal loop runs; false when the box went
// away meanwhile or its thread did not answer within timeout_ms a read.
bool Describe(HWND box, MessageBoxSeen *seen, int timeout_ms) {
    seen->box = box;
    seen->style = CompatGetMessageBoxStyle(box);
    if (seen->style == COMPAT_NO_MESSAGE_BOX) return false;
    seen->thread_id = GetWindowThreadProcessId(box, nullptr);
    seen->owner = GetWindow(box, GW_OWNER);
    if (!ReadText(box, timeout_ms, &seen->caption)) return false;
    seen->text.clear();
    HWND text = GetDlgItem(box, COMPAT_MESSAGE_BOX_TEXT_ID);
    if (text && !ReadText(text, timeout_ms, &seen->text)) return false;
    return IsWindow(box) != FALSE;
}

int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

}  // namespace

bool WaitForMessageBox(MessageBoxSeen *seen, int timeout_ms) {
    MessageBoxSeen found;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool ok = WaitUntil(
        [&] {
            for (HWND box : ShowingBoxes())
                if (Describe(box, &found, MsLeft(deadline))) return true;
            return false;
        },
        timeout_ms, WindowChangePause());
    if (ok && seen) *seen = found;
    return ok;
}

bool PressMessageBoxButton(HWND box, int button, int timeout_ms) {
    if (!PostMessageA(box, WM_COMMAND, static_cast<WPARAM>(button), 0)) return false;
    return WaitUntil([&] { return !IsWindow(box); }, timeout_ms, WindowChangePause());
}

bool DismissMessageBox(MessageBoxSeen *seen, int timeout_ms) {
    MessageBoxSeen found;
    if (!WaitForMessageBox(&found, timeout_ms)) return false;
    if (seen) *seen = found;
    return PressMessageBoxButton(found.box, IDOK, timeout_ms);
}

AutoDismisser::AutoDismisser(Mode mode) : allowed_(mode == Pressing) {
    watcher_ = std::thread([this] { Watch(); });
    std::unique_lock<std::mutex> lock(mutex_);
    seen_changed_.wait(lock, [&] { return watching_; });
}

AutoDismisser::~AutoDismisser() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    CompatSignalWindowChange();
    watcher_.join();
}

void AutoDismisser::Allow() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed_ = true;
    }
    CompatSignalWindowChange();
}

bool AutoDismisser::WaitForCount(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return seen_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return seen_.size() >= n; });
}

size_t AutoDismisser::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.size();
}

std::vector<MessageBoxSeen> AutoDismisser::Seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void AutoDismisser::Watch() {
    GetCurrentThreadId();  // the thread's first call into the layer makes its record
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watching_ = true;
    }
    seen_changed_.notify_all();
    for (;;) {
        const unsigned long changes = CompatWindowChangeCount();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        // A box whose thread did not answer in time is read again at once,
        // not after the next window change, which may never come.
        bool unread = false;
        for (HWND box : ShowingBoxes()) {
            bool known;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                known = std::any_of(seen_.begin(), seen_.end(),
                                    [&](const MessageBoxSeen &s) { return s.box == box; });
            }
            if (!known) {
                MessageBoxSeen seen;
                if (!Describe(box, &seen, kReadSliceMs)) {
                    unread = unread || IsWindow(box);
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.push_back(seen);
                seen_changed_.notify_all();
            }
            bool press;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                press = allowed_ && pressed_.insert(box).second;
            }
            if (press) PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
        if (!unread) CompatWaitWindowChange(changes, -1);
    }
}
