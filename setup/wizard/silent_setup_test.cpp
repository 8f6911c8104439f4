// tunersetup with nobody at the screen: the switches, where disks are looked
// for, and the real program run with /s and no display against the example
// disk set, compared file by file with the wizard clicked through in this
// process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <map>

#include "platform/dde/dde.h"
#include "platform/desktopentry/testing/desktop_peers.h"
#include "platform/ini/tinifile.h"
#include "platform/progman/progman_service.h"
#include "platform/prompter/testing/scripted_prompter.h"
#include "platform/shellopen/shellopen.h"
#include "setup/engine/disk_folders.h"
#include "setup/engine/install_log.h"
#include "setup/engine/switches.h"
#include "setup/forms/application.h"
#include "setup/wizard/mainform.h"
#include "setup/wizard/run_setup.h"
#include "testsupport/small_disk.h"
#include "testsupport/temp_env.h"

using namespace tunersetup;

namespace {

TEST(Switches, ComeInAnyOrderAndCaseWithTheirValuesAsWritten) {
    // Relative values are completed from the current folder, so the expected strings are built
    // from it: run.log becomes cwd/run.log, and tuner becomes cwd/tuner. The Windows path C:\Radio
    // Tuner has to come through unchanged and must not be taken for a relative one.
    const QString cwd = QDir::currentPath();
    const TSwitches s =
        ParseSwitches({"tunersetup", "/LOG=run.log", "/U", "/s", "/NoStartup", "/Ignore-Errors",
                       "/AUTORUN", "/d=C:\\Radio Tuner", "/Disks=/media/a:b"});
    EXPECT_EQ(s.Error, "");
    EXPECT_TRUE(s.Silent && s.Uninstall && s.NoStartup && s.IgnoreErrors && s.AutoRun);
    EXPECT_EQ(s.TargetDir, "C:\\Radio Tuner");
    // The value of /Disks is split at the colon and a slash is put behind both parts: /media/a:b
    // gives /media/a/ and cwd/b/.
    EXPECT_EQ(s.DiskFolders, (QStringList{"/media/a/", cwd + "/b/"}));
    EXPECT_EQ(s.LogFile, cwd + "/run.log");

    const TSwitches plain = ParseSwitches({"tunersetup"});
    // TargetDir is an optional: without /d it holds no value at all, which callers can tell from a
    // folder that was given.
    EXPECT_FALSE(plain.Silent || plain.Uninstall || plain.NoStartup || plain.IgnoreErrors ||
                 plain.AutoRun || plain.TargetDir.has_value());
    EXPECT_EQ(ParseSwitches({"tunersetup", "/d=/opt/tuner"}).TargetDir, "/opt/tuner");
    EXPECT_EQ(ParseSwitches({"tunersetup", "/d=tuner"}).TargetDir, cwd + "/tuner");

    // The message names the switch in lower case but quotes the argument as typed, so /LOG gives
    // "switch /log needs a value: /LOG". In the last row both arguments are wrong, and the error
    // kept is that of the first one, /disks=.
    const struct {
        QStringList args;
        QString error;
    } bad[] = {
        {{"/s", "/x"}, "unknown switch: /x"},
        {{"/s", "-s"}, "unknown switch: -s"},
        {{"/s", "/u=1"}, "unknown switch: /u=1"},
        {{"/s", "/d="}, "switch /d needs a value: /d="},
        {{"/s", "/LOG"}, "switch /log needs a value: /LOG"},
        {{"/s", "/disks=", "/y"}, "switch /disks needs a value: /disks="},
    };
    for (const auto& c : bad)
        EXPECT_EQ(ParseSwitches(QStringList{"tunersetup"} + c.args).Error, c.error)
            << c.args.join(' ').toStdString();
}

// InteractiveUninstall gets the raw arguments beside the parsed switches because an error in the
// switches does not settle the answer. With /U x the parse fails on x, yet /U as first parameter
// still uninstalls; with x /u the same error makes the answer false.
TEST(Switches, TheWizardUninstallsOnSlashUAnywhereUnlessAnArgumentIsNotOurs) {
    const struct {
        QStringList args;
        bool uninstall;
    } cases[] = {
        {{"tunersetup", "/u"}, true},
        {{"tunersetup", "/log=x.log", "/U"}, true},
        {{"tunersetup", "/U", "x"}, true},  // the first parameter, as always
        {{"tunersetup", "x", "/u"}, false},
        {{"tunersetup", "/uninstall"}, false},
        {{"tunersetup"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InteractiveUninstall(ParseSwitches(c.args), c.args), c.uninstall)
            << c.args.join(' ').toStdString();
}

TEST(DiskFolders, TheSiblingHasTheDiskNumberChangedAndTheCaseFoundOnDisk) {
    testsupport::TempHome home;
    // Folders that differ only in case stand side by side here, so the test needs a case-sensitive
    // file system. SET/Disk3 is spelled unlike SET/DISK1, which shows whether the lookup returns
    // the name found on disk or one it put together.
    for (const char* d : {"set/disk1", "set/disk2", "SET/DISK1", "SET/Disk3", "x/set-1-of-2"})
        ASSERT_TRUE(QDir().mkpath(home.path(d)));
    const QString r = home.root() + "/";
    // The wanted disk's number replaces the last number in the folder's name: disk1 with 12 gives
    // disk12, and set-1-of-2 with 2 gives itself. A name without a number and an empty path have
    // no sibling and give an empty string. The result ends in a slash even where the media folder
    // was passed without one, as in the second row.
    const struct {
        QString media;
        int disk;
        QString sibling;
    } cases[] = {
        {r + "set/disk1/", 2, r + "set/disk2/"},
        {r + "set/disk2", 1, r + "set/disk1/"},
        {r + "SET/DISK1/", 2, r + "SET/DISK2/"},  // as written when missing
        {r + "SET/DISK1/", 3, r + "SET/Disk3/"},  // as it exists
        {r + "set/disk1/", 12, r + "set/disk12/"},
        {r + "x/set-1-of-2/", 2, r + "x/set-1-of-2/"},  // the last number
        {r + "x/", 2, ""},
        {"", 2, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SiblingDiskFolder(c.media, c.disk), c.sibling)
            << c.media.toStdString() << " " << c.disk;

    // The order is the order of search: the media folder, its sibling, then the folders given by
    // the user. set/disk2 is both sibling and given folder here and is listed once, at its earlier
    // place.
    EXPECT_EQ(DiskFolderCandidates(r + "set/disk1/", 2, {"/mnt/b/", r + "set/disk2/"}),
              (QStringList{r + "set/disk1/", r + "set/disk2/", "/mnt/b/"}));
    // The sibling of disk2 for disk 2 is the folder itself, so one candidate is left.
    EXPECT_EQ(DiskFolderCandidates(r + "set/disk2/", 2, {}), QStringList{r + "set/disk2/"});
}

// --- the real program against the example disk set --------------------------

struct Result {
    // Stays -1 when the program did not finish within RunSilent's time limit, and is -2 when it
    // ended by a crash or a signal. Exit codes on Linux run from 0 to 255, so neither can be
    // mistaken for an answer of the program.
    int code = -1;
    QString err;
};

// Copies the example set's disks (the program with them) below the home.
void CopyDisks(const testsupport::TempHome& Home, const QStringList& Disks) {
    // The tests take the disk set from the folder in EXAMPLE_DISKS. A fatal assertion in this
    // helper returns from the helper alone, so the calling test is marked as failed but still goes
    // on.
    const QString from = qEnvironmentVariable("EXAMPLE_DISKS");
    for (const QString& disk : Disks) {
        const QString to = Home.path("set/" + disk);
        ASSERT_TRUE(QDir().mkpath(to));
        for (const QString& f : QDir(from + "/" + disk).entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::copy(from + "/" + disk + "/" + f, to + "/" + f)) << f.toStdString();
            // The copies keep their permissions, so tunersetup stays executable, and gain the
            // owner's write bit. Without it a read-only example set would give copies that the
            // tests could not shorten or edit.
            QFile::setPermissions(
                to + "/" + f, QFile::permissions(from + "/" + disk + "/" + f) | QFile::WriteOwner);
        }
    }
}

// Runs the copy of tunersetup on disk 1 with no display at all, from a folder
// that has nothing to do with the media.
Result RunSilent(const testsupport::TempHome& Home, const QStringList& Args,
                 const QString& Path = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With these variables gone a run that tried to open a window would fail, so a good exit code
    // also shows that the silent path needs no display.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
    // The extra folder goes in front of the old PATH, so a recording xdg-open placed there is
    // found before the system's own.
    if (!Path.isEmpty()) env.insert("PATH", Path + ":" + env.value("PATH"));
    // Starting away from the media shows that the program finds SETUP.LST from its own folder and
    // not from the current one. The empty folder does not disturb the comparisons, since Snapshot
    // lists files only.
    const QString elsewhere = Home.path("elsewhere");
    QDir().mkpath(elsewhere);
    // Made beforehand because a /log file in a folder that does not exist is refused as a bad
    // argument.
    QDir().mkpath(Home.path("logs"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(elsewhere);
    p.start(Home.path("set/disk1/tunersetup"), Args);
    Result r;
    // On a timeout the result keeps its -1 and no error text; the QProcess destructor then kills
    // the program, so it does not run on into the next test.
    if (!p.waitForFinished(60000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Every file the run left below the home, but the media and the logs, with
// the home's own path in the contents made neutral.
std::map<QString, QByteArray> Snapshot(const testsupport::TempHome& Home) {
    std::map<QString, QByteArray> files;
    const QString root = Home.root();
    // Hidden is needed because the prefix is called .wine and would otherwise be passed over with
    // all it holds. Folders are not listed, so an empty folder left behind does not show in a
    // snapshot.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(root.size() + 1);
        // The media are the run's input, and tests change them on purpose; the logs carry times
        // and so differ from run to run. Both would spoil a comparison of what was installed.
        if (rel.startsWith("set/") || rel.startsWith("logs/")) continue;
        // Two homes have different paths, and files such as the .desktop entries contain them.
        // With the path replaced by <home>, the contents from two homes can be compared byte for
        // byte.
        files[rel] = testsupport::read_file(path).replace(root.toUtf8(), "<home>");
    }
    return files;
}

// The names come out sorted, as the map keeps its keys in order, so two lists can be compared
// directly. A mismatch then prints names instead of whole file contents.
QStringList Names(const std::map<QString, QByteArray>& Files) {
    QStringList names;
    for (const auto& [name, bytes] : Files) names << name;
    return names;
}

QString ReadLog(const QString& Path) {
    return QString::fromUtf8(testsupport::read_file(Path));
}

// Paths below the home folder; for a key of Snapshot, which counts from the root above it, "home/"
// goes in front. The driver's folders are in lower case as they are on disk, though the log writes
// them as System32\Drivers.
const char* const kInstalled[] = {".wine/drive_c/TUNER/TUNER.EXE", ".wine/drive_c/TUNER/LOGO.BMP",
                                  ".wine/drive_c/windows/system32/drivers/TUNER.SYS",
                                  ".wine/drive_c/TUNER/HELP/TUNER.HLP",
                                  ".wine/drive_c/TUNER/README.TXT"};

// Records what is opened instead of opening it.
class RecordingOpener : public platform::shellopen::ShellOpener {
  public:
    // The opener is set for the whole process, so one recorder can be in place at a time. The
    // destructor takes it out again, as the pointer would otherwise outlive the object.
    RecordingOpener() { platform::shellopen::set_shell_opener(this); }
    ~RecordingOpener() override { platform::shellopen::set_shell_opener(nullptr); }
    void open(QWidget*, const QString& file, const QString&) override { opened << file; }
    QStringList opened;
};

// The wizard in this process, clicked through with its default answers.
class Interactive {
  public:
    // Needs the disks in place already: the current folder is switched to disk1 here. Declare it
    // after the TempHome, so that it is destroyed first and the current folder has left the home
    // by the time that goes away.
    explicit Interactive(const testsupport::TempHome& Home) : media_(Home.path("set/disk1/")) {
        Application().SetTitle(ApplicationTitle);
        // Program groups are made through the PROGMAN service, which is registered in this process
        // for the life of the object and taken out again in the destructor.
        platform::progman::register_progman_service();
        // The logo is named relative to the current folder, the media's.
        old_ = QDir::currentPath();
        QDir::setCurrent(media_);
    }
    ~Interactive() {
        QDir::setCurrent(old_);
        platform::unregister_dde_service("PROGMAN", "PROGMAN");
    }
    void Install() {
        TMainForm form(nullptr, false, media_);
        for (int i = 0; i < 4; ++i) form.NextBtn->click();  // the fourth one installs
        // The click returns before the work is over, so the events are kept running until
        // SetupFinished is set, for 5 seconds at most. Cancel is clicked only after that, when it
        // closes a finished wizard instead of breaking off a running one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.SetupFinished; }, 5000));
        form.CancelBtn->click();
        ASSERT_TRUE(form.Closed());
    }
    void Uninstall() {
        // The second argument is the uninstall mode. There are no pages to go through in it: the
        // first click on Next already starts the removal.
        TMainForm form(nullptr, true, media_);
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

class SilentSetup : public testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running. An unset EXAMPLE_DISKS
        // therefore gives one clear failure here in place of many confusing ones later.
        ASSERT_TRUE(QFile::exists(qEnvironmentVariable("EXAMPLE_DISKS") + "/disk1/tunersetup"));
    }
};

TEST_F(SilentSetup, LeavesWhatTheWizardLeavesBothWaysWithNoDisplay) {
    // The wizard's results are the yardstick for the silent run. The maps hold the bytes
    // themselves, so they can still be compared after the wizard's home is gone at the end of the
    // block.
    std::map<QString, QByteArray> wizardInstalled, wizardRemoved;
    QString wizardLog;
    {
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        Interactive wizard(home);
        ASSERT_TRUE(QDir().mkpath(home.path("logs")));
        // The wizard runs inside this process, so its log is the shared InstallLog(), opened and
        // closed by hand where the silent run is given /log. Closing it before the file is read
        // makes sure the lines are all there.
        ASSERT_TRUE(InstallLog().Open(home.path("logs/wizard.log")));
        wizard.Install();
        InstallLog().Close();
        // Disk 2 was found beside disk 1: nobody was asked for it.
        EXPECT_EQ(wizard.prompter.texts(), QStringList());
        EXPECT_EQ(wizard.opener.opened, QStringList{"README.TXT"});
        // The snapshot has to be taken between the two runs, as Uninstall removes in the same home
        // what Install has put there.
        wizardInstalled = Snapshot(home);
        wizardLog = ReadLog(home.path("logs/wizard.log"));
        wizard.Uninstall();
        wizardRemoved = Snapshot(home);
    }
    for (const char* f : kInstalled) {
        // A map counts a key as 1 or 0, so these two lines check that a file was there after the
        // install and gone after the removal. Without them two runs that both did nothing would
        // compare as equal.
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
    EXPECT_EQ(Names(silentInstalled), Names(wizardInstalled));
    // A name missing on one side was already reported by the comparison of the names. The loop
    // therefore passes over it and goes on to compare the contents of the files both runs left.
    for (const auto& [name, bytes] : wizardInstalled) {
        const auto it = silentInstalled.find(name);
        if (it != silentInstalled.end()) {
            EXPECT_EQ(it->second, bytes) << name.toStdString();
        }
    }

    // The entries start the program in the prefix they were made in.
    for (const auto& [name, bytes] : silentInstalled)
        if (name.endsWith(".desktop")) {
            // The <home> in the expected text is the one Snapshot puts in for the real path. The
            // prefix is written into the entry itself because the desktop starts it later without
            // the environment of the setup run.
            EXPECT_TRUE(bytes.contains("Exec=env WINEPREFIX=<home>/home/.wine wine "))
                << bytes.toStdString();
        }

    // Every file with its size, the disks, groups, radio.ini and the end.
    const QString text = ReadLog(log);
    const QString set = home.path("set/");
    // The lines are looked for one at a time, so their order and whatever stands between them are
    // left open. The byte counts belong to the example set: when one of its files changes, its
    // line here must change too.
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
    // Checked line by line, so a message with a line break in it would fail here: its second line
    // would lack the date, the time to the millisecond and the blank. The empty part behind the
    // last line end is skipped.
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ")
                        .match(line)
                        .hasMatch())
            << line.toStdString();

    // Runs in the home of the silent install, as the removal works from what that install recorded
    // there. The switches are in the other case and order than before, which must make no
    // difference.
    const Result removed = RunSilent(home, {"/U", "/S", "/log=" + log});
    ASSERT_EQ(removed.code, ExitCode::Done) << removed.err.toStdString();
    const std::map<QString, QByteArray> silentRemoved = Snapshot(home);
    // Equal names here mean that the silent removal also leaves behind the same files as the
    // wizard, radio.ini for one, and not just that it removes the same ones.
    EXPECT_EQ(Names(silentRemoved), Names(wizardRemoved));
    for (const auto& [name, bytes] : wizardRemoved) {
        const auto it = silentRemoved.find(name);
        if (it != silentRemoved.end()) {
            EXPECT_EQ(it->second, bytes) << name.toStdString();
        }
    }
    const QString removal = ReadLog(log);
    EXPECT_TRUE(removal.contains("file removed: C:\\TUNER\\README.TXT")) << removal.toStdString();
    EXPECT_TRUE(removal.contains("group removed: FM Tuner")) << removal.toStdString();
}

TEST_F(SilentSetup, AMissingDiskStopsBeforeAnyOfItsFilesAndNamesTheFoldersTried) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1"});
    const QString log = home.path("logs/install.log");
    // This folder is not created. It still has to appear among the places searched, after the
    // media folder and its sibling and with a slash added.
    const QString more = home.path("more");
    const Result r = RunSilent(home, {"/s", "/disks=" + more, "/log=" + log});
    EXPECT_EQ(r.code, ExitCode::DiskMissing) << r.err.toStdString();
    const QString set = home.path("set/");
    EXPECT_TRUE(r.err.contains("Insert disk 2 into drive " + set + "disk1."))
        << r.err.toStdString();
    const QString text = ReadLog(log);
    EXPECT_TRUE(text.contains("disk 2 not found (README.TXT missing) in: " + set + "disk1/, " +
                              set + "disk2/, " + more + "/"))
        << text.toStdString();
    // The log's last line gives the same code as the process: ExitCode::DiskMissing is the 3 named
    // here.
    EXPECT_TRUE(text.contains("end: exit code 3")) << text.toStdString();
    // What disk 1 brought is undone again.
    EXPECT_TRUE(text.contains("install rolled back")) << text.toStdString();
    const std::map<QString, QByteArray> files = Snapshot(home);
    EXPECT_EQ(files.count("home/.wine/drive_c/TUNER/TUNER.EXE"), 0u);
    for (const QString& name : Names(files)) {
        EXPECT_FALSE(name.contains("README") || name.contains("HLP") || name.contains("HELP"))
            << name.toStdString();
        EXPECT_FALSE(name.contains("progman-")) << name.toStdString();  // no groups either
    }
}

TEST_F(SilentSetup, ACorruptFileStopsTheInstallUnlessErrorsAreIgnoredAndCounted) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    // A target folder that cannot be made stops it before the first file.
    const QString blocked = home.path("set/disk1/SETUP.LST/tuner");
    Result r = RunSilent(home, {"/s", "/d=" + blocked});
    EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("tunersetup: Cannot Create target directory: " + blocked + "\n"))
        << r.err.toStdString();
    // The default comes back as the answer when the entry or the whole file is missing, so an
    // empty string shows that the failed run wrote no title.
    EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Basic", "Title", ""), "");

    // A compressed file cut short: its header promises more than it holds.
    const QString cut = home.path("set/disk1/TUNER.SY_");
    ASSERT_TRUE(testsupport::write_file(cut, testsupport::read_file(cut).left(40)));
    const QString log = home.path("logs/install.log");
    // This is the question the wizard would ask. A silent run has nobody to answer it, so it
    // writes the text to standard error and takes the answer from the switches: stop without
    // /ignore-errors, go on with it.
    const QString message = "Error copying file \"" + cut + "\". Continue?";

    r = RunSilent(home, {"/s", "/log=" + log});
    EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(message)) << r.err.toStdString();
    EXPECT_TRUE(ReadLog(log).contains("file failed: " + cut)) << ReadLog(log).toStdString();
    // The pass stopped there: nothing of disk 2, no groups.
    EXPECT_FALSE(QFile::exists(home.wine_prefix() + "/drive_c/TUNER/README.TXT"));
    // QDir gives an empty list for a folder that does not exist as well, so the check holds
    // whether or not autostart was ever made.
    EXPECT_EQ(QDir(home.config_home() + "/autostart").entryList(QDir::Files), QStringList());

    // The same damaged file and the same message, but the run now goes on to disk 2 and the
    // groups. The failure is counted instead of changing the exit code, so the line with the count
    // is what tells the caller that a file is missing.
    r = RunSilent(home, {"/s", "/ignore-errors", "/log=" + log});
    EXPECT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(message)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("1 file(s) could not be copied and were passed over"))
        << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(home.wine_prefix() + "/drive_c/TUNER/README.TXT"));
    EXPECT_EQ(QDir(home.config_home() + "/autostart").entryList(QDir::Files).size(), 1);
}

TEST_F(SilentSetup, BadSwitchesAndAMissingSetupListEndWithTheirCodesAndNothingInstalled) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1"});
    // The whole of standard error is compared, so a run that printed anything besides its one line
    // would fail. In the second row /u and /S are valid, and the empty /log= alone is enough to
    // stop the removal.
    const struct {
        QStringList args;
        QString line;
    } bad[] = {
        {{"/s", "/x"}, "tunersetup: unknown switch: /x\n"},
        {{"/u", "/S", "/log="}, "tunersetup: switch /log needs a value: /log=\n"},
        {{"/s", "/log=" + home.path("no/such/folder/x.log")},
         "tunersetup: cannot write the log file " + home.path("no/such/folder/x.log") +
             ": No such file or directory\n"},
    };
    for (const auto& c : bad) {
        const Result r = RunSilent(home, c.args);
        EXPECT_EQ(r.code, ExitCode::BadArguments) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.err, c.line);
    }
    // The rows share one home, so this single check after the loop covers all three runs.
    EXPECT_FALSE(QFile::exists(home.wine_prefix() + "/drive_c/windows/radio.ini"));

    ASSERT_TRUE(QFile::remove(home.path("set/disk1/SETUP.LST")));
    const Result r = RunSilent(home, {"/s"});
    // A silent run reports the missing list by its own exit code, where the wizard's RunSetup
    // shows a box and returns Done.
    EXPECT_EQ(r.code, ExitCode::NoSetupList);
    EXPECT_EQ(r.err, "tunersetup: Cannot open " + home.path("set/disk1/SETUP.LST") + "\n");
}

