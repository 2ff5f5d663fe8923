// The Win32 automation driver: starts the program given on its command line
// in the current directory and serves the automation protocol
// (compat/src/protocol/PROTOCOL.md) on its standard input and
// output with ordinary Win32 calls, as the program's own automation back
// end does on POSIX hosts. It ends with the program's exit code once the
// program ends, and ends the program with code 2 when its input ends.
//
// Besides the protocol it knows `shot <hwnd> <path>`, which writes what the
// screen shows of a window, frame included, as a 24-bit BMP file.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/key_names.h"
#include "protocol/protocol_core.h"
#include "protocol/wire_text.h"
#include "route_table.h"

namespace {

// The protocol's core (requests, arguments, replies, record lines), its
// codec and its key names, shared with the automation back end.
using namespace compat::automation;

HANDLE program = nullptr;
DWORD program_id = 0;
QvRouteTable *routes = nullptr;
HMODULE hook_module = nullptr;   // the hook DLL, loaded here too
DWORD_PTR remote_hook_base = 0;  // and where it sits in the program
const DWORD kSendTimeoutMs = 10000;
// The pause between two reads of a window's picture that must agree.
const DWORD kShotSettleMs = 100;

// What the driver is doing now, for the watchdog that reports a request
// taking far longer than any should.
const char *volatile doing = "idle";

// ---- wire texts ----

// The protocol's own codec, shared with the automation back end.
std::string Wire(const std::string &bytes) { return escape_text(bytes); }

uintptr_t Handle(HWND h) { return reinterpret_cast<uintptr_t>(h); }

std::string HwndText(HWND h) { return format_handle(Handle(h)); }

// ---- the program's windows ----

bool Ours(HWND h) {
    DWORD pid = 0;
    return IsWindow(h) && GetWindowThreadProcessId(h, &pid) && pid == program_id;
}

BOOL CALLBACK CollectTop(HWND h, LPARAM lp) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    char name[16] = "";
    GetClassNameA(h, name, sizeof name);
    if (pid == program_id && std::strcmp(name, "IME") != 0)
        reinterpret_cast<std::vector<HWND> *>(lp)->push_back(h);
    return TRUE;
}

// Top-level windows in the order they were made: handles grow as windows
// are made.
std::vector<HWND> TopWindows() {
    std::vector<HWND> out;
    doing = "EnumWindows";
    EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&out));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

std::string ClassOf(HWND h) {
    char name[256] = "";
    GetClassNameA(h, name, sizeof name);
    return name;
}

std::string TextOf(HWND h) {
    DWORD_PTR length = 0;
    doing = "WM_GETTEXT";
    if (!SendMessageTimeoutA(h, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &length))
        return "";
    // Between processes the length may count characters, not bytes; a
    // GBK character takes two.
    std::string text(length * 2 + 2, '\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutA(h, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_NORMAL,
                        kSendTimeoutMs, &got);
    text.resize(strnlen(text.c_str(), text.size()));
    return text;
}

