// The one send that keeps SIGPIPE away: under the layer's sockets (the
// host calls table) and on the automation back end's channel. A back end
// may include this header (compat/README.md, "Which part may include
// which"), so it includes system headers only.
#pragma once

#include <stddef.h>

namespace compat {
namespace host {

// Writes up to len bytes to fd as send(2) does, or as write(2) when fd is
// no socket (a pipe), and never raises SIGPIPE when the peer has gone: it
// fails with EPIPE instead. The build chooses how (cmake/host_calls.cmake):
// MSG_NOSIGNAL, else SO_NOSIGPIPE, else SIGPIPE blocked around the call;
// a pipe, which neither flag reaches, always the last way.
ptrdiff_t send_quietly(int fd, const void *data, size_t len);

}  // namespace host
}  // namespace compat
