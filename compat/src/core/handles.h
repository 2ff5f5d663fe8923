// The kernel handle table: HANDLE values name shared kernel objects.
#pragma once

#include <windows.h>

#include <memory>

namespace compat {

struct KernelObject {
    virtual ~KernelObject() = default;
    // CloseHandle has taken the object's handle out of the table; last_user
    // says that nobody else holds the object any more. A Win32 error code,
    // or ERROR_SUCCESS, for CloseHandle to report (a file's close may fail).
    virtual DWORD closed(bool last_user) {
        static_cast<void>(last_user);
        return ERROR_SUCCESS;
    }
};

HANDLE insert_handle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookup_handle(HANDLE h);
// Takes the handle out of the table and gives its object to the caller,
// who lets it go outside every lock; null for a handle the table lacks.
std::shared_ptr<KernelObject> take_handle(HANDLE h);

}  // namespace compat
