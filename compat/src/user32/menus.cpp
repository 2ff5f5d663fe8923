// Menus: trees loaded from menu templates, named by HMENU tokens, and the
// pop-up that TrackPopupMenu shows as a "#32768" window. A display back end
// reads the pop-up's lines with display::read_menu and posts
// display::kMenuChoose to it (see display.h).
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/handle_registry.h"
#include "core/mutex.h"
#include "core/out_of_memory.h"
#include "display/display.h"
#include "resources/resource_file.h"
#include "user32/dialog.h"
#include "user32/modal_loop.h"
#include "user32/window.h"

namespace compat {

namespace {

struct Menu {
    std::vector<res::MenuItem> items;  // this level; popups' items live in their own Menu
    std::vector<HMENU> submenus;       // per item: its popup, or null
};

// Guards the table of menus; a menu's items never change once it is made.
Mutex menu_mutex{"menu_mutex"};
HandleRegistry<HMENU, std::shared_ptr<Menu>> menus GUARDED_BY(menu_mutex){0x50000, 2};

void remove_menu(HMENU h) REQUIRES(menu_mutex) {
    std::optional<std::shared_ptr<Menu>> m = menus.take(h);
    if (!m) return;
    for (HMENU sub : (*m)->submenus)
        if (sub) remove_menu(sub);
}

// When memory runs out on the way, the menus registered so far go again
// and std::bad_alloc goes on to the caller.
HMENU add_menu(const std::vector<res::MenuItem> &items) REQUIRES(menu_mutex) {
    auto m = std::make_shared<Menu>();
    HMENU h = menus.add(m);
    try {
        for (const res::MenuItem &item : items) {
            res::MenuItem flat = item;
            flat.children.clear();
            m->items.push_back(flat);
            m->submenus.push_back(nullptr);
            if (item.flags & MF_POPUP) m->submenus.back() = add_menu(item.children);
        }
    } catch (const std::bad_alloc &) {
        remove_menu(h);
        throw;
    }
    return h;
}

std::shared_ptr<Menu> find_menu(HMENU h) {
    MutexLock lock(menu_mutex);
    return menus.lookup(h);
}

// The pop-up window: its lines, its highlighted line, and what happened to
// it. It opens with no line highlighted, as Win32's does; its keys come
// from its loop (PopupLoop), whichever window of the thread they were
// posted to.
struct PopupState final : Control {
    std::vector<display::MenuLine> lines;  // fixed before the window is made
    POINT asked{};                         // the point TrackPopupMenu was given
    HWND owner = nullptr;                  // told of the highlight (WM_MENUSELECT)
    HMENU menu = nullptr;
    // The pop-up's thread changes it; back ends read it (display::read_menu).
    std::atomic<size_t> highlighted{display::kNoMenuLine};
    // The pop-up's thread only (debug builds check its procedure's).
    bool done = false;
    UINT chosen = 0;

    // A line beyond the lines (kNoMenuLine among them) closes the menu
    // unchosen, as a line that opens a submenu does.
    void choose(size_t line) {
        done = true;
        if (line < lines.size() && !lines[line].popup) chosen = lines[line].id;
    }

    // The owner hears of each line that becomes highlighted, as Win32
    // tells it; a key that leaves the highlight where it was says nothing.
    void highlight(HWND popup, size_t line) {
        if (line == highlighted.load()) return;
        highlighted.store(line);
        const display::MenuLine &l = lines[line];
        const UINT flags = MF_HILITE | (l.popup ? MF_POPUP : 0);
        SendMessageA(owner, WM_MENUSELECT,
                     MAKEWPARAM(l.popup ? static_cast<UINT>(line) : l.id, flags),
                     reinterpret_cast<LPARAM>(menu));
        display::changed(popup, display::Change::Content);
    }

    // Win32's keys of a pop-up menu: Down and Up move the highlight round
    // the lines (from none, to the first and to the last), Home and End go
    // to the first and the last, Enter and Space choose the highlighted
    // line (by the character they type, as Win32 does) and with none close
    // the menu, Esc and F10 close it; other keys do nothing here.
    void key(HWND popup, const MSG &m) {
        const size_t n = lines.size();
        const size_t at = highlighted.load();
        const bool none = at >= n;
        if (m.message == WM_CHAR) {
            if (m.wParam == '\r' || m.wParam == ' ') choose(at);
            return;
        }
        if (m.message != WM_KEYDOWN) return;
        switch (m.wParam) {
        case VK_DOWN:
            if (n) highlight(popup, none || at + 1 == n ? 0 : at + 1);
            break;
        case VK_UP:
            if (n) highlight(popup, none || at == 0 ? n - 1 : at - 1);
            break;
        case VK_HOME:
            if (n) highlight(popup, 0);
            break;
        case VK_END:
            if (n) highlight(popup, n - 1);
            break;
        case VK_ESCAPE:
        case VK_F10: done = true; break;
        default: TranslateMessage(&m); break;
        }
    }

