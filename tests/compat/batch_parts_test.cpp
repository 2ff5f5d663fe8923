// The start-up's command line and the batch display's own parts, each on a
// table of cases. The batch runs themselves are end-to-end scenarios
// (tests/e2e). POSIX only: these are parts of the Linux program's start-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "display/batch/report.h"
#include "display/shared/locale_text.h"
#include "main/command_line.h"
#include "ui_language.h"

namespace {

using compat::displays::CommandLine;

TEST(BatchParts, CommandLine) {
    struct Case {
        std::vector<const char *> words;  // after the program's name
        CommandLine::Action action;
        const char *file;
        bool gbk;
        const char *problem;  // a part of the message of a misuse
    } cases[] = {
        {{}, CommandLine::Windowed, "", false, ""},
        {{"--batch"}, CommandLine::Batch, "", false, ""},
        {{"--batch", "in.txt"}, CommandLine::Batch, "in.txt", false, ""},
        {{"in.txt", "--batch", "--gbk"}, CommandLine::Batch, "in.txt", true, ""},
        {{"--gbk", "--batch", "-"}, CommandLine::Batch, "-", true, ""},
        {{"--batch", "--", "--gbk"}, CommandLine::Batch, "--gbk", false, ""},
        {{"--help"}, CommandLine::Help, "", false, ""},
        {{"--batch", "--version", "--bogus"}, CommandLine::Version, "", false, ""},
        {{"--bogus"}, CommandLine::Misuse, "", false, "unknown option \"--bogus\""},
        {{"-b"}, CommandLine::Misuse, "", false, "unknown option \"-b\""},
        {{"--batch", "a", "b"}, CommandLine::Misuse, "", false, "only one input file"},
        {{"in.txt"}, CommandLine::Misuse, "", false, "needs --batch"},
        {{"--gbk"}, CommandLine::Misuse, "", false, "--gbk needs --batch"},
    };
    for (const Case &c : cases) {
        std::vector<const char *> argv{"quorvane"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        std::string row;
        for (const char *w : c.words) row += std::string(" ") + w;
        const CommandLine line =
            compat::displays::parse_command_line(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line.action, c.action) << "quorvane" << row;
        if (c.action == CommandLine::Batch) {
            EXPECT_EQ(line.file, c.file) << "quorvane" << row;
            EXPECT_EQ(line.gbk, c.gbk) << "quorvane" << row;
        }
        EXPECT_NE(line.problem.find(c.problem), std::string::npos)
            << "quorvane" << row << ": " << line.problem;
    }
}

TEST(BatchParts, AddressesAPastedTextAsksFor) {
    struct Case {
        const char *pasted;  // CR LF ends a line, as the input box keeps it
        uint64_t addresses;
    } cases[] = {
        {"", 0},
        {"1.2.3.4", 1},
        {"1.2.3.4\r\n1.2.3.5\r\n", 2},
        {"1.2.3.4\r\n\r\n1.2.3.5", 3},  // the empty line is checked too
        {"10.0.0.*", 256},
        {"10.0.* . *", 65536},                  // spaces are dropped
        {"10.0.0.7*", 1},                       // a part must begin with '*'
        {"1.2.3.4\t10.0.0.*", 256},             // a tab is no space: one line
        {"10.*.*.*\r\n1.2.3.4", 0},             // refused: the run ends there
        {"1.2.3.4\r\n10.*.*.*\r\n1.2.3.5", 1},  // what comes before the refusal
    };
    for (const Case &c : cases)
        EXPECT_EQ(compat::batch::count_addresses(c.pasted), c.addresses) << '"' << c.pasted << '"';
}

// A paste as the input box keeps it: every kind of line end a CR LF, tabs
// kept, other control characters left out.
TEST(BatchParts, PastedTextKeepsTabsAndEndsLinesWithCrLf) {
    struct Case {
        const wchar_t *pasted;
        const wchar_t *kept;
    } cases[] = {
        {L"1.2.3.4\n5.6.7.8", L"1.2.3.4\r\n5.6.7.8"},
        {L"a\r\nb\rc\n\nd", L"a\r\nb\r\nc\r\n\r\nd"},
        {L"1.2.3.4\tx", L"1.2.3.4\tx"},
        {L"a\x1B[Ab\b\x01", L"a[Ab"},
        {L"\x4E2D\t", L"\x4E2D\t"},
    };
    for (const Case &c : cases) {
        const std::wstring kept = compat::text::pasted_text(c.pasted);
        EXPECT_TRUE(kept == c.kept) << compat::text::to_locale(c.pasted);
    }
}

// GBK with CR LF is what Save writes; the locale's way converts each line.
TEST(BatchParts, LinesAsWritten) {
    const std::vector<std::string> lines{"",
                                         "ip 1.2.3.4   \xB2\xBB\xD4\xDA\xBA\xDA\xC3\xFB\xB5\xA5"};
    compat::text::TextCodec codec;
    EXPECT_EQ(compat::batch::format_lines(lines, true, codec),
              "\r\nip 1.2.3.4   \xB2\xBB\xD4\xDA\xBA\xDA\xC3\xFB\xB5\xA5\r\n");
    const std::string saved = setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_EQ(compat::batch::format_lines(lines, false, codec),
              "\nip 1.2.3.4   \xE4\xB8\x8D\xE5\x9C\xA8\xE9\xBB\x91\xE5\x90\x8D\xE5\x8D\x95\n");
    setlocale(LC_CTYPE, saved.c_str());
}

// What standard error gets while the progress line's calls run: a pseudo
// terminal's reading, or a pipe's.
std::string StandardErrorOf(bool terminal, void (*calls)()) {
    int read_end = -1, write_end = -1;
    if (terminal) {
        read_end = posix_openpt(O_RDWR | O_NOCTTY);
        if (read_end < 0 || grantpt(read_end) != 0 || unlockpt(read_end) != 0) return "no pty";
        write_end = open(ptsname(read_end), O_RDWR | O_NOCTTY);
    } else {
        int fds[2];
        if (pipe(fds) != 0) return "no pipe";
        read_end = fds[0];
        write_end = fds[1];
    }
    const int saved = dup(STDERR_FILENO);
    dup2(write_end, STDERR_FILENO);
    calls();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(write_end);
    std::string got;
    char buffer[512];
    pollfd p{read_end, POLLIN, 0};
    // All was written before the write end closed: read what is there.
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
        const ssize_t n = read(read_end, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    close(read_end);
    return got;
}

// On a terminal the line is drawn in place, a shorter one wipes the end of
// the longer, and clear leaves a clean line; elsewhere nothing is written.
TEST(BatchParts, ProgressLine) {
    UsingUiLanguage english(UsingUiLanguage::Lang("C.UTF-8"));
    auto calls = [] {
        compat::text::TextCodec codec;
        compat::batch::Progress progress(codec);
        progress.start(1000, 0);
        progress.show(0, 0);       // no rate yet
        progress.show(250, 5000);  // 50 a second, 15 s left
        progress.clear();
    };
    const std::string line1 = "0/1000 addresses";
    const std::string line2 = "250/1000 addresses, 50/s, 0:00:15 left";
    // A terminal turns "\n" into "\r\n" on output; none is written.
    EXPECT_EQ(StandardErrorOf(true, calls),
              "\r" + line1 + "\r" + line2 + "\r" + std::string(line2.size(), ' ') + "\r");
    EXPECT_EQ(StandardErrorOf(false, calls), "");
}

}  // namespace
