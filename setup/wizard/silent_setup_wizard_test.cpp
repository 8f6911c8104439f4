// The real tunersetup run with /s and no display against the example disk
// set, compared file by file with the wizard clicked through in this process.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "platform/dde/dde.h"
#include "platform/progman/progman_service.h"
#include "platform/prompter/testing/scripted_prompter.h"
#include "platform/shellopen/shellopen.h"
#include "setup/engine/install_log.h"
#include "setup/engine/switches.h"
#include "setup/engine/testing/silent_runs.h"
#include "setup/forms/application.h"
#include "setup/wizard/mainform.h"
#include "setup/wizard/run_setup.h"
#include "testsupport/temp_env.h"

using namespace tunersetup;
using namespace tunersetup::silent_testing;

namespace {

// Records what is opened instead of opening it.
class RecordingOpener : public platform::shellopen::ShellOpener {
  public:
    // Registers its own address, so the object must stay in place for as long as anything in this
    // process may open a file.
    RecordingOpener() { platform::shellopen::set_shell_opener(this); }
    // Sets nullptr rather than an opener that was there before, so two of these must not be alive
    // at the same time.
    ~RecordingOpener() override { platform::shellopen::set_shell_opener(nullptr); }
    // Keeps the file argument exactly as it was passed; the README is therefore expected as a bare
    // name below, not as a full path.
    void open(QWidget*, const QString& file, const QString&) override { opened << file; }
    QStringList opened;
};

// The wizard in this process, clicked through with its default answers.
class Interactive {
  public:
    // The disks must be copied into Home before this runs, because disk1 becomes the current
    // folder here. The path keeps its trailing slash since the form gets it as a folder.
    explicit Interactive(const testsupport::TempHome& Home) : media_(Home.path("set/disk1/")) {
        Application().SetTitle(ApplicationTitle);
        platform::progman::register_progman_service();
        // The logo is named relative to the current folder, the media's.
        old_ = QDir::currentPath();
        // The current folder belongs to the whole process, so the destructor has to put the old
        // one back.
        QDir::setCurrent(media_);
    }
    // The test declares its TempHome before this object, so this destructor runs first and the
    // process has left the temporary folder before that folder's own object is destroyed.
    ~Interactive() {
        QDir::setCurrent(old_);
        platform::unregister_dde_service("PROGMAN", "PROGMAN");
    }
    void Install() {
        // The second argument chooses the direction: false installs here, true removes in
        // Uninstall.
        TMainForm form(nullptr, false, media_);
        for (int i = 0; i < 4; ++i) form.NextBtn->click();  // the fourth one installs
        // qWaitFor keeps the event loop running while it polls, so work the form does from timers
        // or events can go on. After 5000 ms the wait fails.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.SetupFinished; }, 5000));
        // Once SetupFinished is set, this same button closes the form without a further question.
        form.CancelBtn->click();
        ASSERT_TRUE(form.Closed());
    }
    void Uninstall() {
        TMainForm form(nullptr, true, media_);
        // Removal has a single step before the pass, so one click starts it where the install
        // needs four.
        form.NextBtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.SetupFinished; }, 5000));
        form.CancelBtn->click();
        ASSERT_TRUE(form.Closed());
    }
    platform::ScriptedPrompter prompter;
    RecordingOpener opener;

  private:
    QString media_;
    QString old_;
};

