/*
 * Produces everything the batch display writes: the list's lines for standard output, notes on
 * standard error, an estimate of how many addresses a pasted text asks for, and a terminal
 * progress line. Progress is started with the total and the clock, then shown again and again over
 * the same line. clear wipes that line so the next text on standard error starts at column zero.
 */
#include "display/batch/report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>

#include "display/display.h"
#include "display/shared/write_all.h"

namespace compat {
namespace batch {

std::string format_lines(const std::vector<std::string> &gbk_lines, bool gbk,
                         text::TextCodec &codec) {
    std::string out;
    for (const std::string &line : gbk_lines) {
        if (gbk) {
            out += line;
            out += "\r\n";
        } else {
            out += text::to_locale(codec.from_gbk(line));
            out += '\n';
        }
    }
    return out;
}

void note(const std::string &text) { io::write_all(STDERR_FILENO, "quorvane: " + text + "\n"); }

void note_gbk(const std::string &gbk, text::TextCodec &codec) {
    std::string shown = text::to_locale(codec.from_gbk(gbk));
    // Each CR LF loses only its CR, so the note's lines end in LF alone.
    for (size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 1);
    note(shown);
}

namespace {

constexpr int kRunsPartsMax = 2;  // a line with more '*' parts is refused
constexpr uint64_t kPartValues = 256;

// Counts the dotted parts that begin with '*', each worth 256 addresses: "10.*.*.1" gives 256*256
// = 65536. "*.*.*.1" has three such parts, so it sets *refused and yields 0. A line without '*'
// gives 1 and leaves *refused untouched.
uint64_t line_addresses(const std::string &line, bool *refused) {
    if (line.find('*') == std::string::npos) return 1;
    int parts = 0;
    // The <= lets the part after the last dot be checked; an empty part, as in "1..2", is not
    // counted.
    for (size_t start = 0; start <= line.size();) {
        size_t end = line.find('.', start);
        if (end == std::string::npos) end = line.size();
        if (end > start && line[start] == '*') ++parts;
        start = end + 1;
    }
    *refused = parts > kRunsPartsMax;
    uint64_t n = 1;
    for (int i = 0; i < parts && !*refused; ++i) n *= kPartValues;
    return *refused ? 0 : n;
}

}  // namespace

uint64_t count_addresses(const std::string &pasted) {
    uint64_t total = 0;
    bool refused = false;
    // Stops at the first refused line; lines before it stay counted. Spaces are dropped first, so
    // "* . 1" counts as "*.1".
    for (size_t start = 0; start < pasted.size() && !refused;) {
        size_t end = pasted.find("\r\n", start);
        if (end == std::string::npos) end = pasted.size();
        std::string line = pasted.substr(start, end - start);
        line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
        total += line_addresses(line, &refused);
        start = end + 2;
    }
    return total;
}

Progress::Progress(text::TextCodec &codec) : on_(isatty(STDERR_FILENO) == 1), codec_(codec) {}

void Progress::start(uint64_t total, int64_t now_ms) {
    total_ = total;
    start_ms_ = now_ms;
}

void Progress::show(uint64_t done, int64_t now_ms) {
    if (!on_) return;
    // Rate is addresses a second since start. For example, 1000 of 65536 done after 10 s gives 100
    // a second and 645 s left, shown as 0 h 10 min 45 s.
    const double seconds = static_cast<double>(now_ms - start_ms_) / 1000.0;
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char gbk[200];
    int n =
        snprintf(gbk, sizeof gbk, display::own_text(display::OwnText::BatchDone),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_));
    // The pace is added only if the first text fit and done has not passed the total, which would
    // make total_ - done wrap.
    if (rate > 0 && done <= total_ && n > 0 && static_cast<size_t>(n) < sizeof gbk) {
        const unsigned long long left = static_cast<unsigned long long>((total_ - done) / rate);
        snprintf(gbk + n, sizeof gbk - static_cast<size_t>(n),
                 display::own_text(display::OwnText::BatchPace), rate, left / 3600, left / 60 % 60,
                 left % 60);
    }
    const std::wstring line = codec_.from_gbk(gbk);
    // Width in terminal columns, since a wide character takes two; it falls back to the character
    // count when wcswidth finds one it cannot print.
    const int cells = wcswidth(line.c_str(), line.size());
    const size_t width = cells < 0 ? line.size() : static_cast<size_t>(cells);
    std::string shown = "\r" + text::to_locale(line);
    if (width < width_) shown += std::string(width_ - width, ' ');  // wipe a longer line's end
    width_ = width;
    io::write_all(STDERR_FILENO, shown);
}

void Progress::clear() {
    if (!on_ || width_ == 0) return;
    io::write_all(STDERR_FILENO, "\r" + std::string(width_, ' ') + "\r");
    width_ = 0;
}

}  // namespace batch
}  // namespace compat
