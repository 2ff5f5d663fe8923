// The one rule for which windows take a person's input, as the controls,
// the dialogs and the modal loops ask it while they take input (input.cpp;
// the back ends ask display::takes_input before they give it).
#pragma once

#include <windows.h>

#include <string>

namespace compat {

// A person's input: a key or character message, or a click.
bool is_input(UINT msg);

// Whether input that a window's thread takes still reaches the window: it
// and its parents up to its top-level window are enabled. This is the one
// rule of display::takes_input, without its half on visibility: Win32
// delivers what was posted to a hidden window, and only a disabled one has
// its input dropped.
bool takes_input(HWND h);

// Input for a window that takes none: Win32 never delivers it, so a modal
// loop drops it before anything sees it.
bool undeliverable(const MSG &m);

// Takes out the text held for a kPaste message (display::paste) into *text
// (null: only lets it go); false when no text is held under that number.
// The window that takes the message calls it, whether it uses the text or
// not.
bool take_paste(WPARAM id, std::string *text);

}  // namespace compat