// The window with the keyboard focus on the thread that owns h, or null.
HWND FocusOf(HWND h) {
    GUITHREADINFO info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(h, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// Why input to h is refused, or null: it or a parent is disabled or hidden.
const char *Refusal(HWND h) {
    for (HWND w = h; w; w = (GetWindowLongA(w, GWL_STYLE) & WS_CHILD) ? GetParent(w) : nullptr) {
        if (!IsWindowVisible(w)) return "hidden";
        if (!IsWindowEnabled(w)) return "disabled";
    }
    return nullptr;
}

long LiveThreads() {
    doing = "thread snapshot";
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 t;
    t.dwSize = sizeof t;
    long n = 0;
    for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
        if (t.th32OwnerProcessID == program_id) ++n;
    CloseHandle(snap);
    return n;
}

// What the screen shows, for the change count: windows, their state and
// texts, lists' lengths and selections, the keyboard focus, and the
// program's threads.
void AddState(HWND h, std::vector<DWORD_PTR> *s) {
    s->push_back(reinterpret_cast<DWORD_PTR>(h));
    s->push_back((IsWindowVisible(h) ? 1 : 0) | (IsWindowEnabled(h) ? 2 : 0));
    WCHAR text[512];
    int n = InternalGetWindowText(h, text, 512);
    for (int i = 0; i < n; ++i) s->push_back(text[i]);
    if (ClassOf(h) == "ListBox") {
        DWORD_PTR count = 0, sel = 0, caret = 0;
        doing = "list state";
        SendMessageTimeoutA(h, LB_GETCOUNT, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &count);
        SendMessageTimeoutA(h, LB_GETSELCOUNT, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &sel);
        SendMessageTimeoutA(h, LB_GETCARETINDEX, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &caret);
        s->insert(s->end(), {count, sel, caret});
    }
    for (HWND c : Children(h)) AddState(c, s);
}

std::vector<DWORD_PTR> ScreenState() {
    std::vector<DWORD_PTR> s;
    for (HWND h : TopWindows()) {
        AddState(h, &s);
        s.push_back(reinterpret_cast<DWORD_PTR>(FocusOf(h)));
    }
    s.push_back(static_cast<DWORD_PTR>(LiveThreads()));
    return s;
}

// ---- code of the hook DLL run inside the program ----

// Runs the hook DLL's export in a thread of the program; its exit code.
// Only at start-up: see CallHook for everything later.
bool RunInProgram(const char *export_name, void *argument, DWORD *result) {
    if (!hook_module || !remote_hook_base) return false;
    FARPROC local = GetProcAddress(hook_module, export_name);
    if (!local) return false;
    const DWORD_PTR offset =
        reinterpret_cast<DWORD_PTR>(local) - reinterpret_cast<DWORD_PTR>(hook_module);
    doing = export_name;
    HANDLE t = CreateRemoteThread(
        program, nullptr, 0,
        reinterpret_cast<LPTHREAD_START_ROUTINE>(static_cast<DWORD_PTR>(remote_hook_base + offset)),
        argument, 0, nullptr);
    if (!t) return false;
    bool ok =
        WaitForSingleObject(t, kSendTimeoutMs) == WAIT_OBJECT_0 && GetExitCodeThread(t, result);
    CloseHandle(t);
    return ok;
}

HANDLE call_event = nullptr, done_event = nullptr;  // to and from the hook's thread

// Has the hook's thread in the program carry out a call; false when it
// did not finish in time (a late answer is told apart by its sequence).
bool CallHook(QvHookCallWhat what, HWND window, DWORD *result) {
    if (!routes || !call_event) return false;
    QvHookCall &c = routes->call;
    c.what = what;
    c.argument = static_cast<DWORD>(reinterpret_cast<DWORD_PTR>(window));
    const LONG sequence = c.sequence + 1;
    InterlockedExchange(&c.sequence, sequence);
    doing = "a call to the hook";
    SetEvent(call_event);
    const ULONGLONG deadline = GetTickCount64() + kSendTimeoutMs;
    while (c.done != sequence) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline ||
            WaitForSingleObject(done_event, static_cast<DWORD>(deadline - now)) == WAIT_FAILED)
            return false;
    }
    *result = c.result;
    return true;
}

// Loads the hook DLL into the program and routes its connects.
bool InstallHook(const std::string &dll_path) {
    hook_module = LoadLibraryA(dll_path.c_str());
    if (!hook_module) {
        std::fprintf(stderr, "qv_win32_driver: cannot load %s (%lu)\n", dll_path.c_str(),
                     GetLastError());
        return false;
    }
    void *remote =
        VirtualAllocEx(program, nullptr, dll_path.size() + 1, MEM_COMMIT, PAGE_READWRITE);
    if (!remote ||
        !WriteProcessMemory(program, remote, dll_path.c_str(), dll_path.size() + 1, nullptr))
        return false;
    auto load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
    HANDLE t = CreateRemoteThread(program, nullptr, 0, load, remote, 0, nullptr);
    if (!t) return false;
    DWORD base = 0;
    WaitForSingleObject(t, kSendTimeoutMs);
    GetExitCodeThread(t, &base);
    CloseHandle(t);
    VirtualFreeEx(program, remote, 0, MEM_RELEASE);
    remote_hook_base = base;
    DWORD installed = 0;
    if (!base || !RunInProgram("QvInstallRoutes", nullptr, &installed) || installed != 1) {
        std::fprintf(stderr, "qv_win32_driver: the hook did not install (%lx, %lu)\n",
                     static_cast<unsigned long>(base), installed);
        return false;
    }
    return true;
}

