#include "display/terminal/tty.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace compat {
namespace terminal {

namespace {

// Mouse button reports (press and release) in the SGR form, and bracketed
// paste; off again in the reverse order.
const char kModesOn[] = "\x1b[?1000h\x1b[?1006h\x1b[?2004h";
const char kModesOff[] = "\x1b[?2004l\x1b[?1006l\x1b[?1000l";

SCREEN *screen = nullptr;
termios saved_modes;
std::atomic<bool> active{false};
// What a signal handler writes to put the terminal back: prepared while
// opening, since a handler may not build strings.
char restore_bytes[512];
size_t restore_length = 0;
// A terminal without an alternate screen (no smcup/rmcup: vt100, the
// Linux console) would keep the last picture after the program: it is
// cleared at the end instead, the cursor at the top left, as `clear`
// leaves it. The clearing bytes, and where they start in restore_bytes.
bool alternate_screen = true;
size_t clear_start = 0;

std::atomic<void (*)()> on_resize{nullptr};  // lock-free, so a signal handler may read it

const int kEndingSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
                              SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction previous_actions[NSIG];
struct sigaction previous_winch;

void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Async-signal-safe: writes and tcsetattr only.
void restore_now() {
    if (!active.exchange(false)) return;
    write_all(STDOUT_FILENO, restore_bytes, restore_length);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
}

bool is_fault(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL; }

// The terminal first; then whatever handled the signal before (the
// default ends the program). A fault the processor raised returns and
// happens again under that handler; a signal sent by someone is raised
// again, and delivered once this handler returns.
void on_ending_signal(int sig, siginfo_t *info, void *) {
    const int saved_errno = errno;
    restore_now();
    sigaction(sig, &previous_actions[sig], nullptr);
    if (!is_fault(sig) || !info || info->si_code <= 0) raise(sig);
    errno = saved_errno;
}

void on_winch(int) {
    const int saved_errno = errno;
    if (void (*hook)() = on_resize.load()) hook();
    errno = saved_errno;
}

void install_handlers() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_ending_signal;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : kEndingSignals) sigaction(sig, &sa, &previous_actions[sig]);
    struct sigaction winch;
    memset(&winch, 0, sizeof winch);
    winch.sa_handler = on_winch;
    winch.sa_flags = SA_RESTART;
    sigemptyset(&winch.sa_mask);
    sigaction(SIGWINCH, &winch, &previous_winch);
}

void remove_handlers() {
    for (int sig : kEndingSignals) sigaction(sig, &previous_actions[sig], nullptr);
    sigaction(SIGWINCH, &previous_winch, nullptr);
}

const char *capability(const char *name) {
    const char *s = tigetstr(const_cast<char *>(name));
    return s && s != reinterpret_cast<const char *>(-1) && *s ? s : nullptr;
}

// A capability's bytes as written without ncurses: its padding ($<5>,
// $<50/>: delays that only a slow serial line needs) is left out.
void add_restore(const char *s) {
    if (!s) return;
    std::string bytes;
    for (; *s; ++s) {
        if (s[0] == '$' && s[1] == '<') {
            const size_t n = strspn(s + 2, "0123456789.*/");
            if (s[2 + n] == '>') {
                s += 2 + n;
                continue;
            }
        }
        bytes += *s;
    }
    if (restore_length + bytes.size() >= sizeof restore_bytes) return;
    memcpy(restore_bytes + restore_length, bytes.data(), bytes.size());
    restore_length += bytes.size();
}

// The terminal's own strings for the end: attributes off, the cursor
// shown, the normal screen back, or the screen cleared where the terminal
// has no other.
void prepare_restore() {
    restore_length = 0;
    add_restore(kModesOff);
    add_restore(capability("sgr0"));
    add_restore(capability("cnorm"));
    alternate_screen = capability("rmcup") != nullptr;
    add_restore(capability("rmcup"));
    clear_start = restore_length;
    if (!alternate_screen) add_restore(capability("clear"));
}

