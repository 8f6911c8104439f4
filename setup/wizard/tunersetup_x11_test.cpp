// The real tunersetup in a real X server: started from a media folder, its
// wizard is found by its title and cancelled with the keyboard, and the
// program ends by itself; and the example disk set installed page by page,
// with disk 2 put into the drive when asked for, then removed again with /u.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <memory>

#include "platform/desktopentry/testing/desktop_peers.h"
#include "platform/ini/tinifile.h"
#include "testsupport/temp_env.h"
#include "testsupport/x11_session.h"

namespace {

using testsupport::wait_until;
using testsupport::X11Session;

// Both are needed: Xvfb is the display and xdotool handles its windows and keys. Without them the
// tests are skipped, not failed.
bool HaveX11Tools() {
    return testsupport::on_path("Xvfb") && testsupport::on_path("xdotool");
}

// The picture goes into the folder named by TEST_BINARY_DIR. Nothing is checked here, so a picture
// that can't be saved does not fail a test.
void Screenshot(const X11Session& Server, const QString& Name) {
    Server.screenshot(QDir(qEnvironmentVariable("TEST_BINARY_DIR")).filePath(Name));
}

TEST(TunerSetupUnderX, CancelAndYesEndTheProgramAfterRecordingStepZero) {
    if (!HaveX11Tools()) GTEST_SKIP() << "needs Xvfb and xdotool";
    X11Session server(QSize(800, 600));
    ASSERT_TRUE(server.start());

    // The media folder: the program, its setup list and the logo beside it.
    testsupport::TempHome home;
    // Ends in a slash because file names are simply appended to it.
    const QString media = home.path("media/");
    ASSERT_TRUE(QDir().mkpath(media));
    const QString program = media + "tunersetup";
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("TUNERSETUP"), program));
    // Replaces the whole permission set of the copy, so it can be started whatever the mode of the
    // built program was.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The version is changed from 1.0 to 2.1 so that the window title below proves the list beside
    // the program was read.
    ASSERT_TRUE(testsupport::write_file(
        media + "SETUP.LST",
        testsupport::read_file(testsupport::source_dir() + "/../engine/testdata/SETUP.LST")
            .replace("Version=1.0", "Version=2.1")));
    QImage logo(60, 20, QImage::Format_RGB32);
    logo.fill(qRgb(255, 0, 255));
    ASSERT_TRUE(logo.save(media + "LOGO.BMP", "BMP"));

    QProcess setup;
    // Declared after the process, so it is destroyed first, while setup still exists. That also
    // holds when a failed ASSERT leaves the test early.
    testsupport::ProcessReaper reap_setup{setup};
    setup.setProcessEnvironment(server.env());
    setup.setWorkingDirectory(media);  // the logo is named relative to it
    setup.start(program, {});
    ASSERT_TRUE(setup.waitForStarted(5000));

    // The title is built from the list: program name, the word Setup, and the version in angle
    // brackets.
    const QString title = "FM Tuner Setup<2.1>";
    const QStringList wizard = server.wait_for_windows(title, 1);
    ASSERT_EQ(wizard.size(), 1) << setup.readAllStandardError().toStdString();

    Screenshot(server, "tunersetup_x11.png");

    // Alt+C is Cancel; the question takes the focus, and Enter answers Yes.
    server.key("alt+c", wizard[0]);
    // The question carries the same title as the wizard, so it shows up as a second window and not
    // under a name of its own.
    ASSERT_EQ(server.wait_for_windows(title, 2).size(), 2);
    // waitForFinished returns false when the time runs out, which is the wanted result: Alt+C
    // alone must not end the program.
    EXPECT_FALSE(setup.waitForFinished(300));
    // No window is given, so the key goes to whichever window has the focus, here the question.
    server.key("Return");

    ASSERT_TRUE(setup.waitForFinished(15000));
    EXPECT_EQ(setup.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(setup.exitCode(), 0) << setup.readAllStandardError().toStdString();
    // The default differs from 0, so a missing file or key can't pass for a recorded step zero.
    EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Install", "Success", "<missing>"), "0");
}

