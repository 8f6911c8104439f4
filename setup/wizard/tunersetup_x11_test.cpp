// The real tunersetup in a real X server: started from a media folder, its
// wizard is found by its title and cancelled with the keyboard, and the
// program ends by itself.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "platform/ini/tinifile.h"
#include "platform/testsupport/temp_env.h"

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
        process_.start(xvfb, {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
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

// Runs xdotool and returns its output lines.
QStringList XDoTool(const QString& xdotool, const XServer& server, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(server.environment());
    p.start(xdotool, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Window ids whose title matches, polled until there are at least `count`.
QStringList WaitForWindows(const QString& xdotool, const XServer& server, const QString& title,
                           int count) {
    QStringList found;
    for (int i = 0; i < 100 && found.size() < count; ++i) {
        found = XDoTool(xdotool, server, {"search", "--name", title});
        if (found.size() < count) QThread::msleep(100);
    }
    return found;
}

TEST(TunerSetupUnderX, CancelAndYesEndTheProgramAfterRecordingStepZero) {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (xvfb.isEmpty() || xdotool.isEmpty()) GTEST_SKIP() << "needs Xvfb and xdotool";
    XServer server;
    ASSERT_TRUE(server.start(xvfb));

    // The media folder: the program, its setup list and the logo beside it.
    testsupport::TempHome home;
    const QString media = home.path("media/");
    ASSERT_TRUE(QDir().mkpath(media));
    const QString program = media + "tunersetup";
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("TUNERSETUP"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(testsupport::write_file(
        media + "SETUP.LST",
        testsupport::read_file(testsupport::source_dir() + "/testdata/SETUP.LST")
            .replace("Version=1.0", "Version=2.1")));
    QImage logo(60, 20, QImage::Format_RGB32);
    logo.fill(qRgb(255, 0, 255));
    ASSERT_TRUE(logo.save(media + "LOGO.BMP", "BMP"));

    QProcess setup;
    QProcessEnvironment env = server.environment();
    env.insert("LSAN_OPTIONS",
               "suppressions=" + testsupport::source_dir() + "/../visuals/testdata/lsan.supp");
    setup.setProcessEnvironment(env);
    setup.setWorkingDirectory(media);  // the logo is named relative to it
    setup.start(program, {});
    ASSERT_TRUE(setup.waitForStarted(5000));

    const QString title = "FM Tuner Setup<2.1>";
    const QStringList wizard = WaitForWindows(xdotool, server, title, 1);
    ASSERT_EQ(wizard.size(), 1) << setup.readAllStandardError().toStdString();

    const QString shot =
        QDir(qEnvironmentVariable("TEST_BINARY_DIR")).filePath("tunersetup_x11.png");
    QProcess capture;
    capture.setProcessEnvironment(server.environment());
    capture.start("import", {"-window", "root", shot});
    capture.waitForFinished(15000);

    // Alt+C is Cancel; the question takes the focus, and Enter answers Yes.
    XDoTool(xdotool, server, {"key", "--window", wizard[0], "alt+c"});
    ASSERT_EQ(WaitForWindows(xdotool, server, title, 2).size(), 2);
    EXPECT_FALSE(setup.waitForFinished(300));
    XDoTool(xdotool, server, {"key", "Return"});

    ASSERT_TRUE(setup.waitForFinished(15000));
    EXPECT_EQ(setup.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(setup.exitCode(), 0) << setup.readAllStandardError().toStdString();
    EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Install", "Success", "<missing>"), "0");
}

}  // namespace
