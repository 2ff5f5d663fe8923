#include "user32/modal_loop.h"

#include "user32/dialog.h"
#include "user32/queue.h"

namespace compat {

bool ModalFilter::drops(const MSG &m) const { return undeliverable(m); }

void ModalFilter::deliver(MSG &m) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
}

void run_modal_loop(HWND window, ModalFilter &filter) {
    MSG m;
    while (!filter.ended() && IsWindow(window)) {
        const Got got = take_modal_message(&m);
        if (got == Got::Quit) {
            filter.quit();
            return;
        }
        if (got != Got::Message || filter.drops(m)) continue;
        if (CallMsgFilterA(&m, filter.hook_code()) || filter.uses(m)) continue;
        filter.deliver(m);
    }
}

}  // namespace compat
