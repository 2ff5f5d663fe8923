// Text between the program's GBK and the locale's character set (LC_CTYPE,
// as the display sets it from the environment), which the C library
// converts: UTF-8, GBK, or plain ASCII in the C locale. The displays that
// read or write a person's text (the terminal, the batch display) share
// it. Unconvertible bytes and characters become '?', so a text never loses
// its length on screen nor breaks what follows it.
#pragma once

#include <iconv.h>

#include <string>

namespace compat {
namespace text {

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

// Text in the locale's character set and back; a character it lacks
// becomes '?', and so does each byte of a malformed or cut sequence.
std::string to_locale(const std::wstring &text);
std::wstring from_locale(const std::string &bytes);

// Pasted text as an edit keeps it: each line end (CR LF, LF or CR) a CR LF,
// tabs kept, other control characters left out.
std::wstring pasted_text(const std::wstring &text);

}  // namespace text
}  // namespace compat
