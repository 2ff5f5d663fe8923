// BUTTON: a click (BM_CLICK, the left button, Space) tells the parent with
// WM_COMMAND(BN_CLICKED); the left button also takes the focus. EDIT: text
// with a caret that typed characters go in at and the caret keys move; its
// text always has CR LF line ends, as Win32 multi-line edits give it out.
// What a person types or pastes (WM_PASTE, EM_REPLACESEL) stops at the
// edit's limit (EM_SETLIMITTEXT), 32,767 bytes until a program sets
// another, as on Win32; text a program sets with WM_SETTEXT is never cut.
// A display back end reads the text and the caret with display::read_edit.
#include "user32/controls.h"

#include <algorithm>
#include <string>

#include "display/display.h"
#include "user32/input.h"
#include "user32/queue.h"

namespace compat {

namespace {

struct Button final : Control {
    bool pressed = false;

    static void click(Window &w) {
        if (!takes_input(w.handle)) return;
        HWND parent;
        LONG_PTR id;
        {
            MutexLock lock(window_mutex);
            parent = w.parent;
            id = w.id;
        }
        if (parent)
            SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                         reinterpret_cast<LPARAM>(w.handle));
    }

    LRESULT handle(Window &w, UINT msg, WPARAM wp, LPARAM lp) override {
        switch (msg) {
        case BM_CLICK: click(w); return 0;
        case WM_LBUTTONDOWN:
            pressed = takes_input(w.handle);
            if (pressed) SetFocus(w.handle);
            return 0;
        case WM_LBUTTONUP:
            if (pressed) click(w);
            pressed = false;
            return 0;
        case WM_KEYUP:
            if (wp == VK_SPACE) click(w);
            return 0;
        case WM_CHAR: return 0;
        default: return def_window_proc(w, msg, wp, lp);
        }
    }
};

// ---- positions in the edit's GBK text ----
// A character is one byte, a GBK lead byte and the byte after it, or the
// CR LF that ends a line. As in Win32's edit, only CR LF ends a line: a CR
// or LF alone is kept as it came and is a character of its line. No GBK
// second byte is a CR or LF, so a line's first byte always starts a
// character and the characters of a line are found by walking it from
// there.

size_t line_start(const std::string &t, size_t pos) {
    for (size_t lf = pos; lf > 0;) {
        lf = t.rfind('\n', lf - 1);
        if (lf == std::string::npos) return 0;
        if (lf > 0 && t[lf - 1] == '\r') return lf + 1;
    }
    return 0;
}

size_t line_end(const std::string &t, size_t pos) {
    const size_t crlf = t.find("\r\n", pos);
    return crlf == std::string::npos ? t.size() : crlf;
}

size_t char_length(const std::string &t, size_t pos) {
    if (pos >= t.size()) return 0;
    if (t.compare(pos, 2, "\r\n") == 0) return 2;
    if (IsDBCSLeadByte(static_cast<BYTE>(t[pos])) && pos + 1 < t.size() && t[pos + 1] != '\r' &&
        t[pos + 1] != '\n')
        return 2;
    return 1;
}

// The start of the character that pos falls in (pos itself at a start).
size_t char_start(const std::string &t, size_t pos) {
    if (pos >= t.size()) return t.size();
    if (pos > 0 && t[pos] == '\n' && t[pos - 1] == '\r') return pos - 1;
    size_t i = line_start(t, pos);
    while (i < pos) {
        const size_t next = i + char_length(t, i);
        if (next > pos) return i;
        i = next;
    }
    return pos;
}

size_t previous_char(const std::string &t, size_t pos) {
    if (pos == 0) return 0;
    return char_start(t, pos - 1);
}

// The same byte column on the line above (-1) or below (+1), at the start
// of the character found there; GBK characters are as wide on a screen as
// they have bytes.
size_t other_line(const std::string &t, size_t pos, int direction) {
    const size_t start = line_start(t, pos);
    const size_t column = pos - start;
    size_t target_start;
    if (direction < 0) {
        if (start == 0) return pos;
        target_start = line_start(t, start - 2);
    } else {
        const size_t end = line_end(t, pos);
        if (end >= t.size()) return pos;
        target_start = end + 2;
    }
    const size_t target_end = line_end(t, target_start);
    return char_start(t, std::min(target_start + column, target_end));
}

// Win32's limit of what a person may type into an edit before a program
// sets one (EM_SETLIMITTEXT), in bytes of its ANSI text; and the limits
// EM_SETLIMITTEXT(0) stands for: the most a single-line edit takes, and
// for a multi-line one none at all (-1).
constexpr DWORD kDefaultEditLimit = 32767;
constexpr DWORD kSingleLineMaxLimit = 0x7FFFFFFE;
constexpr DWORD kNoEditLimit = 0xFFFFFFFF;

struct Edit final : Control {
    explicit Edit(DWORD s) : style(s) {}
    const DWORD style;
    size_t caret GUARDED_BY(window_mutex) = 0;  // with the window's text
    DWORD limit GUARDED_BY(window_mutex) = kDefaultEditLimit;
    // A GBK character comes as two WM_CHARs, its lead byte first: what
    // became of the lead decides its second byte too, so that the limit
    // never splits a character. The window's thread alone reads it.
    enum class Second { None, Keep, Drop } second = Second::None;

