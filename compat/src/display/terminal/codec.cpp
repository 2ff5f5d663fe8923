/*
 * Measures characters in terminal cells, chooses box-drawing or ASCII glyphs, and encodes bytes as
 * base64. Widths and glyph choices depend on LC_CTYPE at the time of the call, through wcwidth and
 * wcrtomb. The glyph choice is all or nothing, so frames never mix the two sets.
 */
#include "display/terminal/codec.h"

#include <climits>
#include <cwchar>

namespace compat {
namespace terminal {

int cell_width(wchar_t c) {
    const int w = wcwidth(c);
    // wcwidth gives -1 or 0 for characters that cannot be shown. These count as 1 cell, the '?'
    // that Canvas draws in their place.
    return w == 2 ? 2 : 1;
}

namespace {

// The character is in the terminal's character set and takes one cell.
bool one_cell(wchar_t c) {
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    // The state starts fresh on each call, so a shift left by one character cannot affect the next
    // test.
    return wcwidth(c) == 1 && wcrtomb(bytes, c, &state) != static_cast<size_t>(-1);
}

}  // namespace

LineGlyphs line_glyphs() {
    static const LineGlyphs kBoxes = {
        {L'\x250C', L'\x2510', L'\x2514', L'\x2518', L'\x2500', L'\x2502'},  // ┌┐└┘─│
        {L'\x2554', L'\x2557', L'\x255A', L'\x255D', L'\x2550', L'\x2551'},  // ╔╗╚╝═║
        L'\x2588',                                                           // █
    };
    static const LineGlyphs kAscii = {
        {L'+', L'+', L'+', L'+', L'-', L'|'},
        {L'#', L'#', L'#', L'#', L'=', L'|'},
        L'#',
    };
    for (int i = 0; i < 6; ++i)
        if (!one_cell(kBoxes.single[i]) || !one_cell(kBoxes.double_line[i])) return kAscii;
    return one_cell(kBoxes.thumb) ? kBoxes : kAscii;
}

int text_width(const std::wstring &text) {
    int w = 0;
    for (wchar_t c : text) w += cell_width(c);
    return w;
}

std::string base64(const std::string &bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for each three bytes, rounded up: 5 bytes give 8 digits.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned long a = static_cast<unsigned char>(bytes[i]);
        const unsigned long b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned long c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        // Each group of three bytes forms 24 bits, with missing bytes taken as zero. The digit
        // places they would fill become '=', so one trailing byte gives two digits and "==".
        const unsigned long v = (a << 16) | (b << 8) | c;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

}  // namespace terminal
}  // namespace compat