TEST_F(SilentSetup, AnotherFolderNoStartupGroupAndAutoRunWhenAskedFor) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    const QString bin = home.path("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    // Stands in for the real xdg-open, so nothing is opened on the tester's desktop. It writes the
    // arguments it was called with to a file beside itself, xdg-open.args.
    ASSERT_TRUE(platform::desktopentry::write_recording_program(bin + "/xdg-open"));
    const QString target = home.path("opt/tuner");
    const Result r = RunSilent(home, {"/nostartup", "/autorun", "/d=" + target, "/s"}, bin);
    ASSERT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(target + "/HELP/TUNER.HLP"));
    EXPECT_FALSE(QDir(home.wine_prefix() + "/drive_c/TUNER").exists());
    EXPECT_EQ(QDir(home.config_home() + "/autostart").entryList(QDir::Files), QStringList());
    EXPECT_EQ(QDir(home.data_home() + "/applications").entryList(QDir::Files).size(), 1);
    const platform::TIniFile radio("radio.ini");
    EXPECT_EQ(radio.ReadString("Install", "Directory", ""), target);
    EXPECT_EQ(radio.ReadString("Basic", "StartUp", ""), "0");
    EXPECT_EQ(radio.ReadString("Basic", "Logo", ""), target + "/LOGO.BMP");
    // The opened program can still be at work when tunersetup has already ended, so its record is
    // waited for instead of being read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(bin + "/xdg-open.args"); }, 5000));
    // The record closes an argument with a NUL, so this comparison also shows that the path came
    // as one argument and that no other followed it.
    EXPECT_EQ(testsupport::read_file(bin + "/xdg-open.args"),
              (target + "/README.TXT").toUtf8() + '\0');
}