    LRESULT handle(Window &w, UINT msg, WPARAM wp, LPARAM lp) override {
        QV_ASSERT_OWNER(*w.thread);
        if (msg == display::kMenuChoose) {
            choose(wp);
            return 0;
        }
        return def_window_proc(w, msg, wp, lp);
    }
};

bool is_click(UINT msg) {
    return msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_LBUTTONUP ||
           msg == WM_RBUTTONUP;
}

// The pop-up's loop: the menu takes the thread's keys, and a click in
// another window cancels it. It drops nothing before the hooks, even input
// for a window that takes none (a click there cancels the menu too), and
// dispatches untranslated.
class PopupLoop final : public ModalFilter {
public:
    PopupLoop(HWND popup, PopupState *state)
        : ModalFilter(MSGF_MENU), popup_(popup), state_(state) {}
    bool ended() const override { return state_->done; }
    bool drops(const MSG &) const override { return false; }
    bool uses(MSG &m) override {
        if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) {
            state_->key(popup_, m);
            return true;
        }
        if (m.hwnd == popup_ || !is_click(m.message)) return false;
        state_->done = true;
        return true;
    }
    void deliver(MSG &m) override { DispatchMessageA(&m); }

private:
    const HWND popup_;
    PopupState *const state_;
};

}  // namespace

namespace display {

bool read_menu(HWND popup, std::vector<MenuLine> *lines, POINT *asked, size_t *highlighted) {
    auto w = find_window(popup);
    auto *state = w ? dynamic_cast<PopupState *>(w->control.get()) : nullptr;
    if (!state || !lines) return false;
    *lines = state->lines;
    if (asked) *asked = state->asked;
    if (highlighted) *highlighted = state->highlighted.load();
    return true;
}

}  // namespace display

}  // namespace compat

using namespace compat;

HMENU WINAPI LoadMenuA(HINSTANCE, LPCSTR name) {
    return or_out_of_memory<HMENU>(nullptr, ERROR_NOT_ENOUGH_MEMORY, [&]() -> HMENU {
        const res::Entry *e = res::find_resource(res::kTypeMenu, name);
        std::vector<res::MenuItem> items;
        if (!e || !res::parse_menu(e->data, e->size, items)) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        MutexLock lock(menu_mutex);
        return add_menu(items);
    });
}

HMENU WINAPI GetSubMenu(HMENU menu, int pos) {
    auto m = find_menu(menu);
    if (!m || pos < 0 || static_cast<size_t>(pos) >= m->submenus.size()) return nullptr;
    return m->submenus[static_cast<size_t>(pos)];
}

BOOL WINAPI DestroyMenu(HMENU menu) {
    MutexLock lock(menu_mutex);
    if (!menus.contains(menu)) return FALSE;
    remove_menu(menu);
    return TRUE;
}

int WINAPI GetMenuItemCount(HMENU menu) {
    auto m = find_menu(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT WINAPI GetMenuItemID(HMENU menu, int pos) {
    auto m = find_menu(menu);
    if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return 0xFFFFFFFFu;
    if (m->submenus[static_cast<size_t>(pos)]) return 0xFFFFFFFFu;
    return m->items[static_cast<size_t>(pos)].id;
}

int WINAPI GetMenuStringA(HMENU menu, UINT item, LPSTR out, int size, UINT flags) {
    auto m = find_menu(menu);
    if (!m) return 0;
    const res::MenuItem *found = nullptr;
    for (size_t i = 0; i < m->items.size() && !found; ++i) {
        bool hit =
            (flags & MF_BYPOSITION) ? i == item : (!m->submenus[i] && m->items[i].id == item);
        if (hit) found = &m->items[i];
    }
    if (!found) return 0;
    int n = static_cast<int>(found->text.size());
    if (!out || size <= 0) return n;
    if (n > size - 1) n = size - 1;
    found->text.copy(out, static_cast<size_t>(n));
    out[n] = '\0';
    return n;
}

namespace compat {
namespace {

BOOL track_popup(HMENU menu, const Menu &m, UINT flags, int x, int y, HWND owner) {
    auto owned = std::make_unique<PopupState>();
    PopupState *state = owned.get();
    state->owner = owner;
    state->menu = menu;
    for (size_t i = 0; i < m.items.size(); ++i)
        state->lines.push_back({m.items[i].text, m.items[i].id, m.submenus[i] != nullptr});
    CREATESTRUCTA cs{};
    cs.hwndParent = owner;
    cs.style = static_cast<LONG>(WS_POPUP | WS_VISIBLE);
    cs.lpszClass = "#32768";
    // A menu is kept on the screen, as Win32 keeps it: the keyboard's
    // (-1, -1) opens it at the screen's corner.
    state->asked = POINT{x, y};
    cs.x = x < 0 ? 0 : x;
    cs.y = y < 0 ? 0 : y;
    HWND popup = create_window(cs, find_class("#32768"), std::move(owned));
    if (!popup) return FALSE;
    std::shared_ptr<Window> held = find_window(popup);
    PopupLoop loop(popup, state);
    run_modal_loop(popup, loop);
    const UINT chosen = state->chosen;
    if (IsWindow(popup)) DestroyWindow(popup);
    // The owner hears that the menu is closed, as Win32 tells it.
    if (IsWindow(owner)) SendMessageA(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    if (!chosen) return FALSE;
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    PostMessageA(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return TRUE;
}

}  // namespace
}  // namespace compat

BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT *) {
    auto m = find_menu(menu);
    if (!m || !IsWindow(owner)) return FALSE;
    return or_out_of_memory(FALSE, ERROR_NOT_ENOUGH_MEMORY,
                            [&] { return track_popup(menu, *m, flags, x, y, owner); });
}