// ---- arguments (protocol_core.h reads them) ----

// The program's window named by a[index].
bool WindowArg(const Args &a, size_t index, HWND *h, Reply *r) {
    uintptr_t handle;
    if (!handle_arg(a, index, &handle, r)) return false;
    *h = reinterpret_cast<HWND>(handle);
    if (!Ours(*h)) {
        r->error("no-window");
        return false;
    }
    return true;
}

// A window of the program that takes input now.
bool InputArg(const Args &a, size_t index, HWND *h, Reply *r) {
    if (!WindowArg(a, index, h, r)) return false;
    if (const char *why = Refusal(*h)) {
        r->error(why);
        return false;
    }
    return true;
}

// ---- reading ----

void Windows(const Args &, Reply *r) {
    std::vector<std::string> lines;
    for (HWND h : TopWindows()) {
        lines.push_back(record_line(
            WindowRecord{Handle(h), ClassOf(h), Handle(GetWindow(h, GW_OWNER)),
                         GetWindowThreadProcessId(h, nullptr), IsWindowEnabled(h) != FALSE,
                         IsWindowVisible(h) != FALSE, TextOf(h)}));
    }
    r->records(lines);
}

void ChildrenOf(const Args &a, Reply *r) {
    HWND parent;
    if (!WindowArg(a, 1, &parent, r)) return;
    std::vector<std::string> lines;
    for (HWND c : Children(parent)) {
        lines.push_back(record_line(ChildRecord{Handle(c), GetDlgCtrlID(c), ClassOf(c),
                                                IsWindowEnabled(c) != FALSE,
                                                IsWindowVisible(c) != FALSE, TextOf(c)}));
    }
    r->records(lines);
}

void Focus(const Args &a, Reply *r) {
    HWND h;
    if (WindowArg(a, 1, &h, r)) r->ok(HwndText(FocusOf(h)));
}

void Text(const Args &a, Reply *r) {
    HWND h;
    if (WindowArg(a, 1, &h, r)) r->ok(Wire(TextOf(h)));
}

void List(const Args &a, Reply *r) {
    HWND h;
    if (!WindowArg(a, 1, &h, r)) return;
    if (ClassOf(h) != "ListBox") return r->error("not-a-list");
    DWORD_PTR count = 0;
    SendMessageTimeoutA(h, LB_GETCOUNT, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &count);
    std::vector<std::string> lines;
    for (DWORD_PTR i = 0; i < count; ++i) {
        DWORD_PTR length = 0, selected = 0, got = 0;
        // Wine hands a list's line to another process as UTF-16 whichever
        // form was asked for, so the driver asks for that and turns it back
        // into the ANSI code page's bytes, which the program gave.
        SendMessageTimeoutW(h, LB_GETTEXTLEN, i, 0, SMTO_NORMAL, kSendTimeoutMs, &length);
        std::wstring wide(length + 1, L'\0');
        SendMessageTimeoutW(h, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&wide[0]), SMTO_NORMAL,
                            kSendTimeoutMs, &got);
        wide.resize(wcsnlen(wide.c_str(), wide.size()));
        std::string text(wide.size() * 2 + 1, '\0');
        int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()),
                                    &text[0], static_cast<int>(text.size()), nullptr, nullptr);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        SendMessageTimeoutA(h, LB_GETSEL, i, 0, SMTO_NORMAL, kSendTimeoutMs, &selected);
        lines.push_back(record_line(ListRecord{static_cast<LONG_PTR>(selected) > 0, text}));
    }
    r->records(lines);
}

void MessageBoxStyle(const Args &a, Reply *r) {
    HWND h;
    if (!WindowArg(a, 1, &h, r)) return;
    DWORD style = 0xFFFFFFFFu;
    if (!CallHook(QV_CALL_MESSAGE_BOX_STYLE, h, &style) || style == 0xFFFFFFFFu)
        return r->error("not-a-message-box");
    char b[16];
    std::snprintf(b, sizeof b, "0x%lx", static_cast<unsigned long>(style));
    r->ok(b);
}

bool holding_clipboard = false;  // open here, as another program holding it

