// kernel32 files: what CreateFileA, ReadFile, WriteFile, FlushFileBuffers,
// GetFileSize, MoveFileExA, ReplaceFileA, DeleteFileA and GetTempFileNameA do with files
// and the errors they report, and the system's texts of those errors
// (FormatMessageA). Run on Windows against the real calls too; the rows that
// inject host failures, which only the layer has beneath its calls, are the
// layer's alone.
#include <winsock2.h>
#include <windows.h>
#include <compat_os.h>
#include <compat_seams.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "qqwry_builder.h"
#include "wine_check.h"

namespace {

namespace fs = std::filesystem;

// Clears or restores the write bits for owner, group and others together; on the host these bits
// are what GetFileAttributesA reports as FILE_ATTRIBUTE_READONLY (see the check in
// ReadOnlyFilesAreKept). Callers undo it before the file is checked or removed.
void MakeReadOnly(const std::string &path, bool read_only) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    read_only ? fs::perm_options::remove : fs::perm_options::add);
}

// Lowers byte by byte through unsigned char, since std::tolower on a negative char value is
// undefined; used where Win32 and Wine may write hex digits and ".tmp" in either case.
std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Every open in this file shares reads only, has no security attributes and no template; tests
// vary only the access and the disposition.
HANDLE Open(const std::string &path, DWORD access, DWORD disposition) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Every test works on relative names such as "old" and "data" and expects none of them to exist at
// the start. start_ holds the resource counts taken before the test's first call, so
// ExpectNoHandleLeft can show a handle that a test or a failed call left open.
class Files : public ::testing::Test {
protected:
    void SetUp() override { start_ = CompatGetResourceCounts(); }
    // Only the handle count is compared; the label names the step in the failure output.
    void ExpectNoHandleLeft(const std::string &label) {
        EXPECT_EQ(CompatGetResourceCounts().handles, start_.handles) << label;
    }

    TempWorkDir dir_;
    CompatResourceCounts start_{};
};

// Each row opens one name in one way: whether it opens, the error, and what
// the file then holds.
TEST_F(Files, CreateFileDispositions) {
    // create_directory returns false when the name already exists, so this also fails if the work
    // folder is not empty; the folder serves the last row, which opens a directory.
    ASSERT_TRUE(fs::create_directory("folder"));
    // Each row stands alone: its "before" file is written first and its path removed at the end,
    // so no row sees another's file.
    struct Row {
        const char *name;
        std::string path;
        DWORD access;
        DWORD disposition;
        std::string before;  // "-": no such file
        bool opens;
        DWORD error;        // GetLastError after the call (checked where Win32 sets it)
        std::string after;  // "-": no such file
    } rows[] = {
        {"CREATE_NEW makes a file", "new", GENERIC_WRITE, CREATE_NEW, "-", true, 0, ""},
        {"CREATE_NEW refuses an existing one", "old", GENERIC_WRITE, CREATE_NEW, "old", false,
         ERROR_FILE_EXISTS, "old"},
        {"CREATE_ALWAYS empties an existing file", "old", GENERIC_WRITE, CREATE_ALWAYS, "old", true,
         ERROR_ALREADY_EXISTS, ""},
        {"CREATE_ALWAYS makes a missing one", "new", GENERIC_WRITE, CREATE_ALWAYS, "-", true,
         ERROR_SUCCESS, ""},
        {"OPEN_ALWAYS keeps an existing file", "old", GENERIC_READ, OPEN_ALWAYS, "old", true,
         ERROR_ALREADY_EXISTS, "old"},
        {"OPEN_EXISTING of a missing file", "none", GENERIC_READ, OPEN_EXISTING, "-", false,
         ERROR_FILE_NOT_FOUND, "-"},
        {"OPEN_EXISTING in a missing folder", "nofolder/x", GENERIC_READ, OPEN_EXISTING, "-", false,
         ERROR_PATH_NOT_FOUND, "-"},
        {"CREATE_NEW in a missing folder", "nofolder/x", GENERIC_WRITE, CREATE_NEW, "-", false,
         ERROR_PATH_NOT_FOUND, "-"},
        {"TRUNCATE_EXISTING empties", "old", GENERIC_WRITE, TRUNCATE_EXISTING, "old", true, 0, ""},
        {"a folder does not open", "folder", GENERIC_READ, OPEN_EXISTING, "-", false,
         ERROR_ACCESS_DENIED, "-"},
    };
    for (const Row &row : rows) {
        if (row.before != "-") PutFile(row.path, row.before);
        // The last error is poisoned first, so a row that expects ERROR_SUCCESS (CREATE_ALWAYS of
        // a missing file) proves the call wrote it rather than left an old value.
        SetLastError(0xBADu);
        HANDLE h = Open(row.path, row.access, row.disposition);
        // Read at once, before CloseHandle or the filesystem checks can change it.
        const DWORD error = GetLastError();
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, row.opens) << row.name;
        // On success the last error is compared only for CREATE_ALWAYS and OPEN_ALWAYS, which
        // report whether the file was there; for example the CREATE_NEW row expects 0, but since
        // it opens, that 0 is never compared.
        if (!row.opens || row.disposition == CREATE_ALWAYS || row.disposition == OPEN_ALWAYS) {
            EXPECT_EQ(error, row.error) << row.name;
        }
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h)) << row.name;
        }
        // is_regular_file is false for a directory too, so the "folder" row passes its "-" check
        // while the folder stays.
        if (row.after == "-")
            EXPECT_FALSE(fs::is_regular_file(row.path)) << row.name;
        else
            EXPECT_EQ(FileContents(row.path), row.after) << row.name;
        std::error_code ec;
        // The folder is kept; the error_code swallows the failure of removing a path that never
        // existed, such as "none" or "nofolder/x".
        if (row.path != "folder") fs::remove(row.path, ec);
    }
    ExpectNoHandleLeft("after the rows");
}