// --- what a run reports is what happened ------------------------------------

const char* const kDriver = "home/.wine/drive_c/windows/system32/drivers/TUNER.SYS";

// Both disks' lists changed alike.
void EditLists(const testsupport::TempHome& Home, const QByteArray& From, const QByteArray& To) {
    for (const char* disk : {"disk1", "disk2"}) {
        const QString path = Home.path(QString("set/") + disk + "/SETUP.LST");
        QByteArray bytes = testsupport::read_file(path);
        // Without this check a changed example list would make the edit do nothing, and the test
        // would go on with a good list without noticing.
        ASSERT_TRUE(bytes.contains(From)) << From.toStdString();
        ASSERT_TRUE(testsupport::write_file(path, bytes.replace(From, To)));
    }
}

void ReplaceLists(const testsupport::TempHome& Home, const QByteArray& Bytes) {
    for (const char* disk : {"disk1", "disk2"})
        ASSERT_TRUE(
            testsupport::write_file(Home.path(QString("set/") + disk + "/SETUP.LST"), Bytes));
}

QByteArray Utf16Le(const QByteArray& Utf8) {
    // Begins with the byte order mark FF FE and then writes the low byte of a unit before its high
    // one: A, 0x41, becomes 41 00. Characters outside the basic plane are two units in a QString
    // and so come out as a correct pair.
    QByteArray out("\xFF\xFE");
    for (QChar c : QString::fromUtf8(Utf8))
        out += char(c.unicode() & 0xFF), out += char(c.unicode() >> 8);
    return out;
}

