// Whether the tests run on Wine rather than on Windows itself. In a few
// places Wine departs from what Microsoft documents; the layer keeps to the
// documentation, and the checks of those places say so and are left out on
// Wine.
#pragma once

#include <windows.h>

inline bool RunningOnWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}
