// GetUserDefaultUILanguage: the language the layer's own texts are in (a
// message box's buttons, the Save As dialog, the terminal's notice and
// key hints), taken from the environment the process was started with, as
// POSIX orders the variables that name the language of messages: LC_ALL,
// then LC_MESSAGES, then LANG, an empty one counting as unset. A locale
// whose name begins "zh" is Chinese (simplified, the program's GBK);
// anything else, or none, is English (United States).
//
// It is read once, on first use, and kept: the program never changes its
// environment, and each text a window or the terminal shows then stays in
// one language for the whole run. CompatReadUiLanguage reads it again for
// tests that change the environment.
#include <compat_seams.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

std::atomic<LANGID> ui_language{0};  // 0: not read yet

const char *messages_locale() {
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(name);
        if (value && *value) return value;
    }
    return "";
}

LANGID language_of_environment() {
    if (std::strncmp(messages_locale(), "zh", 2) == 0)
        return MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
    return MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

}  // namespace

LANGID WINAPI GetUserDefaultUILanguage(void) {
    LANGID language = ui_language.load(std::memory_order_acquire);
    if (language == 0) {
        language = language_of_environment();
        ui_language.store(language, std::memory_order_release);
    }
    return language;
}

LANGID CompatReadUiLanguage(void) {
    const LANGID language = language_of_environment();
    ui_language.store(language, std::memory_order_release);
    return language;
}
