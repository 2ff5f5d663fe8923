// The batch mode from the outside: the program run as a script runs it,
// `quorvane --batch [FILE]`, with the input on standard input or in FILE,
// the results on standard output, the message boxes on standard error and
// the way the run ended in the exit status. No terminal, no TERM, no
// display named; the service is the fake one, reached through QV_ROUTES.
//
// Every run is waited for by its exit and the end of its pipes, with a
// generous time-out; a run that does not end is killed and fails its test.
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scenario.h"

extern char **environ;

namespace e2e {
namespace {

constexpr int kRunTimeoutMs = 120000;

// How a batch run ended, and what it wrote.
struct Ended {
    std::string out, err;
    bool exited = false;
    int code = -1;   // the exit code, when it exited
    int signal = 0;  // the signal that ended it, when one did
};

std::string Describe(const Ended &e) {
    return e.exited ? "exit code " + std::to_string(e.code)
                    : "signal " + std::to_string(e.signal) + " (" + strsignal(e.signal) + ")";
}

// What a batch run is started with.
struct Launch {
    std::vector<std::string> args;  // after the program's name
    std::string input;              // written to standard input, which then closes
    std::string locale = "C.UTF-8";
    std::string routes;  // QV_ROUTES; "" none
};

// The service address routed to the fake service, or refused.
std::string RouteTo(const FakeService &service) {
    return std::string(QV_SERVICE_ADDRESS) + ":80=127.0.0.1:" + std::to_string(service.port());
}
std::string RouteRefused() { return std::string(QV_SERVICE_ADDRESS) + ":80=127.0.0.1:0"; }

// One run of the program in the working directory, with its standard
// input, output and error on pipes of ours. SIGPIPE, SIGINT and SIGTERM
// start at their defaults and unblocked, as under a shell, so the
// program's own handling of them is what the test sees.
class BatchProcess {
public:
    explicit BatchProcess(const Launch &launch) : input_(launch.input) {
        // A program that ends before reading its input must not end the
        // test with it.
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << strerror(errno);
            return;
        }
        // The least a pipe holds, so that a long output cannot all fit in
        // it before the reader goes.
        fcntl(out[1], F_SETPIPE_SZ, 4096);

        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string v = *e;
            const std::string name = v.substr(0, v.find('='));
            if (name == "LANG" || name == "LANGUAGE" || name.compare(0, 3, "LC_") == 0 ||
                name == "TERM" || name == "QV_DISPLAY" || name == "QV_ROUTES")
                continue;
            env.push_back(v);
        }
        env.push_back("LC_ALL=" + launch.locale);
        if (!launch.routes.empty()) env.push_back("QV_ROUTES=" + launch.routes);
        std::vector<char *> envp;
        for (std::string &s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{QV_PROGRAM};
        args.insert(args.end(), launch.args.begin(), launch.args.end());
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_fd_ = out[0];
        err_fd_ = err[0];
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(rc);
            pid_ = -1;
            return;
        }
        for (int fd : {in_, out_fd_, err_fd_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd_ < 0) ADD_FAILURE() << "pidfd_open: " << strerror(errno);
        // What fits in the pipe goes now, so the run can start while the
        // test waits for something else than the program's pipes.
        Feed();
    }

