/*
 * Turns dialog units and text into terminal cells. A dialog is scaled to fit the area and centred,
 * and its controls and points map through that same scale both ways. Message boxes, menus and
 * wrapped text get their rects from the cell widths of their characters.
 */
#include "display/terminal/layout.h"

#include <algorithm>
#include <cmath>

#include "display/terminal/codec.h"

namespace compat {
namespace terminal {

namespace {

// Rounds to the nearest cell, halves up: 10 units at 0.25 is 2.5, so 3 cells.
int cells(double units, double scale) { return static_cast<int>(std::floor(units * scale + 0.5)); }

Rect centred(int rows, int cols, const Rect &area) {
    rows = std::min(rows, area.rows);
    cols = std::min(cols, area.cols);
    // A size bigger than the area is cut to it, and an odd spare cell goes right or down: 30
    // columns in 81 start 25 in.
    return Rect{area.row + (area.rows - rows) / 2, area.col + (area.cols - cols) / 2, rows, cols};
}

}  // namespace

bool screen_too_small(int rows, int cols) { return rows < kMinRows || cols < kMinCols; }

Rect window_area(int rows, int cols) { return Rect{0, 0, rows - 1, cols}; }

DialogGeometry place_dialog(int cx_du, int cy_du, const Rect &area) {
    DialogGeometry g;
    // At least one unit each way, so the divisions below never divide by zero.
    const double cx = std::max(cx_du, 1), cy = std::max(cy_du, 1);
    // The frame takes one row above (the title bar) and below, one column
    // each side.
    if (cells(cx, g.kx) + 2 > area.cols) g.kx = (area.cols - 2) / cx;
    // Each axis shrinks on its own: 400 units wide at 0.25 need 100 + 2 columns, more than 80, so
    // kx becomes 78/400 and the client gets 78.
    if (cells(cy, g.ky) + 2 > area.rows) g.ky = (area.rows - 2) / cy;
    const int client_cols = std::max(cells(cx, g.kx), 1);
    const int client_rows = std::max(cells(cy, g.ky), 1);
    g.frame = centred(client_rows + 2, client_cols + 2, area);
    // If centred cut the frame to the area, the client shrinks with it.
    g.client = Rect{g.frame.row + 1, g.frame.col + 1, g.frame.rows - 2, g.frame.cols - 2};
    return g;
}

Rect place_control(const DialogGeometry &g, const RECT &du) {
    // Each edge rounds on its own, so edges shared in units stay shared in cells, and a control
    // never gets less than one cell each way.
    const int left = cells(du.left, g.kx), right = cells(du.right, g.kx);
    const int top = cells(du.top, g.ky), bottom = cells(du.bottom, g.ky);
    return Rect{g.client.row + top, g.client.col + left, std::max(bottom - top, 1),
                std::max(right - left, 1)};
}

void units_to_cell(const DialogGeometry &g, POINT origin, POINT units, int *row, int *col) {
    *row = g.client.row + cells(units.y - origin.y, g.ky);
    *col = g.client.col + cells(units.x - origin.x, g.kx);
}

// A cell is at least a dialog unit each way (the scale shrinks only), so
// the nearest unit maps back to the cell it came from.
POINT cell_to_units(const DialogGeometry &g, POINT origin, int row, int col) {
    // At kx 0.25 a cell 3 columns into the client gives 12 units, and cells(12, 0.25) gives 3
    // back.
    return POINT{origin.x + static_cast<LONG>(std::lround((col - g.client.col) / g.kx)),
                 origin.y + static_cast<LONG>(std::lround((row - g.client.row) / g.ky))};
}

Rect close_box(const Rect &frame) { return Rect{frame.row, frame.right() - 4, 1, 3}; }

int button_width(const std::wstring &label) { return text_width(label) + 4; }

namespace {

// Where a full line may break, at the latest, before the character next
// would go after it: the length of the part that stays (0: nowhere).
size_t break_point(const std::wstring &line, wchar_t next) {
    // j is how many characters stay. After a space, j must be at least 2, so the kept part is
    // never that space alone; a wide character on either side allows a break with no space. At the
    // line's end, the character on the right is next.
    for (size_t j = line.size(); j >= 1; --j) {
        const wchar_t before = line[j - 1];
        const wchar_t after = j < line.size() ? line[j] : next;
        if (before == L' ' ? j >= 2 : cell_width(before) == 2 || cell_width(after) == 2) return j;
    }
    return 0;
}

}  // namespace

std::vector<std::wstring> wrap_text(const std::wstring &text, int width) {
    std::vector<std::wstring> out;
    std::wstring line;
    int used = 0;
    for (wchar_t c : text) {
        if (c == L'\r') continue;
        if (c == L'\n') {
            out.push_back(line);
            line.clear();
            used = 0;
            continue;
        }
        const int w = cell_width(c);
        // A space that would overflow ends the line and is dropped: width 5, "ab cd ef" gives "ab
        // cd" and "ef".
        if (used + w > width && !line.empty() && c == L' ') {
            out.push_back(line);  // the space is the break
            line.clear();
            used = 0;
            continue;
        }
        // Repeats while the rest still overflows; keep is at least 1, so the line shrinks and the
        // loop ends. Width 5, "abc defg": at 'e', "abc d" breaks after its space, "abc" goes out
        // and "d" stays.
        while (used + w > width && !line.empty()) {
            size_t keep = break_point(line, c);
            if (keep == 0) keep = line.size();
            std::wstring head = line.substr(0, keep);
            if (head.size() > 1 && head.back() == L' ') head.pop_back();
            out.push_back(head);
            line.erase(0, keep);
            used = text_width(line);
        }
        line += c;
        used += w;
    }
    // The last line always goes out, so empty text gives one empty line.
    out.push_back(line);
    return out;
}

std::vector<std::wstring> too_small_notice(int rows, int cols) {
    const std::wstring say = L"Quorvane needs a terminal of at least " + std::to_wstring(kMinCols) +
                             L" x " + std::to_wstring(kMinRows) + L" (this one is " +
                             std::to_wstring(cols) + L" x " + std::to_wstring(rows) +
                             L").\nEsc: cancel/quit";
    return wrap_text(say, std::max(cols, 1));
}

// Rows: the title bar, a blank row, the text, a blank row, the buttons and
// the bottom edge. The text keeps two columns from each side.
MessageBoxGeometry place_message_box(const std::wstring &caption, const std::wstring &text,
                                     const std::vector<std::wstring> &labels, const Rect &area) {
    MessageBoxGeometry g;
    int buttons = 0;
    // Each button counts a two-cell gap after it, the last one's too, which the - 2 below takes
    // off again.
    for (const std::wstring &l : labels) buttons += button_width(l) + 2;
    const int max_text = std::max(area.cols - 8, 10);
    g.lines = wrap_text(text, max_text);
    int widest = 0;
    for (const std::wstring &l : g.lines) widest = std::max(widest, text_width(l));
    // The inside width is the widest of: the text with its margins, the buttons, the caption with
    // room for the close box, and 24.
    const int inner = std::max({widest + 4, buttons + 2, text_width(caption) + 10, 24});
    const int rows = static_cast<int>(g.lines.size()) + 5;
    g.frame = centred(rows, inner + 2, area);
    g.text_row = g.frame.row + 2;
    g.text_col = g.frame.col + 3;
    // The buttons are centred as a group: one "OK" is 6 cells and in a 26-wide frame starts 10 in.
    int col = g.frame.col + (g.frame.cols - (buttons - 2)) / 2;
    // bottom() - 1 is the bottom edge, so the buttons sit on the row above it.
    const int row = g.frame.bottom() - 2;
    for (const std::wstring &l : labels) {
        g.buttons.push_back(Rect{row, col, 1, button_width(l)});
        col += button_width(l) + 2;
    }
    return g;
}

Rect place_menu(int row, int col, const std::vector<std::wstring> &lines, const Rect &area) {
    int widest = 0;
    for (const std::wstring &l : lines) widest = std::max(widest, text_width(l));
    Rect r{row, col, static_cast<int>(lines.size()) + 2, widest + 4};
    r.rows = std::min(r.rows, area.rows);
    r.cols = std::min(r.cols, area.cols);
    // The size is already cut to the area, so after moving up or left and then not past the top or
    // left, the rect fits.
    if (r.bottom() > area.bottom()) r.row = area.bottom() - r.rows;
    if (r.right() > area.right()) r.col = area.right() - r.cols;
    r.row = std::max(r.row, area.row);
    r.col = std::max(r.col, area.col);
    return r;
}

}  // namespace terminal
}  // namespace compat
