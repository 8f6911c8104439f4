#include <gtest/gtest.h>

#include <QApplication>

#include "testsupport/temp_env.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testsupport::TempHome home;  // nothing a test does may reach the real home
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
