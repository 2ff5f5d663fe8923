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

// Whether input that a window's thread takes still reaches the window: it
// and its parents up to its top-level window are enabled. This is the one
// rule of display::takes_input (input.cpp), which the back ends ask before
// they give input, without its half on visibility: Win32 delivers what was
// posted to a hidden window, and only a disabled one has its input
// dropped.
bool takes_input(HWND h);

// After a top-level window of the calling thread went: Win32 makes its
// owner the active window if the thread's focus went with it, and a
// dialog owner then gives the focus back to the control that had it last.
void activate_owner(HWND owner);

// h, of the calling thread, has just taken the focus: a dialog above it
// remembers it as the control to give the focus back to (WM_ACTIVATE).
void note_dialog_focus(HWND h);

// Input for a window that takes none: Win32 never delivers it, so a modal
// loop drops it before anything sees it.
bool undeliverable(const MSG &m);

// The top-level window above h (h itself when it has no parent).
HWND top_level_of(HWND h);

}  // namespace compat