    bool multiline() const { return (style & ES_MULTILINE) != 0; }

    void set_limit(WPARAM wp) {
        DWORD to;
        if (wp == 0)
            to = multiline() ? kNoEditLimit : kSingleLineMaxLimit;
        else if (!multiline())
            to = static_cast<DWORD>(std::min<WPARAM>(wp, kSingleLineMaxLimit));
        else
            to = static_cast<DWORD>(std::min<WPARAM>(wp, kNoEditLimit));
        MutexLock lock(window_mutex);
        limit = to;
    }

    DWORD current_limit() {
        MutexLock lock(window_mutex);
        return limit;
    }

    // Runs f(text, caret) under the lock; f returns whether the text changed.
    // The display hears of a change of either.
    template <class F>
    void update(Window &w, F f) {
        bool text_changed, moved;
        {
            MutexLock lock(window_mutex);
            const size_t before = caret;
            text_changed = f(w.text, caret);
            moved = caret != before;
        }
        if (text_changed)
            display::changed(w.handle, display::Change::Text);
        else if (moved)
            display::changed(w.handle, display::Change::Content);
    }

    // As on Win32 the text is kept as it came and the caret goes to its
    // start.
    void set_text(Window &w, std::string text) {
        update(w, [&](std::string &t, size_t &c) {
            t = std::move(text);
            c = 0;
            return true;
        });
    }

    void type(Window &w, char c) {
        const Second half = second;
        second = Second::None;
        if (c == '\r' && (!multiline() || !(style & ES_WANTRETURN))) return;
        if (c != '\b' && c != '\r' && c != '\t' && static_cast<unsigned char>(c) < 0x20) return;
        const BYTE byte = static_cast<BYTE>(c);
        const bool trail = half != Second::None && byte >= 0x40 && byte != 0x7F;
        if (trail && half == Second::Drop) return;
        const bool lead = !trail && IsDBCSLeadByte(byte);
        const size_t most = current_limit();  // only this thread changes it
        update(w, [&](std::string &t, size_t &at) {
            if (at > t.size()) at = t.size();
            size_t line_end = 2;  // CR LF, cut to its CR where only that fits
            if (c != '\b' && !trail) {
                // The bytes this character adds: CR LF for Enter, both of a
                // GBK character's at its lead byte. As Win32 cuts an
                // insertion to fit, Enter with one byte of room adds its CR.
                const size_t room = t.size() < most ? most - t.size() : 0;
                if (c == '\r') line_end = std::min<size_t>(room, 2);
                const size_t adds = c == '\r' ? line_end : lead ? 2 : 1;
                const bool fits = adds > 0 && adds <= room;
                if (lead) second = fits ? Second::Keep : Second::Drop;
                if (!fits) return false;
            }
            if (c == '\b') {
                if (at == 0) return false;
                const size_t from = previous_char(t, at);
                t.erase(from, at - from);
                at = from;
            } else if (c == '\r') {
                t.insert(at, "\r\n", line_end);
                at += line_end;
            } else {
                t.insert(at, 1, c);
                at += 1;
            }
            return true;
        });
    }

    // EM_REPLACESEL, and a paste: the text goes in at the caret (the edit
    // keeps no selection to replace) as it came, tabs and line ends alike,
    // and the caret after it. As what is typed, it stops at the limit, a
    // GBK character whole or not at all.
    void replace_selection(Window &w, const char *text) {
        if (!text || !*text) return;
        const std::string in(text);
        const size_t most = current_limit();  // only this thread changes it
        update(w, [&](std::string &t, size_t &at) {
            if (at > t.size()) at = t.size();
            const size_t room = t.size() < most ? most - t.size() : 0;
            size_t fits = 0;
            while (fits < in.size()) {
                const size_t n = IsDBCSLeadByte(static_cast<BYTE>(in[fits])) &&
                                         fits + 1 < in.size() && in[fits + 1] != '\r' &&
                                         in[fits + 1] != '\n'
                                     ? 2
                                     : 1;
                if (fits + n > room) break;
                fits += n;
            }
            if (fits == 0) return false;
            t.insert(at, in, 0, fits);
            at += fits;
            return true;
        });
    }

