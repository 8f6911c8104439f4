// The real Sornavi in a real X server, driven the way a user would.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "platform/dialogunits/dialog_units.h"
#include "platform/settings/settings_store.h"
#include "platform/testsupport/temp_env.h"

namespace {

// Ends a process that is still running when the test leaves, however it leaves.
struct Reaper {
    QProcess& process;
    ~Reaper() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

class X11Session {
  public:
    bool start() {
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!xvfb_.waitForStarted(5000)) return false;
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        while (!out.contains('\n') && clock.elapsed() < 15000) {
            xvfb_.waitForReadyRead(500);
            out += xvfb_.readAllStandardOutput();
            if (xvfb_.state() == QProcess::NotRunning) return false;
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok) return false;
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("DISPLAY", QString(":%1").arg(number));
        env_.remove("QT_QPA_PLATFORM");
        env_.remove("WAYLAND_DISPLAY");
        // Sanitized builds: only the system library's own leak is forgiven.
        env_.insert("LSAN_OPTIONS",
                    "suppressions=" + testsupport::source_dir() + "/testdata/x11_child.supp");
        return true;
    }

    const QProcessEnvironment& env() const { return env_; }

    // Runs an X client to its end; its standard output, or nothing on failure.
    std::optional<QString> run(const QString& program, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(program, args);
        if (!p.waitForFinished(15000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            p.kill();
            p.waitForFinished(1000);
            return std::nullopt;
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }

    // The first visible window whose title matches, waiting up to timeout_ms.
    QString find_window(const QString& title_regex, int timeout_ms = 20000) const {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout_ms) {
            if (auto ids = run("xdotool", {"search", "--onlyvisible", "--name", title_regex});
                ids && !ids->isEmpty())
                return ids->split('\n').first();
            QThread::msleep(100);
        }
        return {};
    }

    QSize window_size(const QString& id) const {
        const auto shell = run("xdotool", {"getwindowgeometry", "--shell", id});
        if (!shell) return {};
        int w = 0, h = 0;
        for (const QString& line : shell->split('\n')) {
            if (line.startsWith("WIDTH=")) w = line.mid(6).toInt();
            if (line.startsWith("HEIGHT=")) h = line.mid(7).toInt();
        }
        return QSize(w, h);
    }

    // Gives the window the keyboard (there is no window manager to do it).
    bool focus(const QString& id) const {
        if (!run("xdotool", {"windowfocus", id})) return false;
        QThread::msleep(200);
        return true;
    }

    bool screenshot(const QString& path) const {
        return run("import", {"-window", "root", path}).has_value();
    }

  private:
    QProcess xvfb_;
    Reaper reap_xvfb_{xvfb_};
    QProcessEnvironment env_;
};

}  // namespace

TEST(SornaviEndToEnd, OpensItsWindowShowsTheAboutBoxAndEndsOnEnter) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "needs Xvfb and xdotool";
    testsupport::TempHome home;
    // Installed already, so the start goes straight to the main window.
    platform::SettingsStore profile("Tessivane", "Sornavi");
    profile.write_string("VERSION", "BETA");
    profile.write_string("BUILD", "0154");
    profile.write_string("INSTALLPATH", home.path("opt/Sornavi"));

    X11Session x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    const QString out_dir = qEnvironmentVariable("TEST_BINARY_DIR") + "/encoder/app";

    QProcess sornavi;
    Reaper reap_sornavi{sornavi};
    sornavi.setProcessEnvironment(x.env());
    sornavi.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sornavi.start(out_dir + "/Sornavi", {});
    ASSERT_TRUE(sornavi.waitForStarted(5000));

    const QString main = x.find_window("^Sornavi BETA \\(Build: 0154\\)$");
    ASSERT_FALSE(main.isEmpty()) << "no window titled Sornavi BETA (Build: 0154)";

    // 320 x 170 dialog units with the dialog font's base units (the same fonts
    // and 96 dpi here as on the X server).
    const QSize expected = platform::DialogUnits::standard().to_px(320, 170);
    const QSize size = x.window_size(main);
    EXPECT_EQ(size, expected);
    EXPECT_NEAR(double(size.width()) / size.height(), (320.0 * 6 / 4) / (170.0 * 13 / 8), 0.02);
    QThread::msleep(300);  // let it paint
    EXPECT_TRUE(x.screenshot(out_dir + "/sornavi_e2e_main.png"));

    // The picture in the bottom right corner opens the about box.
    const QRect picture =
        platform::DialogUnits::standard().to_px(platform::DuRect{290, 142, 23, 21});
    ASSERT_TRUE(
        x.run("xdotool", {"mousemove", "--window", main, QString::number(picture.center().x()),
                          QString::number(picture.center().y()), "click", "1"}));
    const QString about = x.find_window("^About Sornavi$");
    ASSERT_FALSE(about.isEmpty()) << "the about box did not open";
    EXPECT_EQ(x.window_size(about), platform::DialogUnits::standard().to_px(235, 98));
    QThread::msleep(300);
    EXPECT_TRUE(x.screenshot(out_dir + "/sornavi_e2e_about.png"));
    ASSERT_TRUE(x.focus(about));
    ASSERT_TRUE(x.run("xdotool", {"key", "Return"}));
    QElapsedTimer clock;
    clock.start();
    while (!x.find_window("^About Sornavi$", 200).isEmpty() && clock.elapsed() < 10000)
        QThread::msleep(100);
    EXPECT_TRUE(x.find_window("^About Sornavi$", 200).isEmpty()) << "the about box stayed open";