    ~BatchProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
        }
        for (int *fd : {&in_, &out_fd_, &err_fd_, &pidfd_}) CloseFd(fd);
    }
    BatchProcess(const BatchProcess &) = delete;
    BatchProcess &operator=(const BatchProcess &) = delete;

    pid_t pid() const { return pid_; }
    const std::string &out() const { return ended_.out; }

    // Feeds the input and gathers the output until cond holds (true) or
    // the program has ended and closed both its pipes, or the time is up
    // (false).
    bool PumpUntil(const std::function<bool()> &cond, int timeout_ms = kRunTimeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (cond()) return true;
            if (Done()) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            pollfd p[4];
            int n = 0;
            if (in_ >= 0) p[n++] = {in_, POLLOUT, 0};
            if (out_fd_ >= 0) p[n++] = {out_fd_, POLLIN, 0};
            if (err_fd_ >= 0) p[n++] = {err_fd_, POLLIN, 0};
            if (pid_ > 0 && pidfd_ >= 0) p[n++] = {pidfd_, POLLIN, 0};
            const int r = poll(p, static_cast<nfds_t>(n), static_cast<int>(left));
            if (r < 0 && errno != EINTR) {
                ADD_FAILURE() << "poll: " << strerror(errno);
                return false;
            }
            Feed();
            Gather(&out_fd_, &ended_.out);
            Gather(&err_fd_, &ended_.err);
            Reap();
        }
    }

    // Until the program has ended; kills it, and fails, after timeout_ms.
    Ended Finish(int timeout_ms = kRunTimeoutMs) {
        if (!PumpUntil([&] { return Done(); }, timeout_ms)) {
            ADD_FAILURE() << "the batch run did not end within " << timeout_ms << " ms";
            if (pid_ > 0) kill(pid_, SIGKILL);
            PumpUntil([&] { return Done(); });
        }
        return ended_;
    }

    // The reader of standard output goes away, as `| head -1` does.
    void CloseOutput() { CloseFd(&out_fd_); }

private:
    static void CloseFd(int *fd) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    bool Done() const { return pid_ <= 0 && out_fd_ < 0 && err_fd_ < 0; }

    void Feed() {
        while (in_ >= 0 && written_ < input_.size()) {
            const ssize_t n = write(in_, input_.data() + written_, input_.size() - written_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) break;  // the program closed its input: the rest is not wanted
            written_ += static_cast<size_t>(n);
        }
        CloseFd(&in_);
    }

    // One read at most, so that the condition is tested again before the
    // next: a reader that stops after a line must not have drained a
    // pipe the program keeps filling.
    static void Gather(int *fd, std::string *to) {
        if (*fd < 0) return;
        char buffer[65536];
        const ssize_t n = read(*fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            CloseFd(fd);
            return;
        }
        to->append(buffer, static_cast<size_t>(n));
    }

    void Reap() {
        if (pid_ <= 0) return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return;
        pid_ = -1;
        ended_.exited = WIFEXITED(status);
        if (ended_.exited) ended_.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) ended_.signal = WTERMSIG(status);
        CloseFd(&in_);
    }

    std::string input_;
    size_t written_ = 0;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int in_ = -1, out_fd_ = -1, err_fd_ = -1;
    Ended ended_;
};

Ended RunBatch(const Launch &launch) { return BatchProcess(launch).Finish(); }

// Text converted between two character sets; fails the test when it cannot.
std::string Convert(const std::string &text, const char *from, const char *to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv_open " << from << " to " << to << ": " << strerror(errno);
        return "";
    }
    std::string in = text, out(text.size() * 4 + 16, '\0');
    char *src = in.data(), *dst = out.data();
    size_t in_left = in.size(), out_left = out.size();
    if (iconv(cd, &src, &in_left, &dst, &out_left) == static_cast<size_t>(-1))
        ADD_FAILURE() << "cannot convert " << WireText(text) << ": " << strerror(errno);
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

// Byte for byte the same; when not, where they part, with the line there
// of each, so that a list of hundreds of lines fails readably.
::testing::AssertionResult SameBytes(const std::string &got, const std::string &want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const size_t line_start = want.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
    auto line_of = [&](const std::string &s) {
        const size_t end = s.find('\n', from);
        return WireText(s.substr(from, end == std::string::npos ? end : end + 1 - from));
    };
    return ::testing::AssertionFailure()
           << got.size() << " bytes where " << want.size() << " are wanted, "
           << std::count(got.begin(), got.end(), '\n') << " line ends where "
           << std::count(want.begin(), want.end(), '\n') << " are wanted; they part at byte " << at
           << ", line " << std::count(want.begin(), want.begin() + at, '\n') + 1
           << ":\n  got:  " << line_of(got) << "\n  want: " << line_of(want);
}

