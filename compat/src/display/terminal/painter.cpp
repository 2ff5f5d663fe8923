/*
 * Draws a scene into the canvas window by window in the scene's order, each over those before it,
 * and then the hint row. Edits and lists read their text through display at paint time, convert it
 * from GBK with the codec and measure it in cells. Each edit's EditScroll carries its scroll and
 * the caret and length it last saw from frame to frame. The FrameResult hands back where the
 * terminal cursor belongs and how many lines each list shows. edit_offset_at walks a line with the
 * same scroll and widths to turn a cell back into a byte offset.
 */
#include "display/terminal/painter.h"

#include <algorithm>

#include "display/display.h"
#include "display/terminal/layout.h"

namespace compat {
namespace terminal {

namespace {

struct LineRange {
    size_t begin, end;  // the line's bytes, without its CR LF
};

// Always at least one range: empty text gives one empty line, a trailing CR LF an empty last line,
// and a lone CR or LF stays inside its line.
std::vector<LineRange> split_lines(const std::string &t) {
    std::vector<LineRange> out;
    size_t begin = 0;
    for (;;) {
        const size_t crlf = t.find("\r\n", begin);
        if (crlf == std::string::npos) {
            out.push_back({begin, t.size()});
            return out;
        }
        out.push_back({begin, crlf});
        begin = crlf + 2;
    }
}

size_t line_of(const std::vector<LineRange> &lines, size_t offset) {
    size_t lo = 0, hi = lines.size();
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (lines[mid].begin <= offset)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

size_t gbk_char_length(const std::string &t, size_t i, size_t end) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    // A lead byte takes its trail byte along, unless the line ends first; then it counts alone.
    return IsDBCSLeadByte(c) && i + 1 < end ? 2 : 1;
}

// A scroll bar on the column col, rows rows from row: a thumb where the
// lines shown stand among all of them; nothing when all are shown.
void scroll_bar(Canvas &canvas, int row, int rows, int col, size_t first, size_t shown,
                size_t total, unsigned attr) {
    // This also keeps last_first from being zero in the division below.
    if (total <= shown || rows < 1) return;
    // The thumb's length is its share of the rows, from 1 to rows. Its place runs from 0 to rows -
    // thumb as first goes to the last page: 10 rows and 10 of 40 lines give a 2-row thumb, at row
    // 8 once first is 30.
    int thumb = static_cast<int>(static_cast<double>(rows) * shown / total);
    thumb = std::max(1, std::min(thumb, rows));
    const size_t last_first = total - shown;
    const int at = static_cast<int>(
        static_cast<double>(rows - thumb) * std::min(first, last_first) / last_first + 0.5);
    // Only the thumb is drawn; the rest of the column keeps what is already there.
    for (int r = 0; r < thumb; ++r) canvas.put(row + at + r, col, canvas.glyphs().thumb, attr);
}

bool is_default_button(const ControlView &c) {
    return c.kind == ControlKind::Button && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

void paint_button(Canvas &canvas, const ControlView &c, bool focused, bool default_shown) {
    // Both forms add four cells, so focus does not shift the label.
    const std::wstring label = focused ? L"[>" + c.text + L"<]" : L"[ " + c.text + L" ]";
    const int width = text_width(label);
    const int row = c.cells.row + (c.cells.rows - 1) / 2;
    const int col = c.cells.col + std::max(0, (c.cells.cols - width) / 2);
    // Dim for a disabled button wins over focus and default.
    unsigned attr = focused ? kReverse : default_shown ? kBold : kPlain;
    if (!c.enabled) attr = kDim;
    Rect clip = c.cells;
    // The clip widens to the label, so a rect narrower than the label does not cut it.
    clip.cols = std::max(clip.cols, width);
    canvas.text(row, col, label, attr, clip);
}

void paint_static(Canvas &canvas, const ControlView &c, const Rect &client) {
    // Label text may run past its own rect, up to the window's edge: cells
    // are coarser than the pixels the rect was made for.
    Rect clip{c.cells.row, c.cells.col, 1, client.right() - c.cells.col};
    // Only the first line shows; with no CR or LF, npos keeps the whole text.
    const size_t cut = c.text.find_first_of(L"\r\n");
    canvas.text(c.cells.row, c.cells.col, c.text.substr(0, cut), c.enabled ? kPlain : kDim, clip);
}

void keep_caret_in_sight(EditScroll &s, size_t caret_line, int caret_col, int rows, int cols) {
    if (caret_line < s.top) s.top = caret_line;
    if (rows > 0 && caret_line >= s.top + static_cast<size_t>(rows)) s.top = caret_line - rows + 1;
    if (caret_col < s.left) s.left = caret_col;
    if (cols > 0 && caret_col >= s.left + cols) s.left = caret_col - cols + 1;
}

// One line of an edit from cell column left on, in the row's cells.
void paint_edit_line(Canvas &canvas, int row, const Rect &inner, const std::wstring &line, int left,
                     unsigned attr) {
    int at = 0;  // cell column in the line
    for (wchar_t ch : line) {
        if (ch < 0x20 || ch == 0x7f) ch = L' ';  // a tab, or a CR or LF alone: nothing to draw
        const int w = cell_width(ch);
        // Characters left of the scroll are skipped, and a wide one half scrolled out leaves its
        // cells blank from the earlier fill.
        if (at >= left) {
            const int col = inner.col + at - left;
            // Stops at the first character that would not fit whole.
            if (col + w > inner.right()) break;
            canvas.put(row, col, ch, attr);
        }
        at += w;
    }
}

void paint_edit(Canvas &canvas, const ControlView &c, bool focused, EditScroll &s, FrameResult &out,
                TextCodec &codec) {
    std::string text;
    size_t caret = 0;
    // An edit whose text cannot be read paints nothing, not even its border.
    if (!display::read_edit(c.hwnd, &text, &caret)) return;
    const bool border = (c.style & WS_BORDER) != 0;
    const Rect inner = inner_rect(c);
    const unsigned attr = c.enabled ? kPlain : kDim;
    if (border) canvas.frame(c.cells, focused, attr);
    // A field without a border shows its extent underlined.
    const unsigned field = border ? attr : attr | kUnderline;
    canvas.fill(inner, L' ', field);

    const std::vector<LineRange> lines = split_lines(text);
    const size_t caret_line = line_of(lines, caret);
    const LineRange &cl = lines[caret_line];
    // The caret's column is the cell width of the bytes from its line's start up to it.
    const int caret_col = text_width(codec.from_gbk(text.substr(cl.begin, caret - cl.begin)));
    // The scroll follows the caret only when caret or text changed since the last frame, so a
    // scroll set another way holds until then; the initial -1 values make the first frame follow.
    if (caret != s.caret || text.size() != s.length)
        keep_caret_in_sight(s, caret_line, caret_col, inner.rows, inner.cols);
    s.caret = caret;
    s.length = text.size();
    // If the text shrank, at least its last line stays in view; lines is never empty.
    if (s.top >= lines.size()) s.top = lines.size() - 1;

    for (int r = 0; r < inner.rows && s.top + r < lines.size(); ++r) {
        const LineRange &l = lines[s.top + static_cast<size_t>(r)];
        paint_edit_line(canvas, inner.row + r, inner,
                        codec.from_gbk(text.substr(l.begin, l.end - l.begin)), s.left, field);
    }
    // The thumb goes in the right border's column.
    if (border && (c.style & WS_VSCROLL))
        scroll_bar(canvas, inner.row, inner.rows, c.cells.right() - 1, s.top,
                   static_cast<size_t>(inner.rows), lines.size(), attr);
    // The cursor shows only for the focused edit, and only when the caret lies within the rows and
    // columns shown.
    if (focused && caret_line >= s.top && caret_line < s.top + static_cast<size_t>(inner.rows) &&
        caret_col >= s.left && caret_col - s.left < inner.cols) {
        out.cursor_on = true;
        out.cursor_row = inner.row + static_cast<int>(caret_line - s.top);
        out.cursor_col = inner.col + caret_col - s.left;
    }
}

// The list's lines from its first line shown; the selection in reverse,
// the caret line of a focused list underlined; the scroll bar on the right
// edge and which lines show of how many on the bottom edge.
void paint_list(Canvas &canvas, const ControlView &c, bool focused, FrameResult &out,
                TextCodec &codec) {
    const unsigned attr = c.enabled ? kPlain : kDim;
    const bool border = (c.style & WS_BORDER) != 0;
    const Rect inner = inner_rect(c);
    if (border) canvas.frame(c.cells, focused, attr);
    canvas.fill(inner, L' ', attr);
    // The page size is set before the view is read and is never below 1, so each painted list gets
    // one.
    out.list_pages[c.hwnd] = static_cast<size_t>(std::max(inner.rows, 1));
    display::ListView view;
    if (!display::read_list_view(c.hwnd, &view)) return;
    std::vector<display::ListLine> lines;
    size_t count = 0;
    // Reads at most a screenful from the first line shown, while count gets the number of all
    // lines.
    display::read_list_box(c.hwnd, view.top, static_cast<size_t>(std::max(inner.rows, 0)), &lines,
                           &count);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int row = inner.row + static_cast<int>(i);
        unsigned a = attr;
        if (lines[i].selected) a |= kReverse;
        if (focused && view.top + i == view.caret) a |= kUnderline;
        // A highlighted line is filled across the whole width, not only under its text.
        if (a != attr) canvas.fill(Rect{row, inner.col, 1, inner.cols}, L' ', a);
        canvas.text(row, inner.col, codec.from_gbk(lines[i].text), a, inner);
    }
    if (!border) return;
    scroll_bar(canvas, inner.row, inner.rows, c.cells.right() - 1, view.top,
               static_cast<size_t>(inner.rows), count, attr);
    if (count > 0) {
        // With top 0, 5 rows and 12 lines this shows " 1-5/12 ", ending two cells before the right
        // edge; it is left out if it would reach the left edge.
        const size_t last = std::min(count, view.top + static_cast<size_t>(inner.rows));
        const std::wstring where = L" " + std::to_wstring(view.top + 1) + L"-" +
                                   std::to_wstring(last) + L"/" + std::to_wstring(count) + L" ";
        const int col = c.cells.right() - 2 - text_width(where);
        if (col > c.cells.col) canvas.text(c.cells.bottom() - 1, col, where, attr);
    }
}

// The frame, the title bar on its top edge and the close box.
void paint_frame(Canvas &canvas, const WindowView &w, bool active) {
    // Clears the whole frame so the windows behind do not show through.
    canvas.fill(w.frame, L' ', kPlain);
    canvas.frame(w.frame, false, kPlain);
    if (w.kind == WindowKind::Menu) return;
    Rect bar{w.frame.row, w.frame.col + 1, 1, w.frame.cols - 2};
    // Four cells fewer keep the title clear of the close box and the gap before it.
    if (w.has_close_box()) bar.cols -= 4;
    if (active) canvas.fill(bar, L' ', kReverse);
    canvas.text(bar.row, bar.col + 1, w.title, active ? kReverse | kBold : kBold, bar);
    if (w.has_close_box()) {
        const Rect box = close_box(w.frame);
        canvas.text(box.row, box.col, L"[X]", kPlain);
    }
}

HWND focus_in(const WindowView &w) {
    const HWND f = display::focus_of(w.thread_id);
    // A focus on any window that is not one of this window's controls counts as none.
    return w.control(f) ? f : nullptr;
}

void paint_dialog(Canvas &canvas, const WindowView &w, bool active, EditScrolls &edits,
                  FrameResult &out, TextCodec &codec) {
    paint_frame(canvas, w, active);
    const Rect client{w.frame.row + 1, w.frame.col + 1, w.frame.rows - 2, w.frame.cols - 2};
    const HWND focus = active ? focus_in(w) : nullptr;
    const ControlView *fc = w.control(focus);
    // While any button holds the focus, no button is marked as the default.
    const bool button_focused = fc && fc->kind == ControlKind::Button;
    for (const ControlView &c : w.controls) {
        const bool focused = c.hwnd == focus;
        switch (c.kind) {
        case ControlKind::Static: paint_static(canvas, c, client); break;
        case ControlKind::Button:
            paint_button(canvas, c, focused, active && !button_focused && is_default_button(c));
            break;
        // edits[c.hwnd] makes a fresh scroll the first time an edit shows.
        case ControlKind::Edit: paint_edit(canvas, c, focused, edits[c.hwnd], out, codec); break;
        case ControlKind::List: paint_list(canvas, c, focused, out, codec); break;
        case ControlKind::Other: break;
        }
    }
    // The dimming comes after the controls, so they dim with the frame.
    if (!w.enabled) canvas.add_attr(w.frame, kDim);
}

void paint_message_box(Canvas &canvas, const WindowView &w, bool active) {
    paint_frame(canvas, w, active);
    const Rect inner{w.frame.row + 1, w.frame.col + 1, w.frame.rows - 2, w.frame.cols - 2};
    for (size_t i = 0; i < w.text_lines.size(); ++i)
        canvas.text(w.text_row + static_cast<int>(i), w.text_col, w.text_lines[i], kPlain, inner);
    const HWND focus = active ? focus_in(w) : nullptr;
    // Message box buttons are never drawn as the default; only the focus marks one.
    for (const ControlView &c : w.controls) paint_button(canvas, c, c.hwnd == focus, false);
    if (!w.enabled) canvas.add_attr(w.frame, kDim);
}

void paint_menu(Canvas &canvas, const WindowView &w) {
    paint_frame(canvas, w, false);
    for (size_t i = 0; i < w.menu_texts.size(); ++i) {
        const Rect line{w.frame.row + 1 + static_cast<int>(i), w.frame.col + 1, 1,
                        w.frame.cols - 2};
        const unsigned a = i == w.menu_highlighted ? kReverse : kPlain;
        canvas.fill(line, L' ', a);
        canvas.text(line.row, line.col + 1, w.menu_texts[i], a, line);
    }
}

// The keys the active window takes, in the user interface's language.
std::wstring hint_for(const Scene &scene, HWND active, TextCodec &codec) {
    display::OwnText hint = display::OwnText::WindowHint;
    const WindowView *a = scene.find(active);
    // An open menu's hint wins over the active window's.
    if (scene.open_menu())
        hint = display::OwnText::MenuHint;
    else if (a && a->kind == WindowKind::MessageBox)
        hint = display::OwnText::MessageBoxHint;
    return codec.from_gbk(display::own_text(hint));
}

}  // namespace

Rect inner_rect(const ControlView &c) {
    if (!(c.style & WS_BORDER)) return c.cells;
    return Rect{c.cells.row + 1, c.cells.col + 1, c.cells.rows - 2, c.cells.cols - 2};
}

size_t edit_offset_at(const std::string &text, const EditScroll &scroll, int row, int col,
                      TextCodec &codec) {
    const std::vector<LineRange> lines = split_lines(text);
    // Rows above the inner area count as its first row and columns left of it as column 0; a row
    // past the last line gives the end of the text.
    if (row < 0) row = 0;
    const size_t line = scroll.top + static_cast<size_t>(row);
    if (line >= lines.size()) return text.size();
    const int target = scroll.left + std::max(col, 0);
    int at = 0;
    // Returns the first character whose right edge passes the target, which is the one covering
    // that cell: in "a中b" at column 2, 'a' ends at 1 and 中 at 3, so the offset of 中, 1.
    for (size_t i = lines[line].begin; i < lines[line].end;) {
        const size_t n = gbk_char_length(text, i, lines[line].end);
        at += text_width(codec.from_gbk(text.substr(i, n)));
        if (at > target) return i;
        i += n;
    }
    return lines[line].end;
}

FrameResult paint(const Scene &scene, const FrameInput &in, EditScrolls &edits, TextCodec &codec,
                  Canvas &canvas) {
    FrameResult out;
    if (scene.too_small) {
        // The notice in the middle, as much of it as there are rows for.
        const std::vector<std::wstring> lines = too_small_notice(scene.rows, scene.cols, codec);
        const int n = static_cast<int>(lines.size());
        // Each line is centred across the screen, and lines past the last row are dropped; no
        // window, hint or cursor shows.
        const int top = std::max(0, (scene.rows - n) / 2);
        for (int i = 0; i < n && top + i < scene.rows; ++i) {
            const std::wstring &l = lines[static_cast<size_t>(i)];
            canvas.text(top + i, std::max(0, (scene.cols - text_width(l)) / 2), l, kBold);
        }
        return out;
    }
    for (const WindowView &w : scene.windows) {
        const bool active = w.hwnd == in.active;
        // A caret that a window in front covers does not show.
        if (out.cursor_on && w.frame.contains(out.cursor_row, out.cursor_col))
            out.cursor_on = false;
        switch (w.kind) {
        case WindowKind::Dialog: paint_dialog(canvas, w, active, edits, out, codec); break;
        case WindowKind::MessageBox: paint_message_box(canvas, w, active); break;
        case WindowKind::Menu: paint_menu(canvas, w); break;
        }
    }
    // The hint takes the last row, which window_area keeps out of the windows' area.
    canvas.text(scene.rows - 1, 0, hint_for(scene, in.active, codec), kDim);
    return out;
}

}  // namespace terminal
}  // namespace compat
