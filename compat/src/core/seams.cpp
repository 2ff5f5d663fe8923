/*
 * Reports the layer's live-object counters to tests as one CompatResourceCounts value.
 */
#include <compat_seams.h>

#include "core/counters.h"

CompatResourceCounts CompatGetResourceCounts(void) {
    compat::LiveCounters &c = compat::live();
    CompatResourceCounts r;
    // Each field is loaded on its own, so counts changing meanwhile may mix moments.
    r.global_blocks = c.global_blocks.load();
    r.windows = c.windows.load();
    r.threads = c.threads.load();
    r.handles = c.handles.load();
    r.sockets = c.sockets.load();
    r.hooks = c.hooks.load();
    return r;
}