// The wizard's run comes first and gives the reference. Its home lives in an inner block, so its
// folders and the changed current folder are gone before the silent run starts with a fresh home;
// just the snapshots and the log text outlive it.
TEST_F(SilentSetup, LeavesWhatTheWizardLeavesBothWaysWithNoDisplay) {
    std::map<QString, QByteArray> wizardInstalled, wizardRemoved;
    QString wizardLog;
    {
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        Interactive wizard(home);
        ASSERT_TRUE(QDir().mkpath(home.path("logs")));
        ASSERT_TRUE(InstallLog().Open(home.path("logs/wizard.log")));
        wizard.Install();
        // Closed before the log is read and before Uninstall, so the text holds the install and
        // nothing of the removal.
        InstallLog().Close();
        // Disk 2 was found beside disk 1: nobody was asked for it.
        EXPECT_EQ(wizard.prompter.texts(), QStringList());
        EXPECT_EQ(wizard.opener.opened, QStringList{"README.TXT"});
        // Taken between the two passes: this is the state after the install, and wizardRemoved is
        // the state after the removal.
        wizardInstalled = Snapshot(home);
        wizardLog = ReadLog(home.path("logs/wizard.log"));
        wizard.Uninstall();
        wizardRemoved = Snapshot(home);
    }
    for (const char* f : kInstalled) {
        // Snapshot keys are paths that start with home/, so a count of 1 means the file is there
        // and 0 that it is gone.
        EXPECT_EQ(wizardInstalled.count("home/" + QString(f)), 1u) << f;
        EXPECT_EQ(wizardRemoved.count("home/" + QString(f)), 0u) << f;
    }
    EXPECT_TRUE(wizardLog.contains("TUNER.HLP, 16466 bytes")) << wizardLog.toStdString();

    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    const QString log = home.path("logs/install.log");
    const Result installed = RunSilent(home, {"/s", "/log=" + log});
    ASSERT_EQ(installed.code, ExitCode::Done) << installed.err.toStdString();
    EXPECT_EQ(installed.err, "");
    const std::map<QString, QByteArray> silentInstalled = Snapshot(home);
    // Comparing the names first reports files that one side lacks. The loop below can then skip a
    // name it does not find, which also keeps it from dereferencing end().
    EXPECT_EQ(Names(silentInstalled), Names(wizardInstalled));
    for (const auto& [name, bytes] : wizardInstalled) {
        const auto it = silentInstalled.find(name);
        if (it != silentInstalled.end()) {
            EXPECT_EQ(Comparable(it->second), Comparable(bytes)) << name.toStdString();
        }
    }

    // The entries start the program in the prefix they were made in.
    for (const auto& [name, bytes] : silentInstalled)
        if (name.endsWith(".desktop")) {
            // The snapshot shows the home folder as a fixed word in angle brackets, so entries
            // made in two different temporary folders can be compared as text.
            EXPECT_TRUE(bytes.contains("Exec=env WINEPREFIX=<home>/home/.wine wine "))
                << bytes.toStdString();
        }

    // Every file with its size, the disks, groups, radio.ini and the end.
    const QString text = ReadLog(log);
    const QString set = home.path("set/");
    // Each line is searched for in the whole text, so this checks that the steps were logged, not
    // their order.
    for (const QString& line : QStringList{
             "setup list read: " + set + "disk1/SETUP.LST", "disk 1 found in " + set + "disk1/",
             "file copied: " + set + "disk1/TUNER.EX_ to C:\\TUNER\\TUNER.EXE, 24064 bytes",
             "file copied: " + set + "disk1/LOGO.BMP to C:\\TUNER\\LOGO.BMP, 19494 bytes",
             "file copied: " + set +
                 "disk1/TUNER.SY_ to C:\\windows\\System32\\Drivers\\TUNER.SYS, 9543 bytes",
             "disk 2 found in " + set + "disk2/", "folder created: C:\\TUNER\\HELP\\",
             "file copied: " + set + "disk2/TUNER.HL_ to C:\\TUNER\\HELP\\TUNER.HLP, 16466 bytes",
             "file copied: " + set + "disk2/README.TXT to C:\\TUNER\\README.TXT, 374 bytes",
             QString("group made: Startup"), QString("item made: FM Tuner (group FM Tuner)"),
             QString("group made: FM Tuner"), QString("radio.ini written"),
             QString("end: exit code 0")})
        EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
    // A line must start with date, T, time with three digits of milliseconds, and a space. The
    // empty piece after the last line break is skipped, as it would not match.
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ")
                        .match(line)
                        .hasMatch())
            << line.toStdString();

    // Upper-case switches here and a lower-case /s above: both spellings have to work.
    const Result removed = RunSilent(home, {"/U", "/S", "/log=" + log});
    ASSERT_EQ(removed.code, ExitCode::Done) << removed.err.toStdString();
    const std::map<QString, QByteArray> silentRemoved = Snapshot(home);
    // The removal is held to what the wizard leaves behind, not to an empty home.
    EXPECT_EQ(Names(silentRemoved), Names(wizardRemoved));
    for (const auto& [name, bytes] : wizardRemoved) {
        const auto it = silentRemoved.find(name);
        if (it != silentRemoved.end()) {
            EXPECT_EQ(Comparable(it->second), Comparable(bytes)) << name.toStdString();
        }
    }
    const QString removal = ReadLog(log);
    EXPECT_TRUE(removal.contains("file removed: C:\\TUNER\\README.TXT")) << removal.toStdString();
    EXPECT_TRUE(removal.contains("group removed: FM Tuner")) << removal.toStdString();
}

}  // namespace
