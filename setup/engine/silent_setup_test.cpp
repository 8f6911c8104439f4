// tunersetup with nobody at the screen: the switches, where disks are looked
// for, and the real program run with /s and no display against the example
// disk set. Its comparison with the wizard clicked through in the test's own
// process is in setup/wizard/silent_setup_wizard_test.cpp.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "platform/dde/dde.h"
#include "platform/desktopentry/desktop_entry.h"
#include "platform/desktopentry/testing/desktop_peers.h"
#include "platform/ini/tinifile.h"
#include "platform/progman/progman_service.h"
#include "platform/prompter/testing/scripted_prompter.h"
#include "platform/shellopen/shellopen.h"
#include "setup/engine/disk_folders.h"
#include "setup/engine/install_log.h"
#include "setup/engine/switches.h"
#include "setup/engine/testing/silent_runs.h"
#include "testsupport/small_disk.h"
#include "testsupport/temp_env.h"

using namespace tunersetup;

namespace {

using namespace tunersetup::silent_testing;

TEST(Switches, ComeInAnyOrderAndCaseWithTheirValuesAsWritten) {
    const QString cwd = QDir::currentPath();
    const TSwitches s =
        ParseSwitches({"tunersetup", "/LOG=run.log", "/U", "/s", "/NoStartup", "/Ignore-Errors",
                       "/AUTORUN", "/d=C:\\Radio Tuner", "/Disks=/media/a:b"});
    EXPECT_EQ(s.Error, "");
    EXPECT_TRUE(s.Silent && s.Uninstall && s.NoStartup && s.IgnoreErrors && s.AutoRun);
    EXPECT_EQ(s.TargetDir, "C:\\Radio Tuner");
    EXPECT_EQ(s.DiskFolders, (QStringList{"/media/a/", cwd + "/b/"}));
    EXPECT_EQ(s.LogFile, cwd + "/run.log");

    const TSwitches plain = ParseSwitches({"tunersetup"});
    EXPECT_FALSE(plain.Silent || plain.Uninstall || plain.NoStartup || plain.IgnoreErrors ||
                 plain.AutoRun || plain.TargetDir.has_value());
    EXPECT_EQ(ParseSwitches({"tunersetup", "/d=/opt/tuner"}).TargetDir, "/opt/tuner");
    EXPECT_EQ(ParseSwitches({"tunersetup", "/d=tuner"}).TargetDir, cwd + "/tuner");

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
    for (const char* d : {"set/disk1", "set/disk2", "SET/DISK1", "SET/Disk3", "x/set-1-of-2"})
        ASSERT_TRUE(QDir().mkpath(home.path(d)));
    const QString r = home.root() + "/";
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

    EXPECT_EQ(DiskFolderCandidates(r + "set/disk1/", 2, {"/mnt/b/", r + "set/disk2/"}),
              (QStringList{r + "set/disk1/", r + "set/disk2/", "/mnt/b/"}));
    EXPECT_EQ(DiskFolderCandidates(r + "set/disk2/", 2, {}), QStringList{r + "set/disk2/"});
}

// --- the real program against the example disk set --------------------------

TEST_F(SilentSetup, AMissingDiskStopsBeforeAnyOfItsFilesAndNamesTheFoldersTried) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1"});
    const QString log = home.path("logs/install.log");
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
    EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Basic", "Title", ""), "");

    // A compressed file cut short: its header promises more than it holds.
    const QString cut = home.path("set/disk1/TUNER.SY_");
    ASSERT_TRUE(testsupport::write_file(cut, testsupport::read_file(cut).left(40)));
    const QString log = home.path("logs/install.log");
    const QString message = "Error copying file \"" + cut + "\". Continue?";

    r = RunSilent(home, {"/s", "/log=" + log});
    EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(message)) << r.err.toStdString();
    EXPECT_TRUE(ReadLog(log).contains("file failed: " + cut)) << ReadLog(log).toStdString();
    // The pass stopped there: nothing of disk 2, no groups.
    EXPECT_FALSE(QFile::exists(home.wine_prefix() + "/drive_c/TUNER/README.TXT"));
    EXPECT_EQ(QDir(home.config_home() + "/autostart").entryList(QDir::Files), QStringList());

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
    EXPECT_FALSE(QFile::exists(home.wine_prefix() + "/drive_c/windows/radio.ini"));

    ASSERT_TRUE(QFile::remove(home.path("set/disk1/SETUP.LST")));
    const Result r = RunSilent(home, {"/s"});
    EXPECT_EQ(r.code, ExitCode::NoSetupList);
    EXPECT_EQ(r.err, "tunersetup: Cannot open " + home.path("set/disk1/SETUP.LST") + "\n");
}

TEST_F(SilentSetup, AnotherFolderNoStartupGroupAndAutoRunWhenAskedFor) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    const QString bin = home.path("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(bin + "/xdg-open.args"); }, 5000));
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
    QByteArray out("\xFF\xFE");
    for (QChar c : QString::fromUtf8(Utf8))
        out += char(c.unicode() & 0xFF), out += char(c.unicode() >> 8);
    return out;
}

// A name in the list cannot turn a log line around or break it: a
// bidirectional override, an isolate, a line separator or a C1 control shows
// as "?", in the log and on standard error alike.
TEST_F(SilentSetup, NamesWithBidiOrSeparatorCharactersShowAsQuestionMarksInTheLog) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    // U+202E, U+2066, U+2028 and U+0085 in sources that are not on the disk,
    // and U+202E in a group item's caption.
    EditLists(home, "README.TXT=i,README.TXT",
              "README.TXT=i,README.TXT\nA\u202EEXE.TXT=i,A.TXT\nB\u2066B.TXT=i,B.TXT\n"
              "C\u2028C.TXT=i,C.TXT\nD\u0085D.TXT=i,D.TXT");
    EditLists(home, "[PMGroup]\nTUNER.EXE=FM Tuner", "[PMGroup]\nTUNER.EXE=FM Tuner\u202Erenut");
    const QString log = home.path("logs/install.log");
    const Result r = RunSilent(home, {"/s", "/ignore-errors", "/log=" + log});
    EXPECT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
    const QByteArray bytes = testsupport::read_file(log);
    const QByteArray err = r.err.toUtf8();
    for (const char* hidden : {"\u202E", "\u2066", "\u2028", "\u0085"}) {
        EXPECT_FALSE(bytes.contains(hidden)) << bytes.toStdString();
        EXPECT_FALSE(err.contains(hidden)) << err.toStdString();
    }
    const QString disk2 = home.path("set/disk2/");
    for (const char* name : {"A?EXE.TXT", "B?B.TXT", "C?C.TXT", "D?D.TXT"}) {
        EXPECT_TRUE(bytes.contains(("file failed: " + disk2 + name).toUtf8())) << name;
        EXPECT_TRUE(err.contains(("file failed: " + disk2 + name).toUtf8())) << name;
    }
    EXPECT_TRUE(bytes.contains("item made: FM Tuner?renut (group FM Tuner)"))
        << bytes.toStdString();
}

// A machine where the adapter's driver and radio.ini were there before.
// The user's own files there too, named like what an install makes beside
// its files: copies, archives, and names of the kind setup itself uses.
const char* const kLookAlikes[] = {
    "drive_c/windows/system32/drivers/TUNER.SYS.backup",
    "drive_c/windows/system32/drivers/tuner.sys.orig01",
    "drive_c/windows/system32/drivers/TUNER.SYS.tar.gz",
    "drive_c/windows/system32/drivers/.TUNER.SYS.tunersetup-kept",
    "drive_c/TUNER/TUNER.EXE.v1-old",
    "drive_c/TUNER/.TUNER.EXE.tunersetup-Ab12Cd",
};

