// kernel32 files on the host's file calls: attributes, CreateFileA and
// what a file handle does, moving, replacing, deleting and temporary names.
//
// A Win32 volume holds files and folders only. The host's other kinds (a
// FIFO, a device node, a socket) have no Win32 counterpart in a folder, so
// they are reported as devices: a caller that wants a file's bytes can tell
// them from a file without opening them, which for a FIFO would block.
// CreateFileA opens files alone (a folder is refused as on Win32, the other
// kinds as a folder is), and never blocks on opening one of them.
//
// Win32's read-only attribute is the host's write bits: a file without any
// is read-only, and as on Win32 it cannot be opened for writing, replaced or
// deleted, whatever rights the process has.
//
// Paths are the host's, with no MAX_PATH: the layer is a Win32 whose long
// paths are enabled. GetTempFileNameA takes a folder of up to kPathMax - 14
// bytes, so its caller's buffer must hold the folder's length and 14 more.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <string>

#include "core/handles.h"
#include "core/thread_record.h"
#include "kernel32/file_errors.h"
#include "os/os_calls.h"

namespace compat {

namespace {

constexpr size_t kPathMax = 4096;  // the host's longest path, its zero byte included
// The most a single host read or write moves at once (Linux moves less than
// 2 GiB); one of a DWORD's count takes one call.
constexpr size_t kMostPerCall = 1u << 30;

struct FileObject final : KernelObject {
    FileObject(int descriptor, bool may_read, bool may_write)
        : fd(descriptor), readable(may_read), writable(may_write) {}
    ~FileObject() override {
        if (fd >= 0) os().close_fd(fd);
    }
    FileObject(const FileObject &) = delete;
    FileObject &operator=(const FileObject &) = delete;

    // The descriptor goes with the handle when nobody else uses the file,
    // so that CloseHandle can report a close that failed; otherwise the last
    // user's release closes it, and a call still running never sees its
    // number reused.
    DWORD closed(bool last_user) override {
        if (!last_user) return ERROR_SUCCESS;
        const int descriptor = fd;
        fd = -1;
        const bool failed = CompatInjectedFailure(COMPAT_CALL_FILE_CLOSE) != 0;
        const int injected = errno;
        // An injected failure still closes, as a close that fails does.
        if (os().close_fd(descriptor) != 0 && !failed)
            return file_error_from_errno(errno, FileIo::Write);
        return failed ? file_error_from_errno(injected, FileIo::Write) : ERROR_SUCCESS;
    }

