/*
 * Starts the program under test as a child process and talks to it over one Unix socket pair. A
 * direct start puts the channel on descriptor 3; a Win32 build instead runs a driver under Wine
 * that gets the channel as its standard input and output. Every query and input goes through
 * Request, which sends one line and reads a first reply line beginning with ok or error. When
 * records are wanted, it then reads as many record lines as the first field counts, and bytes read
 * past a line wait in buffered_ for the next read. Replies are split on single spaces, and texts
 * are encoded with WireText and decoded with FromWireText. The constructor's hello exchange and
 * service route come before any other use, and the destructor ends a still-running program by
 * closing the channel first.
 */
#include "program_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "wait_until.h"

// The driver's own environment, copied with changes into the child's environment.
extern char **environ;

namespace {

// The descriptor that the child's end of the socket pair is copied onto for a direct start; the
// fd= in QV_DISPLAY below names the same number.
constexpr int kProgramFd = 3;  // where the program finds its channel

// Built with a Win32 driver, the driver runs under Wine and starts the
// Windows program; the channel is then the driver's standard input and output.
#ifndef QV_WIN32_DRIVER
#define QV_WIN32_DRIVER ""
#define QV_WIN32_HOOK ""
#define QV_WINE ""
#endif
// True only when the build defines a nonempty driver path; otherwise all three macros are empty
// strings.
const bool kThroughWin32Driver = QV_WIN32_DRIVER[0] != '\0';

// Prefixes Z: and turns every slash into a backslash, e.g. /tmp/a/b becomes Z:\tmp\a\b.
std::string WindowsPath(const std::string &path) {
    std::string out = "Z:" + path;
    for (char &c : out)
        if (c == '/') c = '\\';
    return out;
}
}  // namespace

bool ProgramDriver::Win32() { return kThroughWin32Driver; }

// Under the Win32 driver the program sees Windows paths, so host paths are converted; a direct
// start passes them unchanged.
std::string ProgramDriver::ProgramPath(const std::string &path) {
    return kThroughWin32Driver ? WindowsPath(path) : path;
}

namespace {

// Added to the reply time-out of requests that hand their own time-out to the program (wait,
// idle), so the driver waits longer than the program does.
constexpr int kReplyMarginMs = 30000;  // beyond a request's own time-out
// How long the destructor lets an unfinished program end after its channel is closed.
constexpr int kEndGraceMs = 10000;     // for a program that lost its channel

// Monotonic milliseconds, so ReadLine's deadline does not move with clock changes.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The value of one hex digit in either case, or -1 for any other character; FromWireText rejects
// an escape on -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits at every single space and keeps empty fields: "a  b" gives a, an empty field, and b. An
// empty line gives one empty field, so the result is never empty and Request may read parts[0].
// Wire texts hold no raw space, so each stays one field.
std::vector<std::string> SplitSpaces(const std::string &line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t space = line.find(' ', start);
        if (space == std::string::npos) break;
        out.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    out.push_back(line.substr(start));
    return out;
}

// Needs 0x and at least one more character, all consumed by strtoull: 0x1a gives 26, while 0x and
// 0x1g fail.
bool ParseHwnd(const std::string &text, ProgramDriver::Hwnd *out) {
    if (text.size() < 3 || text.compare(0, 2, "0x") != 0) return false;
    char *end = nullptr;
    *out = strtoull(text.c_str() + 2, &end, 16);
    return *end == '\0';
}

// errno is reset first so that an out-of-range value, which strtoll clamps and flags with ERANGE,
// fails. Trailing characters also fail: 12 passes, 12a does not.
bool ParseNumber(const std::string &text, long long *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    *out = strtoll(text.c_str(), &end, 10);
    return *end == '\0' && errno == 0;
}

// Writes a handle the way ParseHwnd reads it, in lower-case hex after 0x; 255 becomes 0xff.
std::string HwndText(ProgramDriver::Hwnd h) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(h));
    return buffer;
}

}  // namespace

std::string WireText(const std::string &bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x21 && b <= 0x7E) {
            out += static_cast<char>(b);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02X", b);
            out += esc;
        }
    }
    return out;
}

