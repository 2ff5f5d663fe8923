// The mapping from the host's errno values to Windows Sockets error codes.
#pragma once

#include <winsock2.h>

namespace compat {

// The Winsock code for a host errno value of a failed socket call.
int wsa_error_from_errno(int error);

}  // namespace compat
