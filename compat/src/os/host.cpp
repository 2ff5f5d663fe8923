/*
 * Thin wrappers over host calls, each picking the host's own call or a fallback at build time.
 * Failures come back as the host reports them: -1, false or null.
 */
#include "os/host.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace compat {
namespace host {

int current_cpu() {
#if QV_HAVE_SCHED_GETCPU
    return sched_getcpu();
#else
    return -1;
#endif
}

bool several_cpus() {
#ifdef _SC_NPROCESSORS_ONLN
    // Read once and cached for the process. A sysconf failure returns -1, which is not 1, so it
    // counts as several CPUs.
    static const bool several = sysconf(_SC_NPROCESSORS_ONLN) != 1;
    return several;
#else
    return true;
#endif
}

bool make_nonblocking_cloexec(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

void *hold_memory(size_t size) {
    void *held = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Callers test for null rather than MAP_FAILED.
    return held == MAP_FAILED ? nullptr : held;
}

void let_go_memory(void *held, size_t size) { munmap(held, size); }

}  // namespace host
}  // namespace compat
