// The batch display: a person at the program's windows, played from the
// command line. It pastes a text into the main window's input box as a
// terminal paste goes in, presses the main window's default button (Query),
// answers each message box of the run with OK after writing its text to
// standard error, and once the run has ended writes the results list to
// standard output and closes the windows, so that WinMain returns.
//
// It knows the windows by their parts, as a person does: the main window
// is the top-level dialog with an edit and a default push button, the
// results window the top-level window with a list box. It reads and does
// everything through the display seam, like the other back ends, and
// needs no terminal.
#pragma once

#include <string>

namespace compat {
namespace batch {

struct Request {
    std::string text;  // the input as read, in the locale's character set
    bool gbk = false;  // the lines as Save writes them: GBK, each with CR LF
};

// How the process ends after a batch run.
constexpr int kWholeText = 0;   // the run went through its whole text
constexpr int kNotWritten = 1;  // the lines could not all be written, or no run came about
constexpr int kEndedEarly = 3;  // the run ended itself before the end of its text
struct Outcome {
    int exit_code = kNotWritten;
    int signal = 0;  // SIGINT or SIGTERM, when one stopped the run: end by it
};

// Takes the locale's character set (LC_CTYPE) from the environment, makes
// SIGINT and SIGTERM stop the run, installs the display and starts its
// thread. False, with the reason in *error, when the thread cannot start.
bool start_batch(const Request &request, std::string *error);

// After WinMain has returned: stops the display's thread wherever it is
// and says how the run went.
Outcome stop_batch();

}  // namespace batch
}  // namespace compat