// A machine where the adapter's driver and radio.ini were there before.
void PrepareMachine(const testsupport::TempHome& Home) {
    // Gives a rollback something to restore: a driver that the install replaces and a radio.ini
    // that it writes to. Call it before taking the snapshot to compare with, or these two files
    // show up as a difference.
    ASSERT_TRUE(testsupport::write_file(Home.root() + "/" + kDriver, "the driver that was here"));
    ASSERT_TRUE(testsupport::write_file(Home.wine_prefix() + "/drive_c/windows/radio.ini",
                                        "[Basic]\r\nTitle=Old Tuner\r\n"));
}

void ExpectSameTree(const std::map<QString, QByteArray>& Before,
                    const std::map<QString, QByteArray>& After) {
    // The expectations do not stop the test, so one failure shows both the names that differ and
    // the shared files whose contents changed. Folders are not compared, as Snapshot knows files
    // only.
    EXPECT_EQ(Names(After), Names(Before));
    for (const auto& [name, bytes] : Before) {
        const auto it = After.find(name);
        if (it != After.end()) {
            EXPECT_EQ(it->second, bytes) << name.toStdString();
        }
    }
}

// Lists that name nothing to install, or no product, are refused as damaged
// before anything is made.
TEST_F(SilentSetup, ListsThatInstallNothingAreRefusedAsDamaged) {
    const QByteArray example =
        testsupport::read_file(qEnvironmentVariable("EXAMPLE_DISKS") + "/disk1/SETUP.LST");
    // 65536 is 2 to the power of 16, so a count kept in 16 bits would become 0 and the install
    // would find no disk to copy. The rows change a copy of the list, because replace works on the
    // array itself.
    const struct {
        const char* name;
        QByteArray list;
    } cases[] = {
        {"NumDisks 65536 wraps to no disk",
         QByteArray(example).replace("NumDisks=2", "NumDisks=65536")},
        {"NumDisks 0", QByteArray(example).replace("NumDisks=2", "NumDisks=0")},
        {"Disk sections without entries",
         "[General]\nProgram=FM Tuner\nNumDisks=2\n[Disk1]\n[Disk2]\nA=\n"},
        {"UTF-16 without a Program", Utf16Le("[General]\r\nVersion=1.0\r\n[Disk1]\r\nA=i,A\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        ReplaceLists(home, c.list);
        const auto before = Snapshot(home);
        const Result r = RunSilent(home, {"/s"});
        EXPECT_EQ(r.code, ExitCode::NoSetupList) << r.err.toStdString();
        EXPECT_EQ(r.err, "tunersetup: Cannot open " + home.path("set/disk1/SETUP.LST") + "\n");
        ExpectSameTree(before, Snapshot(home));
    }
}

TEST_F(SilentSetup, ListsSavedAsUtf16OrWithCrLineEndsInstallLikeThePlainOne) {
    const QByteArray example =
        testsupport::read_file(qEnvironmentVariable("EXAMPLE_DISKS") + "/disk1/SETUP.LST");
    QByteArray cr = example;
    // CR LF is reduced to LF first and LF then becomes CR. Replacing LF alone would turn a CR LF
    // pair into two CRs and so add empty lines. The UTF-16 row goes through LF for the same
    // reason, to avoid CR CR LF.
    cr.replace("\r\n", "\n").replace('\n', '\r');
    const struct {
        const char* name;
        QByteArray list;
    } cases[] = {
        {"UTF-16LE", Utf16Le(QByteArray(example).replace("\r\n", "\n").replace("\n", "\r\n"))},
        {"CR", cr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        ReplaceLists(home, c.list);
        const Result r = RunSilent(home, {"/s"});
        ASSERT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
        for (const char* f : kInstalled)
            EXPECT_TRUE(QFile::exists(home.root() + "/home/" + f)) << f;
        EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Install", "Directory", ""),
                  "C:\\TUNER\\");
    }
}

// A silent install that does not succeed leaves the machine as it was: every
// file and folder it made removed, the driver it replaced back byte for byte,
// no menu or autostart entry, radio.ini as before.
TEST_F(SilentSetup, AFailedInstallIsRolledBack) {
    // In a list line the source name stands before the equals sign and the destination after the
    // comma, which decides what an edit hits. A bad destination is refused by name and gives
    // Failed; a bad source name is a file that disk 2 does not have, so that row ends with
    // DiskMissing. The row with the NUL passes the length 14, as the array would otherwise end at
    // READ.
    const struct {
        const char* name;
        QStringList disks;
        QByteArray from, to;  // a change to the lists
        int code;
        const char* err;  // a line the run says why with
    } cases[] = {
        {"second disk missing", {"disk1"}, "", "", ExitCode::DiskMissing, "Insert disk 2"},
        {"a NUL in a destination name",
         {"disk1", "disk2"},
         "=i,README.TXT",
         QByteArray("=i,READ\0ME.TXT", 14),
         ExitCode::Failed,
         "the name is refused"},
        {"a destination naming its folder",
         {"disk1", "disk2"},
         "=d,TUNER.SYS",
         "=d,.",
         ExitCode::Failed,
         "the name is refused"},
        {"a control character in a source name",
         {"disk1", "disk2"},
         "README.TXT=i",
         "READ\x01ME.TXT=i",
         ExitCode::DiskMissing,
         "Insert disk 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        CopyDisks(home, c.disks);
        // An empty text to look for marks the row that leaves the lists alone; its failure comes
        // from the disk that was not copied.
        if (!c.from.isEmpty()) EditLists(home, c.from, c.to);
        PrepareMachine(home);
        const auto before = Snapshot(home);
        const QString log = home.path("logs/install.log");
        const Result r = RunSilent(home, {"/s", "/log=" + log});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("install rolled back")) << r.err.toStdString();
        ExpectSameTree(before, Snapshot(home));
        // A copy that failed has no size, so the log must not report one of -1 as if a file had
        // been written.
        EXPECT_FALSE(ReadLog(log).contains("-1 bytes")) << ReadLog(log).toStdString();
    }
}

TEST_F(SilentSetup, ATargetThatRunsFullIsRolledBackAndTheReasonGiven) {
    testsupport::SmallDisk disk(64 * 1024);
    // Mounting a small file system is not possible everywhere, so the test is skipped with the
    // reason instead of failing.
    if (!disk.mounted()) GTEST_SKIP() << disk.error().toStdString();
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    PrepareMachine(home);
    // Room for the program, not for the logo after it.
    ASSERT_TRUE(disk.leave_free(30 * 1024));
    const QStringList filler = QDir(disk.root()).entryList(QDir::Files | QDir::Hidden);
    const auto before = Snapshot(home);
    const QString target = disk.path("tuner");
    const Result r = RunSilent(home, {"/s", "/d=" + target});
    EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("file failed: ") && r.err.contains(target + "/LOGO.BMP") &&
                r.err.contains("No space left on device"))
        << r.err.toStdString();
    ExpectSameTree(before, Snapshot(home));
    // The target lies outside the home, where Snapshot does not look, so the small disk is
    // compared on its own. This listing includes folders, so an empty tuner folder left by the
    // rollback would be noticed.
    EXPECT_EQ(QDir(disk.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              filler);
}

// Killed half-way (a source that never delivers holds the run inside the
// second disk), the install leaves its journal; the next start of either
// kind rolls it back before anything else and says so.
TEST_F(SilentSetup, AnInstallKilledHalfWayIsRolledBackByTheNextStart) {
    for (const QStringList& next : {QStringList{"/u", "/s"}, QStringList{"/s", "/x"}}) {
        SCOPED_TRACE(next.join(' ').toStdString());
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        PrepareMachine(home);
        const QString fifo = home.path("set/disk2/TUNER.HL_");
        ASSERT_TRUE(QFile::remove(fifo));
        // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does.
        // The run therefore stands still at TUNER.HL_ with the files of disk 1 already in place.
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const auto before = Snapshot(home);
        ASSERT_TRUE(QDir().mkpath(home.path("logs")));
        const QString log = home.path("logs/install.log");
        // The environment is set up as in RunSilent, which cannot be used here because it waits
        // for the program to end, and this run does not end by itself.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(home.path("set/disk1/tunersetup"), {"/s", "/log=" + log});
        // The log is read while the program is still writing it, so this relies on a line reaching
        // the file as soon as it is logged. Lines held back in a buffer would let the wait run
        // out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ReadLog(log).contains("disk 2 found"); }, 30000))
            << ReadLog(log).toStdString();
        // The line about disk 2 is logged before its first file is opened; the pause lets the run
        // get from there into the blocked copy.
        QTest::qWait(300);
        ASSERT_TRUE(QFile::exists(home.root() + "/" + kDriver));
        // Shows that the old driver had really been replaced before the kill. Otherwise the final
        // comparison would succeed without any rollback having taken place.
        EXPECT_NE(testsupport::read_file(home.root() + "/" + kDriver), "the driver that was here");
        ::kill(pid_t(p.processId()), SIGKILL);
        // Waits until the killed process is really gone, so that the next start does not meet one
        // that is still running.
        ASSERT_TRUE(p.waitForFinished(10000));

        // A log of its own, so that the line about the rollback can come from a later start and
        // not from the killed run.
        const QString again = home.path("logs/again.log");
        const Result r = RunSilent(home, QStringList(next) << "/log=" + again);
        if (next.contains("/x")) {
            // Bad arguments stop before anything, the journal stays.
            EXPECT_EQ(r.code, ExitCode::BadArguments);
            // The bad switch has left the journal where it was, so this valid start is the one
            // that rolls back. It then finds nothing to uninstall and ends with Failed, just as
            // the first row does in a single run.
            const Result u = RunSilent(home, {"/s", "/u", "/log=" + again});
            EXPECT_EQ(u.code, ExitCode::Failed) << u.err.toStdString();
        } else {
            // Nothing is left to uninstall once the install is undone.
            EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains("nothing installed to remove")) << r.err.toStdString();
        }
        EXPECT_TRUE(ReadLog(again).contains("an unfinished install was rolled back"))
            << ReadLog(again).toStdString();
        ExpectSameTree(before, Snapshot(home));
    }
}

TEST_F(SilentSetup, UninstallRemovesWhatWasInstalledWhereItWasInstalled) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    const auto clean = Snapshot(home);
    // Nothing installed: said so, nothing touched.
    Result r = RunSilent(home, {"/u", "/s"});
    EXPECT_EQ(r.code, ExitCode::Failed);
    EXPECT_TRUE(r.err.contains("nothing installed to remove")) << r.err.toStdString();
    ExpectSameTree(clean, Snapshot(home));

    // Installed into a folder of the user's choice, then with no startup
    // entry over it: the uninstall finds the folder in radio.ini and removes
    // the startup entry of the first install too.
    const QString target = home.path("opt/tuner");
    ASSERT_EQ(RunSilent(home, {"/s", "/d=" + target}).code, ExitCode::Done);
    ASSERT_EQ(RunSilent(home, {"/s", "/nostartup", "/d=" + target}).code, ExitCode::Done);
    // The one entry left is that of the first install: /nostartup makes no new one but does not
    // remove an old one either.
    EXPECT_EQ(QDir(home.config_home() + "/autostart").entryList(QDir::Files).size(), 1);
    const QString bin = home.path("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(platform::desktopentry::write_recording_program(bin + "/xdg-open"));
    r = RunSilent(home, {"/u", "/s", "/autorun"}, bin);
    ASSERT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
    // Files alone are listed, so the check leaves open whether the emptied folders themselves stay
    // behind.
    EXPECT_EQ(QDir(target).entryList(QDir::Files), QStringList());
    EXPECT_EQ(QDir(target + "/HELP").entryList(QDir::Files), QStringList());
    EXPECT_EQ(QDir(home.config_home() + "/autostart").entryList(QDir::Files), QStringList());
    EXPECT_EQ(QDir(home.data_home() + "/applications").entryList(QDir::Files), QStringList());
    // The folder stays recorded after the removal. The last run below still reports that nothing
    // is installed, so this entry by itself must not be taken as the sign of an install.
    EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Install", "Directory", ""), target);
    // AutoRun belongs to installs.
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(bin + "/xdg-open.args"));
    // Once removed, there is nothing left to remove.
    r = RunSilent(home, {"/u", "/s"});
    EXPECT_EQ(r.code, ExitCode::Failed);
    EXPECT_TRUE(r.err.contains("nothing installed to remove")) << r.err.toStdString();
}

