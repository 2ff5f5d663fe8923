// The C runtime's allocations in an in-process test program, counted and
// failed as the layer's allocation points are (COMPAT_CALL_MEMORY in
// compat_os.h), so that a test can fail the program's own malloc and calloc
// (the location database's image, a long line in Save) without a change to
// the program's code. The test programs are linked with
// -Wl,--wrap=malloc -Wl,--wrap=calloc (tests/CMakeLists.txt): every call to
// them from an object of the link, the program's libraries, the layer's
// GlobalAlloc and the tests alike, comes here first. What the C and C++
// runtimes allocate inside their own shared libraries (operator new, stdio)
// is not wrapped; the layer's allocation points stand for operator new where
// the layer uses it.
//
// Under AddressSanitizer and ThreadSanitizer the sanitizer's malloc is the
// one __real_malloc reaches (it replaces the C library's by interposition),
// so those builds count and fail the same calls, and the sanitizer still
// sees every block that is handed out.
#include <compat_os.h>
#include <stddef.h>

extern "C" {

void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);

// A failure returns null with errno ENOMEM, as the C library's does.
void *__wrap_malloc(size_t size) {
    if (CompatInjectedFailure(COMPAT_CALL_MEMORY)) return nullptr;
    return __real_malloc(size);
}

void *__wrap_calloc(size_t count, size_t size) {
    if (CompatInjectedFailure(COMPAT_CALL_MEMORY)) return nullptr;
    return __real_calloc(count, size);
}

}  // extern "C"