void PrepareMachine(const testsupport::TempHome& Home) {
    ASSERT_TRUE(testsupport::write_file(Home.root() + "/" + kDriver, "the driver that was here"));
    ASSERT_TRUE(testsupport::write_file(Home.wine_prefix() + "/drive_c/windows/radio.ini",
                                        "[Basic]\r\nTitle=Old Tuner\r\n"));
    for (const char* name : kLookAlikes)
        ASSERT_TRUE(testsupport::write_file(Home.wine_prefix() + "/" + name,
                                            QByteArray("the user's own ") + name));
}

void ExpectSameTree(const std::map<QString, QByteArray>& Before,
                    const std::map<QString, QByteArray>& After) {
    EXPECT_EQ(Names(After), Names(Before));
    for (const auto& [name, bytes] : Before) {
        const auto it = After.find(name);
        if (it != After.end()) {
            EXPECT_EQ(it->second, bytes) << name.toStdString();
        }
    }
}

// Files that are no setup list at all are refused before anything is made.
TEST_F(SilentSetup, FilesThatAreNoSetupListAreRefusedAsDamaged) {
    const struct {
        const char* name;
        QByteArray list;
    } cases[] = {
        {"empty", ""},
        {"binary garbage", QByteArray("\x00\xff\x13\x88garbage\x01\x02[\x7f", 15)},
        {"UTF-16 with no section of a list", Utf16Le("[Colours]\r\nBlue=1\r\n")},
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

// Every key of a list has a default: one with no disk to copy still makes
// its groups, one that names no product installs with an empty name.
TEST_F(SilentSetup, ListsWithNoDiskCopyNothingButMakeTheGroupsAndNoProductIsAnEmptyName) {
    const QByteArray example =
        testsupport::read_file(qEnvironmentVariable("EXAMPLE_DISKS") + "/disk1/SETUP.LST");
    const struct {
        const char* name;
        QByteArray list;
        bool copies;
        QString title;
    } cases[] = {
        {"NumDisks 0", QByteArray(example).replace("NumDisks=2", "NumDisks=0"), false, "FM Tuner"},
        {"NumDisks 65536, no disk in 16 bits",
         QByteArray(example).replace("NumDisks=2", "NumDisks=65536"), false, "FM Tuner"},
        {"Disk sections without entries",
         "[General]\nProgram=FM Tuner\nPMGroup=FM Tuner\nStartup=Startup\nNumDisks=2\n"
         "[Disk1]\nA=\n[Disk2]\n[PMGroup]\nTUNER.EXE=FM Tuner\n[Startup]\nTUNER.EXE=FM Tuner\n",
         false, "FM Tuner"},
        {"no Program", QByteArray(example).replace("Program=FM Tuner", "Product=FM Tuner"), true,
         ""},
        {"UTF-16 without a Program",
         Utf16Le(QByteArray(example).replace("Program=FM Tuner", "Product=FM Tuner")), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        ReplaceLists(home, c.list);
        const Result r = RunSilent(home, {"/s"});
        ASSERT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
        EXPECT_EQ(r.err, "");
        for (const char* f : kInstalled)
            EXPECT_EQ(QFile::exists(home.home() + "/" + f), c.copies) << f;
        EXPECT_EQ(QDir(home.data_home() + "/applications").entryList(QDir::Files).size(), 1);
        EXPECT_EQ(QDir(home.config_home() + "/autostart").entryList(QDir::Files).size(), 1);
        const platform::TIniFile radio("radio.ini");
        EXPECT_EQ(radio.ReadString("Basic", "Title", "<missing>"), c.title);
    }
}

TEST_F(SilentSetup, ListsSavedAsUtf16OrWithCrLineEndsInstallLikeThePlainOne) {
    const QByteArray example =
        testsupport::read_file(qEnvironmentVariable("EXAMPLE_DISKS") + "/disk1/SETUP.LST");
    QByteArray cr = example;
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
        if (!c.from.isEmpty()) EditLists(home, c.from, c.to);
        PrepareMachine(home);
        const auto before = Snapshot(home);
        const QString log = home.path("logs/install.log");
        const Result r = RunSilent(home, {"/s", "/log=" + log});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("install rolled back")) << r.err.toStdString();
        ExpectSameTree(before, Snapshot(home));
        EXPECT_FALSE(ReadLog(log).contains("-1 bytes")) << ReadLog(log).toStdString();
    }
}

TEST_F(SilentSetup, ATargetThatRunsFullIsRolledBackAndTheReasonGiven) {
    testsupport::SmallDisk disk(64 * 1024);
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
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const auto before = Snapshot(home);
        ASSERT_TRUE(QDir().mkpath(home.path("logs")));
        const QString log = home.path("logs/install.log");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(home.path("set/disk1/tunersetup"), {"/s", "/log=" + log});
        ASSERT_TRUE(QTest::qWaitFor([&] { return ReadLog(log).contains("disk 2 found"); }, 30000))
            << ReadLog(log).toStdString();
        QTest::qWait(300);
        ASSERT_TRUE(QFile::exists(home.root() + "/" + kDriver));
        EXPECT_NE(testsupport::read_file(home.root() + "/" + kDriver), "the driver that was here");
        ::kill(pid_t(p.processId()), SIGKILL);
        ASSERT_TRUE(p.waitForFinished(10000));

        const QString again = home.path("logs/again.log");
        const Result r = RunSilent(home, QStringList(next) << "/log=" + again);
        if (next.contains("/x")) {
            // Bad arguments stop before anything, the journal stays.
            EXPECT_EQ(r.code, ExitCode::BadArguments);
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
    EXPECT_EQ(QDir(home.config_home() + "/autostart").entryList(QDir::Files).size(), 1);
    const QString bin = home.path("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(platform::desktopentry::write_recording_program(bin + "/xdg-open"));
    r = RunSilent(home, {"/u", "/s", "/autorun"}, bin);
    ASSERT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
    EXPECT_EQ(QDir(target).entryList(QDir::Files), QStringList());
    EXPECT_EQ(QDir(target + "/HELP").entryList(QDir::Files), QStringList());
    EXPECT_EQ(QDir(home.config_home() + "/autostart").entryList(QDir::Files), QStringList());
    EXPECT_EQ(QDir(home.data_home() + "/applications").entryList(QDir::Files), QStringList());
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
    ASSERT_TRUE(wizard.waitForFinished(30000));
    EXPECT_EQ(wizard.exitCode(), ExitCode::BadArguments);
    EXPECT_TRUE(wizard.readAllStandardError().contains("cannot write the log file /dev/full: "));
    ExpectSameTree(before, Snapshot(home));
}

// --- a run touches only what this install made ------------------------------

// An install held inside disk 2: its help file is a pipe that nobody writes
// until the test says so.
class HeldInstall {
  public:
    HeldInstall(const testsupport::TempHome& Home, const QString& Log, QStringList Args = {"/s"})
        : fifo_(Home.path("set/disk2/TUNER.HL_")), log_(Log) {
        help_ = testsupport::read_file(fifo_);
        EXPECT_TRUE(QFile::remove(fifo_));
        EXPECT_EQ(::mkfifo(QFile::encodeName(fifo_).constData(), 0600), 0);
        QDir().mkpath(QFileInfo(Log).path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
        process_.setProcessEnvironment(env);
        process_.start(Home.path("set/disk1/tunersetup"), Args << "/log=" + Log);
    }
    ~HeldInstall() {
        if (process_.state() != QProcess::NotRunning) Kill();
    }
    // True once it waits inside disk 2, every file of disk 1 in place.
    bool Held() {
        const bool held =
            QTest::qWaitFor([&] { return ReadLog(log_).contains("disk 2 found"); }, 30000);
        QTest::qWait(300);
        return held;
    }
    void Kill() {
        ::kill(pid_t(process_.processId()), SIGKILL);
        process_.waitForFinished(10000);
    }
    // The help file's bytes into the pipe; the run's exit code.
    int Release() {
        // Only once the run reads the pipe: a run that ended has no reader.
        int fd = -1;
        const QByteArray path = QFile::encodeName(fifo_);
        (void)QTest::qWaitFor(
            [&] {
                fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                return fd >= 0 || process_.state() == QProcess::NotRunning;
            },
            30000);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            EXPECT_EQ(::write(fd, help_.constData(), size_t(help_.size())), help_.size());
            ::close(fd);
        }
        if (!process_.waitForFinished(60000)) return -1;
        return process_.exitCode();
    }
    QString Err() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

  private:
    QString fifo_, log_;
    QByteArray help_;
    QProcess process_;
};

// The entries that differ between two trees, for a readable failure.
QStringList Differences(const std::map<QString, QByteArray>& Before,
                        const std::map<QString, QByteArray>& After) {
    QStringList out;
    for (const auto& [name, bytes] : Before) {
        const auto it = After.find(name);
        if (it == After.end())
            out << "gone: " + name;
        else if (it->second != bytes)
            out << "changed: " + name;
    }
    for (const auto& [name, bytes] : After)
        if (!Before.count(name)) out << "new: " + name;
    return out;
}

// Only what lies below Folder (relative to the temporary folder).
std::map<QString, QByteArray> Below(const std::map<QString, QByteArray>& Tree,
                                    const QString& Folder, bool Inside = true) {
    std::map<QString, QByteArray> part;
    for (const auto& [name, bytes] : Tree)
        if (name.startsWith(Folder + "/") == Inside) part[name] = bytes;
    return part;
}

// A rollback puts back every file a run was about to replace, also those it
// never got to replace (their kept name is a second name of the same file):
// a failed copy during a reinstall or a repair leaves the install as it was,
// with no kept name beside it.
TEST_F(SilentSetup, ARunWhoseCopyFailsIsRolledBackWithNoKeptNameLeft) {
    const struct {
        const char* name;
        QStringList args;
        bool editDriver;  // the installed driver changed by hand, for /repair
    } cases[] = {
        {"reinstall", {"/s"}, false},
        {"repair", {"/repair"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        PrepareMachine(home);
        ASSERT_EQ(RunSilent(home, {"/s"}).code, ExitCode::Done);
        if (c.editDriver) {
            ASSERT_TRUE(testsupport::write_file(home.root() + "/" + kDriver, "edited"));
        }
        // The driver's source cut short: its header promises more than it holds.
        const QString cut = home.path("set/disk1/TUNER.SY_");
        ASSERT_TRUE(testsupport::write_file(cut, testsupport::read_file(cut).left(40)));
        const auto before = Snapshot(home);
        const Result r = RunSilent(home, c.args);
        EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Error copying file \"" + cut + "\"")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("install rolled back")) << r.err.toStdString();
        EXPECT_EQ(Differences(before, Snapshot(home)).join(u'\n').toStdString(), "");
    }
}

// Killed while /repair waits for a source that never delivers, once the file
// it would replace has its kept name: the next start's recovery leaves the
// install as the repair found it, byte for byte, with no kept name.
TEST_F(SilentSetup, ARepairKilledBeforeItReplacesAFileIsUndoneWithNoKeptNameLeft) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    PrepareMachine(home);
    ASSERT_EQ(RunSilent(home, {"/s"}).code, ExitCode::Done);
    const QString help = home.wine_prefix() + "/drive_c/TUNER/HELP";
    ASSERT_TRUE(testsupport::write_file(help + "/TUNER.HLP", "edited"));
    const QString fifo = home.path("set/disk2/TUNER.HL_");
    ASSERT_TRUE(QFile::remove(fifo));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto before = Snapshot(home);

    const QString log = home.path("logs/repair.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(home.path("set/disk1/tunersetup"), {"/repair", "/log=" + log});
    const auto kept = [&] {
        return QDir(help).entryList({".TUNER.HLP.tunersetup-kept-*"}, QDir::Files | QDir::Hidden);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !kept().isEmpty(); }, 30000))
        << ReadLog(log).toStdString();
    ::kill(pid_t(p.processId()), SIGKILL);
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(kept().size(), 1);

    // The next start recovers first; its own repair then stops for want of
    // disk 2 and is rolled back too.
    ASSERT_TRUE(QDir(home.path("set/disk2")).removeRecursively());
    const QString again = home.path("logs/again.log");
    const Result r = RunSilent(home, {"/repair", "/log=" + again});
    EXPECT_EQ(r.code, ExitCode::DiskMissing) << r.err.toStdString();
    EXPECT_TRUE(ReadLog(again).contains("an unfinished install was rolled back"))
        << ReadLog(again).toStdString();
    EXPECT_EQ(Differences(before, Snapshot(home)).join(u'\n').toStdString(), "");
}

TEST_F(SilentSetup, ASecondStartWhileAnInstallRunsSaysSoAndTouchesNothing) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    PrepareMachine(home);
    HeldInstall first(home, home.path("logs/first.log"), {"/s", "/ignore-errors"});
    ASSERT_TRUE(first.Held()) << ReadLog(home.path("logs/first.log")).toStdString();
    const auto during = Snapshot(home);
    for (const QStringList& args : {QStringList{"/u", "/s"}, QStringList{"/s"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result second = RunSilent(home, args);
        EXPECT_EQ(second.code, ExitCode::Busy) << second.err.toStdString();
        EXPECT_EQ(second.err, "tunersetup: Another setup is running in " + home.wine_prefix() +
                                  ". Try again when it has finished.\n");
        EXPECT_EQ(Differences(during, Snapshot(home)), QStringList());
    }
    // The first goes on undisturbed (the pipe's help file passed over, as
    // a pipe cannot be read twice) and leaves nothing of its journal.
    const int code = first.Release();
    EXPECT_EQ(code, ExitCode::Done) << first.Err().toStdString();
    const auto after = Snapshot(home);
    EXPECT_NE(after.at(kDriver), "the driver that was here");
    for (const char* name : kLookAlikes)
        EXPECT_EQ(after.at("home/.wine/" + QString(name)), QByteArray("the user's own ") + name);
    for (const auto& [name, bytes] : after)
        EXPECT_TRUE(!name.contains("tunersetup") || name.endsWith(".TUNER.SYS.tunersetup-kept") ||
                    name.endsWith(".TUNER.EXE.tunersetup-Ab12Cd") ||
                    name.endsWith("windows/tunersetup.record"))
            << name.toStdString();
}

// A source that is no regular file (a pipe on the disk set) opens, but is
// no file to copy: it is passed over with that reason, not with a stale one.
TEST_F(SilentSetup, ASourceThatIsNoRegularFileIsPassedOverWithItsRealReason) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    const QString log = home.path("logs/install.log");
    HeldInstall install(home, log, {"/s", "/ignore-errors"});
    ASSERT_TRUE(install.Held()) << ReadLog(log).toStdString();
    EXPECT_EQ(install.Release(), ExitCode::Done);
    const QString source = home.path("set/disk2/TUNER.HL_");
    const QString err = install.Err();
    EXPECT_TRUE(err.contains("file failed: " + source + " to C:\\TUNER\\HELP\\TUNER.HLP: " +
                             "Error opening source file \"" + source + "\" (not a regular file)\n"))
        << err.toStdString();
    EXPECT_FALSE(err.contains("No such file or directory")) << err.toStdString();
    EXPECT_FALSE(QFile::exists(home.wine_prefix() + "/drive_c/TUNER/HELP/TUNER.HLP"));
    EXPECT_TRUE(QFile::exists(home.wine_prefix() + "/drive_c/TUNER/README.TXT"));
}

// A journal written by hand, left as a killed install's would be: the next
// start follows none of what points outside the tree it belongs to, says so
// in the log, removes the journal, and leaves everything else as it was.
TEST_F(SilentSetup, AJournalIsFollowedOnlyInsideTheTreeItBelongsTo) {
    const auto header = [](const testsupport::TempHome& Home) {
        return "tunersetup journal 2\nprefix " + QUrl::toPercentEncoding(Home.wine_prefix()) + "\n";
    };
    const auto enc = [](const QString& Path) { return QUrl::toPercentEncoding(Path); };
    const struct {
        const char* name;
        std::function<QByteArray(const testsupport::TempHome&)> journal;
    } cases[] = {
        {"absolute paths of the old kind",
         [&](const testsupport::TempHome& h) {
             return "new " + enc(h.home() + "/Documents/paper.txt") + "\nfolder " +
                    enc(h.home() + "/Documents") + "\n";
         }},
        {"a climb out of the prefix",
         [&](const testsupport::TempHome& h) {
             return header(h) + "new prefix ../Documents/paper.txt\nfolder prefix ../Documents\n";
         }},
        {"a climb out of the menus",
         [&](const testsupport::TempHome& h) {
             return header(h) +
                    "new data ../../Documents/paper.txt\nnew home Documents/paper.txt\n";
         }},
        {"an absolute place",
         [&](const testsupport::TempHome& h) {
             return header(h) + "new prefix " + enc(h.home() + "/Documents/paper.txt") + "\n";
         }},
        {"a kept line putting one file over another",
         [&](const testsupport::TempHome& h) {
             return header(h) +
                    "kept prefix drive_c/windows/radio.ini drive_c/TUNER/TUNER.EXE.v1-old\n";
         }},
        {"temporaries that are the user's files",
         [&](const testsupport::TempHome& h) {
             return header(h) +
                    "temp prefix drive_c/windows/system32/drivers/tuner.sys.orig01\n"
                    "temp prefix drive_c/windows/system32/drivers/TUNER.SYS.backup\n";
         }},
        {"an install folder holding the prefix",
         [&](const testsupport::TempHome& h) {
             return header(h) + "target " + enc(h.home()) + "\nnew target Documents/paper.txt\n";
         }},
        {"another prefix's install folder",
         [&](const testsupport::TempHome& h) {
             return "tunersetup journal 2\nprefix " + enc(h.home() + "/.wine-other") + "\ntarget " +
                    enc(h.home() + "/Documents") +
                    "\nnew target paper.txt\nnew data applications/mine.desktop\n";
         }},
        {"junk",
         [](const testsupport::TempHome&) { return QByteArray("\x01\xff new \n\n\0 x", 12); }},
        {"50 MB of steps",
         [&](const testsupport::TempHome& h) {
             return header(h) + QByteArray("new prefix drive_c/TUNER/TUNER.EXE.v1-old\n")
                                    .repeated(50 * 1024 * 1024 / 42);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        PrepareMachine(home);
        ASSERT_TRUE(testsupport::write_file(home.home() + "/Documents/paper.txt", "the thesis"));
        ASSERT_TRUE(
            testsupport::write_file(home.data_home() + "/applications/mine.desktop", "mine"));
        const auto before = Snapshot(home);
        const QString journal = home.wine_prefix() + "/drive_c/windows/tunersetup.journal/journal";
        ASSERT_TRUE(testsupport::write_file(journal, c.journal(home)));
        QElapsedTimer clock;
        clock.start();
        const QString log = home.path("logs/again.log");
        const Result r = RunSilent(home, {"/u", "/s", "/log=" + log});
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("nothing installed to remove")) << r.err.toStdString();
        const QString text = ReadLog(log);
        EXPECT_TRUE(text.contains("refused") || text.contains("not followed"))
            << text.toStdString();
        EXPECT_EQ(Differences(before, Snapshot(home)), QStringList());
    }
}

// Killed half-way, then the prefix copied as a backup: a start in the copy
// undoes the copy's own files and nothing of the original's, whose own next
// start still undoes the original.
TEST_F(SilentSetup, ACopiedPrefixUndoesItsOwnFilesOnly) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    PrepareMachine(home);
    const auto clean = Snapshot(home);
    {
        HeldInstall install(home, home.path("logs/install.log"));
        ASSERT_TRUE(install.Held());
        install.Kill();
    }
    const QString backup = home.home() + "/.wine-backup";
    ASSERT_EQ(QProcess::execute("cp", {"-a", home.wine_prefix(), backup}), 0);
    const auto killed = Snapshot(home);
    const Result r = RunSilent(home, {"/u", "/s"}, QString(), backup);
    EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("an unfinished install was rolled back")) << r.err.toStdString();
    const auto after = Snapshot(home);
    // Nothing outside the copy changed: the original keeps its files, its
    // menu and autostart entries.
    EXPECT_EQ(Differences(Below(killed, "home/.wine-backup", false),
                          Below(after, "home/.wine-backup", false)),
              QStringList());
    // The copy is the prefix as it was before the install.
    std::map<QString, QByteArray> copy;
    for (const auto& [name, bytes] : Below(after, "home/.wine-backup"))
        copy["home/.wine/" + name.mid(QString("home/.wine-backup/").size())] = bytes;
    EXPECT_EQ(Differences(Below(clean, "home/.wine"), copy), QStringList());

    ASSERT_TRUE(QDir(backup).removeRecursively());
    EXPECT_EQ(RunSilent(home, {"/u", "/s"}).code, ExitCode::Failed);
    EXPECT_EQ(Differences(clean, Snapshot(home)), QStringList());
}

