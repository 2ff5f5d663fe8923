#include "display/terminal/codec.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <vector>

namespace compat {
namespace terminal {

namespace {

// Runs the whole input through cd; at a byte or character it cannot take,
// writes '?' (in the output's terms) and skips one input unit.
template <class In, class Out>
Out convert(iconv_t cd, const In &input, size_t unit, const Out &question) {
    Out out;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        out.reserve(input.size());
        for (size_t i = 0; i < input.size(); i += unit) out += question;
        return out;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(reinterpret_cast<const char *>(input.data()));
    size_t in_left = input.size() * sizeof(typename In::value_type);
    std::vector<char> buffer(4096);
    while (in_left > 0) {
        char *o = buffer.data();
        size_t o_left = buffer.size();
        const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(reinterpret_cast<const typename Out::value_type *>(buffer.data()),
                   (buffer.size() - o_left) / sizeof(typename Out::value_type));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (cut short at the end): one unit becomes '?'.
        out += question;
        const size_t skip = std::min(in_left, unit * sizeof(typename In::value_type));
        in += skip;
        in_left -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace

TextCodec::TextCodec()
    : from_gbk_(iconv_open("WCHAR_T", "GBK")), to_gbk_(iconv_open("GBK", "WCHAR_T")) {}

TextCodec::~TextCodec() {
    if (from_gbk_ != reinterpret_cast<iconv_t>(-1)) iconv_close(from_gbk_);
    if (to_gbk_ != reinterpret_cast<iconv_t>(-1)) iconv_close(to_gbk_);
}

std::wstring TextCodec::from_gbk(const std::string &gbk) {
    return convert(from_gbk_, gbk, 1, std::wstring(L"?"));
}

std::string TextCodec::to_gbk(const std::wstring &text) {
    return convert(to_gbk_, text, 1, std::string("?"));
}

std::string to_terminal(const std::wstring &text) {
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (wchar_t wc : text) {
        const size_t n = wcrtomb(bytes, wc, &state);
        if (n == static_cast<size_t>(-1)) {
            out += '?';
            state = std::mbstate_t{};
            continue;
        }
        out.append(bytes, n);
    }
    return out;
}

std::wstring from_terminal(const std::string &bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    std::mbstate_t state{};
    size_t i = 0;
    while (i < bytes.size()) {
        wchar_t wc = 0;
        const size_t n = mbrtowc(&wc, bytes.data() + i, bytes.size() - i, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            // Malformed, or cut short at the end: this byte is a '?', and
            // the bytes after it are read afresh.
            out += L'?';
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        out += wc;  // n == 0: the NUL character, one byte
        i += n ? n : 1;
    }
    return out;
}

int cell_width(wchar_t c) {
    const int w = wcwidth(c);
    return w == 2 ? 2 : 1;
}

namespace {

// The character is in the terminal's character set and takes one cell.
bool one_cell(wchar_t c) {
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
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
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned long a = static_cast<unsigned char>(bytes[i]);
        const unsigned long b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned long c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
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
