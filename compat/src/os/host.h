// The host calls the layer makes outside the replaceable table: each is the
// host's own where the build found it (cmake/host_calls.cmake) and a POSIX
// fallback elsewhere. The send that keeps SIGPIPE away has a header of
// its own (quiet_send.h), which a display back end may include too.
#pragma once

#include <stddef.h>

namespace compat {
namespace host {

// The CPU the calling thread runs on; -1 where the host cannot say.
int current_cpu();

// Whether more than one CPU is online (true where the host cannot say).
bool several_cpus();

// Sets O_NONBLOCK and FD_CLOEXEC on a descriptor made without them; false
// with errno set when either fails.
bool make_nonblocking_cloexec(int fd);

// Memory held back, never touched: size bytes of address space that count
// against the process's limits (its address space, and the commit of a
// host that does not overcommit), or null when the host has none to give.
void *hold_memory(size_t size);
void let_go_memory(void *held, size_t size);

}  // namespace host
}  // namespace compat
