// GetUserDefaultUILanguage: the language the layer's own texts are in (a
// message box's buttons, the Save As dialog, the terminal's notice and
// key hints), taken from the environment the process was started with, as
// POSIX orders the variables that name the language of messages: LC_ALL,
// then LC_MESSAGES, then LANG, an empty one counting as unset. A locale
// whose name begins "zh" is Chinese (simplified, the program's GBK);
// anything else, or none, is English (United States). So is a Chinese
// one whose character set, the character type's (LC_ALL, LC_CTYPE, LANG),
// cannot write simplified Chinese: a locale that is not installed leaves
// the C locale's ASCII, where the words would show as "??".
//
// It is read once, on first use, and kept: the program never changes its
// environment, and each text a window or the terminal shows then stays in
// one language for the whole run. CompatReadUiLanguage reads it again for
// tests that change the environment.
#include <compat_seams.h>
#include <windows.h>

#include <locale.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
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

// Whether the environment's character type can write each of a few
// simplified characters (确认另存为), as the terminal and the batch
// display write their texts in it. A character set of traditional
// characters alone cannot either.
bool character_set_writes_chinese() {
    locale_t ctype = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (ctype == static_cast<locale_t>(0)) return false;
    const locale_t was = uselocale(ctype);
    bool writes = true;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (wchar_t wc : {L'\u786E', L'\u8BA4', L'\u53E6', L'\u5B58', L'\u4E3A'})
        if (std::wcrtomb(bytes, wc, &state) == static_cast<size_t>(-1)) writes = false;
    uselocale(was);
    freelocale(ctype);
    return writes;
}

LANGID language_of_environment() {
    if (std::strncmp(messages_locale(), "zh", 2) == 0 && character_set_writes_chinese())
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