// Killed half-way, then the install folder replaced by a link to the user's
// documents: the next start deletes nothing through the link.
TEST_F(SilentSetup, NoStepIsTakenThroughALinkPutOnTheWay) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    PrepareMachine(home);
    const auto clean = Snapshot(home);
    {
        HeldInstall install(home, home.path("logs/install.log"));
        ASSERT_TRUE(install.Held());
        install.Kill();
    }
    const QString docs = home.home() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(docs));
    for (const char* name : {"TUNER.EXE", "LOGO.BMP", "README.TXT"})
        ASSERT_TRUE(testsupport::write_file(docs + "/" + name, "the user's document"));
    const QString folder = home.wine_prefix() + "/drive_c/TUNER";
    ASSERT_TRUE(QDir().rename(folder, home.path("moved-away")));
    ASSERT_TRUE(QFile::link(docs, folder));
    const auto swapped = Snapshot(home);
    const QString log = home.path("logs/again.log");
    const Result r = RunSilent(home, {"/u", "/s", "/log=" + log});
    EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
    EXPECT_TRUE(ReadLog(log).contains("(a link on the way)")) << ReadLog(log).toStdString();
    const auto after = Snapshot(home);
    EXPECT_EQ(Differences(Below(swapped, "home/Documents"), Below(after, "home/Documents")),
              QStringList());
    EXPECT_EQ(after.at("home/.wine/drive_c/TUNER"), swapped.at("home/.wine/drive_c/TUNER"));
    // What the link did not hide is undone: the driver is back.
    EXPECT_EQ(after.at(kDriver), clean.at(kDriver));
    EXPECT_EQ(after.count("home/.wine/drive_c/windows/tunersetup.journal/"), 0u);
}