    // WM_PASTE: the clipboard's text, as EM_REPLACESEL puts it in; a
    // single-line edit takes it up to its first line end.
    void paste(Window &w) {
        std::string text;
        if (!display::read_clipboard_text(&text)) return;
        if (!multiline()) text.resize(std::min(text.find_first_of("\r\n"), text.size()));
        replace_selection(w, text.c_str());
    }

    // The caret keys; Ctrl+Home and Ctrl+End go to the ends of the text.
    void key(Window &w, WPARAM vk) {
        const bool ctrl = key_down(VK_CONTROL);
        update(w, [&](std::string &t, size_t &at) {
            if (at > t.size()) at = t.size();
            switch (vk) {
            case VK_LEFT: at = previous_char(t, at); return false;
            case VK_RIGHT: at += char_length(t, at); return false;
            case VK_HOME: at = ctrl ? 0 : line_start(t, at); return false;
            case VK_END: at = ctrl ? t.size() : line_end(t, at); return false;
            case VK_UP:
                if (multiline()) at = other_line(t, at, -1);
                return false;
            case VK_DOWN:
                if (multiline()) at = other_line(t, at, +1);
                return false;
            case VK_DELETE: {
                const size_t n = char_length(t, at);
                if (n == 0) return false;
                t.erase(at, n);
                return true;
            }
            default: return false;
            }
        });
    }

    // EM_SETSEL: the edit keeps no selection, only the caret, which goes to
    // the end of the range (-1 or past the text: the end of the text).
    void set_caret(Window &w, LPARAM end) {
        update(w, [&](std::string &t, size_t &at) {
            at = end < 0 || static_cast<size_t>(end) > t.size()
                     ? t.size()
                     : char_start(t, static_cast<size_t>(end));
            return false;
        });
    }

    LRESULT get_caret(WPARAM wp, LPARAM lp) {
        size_t at;
        {
            MutexLock lock(window_mutex);
            at = caret;
        }
        if (wp) *reinterpret_cast<DWORD *>(wp) = static_cast<DWORD>(at);
        if (lp) *reinterpret_cast<DWORD *>(lp) = static_cast<DWORD>(at);
        return MAKELONG(static_cast<WORD>(at), static_cast<WORD>(at));
    }

    LRESULT handle(Window &w, UINT msg, WPARAM wp, LPARAM lp) override {
        switch (msg) {
        case WM_CREATE: {
            auto *cs = reinterpret_cast<CREATESTRUCTA *>(lp);
            MutexLock lock(window_mutex);
            w.text = cs->lpszName ? cs->lpszName : "";
            caret = 0;
            return 0;
        }
        case WM_SETTEXT: set_text(w, lp ? reinterpret_cast<const char *>(lp) : ""); return TRUE;
        case WM_CHAR:
            if (takes_input(w.handle)) type(w, static_cast<char>(wp));
            return 0;
        case WM_KEYDOWN:
            if (takes_input(w.handle)) key(w, wp);
            return 0;
        case WM_LBUTTONDOWN:
            if (takes_input(w.handle)) SetFocus(w.handle);
            return 0;
        case EM_SETSEL: set_caret(w, lp); return 0;
        case EM_GETSEL: return get_caret(wp, lp);
        case EM_REPLACESEL: replace_selection(w, reinterpret_cast<const char *>(lp)); return 0;
        case WM_PASTE: paste(w); return 0;
        case EM_SETLIMITTEXT: set_limit(wp); return 0;
        case EM_GETLIMITTEXT: return static_cast<LRESULT>(current_limit());
        default: return def_window_proc(w, msg, wp, lp);
        }
    }
};

}  // namespace

std::unique_ptr<Control> make_button(const CREATESTRUCTA &) { return std::make_unique<Button>(); }

std::unique_ptr<Control> make_edit(const CREATESTRUCTA &cs) {
    return std::make_unique<Edit>(static_cast<DWORD>(cs.style));
}

namespace display {

bool read_edit(HWND hwnd, std::string *text, size_t *caret) {
    auto w = find_window(hwnd);
    auto *edit = w ? dynamic_cast<Edit *>(w->control.get()) : nullptr;
    if (!edit || !text || !caret) return false;
    MutexLock lock(window_mutex);
    *text = w->text;
    *caret = std::min(edit->caret, w->text.size());
    return true;
}

}  // namespace display

}  // namespace compat
