// The language of the layer's own texts for one scope of a test: the
// variables that name it (LC_ALL, LC_MESSAGES, LANG) are set as given (null:
// unset), the layer reads them again (CompatReadUiLanguage), and both are
// put back afterwards. Set it while the test's own thread is the only one
// that reads the environment (before windows and threads are made).
// POSIX only: Windows takes the language from the system, not from these.
#pragma once

#include <compat_seams.h>
#include <windows.h>

#include <stdlib.h>

#include <string>

class UsingUiLanguage {
public:
    struct Variables {
        const char *lc_all, *lc_messages, *lang;
    };

    explicit UsingUiLanguage(const Variables &v) {
        for (int i = 0; i < 3; ++i) {
            const char *was = getenv(kNames[i]);
            had_[i] = was != nullptr;
            if (was) saved_[i] = was;
        }
        Set(0, v.lc_all);
        Set(1, v.lc_messages);
        Set(2, v.lang);
        language_ = CompatReadUiLanguage();
    }
    // English or Chinese by LANG alone.
    static Variables Lang(const char *lang) { return {nullptr, nullptr, lang}; }

    ~UsingUiLanguage() {
        for (int i = 0; i < 3; ++i) Set(i, had_[i] ? saved_[i].c_str() : nullptr);
        CompatReadUiLanguage();
    }
    UsingUiLanguage(const UsingUiLanguage &) = delete;
    UsingUiLanguage &operator=(const UsingUiLanguage &) = delete;

    LANGID language() const { return language_; }

private:
    static void Set(int i, const char *value) {
        if (value)
            setenv(kNames[i], value, 1);
        else
            unsetenv(kNames[i]);
    }
    static constexpr const char *kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    bool had_[3] = {};
    std::string saved_[3];
    LANGID language_ = 0;
};
