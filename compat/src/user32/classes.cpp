// The class table: the built-in control classes and those other parts of
// the layer register.
#include <strings.h>

#include <deque>

#include "core/mutex.h"
#include "user32/controls.h"
#include "user32/listbox.h"
#include "user32/window.h"

namespace compat {

namespace {

struct ClassTable {
    // Static keeps its text in the window (DefWindowProcA); the dialog
    // class has no state until a dialog or message box gives its window
    // one.
    ClassTable()
        : classes{
              {"Static", nullptr}, {"Button", make_button},
              {"Edit", make_edit}, {"ListBox", make_list_box},
              {"#32770", nullptr}, {"#32768", nullptr},  // pop-up menus
          } {}

    // Guards the table while it is searched or grows. A class found is read
    // without it: classes are registered before their first use.
    Mutex mutex{"ClassTable::mutex"};
    // A deque keeps the entries where they are as it grows: windows point
    // at their class.
    std::deque<WindowClass> classes GUARDED_BY(mutex);
};

ClassTable &table() {
    static auto *t = new ClassTable();
    return *t;
}

}  // namespace

void register_class(const WindowClass &c) {
    ClassTable &t = table();
    MutexLock lock(t.mutex);
    for (WindowClass &existing : t.classes) {
        if (strcasecmp(existing.name, c.name) == 0) {
            existing.make = c.make;
            return;
        }
    }
    t.classes.push_back(c);
}

const WindowClass *find_class(const char *name) {
    ClassTable &t = table();
    MutexLock lock(t.mutex);
    for (const WindowClass &c : t.classes)
        if (strcasecmp(c.name, name) == 0) return &c;
    return nullptr;
}

}  // namespace compat
