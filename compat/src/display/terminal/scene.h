// What is on the screen right now: the visible top-level windows, back to
// front, each with its frame in cells and its controls, read from the
// layer's core through the display seam. Built afresh for every frame and
// kept until the next one, so input finds what the person sees.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "display/display.h"
#include "display/terminal/canvas.h"
#include "display/terminal/codec.h"
#include "display/terminal/layout.h"

namespace compat {
namespace terminal {

enum class ControlKind { Static, Button, Edit, List, Other };

struct ControlView {
    HWND hwnd = nullptr;
    ControlKind kind = ControlKind::Other;
    LONG_PTR id = 0;
    DWORD style = 0;
    std::wstring text;
    Rect cells;
    RECT units{};         // its rect in dialog units, in the window's client area
    bool enabled = true;  // the control and its window
};

enum class WindowKind { Dialog, MessageBox, Menu };

struct WindowView {
    HWND hwnd = nullptr;
    WindowKind kind = WindowKind::Dialog;
    DWORD thread_id = 0;
    DWORD style = 0;
    HWND owner = nullptr;
    std::wstring title;
    Rect frame;
    // A dialog: how it is laid out, and where its client area is on the
    // layer's screen (units_to_cell).
    DialogGeometry geometry;
    POINT origin{};
    bool enabled = true;                // drawn dim when not
    bool takes_input = false;           // display::takes_input, as the scene was read
    std::vector<ControlView> controls;  // a message box: its buttons
    // A message box.
    UINT box_style = 0;
    std::vector<std::wstring> text_lines;
    int text_row = 0, text_col = 0;
    // A pop-up menu.
    std::vector<display::MenuLine> menu;
    POINT menu_asked{};  // the point TrackPopupMenu was given
    size_t menu_highlighted = display::kNoMenuLine;
    std::vector<std::wstring> menu_texts;

    bool has_close_box() const { return kind != WindowKind::Menu && (style & WS_SYSMENU); }
    // Whether the person can work in it, so that it takes the keys: a
    // window that takes input, but not a pop-up menu, which this display
    // gives its keys to while it is open whichever window is active.
    bool can_be_active() const { return takes_input && kind != WindowKind::Menu; }
    const ControlView *control(HWND h) const;
    // The layer's screen point a cell of the window stands for (dialog
    // units for a dialog; the cell itself, (col, row), for any other
    // window), and the cell that shows a point: screen_cell of a cell's
    // screen_point is that cell again.
    POINT screen_point(int row, int col) const;
    void screen_cell(POINT at, int *row, int *col) const;
    // The control under the cell, or null.
    const ControlView *control_at(int row, int col) const;
};

struct Scene {
    int rows = 0, cols = 0;
    bool too_small = false;           // only a notice is shown; the windows still take keys
    std::vector<WindowView> windows;  // back to front

    const WindowView *find(HWND h) const;
    const WindowView *window_at(int row, int col) const;  // the frontmost there
    const WindowView *open_menu() const;
    // The window a control or window belongs to, if shown.
    const WindowView *window_of(HWND h) const;
};

// Reads the screen's windows. A pop-up menu opens at the cell that shows
// the point it was asked for (its owner's screen_point); asked for at
// (-1, -1) it opens where the keyboard is: under the caret line of a
// focused list, below the corner of any other focused control.
Scene build_scene(int rows, int cols, TextCodec &codec);

}  // namespace terminal
}  // namespace compat
