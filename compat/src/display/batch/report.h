// What the batch display writes: the results on standard output, the
// message boxes' texts and its own notes on standard error, and a progress
// line on standard error when that is a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display/shared/locale_text.h"

namespace compat {
namespace batch {

// The list's lines as output: GBK with CR LF, byte for byte what Save
// writes, or the locale's character set with LF.
std::string format_lines(const std::vector<std::string> &gbk_lines, bool gbk,
                         text::TextCodec &codec);

// "quorvane: " and the text, on standard error; a GBK text is converted
// to the locale's character set and its CR LF line ends to LF.
void note(const std::string &text);
void note_gbk(const std::string &gbk, text::TextCodec &codec);

// How many addresses a pasted text asks for (CR LF ends its lines): one a
// line, 256 for each dotted part that begins with '*'. A line of more
// such parts than a run takes ends the count, as it ends the run.
uint64_t count_addresses(const std::string &pasted);

// The progress line: how many addresses are done of how many, the rate
// and the time left, in the layer's own words, redrawn in place on
// standard error when that is a terminal, and nothing otherwise.
class Progress {
public:
    explicit Progress(text::TextCodec &codec);
    void start(uint64_t total, int64_t now_ms);
    void show(uint64_t done, int64_t now_ms);
    // Clears the line, so that what is written next starts on a clean one.
    void clear();

private:
    const bool on_;
    text::TextCodec &codec_;
    uint64_t total_ = 0;
    int64_t start_ms_ = 0;
    size_t width_ = 0;  // of the line on the terminal now
};

}  // namespace batch
}  // namespace compat
