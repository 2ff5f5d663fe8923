// The main of every test program: GoogleTest's, with the check after each
// test that it left none of the layer's objects behind.
#include <gtest/gtest.h>

#include "leak_check.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeakCheckListener);
    return RUN_ALL_TESTS();
}
