// Arbitrary bytes as what a terminal sends, through the terminal display's
// input decoder. The first byte picks the locale (UTF-8, GBK or C) and where
// the rest is cut into pieces, as reads from a terminal cut it anywhere.
// Besides reading nothing out of bounds, the decoder must give the same
// events however the bytes were cut, and every event must be sound: a
// character is never the zero character, and a mouse report's cell is never
// negative.
//
// Run: fuzz_input_decoder -max_total_time=60 [corpus directory]
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/terminal/input_decoder.h"

using compat::terminal::InputDecoder;
using compat::terminal::InputEvent;
using compat::terminal::Key;

namespace {

std::string Describe(const InputEvent &e) {
    char s[96];
    snprintf(s, sizeof s, "kind %d key %d ch %lu mod %u mouse %d/%d %d,%d paste %zu",
             static_cast<int>(e.kind), static_cast<int>(e.key), static_cast<unsigned long>(e.ch),
             e.modifiers, static_cast<int>(e.mouse.button), e.mouse.press, e.mouse.row, e.mouse.col,
             e.paste.size());
    return s + (e.paste.empty() ? std::string()
                                : " \"" + std::string(e.paste.begin(), e.paste.end()) + "\"");
}

void Check(bool ok, const char *what, const std::string &detail) {
    if (!ok) {
        fprintf(stderr, "fuzz_input_decoder: %s: %s\n", what, detail.c_str());
        abort();
    }
}

void Drain(InputDecoder &d, std::vector<std::string> *events) {
    InputEvent e;
    while (d.next(&e)) {
        Check(e.kind != InputEvent::KeyPress || e.key != Key::Char || e.ch != 0, "a zero character",
              Describe(e));
        Check(e.kind != InputEvent::Mouse || (e.mouse.row >= 0 && e.mouse.col >= 0),
              "a mouse report off the screen", Describe(e));
        events->push_back(Describe(e));
        e = InputEvent();
    }
}

std::vector<std::string> Decode(const uint8_t *data, size_t size, size_t piece) {
    InputDecoder d;
    std::vector<std::string> events;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        d.feed(reinterpret_cast<const char *>(data) + at, n);
        Drain(d, &events);
    }
    d.flush();
    Drain(d, &events);
    Check(!d.pending(), "bytes still wait after a flush", std::to_string(size) + " bytes");
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const char *const kLocales[] = {"C.UTF-8", "zh_CN.GBK", "C"};
    const char *locale = kLocales[data[0] % 3];
    if (!setlocale(LC_CTYPE, locale)) return 0;  // not installed here: nothing to learn
    const size_t piece = 1 + (data[0] >> 2) % 7;
    ++data;
    --size;

    const std::vector<std::string> whole = Decode(data, size, size ? size : 1);
    const std::vector<std::string> cut = Decode(data, size, piece);
    Check(whole.size() == cut.size(), "cut into pieces, the bytes give another number of events",
          std::string(locale) + ", pieces of " + std::to_string(piece) + ": " +
              std::to_string(whole.size()) + " against " + std::to_string(cut.size()));
    for (size_t i = 0; i < whole.size(); ++i)
        Check(whole[i] == cut[i], "cut into pieces, the bytes give another event",
              std::string(locale) + ", pieces of " + std::to_string(piece) + ", event " +
                  std::to_string(i) + ": " + whole[i] + " against " + cut[i]);
    return 0;
}
