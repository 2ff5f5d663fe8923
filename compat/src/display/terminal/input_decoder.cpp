#include "display/terminal/input_decoder.h"

#include <cstdlib>
#include <cwchar>
#include <vector>

#include "display/terminal/codec.h"

namespace compat {
namespace terminal {

namespace {

const char kPasteEnd[] = "\x1b[201~";

InputEvent key_event(Key k, unsigned modifiers = 0) {
    InputEvent e;
    e.key = k;
    e.modifiers = modifiers;
    return e;
}

// CSI ... ~ by its first parameter.
Key tilde_key(int code) {
    switch (code) {
    case 1:
    case 7: return Key::Home;
    case 2: return Key::Insert;
    case 3: return Key::Delete;
    case 4:
    case 8: return Key::End;
    case 5: return Key::PageUp;
    case 6: return Key::PageDown;
    case 11: return Key::F1;
    case 12: return Key::F2;
    case 13: return Key::F3;
    case 14: return Key::F4;
    case 15: return Key::F5;
    case 17: return Key::F6;
    case 18: return Key::F7;
    case 19: return Key::F8;
    case 20: return Key::F9;
    case 21: return Key::F10;
    case 23: return Key::F11;
    case 24: return Key::F12;
    case 29: return Key::Menu;
    default: return Key::None;
    }
}

// The final letter of CSI and SS3 key sequences.
Key letter_key(char c) {
    switch (c) {
    case 'A': return Key::Up;
    case 'B': return Key::Down;
    case 'C': return Key::Right;
    case 'D': return Key::Left;
    case 'H': return Key::Home;
    case 'F': return Key::End;
    case 'P': return Key::F1;
    case 'Q': return Key::F2;
    case 'R': return Key::F3;
    case 'S': return Key::F4;
    default: return Key::None;
    }
}

// xterm's modifier parameter: 1 + Shift(1) + Alt(2) + Ctrl(4).
unsigned modifier_bits(int param) { return param > 1 ? static_cast<unsigned>(param - 1) & 7 : 0; }

std::vector<int> numbers(const std::string &params) {
    std::vector<int> out;
    size_t i = 0;
    while (i <= params.size()) {
        size_t semi = params.find(';', i);
        if (semi == std::string::npos) semi = params.size();
        out.push_back(atoi(params.substr(i, semi - i).c_str()));
        i = semi + 1;
    }
    return out;
}

// The button code of a mouse report: low bits the button, +4 Shift, +8 Alt,
// +16 Ctrl, +32 motion, +64 the wheel.
void mouse_button(int code, InputEvent *e) {
    e->kind = InputEvent::Mouse;
    e->modifiers = ((code & 4) ? unsigned{kShift} : 0u) | ((code & 8) ? unsigned{kAlt} : 0u) |
                   ((code & 16) ? unsigned{kCtrl} : 0u);
    const int base = code & 3;
    if (code & 64)
        e->mouse.button = base == 0   ? MouseEvent::WheelUp
                          : base == 1 ? MouseEvent::WheelDown
                                      : MouseEvent::Other;
    else if (code & 32)
        e->mouse.button = MouseEvent::Other;  // motion, which is not asked for
    else
        e->mouse.button = base == 0   ? MouseEvent::Left
                          : base == 1 ? MouseEvent::Middle
                          : base == 2 ? MouseEvent::Right
                                      : MouseEvent::Other;
}

// SGR mouse: ESC [ < code ; col ; row, then M for a press or m for a
// release, 1-based cells.
InputEvent sgr_mouse(char final_byte, const std::vector<int> &n) {
    if ((final_byte != 'M' && final_byte != 'm') || n.size() < 3 || n[1] < 1 || n[2] < 1)
        return key_event(Key::None);
    InputEvent e;
    mouse_button(n[0], &e);
    e.mouse.press = final_byte == 'M';
    e.mouse.col = n[1] - 1;
    e.mouse.row = n[2] - 1;
    return e;
}

bool is_csi_prefix(char c) { return c == '<' || c == '?' || c == '>'; }
bool is_csi_parameter(char c) { return (c >= '0' && c <= '9') || c == ';'; }
bool is_csi_final(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x40 && u <= 0x7e;
}

}  // namespace

void InputDecoder::feed(const char *bytes, size_t n) { buffer_.append(bytes, n); }

void InputDecoder::compact() {
    if (pos_ > 4096 || pos_ == buffer_.size()) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
}

void InputDecoder::flush() { flushing_ = true; }

bool InputDecoder::next(InputEvent *out) {
    for (;;) {
        if (in_paste_) {
            if (!take_paste(out)) return false;
            return true;
        }
        if (pos_ >= buffer_.size()) {
            flushing_ = false;
            compact();
            return false;
        }
        const Parse p = parse(out);
        if (p == Parse::NeedMore && !flushing_) return false;
        if (p == Parse::Done) {
            compact();
            if (out->key == Key::None && out->kind == InputEvent::KeyPress) continue;
            return true;
        }
        // Cut short and nothing more came, or not a sequence we know: a
        // lone ESC is the Esc key, other bytes are dropped one by one.
        const char c = buffer_[pos_++];
        if (c == '\x1b') {
            *out = key_event(Key::Escape);
            return true;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            *out = key_event(Key::Char);
            out->ch = L'?';
            return true;
        }
    }
}

InputDecoder::Parse InputDecoder::parse(InputEvent *out) {
    const size_t start = pos_;
    const unsigned char c = static_cast<unsigned char>(buffer_[start]);
    if (c == 0x1b) return parse_escape(out, start);
    if (c >= 0x80) return parse_character(out, start);
    pos_ = start + 1;
    switch (c) {
    case '\r':
    case '\n': *out = key_event(Key::Enter); return Parse::Done;
    case '\t': *out = key_event(Key::Tab); return Parse::Done;
    case 0x7f:
    case 0x08: *out = key_event(Key::Backspace); return Parse::Done;
    case 0x03: *out = key_event(Key::CtrlC); return Parse::Done;
    case 0x0c: *out = key_event(Key::CtrlL); return Parse::Done;
    case 0x00:
        *out = key_event(Key::Char, kCtrl);
        out->ch = L' ';
        return Parse::Done;
    default: break;
    }
    if (c < 0x20) {
        *out = key_event(Key::None);  // other Ctrl letters: nothing
        return Parse::Done;
    }
    *out = key_event(Key::Char);
    out->ch = static_cast<wchar_t>(c);
    return Parse::Done;
}

// A character of more than one byte in the terminal's character set. No
// such character holds an ESC byte in the sets locales use (UTF-8, GBK,
// GB18030, Big5...), so a key sequence right after one stays whole.
InputDecoder::Parse InputDecoder::parse_character(InputEvent *out, size_t start) {
    std::mbstate_t state{};
    wchar_t wc = 0;
    const size_t n = mbrtowc(&wc, buffer_.data() + start, buffer_.size() - start, &state);
    if (n == static_cast<size_t>(-2)) return Parse::NeedMore;
    if (n == static_cast<size_t>(-1) || n == 0) return Parse::Bad;
    pos_ = start + n;
    *out = key_event(Key::Char);
    out->ch = wc;
    return Parse::Done;
}

InputDecoder::Parse InputDecoder::parse_escape(InputEvent *out, size_t start) {
    if (start + 1 >= buffer_.size()) return Parse::NeedMore;
    const char second = buffer_[start + 1];
    if (second == '[') return parse_csi(out, start);
    if (second == 'O') {
        if (start + 2 >= buffer_.size()) return Parse::NeedMore;
        const Key k = letter_key(buffer_[start + 2]);
        pos_ = start + 3;
        *out = key_event(k);
        return Parse::Done;
    }
    // Esc followed by anything else is the Esc key and then that key: the
    // program has no use for Alt, and an Esc typed just before another key
    // must not vanish into it.
    pos_ = start + 1;
    *out = key_event(Key::Escape);
    return Parse::Done;
}

// X10 mouse: ESC [ M and three bytes, each the value plus 32; i is at the M.
InputDecoder::Parse InputDecoder::parse_x10_mouse(InputEvent *out, size_t i) {
    if (i + 3 >= buffer_.size()) return Parse::NeedMore;
    const int code = static_cast<unsigned char>(buffer_[i + 1]) - 32;
    const int col = static_cast<unsigned char>(buffer_[i + 2]) - 33;
    const int row = static_cast<unsigned char>(buffer_[i + 3]) - 33;
    pos_ = i + 4;
    // A cell before the screen's first is no report a terminal makes.
    if (col < 0 || row < 0) {
        *out = key_event(Key::None);
        return Parse::Done;
    }
    InputEvent e;
    mouse_button(code, &e);
    e.mouse.press = (code & 3) != 3;
    if ((code & 3) == 3) e.mouse.button = MouseEvent::Left;  // release of some button
    e.mouse.col = col;
    e.mouse.row = row;
    *out = e;
    return Parse::Done;
}

InputDecoder::Parse InputDecoder::parse_csi(InputEvent *out, size_t start) {
    size_t i = start + 2;
    if (i < buffer_.size() && buffer_[i] == 'M') return parse_x10_mouse(out, i);
    CsiSequence seq;
    if (i < buffer_.size() && is_csi_prefix(buffer_[i])) seq.prefix = buffer_[i++];
    for (; i < buffer_.size() && is_csi_parameter(buffer_[i]); ++i) seq.params += buffer_[i];
    if (i >= buffer_.size()) return Parse::NeedMore;
    if (!is_csi_final(buffer_[i])) {
        pos_ = i;  // not a sequence; what follows is read afresh
        *out = key_event(Key::None);
        return Parse::Done;
    }
    seq.final_byte = buffer_[i];
    pos_ = i + 1;
    *out = csi_event(seq);
    return Parse::Done;
}

// What a whole CSI sequence stands for. The start of a paste is no event:
// it turns the paste on.
InputEvent InputDecoder::csi_event(const CsiSequence &seq) {
    const std::vector<int> n = numbers(seq.params);
    if (seq.prefix == '<') return sgr_mouse(seq.final_byte, n);
    if (seq.prefix) return key_event(Key::None);
    const unsigned modifiers = n.size() > 1 ? modifier_bits(n[1]) : 0;
    switch (seq.final_byte) {
    case '~':
        if (n[0] != 200) return key_event(tilde_key(n[0]), modifiers);
        in_paste_ = true;
        return key_event(Key::None);
    case 'Z': return key_event(Key::BackTab, kShift);
    default: return key_event(letter_key(seq.final_byte), modifiers);
    }
}

// Gathers the pasted bytes up to the end marker; the paste's text is in
// the terminal's character set like everything it sends.
bool InputDecoder::take_paste(InputEvent *out) {
    const size_t end = buffer_.find(kPasteEnd, pos_);
    if (end == std::string::npos) return false;
    *out = InputEvent();
    out->kind = InputEvent::Paste;
    out->paste = from_locale(buffer_.substr(pos_, end - pos_));
    pos_ = end + sizeof kPasteEnd - 1;
    in_paste_ = false;
    compact();
    return true;
}

}  // namespace terminal
}  // namespace compat