// Runs that install nothing leave a fresh home, or a machine with the
// adapter's driver, exactly as they were: no Windows folders made, no driver
// taken for an install that is not there.
TEST_F(SilentSetup, RunsThatInstallNothingTouchNothing) {
    const struct {
        const char* name;
        bool prepared;
        QStringList disks;  // none: disk 1 without its list
        QStringList args;
        int code;
        const char* err;
    } cases[] = {
        {"no setup list", false, {}, {"/s"}, ExitCode::NoSetupList, "Cannot open"},
        {"uninstall in a fresh home",
         false,
         {"disk1", "disk2"},
         {"/u", "/s"},
         ExitCode::Failed,
         "nothing installed to remove"},
        {"install rolled back in a fresh home",
         false,
         {"disk1"},
         {"/s"},
         ExitCode::DiskMissing,
         "install rolled back"},
        {"install rolled back over the driver",
         true,
         {"disk1"},
         {"/s"},
         ExitCode::DiskMissing,
         "install rolled back"},
        {"uninstall from a folder holding nothing of the set",
         true,
         {"disk1", "disk2"},
         {"/u", "/s", "/d=EMPTY"},
         ExitCode::Failed,
         "nothing installed to remove in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        CopyDisks(home, c.disks.isEmpty() ? QStringList{"disk1"} : c.disks);
        if (c.disks.isEmpty()) {
            ASSERT_TRUE(QFile::remove(home.path("set/disk1/SETUP.LST")));
        }
        if (c.prepared) {
            PrepareMachine(home);
        }
        ASSERT_TRUE(QDir().mkpath(home.path("empty")));
        const auto before = Snapshot(home);
        QStringList args = c.args;
        args.replaceInStrings("EMPTY", home.path("empty"));
        const Result r = RunSilent(home, args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        EXPECT_EQ(Differences(before, Snapshot(home)), QStringList());
    }
}

// A journal that cannot be removed after its rollback (held by a mount over
// it here) is said once, with its path and why, and the run ends with its
// own code instead of installing under it.
TEST_F(SilentSetup, AJournalThatCannotBeRemovedIsSaidOnceWithItsCode) {
    if (!testsupport::keep_mounts_private()) GTEST_SKIP() << "no mount namespace of our own";
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    PrepareMachine(home);
    const QString journal = home.wine_prefix() + "/drive_c/windows/tunersetup.journal/journal";
    ASSERT_TRUE(testsupport::write_file(journal, "tunersetup journal 2\nprefix " +
                                                     QUrl::toPercentEncoding(home.wine_prefix()) +
                                                     "\nnew prefix drive_c/TUNER/TUNER.EXE\n"));
    const QByteArray at = QFile::encodeName(journal);
    if (::mount(at.constData(), at.constData(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind a mount here: " << std::strerror(errno);
    const Result r = RunSilent(home, {"/s"});
    ::umount2(at.constData(), MNT_DETACH);
    EXPECT_EQ(r.code, ExitCode::JournalStuck) << r.err.toStdString();
    EXPECT_EQ(r.err.count("cannot be removed"), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(journal + ": Device or resource busy")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(home.wine_prefix() + "/drive_c/TUNER/TUNER.EXE"));
}

TEST_F(SilentSetup, ALogWhoseDiskFillsGivesTheSystemsReason) {
    testsupport::SmallDisk disk(64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.error().toStdString();
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    PrepareMachine(home);
    // Files of disk 2 that are not there, each passed over with its lines,
    // so the log outgrows the last block it has before the run ends.
    QByteArray missing;
    for (int i = 0; i < 60; ++i) missing += "\r\nMISSING" + QByteArray::number(i) + ".TXT=i,X.TXT";
    EditLists(home, "README.TXT=i,README.TXT", "README.TXT=i,README.TXT" + missing);
    const auto before = Snapshot(home);
    const QString log = disk.path("install.log");
    HeldInstall install(home, log, {"/s", "/ignore-errors"});
    ASSERT_TRUE(install.Held());
    // The log's disk runs full half-way.
    ASSERT_TRUE(disk.leave_free(0));
    EXPECT_EQ(install.Release(), ExitCode::Failed);
    const QString err = install.Err();
    EXPECT_TRUE(err.contains("cannot write the log file " + log + ": No space left on device"))
        << err.toStdString();
    EXPECT_FALSE(err.contains("Unknown error")) << err.toStdString();
    EXPECT_EQ(Differences(before, Snapshot(home)), QStringList());
}

// Every successful install keeps a record of what it made: each file with
// its size and checksum, the folders, radio.ini's keys and the groups; an
// install over an earlier one brings it up to date.
TEST_F(SilentSetup, AnInstallRecordsWhatItMade) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    PrepareMachine(home);
    ASSERT_EQ(RunSilent(home, {"/s"}).code, ExitCode::Done);
    const QString record = home.wine_prefix() + "/drive_c/windows/tunersetup.record";
    const QString first = QString::fromUtf8(testsupport::read_file(record));
    const auto FileLine = [&](const QString& Rel, const char* How) {
        const QByteArray bytes = testsupport::read_file(home.wine_prefix() + "/" + Rel);
        return "\nfile prefix " + QString(QUrl::toPercentEncoding(Rel)) + " " +
               QString::number(bytes.size()) + " " +
               QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + " " + How +
               "\n";
    };
    for (const QString& line :
         {FileLine("drive_c/TUNER/TUNER.EXE", "new"),
          FileLine("drive_c/TUNER/HELP/TUNER.HLP", "new"),
          FileLine("drive_c/TUNER/README.TXT", "new"),
          FileLine("drive_c/windows/system32/drivers/TUNER.SYS", "replaced"),
          QString("\ninstall C%3A%5CTUNER%5C\n"),
          QString("\nfolder prefix drive_c%2FTUNER%2FHELP\n"), QString("\nini Install Directory\n"),
          QString("\nini Basic StartUp\n"), QString("\ngroup FM%20Tuner\nitem FM%20Tuner\n"),
          QString("\ngroup Startup\nitem FM%20Tuner\n")})
        EXPECT_TRUE(first.contains(line)) << line.toStdString() << "\n" << first.toStdString();
    // The install folder was there already, with a file of the user's.
    EXPECT_FALSE(first.contains("folder prefix drive_c%2FTUNER\n")) << first.toStdString();
    EXPECT_FALSE(first.contains("v1-old")) << first.toStdString();
    EXPECT_EQ(first.count("\nfile "), 9) << first.toStdString();  // 5 files, 4 menu entries

    // Again without the startup entry, over a changed program: up to date,
    // and the Startup group the first install made still recorded.
    const QString exe = home.wine_prefix() + "/drive_c/TUNER/TUNER.EXE";
    ASSERT_TRUE(testsupport::write_file(exe, "changed by hand"));
    ASSERT_EQ(RunSilent(home, {"/s", "/nostartup"}).code, ExitCode::Done);
    const QString second = QString::fromUtf8(testsupport::read_file(record));
    EXPECT_TRUE(second.contains(FileLine("drive_c/TUNER/TUNER.EXE", "new")))
        << second.toStdString();
    EXPECT_TRUE(second.contains("\ngroup Startup\nitem FM%20Tuner\n")) << second.toStdString();
    EXPECT_EQ(second.count("\nfile "), 9) << second.toStdString();
}

// An uninstall removes what the record lists, even after the list changed;
// a file changed since the install stays and is named; a record that cannot
// be trusted stops the uninstall before anything is removed.
TEST_F(SilentSetup, AnUninstallRemovesWhatTheRecordListsAndKeepsChangedFiles) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    PrepareMachine(home);
    const auto clean = Snapshot(home);
    ASSERT_EQ(RunSilent(home, {"/s"}).code, ExitCode::Done);
    const QString record = home.wine_prefix() + "/drive_c/windows/tunersetup.record";
    const QByteArray recorded = testsupport::read_file(record);

    // Cut in half, or junk: refused, nothing removed, its own code.
    for (const QByteArray& damaged : {recorded.left(recorded.size() / 2), QByteArray("junk\n")}) {
        ASSERT_TRUE(testsupport::write_file(record, damaged));
        const auto installed = Snapshot(home);
        const Result r = RunSilent(home, {"/u", "/s"});
        EXPECT_EQ(r.code, ExitCode::BadRecord) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("the install record " + record + " is refused: "))
            << r.err.toStdString();
        EXPECT_EQ(Differences(installed, Snapshot(home)), QStringList());
    }
    ASSERT_TRUE(testsupport::write_file(record, recorded));

    EditLists(home, "PMGroup=FM Tuner", "PMGroup=FM Radio");
    const QString readme = home.wine_prefix() + "/drive_c/TUNER/README.TXT";
    ASSERT_TRUE(testsupport::write_file(readme, "my own notes"));
    const Result r = RunSilent(home, {"/u", "/s"});
    EXPECT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
    EXPECT_EQ(r.err, "tunersetup: kept, changed since it was installed: C:\\TUNER\\README.TXT\n");
    // What is left: the edited file, radio.ini written at the finish, and no
    // driver (the set's own was removed); the old group's entries, the help
    // folder and the record are gone, the user's files untouched.
    EXPECT_EQ(Differences(clean, Snapshot(home)),
              (QStringList{"changed: home/.wine/drive_c/windows/radio.ini",
                           "gone: home/.wine/drive_c/windows/system32/drivers/TUNER.SYS",
                           "new: home/.wine/drive_c/TUNER/README.TXT"}));
}

// A file the install could not write is none of its own: the driver that was
// there before stays out of the record, and an uninstall leaves it in place.
TEST_F(SilentSetup, AFileWhoseCopyFailedIsNotRecordedAndNotUninstalled) {
    const struct {
        const char* name;
        std::function<bool(const QString&)> spoil;  // the driver's source on disk 1
    } cases[] = {
        {"cut short",
         [](const QString& Path) {
             return testsupport::write_file(Path, testsupport::read_file(Path).left(40));
         }},
        {"missing", [](const QString& Path) { return QFile::remove(Path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        PrepareMachine(home);
        ASSERT_TRUE(c.spoil(home.path("set/disk1/TUNER.SY_")));
        Result r = RunSilent(home, {"/s", "/ignore-errors"});
        ASSERT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("1 file(s) could not be copied")) << r.err.toStdString();
        const QString record = QString::fromUtf8(
            testsupport::read_file(home.wine_prefix() + "/drive_c/windows/tunersetup.record"));
        EXPECT_FALSE(record.contains("TUNER.SYS")) << record.toStdString();
        EXPECT_EQ(record.count("\nfile "), 8) << record.toStdString();  // 4 files, 4 menu entries
        EXPECT_EQ(testsupport::read_file(home.root() + "/" + kDriver), "the driver that was here");

        r = RunSilent(home, {"/u", "/s"});
        EXPECT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
        EXPECT_EQ(testsupport::read_file(home.root() + "/" + kDriver), "the driver that was here");
        EXPECT_FALSE(QFile::exists(home.wine_prefix() + "/drive_c/TUNER/TUNER.EXE"));
    }
}

// An uninstall that cannot remove files names each with the system's reason,
// keeps them in the record and says it is incomplete; once the files can go,
// the next uninstall removes them and the record.
TEST_F(SilentSetup, FilesAnUninstallCannotRemoveAreNamedKeptInTheRecordAndMakeItIncomplete) {
    const struct {
        const char* name;
        const char* folder;      // made read-only, below the prefix
        QStringList stays;       // below the prefix
        bool recordUpdated;      // or left as it was, on the read-only prefix
        bool withRecord = true;  // or an install an older version made, without one
    } cases[] = {
        {"install folder",
         "drive_c/TUNER",
         {"drive_c/TUNER/TUNER.EXE", "drive_c/TUNER/LOGO.BMP", "drive_c/TUNER/README.TXT",
          "drive_c/TUNER/HELP/TUNER.HLP"},
         true},
        {"prefix",
         "",
         {"drive_c/TUNER/TUNER.EXE", "drive_c/TUNER/LOGO.BMP", "drive_c/TUNER/README.TXT",
          "drive_c/TUNER/HELP/TUNER.HLP", "drive_c/windows/system32/drivers/TUNER.SYS"},
         false},
        {"install folder, no record",
         "drive_c/TUNER",
         {"drive_c/TUNER/TUNER.EXE", "drive_c/TUNER/LOGO.BMP", "drive_c/TUNER/README.TXT",
          "drive_c/TUNER/HELP/TUNER.HLP"},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        ASSERT_EQ(RunSilent(home, {"/s"}).code, ExitCode::Done);
        const QString prefix = home.wine_prefix();
        const QString record = prefix + "/drive_c/windows/tunersetup.record";
        const QByteArray recorded = testsupport::read_file(record);
        if (!c.withRecord) {
            ASSERT_TRUE(QFile::remove(record));
        }
        testsupport::ReadOnlyPlace readOnly(prefix + "/" + c.folder);
        if (!readOnly.error().isEmpty()) GTEST_SKIP() << readOnly.error().toStdString();
        const QString log = home.path("logs/uninstall.log");
        const Result r = RunSilent(home, {"/u", "/s", "/log=" + log});
        EXPECT_EQ(r.code, ExitCode::Incomplete) << r.err.toStdString();
        for (const QString& rel : c.stays) {
            EXPECT_TRUE(QFileInfo(prefix + "/" + rel).isFile()) << rel.toStdString();
            QString name = "C:\\" + rel.mid(QString("drive_c/").size());
            name.replace('/', '\\');
            EXPECT_TRUE(r.err.contains("file not removed: " + name + ": Read-only file system"))
                << name.toStdString() << "\n"
                << r.err.toStdString();
        }
        EXPECT_TRUE(r.err.contains(
            QString("uninstall incomplete: %1 file(s) could not be removed").arg(c.stays.size())))
            << r.err.toStdString();
        EXPECT_TRUE(ReadLog(log).contains("end: exit code 9")) << ReadLog(log).toStdString();
        // The record still names every file left; those removed it no longer does.
        ASSERT_EQ(QFileInfo(record).isFile(), c.withRecord);
        if (!c.withRecord) {
            readOnly.release();
            EXPECT_EQ(RunSilent(home, {"/u", "/s"}).code, ExitCode::Done);
            for (const QString& rel : c.stays)
                EXPECT_FALSE(QFileInfo::exists(prefix + "/" + rel)) << rel.toStdString();
            continue;
        }
        const QByteArray kept = testsupport::read_file(record);
        for (const QString& rel : c.stays)
            EXPECT_TRUE(kept.contains(" " + QUrl::toPercentEncoding(rel) + " "))
                << rel.toStdString() << "\n"
                << kept.toStdString();
        if (c.recordUpdated) {
            EXPECT_EQ(kept.count("\nfile "), c.stays.size()) << kept.toStdString();
            EXPECT_FALSE(kept.contains("\ngroup ")) << kept.toStdString();
        } else {
            EXPECT_EQ(kept, recorded);
            EXPECT_TRUE(r.err.contains("the install record could not be brought up to date: "))
                << r.err.toStdString();
        }

        readOnly.release();
        const Result again = RunSilent(home, {"/u", "/s"});
        EXPECT_EQ(again.code, ExitCode::Done) << again.err.toStdString();
        for (const QString& rel : c.stays)
            EXPECT_FALSE(QFileInfo::exists(prefix + "/" + rel)) << rel.toStdString();
        EXPECT_FALSE(QFileInfo::exists(record));
    }
}

// Menu entries or radio.ini entries that cannot be written fail the install,
// which is rolled back; the log says nothing was made that was not.
TEST_F(SilentSetup, MenuEntriesOrRadioIniThatCannotBeWrittenFailTheInstall) {
    const struct {
        const char* name;
        // Makes the place unwritable; returns a mount to hold, or nothing.
        std::function<std::unique_ptr<testsupport::ReadOnlyPlace>(const testsupport::TempHome&)>
            spoil;
        const char* said;        // on standard error
        const char* not_logged;  // what the log must not claim
    } cases[] = {
        {"menu entries folder read-only",
         [](const testsupport::TempHome& home) {
             const QString folder = home.data_home() + "/applications";
             EXPECT_TRUE(QDir().mkpath(folder));
             return std::make_unique<testsupport::ReadOnlyPlace>(folder);
         },
         "Could not add item. Item: FM Tuner", "item made: FM Tuner (group FM Tuner)"},
        {"radio.ini a folder",
         [](const testsupport::TempHome& home) {
             EXPECT_TRUE(QDir().mkpath(home.wine_prefix() + "/drive_c/windows/radio.ini"));
             return std::unique_ptr<testsupport::ReadOnlyPlace>();
         },
         "radio.ini: [Install] Success, [Install] Directory", "radio.ini written"},
        {"radio.ini read-only",
         [](const testsupport::TempHome& home) {
             const QString ini = home.wine_prefix() + "/drive_c/windows/radio.ini";
             EXPECT_TRUE(testsupport::write_file(ini, "[Basic]\r\nTitle=Old Tuner\r\n"));
             return std::make_unique<testsupport::ReadOnlyPlace>(ini);
         },
         "radio.ini: [Install] Success, [Install] Directory", "radio.ini written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        QDir().mkpath(home.wine_prefix() + "/drive_c/windows");
        const std::unique_ptr<testsupport::ReadOnlyPlace> mount = c.spoil(home);
        if (mount && !mount->error().isEmpty()) GTEST_SKIP() << mount->error().toStdString();
        const auto before = Snapshot(home);
        const QString log = home.path("logs/install.log");
        const Result r = RunSilent(home, {"/s", "/log=" + log});
        EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("install rolled back")) << r.err.toStdString();
        const QString text = ReadLog(log);
        EXPECT_FALSE(text.contains(c.not_logged)) << text.toStdString();
        EXPECT_FALSE(QFile::exists(home.wine_prefix() + "/drive_c/TUNER/TUNER.EXE"));
        EXPECT_FALSE(QFile::exists(home.wine_prefix() + "/drive_c/windows/tunersetup.record"));
        const QStringList left = Differences(before, Snapshot(home)).filter(".desktop");
        EXPECT_EQ(left, QStringList());
    }
}

// Two prefixes of one user each have their own menu and autostart entries:
// installing into the second leaves the first's alone, and uninstalling the
// first leaves the second's.
TEST_F(SilentSetup, TwoPrefixesOfOneUserKeepTheirOwnMenuEntries) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    const QString first = home.wine_prefix(), second = home.path("second-prefix");
    const auto Entries = [&] {
        QStringList files;
        for (const QString& folder :
             {home.data_home() + "/applications", home.config_home() + "/autostart",
              home.config_home() + "/menus/applications-merged",
              home.data_home() + "/desktop-directories"})
            for (const QString& f : QDir(folder).entryList(QDir::Files)) files << folder + "/" + f;
        return files;
    };
    // What each entry starts, by the prefix it starts in.
    const auto Prefixes = [&](const QStringList& Files) {
        QStringList found;
        for (const QString& file : Files) {
            if (!file.endsWith(".desktop")) continue;
            const QByteArray bytes = testsupport::read_file(file);
            found << (bytes.contains(("WINEPREFIX=" + first + " ").toUtf8())    ? "first"
                      : bytes.contains(("WINEPREFIX=" + second + " ").toUtf8()) ? "second"
                                                                                : "none");
        }
        found.sort();
        return found;
    };
    ASSERT_EQ(RunSilent(home, {"/s"}, QString(), first).code, ExitCode::Done);
    const QStringList firsts = Entries();
    ASSERT_EQ(Prefixes(firsts), (QStringList{"first", "first"}));
    ASSERT_EQ(RunSilent(home, {"/s"}, QString(), second).code, ExitCode::Done);
    EXPECT_EQ(Prefixes(Entries()), (QStringList{"first", "first", "second", "second"}));
    for (const QString& file : firsts) EXPECT_TRUE(Entries().contains(file)) << file.toStdString();

    const Result removed = RunSilent(home, {"/u", "/s"}, QString(), first);
    EXPECT_EQ(removed.code, ExitCode::Done) << removed.err.toStdString();
    EXPECT_EQ(Prefixes(Entries()), (QStringList{"second", "second"}));
    EXPECT_EQ(Entries().filter(".menu").size(), 1);
    EXPECT_EQ(Entries().filter(".directory").size(), 1);
    const Result last = RunSilent(home, {"/u", "/s"}, QString(), second);
    EXPECT_EQ(last.code, ExitCode::Done) << last.err.toStdString();
    EXPECT_EQ(Entries(), QStringList());
}

// A caption holding double quotes is made as written, and removed again.
TEST_F(SilentSetup, CaptionsWithDoubleQuotesAreMadeAsWritten) {
    for (const QString& caption : {QString("FM \"Tuner\""), QString("Say \"Hi\" (FM)")}) {
        SCOPED_TRACE(caption.toStdString());
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        EditLists(home, "[PMGroup]\nTUNER.EXE=FM Tuner",
                  "[PMGroup]\nTUNER.EXE=" + caption.toUtf8());
        const Result r = RunSilent(home, {"/s", "/nostartup"});
        ASSERT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
        const QString folder = home.data_home() + "/applications";
        const QStringList entries = QDir(folder).entryList({"*.desktop"}, QDir::Files);
        ASSERT_EQ(entries.size(), 1) << entries.join(" ").toStdString();
        const QString path = folder + "/" + entries[0];
        const auto entry = platform::desktopentry::parse_entry(testsupport::read_file(path));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, caption);
        if (platform::desktopentry::have_desktop_file_validate()) {
            EXPECT_EQ(platform::desktopentry::validate_desktop_file(path), QString());
        }
        ASSERT_EQ(RunSilent(home, {"/u", "/s"}).code, ExitCode::Done);
        EXPECT_EQ(QDir(folder).entryList({"*.desktop"}, QDir::Files), QStringList());
    }
}

// /verify checks what the record lists and changes nothing: a changed file,
// a deleted one and a removed menu entry are named, one line each.
TEST_F(SilentSetup, VerifyNamesWhatIsMissingOrChangedAndTouchesNothing) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    PrepareMachine(home);
    Result r = RunSilent(home, {"/verify"});
    EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("nothing installed to verify")) << r.err.toStdString();

    ASSERT_EQ(RunSilent(home, {"/s"}).code, ExitCode::Done);
    r = RunSilent(home, {"/VERIFY"});
    EXPECT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
    EXPECT_EQ(r.out, "");

    const QString c = home.wine_prefix() + "/drive_c/";
    ASSERT_TRUE(testsupport::write_file(c + "TUNER/README.TXT", "edited"));
    ASSERT_TRUE(QFile::remove(c + "TUNER/HELP/TUNER.HLP"));
    const QStringList entries =
        QDir(home.data_home() + "/applications").entryList({"progman-*.desktop"}, QDir::Files);
    ASSERT_EQ(entries.size(), 1);
    const QString entry = home.data_home() + "/applications/" + entries[0];
    ASSERT_TRUE(QFile::remove(entry));
    const auto before = Snapshot(home);
    r = RunSilent(home, {"/verify", "/log=" + home.path("logs/verify.log")});
    EXPECT_EQ(r.code, ExitCode::NotWhole) << r.err.toStdString();
    EXPECT_EQ(r.out,
              "missing: C:\\TUNER\\HELP\\TUNER.HLP\nchanged: C:\\TUNER\\README.TXT\n"
              "missing: " +
                  entry + "\n");
    EXPECT_EQ(Differences(before, Snapshot(home)), QStringList());

    // A record that cannot be trusted is said so, with its own code.
    ASSERT_TRUE(testsupport::write_file(c + "windows/tunersetup.record", "junk\n"));
    r = RunSilent(home, {"/verify"});
    EXPECT_EQ(r.code, ExitCode::BadRecord) << r.err.toStdString();
}

// /repair writes again what is missing or changed, from the disk set, and
// makes missing entries again: the install is as it was, byte for byte.
TEST_F(SilentSetup, RepairPutsBackWhatIsMissingOrChanged) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    PrepareMachine(home);
    Result r = RunSilent(home, {"/repair"});
    EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("nothing installed to repair")) << r.err.toStdString();

    ASSERT_EQ(RunSilent(home, {"/s"}).code, ExitCode::Done);
    const auto installed = Snapshot(home);
    const QString c = home.wine_prefix() + "/drive_c/";
    ASSERT_TRUE(testsupport::write_file(c + "TUNER/README.TXT", "edited"));
    ASSERT_TRUE(QFile::remove(c + "TUNER/HELP/TUNER.HLP"));
    for (const QString& entry :
         QDir(home.data_home() + "/applications").entryList({"progman-*.desktop"}, QDir::Files))
        ASSERT_TRUE(QFile::remove(home.data_home() + "/applications/" + entry));
    ASSERT_EQ(RunSilent(home, {"/verify"}).code, ExitCode::NotWhole);

    const QString log = home.path("logs/repair.log");
    r = RunSilent(home, {"/repair", "/log=" + log});
    EXPECT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
    EXPECT_TRUE(ReadLog(log).contains("file intact: C:\\TUNER\\TUNER.EXE"))
        << ReadLog(log).toStdString();
    r = RunSilent(home, {"/verify"});
    EXPECT_EQ(r.code, ExitCode::Done) << r.out.toStdString();
    EXPECT_EQ(Differences(installed, Snapshot(home)), QStringList());

    // A repair that cannot finish is rolled back like an install.
    ASSERT_TRUE(QFile::remove(c + "TUNER/HELP/TUNER.HLP"));
    const auto broken = Snapshot(home);
    ASSERT_TRUE(QDir(home.path("set/disk2")).removeRecursively());
    r = RunSilent(home, {"/repair"});
    EXPECT_EQ(r.code, ExitCode::DiskMissing) << r.err.toStdString();
    EXPECT_EQ(Differences(broken, Snapshot(home)), QStringList());
}

