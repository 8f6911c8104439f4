// The real Sornavi in a real X server, driven the way a user would.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "platform/dialogunits/dialog_units.h"
#include "platform/settings/settings_store.h"
#include "testsupport/temp_env.h"
#include "testsupport/x11_session.h"

namespace {

using testsupport::ProcessReaper;
using testsupport::X11Session;

bool have_x11_tools() {
    return testsupport::on_path("Xvfb") && testsupport::on_path("xdotool");
}

const QString kMainTitle = "^Sornavi BETA \\(Build: 0154\\)$";

}  // namespace

TEST(SornaviEndToEnd, OpensItsWindowShowsTheAboutBoxAndEndsOnEnter) {
    if (!have_x11_tools()) GTEST_SKIP() << "needs Xvfb and xdotool";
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
    ProcessReaper reap_sornavi{sornavi};
    ASSERT_TRUE(x.launch(sornavi, out_dir + "/Sornavi"));

    const QString main = x.find_window(kMainTitle);
    ASSERT_FALSE(main.isEmpty()) << "no window titled Sornavi BETA (Build: 0154)";

    // The window's start loads none of the decoding libraries: they come
    // with the decoding module, when a source first needs them.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(sornavi.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    for (const char* library :
         {"libavformat", "libavcodec", "libswresample", "libFLAC", "libmpg123", "sornavi-decoding"})
        EXPECT_FALSE(mapped.contains(library)) << library;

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
    ASSERT_TRUE(x.click(main, picture.center()));
    const QString about = x.find_window("^About Sornavi$");
    ASSERT_FALSE(about.isEmpty()) << "the about box did not open";
    EXPECT_EQ(x.window_size(about), platform::DialogUnits::standard().to_px(235, 98));
    QThread::msleep(300);
    EXPECT_TRUE(x.screenshot(out_dir + "/sornavi_e2e_about.png"));
    ASSERT_TRUE(x.focus(about));
    ASSERT_TRUE(x.key("Return"));
    EXPECT_TRUE(x.wait_until_gone("^About Sornavi$")) << "the about box stayed open";

    // QUIT is the default button: Enter ends the program.
    ASSERT_TRUE(x.focus(main));
    ASSERT_TRUE(x.key("Return"));
    ASSERT_TRUE(sornavi.waitForFinished(10000)) << "Enter did not end Sornavi";
    EXPECT_EQ(sornavi.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sornavi.exitCode(), 0);
}

// A first start on a fresh home: the quick setup, NEXT > with the preset
// folder, the main window; then the Uninstall entry as the desktop starts it,
// answered OK twice, leaves nothing behind.
TEST(SornaviEndToEnd, InstallsItselfAndUninstallsThroughItsMenuEntry) {
    if (!have_x11_tools()) GTEST_SKIP() << "needs Xvfb and xdotool";
    testsupport::TempHome home;
    X11Session x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    const QString out_dir = qEnvironmentVariable("TEST_BINARY_DIR") + "/encoder/app";
    const QString folder = home.home() + "/.local/opt/Sornavi";
    const QString menu = home.data_home() + "/applications/Sornavi";

    QProcess sornavi;
    ProcessReaper reap_sornavi{sornavi};
    ASSERT_TRUE(x.launch(sornavi, out_dir + "/Sornavi"));

    const QString setup = x.find_window("^Sornavi Quik Setup$");
    ASSERT_FALSE(setup.isEmpty()) << "no quick setup";
    EXPECT_EQ(x.window_size(setup), platform::DialogUnits::standard().to_px(186, 95));
    QThread::msleep(300);
    EXPECT_TRUE(x.screenshot(out_dir + "/sornavi_e2e_quick_setup.png"));
    ASSERT_TRUE(x.focus(setup));
    ASSERT_TRUE(x.key("Return"));  // NEXT > is the default button

    const QString main = x.find_window(kMainTitle);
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
    ASSERT_TRUE(x.key("Return"));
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
        ASSERT_TRUE(x.key("Return"));
        testsupport::wait_until([&] { return x.find_window("^Sornavi$", 200) != box; }, 10000);
    }
    EXPECT_TRUE(testsupport::wait_until([&] { return !QFileInfo::exists(folder); }, 10000))
        << "the installation folder is still there";
    EXPECT_FALSE(QFileInfo::exists(menu));
    platform::SettingsStore profile("Tessivane", "Sornavi");
    EXPECT_EQ(profile.read_string("VERSION"), "");
}