// The test's texts are GBK (the program's own); these are the same texts
// in the character set of a locale the tests use.
std::string InLocale(const std::string &gbk, const std::string &locale) {
    return locale == "zh_CN.GBK" ? gbk : Convert(gbk, "GBK", "UTF-8");
}

std::string Joined(const std::vector<std::string> &lines, const char *end) {
    std::string out;
    for (const std::string &l : lines) out += l + end;
    return out;
}

// What a message box leaves on standard error.
std::string Said(const std::vector<std::string> &boxes, const std::string &locale) {
    std::string out;
    for (const std::string &b : boxes) out += "quorvane: " + InLocale(b, locale) + "\n";
    return out;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    // No line holds letters that differ in case alone where two lines
    // differ, so the list's order is the plain byte order.
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> Asked(const FakeService &service) {
    std::vector<std::string> out;
    for (const FakeConnection &c : service.Log()) out.push_back(c.address);
    return out;
}

const char kRefusal[] = "无法一次查询这么多IP";
const char kFailure[] = "连接spam服务器失败！";
const char kNoDatabase[] = "无法打开IP数据库文件qqwry.dat，归属地将显示为空";

// The line of an address not listed when there is no qqwry.dat: no
// country, and the area "Unknown".
std::string LineWithoutDatabase(const std::string &address) {
    return "ip " + address + "   不在黑名单    Unknown";
}

std::vector<std::string> RangeLines(const std::string &prefix, int first, int last,
                                    const std::function<bool(const std::string &)> &listed) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) {
        const std::string address = prefix + std::to_string(i);
        out.push_back(ResultLine(address, listed(address)));
    }
    return out;
}

