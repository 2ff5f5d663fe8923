// kernel32 file attributes on the host's stat.
//
// A Win32 volume holds files and folders only. The host's other kinds (a
// FIFO, a device node, a socket) have no Win32 counterpart in a folder, so
// they are reported as devices: a caller that wants a file's bytes can tell
// them from a file without opening them, which for a FIFO would block.
#include <windows.h>

#include <errno.h>
#include <sys/stat.h>

#include "os/os_calls.h"

namespace {

DWORD error_from_errno(int error) {
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: return ERROR_ACCESS_DENIED;
    default: return ERROR_INVALID_NAME;
    }
}

}  // namespace

DWORD WINAPI GetFileAttributesA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    const long mode = compat::os().file_mode(name);
    if (mode < 0) {
        SetLastError(error_from_errno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (!S_ISREG(mode)) return FILE_ATTRIBUTE_DEVICE;
    // Files copied or written by a program carry the archive bit on Win32.
    return (mode & 0222) ? FILE_ATTRIBUTE_ARCHIVE
                         : FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
}
