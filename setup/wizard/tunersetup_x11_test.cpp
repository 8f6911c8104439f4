// The real tunersetup in a real X server: started from a media folder, its
// wizard is found by its title and cancelled with the keyboard, and the
// program ends by itself; and the example disk set installed page by page,
// with disk 2 put into the drive when asked for, then removed again with /u.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <functional>
#include <memory>

#include "platform/desktopentry/testing.h"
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

// The "drive": a folder whose contents are the disk in it.
void PutDiskIn(const QString& Drive, const QString& Disk) {
    QDir drive(Drive);
    for (const QString& f : drive.entryList(QDir::Files)) drive.remove(f);
    for (const QString& f : QDir(Disk).entryList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(Disk + "/" + f, Drive + "/" + f)) << f.toStdString();
        QFile::setPermissions(Drive + "/" + f, QFile::permissions(Disk + "/" + f) |
                                                   QFile::ReadOwner | QFile::WriteOwner);
    }
}

bool WaitFor(const std::function<bool()>& Condition, int Milliseconds) {
    for (int waited = 0; waited < Milliseconds; waited += 100) {
        if (Condition()) return true;
        QThread::msleep(100);
    }
    return Condition();
}

QStringList FilesIn(const QString& Folder, const QString& Pattern) {
    QStringList out;
    for (const QString& f : QDir(Folder).entryList({Pattern}, QDir::Files)) out << Folder + "/" + f;
    return out;
}

void Screenshot(const XServer& Server, const QString& Name) {
    QProcess capture;
    capture.setProcessEnvironment(Server.environment());
    capture.start("import", {"-window", "root",
                             QDir(qEnvironmentVariable("TEST_BINARY_DIR")).filePath(Name)});
    capture.waitForFinished(15000);
}

