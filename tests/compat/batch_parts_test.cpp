// The start-up's command line and the batch display's own parts, each on a
// table of cases. The batch runs themselves are end-to-end scenarios
// (tests/e2e). POSIX only: these are parts of the Linux program's start-up.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "display/batch/report.h"
#include "main/command_line.h"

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

TEST(BatchParts, AddressesATypedTextAsksFor) {
    struct Case {
        const char *typed;  // "\r" ends a line, as a paste types it
        uint64_t addresses;
    } cases[] = {
        {"", 0},
        {"1.2.3.4", 1},
        {"1.2.3.4\r1.2.3.5\r", 2},
        {"1.2.3.4\r\r1.2.3.5", 3},  // the empty line is checked too
        {"10.0.0.*", 256},
        {"10.0.* . *", 65536},              // spaces are dropped
        {"10.0.0.7*", 1},                   // a part must begin with '*'
        {"10.*.*.*\r1.2.3.4", 0},           // refused: the run ends there
        {"1.2.3.4\r10.*.*.*\r1.2.3.5", 1},  // what comes before the refusal
    };
    for (const Case &c : cases)
        EXPECT_EQ(compat::batch::count_addresses(c.typed), c.addresses) << '"' << c.typed << '"';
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

}  // namespace
