// The modal loops' one loop. A dialog box, a message box and a pop-up menu
// each run it on the calling thread with a filter of their own: what a
// message means to that loop and when the loop is over. The loop takes the
// thread's messages, carrying out sent ones; each message goes first to
// the thread's message filter hooks (WH_MSGFILTER), then to the filter, and
// what neither used is dispatched. So a loop's own keys reach its own
// window only, and another window of the thread gets them through a hook.
#pragma once

#include <windows.h>

namespace compat {

class ModalFilter {
public:
    // hook_code is what the message filter hooks are told the loop is:
    // MSGF_DIALOGBOX or MSGF_MENU.
    explicit ModalFilter(int hook_code) : hook_code_(hook_code) {}
    virtual ~ModalFilter() = default;
    ModalFilter(const ModalFilter &) = delete;
    ModalFilter &operator=(const ModalFilter &) = delete;

    int hook_code() const { return hook_code_; }

    // Whether the loop is over (EndDialog, a button, a choice).
    virtual bool ended() const = 0;
    // WM_QUIT came: the loop ends, and the message stays posted for the
    // enclosing loop.
    virtual void quit() {}
    // A message dropped before the hooks see it: by default input for a
    // window that takes none, which Win32 never delivers.
    virtual bool drops(const MSG &m) const;
    // The loop's own use of a message the hooks left: true when it used it.
    virtual bool uses(MSG &m) = 0;
    // What nothing used: by default translated and dispatched.
    virtual void deliver(MSG &m);

private:
    const int hook_code_;
};

// Runs a modal loop on the calling thread until the filter says it has
// ended, window is gone, or WM_QUIT comes.
void run_modal_loop(HWND window, ModalFilter &filter);

}  // namespace compat
