// kernel32: handles in general, the last-error value, and the one module.
#include <windows.h>

#include "core/handles.h"

namespace {
thread_local DWORD last_error = 0;
// The running program is the only module; its handle is a fixed token.
const HMODULE kOwnModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x00400000));
}  // namespace

DWORD WINAPI GetLastError(void) { return last_error; }
void WINAPI SetLastError(DWORD code) { last_error = code; }

// Not a stop point: the caller has already let go of what it closes. The
// handle is gone even when the object reports a failure (a file whose
// close failed is closed all the same, as close(2) leaves it).
BOOL WINAPI CloseHandle(HANDLE h) {
    std::shared_ptr<compat::KernelObject> object = compat::take_handle(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const DWORD error = object->closed(object.use_count() == 1);
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
    if (name == nullptr) return kOwnModule;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}
