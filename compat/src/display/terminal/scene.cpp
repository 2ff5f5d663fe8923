#include "display/terminal/scene.h"

#include <compat_seams.h>
#include <strings.h>

#include <algorithm>

#include "display/terminal/painter.h"

namespace compat {
namespace terminal {

namespace {

ControlKind kind_of(const std::string &cls) {
    if (strcasecmp(cls.c_str(), "Static") == 0) return ControlKind::Static;
    if (strcasecmp(cls.c_str(), "Button") == 0) return ControlKind::Button;
    if (strcasecmp(cls.c_str(), "Edit") == 0) return ControlKind::Edit;
    if (strcasecmp(cls.c_str(), "ListBox") == 0) return ControlKind::List;
    return ControlKind::Other;
}

// A button's or a label's text as Win32 draws it: "&" marks the next
// character as the mnemonic, which a terminal cannot underline, so the
// mark is left out; "&&" is a plain "&". A label styled SS_NOPREFIX shows
// its text as it is.
std::wstring shown_label(const std::wstring &text) {
    std::wstring shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&') {
            if (++i == text.size()) break;
        }
        shown += text[i];
    }
    return shown;
}

std::wstring control_text(ControlKind kind, DWORD style, const std::wstring &text) {
    const bool prefixed =
        kind == ControlKind::Button || (kind == ControlKind::Static && !(style & SS_NOPREFIX));
    return prefixed ? shown_label(text) : text;
}

// Button labels in the order the box made them, and its text.
void read_message_box(const display::WindowSnapshot &box, const Rect &area, TextCodec &codec,
                      WindowView *v) {
    std::wstring text;
    std::vector<std::wstring> labels;
    std::vector<ControlView> buttons;
    for (HWND h : box.children) {
        display::WindowSnapshot c;
        if (!display::snapshot(h, &c)) continue;
        if (c.id == COMPAT_MESSAGE_BOX_TEXT_ID) {
            text = codec.from_gbk(c.text);
            continue;
        }
        ControlView b;
        b.hwnd = h;
        b.kind = ControlKind::Button;
        b.id = c.id;
        b.style = c.style;
        b.text = shown_label(codec.from_gbk(c.text));
        b.enabled = v->enabled && !(c.style & WS_DISABLED);
        labels.push_back(b.text);
        buttons.push_back(b);
    }
    const UINT icon = v->box_style & MB_ICONMASK;
    const wchar_t *mark = icon == MB_ICONERROR || icon == MB_ICONWARNING ? L"(!) "
                          : icon == MB_ICONINFORMATION                   ? L"(i) "
                          : icon == MB_ICONQUESTION                      ? L"(?) "
                                                                         : L"";
    MessageBoxGeometry g = place_message_box(v->title, mark + text, labels, area);
    v->frame = g.frame;
    v->text_lines = g.lines;
    v->text_row = g.text_row;
    v->text_col = g.text_col;
    for (size_t i = 0; i < buttons.size() && i < g.buttons.size(); ++i)
        buttons[i].cells = g.buttons[i];
    v->controls = buttons;
}

void read_dialog(const display::WindowSnapshot &dlg, const Rect &area, TextCodec &codec,
                 WindowView *v) {
    const DialogGeometry g =
        place_dialog(dlg.rect.right - dlg.rect.left, dlg.rect.bottom - dlg.rect.top, area);
    v->frame = g.frame;
    v->geometry = g;
    v->origin = POINT{dlg.rect.left, dlg.rect.top};
    for (HWND h : dlg.children) {
        display::WindowSnapshot c;
        if (!display::snapshot(h, &c) || !(c.style & WS_VISIBLE)) continue;
        ControlView cv;
        cv.hwnd = h;
        cv.kind = kind_of(c.class_name);
        cv.id = c.id;
        cv.style = c.style;
        cv.text = control_text(cv.kind, c.style, codec.from_gbk(c.text));
        cv.cells = place_control(g, c.rect);
        cv.units = c.rect;
        cv.enabled = v->enabled && !(c.style & WS_DISABLED);
        v->controls.push_back(cv);
    }
}

// Where the keyboard is in a window: the focused control's caret line for
// a list, else just inside the control's top left corner.
bool keyboard_point(const Scene &scene, HWND owner, int *row, int *col) {
    const WindowView *w = scene.find(owner);
    if (!w) return false;
    const ControlView *c = w->control(display::focus_of(w->thread_id));
    if (!c) {
        *row = w->frame.row + 1;
        *col = w->frame.col + 2;
        return true;
    }
    *row = c->cells.row + 1;
    *col = c->cells.col + 2;
    display::ListView view;
    if (c->kind == ControlKind::List && display::read_list_view(c->hwnd, &view) &&
        view.caret >= view.top)
        *row = c->cells.row + 2 +
               static_cast<int>(std::min<size_t>(view.caret - view.top, c->cells.rows - 2));
    return true;
}

void read_menu_window(const Scene &scene, const display::WindowSnapshot &snap, const Rect &area,
                      TextCodec &codec, WindowView *v) {
    for (const display::MenuLine &l : v->menu) {
        std::wstring shown;
        for (wchar_t c : codec.from_gbk(l.text))
            if (c && c != L'&') shown += c;  // the mnemonic marks are not shown
        if (l.popup) shown += L" >";
        v->menu_texts.push_back(shown);
    }
    int row = snap.rect.top, col = snap.rect.left;
    const WindowView *owner = scene.find(snap.owner);
    if (v->menu_asked.x == -1 && v->menu_asked.y == -1) {
        if (!keyboard_point(scene, snap.owner, &row, &col)) row = col = 0;
    } else if (owner) {
        owner->screen_cell(v->menu_asked, &row, &col);
    }
    v->frame = place_menu(row, col, v->menu_texts, area);
}

// The visible top-level windows by the layer each shows in.
struct Layers {
    std::vector<WindowView> dialogs, boxes, menus;
    std::vector<display::WindowSnapshot> menu_snaps;  // one per menu, to place it by
};

// A screen too small shows none of the windows, but they are there all the
// same, laid out as on the smallest screen that shows them: keys go to them
// as at full size (Esc still cancels or ends the program).
Rect layout_area(const Scene &scene) {
    return scene.too_small ? window_area(kMinRows, kMinCols) : window_area(scene.rows, scene.cols);
}

WindowView top_level_view(HWND h, const display::WindowSnapshot &s, TextCodec &codec) {
    WindowView v;
    v.hwnd = h;
    v.thread_id = s.thread_id;
    v.style = s.style;
    v.owner = s.owner;
    v.title = codec.from_gbk(s.text);
    v.enabled = !(s.style & WS_DISABLED);
    v.takes_input = display::takes_input(h) == display::Input::Taken;
    return v;
}

// Reads a visible top-level window as a menu, a message box or a dialog
// into its layer; a window this display cannot show is left out.
void add_window(HWND h, const Rect &area, TextCodec &codec, Layers *layers) {
    display::WindowSnapshot s;
    if (!display::snapshot(h, &s) || !(s.style & WS_VISIBLE)) return;
    WindowView v = top_level_view(h, s, codec);
    if (s.class_name == "#32768" &&
        display::read_menu(h, &v.menu, &v.menu_asked, &v.menu_highlighted)) {
        v.kind = WindowKind::Menu;
        layers->menus.push_back(v);
        layers->menu_snaps.push_back(s);
        return;
    }
    v.box_style = CompatGetMessageBoxStyle(h);
    if (v.box_style != COMPAT_NO_MESSAGE_BOX) {
        v.kind = WindowKind::MessageBox;
        read_message_box(s, area, codec, &v);
        layers->boxes.push_back(v);
        return;
    }
    // A window this display cannot show, or a message box caught between
    // showing and being complete.
    if (s.class_name != "#32770" || s.rect.right <= s.rect.left) return;
    read_dialog(s, area, codec, &v);
    layers->dialogs.push_back(v);
}

// Dialogs in the order they were made, then message boxes, which show on
// top of everything, then the open menu, placed once the windows whose
// focus it may open at are in the scene.
void stack_layers(Layers &layers, const Rect &area, TextCodec &codec, Scene *scene) {
    scene->windows = layers.dialogs;
    scene->windows.insert(scene->windows.end(), layers.boxes.begin(), layers.boxes.end());
    for (size_t i = 0; i < layers.menus.size(); ++i) {
        read_menu_window(*scene, layers.menu_snaps[i], area, codec, &layers.menus[i]);
        scene->windows.push_back(layers.menus[i]);
    }
}

}  // namespace