// Accepts hex digits in either case. A raw byte outside 0x21..0x7E, a lone backslash, or a short
// or non-hex escape fails the whole text, and *bytes is written only on success.
bool FromWireText(const std::string &wire, std::string *bytes) {
    std::string out;
    for (size_t i = 0; i < wire.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(wire[i]);
        if (c < 0x21 || c > 0x7E) return false;
        if (c != '\\') {
            out += static_cast<char>(c);
        } else if (i + 1 < wire.size() && wire[i + 1] == '\\') {
            out += '\\';
            i += 1;
        } else if (i + 3 < wire.size() && wire[i + 1] == 'x' && HexValue(wire[i + 2]) >= 0 &&
                   HexValue(wire[i + 3]) >= 0) {
            out += static_cast<char>(HexValue(wire[i + 2]) * 16 + HexValue(wire[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    *bytes = out;
    return true;
}

// ---- start and end ----

void ProgramDriver::WriteFixtureDatabase() {
    // Four ranges: three /24s and one /16. The third uses another country form and an unknown area
    // form, and the fourth carries kLongArea.
    QqwryBuilder db;
    db.Add(Ip(1, 2, 3, 0), Ip(1, 2, 3, 255), "中国", "北京");
    db.Add(Ip(10, 0, 0, 0), Ip(10, 0, 255, 255), "局域网", "对方和您在同一内部网");
    db.Add(Ip(192, 0, 2, 0), Ip(192, 0, 2, 255), "美国", "", CountryForm::Mode2, AreaForm::Unknown);
    db.Add(Ip(198, 51, 100, 0), Ip(198, 51, 100, 255), "澳大利亚", kLongArea);
    db.Write();
}

ProgramDriver::ProgramDriver(bool with_database, const std::string &program_path) {
    // Made first, before the fixture is written and the program is spawned.
    dir_ = std::make_unique<TempWorkDir>();
    if (with_database) WriteFixtureDatabase();
    service_ = std::make_unique<FakeService>();

    // ends[0] stays with the driver and ends[1] goes to the child. Both are close-on-exec, and the
    // dup2 file action clears that flag only on the copy it makes.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        ADD_FAILURE() << "socketpair: " << strerror(errno);
        return;
    }
    channel_ = ends[0];
    int child_end = ends[1];
    if (child_end == kProgramFd) {  // dup2 onto itself would keep close-on-exec
        // F_DUPFD_CLOEXEC takes the lowest free descriptor of 4 or above, so the later dup2 onto 3
        // makes a real copy.
        child_end = fcntl(ends[1], F_DUPFD_CLOEXEC, kProgramFd + 1);
        close(ends[1]);
    }

    // The layer's program plays a Chinese user, as the Windows program does
    // under Wine (LANG=zh_CN.UTF-8): the layer's own words, such as the Save
    // As dialog's title, are Chinese. The character set stays the one the
    // environment names.
    const bool layer = !kThroughWin32Driver;
    // Read before the loop drops LC_ALL, so its value can still become LC_CTYPE.
    const char *lc_all = getenv("LC_ALL");
    std::vector<std::string> env_storage;
    // Drops any inherited QV_DISPLAY so the one appended below is the only one. For a direct start
    // it also drops LC_ALL and LC_MESSAGES, which would otherwise override the LC_MESSAGES set
    // below.
    for (char **e = environ; *e; ++e) {
        if (strncmp(*e, "QV_DISPLAY=", 11) == 0) continue;
        if (layer && (strncmp(*e, "LC_ALL=", 7) == 0 || strncmp(*e, "LC_MESSAGES=", 12) == 0))
            continue;
        env_storage.push_back(*e);
    }
    if (layer) {
        env_storage.push_back("LC_MESSAGES=zh_CN.UTF-8");
        // LC_ALL's value is kept as LC_CTYPE only when it is nonempty and no LC_CTYPE is set; e.g.
        // LC_ALL=C.UTF-8 alone gives LC_CTYPE=C.UTF-8 beside LC_MESSAGES=zh_CN.UTF-8.
        if (lc_all && *lc_all && !getenv("LC_CTYPE"))
            env_storage.push_back(std::string("LC_CTYPE=") + lc_all);
    }
    env_storage.push_back("QV_DISPLAY=automation:fd=" + std::to_string(kProgramFd));
    // envp and argv point into env_storage and args, so those vectors must stay unchanged until
    // posix_spawn returns.
    std::vector<char *> envp;
    for (std::string &s : env_storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program_path};
    // Under Wine, argv is the Wine loader, then the driver, then the program and hook as Windows
    // paths. posix_spawn does not search PATH, so argv[0] must be a file path.
    if (kThroughWin32Driver)
        args = {QV_WINE, QV_WIN32_DRIVER, WindowsPath(program_path), WindowsPath(QV_WIN32_HOOK)};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char *program = argv[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (kThroughWin32Driver) {
        posix_spawn_file_actions_adddup2(&actions, child_end, 0);
        posix_spawn_file_actions_adddup2(&actions, child_end, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, child_end, kProgramFd);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the child end is closed whether or not the spawn worked, so the child's
    // exit shows as end of file on channel_.
    close(child_end);
    // posix_spawn returns its error number instead of setting errno, so strerror takes rc.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << strerror(rc);
        return;
    }
    pid_ = pid;
    // This descriptor becomes readable when the child ends, which is what WaitForExit polls for.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) ADD_FAILURE() << "pidfd_open: " << strerror(errno);

    std::string status;
    std::vector<std::string> fields;
    // The hello reply must be ok with exactly two fields, and the first must name the protocol;
    // the second is not checked.
    if (!Request("hello", &status, &fields) || status != "ok" || fields.size() != 2 ||
        fields[0] != "quorvane-automation") {
        ADD_FAILURE() << "the program does not speak the automation protocol";
        return;
    }
    // A refused route is reported but does not stop construction.
    if (!RouteServiceToFake()) ADD_FAILURE() << "the program refused the route to the fake service";
}

// Routes port 80 connections for the service address to the fake service's local port; true only
// on a plain ok.
bool ProgramDriver::RouteServiceToFake() {
    return Input(std::string("route ") + QV_SERVICE_ADDRESS + " 80 127.0.0.1 " +
                 std::to_string(service_->port())) == "ok";
}

bool ProgramDriver::RefuseServiceConnections() {
    // The same route with port 0 in place of the fake service's port.
    return Input(std::string("route ") + QV_SERVICE_ADDRESS + " 80 127.0.0.1 0") == "ok";
}

ProgramDriver::~ProgramDriver() {
    if (running()) {
        ADD_FAILURE() << "the program was still running when the test ended";
        // A program that loses its channel ends on its own; one that does
        // not is killed.
        CloseChannel();
        // Only if the wait fails is a kill tried; descriptors are closed after the program is
        // reaped.
        if (WaitForExit(kEndGraceMs) < 0 && running()) Kill();
    }
    if (channel_ >= 0) close(channel_);
    if (pidfd_ >= 0) close(pidfd_);
    // The fake service and then the directory are released last, once the program has ended or
    // been killed.
    service_.reset();
    dir_.reset();
}

// A no-op when pid_ is not positive. The blocking waitpid reaps the child, so pid_ can be cleared.
void ProgramDriver::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

int ProgramDriver::WaitForExit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    // Polls the pid descriptor rather than blocking in waitpid, so the wait has a time-out.
    pollfd p{pidfd_, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    // On time-out or a poll error the program is killed and reaped, so running() is false
    // afterwards.
    if (r <= 0) {
        ADD_FAILURE() << "the program did not end within " << timeout_ms << " ms";
        Kill();
        return -1;
    }
    int status = 0;
    // The child has already ended, so this waitpid returns at once and reaps it.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // Only a normal exit gives its code; the probe program's close box, for instance, gives 7.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    ADD_FAILURE() << "the program ended by signal " << WTERMSIG(status);
    return -1;
}

// ---- the channel ----

void ProgramDriver::CloseChannel() {
    // Idempotent. A channel_ of -1 makes every later Request fail without sending.
    if (channel_ >= 0) close(channel_);
    channel_ = -1;
}

// Loops because a stream send may write fewer bytes than asked. MSG_NOSIGNAL turns a closed peer
// into an error instead of a SIGPIPE that would end the test process. An empty string sends
// nothing and succeeds.
bool ProgramDriver::SendRaw(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(channel_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A complete line already in buffered_ is returned before anything is read. Bytes after the
// newline stay buffered, which keeps record lines that arrived with the first reply line.
bool ProgramDriver::ReadLine(std::string *line, int timeout_ms) {
    const int64_t deadline = NowMs() + timeout_ms;
    for (;;) {
        size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            *line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return true;
        }
        const int64_t left = deadline - NowMs();
        // The deadline covers the whole call: with 100 ms and a read at 60 ms, the next poll gets
        // 40 ms.
        if (left <= 0) return false;
        pollfd p{channel_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buffer[65536];
        ssize_t n = read(channel_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file means the program closed its end; a read error also fails.
        if (n <= 0) return false;
        buffered_.append(buffer, static_cast<size_t>(n));
    }
}

bool ProgramDriver::Request(const std::string &line, std::string *status,
                            std::vector<std::string> *fields, std::vector<std::string> *records,
                            int timeout_ms) {
    // Outputs are cleared first, so they are empty after any failure.
    status->clear();
    fields->clear();
    if (records) records->clear();
    if (channel_ < 0 || !SendRaw(line + "\n")) {
        ADD_FAILURE() << "cannot send to the program: " << line;
        return false;
    }
    std::string first;
    if (!ReadLine(&first, timeout_ms)) {
        ADD_FAILURE() << "no reply from the program to: " << line;
        return false;
    }
    std::vector<std::string> parts = SplitSpaces(first);
    // An error reply returns true: 'error busy a b' gives status busy with fields a and b, and a
    // bare 'error' gives an empty status.
    if (parts[0] == "error") {
        *status = parts.size() > 1 ? parts[1] : "";
        if (parts.size() > 2) fields->assign(parts.begin() + 2, parts.end());
        return true;
    }
    // Only a missing reply, a failed send or a malformed reply is a test failure and returns
    // false.
    if (parts[0] != "ok") {
        ADD_FAILURE() << "malformed reply to " << line << ": " << first;
        return false;
    }
    *status = "ok";
    // A bare ok leaves *fields empty; 'ok 3 x' gives the fields 3 and x.
    if (first != "ok") fields->assign(parts.begin() + 1, parts.end());
    if (records) {
        long long n;
        // When records are wanted, the first field counts them; a missing, non-numeric or negative
        // count fails the request.
        if (fields->empty() || !ParseNumber((*fields)[0], &n) || n < 0) {
            ADD_FAILURE() << "reply to " << line << " has no record count: " << first;
            return false;
        }
        for (long long i = 0; i < n; ++i) {
            std::string record;
            if (!ReadLine(&record, timeout_ms)) {
                ADD_FAILURE() << "reply to " << line << " ends after " << i << " of " << n
                              << " records";
                return false;
            }
            records->push_back(record);
        }
    }
    return true;
}

// ---- reading ----

std::vector<ProgramDriver::Window> ProgramDriver::Windows() {
    std::string status;
    std::vector<std::string> fields, records;
    std::vector<Window> out;
    // A failed or refused request gives an empty list, the same as no windows.
    if (!Request("windows", &status, &fields, &records) || status != "ok") return out;
    for (const std::string &r : records) {
        std::vector<std::string> f = SplitSpaces(r);
        Window w;
        long long thread;
        // Seven fields in order: handle, wire class name, owner handle, thread, enabled flag,
        // visible flag and wire title. A bad record is reported and skipped, and the rest are
        // kept.
        if (f.size() != 7 || !ParseHwnd(f[0], &w.hwnd) || !FromWireText(f[1], &w.class_name) ||
            !ParseHwnd(f[2], &w.owner) || !ParseNumber(f[3], &thread) ||
            !FromWireText(f[6], &w.title)) {
            ADD_FAILURE() << "malformed window record: " << r;
            continue;
        }
        w.thread = static_cast<unsigned long>(thread);
        // Only the exact field 1 counts as true.
        w.enabled = f[4] == "1";
        w.visible = f[5] == "1";
        out.push_back(w);
    }
    return out;
}

bool ProgramDriver::FindWindow(const std::string &class_name, const std::string &title,
                               Window *out) {
    // Each call fetches a fresh list, and the first match in reply order wins.
    for (const Window &w : Windows()) {
        // Only a window on the screen: a dialog shows once its controls
        // are made, and hides when it ends.
        if (w.visible && w.class_name == class_name && w.title == title) {
            if (out) *out = w;
            return true;
        }
    }
    return false;
}

bool ProgramDriver::GetWindow(Hwnd hwnd, Window *out) {
    for (const Window &w : Windows()) {
        if (w.hwnd == hwnd) {
            if (out) *out = w;
            return true;
        }
    }
    return false;
}

std::vector<ProgramDriver::Child> ProgramDriver::Children(Hwnd parent) {
    std::string status;
    std::vector<std::string> fields, records;
    std::vector<Child> out;
    // Six fields in order: handle, decimal id, wire class, enabled flag, visible flag and wire
    // text.
    if (!Request("children " + HwndText(parent), &status, &fields, &records) || status != "ok")
        return out;
    for (const std::string &r : records) {
        std::vector<std::string> f = SplitSpaces(r);
        Child c;
        if (f.size() != 6 || !ParseHwnd(f[0], &c.hwnd) || !ParseNumber(f[1], &c.id) ||
            !FromWireText(f[2], &c.class_name) || !FromWireText(f[5], &c.text)) {
            ADD_FAILURE() << "malformed child record: " << r;
            continue;
        }
        c.enabled = f[3] == "1";
        c.visible = f[4] == "1";
        out.push_back(c);
    }
    return out;
}

bool ProgramDriver::GetChild(Hwnd parent, long long id, Child *out) {
    for (const Child &c : Children(parent)) {
        // An id travels as the control's number; -1 and 65535 both name
        // the unnamed static of a template.
        if (c.id == id || (c.id & 0xFFFF) == (id & 0xFFFF)) {
            if (out) *out = c;
            return true;
        }
    }
    return false;
}

ProgramDriver::Hwnd ProgramDriver::ChildId(Hwnd parent, long long id) {
    Child c;
    // 0 stands for no such child, so callers can test the handle for truth.
    return GetChild(parent, id, &c) ? c.hwnd : 0;
}

std::string ProgramDriver::Text(Hwnd hwnd) {
    std::string status, text;
    std::vector<std::string> fields;
    // No reply or an error reply gives an empty text, the same as a window without text.
    if (!Request("text " + HwndText(hwnd), &status, &fields) || status != "ok") return "";
    // FromWireText writes only on success, so a malformed reply also returns an empty text.
    if (fields.size() != 1 || !FromWireText(fields[0], &text))
        ADD_FAILURE() << "malformed text reply for " << HwndText(hwnd);
    return text;
}

ProgramDriver::Hwnd ProgramDriver::Focus(Hwnd hwnd) {
    std::string status;
    std::vector<std::string> fields;
    Hwnd focus = 0;
    // 0 also comes back on a failed request or a malformed field, not only when no window has the
    // focus.
    if (!Request("focus " + HwndText(hwnd), &status, &fields) || status != "ok") return 0;
    if (fields.size() != 1 || !ParseHwnd(fields[0], &focus))
        ADD_FAILURE() << "malformed focus reply for " << HwndText(hwnd);
    return focus;
}

std::vector<ProgramDriver::Line> ProgramDriver::ReadList(Hwnd list) {
    std::string status;
    std::vector<std::string> fields, records;
    std::vector<Line> out;
    // Unlike the other readers, an error reply here is itself a test failure.
    if (!Request("list " + HwndText(list), &status, &fields, &records)) return out;
    if (status != "ok") {
        ADD_FAILURE() << "cannot read the list " << HwndText(list) << ": " << status;
        return out;
    }
    for (const std::string &r : records) {
        std::vector<std::string> f = SplitSpaces(r);
        Line l;
        // Two fields: a selection flag, then the line's wire text.
        if (f.size() != 2 || !FromWireText(f[1], &l.text)) {
            ADD_FAILURE() << "malformed list record: " << r;
            continue;
        }
        l.selected = f[0] == "1";
        out.push_back(l);
    }
    return out;
}

std::vector<std::string> ProgramDriver::ListTexts(Hwnd list) {
    std::vector<std::string> out;
    for (const Line &l : ReadList(list)) out.push_back(l.text);
    return out;
}

unsigned ProgramDriver::MessageBoxStyle(Hwnd box) {
    std::string status;
    std::vector<std::string> fields;
    // Every failure gives ~0u and none is reported, so any window can be tested with it.
    if (!Request("msgboxstyle " + HwndText(box), &status, &fields) || status != "ok" ||
        fields.size() != 1)
        return ~0u;
    Hwnd style;
    // The style travels as a 0x hex field, so it is parsed as a handle and narrowed.
    return ParseHwnd(fields[0], &style) ? static_cast<unsigned>(style) : ~0u;
}

bool ProgramDriver::OpenMenu(Menu *out) {
    std::string status;
    std::vector<std::string> fields, records;
    // An error reply returns false without a reported failure, which keeps WaitForMenu's polling
    // quiet until a menu opens.
    if (!Request("menu", &status, &fields, &records) || status != "ok") return false;
    Menu m;
    // The first field is the record count, read by Request, followed by the menu's x and y.
    if (fields.size() != 3 || !ParseNumber(fields[1], &m.x) || !ParseNumber(fields[2], &m.y)) {
        ADD_FAILURE() << "malformed menu reply";
        return false;
    }
    for (const std::string &r : records) {
        std::vector<std::string> f = SplitSpaces(r);
        MenuItem item;
        if (f.size() != 2 || !ParseNumber(f[0], &item.id) || !FromWireText(f[1], &item.text)) {
            ADD_FAILURE() << "malformed menu item: " << r;
            continue;
        }
        m.items.push_back(item);
    }
    // *out is written only on success; malformed items are reported and left out.
    if (out) *out = m;
    return true;
}

ProgramDriver::Clipboard ProgramDriver::ReadClipboard() {
    std::string status;
    std::vector<std::string> fields;
    Clipboard c;
    // Two fields: a presence flag, then the wire text. On failure the default Clipboard, not
    // present and empty, is returned.
    if (!Request("clipboard", &status, &fields) || status != "ok" || fields.size() != 2 ||
        !FromWireText(fields[1], &c.text)) {
        ADD_FAILURE() << "cannot read the clipboard: " << status;
        return c;
    }
    c.present = fields[0] == "1";
    return c;
}

ProgramDriver::Counts ProgramDriver::LiveCounts() {
    std::string status;
    std::vector<std::string> f;
    Counts c;
    // Five decimal counts in the order of the Counts members. ParseNumber stores what strtoll gave
    // even when it fails, so on failure the earlier fields hold their values.
    if (!Request("counts", &status, &f) || status != "ok" || f.size() != 5 ||
        !ParseNumber(f[0], &c.blocks) || !ParseNumber(f[1], &c.windows) ||
        !ParseNumber(f[2], &c.threads) || !ParseNumber(f[3], &c.handles) ||
        !ParseNumber(f[4], &c.sockets))
        ADD_FAILURE() << "cannot read the program's live objects: " << status;
    return c;
}

// ---- input ----

std::string ProgramDriver::Input(const std::string &line) {
    std::string status;
    std::vector<std::string> fields;
    // A missing reply becomes the status no-reply, so an input always returns a string to compare
    // with ok; the reply's fields are dropped.
    if (!Request(line, &status, &fields)) return "no-reply";
    return status;
}

std::string ProgramDriver::Type(Hwnd hwnd, const std::string &text) {
    // The text goes in wire form, so spaces and non-ASCII bytes survive as one field.
    return Input("type " + HwndText(hwnd) + " " + WireText(text));
}
std::string ProgramDriver::Key(Hwnd hwnd, const std::string &name) {
    return Input("key " + HwndText(hwnd) + " " + name);
}
std::string ProgramDriver::SetText(Hwnd hwnd, const std::string &text) {
    return Input("settext " + HwndText(hwnd) + " " + WireText(text));
}
std::string ProgramDriver::Click(Hwnd button) { return Input("click " + HwndText(button)); }
std::string ProgramDriver::RightClick(Hwnd hwnd, int x, int y) {
    // Coordinates go as signed decimals, e.g. -5 for a point left of the window.
    return Input("rclick " + HwndText(hwnd) + " " + std::to_string(x) + " " + std::to_string(y));
}
std::string ProgramDriver::Select(Hwnd list, int index, bool selected) {
    // The last field is 1 to select the line and 0 to clear it.
    return Input("select " + HwndText(list) + " " + std::to_string(index) +
                 (selected ? " 1" : " 0"));
}
std::string ProgramDriver::Choose(long long id) { return Input("choose " + std::to_string(id)); }
std::string ProgramDriver::HoldClipboard(bool hold) {
    return Input(std::string("holdclipboard ") + (hold ? "1" : "0"));
}
std::string ProgramDriver::CancelMenu() { return Input("menucancel"); }
std::string ProgramDriver::CloseBox(Hwnd hwnd) { return Input("close " + HwndText(hwnd)); }

// ---- waiting ----

// Between two tests the program's own wait: until its windows change.
bool ProgramDriver::WaitUntil(const std::function<bool()> &cond, int timeout_ms) {
    std::string status;
    std::vector<std::string> fields;
    // A time of 0 makes this first wait fetch the current change count, which becomes the
    // baseline.
    if (!Request("wait 0 0", &status, &fields) || status != "ok" || fields.size() != 1)
        return false;
    std::string seen = fields[0];
    // The helper from wait_until.h gets a function that blocks in the program for up to left ms
    // until the count differs from seen, then stores the new count. The reply time-out is left
    // plus kReplyMarginMs so the driver outlasts the program's wait.
    return ::WaitUntil(cond, timeout_ms, [&](int left) {
        // A program that has ended stops the wait at once instead of costing a reply time-out.
        if (!running() ||
            !Request("wait " + seen + " " + std::to_string(left), &status, &fields, nullptr,
                     left + kReplyMarginMs) ||
            status != "ok" || fields.size() != 1)
            return false;
        seen = fields[0];
        return true;
    });
}

bool ProgramDriver::Idle(Hwnd hwnd, int timeout_ms) {
    std::string status;
    std::vector<std::string> fields;
    // As with wait, the program receives the time-out and the reply time-out adds the margin.
    if (!Request("idle " + HwndText(hwnd) + " " + std::to_string(timeout_ms), &status, &fields,
                 nullptr, timeout_ms + kReplyMarginMs))
        return false;
    if (status != "ok") ADD_FAILURE() << "idle " << HwndText(hwnd) << ": " << status;
    return status == "ok";
}

bool ProgramDriver::WaitForWindow(const std::string &class_name, const std::string &title,
                                  Window *out, int timeout_ms) {
    // FindWindow counts only visible windows, so this also waits out a dialog that exists but is
    // not yet shown.
    return WaitUntil([&] { return FindWindow(class_name, title, out); }, timeout_ms);
}

bool ProgramDriver::WaitForGone(Hwnd hwnd, int timeout_ms) {
    // Gone means absent from the window list and with no children listed; an error reply to
    // children also counts as none.
    return WaitUntil([&] { return !GetWindow(hwnd, nullptr) && Children(hwnd).empty(); },
                     timeout_ms);
}

bool ProgramDriver::WaitForMessageBox(const std::string &caption, Window *out, int timeout_ms) {
    return WaitUntil(
        [&] {
            for (const Window &w : Windows()) {
                // #32770 is the dialog class, so the style check below is what separates a message
                // box from other dialogs with the same caption.
                if (w.class_name != "#32770" || w.title != caption) continue;
                if (MessageBoxStyle(w.hwnd) == ~0u) continue;  // not a box, or not showing yet
                if (out) *out = w;
                return true;
            }
            return false;
        },
        timeout_ms);
}

std::string ProgramDriver::MessageBoxText(Hwnd box) {
    Child text;
    // Looked up as id 0xFFFF, which GetChild's low-16-bit match also finds when it is reported as
    // -1; empty when there is no such child.
    return GetChild(box, 0xFFFF, &text) ? text.text : std::string();
}

bool ProgramDriver::PressMessageBoxButton(Hwnd box, long long button) {
    // Buttons are the standard dialog ids, such as IDOK (1) or IDCANCEL (2).
    Hwnd b = ChildId(box, button);
    if (!b) {
        ADD_FAILURE() << "the message box has no button " << button;
        return false;
    }
    const std::string status = Click(b);
    if (status != "ok") {
        ADD_FAILURE() << "the message box's button " << button << " refused the click: " << status;
        return false;
    }
    // Success needs the box and its children to disappear, not just an accepted click.
    return WaitForGone(box);
}

bool ProgramDriver::WaitForLineCount(Hwnd list, size_t n, int timeout_ms) {
    // At least n lines, so a list that has grown past n also satisfies the wait.
    return WaitUntil([&] { return ReadList(list).size() >= n; }, timeout_ms);
}

bool ProgramDriver::WaitForMenu(Menu *out, int timeout_ms) {
    return WaitUntil([&] { return OpenMenu(out); }, timeout_ms);
}

ProgramDriver::Window ProgramDriver::MainWindow() {
    Window w;
    // The main window is a dialog-class window titled Quorvane. If it never shows, the failure is
    // reported and the returned Window keeps its defaults, with hwnd 0.
    if (!WaitForWindow("#32770", "Quorvane", &w)) ADD_FAILURE() << "no main window";
    return w;
}