    // QUIT is the default button: Enter ends the program.
    ASSERT_TRUE(x.focus(main));
    ASSERT_TRUE(x.run("xdotool", {"key", "Return"}));
    ASSERT_TRUE(sornavi.waitForFinished(10000)) << "Enter did not end Sornavi";
    EXPECT_EQ(sornavi.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sornavi.exitCode(), 0);
}

// A first start on a fresh home: the quick setup, NEXT > with the preset
// folder, the main window; then the Uninstall entry as the desktop starts it,
// answered OK twice, leaves nothing behind.
TEST(SornaviEndToEnd, InstallsItselfAndUninstallsThroughItsMenuEntry) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "needs Xvfb and xdotool";
    testsupport::TempHome home;
    X11Session x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    const QString out_dir = qEnvironmentVariable("TEST_BINARY_DIR") + "/encoder/app";
    const QString folder = home.home() + "/.local/opt/Sornavi";
    const QString menu = home.data_home() + "/applications/Sornavi";

    QProcess sornavi;
    Reaper reap_sornavi{sornavi};
    sornavi.setProcessEnvironment(x.env());
    sornavi.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sornavi.start(out_dir + "/Sornavi", {});
    ASSERT_TRUE(sornavi.waitForStarted(5000));

    const QString setup = x.find_window("^Sornavi Quik Setup$");
    ASSERT_FALSE(setup.isEmpty()) << "no quick setup";
    EXPECT_EQ(x.window_size(setup), platform::DialogUnits::standard().to_px(186, 95));
    QThread::msleep(300);
    EXPECT_TRUE(x.screenshot(out_dir + "/sornavi_e2e_quick_setup.png"));
    ASSERT_TRUE(x.focus(setup));
    ASSERT_TRUE(x.run("xdotool", {"key", "Return"}));  // NEXT > is the default button

    const QString main = x.find_window("^Sornavi BETA \\(Build: 0154\\)$");
    ASSERT_FALSE(main.isEmpty()) << "no main window after the quick setup";
    EXPECT_TRUE(QFileInfo(folder + "/Sornavi").isExecutable());
    for (const char* entry : {"Sornavi BETA", "Uninstall", "Sornavi Web Page"})
        EXPECT_TRUE(QFileInfo::exists(menu + "/" + entry + ".desktop")) << entry;
    {
        platform::SettingsStore profile("Tessivane", "Sornavi");
        EXPECT_EQ(profile.read_string("VERSION"), "BETA");
        EXPECT_EQ(profile.read_string("BUILD"), "0154");
        EXPECT_EQ(profile.read_string("INSTALLPATH"), folder);
    }
    ASSERT_TRUE(x.focus(main));
    ASSERT_TRUE(x.run("xdotool", {"key", "Return"}));
    ASSERT_TRUE(sornavi.waitForFinished(10000));
    EXPECT_EQ(sornavi.exitCode(), 0);

    if (QStandardPaths::findExecutable("gio").isEmpty()) return;
    {
        // The started program keeps gio's output channels: they must outlive gio.
        QProcess gio;
        gio.setProcessEnvironment(x.env());
        gio.setProcessChannelMode(QProcess::ForwardedChannels);
        gio.start("gio", {"launch", menu + "/Uninstall.desktop"});
        ASSERT_TRUE(gio.waitForFinished(15000));
        ASSERT_EQ(gio.exitCode(), 0);
    }
    for (int question = 0; question < 2; ++question) {
        const QString box = x.find_window("^Sornavi$");
        ASSERT_FALSE(box.isEmpty())
            << "question " << question << " did not come; windows: "
            << x.run("sh", {"-c", "xdotool search --name . getwindowname %@ || true"})
                   .value_or("?")
                   .toStdString();
        if (question == 1) {
            QThread::msleep(300);
            EXPECT_TRUE(x.screenshot(out_dir + "/sornavi_e2e_uninstall.png"));
        }
        ASSERT_TRUE(x.focus(box));
        ASSERT_TRUE(x.run("xdotool", {"key", "Return"}));
        QElapsedTimer clock;
        clock.start();
        while (x.find_window("^Sornavi$", 200) == box && clock.elapsed() < 10000)
            QThread::msleep(100);
    }
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo::exists(folder) && clock.elapsed() < 10000) QThread::msleep(100);
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the installation folder is still there";
    EXPECT_FALSE(QFileInfo::exists(menu));
    platform::SettingsStore profile("Tessivane", "Sornavi");
    EXPECT_EQ(profile.read_string("VERSION"), "");
}
