// The real Sornavi in a real X server: a WAV added through the file dialog,
// START WORKING, and an MP3 beside it that a real decoder reads.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <optional>

#include "encoder/core/testing/run_test_support.h"
#include "platform/dialogunits/dialog_units.h"
#include "platform/settings/settings_store.h"
#include "testsupport/temp_env.h"
#include "testsupport/x11_session.h"

namespace {

using testsupport::on_path;
using testsupport::ProcessReaper;

// Clicks the middle of a control given in dialog units.
bool click(const testsupport::X11Session& x, const QString& window, platform::DuRect du) {
    return x.click(window, platform::DialogUnits::standard().to_px(du).center());
}

}  // namespace

TEST(SornaviRunEndToEnd, AddsAWavEncodesItAndGoesBackToWaiting) {
    if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    testsupport::TempHome home;
    // Installed already, so the start goes straight to the main window.
    platform::SettingsStore profile("Tessivane", "Sornavi");
    profile.write_string("VERSION", "BETA");
    profile.write_string("BUILD", "0154");
    profile.write_string("INSTALLPATH", home.path("opt/Sornavi"));

    const QString source = home.path("music/tune.wav");
    QDir().mkpath(home.path("music"));
    if (on_path("sox")) {
        ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", source,
                                            "synth", "20", "sine", "440", "sine", "660"}),
                  0);
    } else {
        runtest::write_wav(source, 2, 44100, 20.0);
    }
    const QString output = source + ".mp3";

    testsupport::X11Session x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    const QString out_dir = qEnvironmentVariable("TEST_BINARY_DIR") + "/encoder/app";
    QProcess sornavi;
    ProcessReaper reap{sornavi};
    ASSERT_TRUE(x.launch(sornavi, out_dir + "/Sornavi"));
    const QString main = x.find_window("^Sornavi BETA \\(Build: 0154\\)$");
    ASSERT_FALSE(main.isEmpty()) << "no main window";

    // "Add Task/File >>", then the file's full path typed into the dialog.
    ASSERT_TRUE(click(x, main, {7, 7, 190, 15}));
    const QString open = x.find_window("^Open$");
    ASSERT_FALSE(open.isEmpty()) << "the file dialog did not open";
    ASSERT_TRUE(x.focus(open));
    ASSERT_TRUE(x.run("xdotool", {"type", "--delay", "20", source}));
    QThread::msleep(300);
    ASSERT_TRUE(x.key("Return"));
    ASSERT_TRUE(x.wait_until_gone("^Open$")) << "the file dialog stayed open";

    // "<< START WORKING >>": the title shows the percent while the run goes on
    // and the stored title again once the window is back to waiting.
    // The run opens the output as it starts. On a busy machine a click that
    // comes just as the file dialog's modal loop ends can be lost; such a
    // click is repeated (a click during the run would be ignored anyway).
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        ASSERT_TRUE(click(x, main, {7, 103, 190, 15}));
        started = testsupport::wait_until([&] { return QFileInfo::exists(output); }, 5000);
    }
    ASSERT_TRUE(started) << "START WORKING did not start the run";
    bool saw_percent = false;
    QElapsedTimer clock;
    clock.start();
    QString title;
    while (clock.elapsed() < 60000) {
        title = x.title(main);
        if (!saw_percent && title.contains("kb Chewed...")) {
            saw_percent = true;
            x.screenshot(out_dir + "/sornavi_e2e_run_busy.png");
        }
        if (QFileInfo::exists(output) && title == "Sornavi BETA (Build: 0154)") break;
        QThread::msleep(50);
    }
    EXPECT_EQ(title, "Sornavi BETA (Build: 0154)");
    ASSERT_TRUE(QFileInfo::exists(output)) << "no MP3 beside the source";
    QThread::msleep(300);
    x.screenshot(out_dir + "/sornavi_e2e_run_done.png");
    if (!saw_percent) std::printf("(the run was too quick to see its percent title)\n");

    // A real decoder reads it whole: 20 s of sound, give or take the encoder's
    // delay and padding.
    if (on_path("mpg123")) {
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
    ASSERT_TRUE(click(x, main, {245, 7, 68, 14}));
    ASSERT_TRUE(sornavi.waitForFinished(10000)) << "QUIT did not end Sornavi";
    EXPECT_EQ(sornavi.exitCode(), 0);
}