// The record names a group once, however many items it has: a group of 1,023
// "€" with 1,900 items is recorded in a few kilobytes and read back by
// /verify and /u /s. A list whose record would still be larger than a run
// reads back is refused before a file is copied, rolled back, with the
// reason.
TEST_F(SilentSetup, AnInstallWritesOnlyARecordItCanReadBack) {
    const auto Items = [](int Count, const QByteArray& Caption) {
        QByteArray items = "[PMGroup]\n";
        for (int i = 0; i < Count; ++i)
            items +=
                "TUNER.EXE" + QByteArray::number(i) + "=" + Caption + QByteArray::number(i) + "\n";
        return items;
    };
    QByteArray euros;
    for (int i = 0; i < 1023; ++i) euros += "\xE2\x82\xAC";
    {
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        EditLists(home, "PMGroup=FM Tuner", "PMGroup=" + euros);
        EditLists(home, "[PMGroup]\n", Items(1900, "Item "));
        PrepareMachine(home);
        Result r = RunSilent(home, {"/s"});
        ASSERT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
        const QString record = home.wine_prefix() + "/drive_c/windows/tunersetup.record";
        EXPECT_LT(QFileInfo(record).size(), 1024 * 1024);
        r = RunSilent(home, {"/verify"});
        EXPECT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
        r = RunSilent(home, {"/u", "/s"});
        EXPECT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(home.wine_prefix() + "/drive_c/TUNER/TUNER.EXE"));
        EXPECT_FALSE(QFileInfo::exists(record));
    }
    {
        // Captions of 1,000 "€" each: 1,900 item lines of 9 KB.
        testsupport::TempHome home;
        CopyDisks(home, {"disk1", "disk2"});
        EditLists(home, "[PMGroup]\n", Items(1900, euros.left(3000)));
        PrepareMachine(home);
        const auto before = Snapshot(home);
        const Result r = RunSilent(home, {"/s"});
        EXPECT_EQ(r.code, ExitCode::Failed) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("the install record would be larger than 16777216 bytes"))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("install rolled back")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("file copied")) << r.err.toStdString();
        ExpectSameTree(before, Snapshot(home));
    }
}

