// Dialogs of the layer: the "#32770" window state that a dialog procedure
// drives, shared by the template dialogs, the Save As dialog and the menus'
// and dialogs' modal loops.
#pragma once

#include <windows.h>

#include "resources/resource_file.h"
#include "user32/window.h"

namespace compat {

// Creates a dialog from a template on the calling thread: the window, its
// items in template order, WM_INITDIALOG, focus, and shows it when the
// template says WS_VISIBLE. Null when a window cannot be made.
HWND create_dialog(const res::DialogTemplate &t, HWND owner, DLGPROC proc, LPARAM param);

// The modal loop of a dialog on the calling thread, until EndDialog (or the
// window is gone). Returns the EndDialog result, -1 without one.
INT_PTR run_dialog(HWND dlg);

// After a top-level window of the calling thread went: Win32 makes its
// owner the active window if the thread's focus went with it, and a
// dialog owner then gives the focus back to the control that had it last.
void activate_owner(HWND owner);

// h, of the calling thread, has just taken the focus: a dialog above it
// remembers it as the control to give the focus back to (WM_ACTIVATE).
void note_dialog_focus(HWND h);
// The same for a message box above h (message_box.cpp).
void note_message_box_focus(HWND h);

// The top-level window above h (h itself when it has no parent).
HWND top_level_of(HWND h);

}  // namespace compat
