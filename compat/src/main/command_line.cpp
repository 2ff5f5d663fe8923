/*
 * Turns the program's argument words into one CommandLine and supplies the texts main prints for
 * help, version and misuse. parse_command_line reads the words in order and stops at the first
 * answer or error, so a misuse is reported without the rest being looked at. read_batch_input then
 * gathers the whole batch input before the run starts, from a named file or from standard input.
 */
#include "main/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace compat {
namespace displays {

namespace {

// A word that names a file rather than an option: "-" is standard input.
bool is_operand(const std::string &word) { return word == "-" || word.empty() || word[0] != '-'; }

// Builds the result for a bad line. Only action and problem are set, and main prints the problem
// followed by misuse_hint.
CommandLine misuse(const std::string &problem) {
    CommandLine c;
    c.action = CommandLine::Misuse;
    c.problem = problem;
    return c;
}

}  // namespace

CommandLine parse_command_line(int argc, const char *const *argv) {
    CommandLine c;
    bool batch = false, options_end = false, have_file = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Only the first "--" ends the options. Once options_end is set, every later word, even a
        // second "--" or "--help", is taken as the file.
        if (!options_end && word == "--") {
            options_end = true;
        } else if (options_end || is_operand(word)) {
            // A second file word is refused. For example, "--batch a b" fails on "b".
            if (have_file) return misuse("only one input file, not also \"" + word + "\"");
            have_file = true;
            c.file = word;
        } else if (word == "--help" || word == "--version") {
            c.action = word == "--help" ? CommandLine::Help : CommandLine::Version;
            // Earlier words have already been checked, so "--bogus --help" is still a misuse,
            // while "--help --bogus" prints the help.
            return c;  // answered whatever else the line holds, as commands do
        } else if (word == "--batch") {
            batch = true;
        } else if (word == "--gbk") {
            c.gbk = true;
        } else {
            return misuse("unknown option \"" + word + "\"");
        }
    }
    // The file and --gbk only mean something in a batch run. When both are given without --batch,
    // the file's message is the one reported.
    if (!batch && (have_file || c.gbk))
        return misuse(have_file ? "an input file needs --batch" : "--gbk needs --batch");
    if (batch) c.action = CommandLine::Batch;
    return c;
}

std::string usage_text() {
    return "Usage: quorvane                 check addresses in the terminal's windows\n"
           "       quorvane --batch [--gbk] [FILE]\n"
           "                                check the addresses in FILE (standard input when\n"
           "                                FILE is absent or -) and write the results\n"
           "       quorvane --help | --version\n"
           "\n"
           "FILE holds what one would type into the main window: one address or wildcard\n"
           "line a line (a dotted part that begins with * stands for 0 to 255), in the\n"
           "locale's character set. The batch run types it in, presses Query, writes each\n"
           "message box of the run to standard error as \"quorvane: \" and its text,\n"
           "answering it with OK, and at the end writes the results list, sorted, to\n"
           "standard output. SIGINT and SIGTERM stop the run as Close does; the lines so\n"
           "far are written and the program ends by that signal.\n"
           "\n"
           "  --batch   check without windows, from FILE or standard input\n"
           "  --gbk     write the lines as Save to file does: GBK text, CR LF line ends\n"
           "            (by default: the locale's character set, LF line ends)\n"
           "  --help    show this text\n"
           "  --version show the program's version\n"
           "\n"
           "Exit status of a batch run: 0 when the run went through its whole text; 3 when\n"
           "it ended early (a line that asks for too many addresses, or failed queries),\n"
           "after the lines so far; 2 for a usage error or an input file that cannot be\n"
           "read; 1 when the results could not be written. The windowed program ends\n"
           "with 1.\n"
           "\n"
           "Environment: LC_ALL, LC_CTYPE, LANG give the character set of the terminal,\n"
           "the input and the output; TERM the terminal (windowed only). qqwry.dat is\n"
           "read from the working directory.\n";
}

std::string version_text() { return "quorvane " QV_VERSION "\n"; }

std::string misuse_hint() { return "Try 'quorvane --help' for more information.\n"; }

bool read_batch_input(const std::string &file, std::string *text, std::string *error) {
    const bool standard_input = file.empty() || file == "-";
    const int fd = standard_input ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string name = standard_input ? "standard input" : file;
    char buffer[65536];
    ssize_t n = 0;
    if (fd >= 0) {
        // Reads until end of file (0). A read cut short by a signal (EINTR) is tried again; any
        // other error leaves the loop with n at -1.
        while ((n = read(fd, buffer, sizeof buffer)) != 0) {
            if (n > 0)
                text->append(buffer, static_cast<size_t>(n));
            else if (errno != EINTR)
                break;
        }
    }
    // errno is saved before close, which could overwrite it.
    const int why = errno;
    if (fd >= 0 && !standard_input) close(fd);
    // Success needs both an open descriptor and a loop that ended at end of file. A failed open
    // also leaves n at 0, so it falls through and reports open's errno. The input is appended to
    // *text, so any earlier content is kept.
    if (fd >= 0 && n == 0) return true;
    *error = "cannot read " + name + ": " + strerror(why);
    return false;
}

}  // namespace displays
}  // namespace compat
