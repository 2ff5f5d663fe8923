#include "leak_check.h"

#include <string>

std::string ObjectsLeft(const CompatResourceCounts &start, const CompatResourceCounts &now) {
    struct Kind {
        const char *name;
        long start, now;
    } kinds[] = {
        {"global memory blocks", start.global_blocks, now.global_blocks},
        {"windows", start.windows, now.windows},
        {"threads", start.threads, now.threads},
        {"handles", start.handles, now.handles},
        {"sockets", start.sockets, now.sockets},
        {"hooks", start.hooks, now.hooks},
    };
    std::string left;
    for (const Kind &k : kinds) {
        if (k.now <= k.start) continue;
        if (!left.empty()) left += ", ";
        left += k.name + std::string(" ") + std::to_string(k.now - k.start) + " more";
    }
    return left;
}

// A skipped test may stop anywhere, and a failed one has said what went
// wrong already: only a test that passed is held to what it left.
void LeakCheckListener::OnTestEnd(const ::testing::TestInfo &info) {
    const ::testing::TestResult *result = info.result();
    if (!result || result->Skipped() || result->Failed()) return;
    const std::string left = ObjectsLeft(start_, CompatGetResourceCounts());
    EXPECT_TRUE(left.empty()) << info.test_suite_name() << "." << info.name()
                              << " left behind: " << left;
}
