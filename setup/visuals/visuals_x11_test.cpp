// The backdrop and the logo in a real X server: the demo program shows the
// backdrop with a dialog in front, the screen is captured, and the program must
// end by itself once the dialog closes.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>

#include "testsupport/x11_session.h"

namespace {

int Blue(const QImage& image, int x, int y) {
    return qBlue(image.pixel(x, y));
}

TEST(VisualsUnderX, BackdropFadesFromBlueToBlackAndTheProgramEndsAfterTheSetup) {
    if (!testsupport::on_path("Xvfb") || !testsupport::on_path("import"))
        GTEST_SKIP() << "needs Xvfb and ImageMagick's import";
    testsupport::X11Session server(QSize(640, 480));
    ASSERT_TRUE(server.start());

    QProcess demo;
    testsupport::ProcessReaper reap_demo{demo};
    demo.setProcessEnvironment(server.env());
    demo.start(qEnvironmentVariable("VISUALS_DEMO"), {"--seconds", "3"});
    ASSERT_TRUE(demo.waitForStarted(5000));
    // The backdrop's timer opens the dialog about 100 ms after the first show.
    EXPECT_FALSE(demo.waitForFinished(1500));

    const QString shot = QDir(qEnvironmentVariable("TEST_BINARY_DIR")).filePath("visuals_x11.png");
    ASSERT_TRUE(server.screenshot(shot));

    const QImage image(shot);
    ASSERT_EQ(image.size(), QSize(640, 480));
    // The left edge is clear of the dialog in the middle.
    EXPECT_EQ(image.pixel(5, 0), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(630, 1), qRgb(0, 0, 255));
    EXPECT_LE(Blue(image, 5, 479), 1);
    for (int y = 1; y < 480; ++y) {
        ASSERT_LE(Blue(image, 5, y), Blue(image, 5, y - 1)) << y;
        ASSERT_EQ(image.pixel(5, y) & 0xFFFF00u, 0xFF000000u & 0xFFFF00u) << y;  // no red, no green
    }
    // The dialog in front shows the logo, and never its transparent colour.
    int logo = 0;
    int transparent = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            logo += image.pixel(x, y) == qRgb(0, 64, 160) ? 1 : 0;
            transparent += image.pixel(x, y) == qRgb(255, 0, 255) ? 1 : 0;
        }
    EXPECT_GT(logo, 1000);
    EXPECT_EQ(transparent, 0);

    ASSERT_TRUE(demo.waitForFinished(15000));
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
}

}  // namespace