std::vector<std::string> RangeAddresses(const std::string &prefix, int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

bool EvenLength(const std::string &address) { return address.size() % 2 == 0; }

// A row of inputs: what the service answers, what the run gives.
struct Row {
    const char *name;
    std::string input;
    std::function<void(FakeService &)> prepare;
    std::vector<std::string> lines;  // the list, in its order
    std::vector<std::string> boxes;  // the message boxes' texts, in order
    int code;
    std::vector<std::string> asked;  // the addresses the service is asked, in order
    bool database = true;
    bool service = true;  // false: every connection to the service is refused
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

std::vector<Row> InputRows() {
    auto none = [](FakeService &) {};
    std::vector<Row> rows;
    rows.push_back(
        {"single addresses",
         "1.2.3.2\n1.2.3.10\n10.0.0.1\n192.0.2.7\n198.51.100.7\n",
         [](FakeService &s) { s.Answer("1.2.3.10", FakeService::Listed(true)); },
         {ResultLine("1.2.3.10", true), ResultLine("1.2.3.2", false), ResultLine("10.0.0.1", false),
          ResultLine("192.0.2.7", false), ResultLine("198.51.100.7", false)},
         {},
         0,
         {"1.2.3.2", "1.2.3.10", "10.0.0.1", "192.0.2.7", "198.51.100.7"}});
    {
        std::vector<std::string> lines = RangeLines("10.0.0.", 0, 255, EvenLength);
        lines.push_back(ResultLine("1.2.3.4", EvenLength("1.2.3.4")));
        std::vector<std::string> asked{"1.2.3.4"};
        for (const std::string &a : RangeAddresses("10.0.0.", 0, 255)) asked.push_back(a);
        rows.push_back({"an address and a wildcard line",
                        "1.2.3.4\n10.0.0.*\n",
                        [](FakeService &s) {
                            s.SetPolicy([](const std::string &address) {
                                return FakeService::Listed(EvenLength(address));
                            });
                        },
                        Sorted(lines),
                        {},
                        0,
                        asked});
    }
    // The empty address is looked up as 255.255.255.255, outside every
    // range of the fixture, and so gets the first range's location.
    rows.push_back(
        {"an empty line is the empty address",
         "1.2.3.2\n\n1.2.3.3\n",
         none,
         {ResultLine("", false), ResultLine("1.2.3.2", false), ResultLine("1.2.3.3", false)},
         {},
         0,
         {"1.2.3.2", "", "1.2.3.3"}});
    rows.push_back({"CR LF line ends",
                    "1.2.3.2\r\n1.2.3.10\r\n",
                    none,
                    {ResultLine("1.2.3.10", false), ResultLine("1.2.3.2", false)},
                    {},
                    0,
                    {"1.2.3.2", "1.2.3.10"}});
    // A tab is text, not a key: it stays in its line, which is asked about
    // as it is.
    rows.push_back({"a tab stays in its line",
                    "1.2.3.2\t#\n1.2.3.3\n",
                    none,
                    {ResultLine("1.2.3.2\t#", false), ResultLine("1.2.3.3", false)},
                    {},
                    0,
                    {"1.2.3.2\t#", "1.2.3.3"}});
    rows.push_back({"a reply too short for a verdict gives an empty line",
                    "1.2.3.2\n1.2.3.5\n",
                    [](FakeService &s) { s.Answer("1.2.3.5", FakeReply{"<response>"}); },
                    {"", ResultLine("1.2.3.2", false)},
                    {},
                    0,
                    {"1.2.3.2", "1.2.3.5"}});
    rows.push_back({"the refusal of three wildcard parts ends the run",
                    "1.2.3.2\n*.*.*.1\n1.2.3.3\n",
                    none,
                    {ResultLine("1.2.3.2", false)},
                    {kRefusal},
                    3,
                    {"1.2.3.2"}});
    rows.push_back({"no service: the second failure ends the run",
                    "1.2.3.1\n1.2.3.2\n1.2.3.3\n",
                    none,
                    {},
                    {kFailure, kFailure},
                    3,
                    {},
                    true,
                    false});
    rows.push_back({"no qqwry.dat: said once, empty locations",
                    "1.2.3.2\n10.0.0.1\n",
                    none,
                    {LineWithoutDatabase("1.2.3.2"), LineWithoutDatabase("10.0.0.1")},
                    {kNoDatabase},
                    0,
                    {"1.2.3.2", "10.0.0.1"},
                    false});
    rows.push_back({"an empty input", "", none, {}, {}, 0, {}});
    return rows;
}

// A run of a row with a fresh working directory and service.
Ended RunRow(const Row &row, const std::vector<std::string> &args, const std::string &locale,
             std::vector<std::string> *asked) {
    TempWorkDir dir;
    if (row.database) ProgramDriver::WriteFixtureDatabase();
    FakeService service;
    row.prepare(service);
    Ended e = RunBatch({args, row.input, locale, row.service ? RouteTo(service) : RouteRefused()});
    *asked = Asked(service);
    return e;
}

// Each row three ways: --gbk gives Save's bytes (GBK, CR LF); without it
// the lines come in the locale's character set with LF, UTF-8 or GBK. The
// boxes' texts are in the locale's character set either way.
TEST(Batch, ATableOfInputs) {
    struct Way {
        std::vector<std::string> args;
        std::string locale;
    } ways[] = {
        {{"--batch", "--gbk"}, "C.UTF-8"},
        {{"--batch"}, "C.UTF-8"},
        {{"--batch"}, "zh_CN.GBK"},
    };
    for (const Row &row : InputRows()) {
        for (const Way &way : ways) {
            const bool gbk = way.args.size() == 2;
            SCOPED_TRACE(std::string(row.name) + ", " + way.locale + (gbk ? " --gbk" : ""));
            std::vector<std::string> asked;
            const Ended e = RunRow(row, way.args, way.locale, &asked);
            ASSERT_TRUE(e.exited) << Describe(e) << "; stderr: " << e.err;
            EXPECT_EQ(e.code, row.code) << "stderr: " << e.err;
            const std::string want =
                gbk ? Joined(row.lines, "\r\n") : InLocale(Joined(row.lines, "\n"), way.locale);
            EXPECT_TRUE(SameBytes(e.out, want));
            EXPECT_EQ(e.err, Said(row.boxes, way.locale));
            EXPECT_EQ(asked, row.asked);
        }
    }
}

// Standard input, with FILE absent or "-", and a FILE, which is read
// instead of standard input (which then holds another address). A last
// line without its line end is a line all the same.
TEST(Batch, InputFromStandardInputOrAFile) {
    TempWorkDir dir;
    ProgramDriver::WriteFixtureDatabase();
    PutFile("lf.txt", "1.2.3.2\n1.2.3.10\n");
    PutFile("crlf.txt", "1.2.3.2\r\n1.2.3.10\r\n");
    PutFile("no-end.txt", "1.2.3.2\n1.2.3.10");
    const std::string in_folder = dir.path() + "/lf.txt";
    const std::string text = "1.2.3.2\n1.2.3.10\n", other = "9.9.9.9\n";
    struct Source {
        const char *name;
        std::vector<std::string> args;
        std::string input;
    } sources[] = {
        {"standard input", {"--batch", "--gbk"}, text},
        {"- as FILE", {"--batch", "--gbk", "-"}, text},
        {"a FILE", {"--batch", "--gbk", "lf.txt"}, other},
        {"a FILE by its full path", {"--batch", "--gbk", in_folder}, other},
        {"a FILE with CR LF", {"--batch", "--gbk", "crlf.txt"}, other},
        {"a FILE without a last line end", {"--batch", "--gbk", "no-end.txt"}, other},
        {"standard input without a last line end", {"--batch", "--gbk"}, "1.2.3.2\n1.2.3.10"},
    };
    for (const Source &s : sources) {
        SCOPED_TRACE(s.name);
        FakeService service;
        const Ended e = RunBatch({s.args, s.input, "C.UTF-8", RouteTo(service)});
        ASSERT_TRUE(e.exited) << Describe(e) << "; stderr: " << e.err;
        EXPECT_EQ(e.code, 0) << e.err;
        EXPECT_EQ(e.out, WithCrLf({ResultLine("1.2.3.10", false), ResultLine("1.2.3.2", false)}));
        EXPECT_EQ(e.err, "");
        EXPECT_EQ(Asked(service), (std::vector<std::string>{"1.2.3.2", "1.2.3.10"}));
    }
}

// A FILE that cannot be read is a usage error: said on standard error,
// exit code 2, and no run.
TEST(Batch, AFileThatCannotBeReadEndsWithCodeTwo) {
    TempWorkDir dir;
    ProgramDriver::WriteFixtureDatabase();
    ASSERT_EQ(mkdir("folder", 0700), 0);
    struct Case {
        const char *name;
        const char *file;
    } cases[] = {{"no such file", "no-such-file.txt"}, {"a folder", "folder"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        const Ended e = RunBatch({{"--batch", c.file}, "1.2.3.2\n", "C.UTF-8", RouteTo(service)});
        ASSERT_TRUE(e.exited) << Describe(e);
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(e.err.compare(0, 10, "quorvane: "), 0) << e.err;
        EXPECT_EQ(service.Connections(), 0);
    }
}

// The conventions of an installed command, with no terminal and no TERM.
TEST(Batch, VersionHelpAndUsageErrors) {
    TempWorkDir dir;
    ProgramDriver::WriteFixtureDatabase();
    FakeService service;
    PutFile("a.txt", "1.2.3.2\n");
    PutFile("b.txt", "1.2.3.3\n");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int code;
        const char *names;  // a usage error: what its message names
    } cases[] = {
        {"--version", {"--version"}, 0, nullptr},
        {"--help", {"--help"}, 0, nullptr},
        {"an unknown option", {"--no-such-option"}, 2, "--no-such-option"},
        {"an unknown option with --batch", {"--batch", "--no-such-option"}, 2, "--no-such-option"},
        {"two FILEs", {"--batch", "a.txt", "b.txt"}, 2, "b.txt"},
        {"--gbk without --batch", {"--gbk"}, 2, "--gbk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Ended e = RunBatch({c.args, "1.2.3.2\n", "C.UTF-8", RouteTo(service)});
        ASSERT_TRUE(e.exited) << Describe(e);
        EXPECT_EQ(e.code, c.code) << "stderr: " << e.err;
        if (c.args[0] == "--version") {
            EXPECT_EQ(e.out, "quorvane 1.2.0\n");
            EXPECT_EQ(e.err, "");
        } else if (!c.names) {
            for (const char *word : {"--batch", "--gbk"})
                EXPECT_NE(e.out.find(word), std::string::npos) << word << " in: " << e.out;
            EXPECT_EQ(e.err, "");
        } else {
            EXPECT_EQ(e.out, "");
            EXPECT_EQ(e.err.compare(0, 10, "quorvane: "), 0) << e.err;
            EXPECT_NE(e.err.find(c.names), std::string::npos) << e.err;
        }
    }
    EXPECT_EQ(service.Connections(), 0);
}

// A reader that goes after the first line (`| head -1`): the rest cannot
// be written, which the program says and shows in its exit code, instead
// of losing the lines unsaid or dying of SIGPIPE.
TEST(Batch, AClosedOutputPipeIsAnError) {
    TempWorkDir dir;
    ProgramDriver::WriteFixtureDatabase();
    FakeService service;
    // 512 lines, several times what the pipe holds.
    BatchProcess batch({{"--batch"}, "1.2.3.*\n10.0.0.*\n", "C.UTF-8", RouteTo(service)});
    ASSERT_TRUE(batch.PumpUntil([&] { return batch.out().find('\n') != std::string::npos; }))
        << "no first line";
    batch.CloseOutput();
    const Ended e = batch.Finish();
    ASSERT_TRUE(e.exited) << Describe(e) << "; stderr: " << e.err;
    EXPECT_EQ(e.code, 1) << e.out.size() << " bytes read";
    EXPECT_EQ(e.err.compare(0, 10, "quorvane: "), 0) << e.err;
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
    EXPECT_EQ(service.Connections(), 512);
}

// SIGTERM or SIGINT while the service holds back the reply to 10.0.0.100:
// the run stops there as Close stops it (no request after it), the hundred
// lines answered before are written, and the program ends by that signal.
TEST(Batch, ASignalStopsTheRunAndWritesTheLinesSoFar) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TempWorkDir dir;
        ProgramDriver::WriteFixtureDatabase();
        FakeService service;
        service.Answer("10.0.0.100", FakeReply{FakeService::ReplyText(false), 0, true});
        BatchProcess batch({{"--batch", "--gbk"}, "10.0.0.*\n", "C.UTF-8", RouteTo(service)});
        ASSERT_TRUE(service.WaitForStalled(1, kRunTimeoutMs));
        ASSERT_EQ(kill(batch.pid(), sig), 0);
        const Ended e = batch.Finish();
        EXPECT_FALSE(e.exited) << Describe(e);
        EXPECT_EQ(e.signal, sig) << Describe(e);
        const auto not_listed = [](const std::string &) { return false; };
        EXPECT_TRUE(SameBytes(e.out, WithCrLf(Sorted(RangeLines("10.0.0.", 0, 99, not_listed)))));
        EXPECT_EQ(e.err, "");
        // The held reply goes to a client that has gone; nothing came
        // after it.
        service.Release();
        ASSERT_TRUE(service.WaitForServed(101, kRunTimeoutMs));
        EXPECT_EQ(service.Connections(), 101);
        EXPECT_EQ(Asked(service), RangeAddresses("10.0.0.", 0, 100));
    }
}

// The windowed program's saved file and the batch run's --gbk output, for
// the same input against the same service: byte for byte the same.
class SameAsSave : public Scenario {
protected:
    // A run through the main window: the text put into the input box as a
    // paste puts it (tabs kept, every line end CR LF), every message box
    // answered OK, until the list holds its lines and the run's worker has
    // ended. (The worker starts after the results window shows: its end
    // alone could be seen before its start.)
    ProgramDriver::Window WindowedRun(const std::string &text, size_t lines) {
        std::string pasted;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            pasted += text[i] == '\n' ? std::string("\r\n") : std::string(1, text[i]);
        }
        ProgramDriver::Window results;
        EXPECT_EQ(program.SetText(input_, pasted), "ok");
        EXPECT_EQ(program.Click(query_), "ok");
        EXPECT_TRUE(program.WaitForWindow(kDialogClass, kResultsTitle, &results))
            << "no results window for: " << WireText(pasted);
        for (;;) {
            ProgramDriver::Window box;
            bool boxed = false;
            EXPECT_TRUE(program.WaitUntil([&] {
                for (const ProgramDriver::Window &w : program.Windows())
                    if (w.visible && program.MessageBoxStyle(w.hwnd) != ~0u) {
                        box = w;
                        boxed = true;
                        return true;
                    }
                return program.ReadList(ListOf(results)).size() >= lines &&
                       program.LiveCounts().threads == baseline_.threads;
            }));
            if (!boxed) break;
            EXPECT_TRUE(program.PressMessageBoxButton(box.hwnd, kIdOk));
        }
        return results;
    }

    // Save to file under this path, through the Save As dialog.
    std::string Save(const ProgramDriver::Window &results, const std::string &path) {
        ProgramDriver::Window dialog;
        EXPECT_EQ(program.Click(program.ChildId(results.hwnd, kSave)), "ok");
        EXPECT_TRUE(program.WaitForWindow(kDialogClass, kSaveAsTitle, &dialog));
        ProgramDriver::Child field;
        EXPECT_TRUE(program.GetChild(dialog.hwnd, kSaveAsFileName, &field));
        while (field.class_name != "Edit")
            if (!program.GetChild(field.hwnd, kSaveAsFileName, &field)) break;
        EXPECT_EQ(program.SetText(field.hwnd, path), "ok");
        EXPECT_EQ(program.Click(program.ChildId(dialog.hwnd, kIdOk)), "ok");
        EXPECT_TRUE(program.WaitForGone(dialog.hwnd));
        EXPECT_TRUE(program.Idle(results.hwnd));
        return FileContents(path);
    }
};

