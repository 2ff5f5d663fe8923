// The program's start-up on POSIX hosts, in place of the runtime start-up
// that calls WinMain on Windows: read the command line, take the connect
// routes a test harness gives (QV_ROUTES), open the display (the batch
// display for --batch, otherwise the one QV_DISPLAY names), run WinMain,
// and end with the code it returns, or a batch run's.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/batch/batch.h"
#include "main/command_line.h"
#include "main/displays.h"
#include "main/route_setting.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show_command);

namespace {

constexpr int kUsageError = 2;

int run_windows() {
    char command_line[] = "";
    return WinMain(GetModuleHandleA(nullptr), nullptr, command_line, SW_SHOWDEFAULT);
}

int fail(const std::string &error, int code) {
    fprintf(stderr, "quorvane: %s\n", error.c_str());
    return code;
}

// The batch run: its input read first (a file that cannot be read is a
// usage error, before any window), then the program with the batch display.
int run_batch(const compat::displays::CommandLine &line) {
    compat::batch::Request request;
    request.gbk = line.gbk;
    std::string error;
    if (!compat::displays::read_batch_input(line.file, &request.text, &error))
        return fail(error, kUsageError);
    if (!compat::batch::start_batch(request, &error)) return fail(error, 1);
    run_windows();
    const compat::batch::Outcome outcome = compat::batch::stop_batch();
    if (outcome.signal) {
        // Ends as the signal ends a program that does not catch it, so
        // that the shell sees which one stopped the run.
        signal(outcome.signal, SIG_DFL);
        raise(outcome.signal);
    }
    return outcome.exit_code;
}

}  // namespace

int main(int argc, char **argv) {
    using compat::displays::CommandLine;
    const CommandLine line = compat::displays::parse_command_line(argc, argv);
    switch (line.action) {
    case CommandLine::Help: fputs(compat::displays::usage_text().c_str(), stdout); return 0;
    case CommandLine::Version: fputs(compat::displays::version_text().c_str(), stdout); return 0;
    case CommandLine::Misuse:
        fprintf(stderr, "quorvane: %s\n%s", line.problem.c_str(),
                compat::displays::misuse_hint().c_str());
        return kUsageError;
    case CommandLine::Windowed:
    case CommandLine::Batch: break;
    }
    // The main thread's first call into the layer makes its record and wake
    // channel; when that cannot be done the process ends, saying why. Made
    // here, first, that happens before a display has taken the terminal.
    GetCurrentThreadId();
    std::string error;
    if (!compat::displays::apply_route_setting(getenv("QV_ROUTES"), &error)) return fail(error, 1);
    if (line.action == CommandLine::Batch) return run_batch(line);
    if (!compat::displays::open_display(getenv("QV_DISPLAY"), &error)) {
        // Without a display no window can be created, and a program whose
        // main window cannot be created ends at once with code 1.
        return fail(error, 1);
    }
    const int code = run_windows();
    compat::displays::close_display();
    return code;
}