void Clipboard(const Args &, Reply *r) {
    if (!holding_clipboard && !OpenClipboard(nullptr)) return r->error("busy");
    HANDLE data = GetClipboardData(CF_TEXT);
    std::string text;
    if (data) {
        const char *p = static_cast<const char *>(GlobalLock(data));
        if (p) text.assign(p, strnlen(p, GlobalSize(data)));
        GlobalUnlock(data);
    }
    if (!holding_clipboard) CloseClipboard();
    r->ok(std::string(data ? "1 " : "0 ") + Wire(text));
}

// Another program holds the clipboard open with a window of its own.
void HoldClipboard(const Args &a, Reply *r) {
    static HWND holder = CreateWindowExA(0, "STATIC", "qv-clipboard-holder", 0, 0, 0, 0, 0,
                                         HWND_MESSAGE, nullptr, nullptr, nullptr);
    bool hold;
    if (!flag_arg(a, 1, &hold, r)) return;
    if (hold && !holding_clipboard && !OpenClipboard(holder)) return r->error("busy");
    if (!hold && holding_clipboard) CloseClipboard();
    holding_clipboard = hold;
    r->ok();
}

// ---- the open popup menu ----

struct OpenMenu {
    HWND popup = nullptr;
    RECT rect{};
    std::vector<MenuRecord> items;
};

// The program's open popup menu (the newest, should menus nest), read
// through the hook; false, with the reply's error, when none is open.
bool FindOpenMenu(OpenMenu *menu, Reply *r) {
    for (HWND h : TopWindows()) {
        if (ClassOf(h) != "#32768" || !IsWindowVisible(h)) continue;
        DWORD read = 0;
        if (!CallHook(QV_CALL_READ_MENU, h, &read) || read != 1) continue;
        menu->popup = h;
        GetWindowRect(h, &menu->rect);
        menu->items.clear();
        const QvMenuItems &items = routes->menu;
        for (LONG i = 0; i < items.count && i < QV_MAX_MENU_ITEMS; ++i)
            menu->items.push_back(
                {items.ids[i],
                 std::string(items.texts[i], strnlen(items.texts[i], QV_MENU_TEXT_SIZE))});
    }
    if (!menu->popup) r->error("no-menu");
    return menu->popup != nullptr;
}

void Menu(const Args &, Reply *r) {
    OpenMenu menu;
    if (!FindOpenMenu(&menu, r)) return;
    menu_reply(menu.items, menu.rect.left, menu.rect.top, r);
}

// A keystroke as the menu's own loop takes it, from its thread's queue.
void PressInMenu(HWND popup, WPARAM vk) {
    PostMessageA(popup, WM_KEYDOWN, vk, 1);
    PostMessageA(popup, WM_KEYUP, vk, 0xC0000001);
}

// The item is chosen from the keyboard, as a person would: Down from no
// selection to the item, then Enter.
void Choose(const Args &a, Reply *r) {
    long long id;
    OpenMenu menu;
    if (!int_arg(a, 1, 0, 0xFFFF, &id, r)) return;
    if (!FindOpenMenu(&menu, r)) return;
    for (size_t i = 0; i < menu.items.size(); ++i) {
        if (menu.items[i].id != static_cast<UINT>(id)) continue;
        for (size_t down = 0; down <= i; ++down) PressInMenu(menu.popup, VK_DOWN);
        PressInMenu(menu.popup, VK_RETURN);
        return r->ok();
    }
    r->error("no-item");
}

void CancelMenu(const Args &, Reply *r) {
    OpenMenu menu;
    if (!FindOpenMenu(&menu, r)) return;
    PressInMenu(menu.popup, VK_ESCAPE);
    r->ok();
}

// ---- input ----

// The text (read first) and the window that takes it (type, settext).
bool InputTextArgs(const Args &a, HWND *h, std::string *bytes, Reply *r) {
    return text_arg(a, 2, bytes, r) && InputArg(a, 1, h, r);
}

void Type(const Args &a, Reply *r) {
    HWND h;
    std::string bytes;
    if (!InputTextArgs(a, &h, &bytes, r)) return;
    for (unsigned char b : bytes) PostMessageA(h, WM_CHAR, b, 1);
    r->ok();
}

