#include "os/host.h"

#include <fcntl.h>
#include <sched.h>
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

}  // namespace host
}  // namespace compat
