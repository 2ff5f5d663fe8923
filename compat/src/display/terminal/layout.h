// Where windows go on the terminal. A dialog unit is a quarter of a cell
// wide and an eighth of a cell tall; a dialog whose frame does not fit the
// screen is scaled down (each way on its own) until it does. Windows are
// centred; the last row of the screen holds the key hints. Below 80 x 24
// the screen says it is too small instead, in lines that fit it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "display/terminal/canvas.h"

namespace compat {
namespace terminal {

constexpr int kMinRows = 24;
constexpr int kMinCols = 80;

bool screen_too_small(int rows, int cols);
// The rows and columns windows may use: all but the hint row.
Rect window_area(int rows, int cols);

// A dialog: its frame (title bar on the top edge, the close box in it),
// its client area inside, and the scale from dialog units to cells.
struct DialogGeometry {
    Rect frame;
    Rect client;
    double kx = 0.25, ky = 0.125;
};
DialogGeometry place_dialog(int cx_du, int cy_du, const Rect &area);
// A control's cells, from its rect in dialog units within the client area.
Rect place_control(const DialogGeometry &g, const RECT &du);

// The layer's screen is in dialog units, a dialog's client area at the
// dialog's rect (origin: its top left corner), while the terminal centres
// the dialog and scales it. A point of that screen maps to the cell that
// shows it, and a cell back to a point that maps to that very cell, so a
// right click's cell goes to the program as such a point and a menu opened
// there shows at the cell again.
void units_to_cell(const DialogGeometry &g, POINT origin, POINT units, int *row, int *col);
POINT cell_to_units(const DialogGeometry &g, POINT origin, int row, int col);

// The close box "[X]" on a frame's top edge.
Rect close_box(const Rect &frame);

// A message box: the frame, its text broken into lines that fit, where the
// text starts, and one rect per button label (in order).
struct MessageBoxGeometry {
    Rect frame;
    std::vector<std::wstring> lines;
    int text_row = 0, text_col = 0;
    std::vector<Rect> buttons;
};
MessageBoxGeometry place_message_box(const std::wstring &caption, const std::wstring &text,
                                     const std::vector<std::wstring> &labels, const Rect &area);
// The cells of a button label drawn as "[ label ]".
int button_width(const std::wstring &label);

// A pop-up menu with its top left corner at (row, col), moved inside the
// area when it would stick out.
Rect place_menu(int row, int col, const std::vector<std::wstring> &lines, const Rect &area);

// Breaks text (lines ended by LF, CR ignored) into lines of at most width
// cells, never inside a character: after the last space that fits (the
// space itself left out) or next to a wide character, where CJK text may
// break; a word longer than a line is broken where the line ends. A wide
// character wider than the line still gets a line of its own.
std::vector<std::wstring> wrap_text(const std::wstring &text, int width);

// The notice of a screen below 80 x 24, in lines that fit its width.
std::vector<std::wstring> too_small_notice(int rows, int cols);

}  // namespace terminal
}  // namespace compat
