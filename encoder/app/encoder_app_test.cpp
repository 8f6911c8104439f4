/*
 * Checks the order of the start sequence, how the command line selects the uninstall flow, and
 * which folders and settings key a start picks up. The sequence tests replace the two virtual
 * steps with recorders and drive run() through a real main window; the last test calls start() on
 * the real class with a prepared record.
 */
#include "encoder/app/encoder_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "encoder/app/main_dialog.h"
#include "testsupport/temp_env.h"

using namespace sornavi;

namespace {
// Records which steps of the start sequence ran.
class RecordingApp : public EncoderApp {
  public:
    using EncoderApp::EncoderApp;
    // What the installation step answers; false makes start() return before it looks at the
    // command line.
    bool go_on = true;
    QStringList steps;
    bool ensure_installed() override {
        steps << "install";
        return go_on;
    }
    // The real flow can end the process, and the test program with it. This one returns, as the
    // real one does when the user declines its first question.
    void uninstall() override { steps << "uninstall"; }
};

// Runs the whole start and notes whether the main window opened.
QStringList run_recording(RecordingApp& app) {
    // Queued before run(), which blocks in the dialog's event loop: the timer fires inside that
    // loop, while main_window() is set, and accepts the dialog so that run() can return.
    QTimer::singleShot(0, [&app] {
        if (auto* w = qobject_cast<MainDialog*>(QApplication::activeModalWidget())) {
            app.steps << "main window";
            EXPECT_EQ(app.main_window(), w);
            w->accept();
        }
    });
    EXPECT_EQ(app.run(), 0);
    EXPECT_EQ(app.main_window(), nullptr);
    return app.steps;
}
}  // namespace

TEST(EncoderApp, CommandLineIsTheArgumentsAsGiven) {
    struct Case {
        std::vector<const char*> argv;
        QString expected;
    } cases[] = {
        {{"Sornavi"}, ""},
        {{"Sornavi", "UNINSTALL"}, "UNINSTALL"},
        {{"Sornavi", "UNINSTALL", "now"}, "UNINSTALL now"},
        {{"Sornavi", " UNINSTALL"}, " UNINSTALL"},
        {{"Sornavi", ""}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncoderApp::command_line_from(int(c.argv.size()), c.argv.data()), c.expected);
}

TEST(EncoderApp, OnlyExactlyUninstallRunsTheUninstallFlow) {
    struct Case {
        QString command_line;
        QStringList steps;
    } cases[] = {
        {"uninstall", {"install", "main window"}},
        {" UNINSTALL", {"install", "main window"}},
        {"UNINSTALL ", {"install", "main window"}},
        {"UNINSTALL now", {"install", "main window"}},
        {"Uninstall", {"install", "main window"}},
        {"", {"install", "main window"}},
        // The installation step comes first; a flow that returns goes on to the window.
        {"UNINSTALL", {"install", "uninstall", "main window"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command_line.toStdString());
        RecordingApp app(c.command_line);
        EXPECT_EQ(run_recording(app), c.steps);
    }
}

TEST(EncoderApp, AStopFromTheInstallationStepEndsWithoutAWindow) {
    // Even the exact uninstall command must not get past a refused installation step.
    RecordingApp app("UNINSTALL");
    app.go_on = false;
    EXPECT_EQ(run_recording(app), QStringList{"install"});
}

TEST(EncoderApp, KeepsTheWindowsDirectoryAndTheProfileKey) {
    testsupport::TempHome home;
    {
        // Installed already, so the start asks nothing.
        platform::SettingsStore record("Tessivane", "Sornavi");
        // Both values must match the program's own version and build, or the start would open a
        // dialog and wait. No INSTALLPATH is written, so it reads back empty below.
        record.write_string("VERSION", "BETA");
        record.write_string("BUILD", "0154");
        EncoderApp app("");
        ASSERT_TRUE(app.start());
        EXPECT_EQ(app.windows_dir(), home.wine_prefix() + "/drive_c/windows");
        ASSERT_NE(app.profile(), nullptr);
        EXPECT_EQ(app.profile()->file_path(), home.config_home() + "/Tessivane/Sornavi.conf");
        EXPECT_EQ(app.profile()->read_string("INSTALLPATH"), "");
    }
    testsupport::ScopedEnv env;
    env.unset("WINEPREFIX");
    EXPECT_EQ(EncoderApp::default_windows_dir(), home.home() + "/.wine/drive_c/windows");
    // The trailing slash must not end up doubled in the result.
    env.set("WINEPREFIX", home.path("other prefix/"));
    EXPECT_EQ(EncoderApp::default_windows_dir(), home.path("other prefix/drive_c/windows"));
}
