// Text between the program's GBK and the terminal: wide characters for
// drawing (with their cell widths), and the terminal's own character set
// for what it is sent or sends. The terminal's character set is the
// locale's (LC_CTYPE, as the display sets it from the environment), which
// the C library converts: UTF-8, GBK, or plain ASCII in the C locale.
// Unconvertible bytes and characters become '?', so a text never loses its
// length on screen nor breaks what follows it.
#pragma once

#include <iconv.h>

#include <string>

namespace compat {
namespace terminal {

// One thread's converters (an iconv descriptor keeps state).
class TextCodec {
public:
    TextCodec();
    ~TextCodec();
    TextCodec(const TextCodec &) = delete;
    TextCodec &operator=(const TextCodec &) = delete;

    std::wstring from_gbk(const std::string &gbk);
    std::string to_gbk(const std::wstring &text);

private:
    iconv_t from_gbk_;
    iconv_t to_gbk_;
};

// Text in the terminal's character set and back; a character it lacks
// becomes '?', and so does each byte of a malformed or cut sequence.
std::string to_terminal(const std::wstring &text);
std::wstring from_terminal(const std::string &bytes);

// Cells a character takes on the terminal: 2 for wide characters (CJK;
// in a GBK locale every character of two bytes, box drawing included), 1
// for others; a character that cannot be shown counts, and is drawn, as
// the one cell of a '?'.
int cell_width(wchar_t c);
int text_width(const std::wstring &text);

// What frames and scroll bars are drawn with: box-drawing characters where
// the terminal's character set shows each of them in one cell (UTF-8),
// ASCII stand-ins where it lacks them (C) or makes them wide (GBK).
struct LineGlyphs {
    // Corners (top left, top right, bottom left, bottom right), the
    // horizontal and the vertical line.
    wchar_t single[6];
    wchar_t double_line[6];  // a focused control's frame
    wchar_t thumb;           // a scroll bar's thumb
};
LineGlyphs line_glyphs();

// The base64 of bytes (for OSC 52).
std::string base64(const std::string &bytes);

}  // namespace terminal
}  // namespace compat