    int fd;
    const bool readable;
    const bool writable;
};

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

HANDLE fail_handle(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

std::shared_ptr<FileObject> find_file(HANDLE h) {
    return std::dynamic_pointer_cast<FileObject>(lookup_handle(h));
}

bool is_read_only_file(long mode) { return S_ISREG(mode) && (mode & 0222) == 0; }

// The folder a path's last name lies in ("." for a bare name).
std::string folder_of(const char *path) {
    const char *slash = strrchr(path, '/');
    if (!slash) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace

// Win32 tells a missing file (its folder exists) from a missing path (a
// folder on the way does not); the host says ENOENT for both.
DWORD path_error_from_errno(int error, const char *path, FileIo io) {
    if (error != ENOENT) return file_error_from_errno(error, io);
    const long folder = os().file_mode(folder_of(path).c_str());
    return folder >= 0 && S_ISDIR(folder) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

}  // namespace compat

using namespace compat;

DWORD WINAPI GetFileAttributesA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    const long mode = os().file_mode(name);
    if (mode < 0) {
        SetLastError(path_error_from_errno(errno, name, FileIo::Read));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (!S_ISREG(mode)) return FILE_ATTRIBUTE_DEVICE;
    // Files copied or written by a program carry the archive bit on Win32.
    return is_read_only_file(mode) ? FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY
                                   : FILE_ATTRIBUTE_ARCHIVE;
}

// Synchronous files only, and no template; the share mode is taken but not
// enforced (the host has no mandatory sharing), and security attributes are
// ignored. Flags other than the attributes of a new file are refused.
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file) {
    static_cast<void>(security);
    const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
    const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD kFlags = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
    const bool reading = (access & GENERIC_READ) != 0;
    const bool writing = (access & GENERIC_WRITE) != 0;
    if (access == 0 || (access & ~kAccess) || (share & ~kShare) || (flags & ~kFlags) ||
        template_file || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !writing))
        return fail_handle(ERROR_INVALID_PARAMETER);
    if (!name || !*name) return fail_handle(ERROR_PATH_NOT_FOUND);
    const FileIo io = writing ? FileIo::Write : FileIo::Read;

    // What the name holds decides what Win32 refuses before anything opens.
    const long existing = os().file_mode(name);
    const bool exists = existing >= 0;
    if (exists && disposition == CREATE_NEW) return fail_handle(ERROR_FILE_EXISTS);
    if (exists && S_ISDIR(existing)) return fail_handle(ERROR_ACCESS_DENIED);
    const bool truncating = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (exists && is_read_only_file(existing) && (writing || truncating))
        return fail_handle(ERROR_ACCESS_DENIED);

    // Non-blocking, so that a FIFO in the file's place opens at once (and is
    // then refused); a regular file's reads and writes never wait anyway.
    int oflags = O_NOCTTY | O_NONBLOCK;
    oflags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    if (disposition == CREATE_NEW) oflags |= O_CREAT | O_EXCL;
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) oflags |= O_CREAT;
    if (truncating) oflags |= O_TRUNC;
    if (truncating && !writing) oflags = (oflags & ~O_ACCMODE) | O_RDWR;
    const int mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    const int fd =
        CompatInjectedFailure(COMPAT_CALL_FILE_OPEN) ? -1 : os().file_open(name, oflags, mode);
    if (fd < 0) return fail_handle(path_error_from_errno(errno, name, io));
    long long size = 0;
    const long opened = os().file_stat(fd, &size);
    if (opened < 0 || !S_ISREG(opened)) {
        const DWORD error = opened < 0 ? file_error_from_errno(errno, io) : ERROR_ACCESS_DENIED;
        os().close_fd(fd);
        return fail_handle(error);
    }
    HANDLE h = insert_handle(std::make_shared<FileObject>(fd, reading, writing));
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
        SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// A stop point, as a call that starts something: a thread stopped here holds
// the handle still, and its owner closes it.
BOOL WINAPI ReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
    stop_point("ReadFile");
    if (done) *done = 0;
    std::shared_ptr<FileObject> file = find_file(h);
    if (!file) return fail(ERROR_INVALID_HANDLE);
    if (overlapped || !done) return fail(ERROR_INVALID_PARAMETER);
    if (!file->readable) return fail(ERROR_ACCESS_DENIED);
    if (!buffer && count > 0) return fail(ERROR_NOACCESS);
    char *to = static_cast<char *>(buffer);
    DWORD total = 0;
    while (total < count) {
        const size_t want = count - total < kMostPerCall ? count - total : kMostPerCall;
        const ptrdiff_t n = CompatInjectedFailure(COMPAT_CALL_FILE_READ)
                                ? -1
                                : os().file_read(file->fd, to + total, want);
        if (n < 0) {
            *done = total;
            return fail(file_error_from_errno(errno, FileIo::Read));
        }
        total += static_cast<DWORD>(n);
        // A regular file gives less than asked only at its end.
        if (static_cast<size_t>(n) < want) break;
    }
    *done = total;
    return TRUE;
}

// A stop point, as ReadFile. Everything is written or the call fails; on a
// failure *done says how much went before it.
BOOL WINAPI WriteFile(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD done,
                      LPOVERLAPPED overlapped) {
    stop_point("WriteFile");
    if (done) *done = 0;
    std::shared_ptr<FileObject> file = find_file(h);
    if (!file) return fail(ERROR_INVALID_HANDLE);
    if (overlapped || !done) return fail(ERROR_INVALID_PARAMETER);
    if (!file->writable) return fail(ERROR_ACCESS_DENIED);
    if (!buffer && count > 0) return fail(ERROR_NOACCESS);
    const char *from = static_cast<const char *>(buffer);
    DWORD total = 0;
    while (total < count) {
        const size_t want = count - total < kMostPerCall ? count - total : kMostPerCall;
        const ptrdiff_t n = CompatInjectedFailure(COMPAT_CALL_FILE_WRITE)
                                ? -1
                                : os().file_write(file->fd, from + total, want);
        if (n <= 0) {
            *done = total;
            // Nothing taken and no error: no room for a byte more.
            return fail(n < 0 ? file_error_from_errno(errno, FileIo::Write) : ERROR_DISK_FULL);
        }
        total += static_cast<DWORD>(n);
    }
    *done = total;
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE h) {
    std::shared_ptr<FileObject> file = find_file(h);
    if (!file) return fail(ERROR_INVALID_HANDLE);
    if (!file->writable) return fail(ERROR_ACCESS_DENIED);
    if (CompatInjectedFailure(COMPAT_CALL_FILE_SYNC) || os().file_sync(file->fd) != 0)
        return fail(file_error_from_errno(errno, FileIo::Write));
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE h, LPDWORD high) {
    std::shared_ptr<FileObject> file = find_file(h);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    long long size = 0;
    if (os().file_stat(file->fd, &size) < 0) {
        SetLastError(file_error_from_errno(errno, FileIo::Read));
        return INVALID_FILE_SIZE;
    }
    const unsigned long long bytes = static_cast<unsigned long long>(size);
    if (high) *high = static_cast<DWORD>(bytes >> 32);
    const DWORD low = static_cast<DWORD>(bytes);
    // A size whose low half looks like the failure value says so plainly.
    if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
    return low;
}

// The flags a move within a volume takes: replacing and writing through.
// A copy to another volume (MOVEFILE_COPY_ALLOWED) and delayed moves are
// not done.
BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    if (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(ERROR_INVALID_PARAMETER);
    if (!from || !to || !*from || !*to) return fail(ERROR_PATH_NOT_FOUND);
    const long source = os().file_mode(from);
    if (source < 0) return fail(path_error_from_errno(errno, from, FileIo::Write));
    const long target = os().file_mode(to);
    if (target >= 0) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return fail(ERROR_ALREADY_EXISTS);
        // Neither a folder nor a read-only file is replaced.
        if (S_ISDIR(target) || is_read_only_file(target)) return fail(ERROR_ACCESS_DENIED);
    }
    if (CompatInjectedFailure(COMPAT_CALL_FILE_MOVE) ||
        os().file_move(from, to, (flags & MOVEFILE_WRITE_THROUGH) != 0) != 0)
        return fail(path_error_from_errno(errno, to, FileIo::Write));
    return TRUE;
}