// The terminal's character set is the locale's, as the environment names
// it (LC_ALL, LC_CTYPE, LANG): ncursesw writes every character in it and
// the input decoder reads it. Only the character type is taken; the rest
// stays C, as the layer's Win32 calls expect. A locale that is not
// installed leaves the C locale: ASCII, other characters shown as '?'.
void use_locale() {
    if (!setlocale(LC_CTYPE, "")) setlocale(LC_CTYPE, "C");
}

bool check_terminal(const char *term, std::string *error) {
    int status = 0;
    if (setupterm(term, STDOUT_FILENO, &status) != OK) {
        *error = status == -1 ? "no terminal: the terminal database cannot be found"
                              : std::string("no terminal: TERM=") + term +
                                    " is a terminal type this system does not know";
        return false;
    }
    const bool addressable = capability("cup") != nullptr;
    del_curterm(cur_term);
    if (!addressable) {
        *error = std::string("no terminal: TERM=") + term + " cannot place the cursor";
        return false;
    }
    return true;
}

unsigned curses_attr(unsigned a) {
    unsigned out = A_NORMAL;
    if (a & kReverse) out |= A_REVERSE;
    if (a & kBold) out |= A_BOLD;
    if (a & kDim) out |= A_DIM;
    if (a & kUnderline) out |= A_UNDERLINE;
    return out;
}

}  // namespace

bool open_tty(std::string *error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        *error =
            "no terminal: standard input and output must be a terminal "
            "(a test driver sets QV_DISPLAY=automation:fd=N)";
        return false;
    }
    const char *term = getenv("TERM");
    if (!term || !*term) {
        *error = "no terminal: TERM is not set";
        return false;
    }
    use_locale();
    if (!check_terminal(term, error)) return false;
    if (tcgetattr(STDIN_FILENO, &saved_modes) != 0) {
        *error = std::string("no terminal: ") + strerror(errno);
        return false;
    }
    // Ours come first, so ncurses installs none of its own (it would end
    // the program on SIGINT and SIGTERM with exit code 1).
    install_handlers();
    screen = newterm(term, stdout, stdin);
    if (!screen) {
        remove_handlers();
        *error = std::string("no terminal: TERM=") + term + " cannot be started";
        return false;
    }
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    curs_set(0);
    prepare_restore();
    active = true;
    static const bool at_exit = atexit(restore_now) == 0;
    (void)at_exit;
    refresh();
    write_all(STDOUT_FILENO, kModesOn, sizeof kModesOn - 1);
    return true;
}

void close_tty() {
    if (!screen) return;
    if (active.exchange(false)) {
        write_all(STDOUT_FILENO, kModesOff, sizeof kModesOff - 1);
        curs_set(1);
        endwin();
        fflush(stdout);
        if (!alternate_screen)
            write_all(STDOUT_FILENO, restore_bytes + clear_start, restore_length - clear_start);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    }
    remove_handlers();
    on_resize = nullptr;
    delscreen(screen);
    screen = nullptr;
}

void tty_size(int *rows, int *cols) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        *rows = ws.ws_row;
        *cols = ws.ws_col;
        return;
    }
    getmaxyx(stdscr, *rows, *cols);
}

void tty_resize(int rows, int cols) { resizeterm(rows, cols); }

void tty_present(const Canvas &canvas, bool cursor, int row, int col, bool redraw_all) {
    if (redraw_all) clearok(curscr, TRUE);
    const int rows = std::min(canvas.rows(), LINES), cols = std::min(canvas.cols(), COLS);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const Cell &cell = canvas.at(r, c);
            if (cell.right_half) continue;
            wchar_t text[2] = {cell.ch, 0};
            cchar_t cc;
            setcchar(&cc, text, curses_attr(cell.attr), 0, nullptr);
            mvadd_wch(r, c, &cc);
        }
    }
    if (cursor) move(row, col);
    curs_set(cursor ? 1 : 0);
    refresh();
}

void tty_write(const std::string &bytes) {
    fflush(stdout);
    write_all(STDOUT_FILENO, bytes.data(), bytes.size());
}

void tty_on_resize(void (*hook)()) { on_resize = hook; }

void tty_lost() {
    close_tty();
    static const char kSay[] = "quorvane: the terminal closed\n";
    write_all(STDERR_FILENO, kSay, sizeof kSay - 1);
    _exit(2);
}

}  // namespace terminal
}  // namespace compat