void SetText(const Args &a, Reply *r) {
    HWND h;
    std::string bytes;
    if (!InputTextArgs(a, &h, &bytes, r)) return;
    DWORD_PTR done = 0;
    SendMessageTimeoutA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(bytes.c_str()), SMTO_NORMAL,
                        kSendTimeoutMs, &done);
    r->ok();
}

void Click(const Args &a, Reply *r) {
    HWND h;
    if (!WindowArg(a, 1, &h, r)) return;
    if (ClassOf(h) != "Button") return r->error("not-a-button");
    if (const char *why = Refusal(h)) return r->error(why);
    PostMessageA(h, BM_CLICK, 0, 0);
    r->ok();
}

void RightClick(const Args &a, Reply *r) {
    HWND h;
    long long x, y;
    if (!int_arg(a, 2, -32768, 32767, &x, r) || !int_arg(a, 3, -32768, 32767, &y, r)) return;
    if (!InputArg(a, 1, &h, r)) return;
    PostMessageA(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h),
                 MAKELPARAM(static_cast<short>(x), static_cast<short>(y)));
    r->ok();
}

void Select(const Args &a, Reply *r) {
    HWND h;
    long long index;
    bool on;
    if (!int_arg(a, 2, -1, INT32_MAX, &index, r) || !flag_arg(a, 3, &on, r)) return;
    if (!WindowArg(a, 1, &h, r)) return;
    if (ClassOf(h) != "ListBox") return r->error("not-a-list");
    if (const char *why = Refusal(h)) return r->error(why);
    DWORD_PTR result = 0;
    SendMessageTimeoutA(h, LB_SETSEL, on, static_cast<LPARAM>(index), SMTO_NORMAL, kSendTimeoutMs,
                        &result);
    if (static_cast<LONG_PTR>(result) == LB_ERR) return r->error("no-line");
    r->ok();
}

void Close(const Args &a, Reply *r) {
    HWND h;
    if (!WindowArg(a, 1, &h, r)) return;
    if (!(GetWindowLongA(h, GWL_STYLE) & WS_SYSMENU) || (GetWindowLongA(h, GWL_STYLE) & WS_CHILD))
        return r->error("no-close-box");
    if (const char *why = Refusal(h)) return r->error(why);
    PostMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    r->ok();
}

const char *WaitIdle(DWORD thread, DWORD timeout_ms);

// Holds Shift down in the program thread's input state while it lives.
// Posted keys leave the key state alone, and the dialog manager reads
// Shift from it, so for Shift+ keys the driver shares the thread's input
// state and holds Shift down there until the key has been taken.
class ShiftHeld {
public:
    ShiftHeld(DWORD thread, bool wanted)
        : thread_(thread),
          shared_(wanted && AttachThreadInput(GetCurrentThreadId(), thread, TRUE)) {
        SetShift(true);
    }
    ~ShiftHeld() {
        if (!shared_) return;
        SetShift(false);
        AttachThreadInput(GetCurrentThreadId(), thread_, FALSE);
    }
    ShiftHeld(const ShiftHeld &) = delete;
    ShiftHeld &operator=(const ShiftHeld &) = delete;

private:
    void SetShift(bool down) {
        BYTE keys[256];
        if (!shared_ || !GetKeyboardState(keys)) return;
        keys[VK_SHIFT] = down ? (keys[VK_SHIFT] | 0x80) : (keys[VK_SHIFT] & 0x7F);
        SetKeyboardState(keys);
    }
    DWORD thread_;
    bool shared_;
};

void PostKeyStroke(HWND target, const KeyName &k) {
    if (k.shift) PostMessageA(target, WM_KEYDOWN, VK_SHIFT, 1);
    PostMessageA(target, WM_KEYDOWN, k.vk, 1);
    PostMessageA(target, WM_KEYUP, k.vk, 0xC0000001);
    if (k.shift) PostMessageA(target, WM_KEYUP, VK_SHIFT, 0xC0000001);
}