namespace {

// Gives the replacement the replaced file's owner and group where the
// process may: a process without the privilege to give files away may still
// give one of its own files a group it belongs to. True when the file's
// group is the replaced file's afterwards.
bool keep_owner(const char *replacement, const CompatFileOwner &was, const CompatFileOwner &now) {
    if (was.uid == now.uid && was.gid == now.gid) return true;
    if (!CompatInjectedFailure(COMPAT_CALL_FILE_OWNER) &&
        os().file_set_owner(replacement, was.uid, was.gid) == 0)
        return true;
    if (was.gid == now.gid) return true;
    return !CompatInjectedFailure(COMPAT_CALL_FILE_OWNER) &&
           os().file_set_owner(replacement, -1, was.gid) == 0;
}

}  // namespace

// The replacement takes on what the replaced file was, then its name, in one
// rename: its permission bits, and its owner and group where the process may
// set them. The group's bits are kept only with the group: given to the
// process's own group they would open the file to others. A link in the
// replaced file's place stays, and the file it leads to is replaced.
//
// Any failure leaves both names as they were: Win32's worst cases (the
// replaced file gone or renamed, ERROR_UNABLE_TO_MOVE_REPLACEMENT and _2)
// cannot happen with one rename. A rename the file system refuses is
// ERROR_UNABLE_TO_REMOVE_REPLACED; others give their own code. A backup
// name is not taken. The rename is on the disk when the call returns (the
// folder is flushed), whether or not REPLACEFILE_WRITE_THROUGH is given.
BOOL WINAPI ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags,
                         LPVOID exclude, LPVOID reserved) {
    const DWORD kIgnore = REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
    if ((flags & ~(REPLACEFILE_WRITE_THROUGH | kIgnore)) || backup || exclude || reserved)
        return fail(ERROR_INVALID_PARAMETER);
    if (!replaced || !replacement || !*replaced || !*replacement) return fail(ERROR_PATH_NOT_FOUND);
    const long old_mode = os().file_mode(replaced);
    if (old_mode < 0) return fail(path_error_from_errno(errno, replaced, FileIo::Write));
    const long new_mode = os().file_mode(replacement);
    if (new_mode < 0) return fail(path_error_from_errno(errno, replacement, FileIo::Write));
    // Files alone, and the caller must be able to write the one replaced.
    if (!S_ISREG(old_mode) || !S_ISREG(new_mode) || is_read_only_file(old_mode))
        return fail(ERROR_ACCESS_DENIED);
    char target[kPathMax];
    CompatFileOwner was{};
    CompatFileOwner now{};
    if (os().file_real_path(replaced, target, sizeof target) != 0 ||
        os().file_owner(target, &was) != 0)
        return fail(path_error_from_errno(errno, replaced, FileIo::Write));
    if (os().file_owner(replacement, &now) != 0)
        return fail(path_error_from_errno(errno, replacement, FileIo::Write));

    const bool group_kept = keep_owner(replacement, was, now);
    const int mode = static_cast<int>(old_mode & (group_kept ? 0777 : 0707));
    if ((CompatInjectedFailure(COMPAT_CALL_FILE_MODE) ||
         os().file_set_mode(replacement, mode) != 0) &&
        !(flags & kIgnore))
        return fail(file_error_from_errno(errno, FileIo::Write));

    if (CompatInjectedFailure(COMPAT_CALL_FILE_MOVE) ||
        os().file_move(replacement, target, 1) != 0) {
        const int error = errno;
        // The replacement's name gone: the rename was done, and only the
        // flush of the folder failed after it.
        if (os().file_mode(replacement) < 0 && errno == ENOENT) return TRUE;
        if (error == EACCES || error == EPERM || error == EBUSY)
            return fail(ERROR_UNABLE_TO_REMOVE_REPLACED);
        return fail(path_error_from_errno(error, target, FileIo::Write));
    }
    return TRUE;
}