const ControlView *WindowView::control(HWND h) const {
    if (!h) return nullptr;
    for (const ControlView &c : controls)
        if (c.hwnd == h) return &c;
    return nullptr;
}

namespace {

LONG floor_div(LONG a, LONG b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

// A list's lines are a row each here whatever the dialog's scale, and a
// cell each on the layer's screen, so a point in a list maps by its lines
// and its border: a row a line, a column a cell, from the first line shown.
POINT list_border(const ControlView &c) {
    return (c.style & WS_BORDER) ? POINT{display::kCellWidth, display::kCellHeight} : POINT{0, 0};
}

bool in_units(const RECT &r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

POINT WindowView::screen_point(int row, int col) const {
    if (kind != WindowKind::Dialog) return POINT{col, row};
    const ControlView *c = control_at(row, col);
    if (!c || c->kind != ControlKind::List) return cell_to_units(geometry, origin, row, col);
    const Rect inner = inner_rect(*c);
    const POINT border = list_border(*c);
    return POINT{origin.x + c->units.left + border.x + (col - inner.col) * display::kCellWidth,
                 origin.y + c->units.top + border.y + (row - inner.row) * display::kCellHeight};
}

void WindowView::screen_cell(POINT at, int *row, int *col) const {
    if (kind != WindowKind::Dialog) {
        *row = at.y;
        *col = at.x;
        return;
    }
    const POINT p{at.x - origin.x, at.y - origin.y};
    for (const ControlView &c : controls) {
        if (c.kind != ControlKind::List || !in_units(c.units, p)) continue;
        const Rect inner = inner_rect(c);
        const POINT border = list_border(c);
        *row = inner.row + floor_div(p.y - c.units.top - border.y, display::kCellHeight);
        *col = inner.col + floor_div(p.x - c.units.left - border.x, display::kCellWidth);
        *row = std::clamp(*row, c.cells.row, c.cells.bottom() - 1);
        *col = std::clamp(*col, c.cells.col, c.cells.right() - 1);
        return;
    }
    units_to_cell(geometry, origin, at, row, col);
}

const ControlView *WindowView::control_at(int row, int col) const {
    for (auto it = controls.rbegin(); it != controls.rend(); ++it)
        if (it->cells.contains(row, col)) return &*it;
    return nullptr;
}

const WindowView *Scene::find(HWND h) const {
    for (const WindowView &w : windows)
        if (w.hwnd == h) return &w;
    return nullptr;
}

const WindowView *Scene::window_at(int row, int col) const {
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (it->frame.contains(row, col)) return &*it;
    return nullptr;
}

const WindowView *Scene::open_menu() const {
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (it->kind == WindowKind::Menu) return &*it;
    return nullptr;
}

const WindowView *Scene::window_of(HWND h) const {
    for (const WindowView &w : windows)
        if (w.hwnd == h || w.control(h)) return &w;
    return nullptr;
}

Scene build_scene(int rows, int cols, TextCodec &codec) {
    Scene scene;
    scene.rows = rows;
    scene.cols = cols;
    scene.too_small = screen_too_small(rows, cols);
    const Rect area = layout_area(scene);
    Layers layers;
    for (HWND h : display::windows_under(nullptr)) add_window(h, area, codec, &layers);
    stack_layers(layers, area, codec, &scene);
    return scene;
}

}  // namespace terminal
}  // namespace compat
