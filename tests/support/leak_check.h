// The layer's live objects (blocks, windows, threads, handles, sockets and
// hooks) are checked after every test by a listener that the tests' own
// main installs (test_main.cpp): a test that passed but ends holding more of
// any than it started with fails, with the counts in the message.
#pragma once

#include <compat_seams.h>
#include <gtest/gtest.h>

#include <string>

// The objects that `now` holds beyond `start`, as "windows 1 more, ..."; empty
// when none.
std::string ObjectsLeft(const CompatResourceCounts &start, const CompatResourceCounts &now);

// Installed by test_main.cpp; a program with a main of its own may add it.
class LeakCheckListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &) override { start_ = CompatGetResourceCounts(); }
    void OnTestEnd(const ::testing::TestInfo &info) override;

private:
    CompatResourceCounts start_{};
};
