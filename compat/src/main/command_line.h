// The program's command line on POSIX hosts: the windowed program takes no
// arguments; `--batch [FILE]` runs the batch display on FILE or standard
// input; `--help` and `--version` answer and end.
#pragma once

#include <string>

namespace compat {
namespace displays {

struct CommandLine {
    enum Action { Windowed, Batch, Help, Version, Misuse } action = Windowed;
    std::string file;     // Batch: the input's path; empty or "-": standard input
    bool gbk = false;     // Batch: write the lines as Save writes them
    std::string problem;  // Misuse: what is wrong, for standard error
};

CommandLine parse_command_line(int argc, const char *const *argv);

// The texts --help and --version print, and what follows a misuse.
std::string usage_text();
std::string version_text();
std::string misuse_hint();

// Reads all of the batch input: FILE, or standard input for "" and "-".
// False, with the reason in *error, when it cannot be read.
bool read_batch_input(const std::string &file, std::string *text, std::string *error);

}  // namespace displays
}  // namespace compat
