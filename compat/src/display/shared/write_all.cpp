/*
 * Sends bytes until all are written. When the descriptor would block, it waits for it to become
 * writable through the layer's wait_for, with no ready test.
 */
#include "display/shared/write_all.h"

#include <poll.h>

#include <cerrno>

#include "display/display.h"
#include "os/quiet_send.h"

namespace compat {
namespace io {

bool write_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ptrdiff_t n = host::send_quietly(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            display::wait_for(nullptr, display::Descriptor{fd, POLLOUT});
        } else if (n == 0 || errno != EINTR) {
            // A send that returns 0 sets no errno of its own here, so EIO is set for the caller.
            // EINTR falls through every branch and the send is retried.
            if (n == 0) errno = EIO;
            return false;
        }
    }
    return true;
}

}  // namespace io
}  // namespace compat
