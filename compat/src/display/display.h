// The display seam: what passes between the layer's window core and a
// display back end (the automation back end that tests drive, the terminal
// one for people). The core knows no screen; a back end knows no window
// internals beyond what this header gives it.
//
// Core to back end: after every change that a screen would show, the core
// calls Backend::window_changed(hwnd, change) and bumps the public change
// counter (CompatWindowChangeCount in compat_seams.h):
//   Created          the window exists with its class, text, style, parent
//                    and owner (after WM_CREATE has succeeded)
//   Destroyed        the window is gone: IsWindow is FALSE, snapshot fails
//   Text             its text changed
//   State            style, enabled or visible changed
//   Content          a control's own data changed (list lines, selection)
//   MessageBoxShown  a message box and its children are complete and its
//                    modal loop begins; CompatGetMessageBoxStyle answers
//   Focus            a thread's keyboard focus moved (hwnd: the new focus,
//                    or the old one when no window has it now)
//   Clipboard        the clipboard was emptied or given text and is closed
//                    again (hwnd: null); read_clipboard_text reads it
// The call comes on the thread that made the change, with no layer lock
// held, so it may read state through this header. It must return soon and
// must neither wait for a window's thread nor call a window procedure: a
// back end that draws notes what is dirty and draws on its own thread.
//
// Back end to core: a person's input comes through the calls under "a
// person's input" below (key, type_text, paste, click, ...). The
// core turns each into the messages a Win32 window gets for it and posts
// them to the window's thread, which carries them out when it next takes
// messages; it refuses input for a window that takes none (takes_input).
// So a back end only translates what it reads (terminal bytes, protocol
// lines) into these calls: it builds no message and never calls a window
// procedure.
//
// Reading state: snapshot(), read_list_box(), read_list_view(),
// read_edit(), read_menu(), focus_of() and read_clipboard_text() copy what
// a screen shows, from any thread, without involving the window's thread.
//
// A back end's own threads: waiting, waking and the clock (wait_for, wake,
// now_ms), whether a window's thread is idle, and a thread's end
// (on_thread_end) come through this header too, so a back end needs no
// other part of the layer.
//
// The null back end (the default) shows nothing; the counter still runs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace compat {
namespace display {

enum class Change { Created, Destroyed, Text, State, Content, MessageBoxShown, Focus, Clipboard };

class Backend {
public:
    virtual ~Backend() = default;
    virtual void window_changed(HWND hwnd, Change change) = 0;
};

// Installs a back end (null: the null back end) and returns the one it
// replaces. Install before the first window and keep it alive until the
// last is gone: calls already under way still use the previous one.
Backend *set_backend(Backend *backend);

// For the core: announces a change to the back end and to waiters on the
// change counter.
void changed(HWND hwnd, Change change);

struct WindowSnapshot {
    std::string class_name;
    std::string text;
    DWORD style = 0;  // WS_VISIBLE and WS_DISABLED included
    DWORD ex_style = 0;
    LONG_PTR id = 0;  // children: the control id
    HWND parent = nullptr;
    HWND owner = nullptr;
    DWORD thread_id = 0;
    RECT rect{0, 0, 0, 0};
    std::vector<HWND> children;  // creation order
};

// Copies the window's state; false when hwnd names no window.
bool snapshot(HWND hwnd, WindowSnapshot *out);

// The top-level windows (children of null) or a window's children, in
// creation order.
std::vector<HWND> windows_under(HWND parent);

struct ListLine {
    std::string text;
    bool selected = false;
};

// Copies up to max_lines lines of a list box from index first on into
// *lines and its line count into *count; false when hwnd is no list box.
bool read_list_box(HWND hwnd, size_t first, size_t max_lines, std::vector<ListLine> *lines,
                   size_t *count);

// The view of a list box: its line count, the first line shown and the
// caret line (0 in an empty list). False when hwnd is no list box.
struct ListView {
    size_t count = 0;
    size_t top = 0;
    size_t caret = 0;
};
bool read_list_view(HWND hwnd, ListView *view);

// An edit's text (CR LF line ends) and its caret, a byte offset into the
// text at the start of a character. False when hwnd is no edit.
bool read_edit(HWND hwnd, std::string *text, size_t *caret);

// The window that has the keyboard focus on that thread, or null.
HWND focus_of(DWORD thread_id);

// The clipboard's CF_TEXT, up to its first zero byte; false when the
// clipboard holds no text.
bool read_clipboard_text(std::string *text);

// Pop-up menus (class "#32768", shown by TrackPopupMenu): read_menu copies
// the pop-up's lines, when asked is given the point TrackPopupMenu was
// given, and when highlighted is given the line highlighted, kNoMenuLine
// for none (a menu opens with none, and the arrow keys move it); false
// when popup is no menu. The pop-up window itself stands where
// the menu was placed, kept on the screen, so a request from the keyboard
// that the program passes on as it came, (-1, -1), stands at (0, 0): a back
// end that places menus by its own rules tells the two apart by the point
// asked. choose_menu and cancel_menu (below) end an open menu.
struct MenuLine {
    std::string text;
    UINT id = 0;
    bool popup = false;  // opens a submenu; choosing it cancels
};
constexpr size_t kNoMenuLine = static_cast<size_t>(-1);
bool read_menu(HWND popup, std::vector<MenuLine> *lines, POINT *asked = nullptr,
               size_t *highlighted = nullptr);

// The layer's own texts: what its message boxes, its Save As dialog and a
// back end say in their own words, not the program's. Each is in the
// language of the user interface (GetUserDefaultUILanguage: Chinese under
// a zh_* locale, English otherwise) and in the program's code page, GBK,
// as the texts of windows are; a back end converts them for its screen.
// Texts with "&" mark a keyboard mnemonic as Win32 does; ScreenTooSmall
// takes the least columns and rows, then the screen's, for its four %d;
// BatchDone the addresses done and of how many (two %llu), BatchPace the
// addresses a second (%.0f) and the time left (hours, minutes, seconds:
// three %llu).
enum class OwnText {
    Ok,
    Cancel,
    Abort,
    Retry,
    Ignore,
    Yes,
    No,
    SaveTitle,
    SaveNameLabel,
    SaveButton,
    ReplaceQuestion,  // follows the file's name
    ReplaceTitle,
    ScreenTooSmall,
    MenuHint,
    MessageBoxHint,
    WindowHint,
    BatchDone,
    BatchPace,
};
const char *own_text(OwnText text);

// ---- a person's input ----
//
// Each call stands for one thing a person does at the screen. The core
// posts the messages Win32 gives a window for it to the window's thread,
// in order, after it has asked takes_input(window): input for a window
// that takes none is refused and nothing is posted. Only the first message
// can be refused for want of the window: what follows belongs to input the
// window has begun to take, and a window that the input itself ends (Esc,
// a typed Enter) misses the rest of it.
//
// Keys go to the top-level window the person works in: its thread hands
// each keystroke posted to a top-level dialog to its keyboard focus
// (focus_of) when it takes it, so keys typed ahead follow the focus that
// the keys before them moved. Dialogs and message boxes take Tab, Enter,
// Esc and the context-menu keys (VK_APPS, Shift-F10) themselves; a list
// box takes the arrows, PageUp/PageDown, Home, End and Space; an edit the
// caret keys. Screen positions (context_menu, a pop-up menu's rect) are the
// layer's screen's, which ClientToScreen gives the program too: dialog
// units, a top-level window's client area at its rect, each child within
// its parent's (user32/window.h). A back end that lays windows out by its
// own rules maps them to its screen and back; (-1, -1) means "where the
// keyboard is".

// What became of the input: Taken once its first message is posted;
// otherwise nothing was posted, since hwnd names no window (NoWindow) or
// it takes no input (Hidden, Disabled: see takes_input).
enum class Input { Taken, NoWindow, Hidden, Disabled };

// Whether a window takes a person's input, as Win32 gives it: when it and
// every parent up to its top-level window are visible and enabled. Owners
// do not count: a window owned by a disabled one takes input. Otherwise the
// first window on that way up that does not, its own state first and
// hidden before disabled, says why. The core's controls and modal loops
// ask the rule's half on enabled windows again when they take the input
// (a window disabled meanwhile gets none), as Win32 still delivers what
// was posted to a window hidden meanwhile.
Input takes_input(HWND hwnd);

// The Shift and Ctrl keys held down with a key or a click.
struct Modifiers {
    bool shift = false;
    bool ctrl = false;
};

// A keystroke: WM_KEYDOWN(vk, 1) and WM_KEYUP(vk, 0xC0000001), each with a
// repeat count of one, inside the down and up of Shift, then Ctrl, when
// held, which the controls read back as the thread's key state. The
// character it types, if any, comes from the loop of the thread that takes
// it (TranslateMessage), as on Win32.
Input key(HWND window, WPARAM vk, Modifiers held = {});

// Typed text: one WM_CHAR(byte, 1) per byte of gbk, so a GBK character is
// its two bytes in order and "\r" is Enter as the character it types.
Input type_text(HWND window, const std::string &gbk);

// Pasted text, which is not typing: the window's thread hands it, as it
// hands keys, to its keyboard focus, and an edit there puts it in whole as
// a Win32 edit puts in a paste (EM_REPLACESEL): at the caret, cut to the
// edit's limit with a GBK character whole or not at all, tabs and all, the
// caret after it. gbk's line ends are CR LF, as an edit keeps them; a
// single-line edit takes the text up to its first line end. A focus that
// is no edit drops it (kPaste, wParam naming the text held for it).
constexpr UINT kPaste = WM_USER + 0x7E03;
Input paste(HWND window, const std::string &gbk);

// The left button pressed and let go over a control: WM_LBUTTONDOWN then
// WM_LBUTTONUP at `at`, with MK_SHIFT and MK_CONTROL as held. It presses a
// button and focuses any control. To a list box, at.y is the row in the
// list's view, 0 for its first line shown (-1 on its edge: only focus).
Input click(HWND control, POINT at, Modifiers held = {});

// Where a click put an edit's caret: EM_SETSEL(offset, offset), a byte
// offset into its text at the start of a character.
Input place_caret(HWND edit, size_t offset);

// The wheel turned over a list box by notches (more than 0: away from the
// person, up the list): WM_MOUSEWHEEL, WHEEL_DELTA a notch, kWheelLines
// lines each.
Input wheel(HWND list, POINT at, int notches);

// The layer's screen is laid out on a grid of character cells, this many
// dialog units across and down: a list box's line is one cell tall, and a
// child's border (WS_BORDER) one cell wide around its client area.
constexpr LONG kCellWidth = 4;
constexpr LONG kCellHeight = 8;

// The lines a notch of the wheel scrolls, in a list box and in a back end's
// own view of an edit alike: Win32's default (SPI_GETWHEELSCROLLLINES).
constexpr int kWheelLines = 3;

// A right click or a context-menu key: WM_CONTEXTMENU(window, at) to the
// window, which hands it up to its parent. at is where the pointer is on
// the screen, (-1, -1) for the keyboard.
Input context_menu(HWND window, POINT at);

// The person turns to another top-level window (kActivate): where the
// window still takes input when its thread takes the message, it is sent
// WM_ACTIVATE(WA_ACTIVE), and a dialog or a message box gives the focus
// back to the control that had it last. One disabled meanwhile (the owner
// of a message box shown since) is not activated, as Win32 activates no
// disabled window, so it cannot take the focus from the box.
constexpr UINT kActivate = WM_USER + 0x7E02;
Input activate(HWND top_level);

// The close box of a top-level window's title bar: WM_CLOSE.
Input close_window(HWND top_level);

// A press of a button as a whole: BM_CLICK, after which the button tells
// its parent WM_COMMAND(id, BN_CLICKED) as a click would.
Input press_button(HWND button);

// Selects (on) or deselects a line of a list box, or every line (line -1):
// LB_SETSEL.
Input select_line(HWND list, int line, bool on);

// An open pop-up menu: choose_menu chooses its line (kMenuChoose); a line
// beyond its lines closes it unchosen, as cancel_menu does (Esc:
// WM_KEYDOWN(VK_ESCAPE)), and so does a click on any other window.
constexpr UINT kMenuChoose = WM_USER + 0x7E00;
Input choose_menu(HWND popup, size_t line);
Input cancel_menu(HWND popup);

// Not input but the back end's view: tells a list box how many lines the
// back end shows of it, which PageUp and PageDown move by and the caret is
// kept within (kListPage, wParam the lines). False when list names no
// window.
constexpr UINT kListPage = WM_USER + 0x7E01;
bool show_list_page(HWND list, size_t lines);

// ---- threads ----
//
// A back end works on a layer thread of its own (CreateThread), so that
// TerminateThread can stop it in any of its waits, and waits only with
// wait_for, which the layer's stop requests and wake reach.

// A layer thread as other threads name it: the one a back end wakes, the
// owner of state that one thread alone touches, a window's thread. It
// outlives the thread for as long as it is held, so a late wake or look at
// an ended thread is harmless. The core defines it.
class Thread;

// The calling thread (a thread the layer did not create gets its record on
// this first call, as on any other).
std::shared_ptr<Thread> this_thread();

// Ends the thread's wait_for, or its next one, to test again at once. Safe
// from any thread and from a signal handler.
void wake(Thread &thread);

// A descriptor that also ends a wait, once poll finds it ready for events.
struct Descriptor {
    int fd;
    short events;
};
constexpr Descriptor kNoDescriptor{-1, 0};
// The time-out of a wait that has no limit.
constexpr int kForever = -1;

// Blocks the calling thread until ready() holds (null: never), the
// descriptor is ready, or timeout_ms have passed. Each wake tests ready()
// again. A stop request (TerminateThread) ends the thread from inside the
// wait, as in every layer wait.
void wait_for(const std::function<bool()> &ready, Descriptor descriptor = kNoDescriptor,
              int timeout_ms = kForever);

// Milliseconds on a clock that never goes back, the one wait_for's time-outs
// run on.
int64_t now_ms();

// The thread that made hwnd, which its messages run on; null when hwnd
// names no window. Held, it still answers after the window or thread ends.
std::shared_ptr<Thread> thread_of(HWND hwnd);

// Whether a window's thread waits for input now: it sleeps in a layer wait
// with no posted or sent message in its queue, or it has ended. A thread
// says nothing as it goes to sleep, so this is one look, not a wait.
bool is_idle(const Thread &thread);

// Calls hook on each layer thread that ends, with the exit code it ends
// with (what GetExitCodeThread will report), after its procedure has
// returned or unwound and the layer has destroyed its windows and closed
// its queue, before it counts as ended (so the hook cannot tell of the end
// itself; a thread-specific value it sets, whose destructor runs later
// still, can). A thread that ends another (TerminateThread) waits until
// the hook has returned. One hook, the installed back end's: false when
// another is set already.
using ThreadEndHook = void (*)(DWORD exit_code);
bool on_thread_end(ThreadEndHook hook);

// A back end that meets std::bad_alloc says so, as the layer's own calls
// do: the layer lets go of the memory it holds back for such a time.
void out_of_memory();

}  // namespace display
}  // namespace compat