void Key(const Args &a, Reply *r) {
    HWND h;
    if (!InputArg(a, 1, &h, r)) return;
    const KeyName *k = find_key(a[2]);
    if (!k) return r->error("unknown-key");
    if (k->context_menu) {
        PostMessageA(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(-1, -1));
        return r->ok();
    }
    // The keystroke is the named window's, as if it had the focus. The
    // program's message loop types the character from the key-down itself
    // (TranslateMessage), so the driver posts no WM_CHAR of its own.
    const DWORD thread = GetWindowThreadProcessId(h, nullptr);
    ShiftHeld shift(thread, k->shift);
    PostKeyStroke(h, *k);
    // The character that the loop makes of the key-down is posted behind
    // whatever was posted already; the reply waits for it, so input that
    // follows comes after it, as typing in order gives.
    WaitIdle(thread, kSendTimeoutMs);
    r->ok();
}

// ---- waiting ----

unsigned long change_count = 1;
std::vector<DWORD_PTR> last_state;

// Moves the change count on when the screen shows something new.
void LookAgain() {
    std::vector<DWORD_PTR> now = ScreenState();
    if (now != last_state) {
        last_state.swap(now);
        ++change_count;
    }
}

void Wait(const Args &a, Reply *r) {
    long long seen, timeout;
    if (!int_arg(a, 1, 0, INT64_MAX, &seen, r) || !int_arg(a, 2, 0, INT32_MAX, &timeout, r)) return;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout);
    LookAgain();
    // Win32 tells another process of few of these changes, so the driver
    // looks again every few milliseconds.
    while (change_count == static_cast<unsigned long>(seen) && GetTickCount64() < deadline &&
           WaitForSingleObject(program, 5) == WAIT_TIMEOUT)
        LookAgain();
    r->ok(std::to_string(change_count));
}

// Waits until the thread has carried out all that was posted to it: a
// probe posted after it comes out of the queue, where the hook answers it.
// "timeout", "refused", or null once the thread is idle or the program ended.
const char *WaitIdle(DWORD thread, DWORD timeout_ms) {
    static const UINT probe = RegisterWindowMessageA("qv-automation-idle");
    static unsigned long sequence = 0;
    static DWORD hooked_thread = 0;
    if (hooked_thread != thread) {
        auto proc = reinterpret_cast<HOOKPROC>(
            reinterpret_cast<void *>(GetProcAddress(hook_module, "QvIdleHook")));
        doing = "SetWindowsHookEx";
        if (!proc || !SetWindowsHookExA(WH_GETMESSAGE, proc, hook_module, thread)) return "refused";
        hooked_thread = thread;
    }
    char name[64];
    std::snprintf(name, sizeof name, "qv-automation-idle-%lu-%lu", thread, ++sequence);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, name);
    // To the thread, not a window: the input may have ended the window.
    if (!PostThreadMessageA(thread, probe, sequence, 0)) {
        CloseHandle(done);
        return nullptr;  // the thread has gone
    }
    HANDLE both[2] = {done, program};
    doing = "idle probe";
    DWORD w = WaitForMultipleObjects(2, both, FALSE, timeout_ms);
    CloseHandle(done);
    return w == WAIT_TIMEOUT ? "timeout" : nullptr;
}

void Idle(const Args &a, Reply *r) {
    HWND h;
    long long timeout;
    if (!int_arg(a, 2, 0, INT32_MAX, &timeout, r) || !WindowArg(a, 1, &h, r)) return;
    const char *why = WaitIdle(GetWindowThreadProcessId(h, nullptr), static_cast<DWORD>(timeout));
    if (why)
        r->error(why);
    else
        r->ok();
}

// Puts the route in the table the hook reads, in place of one from the
// same endpoint; false when the table is full.
bool SetRoute(const QvRoute &route) {
    LONG n = routes->count;
    for (LONG i = 0; i < n; ++i) {
        if (routes->routes[i].addr == route.addr && routes->routes[i].port == route.port) {
            routes->routes[i] = route;
            return true;
        }
    }
    if (n >= QV_MAX_ROUTES) return false;
    routes->routes[n] = route;
    InterlockedExchange(&routes->count, n + 1);
    return true;
}

void Route(const Args &a, Reply *r) {
    long long port, to_port;
    uint32_t addr, to_addr;
    if (!int_arg(a, 2, 0, 65535, &port, r) || !int_arg(a, 4, 0, 65535, &to_port, r) ||
        !ipv4_arg(a, 1, &addr, r) || !ipv4_arg(a, 3, &to_addr, r))
        return;
    if (!routes) return r->error("refused");
    const QvRoute route{addr, htons(static_cast<u_short>(port)), to_addr,
                        htons(static_cast<u_short>(to_port))};
    if (SetRoute(route))
        r->ok();
    else
        r->error("refused");
}