// An installed file the user replaced by a link (to notes of their own) is a
// changed file: /verify names it, an uninstall leaves it, /repair says so and
// puts the installed file in its place; where the link points is never
// touched. A link on the way to a recorded file still refuses the record.
TEST_F(SilentSetup, AFileReplacedByALinkIsAChangedFileNotAHostileRecord) {
    testsupport::TempHome home;
    CopyDisks(home, {"disk1", "disk2"});
    PrepareMachine(home);
    ASSERT_EQ(RunSilent(home, {"/s"}).code, ExitCode::Done);
    const auto installed = Snapshot(home);
    const QString c = home.wine_prefix() + "/drive_c/";
    const QString readme = c + "TUNER/README.TXT";
    const QString notes = home.path("elsewhere/notes.txt");
    ASSERT_TRUE(QDir().mkpath(home.path("elsewhere")));
    ASSERT_TRUE(testsupport::write_file(notes, "my own notes"));
    const auto linkReadme = [&] { return QFile::remove(readme) && QFile::link(notes, readme); };
    ASSERT_TRUE(linkReadme());

    Result r = RunSilent(home, {"/verify"});
    EXPECT_EQ(r.code, ExitCode::NotWhole) << r.err.toStdString();
    EXPECT_EQ(r.out, "changed: C:\\TUNER\\README.TXT\n");

    const QString log = home.path("logs/repair.log");
    r = RunSilent(home, {"/repair", "/log=" + log});
    EXPECT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("replaced, a link since it was installed: C:\\TUNER\\README.TXT"))
        << r.err.toStdString();
    EXPECT_EQ(Differences(installed, Snapshot(home)).join('\n').toStdString(), "");
    EXPECT_EQ(testsupport::read_file(notes), "my own notes");
    EXPECT_EQ(RunSilent(home, {"/verify"}).code, ExitCode::Done);

    ASSERT_TRUE(linkReadme());
    r = RunSilent(home, {"/u", "/s"});
    EXPECT_EQ(r.code, ExitCode::Done) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("kept, changed since it was installed: C:\\TUNER\\README.TXT"))
        << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(readme).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(c + "TUNER/TUNER.EXE"));
    EXPECT_EQ(testsupport::read_file(notes), "my own notes");

    // A folder on the way replaced by a link: the record is refused whole.
    ASSERT_TRUE(QFile::remove(readme));
    ASSERT_TRUE(QDir().mkpath(home.path("elsewhere/help")));
    ASSERT_EQ(RunSilent(home, {"/s"}).code, ExitCode::Done);
    ASSERT_TRUE(QDir(c + "TUNER/HELP").removeRecursively());
    ASSERT_TRUE(QFile::link(home.path("elsewhere/help"), c + "TUNER/HELP"));
    for (const QStringList& args :
         {QStringList{"/verify"}, QStringList{"/repair"}, QStringList{"/u", "/s"}}) {
        r = RunSilent(home, args);
        EXPECT_EQ(r.code, ExitCode::BadRecord) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("a place outside its tree")) << r.err.toStdString();
    }
}

}  // namespace
