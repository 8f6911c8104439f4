// The real Sornavi in a real X server: a WAV added through the file dialog,
// START WORKING, and an MP3 beside it that a real decoder reads.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <optional>

#include "encoder/app/run_test_support.h"
#include "platform/dialogunits/dialog_units.h"
#include "platform/settings/settings_store.h"
#include "platform/testsupport/temp_env.h"

namespace {

struct Reaper {
    QProcess& process;
    ~Reaper() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

class X11 {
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
        env_.insert("LSAN_OPTIONS",
                    "suppressions=" + testsupport::source_dir() + "/testdata/x11_child.supp");
        return true;
    }
    const QProcessEnvironment& env() const { return env_; }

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
    QString title(const QString& id) const {
        return run("xdotool", {"getwindowname", id}).value_or("");
    }
    bool click(const QString& window, platform::DuRect du) const {
        const QRect r = platform::DialogUnits::standard().to_px(du);
        return run("xdotool", {"mousemove", "--window", window, QString::number(r.center().x()),
                               QString::number(r.center().y()), "click", "1"})
            .has_value();
    }
    bool focus(const QString& id) const {
        if (!run("xdotool", {"windowfocus", id})) return false;
        QThread::msleep(200);
        return true;
    }

  private:
    QProcess xvfb_;
    Reaper reap_xvfb_{xvfb_};
    QProcessEnvironment env_;
};

bool have(const char* program) {
    return !QStandardPaths::findExecutable(program).isEmpty();
}

}  // namespace

TEST(SornaviRunEndToEnd, AddsAWavEncodesItAndGoesBackToWaiting) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    testsupport::TempHome home;
    // Installed already, so the start goes straight to the main window.
    platform::SettingsStore profile("Tessivane", "Sornavi");
    profile.write_string("VERSION", "BETA");
    profile.write_string("BUILD", "0154");
    profile.write_string("INSTALLPATH", home.path("opt/Sornavi"));

    const QString source = home.path("music/tune.wav");
    QDir().mkpath(home.path("music"));
    if (have("sox")) {
        ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", source,
                                            "synth", "20", "sine", "440", "sine", "660"}),
                  0);
    } else {
        runtest::write_wav(source, 2, 44100, 20.0);
    }
    const QString output = source + ".mp3";

    X11 x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    const QString out_dir = qEnvironmentVariable("TEST_BINARY_DIR") + "/encoder/app";
    QProcess sornavi;
    Reaper reap{sornavi};
    sornavi.setProcessEnvironment(x.env());
    sornavi.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sornavi.start(out_dir + "/Sornavi", {});
    ASSERT_TRUE(sornavi.waitForStarted(5000));
    const QString main = x.find_window("^Sornavi BETA \\(Build: 0154\\)$");
    ASSERT_FALSE(main.isEmpty()) << "no main window";

    // "Add Task/File >>", then the file's full path typed into the dialog.
    ASSERT_TRUE(x.click(main, {7, 7, 190, 15}));
    const QString open = x.find_window("^Open$");
    ASSERT_FALSE(open.isEmpty()) << "the file dialog did not open";
    ASSERT_TRUE(x.focus(open));
    ASSERT_TRUE(x.run("xdotool", {"type", "--delay", "20", source}));
    QThread::msleep(300);
    ASSERT_TRUE(x.run("xdotool", {"key", "Return"}));
    QElapsedTimer clock;
    clock.start();
    while (!x.find_window("^Open$", 200).isEmpty() && clock.elapsed() < 10000) QThread::msleep(100);
    ASSERT_TRUE(x.find_window("^Open$", 200).isEmpty()) << "the file dialog stayed open";

    // "<< START WORKING >>": the title shows the percent while the run goes on
    // and the stored title again once the window is back to waiting.
    ASSERT_TRUE(x.click(main, {7, 103, 190, 15}));
    bool saw_percent = false;
    clock.restart();
    QString title;
    while (clock.elapsed() < 60000) {
        title = x.title(main);
        if (!saw_percent && title.contains("kb Chewed...")) {
            saw_percent = true;
            x.run("import", {"-window", "root", out_dir + "/sornavi_e2e_run_busy.png"});
        }
        if (QFileInfo::exists(output) && title == "Sornavi BETA (Build: 0154)") break;
        QThread::msleep(50);
    }
    EXPECT_EQ(title, "Sornavi BETA (Build: 0154)");
    ASSERT_TRUE(QFileInfo::exists(output)) << "no MP3 beside the source";
    QThread::msleep(300);
    x.run("import", {"-window", "root", out_dir + "/sornavi_e2e_run_done.png"});
    if (!saw_percent) std::printf("(the run was too quick to see its percent title)\n");

    // A real decoder reads it whole: 20 s of sound, give or take the encoder's
    // delay and padding.
    if (have("mpg123")) {
        QProcess decoder;
        decoder.start("mpg123", {"-q", "-s", output});
        ASSERT_TRUE(decoder.waitForFinished(30000));
        EXPECT_EQ(decoder.exitCode(), 0);
        const double seconds = decoder.readAllStandardOutput().size() / (44100.0 * 4);
        EXPECT_NEAR(seconds, 20.0, 0.1);
    }
    const auto rates = runtest::layer3_bitrates(testsupport::read_file(output));
    ASSERT_TRUE(rates);

    // QUIT (Enter would press START WORKING again, which has the focus now).
    ASSERT_TRUE(x.click(main, {245, 7, 68, 14}));
    ASSERT_TRUE(sornavi.waitForFinished(10000)) << "QUIT did not end Sornavi";
    EXPECT_EQ(sornavi.exitCode(), 0);
}