// Not a stop point: it releases a name its caller has let go of.
BOOL WINAPI DeleteFileA(LPCSTR name) {
    if (!name || !*name) return fail(ERROR_PATH_NOT_FOUND);
    const long mode = os().file_mode(name);
    if (mode < 0) return fail(path_error_from_errno(errno, name, FileIo::Write));
    if (S_ISDIR(mode) || is_read_only_file(mode)) return fail(ERROR_ACCESS_DENIED);
    if (os().file_remove(name) != 0) return fail(path_error_from_errno(errno, name, FileIo::Write));
    return TRUE;
}

// <folder>/<first three bytes of the prefix><the number in hex>.tmp: one to
// four digits, in upper case as Win32 writes them (its documentation spells
// the extension .TMP; a Win32 folder does not tell the two apart). With
// unique 0 the number starts from the clock and goes up until a name is
// free, and the file is made (empty) and closed; otherwise only the name is
// formed. Its creation counts as an opening for the failure seam.
UINT WINAPI GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name_out) {
    if (!folder || !name_out) return fail(ERROR_INVALID_PARAMETER);
    const size_t length = strlen(folder);
    if (length > kPathMax - 14) return fail(ERROR_BUFFER_OVERFLOW);
    std::string base(folder, length);
    if (!base.empty() && base.back() != '/') base += '/';
    if (prefix) base.append(prefix, strnlen(prefix, 3));
    auto name_for = [&base](UINT number) {
        char tail[16];
        snprintf(tail, sizeof tail, "%X.tmp", number);
        return base + tail;
    };
    UINT number = unique & 0xFFFFu;
    if (number != 0) {
        const std::string name = name_for(number);
        memcpy(name_out, name.c_str(), name.size() + 1);
        return number;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    number = static_cast<UINT>(now.tv_nsec / 1000) & 0xFFFFu;
    for (UINT tries = 0; tries < 0xFFFFu; ++tries) {
        if (number == 0) number = 1;
        const std::string name = name_for(number);
        const int fd =
            CompatInjectedFailure(COMPAT_CALL_FILE_OPEN)
                ? -1
                : os().file_open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
        if (fd >= 0) {
            os().close_fd(fd);  // nothing was written, so nothing can be lost
            memcpy(name_out, name.c_str(), name.size() + 1);
            return number;
        }
        if (errno != EEXIST) return fail(path_error_from_errno(errno, name.c_str(), FileIo::Write));
        number = (number + 1) & 0xFFFFu;
    }
    return fail(ERROR_FILE_EXISTS);
}
