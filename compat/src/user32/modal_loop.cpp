#include "user32/modal_loop.h"

#include <new>

#include "core/out_of_memory.h"
#include "user32/input.h"
#include "user32/queue.h"

namespace compat {

bool ModalFilter::drops(const MSG &m) const { return undeliverable(m); }

void ModalFilter::deliver(MSG &m) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
}

// A message whose handling runs out of memory is dropped, and the loop goes
// on with the next: a modal loop that ended for it would end its dialog
// (the main window's ends the program).
void run_modal_loop(HWND window, ModalFilter &filter) {
    MSG m;
    while (!filter.ended() && IsWindow(window)) {
        try {
            const Got got = take_modal_message(&m);
            if (got == Got::Quit) {
                filter.quit();
                return;
            }
            if (got != Got::Message || filter.drops(m)) continue;
            if (CallMsgFilterA(&m, filter.hook_code()) || filter.uses(m)) continue;
            filter.deliver(m);
        } catch (const std::bad_alloc &) {
            out_of_memory();
        }
    }
}

}  // namespace compat