TEST_F(SilentSetup, ALogThatCannotBeWrittenIsAnError) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    const auto before = Snapshot(home);
    for (const QStringList& args :
         {QStringList{"/s", "/log=/dev/full"}, QStringList{"/s", "/u", "/log=/dev/full"}}) {
        const Result r = RunSilent(home, args);
        EXPECT_EQ(r.code, ExitCode::BadArguments) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("tunersetup: cannot write the log file /dev/full: "))
            << r.err.toStdString();
    }
    // The wizard too ends before anything is done (on the offscreen platform,
    // since it starts the toolkit first).
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess wizard;
    wizard.setProcessEnvironment(env);
    wizard.start(home.path("set/disk1/tunersetup"), {"/log=/dev/full"});
    // There is nobody to click here, so a wizard that showed its form or a message box would wait
    // until the 30 seconds are over and fail the test.
    ASSERT_TRUE(wizard.waitForFinished(30000));
    EXPECT_EQ(wizard.exitCode(), ExitCode::BadArguments);
    EXPECT_TRUE(wizard.readAllStandardError().contains("cannot write the log file /dev/full: "));
    // One comparison at the end covers the silent install, the silent uninstall and the wizard, as
    // all three ran in the same home.
    ExpectSameTree(before, Snapshot(home));
}

}  // namespace