// ---- the extra: a picture of a window ----

// What the screen shows of a window, frame included, as 24-bit bottom-up
// rows; false when it cannot be read.
bool ReadWindowPixels(HWND h, int *w, int *ht, std::vector<BYTE> *pixels) {
    RECT rc;
    GetWindowRect(h, &rc);
    *w = rc.right - rc.left;
    *ht = rc.bottom - rc.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, *w, *ht);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, *w, *ht, screen, rc.left, rc.top, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = *w;
    info.biHeight = *ht;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const DWORD row = (static_cast<DWORD>(*w) * 3 + 3) & ~3u;
    pixels->assign(row * static_cast<DWORD>(*ht), 0);
    const bool ok = GetDIBits(memory, bitmap, 0, static_cast<UINT>(*ht), pixels->data(),
                              reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS) != 0;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

bool WriteBmp(const std::string &path, int w, int h, const std::vector<BYTE> &pixels) {
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = w;
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(&file, sizeof file, 1, f) == 1 &&
              std::fwrite(&info, sizeof info, 1, f) == 1 &&
              std::fwrite(pixels.data(), pixels.size(), 1, f) == 1;
    return std::fclose(f) == 0 && ok;
}

// The screen can lag behind the window: what the program's thread paints
// reaches the screen some time after its paint message returns, so a
// thread that is idle (the probe taken) may not show its last change yet.
// The window first paints what is still invalid; then its picture is read
// again, the thread woken between reads so it puts its painting on the
// screen, until two reads agree.
void Shot(const Args &a, Reply *r) {
    HWND h;
    std::string path;
    if (!text_arg(a, 2, &path, r) || !WindowArg(a, 1, &h, r)) return;
    const DWORD thread = GetWindowThreadProcessId(h, nullptr);
    const ULONGLONG deadline = GetTickCount64() + kSendTimeoutMs;
    int w = 0, ht = 0;
    std::vector<BYTE> pixels, before;
    RedrawWindow(h, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    for (;;) {
        WaitIdle(thread, kSendTimeoutMs);
        if (!ReadWindowPixels(h, &w, &ht, &pixels)) return r->error("refused");
        if (pixels == before) break;
        if (GetTickCount64() >= deadline) return r->error("timeout");
        before.swap(pixels);
        // A pause between reads, which the program's end cuts short.
        WaitForSingleObject(program, kShotSettleMs);
    }
    if (WriteBmp(path, w, ht, pixels))
        r->ok();
    else
        r->error("refused");
}

void CountWindows(HWND h, long *n) {
    ++*n;
    for (HWND c : Children(h)) CountWindows(c, n);
}

// The hook's counts, the windows the driver sees, the threads the program
// made and has not ended.
void Counts(const Args &, Reply *r) {
    DWORD done = 0;
    if (!CallHook(QV_CALL_COUNT_LIVE, nullptr, &done) || done != 1) return r->error("refused");
    long windows = 0;
    for (HWND h : TopWindows()) CountWindows(h, &windows);
    char b[96];
    std::snprintf(b, sizeof b, "%ld %ld %ld %ld %ld", static_cast<long>(routes->live.blocks),
                  windows, static_cast<long>(routes->live.threads),
                  static_cast<long>(routes->live.handles), static_cast<long>(routes->live.sockets));
    r->ok(b);
}

const Command kCommands[] = {
    {"hello", 1, hello},
    {"windows", 1, Windows},
    {"children", 2, ChildrenOf},
    {"text", 2, Text},
    {"focus", 2, Focus},
    {"list", 2, List},
    {"msgboxstyle", 2, MessageBoxStyle},
    {"clipboard", 1, Clipboard},
    {"type", 3, Type},
    {"key", 3, Key},
    {"settext", 3, SetText},
    {"click", 2, Click},
    {"rclick", 4, RightClick},
    {"select", 4, Select},
    {"close", 2, Close},
    {"wait", 3, Wait},
    {"idle", 3, Idle},
    {"route", 5, Route},
    {"shot", 3, Shot},
    {"counts", 1, Counts},
    {"menu", 1, Menu},
    {"choose", 2, Choose},
    {"menucancel", 1, CancelMenu},
    {"holdclipboard", 2, HoldClipboard},
};

// ---- start and the request loop ----

// Held while a request is served, so the reply to a request that ends the
// program still goes out before the driver ends.
CRITICAL_SECTION serving;

volatile ULONGLONG request_started = 0;  // 0 between requests
char current_request[96];                // written only between requests

// Reports, once per request, a request still unanswered after 20 s and
// what the driver was doing then: the driver waits for nothing that long.
DWORD WINAPI Watchdog(LPVOID) {
    ULONGLONG reported = 0;
    for (;;) {
        Sleep(1000);
        const ULONGLONG started = request_started;
        if (started && started != reported && GetTickCount64() - started > 20000) {
            reported = started;
            std::fprintf(stderr, "qv_win32_driver: '%s' unanswered after 20 s, at: %s\n",
                         current_request, doing);
            std::fflush(stderr);
        }
    }
}

// Ends the driver with the program's code when the program ends.
DWORD WINAPI WatchProgram(LPVOID) {
    WaitForSingleObject(program, INFINITE);
    EnterCriticalSection(&serving);
    DWORD code = 1;
    GetExitCodeProcess(program, &code);
    ExitProcess(code);
}

bool StartProgram(const char *path) {
    // Killed with the driver, whichever way the driver ends.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    std::string command = std::string("\"") + path + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(path, &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &si, &pi)) {
        std::fprintf(stderr, "qv_win32_driver: CreateProcess %s: %lu\n", path, GetLastError());
        return false;
    }
    AssignProcessToJobObject(job, pi.hProcess);
    program = pi.hProcess;
    program_id = pi.dwProcessId;
    char name[64];
    std::snprintf(name, sizeof name, QV_ROUTE_TABLE_NAME, program_id);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(QvRouteTable), name);
    routes =
        static_cast<QvRouteTable *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof *routes));
    std::snprintf(name, sizeof name, QV_CALL_EVENT_NAME, program_id);
    call_event = CreateEventA(nullptr, FALSE, FALSE, name);
    std::snprintf(name, sizeof name, QV_DONE_EVENT_NAME, program_id);
    done_event = CreateEventA(nullptr, FALSE, FALSE, name);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    return routes != nullptr;
}

