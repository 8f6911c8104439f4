#include <gtest/gtest.h>

#include <QCoreApplication>

#include "testsupport/temp_env.h"

// The main of the tests of code without widgets: an application object that
// links none, so the test program shows what that code really links.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TempHome home;  // nothing a test does may reach the real home
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
