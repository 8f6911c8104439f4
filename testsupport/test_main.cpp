#include <gtest/gtest.h>

#include "testsupport/temp_env.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Death tests re-run this program; the threadsafe style keeps that safe
    // with the threads Qt and the encoder may start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TempHome home;  // nothing a test does may reach the real home
    return RUN_ALL_TESTS();
}