class SameAsSaveRow : public SameAsSave, public ::testing::WithParamInterface<Row> {};

TEST_P(SameAsSaveRow, BatchOutputIsTheSavedFile) {
    const Row &row = GetParam();
    row.prepare(program.service());
    ProgramDriver::Window results = WindowedRun(row.input, row.lines.size());
    const std::string saved = Save(results, program.dir() + "/saved.txt");
    CloseResults(results);
    EndProgram();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(SameBytes(saved, Joined(row.lines, "\r\n"))) << "the windowed run's list";

    const Ended e =
        RunBatch({{"--batch", "--gbk"}, row.input, "C.UTF-8", RouteTo(program.service())});
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.code, row.code) << e.err;
    EXPECT_TRUE(SameBytes(e.out, saved));
}

std::vector<Row> SaveRows() {
    std::vector<Row> rows;
    for (Row &row : InputRows())
        if (row.database && row.service && !row.input.empty()) rows.push_back(row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Batch, SameAsSaveRow, ::testing::ValuesIn(SaveRows()),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             // "an empty line" is AnEmptyLine
                             std::string name;
                             bool word_start = true;
                             for (const char *p = info.param.name; *p; ++p) {
                                 const unsigned char c = static_cast<unsigned char>(*p);
                                 if (isalnum(c))
                                     name += static_cast<char>(word_start ? toupper(c) : c);
                                 word_start = !isalnum(c);
                             }
                             return name;
                         });

}  // namespace
}  // namespace e2e
