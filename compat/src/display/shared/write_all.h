// Writing a whole text to a descriptor, for the back ends that write to
// one: the automation channel and the batch display's output.
#pragma once

#include <string>

namespace compat {
namespace io {

// Writes all of bytes to fd; false, with errno set, when the descriptor
// takes no more (the reader has gone: EPIPE, never SIGPIPE; a full disk).
// A descriptor that would block is waited for with a layer wait, which a
// stop request (TerminateThread) ends.
bool write_all(int fd, const std::string &bytes);

}  // namespace io
}  // namespace compat
