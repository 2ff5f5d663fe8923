// The key names of the protocol's `key` request and the keystrokes they
// stand for, shared by the automation back end and the Win32 driver. The
// key codes are windows.h's own: the layer's public header in the back
// end, the platform's in the driver.
#pragma once

#include <windows.h>

#include <string>

namespace compat {
namespace automation {

struct KeyName {
    const char *name;
    WPARAM vk;
    bool shift;         // pressed with Shift held down
    bool context_menu;  // asks the window for its context menu at (-1, -1) instead
};

// The key of that name, or null.
inline const KeyName *find_key(const std::string &name) {
    static const KeyName keys[] = {
        {"RETURN", VK_RETURN, false, false}, {"ESCAPE", VK_ESCAPE, false, false},
        {"TAB", VK_TAB, false, false},       {"SHIFT-TAB", VK_TAB, true, false},
        {"SPACE", VK_SPACE, false, false},   {"UP", VK_UP, false, false},
        {"DOWN", VK_DOWN, false, false},     {"LEFT", VK_LEFT, false, false},
        {"RIGHT", VK_RIGHT, false, false},   {"APPS", VK_APPS, false, true},
        {"SHIFT-F10", VK_F10, true, true},
    };
    for (const KeyName &k : keys)
        if (name == k.name) return &k;
    return nullptr;
}

}  // namespace automation
}  // namespace compat
