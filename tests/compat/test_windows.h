// Windows for the layer's tests to work with, and the pumping of what was
// posted to the calling thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

// A top-level window of 300 x 200 to own, hold children or take messages.
inline HWND Popup(const char *title = "parent", HWND owner = nullptr, DWORD style = WS_POPUP,
                  const char *cls = "STATIC") {
    return CreateWindowExA(0, cls, title, style, 0, 0, 300, 200, owner, nullptr, nullptr, nullptr);
}

// Carries out what was posted to this thread.
inline void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}
