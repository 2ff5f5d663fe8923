// Arbitrary bytes as the text given to inet_addr, which the program uses to
// tell a typed address from anything else. Besides reading no byte past the
// text's end, every answer must agree with itself:
//   - whitespace ends the text, so the text cut at its first whitespace
//     byte gives the same answer;
//   - an address it accepts, written back as four decimal parts, is
//     accepted again as the same address;
//   - a text of four decimal parts of at most three digits and at most
//     255, with no leading zero, is always accepted as exactly those bytes.
//
// Run: fuzz_inet_addr -max_total_time=60 [corpus directory]
#include <winsock2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool ok, const char *what, const std::string &text) {
    if (!ok) {
        std::string shown;
        for (unsigned char c : text) {
            char hex[8];
            snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02X", c);
            shown += hex;
        }
        fprintf(stderr, "fuzz_inet_addr: %s (text \"%s\")\n", what, shown.c_str());
        abort();
    }
}

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Dotted(ULONG network_order) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&network_order);
    char s[16];
    snprintf(s, sizeof s, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return s;
}

// The four bytes of a plain dotted-decimal text, or false for any other.
bool PlainDotted(const std::string &text, unsigned char out[4]) {
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (at >= text.size() || text[at++] != '.')) return false;
        size_t digits = 0;
        unsigned value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        if (digits > 1 && text[at - digits] == '0') return false;  // octal, not decimal
        out[part] = static_cast<unsigned char>(value);
    }
    return at == text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // inet_addr reads up to the text's zero byte: a copy of exactly the
    // text and that byte, so a read past it is caught.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(strlen(text.c_str()));
    char *exact = static_cast<char *>(malloc(text.size() + 1));
    memcpy(exact, text.c_str(), text.size() + 1);
    const ULONG answer = inet_addr(exact);
    free(exact);

    size_t cut = 0;
    while (cut < text.size() && !IsSpace(static_cast<unsigned char>(text[cut]))) ++cut;
    Check(inet_addr(text.substr(0, cut).c_str()) == answer,
          "the text cut at its first white space differs", text);

    if (answer != INADDR_NONE) {
        const std::string back = Dotted(answer);
        Check(inet_addr(back.c_str()) == answer, "the address written back reads differently",
              text);
    }

    unsigned char bytes[4];
    if (PlainDotted(text, bytes)) {
        ULONG expected;
        memcpy(&expected, bytes, 4);
        Check(answer == expected, "a plain dotted-decimal text gives other bytes", text);
    }
    return 0;
}
