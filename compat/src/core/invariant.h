// Invariants as code: QV_ASSERT(condition, "what must hold") states a rule
// the layer relies on where it relies on it. Debug builds check it and end
// the program on a breach, saying where, the condition and the rule on
// standard error; builds with NDEBUG leave it out and, as assert does,
// never evaluate the condition (sizeof only keeps what it names in use).
#pragma once

#include <cstdio>
#include <cstdlib>

namespace compat {

[[noreturn]] inline void invariant_broken(const char *file, int line, const char *condition,
                                          const char *rule) {
    fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, rule, condition);
    abort();
}

}  // namespace compat

#ifdef NDEBUG
#define QV_ASSERT(condition, rule) static_cast<void>(sizeof(!(condition)))
#else
#define QV_ASSERT(condition, rule)      \
    ((condition) ? static_cast<void>(0) \
                 : ::compat::invariant_broken(__FILE__, __LINE__, #condition, rule))
#endif