// The hook goes in once the program has started up and waits for input
// (its main window shows), before any input could start a connection.
bool HookWhenStarted(const std::string &dll) {
    WaitForInputIdle(program, 60000);
    return InstallHook(dll);
}

bool ReadLine(HANDLE in, std::string *buffer, std::string *line) {
    for (;;) {
        size_t end = buffer->find('\n');
        if (end != std::string::npos) {
            *line = buffer->substr(0, end);
            buffer->erase(0, end + 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return true;
        }
        if (buffer->size() > (1u << 20)) return false;
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(in, chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
        buffer->append(chunk, got);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qv_win32_driver <program.exe> <qv_win32_hook.dll>\n");
        return 2;
    }
    char dll[MAX_PATH];
    if (!GetFullPathNameA(argv[2], MAX_PATH, dll, nullptr) || !StartProgram(argv[1]) ||
        !HookWhenStarted(dll)) {
        std::fprintf(stderr, "qv_win32_driver: cannot start %s with its hook\n", argv[1]);
        if (program) TerminateProcess(program, 2);
        return 2;
    }
    InitializeCriticalSection(&serving);
    CreateThread(nullptr, 0, WatchProgram, nullptr, 0, nullptr);
    CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::string buffer, line;
    while (ReadLine(in, &buffer, &line)) {
        EnterCriticalSection(&serving);
        std::snprintf(current_request, sizeof current_request, "%s", line.c_str());
        request_started = GetTickCount64();
        const std::string reply = answer(line, kCommands);
        request_started = 0;
        doing = "idle";
        DWORD written = 0;
        WriteFile(out, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
        LeaveCriticalSection(&serving);
    }
    // The driver's user has gone: the program cannot be used any more.
    TerminateProcess(program, 2);
    WaitForSingleObject(program, 10000);
    return 2;
}