// The "drive": a folder whose contents are the disk in it.
void PutDiskIn(const QString& Drive, const QString& Disk) {
    // The old files have to go first because QFile::copy refuses to overwrite. This may delete
    // tunersetup while it runs from the drive; on Linux the running process keeps its program file
    // until it ends.
    QDir drive(Drive);
    for (const QString& f : drive.entryList(QDir::Files)) drive.remove(f);
    for (const QString& f : QDir(Disk).entryList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(Disk + "/" + f, Drive + "/" + f)) << f.toStdString();
        // Keeps the mode of the source, so tunersetup stays executable, and adds read and write
        // for the owner in case the disk set is read-only.
        QFile::setPermissions(Drive + "/" + f, QFile::permissions(Disk + "/" + f) |
                                                   QFile::ReadOwner | QFile::WriteOwner);
    }
}

// Returns full paths. A folder that does not exist gives an empty list, so this can be polled
// before the setup has made the folder.
QStringList FilesIn(const QString& Folder, const QString& Pattern) {
    QStringList out;
    for (const QString& f : QDir(Folder).entryList({Pattern}, QDir::Files)) out << Folder + "/" + f;
    return out;
}

// One home and one drive folder serve both halves: the install must leave its files, menu entries
// and radio.ini in place for the /u run to find.
TEST(TunerSetupUnderX, TheExampleDiskSetInstallsPageByPageAndUninstallRemovesItAgain) {
    namespace de = platform::desktopentry;
    if (!HaveX11Tools()) GTEST_SKIP() << "needs Xvfb and xdotool";
    const QString disks = qEnvironmentVariable("EXAMPLE_DISKS");
    // The unpacked originals, against which the installed files are compared.
    const QString originals = testsupport::source_dir() + "/../media";
    // Stops here when EXAMPLE_DISKS is unset or wrong, rather than later with a wizard that never
    // appears.
    ASSERT_TRUE(QFile::exists(disks + "/disk1/tunersetup")) << disks.toStdString();

    testsupport::TempHome home;
    X11Session server(QSize(800, 600));
    ASSERT_TRUE(server.start());
    const QString drive = home.path("drive");
    ASSERT_TRUE(QDir().mkpath(drive));
    PutDiskIn(drive, disks + "/disk1");
    // AutoRun opens through the desktop's handler; this one only records.
    const QString bin = home.path("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(de::write_recording_program(bin + "/xdg-open"));

    QProcessEnvironment env = server.env();
    // Put in front of the old PATH, so the recording xdg-open is found before a real one while
    // other programs stay reachable.
    env.insert("PATH", bin + ":" + env.value("PATH"));
    const QString title = "FM Tuner Setup<1.0>";
    // A QProcess can be neither copied nor moved, hence the unique_ptr. The caller has to wait for
    // the start itself. The program is started from the drive, so disk 1 must be in it.
    const auto run = [&](const QStringList& Args) {
        auto setup = std::make_unique<QProcess>();
        setup->setProcessEnvironment(env);
        setup->setWorkingDirectory(drive);  // the logo is named relative to it
        setup->start(drive + "/tunersetup", Args);
        return setup;
    };
    // Sending a key does not wait for the wizard to act on it. The pause lets a page change finish
    // before the next key arrives.
    const auto key = [&](const QString& Window, const QString& Keys) {
        server.key(Keys, Window);
        QThread::msleep(400);
    };

    const QString c = home.wine_prefix() + "/drive_c";
    const QString target = c + "/TUNER";
    // Lower-case folders, although the silent run logs this file under System32\Drivers: the file
    // has to land in the lower-case folder of the prefix.
    const QString driver = c + "/windows/system32/drivers/TUNER.SYS";
    // Pairs of installed path and name of the original. The list is used twice: after the install
    // to compare contents, after /u to check that the paths are gone.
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

    // Welcome, HardWare1, ProgramLocation, Ready, Install; the wizard keeps
    // a log when asked to.
    const QString log = home.path("install.log");
    // The switch is in upper case here and in lower case in other tests; both have to be
    // understood.
    auto setup = run({"/LOG=" + log});
    ASSERT_TRUE(setup->waitForStarted(5000));
    QStringList wizard = server.wait_for_windows(title, 1);
    ASSERT_EQ(wizard.size(), 1) << setup->readAllStandardError().toStdString();
    // Three times Next leads from Welcome over HardWare1 and ProgramLocation to Ready. There the
    // button is Install, with its own key Alt+I.
    for (int i = 0; i < 3; ++i) key(wizard[0], "alt+n");
    Screenshot(server, "tunersetup_example_ready.png");
    key(wizard[0], "alt+i");

    // Disk 1 is copied; the prompt for disk 2 is the second window of that title.
    ASSERT_EQ(server.wait_for_windows(title, 2).size(), 2);
    Screenshot(server, "tunersetup_example_disk2.png");
    // TUNER.EXE comes from disk 1 and README.TXT from disk 2, so this pair shows that the prompt
    // came between the two disks.
    EXPECT_TRUE(QFile::exists(target + "/TUNER.EXE"));
    EXPECT_FALSE(QFile::exists(target + "/README.TXT"));
    // The disk must be changed before Enter is sent, because Enter makes the setup look into the
    // drive again.
    PutDiskIn(drive, disks + "/disk2");
    server.key("Return");

    // The pass ends with the groups, and a second later the Finish page.
    ASSERT_TRUE(
        wait_until([&] { return !FilesIn(autostart, "progman-*.desktop").isEmpty(); }, 20000));
    // The groups are the last thing that can be seen on disk; the extra 1500 ms cover the second
    // until the Finish page, which alone answers to Alt+F.
    QThread::msleep(1500);
    Screenshot(server, "tunersetup_example_finish.png");
    key(wizard[0], "alt+f");
    ASSERT_TRUE(setup->waitForFinished(15000));
    EXPECT_EQ(setup->exitCode(), 0) << setup->readAllStandardError().toStdString();

    // The disks carry some of these packed, TUNER.EX_ for example, so equal bytes also prove that
    // they were unpacked correctly.
    for (const auto& [path, original] : installed)
        EXPECT_EQ(testsupport::read_file(path), testsupport::read_file(originals + "/" + original))
            << path.toStdString();
    // Blank lines and line-end characters are dropped, but the order is kept, so the comparison
    // below also fixes the order of sections and keys.
    QStringList radio;
    for (const QByteArray& line : testsupport::read_file(c + "/windows/radio.ini").split('\n'))
        if (!line.trimmed().isEmpty()) radio << QString::fromUtf8(line.trimmed());
    EXPECT_EQ(radio,
              (QStringList{"[Install]", "Success=0", "Directory=C:\\TUNER\\", "[Basic]",
                           "Logo=C:\\TUNER\\LOGO.BMP", "VolumeIndicatorEnabled=1", "Title=FM Tuner",
                           "Version=1.0", "Company=Halvoric", "Copyright=Copyright (c) Halvoric",
                           "Http=http://www.halvoric.example/", "StartUp=1", "RCA=0"}));
    // The same folder is logged first as not holding disk 2 and then as holding it, since the disk
    // changed while the path stayed the same.
    const QString logged = QString::fromUtf8(testsupport::read_file(log));
    for (const QString& line : QStringList{
             "disk 2 not found (README.TXT missing) in: " + drive + "/",
             "disk 2 found in " + drive + "/", "TUNER.HLP, 16466 bytes", "end: exit code 0"})
        EXPECT_TRUE(logged.contains(line)) << line.toStdString() << "\n" << logged.toStdString();
    const QStringList made = FilesIn(menus, "progman-*.menu") +
                             FilesIn(home.data_home() + "/desktop-directories", "progman-*") +
                             FilesIn(items, "progman-*.desktop") +
                             FilesIn(autostart, "progman-*.desktop");
    // One menu, one directory entry, one program entry and one autostart entry. A duplicate or a
    // leftover would change the sum.
    EXPECT_EQ(made.size(), 4) << made.join(" ").toStdString();
    for (const QString& f : made) {
        // A .menu file is not a desktop entry, so it is left out. Without the validator on this
        // machine the check is passed over; an empty result means it had no complaint.
        if (!f.endsWith(".menu") && de::have_desktop_file_validate()) {
            EXPECT_EQ(de::validate_desktop_file(f), QString()) << f.toStdString();
        }
    }
    for (const QString& f :
         FilesIn(items, "progman-*.desktop") + FilesIn(autostart, "progman-*.desktop")) {
        const QString entry = QString::fromUtf8(testsupport::read_file(f));
        // The line break in the search text makes sure the name ends there and is not just the
        // start of a longer one.
        EXPECT_TRUE(entry.contains("Name=FM Tuner\n")) << entry.toStdString();
        EXPECT_TRUE(entry.contains(target + "/TUNER.EXE")) << entry.toStdString();
    }
    // The handler runs as a process of its own, so its record may appear after the wizard has
    // ended.
    ASSERT_TRUE(wait_until([&] { return QFile::exists(bin + "/xdg-open.args"); }, 5000));
    // Each recorded argument ends in a zero byte. The exact comparison therefore also proves that
    // xdg-open got one argument and nothing more.
    EXPECT_EQ(testsupport::read_file(bin + "/xdg-open.args"),
              (target + "/README.TXT").toUtf8() + '\0');

    // "/u" from disk 1: Next, and Finish once the pass is done.
    PutDiskIn(drive, disks + "/disk1");
    // The assignment destroys the first QProcess, which has already finished. No log is asked for
    // this time.
    setup = run({"/u"});
    ASSERT_TRUE(setup->waitForStarted(5000));
    wizard = server.wait_for_windows(title, 1);
    ASSERT_EQ(wizard.size(), 1) << setup->readAllStandardError().toStdString();
    key(wizard[0], "alt+n");
    // README.TXT going away shows that the removal is under way; the pause after it leaves time
    // for the rest of the pass and the Finish page.
    ASSERT_TRUE(wait_until([&] { return !QFile::exists(target + "/README.TXT"); }, 20000));
    QThread::msleep(1500);
    Screenshot(server, "tunersetup_example_removed.png");
    key(wizard[0], "alt+f");
    ASSERT_TRUE(setup->waitForFinished(15000));
    EXPECT_EQ(setup->exitCode(), 0) << setup->readAllStandardError().toStdString();

    for (const auto& [path, original] : installed)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    // The entries are recognised by their progman- prefix, so anything else in these folders would
    // not disturb the check.
    EXPECT_EQ(
        FilesIn(menus, "progman-*") + FilesIn(items, "progman-*") + FilesIn(autostart, "progman-*"),
        QStringList());
    // radio.ini stays; the folders the install made go once empty.
    EXPECT_FALSE(QDir(target + "/HELP").exists());
    EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Basic", "Title", ""), "FM Tuner");
}

// A hostile disk: names that would climb out of the typed native target,
// directly, through a [SubDirs] value or through a link inside the target.
// Each is refused with the usual question (Enter answers Yes); the canaries
// outside survive the install and "/u", and the good file comes and goes.
TEST(TunerSetupUnderX, AHostileListWritesAndDeletesNothingOutsideTheTarget) {
    if (!HaveX11Tools()) GTEST_SKIP() << "needs Xvfb and xdotool";
    testsupport::TempHome home;
    X11Session server(QSize(800, 600));
    ASSERT_TRUE(server.start());

    const QString root = home.root();
    // Deep enough that each climbing name ends at a known place inside root. From target, ../../x
    // goes up past d and lands on a/b/c/x; four steps up lead to a, which gives a/k and a/esc.
    const QString target = root + "/a/b/c/d/target";
    const QString media = home.path("media/");
    ASSERT_TRUE(QDir().mkpath(media));
    ASSERT_TRUE(QDir().mkpath(target));
    const QString program = media + "tunersetup";
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("TUNERSETUP"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // DefaultDir is the target itself, so the wizard offers it and the pages can be passed without
    // typing. K.TXT uses backslashes and D.TXT slashes, so both separators are covered.
    ASSERT_TRUE(testsupport::write_file(
        media + "SETUP.LST",
        "[Bitmap]\nLogo=LOGO.BMP\n[General]\nProgram=Hostile\nVersion=1\nDefaultDir=" +
            target.toUtf8() +
            "/\nNumDisks=1\n"
            "[SubDirs]\nj=../../../../esc\n"
            "[Disk1]\nGOOD.TXT=i,GOOD.TXT\nD.TXT=i,../../x\n"
            "K.TXT=i,..\\..\\..\\..\\k\nJ.TXT=j,J.TXT\n"
            "L.TXT=i,LINK/L.TXT\n"));
    QImage logo(60, 20, QImage::Format_RGB32);
    logo.fill(qRgb(255, 0, 255));
    ASSERT_TRUE(logo.save(media + "LOGO.BMP", "BMP"));
    // Each file holds its own name as content, which can't be mistaken for the word in the
    // canaries.
    for (const char* name : {"GOOD.TXT", "D.TXT", "K.TXT", "J.TXT", "L.TXT"})
        ASSERT_TRUE(testsupport::write_file(media + name, name));
    // These are the exact places D.TXT, K.TXT and L.TXT would reach. J.TXT has no canary: its
    // folder a/esc must simply never come into being.
    const QStringList canaries = {root + "/a/b/c/x", root + "/a/k", root + "/outside/L.TXT"};
    for (const QString& c : canaries) ASSERT_TRUE(testsupport::write_file(c, "canary"));
    // The name LINK/L.TXT contains no dots at all; it leaves the target just because this link
    // points to the folder outside.
    ASSERT_TRUE(QFile::link(root + "/outside", target + "/LINK"));
    // D.TXT, K.TXT, J.TXT and L.TXT bring one question each; GOOD.TXT brings none.
    const int refused = 4;

    const QString title = "Hostile Setup<1>";
    const auto run = [&](const QStringList& Args) {
        auto setup = std::make_unique<QProcess>();
        setup->setProcessEnvironment(server.env());
        setup->setWorkingDirectory(media);
        setup->start(program, Args);
        return setup;
    };
    const auto key = [&](const QString& Window, const QString& Keys) {
        server.key(Keys, Window);
        QThread::msleep(400);
    };
    // Uses EXPECT, so one damaged canary does not hide the others. It is called after the install
    // and again after /u, as either pass could do harm.
    const auto canaries_intact = [&] {
        for (const QString& c : canaries)
            EXPECT_EQ(testsupport::read_file(c), "canary") << c.toStdString();
        EXPECT_FALSE(QFile::exists(root + "/a/esc")) << "a [SubDirs] folder outside";
    };

    auto setup = run({});
    ASSERT_TRUE(setup->waitForStarted(5000));
    QStringList wizard = server.wait_for_windows(title, 1);
    ASSERT_EQ(wizard.size(), 1) << setup->readAllStandardError().toStdString();
    for (int i = 0; i < 3; ++i) key(wizard[0], "alt+n");
    key(wizard[0], "alt+i");
    // The pause gives the answered question time to close. Otherwise the next round could count
    // the old window as its second one.
    for (int i = 0; i < refused; ++i) {
        ASSERT_EQ(server.wait_for_windows(title, 2).size(), 2) << "question " << i;
        server.key("Return");
        QThread::msleep(300);
    }
    // Exactly one window means the last question is gone and no fifth one has come, so Alt+F can
    // go to the wizard.
    ASSERT_TRUE(wait_until([&] { return server.wait_for_windows(title, 1).size() == 1; }, 5000));
    QThread::msleep(1500);
    key(wizard[0], "alt+f");
    ASSERT_TRUE(setup->waitForFinished(15000));
    EXPECT_EQ(setup->exitCode(), 0) << setup->readAllStandardError().toStdString();
    EXPECT_EQ(testsupport::read_file(target + "/GOOD.TXT"), "GOOD.TXT");
    canaries_intact();

    setup = run({"/u"});
    ASSERT_TRUE(setup->waitForStarted(5000));
    wizard = server.wait_for_windows(title, 1);
    ASSERT_EQ(wizard.size(), 1) << setup->readAllStandardError().toStdString();
    key(wizard[0], "alt+n");
    // The good file shows how far the removal has got: it was installed, so it must go, while the
    // refused names must touch nothing.
    ASSERT_TRUE(wait_until([&] { return !QFile::exists(target + "/GOOD.TXT"); }, 20000));
    QThread::msleep(1500);
    key(wizard[0], "alt+f");
    ASSERT_TRUE(setup->waitForFinished(15000));
    EXPECT_EQ(setup->exitCode(), 0) << setup->readAllStandardError().toStdString();
    canaries_intact();
    // isSymLink looks at the link and not at what it points to, so this fails if the removal
    // deleted the link or put a folder in its place.
    EXPECT_TRUE(QFileInfo(target + "/LINK").isSymLink());
}

// In a fresh home the wizard makes the prefix, and holds its lock, only when
// there is a setup list to install from: without one it shows the message
// and leaves no empty prefix behind.
TEST(TunerSetupUnderX, AFreshHomeGetsItsPrefixOnlyWhenThereIsAListToInstallFrom) {
    if (!HaveX11Tools()) GTEST_SKIP() << "needs Xvfb and xdotool";
    X11Session server(QSize(800, 600));
    ASSERT_TRUE(server.start());
    // Both cases share the X server but get their own home, media folder and process, so the first
    // can't leave a prefix for the second.
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "with a setup list" : "without a setup list");
        testsupport::TempHome home;
        // The temporary home may come with a prefix already made; it is taken away so that the
        // test sees who creates it.
        ASSERT_TRUE(QDir(home.wine_prefix()).removeRecursively());
        const QString media = home.path("media/");
        ASSERT_TRUE(QDir().mkpath(media));
        const QString program = media + "tunersetup";
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("TUNERSETUP"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (list) {
            ASSERT_TRUE(testsupport::write_file(
                media + "SETUP.LST", testsupport::read_file(testsupport::source_dir() +
                                                            "/../engine/testdata/SETUP.LST")));
            QImage logo(60, 20, QImage::Format_RGB32);
            logo.fill(qRgb(255, 0, 255));
            ASSERT_TRUE(logo.save(media + "LOGO.BMP", "BMP"));
        }
        QProcess setup;
        testsupport::ProcessReaper reap_setup{setup};
        setup.setProcessEnvironment(server.env());
        setup.setWorkingDirectory(media);
        setup.start(program, {});
        ASSERT_TRUE(setup.waitForStarted(5000));
        if (list) {
            const QString title = "FM Tuner Setup<1.0>";
            const QStringList wizard = server.wait_for_windows(title, 1);
            ASSERT_EQ(wizard.size(), 1) << setup.readAllStandardError().toStdString();
            // The prefix is there, and this run holds it.
            const int fd = ::open(QFile::encodeName(home.wine_prefix()).constData(), O_RDONLY);
            ASSERT_GE(fd, 0);
            // A flock belongs to the open file, so a second open of the same folder conflicts with
            // the lock of the running setup. LOCK_NB makes the call fail at once instead of
            // waiting.
            EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
            ::close(fd);
            server.key("alt+c", wizard[0]);
            QStringList both = server.wait_for_windows(title, 2);
            ASSERT_EQ(both.size(), 2);
            // Both windows have the same title, so the question is found by removing the known
            // wizard window. It then gets the focus explicitly, because Enter is sent without
            // naming a window.
            both.removeAll(wizard[0]);
            ASSERT_TRUE(server.focus(both[0]));
            server.key("Return");
        } else {
            // The pattern is anchored at both ends, so it fits this message box and not a wizard
            // title, which ends in the version.
            const QStringList box = server.wait_for_windows("^Radio Setup$", 1);
            ASSERT_EQ(box.size(), 1) << setup.readAllStandardError().toStdString();
            // Checked while the box is still open, so a prefix made early and cleaned up at the
            // end would be noticed too.
            EXPECT_FALSE(QFileInfo::exists(home.wine_prefix()));
            ASSERT_TRUE(server.focus(box[0]));
            server.key("Return");
        }
        ASSERT_TRUE(setup.waitForFinished(15000));
        EXPECT_EQ(setup.exitCode(), 0) << setup.readAllStandardError().toStdString();
        // With a list the prefix stays although the wizard was cancelled; without one there must
        // still be none.
        EXPECT_EQ(QFileInfo(home.wine_prefix()).isDir(), list);
    }
}

// While another setup run holds the prefix, the wizard says so in a message
// box, shows no wizard, changes nothing and ends with its own code.
TEST(TunerSetupUnderX, ASecondStartWhileASetupRunsSaysSoInAMessageBox) {
    if (!HaveX11Tools()) GTEST_SKIP() << "needs Xvfb and xdotool";
    X11Session server(QSize(800, 600));
    ASSERT_TRUE(server.start());
    testsupport::TempHome home;
    const QString media = home.path("media/");
    ASSERT_TRUE(QDir().mkpath(media));
    const QString program = media + "tunersetup";
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("TUNERSETUP"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(testsupport::write_file(
        media + "SETUP.LST",
        testsupport::read_file(testsupport::source_dir() + "/../engine/testdata/SETUP.LST")));
    // The other run's lock: the same flock on the prefix a running setup holds.
    ASSERT_TRUE(QDir().mkpath(home.wine_prefix()));
    // flock needs just an open descriptor, so a folder opened for reading will do. The descriptor
    // stays open to the end of the test, since closing it would release the lock.
    const int held = ::open(QFile::encodeName(home.wine_prefix()).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // Lists the paths in the prefix at any depth, hidden ones included. It compares names, so
    // added or removed entries are noticed but changed contents are not.
    const auto Prefix = [&] {
        QStringList entries;
        QDirIterator it(home.wine_prefix(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) entries << it.next();
        return entries;
    };
    const QStringList before = Prefix();

    // Lies outside the prefix, so writing the log does not change the list of entries compared at
    // the end.
    const QString log = home.path("wizard.log");
    QProcess setup;
    testsupport::ProcessReaper reap_setup{setup};
    setup.setProcessEnvironment(server.env());
    setup.setWorkingDirectory(media);
    // Started with /u: a removal needs the prefix for itself just as an install does.
    setup.start(program, {"/u", "/log=" + log});
    ASSERT_TRUE(setup.waitForStarted(5000));
    const QStringList box = server.wait_for_windows("^Radio Setup$", 1);
    ASSERT_EQ(box.size(), 1) << setup.readAllStandardError().toStdString();
    // Looked up after the message box has appeared and without waiting, so a wizard opened before
    // or beside the box would be found.
    EXPECT_TRUE(server.windows("FM Tuner Setup").isEmpty());
    server.key("Return", box[0]);
    ASSERT_TRUE(setup.waitForFinished(15000));
    // The code 5 sets this ending apart from the 0 of a normal or cancelled run, so a caller can
    // tell that nothing was done.
    EXPECT_EQ(setup.exitCode(), 5);
    // Read after the process has ended, so the log is complete. The message names the prefix,
    // which tells the user which one is busy.
    EXPECT_TRUE(testsupport::read_file(log).contains("message: Another setup is running in " +
                                                     home.wine_prefix().toUtf8() +
                                                     ". Try again when it has finished."))
        << testsupport::read_file(log).toStdString();
    EXPECT_EQ(Prefix(), before);
    ::close(held);
}

}  // namespace
