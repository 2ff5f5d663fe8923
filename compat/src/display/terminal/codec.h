// Text on the terminal: the cells a character takes and the glyphs frames
// are drawn with. The conversions between the program's GBK, wide
// characters and the terminal's character set (the locale's) are the
// shared ones of display/shared.
#pragma once

#include <string>

#include "display/shared/locale_text.h"

namespace compat {
namespace terminal {

using text::from_locale;
using text::TextCodec;
using text::to_locale;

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