// Bytes written come back, the size counts them, and a handle does only
// what it was opened for.
TEST_F(Files, WriteReadAndSize) {
    // 300000 bytes whose pattern is i*7 plus one more every 251 bytes, truncated to a char; since
    // 251 is not a multiple of 256, the bytes do not repeat every 256, so data at a wrong offset
    // shows as a mismatch.
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    HANDLE out = Open("data", GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    // Starts at 99 so that the check below proves WriteFile set the count.
    DWORD done = 99;
    ASSERT_TRUE(WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    EXPECT_EQ(done, bytes.size());
    char one = 0;
    EXPECT_FALSE(ReadFile(out, &one, 1, &done, nullptr)) << "a handle opened for writing reads";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(FlushFileBuffers(out));
    // Starts at 7 so the call must write the high DWORD; it is 0 for a file under 4 GiB, and the
    // return value is the low 32 bits.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(out, &high), bytes.size());
    EXPECT_EQ(high, 0u);
    EXPECT_TRUE(CloseHandle(out));
    // Checked before the next open, so the freed handle value has not yet been handed out again.
    EXPECT_FALSE(CloseHandle(out)) << "a handle closes once";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HANDLE in = Open("data", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    // Ten bytes longer than the file and filled with 'x': the second read asks for 200010 bytes
    // and must get 200000, the rest of the file.
    std::string back(bytes.size() + 10, 'x');
    ASSERT_TRUE(ReadFile(in, &back[0], 100000, &done, nullptr));
    EXPECT_EQ(done, 100000u);
    ASSERT_TRUE(
        ReadFile(in, &back[100000], static_cast<DWORD>(back.size() - 100000), &done, nullptr));
    EXPECT_EQ(done, bytes.size() - 100000) << "a read past the end gives what is there";
    // Drops the ten spare bytes; comparing with EXPECT_TRUE avoids printing 300000 bytes on
    // failure.
    back.resize(bytes.size());
    EXPECT_TRUE(back == bytes);
    // A synchronous read at the end of the file returns TRUE with a count of 0, which is how a
    // caller sees the end.
    ASSERT_TRUE(ReadFile(in, &one, 1, &done, nullptr));
    EXPECT_EQ(done, 0u) << "at the end a read gives nothing, and succeeds";
    EXPECT_FALSE(WriteFile(in, "x", 1, &done, nullptr)) << "a handle opened for reading writes";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Flushing needs write access, so a read handle is refused with the same error as a write.
    EXPECT_FALSE(FlushFileBuffers(in));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(in));
    ExpectNoHandleLeft("after the reads");
}

// A read-only file opens for reading only, and is neither replaced nor
// deleted, whatever the process may do otherwise.
TEST_F(Files, ReadOnlyFilesAreKept) {
    // "src" is what MoveFileExA tries to move over the read-only name below.
    PutFile("ro", "kept");
    PutFile("src", "new");
    MakeReadOnly("ro", true);
    // The bits removed by MakeReadOnly must show as the Win32 attribute.
    EXPECT_EQ(GetFileAttributesA("ro") & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    HANDLE h = Open("ro", GENERIC_WRITE, OPEN_EXISTING);
    // Taken before CloseHandle; on Wine the open may succeed, so a valid handle is closed either
    // way.
    const DWORD error = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Wine leaves the attribute to the host's permissions, which root (CI)
    // passes: it opens the file for writing, replaces it and deletes it.
    if (!RunningOnWine()) {
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    // Reading a read-only file is allowed everywhere, Wine included.
    h = Open("ro", GENERIC_READ, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!RunningOnWine()) {
        EXPECT_FALSE(MoveFileExA("src", "ro", MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(DeleteFileA("ro"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(FileContents("ro"), "kept");
        EXPECT_EQ(FileContents("src"), "new");
    }
    // fs::permissions without an error_code throws on a missing path, hence the check; restoring
    // the bits lets the file be changed or removed afterwards.
    if (fs::exists("ro")) MakeReadOnly("ro", false);
}

TEST_F(Files, MoveAndDelete) {
    ASSERT_TRUE(fs::create_directory("folder"));
    struct Row {
        const char *name;
        std::string to;
        std::string to_before;  // "-": none
        DWORD flags;
        bool moves;
        DWORD error;
    } rows[] = {
        {"to a free name", "b", "-", MOVEFILE_WRITE_THROUGH, true, 0},
        {"over a file, replacing", "b", "old", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH,
         true, 0},
        {"over a file, not replacing", "b", "old", 0, false, ERROR_ALREADY_EXISTS},
        {"over a folder", "folder", "-", MOVEFILE_REPLACE_EXISTING, false, ERROR_ACCESS_DENIED},
        {"into a missing folder", "nofolder/b", "-", MOVEFILE_REPLACE_EXISTING, false,
         ERROR_PATH_NOT_FOUND},
    };
    // Each row moves a fresh "a" to the row's target, optionally over an existing file, and then
    // removes both names.
    for (const Row &row : rows) {
        // Rewritten each row because a successful move takes the name away.
        PutFile("a", "moved");
        if (row.to_before != "-") PutFile(row.to, row.to_before);
        // Comparing BOOL with FALSE turns any nonzero result into true for the comparison with the
        // row.
        EXPECT_EQ(MoveFileExA("a", row.to.c_str(), row.flags) != FALSE, row.moves) << row.name;
        // A refused move must leave both names as they were: "a" still holds "moved" and an
        // existing target its old text.
        if (!row.moves) {
            EXPECT_EQ(GetLastError(), row.error) << row.name;
            EXPECT_EQ(FileContents("a"), "moved") << row.name;
            if (row.to_before != "-") {
                EXPECT_EQ(FileContents(row.to), row.to_before) << row.name;
            }
        } else {
            EXPECT_FALSE(fs::exists("a")) << row.name;
            EXPECT_EQ(FileContents(row.to), "moved") << row.name;
        }
        std::error_code ec;
        fs::remove("a", ec);
        if (row.to != "folder") fs::remove(row.to, ec);
    }
    // A missing source is FILE_NOT_FOUND even when replacing is allowed.
    EXPECT_FALSE(MoveFileExA("none", "b", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    PutFile("gone", "x");
    EXPECT_TRUE(DeleteFileA("gone"));
    EXPECT_FALSE(fs::exists("gone"));
    // Deleting twice gives FILE_NOT_FOUND, while a name under a missing folder gives
    // PATH_NOT_FOUND, the same split as in the CreateFileA rows.
    EXPECT_FALSE(DeleteFileA("gone"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileA("nofolder/gone"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// ReplaceFileA without a backup: the replacement takes the replaced file's
// name, or both names stay as they were. Wine takes no bare relative name
// (ERROR_DIRECTORY), so the names are whole paths, as a program's are.
TEST_F(Files, ReplaceFileTakesTheNameOrLeavesBoth) {
    // Made absolute once from the current folder; all rows use these same two paths.
    const std::string old_path = fs::absolute("old").string();
    const std::string new_path = fs::absolute("new").string();
    struct Row {
        const char *name;
        std::string replaced;
        std::string replaced_before;  // "-": none
        std::string replacement_before;
        bool read_only;
        bool replaces;
        DWORD error;
    } rows[] = {
        {"over a file", old_path, "old", "new", false, true, 0},
        {"no file to replace", old_path, "-", "new", false, false, ERROR_FILE_NOT_FOUND},
        {"no replacement", old_path, "old", "-", false, false, ERROR_FILE_NOT_FOUND},
        {"a read-only file", old_path, "old", "new", true, false, ERROR_ACCESS_DENIED},
        {"in a missing folder", fs::absolute("nofolder/old").string(), "-", "new", false, false,
         ERROR_PATH_NOT_FOUND},
    };
    for (const Row &row : rows) {
        // Files are written only where a row has them, so each missing-file row starts with that
        // name absent, the previous row having removed it.
        if (row.replaced_before != "-") PutFile(row.replaced, row.replaced_before);
        if (row.replacement_before != "-") PutFile(new_path, row.replacement_before);
        if (row.read_only) MakeReadOnly(row.replaced, true);
        // Poisoned as in CreateFileDispositions, so a failing row's error comes from this call.
        SetLastError(0xBADu);
        const BOOL ok =
            ReplaceFileA(row.replaced.c_str(), new_path.c_str(), nullptr, 0, nullptr, nullptr);
        // Read before MakeReadOnly and the checks, which may change the last error.
        const DWORD error = GetLastError();
        // Write bits come back before the checks so the cleanup below can rewrite or remove the
        // file.
        if (row.read_only) MakeReadOnly(row.replaced, false);
        EXPECT_EQ(ok != FALSE, row.replaces) << row.name;
        if (row.replaces) {
            // Success is a move, not a copy: the replaced name holds "new" and the replacement's
            // name is gone.
            EXPECT_EQ(FileContents(row.replaced), "new") << row.name;
            EXPECT_FALSE(fs::exists(new_path)) << row.name;
        } else {
            EXPECT_EQ(error, row.error) << row.name;
            // On failure each name is checked against what it held before, including that a
            // missing name is still missing.
            if (row.replaced_before == "-")
                EXPECT_FALSE(fs::exists(row.replaced)) << row.name;
            else
                EXPECT_EQ(FileContents(row.replaced), row.replaced_before) << row.name;
            if (row.replacement_before == "-")
                EXPECT_FALSE(fs::exists(new_path)) << row.name;
            else
                EXPECT_EQ(FileContents(new_path), row.replacement_before) << row.name;
        }
        std::error_code ec;
        fs::remove(old_path, ec);
        fs::remove(new_path, ec);
    }
    ExpectNoHandleLeft("replacing");
}

#ifndef _WIN32
// The layer's own: what the replaced name was stays, where Wine's
// ReplaceFileA keeps neither (the host's permission bits and links are not
// Win32's attributes and ACLs).

mode_t ModeOf(const std::string &path) {
    // Keeps the permission bits with setuid, setgid and sticky (07777); a failed stat gives 0,
    // which no tested mode equals.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The file keeps the replaced file's permission bits, whatever the process's
// umask gave the replacement.
TEST_F(Files, ReplaceFileKeepsThePermissionBits) {
    const std::string old_path = fs::absolute("old").string();
    const std::string new_path = fs::absolute("new").string();
    // Modes include 0200 (write only for the owner) and 0604 (others more than group); the
    // replacement gets 0666, which differs from each, so keeping the replacement's bits would fail
    // every row.
    for (mode_t mode : {0600, 0640, 0755, 0604, 0200}) {
        PutFile(old_path, "old");
        PutFile(new_path, "new");
        ASSERT_EQ(chmod(old_path.c_str(), mode), 0);
        ASSERT_EQ(chmod(new_path.c_str(), 0666), 0);
        EXPECT_TRUE(ReplaceFileA(old_path.c_str(), new_path.c_str(), nullptr, 0, nullptr, nullptr))
            << std::oct << mode;
        // For mode 0640 the replaced name must read 0640 afterwards, not the replacement's 0666.
        EXPECT_EQ(ModeOf(old_path), mode) << std::oct << mode;
        // Made readable again, since under 0200 a process that is not root cannot read the file.
        chmod(old_path.c_str(), 0600);
        EXPECT_EQ(FileContents(old_path), "new") << std::oct << mode;
        // Only old_path is left to remove; the replacement's name was taken by the replace.
        fs::remove(old_path);
    }
}

// Through a link, the file the link leads to is replaced, in its own folder,
// and the link stays as it was, however many links lead there.
TEST_F(Files, ReplaceFileThroughALinkKeepsTheLink) {
    // The target sits in another folder with mode 0600; "link" names it relatively and
    // "link-to-link" names "link", so the second row goes through two links.
    ASSERT_TRUE(fs::create_directory("elsewhere"));
    PutFile("elsewhere/list.txt", "old");
    ASSERT_EQ(chmod("elsewhere/list.txt", 0600), 0);
    fs::create_symlink("elsewhere/list.txt", "link");
    fs::create_symlink("link", "link-to-link");
    struct Row {
        const char *name;
        const char *replaced;
    } rows[] = {{"a link", "link"}, {"a link to a link", "link-to-link"}};
    for (const Row &row : rows) {
        // The replacement holds the row's name, so each row's result differs from the previous
        // one's.
        PutFile("new", row.name);
        EXPECT_TRUE(ReplaceFileA(fs::absolute(row.replaced).string().c_str(),
                                 fs::absolute("new").string().c_str(), nullptr, 0, nullptr,
                                 nullptr))
            << row.name;
        EXPECT_TRUE(fs::is_symlink("link")) << row.name;
        EXPECT_TRUE(fs::is_symlink("link-to-link")) << row.name;
        // The links' texts are unchanged, so no regular file was put where a link was.
        EXPECT_EQ(fs::read_symlink("link"), fs::path("elsewhere/list.txt")) << row.name;
        EXPECT_EQ(fs::read_symlink("link-to-link"), fs::path("link")) << row.name;
        EXPECT_EQ(FileContents("elsewhere/list.txt"), row.name) << row.name;
        // The mode comes from the link's target, not from the replacement.
        EXPECT_EQ(ModeOf("elsewhere/list.txt"), 0600u) << row.name;
        EXPECT_FALSE(fs::exists("new")) << row.name;
    }
}

// The group: kept where the process may give the file the replaced file's
// owner and group, or its group alone; where it may not, the group's bits
// go, which would otherwise open the file to the process's own group. The
// host's calls that read and set owners are stand-ins here, so that the
// replaced file has a group of its own without root.
const char *owner_test_replaced = nullptr;
// -2 means no set call was recorded; -1 is a real request, chown's "leave the owner as it is".
long owner_test_set_uid = -2;
long owner_test_set_gid = -2;

// Asks the host for the owner, then reports the group one higher for the replaced file only, so
// that file seems to have a group the process does not hold. owner_test_replaced must be set
// before this is installed, as strcmp reads it on every call.
int StandInFileOwner(const char *path, CompatFileOwner *owner) {
    if (CompatHostOsCalls()->file_owner(path, owner) != 0) return -1;
    if (std::strcmp(path, owner_test_replaced) == 0) owner->gid += 1;
    return 0;
}

// Records the last owner and group asked for and reports success without changing the file, so the
// test sees what the replace requested.
int StandInSetOwner(const char *, long uid, long gid) {
    owner_test_set_uid = uid;
    owner_test_set_gid = gid;
    return 0;
}

TEST_F(Files, ReplaceFileKeepsTheGroupOrItsBitsGo) {
    const std::string old_path = fs::absolute("old").string();
    const std::string new_path = fs::absolute("new").string();
    struct Row {
        const char *name;
        unsigned long k;  // the first call that fails (EPERM), 0 none
        CompatFailMode mode;
        // With the first call failing once, the next request is group-only (uid -1); when every
        // call fails, none is recorded and set_uid stays -2.
        long set_uid;  // what the last call that went through asked for
        mode_t after;
    } rows[] = {
        {"owner and group may be set", 0, COMPAT_FAIL_ONCE, static_cast<long>(geteuid()), 0660},
        {"the group alone may be set", 1, COMPAT_FAIL_ONCE, -1, 0660},
        {"neither may be set", 1, COMPAT_FAIL_FROM_THEN, -2, 0600},
    };
    PutFile(old_path, "old");
    // The path is resolved with realpath because StandInFileOwner compares by exact string; the
    // test expects the replace to ask for the owner under this form.
    char real[4096] = "";
    ASSERT_NE(realpath(old_path.c_str(), real), nullptr);
    owner_test_replaced = real;
    struct stat st {};
    ASSERT_EQ(stat(real, &st), 0);
    // The same gid+1 that StandInFileOwner reports, so a set call that keeps the group must pass
    // exactly this value.
    const long foreign_group = static_cast<long>(st.st_gid) + 1;
    // Installed only after owner_test_replaced points at the resolved path; CompatRestoreOsCalls
    // puts the host's calls back at the end.
    CompatGetOsCalls()->file_owner = StandInFileOwner;
    CompatGetOsCalls()->file_set_owner = StandInSetOwner;
    for (const Row &row : rows) {
        PutFile(old_path, "old");
        PutFile(new_path, "new");
        // 0660 gives the group bits that the third row must see dropped, leaving 0600.
        ASSERT_EQ(chmod(old_path.c_str(), 0660), 0);
        // Reset per row so a row where every set call fails reads -2.
        owner_test_set_uid = owner_test_set_gid = -2;
        CompatFailCall(COMPAT_CALL_FILE_OWNER, row.k, EPERM, row.mode);
        const BOOL ok =
            ReplaceFileA(old_path.c_str(), new_path.c_str(), nullptr, 0, nullptr, nullptr);
        // Injection is cleared right after the call so the checks below run on the host's calls.
        CompatFailNothing();
        EXPECT_TRUE(ok) << row.name;
        EXPECT_EQ(owner_test_set_uid, row.set_uid) << row.name;
        // Where nothing was recorded, the group was never asked for, so it is not compared.
        if (row.set_uid != -2) {
            EXPECT_EQ(owner_test_set_gid, foreign_group) << row.name;
        }
        EXPECT_EQ(ModeOf(old_path), row.after) << row.name;
        EXPECT_EQ(FileContents(old_path), "new") << row.name;
    }
    CompatRestoreOsCalls();
}

// With the right to (root), the file gets the replaced file's owner and group
// themselves.
TEST_F(Files, ReplaceFileKeepsTheOwner) {
    // Giving a file to another user needs privilege, so the test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file away";
    const std::string old_path = fs::absolute("old").string();
    const std::string new_path = fs::absolute("new").string();
    PutFile(old_path, "old");
    PutFile(new_path, "new");
    // uid and gid 1 differ from root's 0, so keeping the owner is visible afterwards.
    ASSERT_EQ(chown(old_path.c_str(), 1, 1), 0);
    ASSERT_EQ(chmod(old_path.c_str(), 0640), 0);
    EXPECT_TRUE(ReplaceFileA(old_path.c_str(), new_path.c_str(), nullptr, 0, nullptr, nullptr));
    struct stat st {};
    ASSERT_EQ(stat(old_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1u);
    EXPECT_EQ(st.st_gid, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FileContents(old_path), "new");
}

// A host call of the replace that fails leaves both names as they were: the
// replaced file whole, the replacement under its own name. A rename the file
// system refuses is ERROR_UNABLE_TO_REMOVE_REPLACED; the permission bits
// that cannot be kept fail the call unless told to ignore it.
TEST_F(Files, ReplaceFileFailuresLeaveBothNames) {
    const std::string old_path = fs::absolute("old").string();
    const std::string new_path = fs::absolute("new").string();
    // The folder is the replaced name of the last row, which must stay a directory.
    ASSERT_TRUE(fs::create_directory("folder"));
    struct Row {
        const char *name;
        std::string replaced;
        CompatCallKind kind;
        int error;
        DWORD flags;
        DWORD expected;  // 0: the call succeeds
    } rows[] = {
        {"the rename: access denied", old_path, COMPAT_CALL_FILE_MOVE, EACCES, 0,
         ERROR_UNABLE_TO_REMOVE_REPLACED},
        {"the rename: not permitted", old_path, COMPAT_CALL_FILE_MOVE, EPERM, 0,
         ERROR_UNABLE_TO_REMOVE_REPLACED},
        {"the rename: busy", old_path, COMPAT_CALL_FILE_MOVE, EBUSY, 0,
         ERROR_UNABLE_TO_REMOVE_REPLACED},
        {"the rename: another disk", old_path, COMPAT_CALL_FILE_MOVE, EXDEV, 0,
         ERROR_NOT_SAME_DEVICE},
        {"the rename: disk full", old_path, COMPAT_CALL_FILE_MOVE, ENOSPC, 0, ERROR_DISK_FULL},
        {"the rename: I/O error", old_path, COMPAT_CALL_FILE_MOVE, EIO, 0, ERROR_WRITE_FAULT},
        {"the permissions: I/O error", old_path, COMPAT_CALL_FILE_MODE, EIO, 0, ERROR_WRITE_FAULT},
        {"the permissions, merge errors ignored", old_path, COMPAT_CALL_FILE_MODE, EIO,
         REPLACEFILE_IGNORE_MERGE_ERRORS, 0},
        {"the permissions, ACL errors ignored", old_path, COMPAT_CALL_FILE_MODE, EPERM,
         REPLACEFILE_IGNORE_ACL_ERRORS, 0},
        {"a folder is not replaced", fs::absolute("folder").string(), COMPAT_CALL_KINDS, 0, 0,
         ERROR_ACCESS_DENIED},
    };
    for (const Row &row : rows) {
        // The folder row writes no "old", so old_path stays absent there.
        if (row.replaced == old_path) PutFile(old_path, "old");
        PutFile(new_path, "new");
        ASSERT_EQ(chmod(new_path.c_str(), 0644), 0);
        // COMPAT_CALL_KINDS marks the row that injects nothing; the others fail the first call of
        // their kind once with the row's errno.
        if (row.kind != COMPAT_CALL_KINDS) CompatFailCall(row.kind, 1, row.error, COMPAT_FAIL_ONCE);
        SetLastError(0);
        const BOOL ok = ReplaceFileA(row.replaced.c_str(), new_path.c_str(), nullptr, row.flags,
                                     nullptr, nullptr);
        const DWORD error = GetLastError();
        CompatFailNothing();
        // The two ignore flags let a failed permission call pass: EIO with IGNORE_MERGE_ERRORS and
        // EPERM with IGNORE_ACL_ERRORS both succeed with the new contents.
        if (row.expected == 0) {
            EXPECT_TRUE(ok) << row.name;
            EXPECT_EQ(FileContents(old_path), "new") << row.name;
            EXPECT_FALSE(fs::exists(new_path)) << row.name;
        } else {
            EXPECT_FALSE(ok) << row.name;
            EXPECT_EQ(error, row.expected) << row.name;
            // Every failing row keeps the replacement under its own name with its own bytes.
            EXPECT_EQ(FileContents(new_path), "new") << row.name;
            if (row.replaced == old_path) {
                EXPECT_EQ(FileContents(old_path), "old") << row.name;
            } else {
                EXPECT_TRUE(fs::is_directory(row.replaced)) << row.name;
            }
        }
        std::error_code ec;
        fs::remove(old_path, ec);
        fs::remove(new_path, ec);
    }
    ExpectNoHandleLeft("failed replaces");
}
#endif

// Names of the form <folder><pre><hex>.tmp: with 0, a new empty file under a
// name that was free; with a number, the name alone.
TEST_F(Files, TempFileNames) {
    ASSERT_TRUE(fs::create_directory("folder"));
    const std::string folder = (fs::current_path() / "folder").string();
    char first[1024] = "";
    char second[1024] = "";
    // With a number of 0 each call picks a name and makes the file, so the second call cannot pick
    // the first's name.
    UINT a = GetTempFileNameA(folder.c_str(), "qvx", 0, first);
    UINT b = GetTempFileNameA(folder.c_str(), "qvx", 0, second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_STRNE(first, second);
    for (const char *name : {first, second}) {
        const fs::path made(name);
        EXPECT_EQ(made.parent_path(), fs::path(folder)) << name;
        const std::string base = made.filename().string();
        // The prefix, one to four hex digits (Wine and Win32 write no
        // leading zeros), ".tmp".
        EXPECT_EQ(base.substr(0, 3), "qvx") << name;
        // Three prefix letters, one to four hex digits and ".tmp" give 8 to 11 characters.
        ASSERT_GE(base.size(), 8u) << name;
        ASSERT_LE(base.size(), 11u) << name;
        EXPECT_EQ(Lower(base.substr(base.size() - 4)), ".tmp") << name;
        // Between the prefix and ".tmp": for "qvx1a2b.tmp" (11 characters) that is 4 characters
        // from index 3, "1a2b".
        const std::string digits = base.substr(3, base.size() - 7);
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << name;
        EXPECT_TRUE(fs::is_regular_file(made)) << name;
        EXPECT_EQ(fs::file_size(made), 0u) << name;
    }
    char named[1024] = "";
    // A nonzero number is returned as given and names the file without checking or making it.
    EXPECT_EQ(GetTempFileNameA(folder.c_str(), "qvx", 0x1A2B, named), 0x1A2Bu);
    // Names are alike whatever their case, as in a Win32 folder (Wine writes
    // the digits in lower case).
    EXPECT_EQ(Lower(fs::path(named).filename().string()), "qvx1a2b.tmp");
    EXPECT_FALSE(fs::exists(named)) << "a given number makes no file";
    ExpectNoHandleLeft("temporary names");
}

// The system's texts of error codes; 0 for a code without one.
TEST_F(Files, ErrorTexts) {
    char text[256];
    for (DWORD code :
         {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL,
          ERROR_WRITE_PROTECT, ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY}) {
        const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, code, 0, text, sizeof text, nullptr);
        // More than two characters, so there is text before the line ending.
        ASSERT_GT(n, 2u) << code;
        // The returned count excludes the terminating zero and must match the string's length.
        EXPECT_EQ(n, std::strlen(text)) << code;
        EXPECT_EQ(std::string(text + n - 2), "\r\n") << code << ": " << text;
    }
    // The zh-CN wording (Wine's own words differ).
    if (!RunningOnWine()) {
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       ERROR_ACCESS_DENIED, 0, text, sizeof text, nullptr);
        EXPECT_STREQ(text, "拒绝访问。\r\n");
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       ERROR_DISK_FULL, 0, text, sizeof text, nullptr);
        EXPECT_STREQ(text, "磁盘空间不足。\r\n");
    }
    // A code with no system text gives 0 and ERROR_MR_MID_NOT_FOUND instead of a generic message.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             0x20001234u, 0, text, sizeof text, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // A buffer of 3 characters is refused rather than filled with a cut text.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_ACCESS_DENIED, 0, text, 3, nullptr),
              0u)
        << "a buffer too small for the text";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

#ifndef _WIN32
// The layer's own: a host call that fails gives the caller the Win32 code
// of its errno, and a failed call leaves no handle behind.
TEST_F(Files, HostFailuresBecomeWin32Errors) {
    // "file" must still hold "contents" after every row: a write of "x" that went through would
    // turn it into "xontents".
    PutFile("file", "contents");
    struct Row {
        const char *name;
        CompatCallKind kind;
        int error;
        DWORD expected;
    } rows[] = {
        {"open, EACCES", COMPAT_CALL_FILE_OPEN, EACCES, ERROR_ACCESS_DENIED},
        {"open, EPERM", COMPAT_CALL_FILE_OPEN, EPERM, ERROR_ACCESS_DENIED},
        {"open, EROFS", COMPAT_CALL_FILE_OPEN, EROFS, ERROR_WRITE_PROTECT},
        {"open, ENOENT", COMPAT_CALL_FILE_OPEN, ENOENT, ERROR_FILE_NOT_FOUND},
        {"open, ENOTDIR", COMPAT_CALL_FILE_OPEN, ENOTDIR, ERROR_PATH_NOT_FOUND},
        {"open, EISDIR", COMPAT_CALL_FILE_OPEN, EISDIR, ERROR_ACCESS_DENIED},
        {"open, EEXIST", COMPAT_CALL_FILE_OPEN, EEXIST, ERROR_FILE_EXISTS},
        {"open, EMFILE", COMPAT_CALL_FILE_OPEN, EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {"open, ENFILE", COMPAT_CALL_FILE_OPEN, ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {"open, ENOMEM", COMPAT_CALL_FILE_OPEN, ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {"open, ENOSPC", COMPAT_CALL_FILE_OPEN, ENOSPC, ERROR_DISK_FULL},
        {"write, ENOSPC", COMPAT_CALL_FILE_WRITE, ENOSPC, ERROR_DISK_FULL},
        {"write, EDQUOT", COMPAT_CALL_FILE_WRITE, EDQUOT, ERROR_DISK_FULL},
        {"write, EIO", COMPAT_CALL_FILE_WRITE, EIO, ERROR_WRITE_FAULT},
        {"read, EIO", COMPAT_CALL_FILE_READ, EIO, ERROR_READ_FAULT},
        {"read, ENOMEM", COMPAT_CALL_FILE_READ, ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {"sync, EIO", COMPAT_CALL_FILE_SYNC, EIO, ERROR_WRITE_FAULT},
        {"sync, ENOSPC", COMPAT_CALL_FILE_SYNC, ENOSPC, ERROR_DISK_FULL},
        {"close, EIO", COMPAT_CALL_FILE_CLOSE, EIO, ERROR_WRITE_FAULT},
        {"close, ENOSPC", COMPAT_CALL_FILE_CLOSE, ENOSPC, ERROR_DISK_FULL},
        {"move, EACCES", COMPAT_CALL_FILE_MOVE, EACCES, ERROR_ACCESS_DENIED},
        {"move, EXDEV", COMPAT_CALL_FILE_MOVE, EXDEV, ERROR_NOT_SAME_DEVICE},
        {"move, ENOSPC", COMPAT_CALL_FILE_MOVE, ENOSPC, ERROR_DISK_FULL},
    };
    for (const Row &row : rows) {
        CompatFailCall(row.kind, 1, row.error, COMPAT_FAIL_ONCE);
        BOOL ok = TRUE;
        DWORD done = 0;
        char byte = 0;
        // Move rows call MoveFileExA alone; the others open the file and make the one call the row
        // fails.
        if (row.kind == COMPAT_CALL_FILE_MOVE) {
            ok = MoveFileExA("file", "moved", MOVEFILE_REPLACE_EXISTING);
        } else {
            // Opened for reading and writing so that both ReadFile and WriteFile may run; open
            // rows fail here.
            HANDLE h = Open("file", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
            if (h == INVALID_HANDLE_VALUE) {
                ok = FALSE;
            } else {
                if (row.kind == COMPAT_CALL_FILE_WRITE) ok = WriteFile(h, "x", 1, &done, nullptr);
                if (row.kind == COMPAT_CALL_FILE_READ) ok = ReadFile(h, &byte, 1, &done, nullptr);
                if (row.kind == COMPAT_CALL_FILE_SYNC) ok = FlushFileBuffers(h);
                // Saved before CloseHandle and set again afterwards, so the checked error is the
                // failed call's, except in close rows where the close itself is the result.
                const DWORD error = GetLastError();
                // The handle is closed in every row, so ExpectNoHandleLeft also shows that a close
                // whose host call failed still released it.
                const BOOL closed = CloseHandle(h);
                if (row.kind == COMPAT_CALL_FILE_CLOSE)
                    ok = closed;
                else
                    SetLastError(error);
            }
        }
        const DWORD error = GetLastError();
        CompatFailNothing();
        EXPECT_FALSE(ok) << row.name;
        EXPECT_EQ(error, row.expected) << row.name;
        // The count must show exactly one call of the failed kind in this row.
        EXPECT_EQ(CompatCallCount(row.kind), 1u) << row.name << ": one call of the kind";
        EXPECT_EQ(FileContents("file"), "contents") << row.name;
        ExpectNoHandleLeft(row.name);
    }
}

// The layer's own: calls the program does not make are refused rather than
// half done.
TEST_F(Files, UnsupportedRequestsAreRefused) {
    // Compiled only off Windows: each request here is one the layer refuses with
    // ERROR_INVALID_PARAMETER.
    char text[64];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, text, sizeof text, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(MoveFileExA("a", "b", MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    PutFile("a", "a");
    PutFile("b", "b");
    EXPECT_FALSE(ReplaceFileA("a", "b", "backup", 0, nullptr, nullptr)) << "a backup name";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(ReplaceFileA("a", "b", nullptr, 0x8, nullptr, nullptr)) << "a flag of no meaning";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The refused ReplaceFileA calls must leave both files as written.
    EXPECT_EQ(FileContents("a"), "a");
    EXPECT_EQ(FileContents("b"), "b");
    // An access of 0 is refused as well, and no handle is returned.
    EXPECT_EQ(CreateFileA("a", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
#endif

}  // namespace
