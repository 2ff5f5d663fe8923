// The Win32 error code of a failed host file call: the one mapping from
// errno for every file call of the layer. Header-only and plain, so that
// the Windows test seams (tests/support/win32) give an injected host
// failure the same code the layer would.
#pragma once

#include <errno.h>
#include <windows.h>

namespace compat {

// What the failed call was doing, for the errors whose Win32 code says so:
// an I/O error is a read fault or a write fault.
enum class FileIo { Read, Write };

inline DWORD file_error_from_errno(int error, FileIo io) {
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;  // see path_error_from_errno
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC: return ERROR_DISK_FULL;
#ifdef EDQUOT
    case EDQUOT: return ERROR_DISK_FULL;  // the user's share of the disk is used up
#endif
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EIO: return io == FileIo::Read ? ERROR_READ_FAULT : ERROR_WRITE_FAULT;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EBUSY: return ERROR_SHARING_VIOLATION;
#ifdef ETXTBSY
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
#endif
#ifdef ELOOP
    case ELOOP: return ERROR_PATH_NOT_FOUND;  // a loop of links leads nowhere
#endif
    default: return ERROR_GEN_FAILURE;
    }
}

// As file_error_from_errno, for a call that names a path: Win32 tells a
// missing file (its folder exists) from a missing path (a folder on the way
// does not), where the host says ENOENT for both. In the layer's files.cpp.
DWORD path_error_from_errno(int error, const char *path, FileIo io);

}  // namespace compat
