// Windows for the layer's tests to work with, the pumping of what was
// posted to the calling thread, and a dialog procedure that records.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <vector>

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

// The same for a modeless dialog's thread: the dialog's keys go to it.
inline void Pump(HWND dlg) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        if (!IsDialogMessageA(dlg, &m)) DispatchMessageA(&m);
}

// What a dialog's procedure was told: WM_INITDIALOG, WM_COMMAND and
// WM_CONTEXTMENU, in order, while a Recorder is set as `recorder`.
struct Recorder {
    std::vector<UINT> msgs;
    std::vector<WPARAM> wps;
    std::vector<LPARAM> lps;
};
inline Recorder *recorder = nullptr;

inline INT_PTR CALLBACK RecordProc(HWND, UINT msg, WPARAM wp, LPARAM lp) {
    if (recorder && (msg == WM_COMMAND || msg == WM_CONTEXTMENU || msg == WM_INITDIALOG)) {
        recorder->msgs.push_back(msg);
        recorder->wps.push_back(wp);
        recorder->lps.push_back(lp);
    }
    return msg == WM_INITDIALOG || msg == WM_CONTEXTMENU;
}
