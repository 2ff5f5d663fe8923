/*
 * Converts text between GBK bytes, wide characters and the locale's multibyte set, putting '?'
 * wherever a unit cannot be converted. TextCodec opens its two iconv descriptors once, in its
 * constructor, and each call reuses them after resetting their shift state. to_locale and
 * from_locale use the C library's wcrtomb and mbrtowc with a restartable state that is cleared
 * after each failure. pasted_text makes every line end a CR LF and drops other control characters.
 */
#include "display/shared/locale_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <vector>

namespace compat {
namespace text {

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
    // Resets the descriptor's shift state, so nothing left over from an earlier call on the same
    // codec carries into this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(reinterpret_cast<const char *>(input.data()));
    // iconv counts bytes. Where wchar_t is 4 bytes, a wstring of 3 characters is 12 bytes.
    size_t in_left = input.size() * sizeof(typename In::value_type);
    std::vector<char> buffer(4096);
    while (in_left > 0) {
        char *o = buffer.data();
        size_t o_left = buffer.size();
        const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        // Whatever iconv produced before it stopped is kept before the error is looked at. The
        // byte count is divided into whole output units.
        out.append(reinterpret_cast<const typename Out::value_type *>(buffer.data()),
                   (buffer.size() - o_left) / sizeof(typename Out::value_type));
        if (r != static_cast<size_t>(-1)) continue;
        // The 4096-byte buffer was full. It was emptied into out above, and the loop carries on
        // from where iconv stopped.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (cut short at the end): one unit becomes '?'.
        out += question;
        // Skips one input unit in bytes: one byte for from_gbk, one wchar_t for to_gbk. The skip
        // is capped at in_left, so in_left never wraps below zero.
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
    // Only descriptors that actually opened are closed.
    if (from_gbk_ != reinterpret_cast<iconv_t>(-1)) iconv_close(from_gbk_);
    if (to_gbk_ != reinterpret_cast<iconv_t>(-1)) iconv_close(to_gbk_);
}

std::wstring TextCodec::from_gbk(const std::string &gbk) {
    return convert(from_gbk_, gbk, 1, std::wstring(L"?"));
}

std::string TextCodec::to_gbk(const std::wstring &text) {
    return convert(to_gbk_, text, 1, std::string("?"));
}

std::string to_locale(const std::wstring &text) {
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (wchar_t wc : text) {
        const size_t n = wcrtomb(bytes, wc, &state);
        if (n == static_cast<size_t>(-1)) {
            out += '?';
            // After a failed wcrtomb the conversion state is unspecified, so it is reset before
            // the next character.
            state = std::mbstate_t{};
            continue;
        }
        out.append(bytes, n);
    }
    return out;
}

std::wstring from_locale(const std::string &bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    std::mbstate_t state{};
    size_t i = 0;
    while (i < bytes.size()) {
        wchar_t wc = 0;
        const size_t n = mbrtowc(&wc, bytes.data() + i, bytes.size() - i, &state);
        // A result of -2 means the bytes left end partway through a character. Here it is treated
        // like a malformed sequence, since no more bytes will come.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            // Malformed, or cut short at the end: this byte is a '?', and
            // the bytes after it are read afresh.
            out += L'?';
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        out += wc;  // n == 0: the NUL character, one byte
        // When n is 0 the character was NUL. It still used one byte, so the loop steps by 1 to
        // keep moving.
        i += n ? n : 1;
    }
    return out;
}

std::wstring pasted_text(const std::wstring &text) {
    std::wstring kept;
    kept.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            // CR LF counts as one line end. "a\r\nb", "a\rb" and "a\nb" all become "a\r\nb".
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
            kept += L"\r\n";
        } else if (c == L'\t' || c >= 0x20) {
            kept += c;
        }
    }
    return kept;
}

}  // namespace text
}  // namespace compat