TEST(TunerSetupUnderX, TheExampleDiskSetInstallsPageByPageAndUninstallRemovesItAgain) {
    namespace de = platform::desktopentry;
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (xvfb.isEmpty() || xdotool.isEmpty()) GTEST_SKIP() << "needs Xvfb and xdotool";
    const QString disks = qEnvironmentVariable("EXAMPLE_DISKS");
    const QString originals = testsupport::source_dir() + "/../media";
    ASSERT_TRUE(QFile::exists(disks + "/disk1/tunersetup")) << disks.toStdString();

    testsupport::TempHome home;
    XServer server;
    ASSERT_TRUE(server.start(xvfb));
    const QString drive = home.path("drive");
    ASSERT_TRUE(QDir().mkpath(drive));
    PutDiskIn(drive, disks + "/disk1");
    // AutoRun opens through the desktop's handler; this one only records.
    const QString bin = home.path("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(de::write_recording_program(bin + "/xdg-open"));

    QProcessEnvironment env = server.environment();
    env.insert("PATH", bin + ":" + env.value("PATH"));
    env.insert("LSAN_OPTIONS",
               "suppressions=" + testsupport::source_dir() + "/../visuals/testdata/lsan.supp");
    const QString title = "FM Tuner Setup<1.0>";
    const auto run = [&](const QStringList& Args) {
        auto setup = std::make_unique<QProcess>();
        setup->setProcessEnvironment(env);
        setup->setWorkingDirectory(drive);  // the logo is named relative to it
        setup->start(drive + "/tunersetup", Args);
        return setup;
    };
    const auto key = [&](const QString& Window, const QString& Keys) {
        XDoTool(xdotool, server, {"key", "--window", Window, Keys});
        QThread::msleep(400);
    };

    const QString c = home.wine_prefix() + "/drive_c";
    const QString target = c + "/TUNER";
    const QString driver = c + "/windows/system32/drivers/TUNER.SYS";
    const std::vector<std::pair<QString, QString>> installed = {
        {target + "/TUNER.EXE", "TUNER.EXE"},
        {target + "/LOGO.BMP", "LOGO.BMP"},
        {driver, "TUNER.SYS"},
        {target + "/HELP/TUNER.HLP", "TUNER.HLP"},
        {target + "/README.TXT", "README.TXT"},
    };
    const QString menus = home.config_home() + "/menus/applications-merged";
    const QString items = home.data_home() + "/applications";
    const QString autostart = home.config_home() + "/autostart";

    // Welcome, HardWare1, ProgramLocation, Ready, Install.
    auto setup = run({});
    ASSERT_TRUE(setup->waitForStarted(5000));
    QStringList wizard = WaitForWindows(xdotool, server, title, 1);
    ASSERT_EQ(wizard.size(), 1) << setup->readAllStandardError().toStdString();
    for (int i = 0; i < 3; ++i) key(wizard[0], "alt+n");
    Screenshot(server, "tunersetup_example_ready.png");
    key(wizard[0], "alt+i");

    // Disk 1 is copied; the prompt for disk 2 is the second window of that title.
    ASSERT_EQ(WaitForWindows(xdotool, server, title, 2).size(), 2);
    Screenshot(server, "tunersetup_example_disk2.png");
    EXPECT_TRUE(QFile::exists(target + "/TUNER.EXE"));
    EXPECT_FALSE(QFile::exists(target + "/README.TXT"));
    PutDiskIn(drive, disks + "/disk2");
    XDoTool(xdotool, server, {"key", "Return"});

    // The pass ends with the groups, and a second later the Finish page.
    ASSERT_TRUE(WaitFor([&] { return !FilesIn(autostart, "progman-*.desktop").isEmpty(); }, 20000));
    QThread::msleep(1500);
    Screenshot(server, "tunersetup_example_finish.png");
    key(wizard[0], "alt+f");
    ASSERT_TRUE(setup->waitForFinished(15000));
    EXPECT_EQ(setup->exitCode(), 0) << setup->readAllStandardError().toStdString();

    for (const auto& [path, original] : installed)
        EXPECT_EQ(testsupport::read_file(path), testsupport::read_file(originals + "/" + original))
            << path.toStdString();
    QStringList radio;
    for (const QByteArray& line : testsupport::read_file(c + "/windows/radio.ini").split('\n'))
        if (!line.trimmed().isEmpty()) radio << QString::fromUtf8(line.trimmed());
    EXPECT_EQ(radio,
              (QStringList{"[Install]", "Success=0", "Directory=C:\\TUNER\\", "[Basic]",
                           "Logo=C:\\TUNER\\LOGO.BMP", "VolumeIndicatorEnabled=1", "Title=FM Tuner",
                           "Version=1.0", "Company=Halvoric", "Copyright=Copyright (c) Halvoric",
                           "Http=http://www.halvoric.example/", "StartUp=1", "RCA=0"}));
    const QStringList made = FilesIn(menus, "progman-*.menu") +
                             FilesIn(home.data_home() + "/desktop-directories", "progman-*") +
                             FilesIn(items, "progman-*.desktop") +
                             FilesIn(autostart, "progman-*.desktop");
    EXPECT_EQ(made.size(), 4) << made.join(" ").toStdString();
    for (const QString& f : made) {
        if (!f.endsWith(".menu") && de::have_desktop_file_validate()) {
            EXPECT_EQ(de::validate_desktop_file(f), QString()) << f.toStdString();
        }
    }
    for (const QString& f :
         FilesIn(items, "progman-*.desktop") + FilesIn(autostart, "progman-*.desktop")) {
        const QString entry = QString::fromUtf8(testsupport::read_file(f));
        EXPECT_TRUE(entry.contains("Name=FM Tuner\n")) << entry.toStdString();
        EXPECT_TRUE(entry.contains(target + "/TUNER.EXE")) << entry.toStdString();
    }
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(bin + "/xdg-open.args"); }, 5000));
    EXPECT_EQ(testsupport::read_file(bin + "/xdg-open.args"),
              (target + "/README.TXT").toUtf8() + '\0');

    // "/u" from disk 1: Next, and Finish once the pass is done.
    PutDiskIn(drive, disks + "/disk1");
    setup = run({"/u"});
    ASSERT_TRUE(setup->waitForStarted(5000));
    wizard = WaitForWindows(xdotool, server, title, 1);
    ASSERT_EQ(wizard.size(), 1) << setup->readAllStandardError().toStdString();
    key(wizard[0], "alt+n");
    ASSERT_TRUE(WaitFor([&] { return !QFile::exists(target + "/README.TXT"); }, 20000));
    QThread::msleep(1500);
    Screenshot(server, "tunersetup_example_removed.png");
    key(wizard[0], "alt+f");
    ASSERT_TRUE(setup->waitForFinished(15000));
    EXPECT_EQ(setup->exitCode(), 0) << setup->readAllStandardError().toStdString();

    for (const auto& [path, original] : installed)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    EXPECT_EQ(
        FilesIn(menus, "progman-*") + FilesIn(items, "progman-*") + FilesIn(autostart, "progman-*"),
        QStringList());
    // Folders and radio.ini stay.
    EXPECT_TRUE(QDir(target + "/HELP").exists());
    EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Basic", "Title", ""), "FM Tuner");
}

}  // namespace
