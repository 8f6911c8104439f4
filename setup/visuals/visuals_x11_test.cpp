// The backdrop and the logo in a real X server: the demo program shows the
// backdrop with a dialog in front, the screen is captured, and the program must
// end by itself once the dialog closes.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

namespace {

class XServer {
  public:
    ~XServer() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        process_.waitForFinished(5000);
    }

    // Starts Xvfb on a display it picks itself; false when it does not come up.
    bool start(const QString& xvfb) {
        process_.start(xvfb, {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        if (!process_.waitForStarted(5000)) return false;
        QByteArray out;
        while (!out.contains('\n') && process_.waitForReadyRead(10000)) out += process_.readAll();
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok) return false;
        display_ = QString(":%1").arg(number);
        return true;
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        return env;
    }

  private:
    QProcess process_;
    QString display_;
};

int Blue(const QImage& image, int x, int y) {
    return qBlue(image.pixel(x, y));
}

TEST(VisualsUnderX, BackdropFadesFromBlueToBlackAndTheProgramEndsAfterTheSetup) {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    const QString import = QStandardPaths::findExecutable("import");
    if (xvfb.isEmpty() || import.isEmpty()) GTEST_SKIP() << "needs Xvfb and ImageMagick's import";
    XServer server;
    ASSERT_TRUE(server.start(xvfb));

    QProcess demo;
    QProcessEnvironment env = server.environment();
    env.insert("LSAN_OPTIONS", "suppressions=" + qEnvironmentVariable("TESTDATA_SOURCE_DIR") +
                                   "/testdata/lsan.supp");
    demo.setProcessEnvironment(env);
    demo.start(qEnvironmentVariable("VISUALS_DEMO"), {"--seconds", "3"});
    ASSERT_TRUE(demo.waitForStarted(5000));
    // The backdrop's timer opens the dialog about 100 ms after the first show.
    EXPECT_FALSE(demo.waitForFinished(1500));

    const QString shot = QDir(qEnvironmentVariable("TEST_BINARY_DIR")).filePath("visuals_x11.png");
    QProcess capture;
    capture.setProcessEnvironment(server.environment());
    capture.start(import, {"-window", "root", shot});
    ASSERT_TRUE(capture.waitForFinished(15000));
    ASSERT_EQ(capture.exitCode(), 0) << capture.readAllStandardError().toStdString();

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
