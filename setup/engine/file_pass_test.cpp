// The file pass on the offscreen platform through a face without windows:
// a two-disk set in a temporary media folder, compressed by the real
// mscompress, installed into a temporary Windows tree with the real PROGMAN
// service, and removed again; and the pass's own steps (the copy, the disk
// prompt, the count of files). The wizard's form as the pass's face is tested
// in setup/wizard/mainform_file_pass_test.cpp.

#include "setup/engine/file_pass.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "platform/ini/tinifile.h"
#include "setup/engine/exceptions.h"
#include "setup/engine/setup_list.h"
#include "setup/engine/testing/file_pass_fixture.h"
#include "testsupport/small_disk.h"
#include "testsupport/temp_env.h"

using namespace tunersetup;
using namespace tunersetup::file_pass_testing;

namespace {

using FilePass = FilePassFixture;

// A face without windows, as an install with nobody watching would have: it
// keeps the run state, writes down what the pass shows and asks, and answers
// from the test.
class RecordingFace : public TFilePassFace {
  public:
    RecordingFace(const QString& Media, bool Uninstall)
        : List(SetupListPath(Media), true), Media(Media), Uninstall(Uninstall) {}

    platform::TIniFile List;
    QString Media;
    QString Target = "C:\\TUNER";
    QString Install;
    bool Uninstall;
    bool Startup = false;
    bool Chosen = true;
    QStringList Shown, Asked;
    int Max = -1, Progress = -1;
    std::function<bool()> DiskAnswer = [] { return false; };
    bool GoOn = false;

    const platform::TIniFile& PassSetupList() const override { return List; }
    QString PassSetupDir() const override { return Media; }
    QString PassTargetDir() const override { return Target; }
    bool PassUninstallMode() const override { return Uninstall; }
    void SetPassSetupDir(const QString& Dir) override { Media = Dir; }
    QString PassInstallDir() const override { return Install; }
    void SetPassInstallDir(const QString& Dir) override { Install = Dir; }
    bool PassStartupFlag() const override { return Startup; }
    void SetPassStartupFlag(bool Flag) override { Startup = Flag; }
    bool StartupChosen() const override { return Chosen; }
    void ShowFile(const QString& Source, const QString& Destination) override {
        Shown << Source + " -> " + Destination;
    }
    void SetGaugeMax(int Value) override { Max = Value; }
    void SetGaugeProgress(int Value) override { Progress = Value; }
    void StepGauge() override { ++Progress; }
    bool AskForDisk(const QString& Prompt) override {
        Asked << Prompt;
        return DiskAnswer();
    }
    bool AskToGoOn(const QString& Message) override {
        Asked << Message;
        return GoOn;
    }
};

TEST_F(FilePass, RunsOnAFaceWithoutWindowsBothWays) {
    // The target folder is made before the pass, as the wizard does on its
    // Program Location page.
    ASSERT_TRUE(QDir().mkpath(Drive() + "TUNER"));
    Insert(disk1_);
    RecordingFace install(media_, false);
    // Disk 2 goes in when it is asked for.
    install.DiskAnswer = [&] {
        Remove(disk1_);
        Insert(disk2_);
        return true;
    };
    InstallDiskSet(install);
    EXPECT_EQ(install.Install, "C:\\TUNER\\");
    EXPECT_EQ(install.Asked, QStringList{"Insert disk 2 into drive " + DriveName(media_) + "."});
    EXPECT_EQ(install.Max, 5);
    EXPECT_EQ(install.Progress, 5);
    EXPECT_EQ(install.Shown,
              (QStringList{media_ + "TUNER.EX_ -> C:\\TUNER\\TUNER.EXE",
                           media_ + "LOGO.BMP -> C:\\TUNER\\LOGO.BMP",
                           media_ + "TUNER.SY_ -> C:\\windows\\System32\\Drivers\\TUNER.SYS",
                           media_ + "TUNER.HL_ -> C:\\TUNER\\HELP\\TUNER.HLP",
                           media_ + "README.TXT -> C:\\TUNER\\README.TXT"}));
    EXPECT_EQ(Installed(),
              (QStringList{"TUNER.EXE", "LOGO.BMP", "TUNER.SYS", "TUNER.HLP", "README.TXT"}));
    EXPECT_EQ(testsupport::read_file(Help()), help_);
    EXPECT_TRUE(install.Startup);
    EXPECT_TRUE(GroupsMade());
    // Nothing went to a message box.
    EXPECT_TRUE(Prompter().messages().empty());

    Remove(disk2_);
    Insert(disk1_);
    RecordingFace uninstall(media_, true);
    uninstall.Startup = true;
    InstallDiskSet(uninstall);
    EXPECT_TRUE(uninstall.Asked.isEmpty());
    EXPECT_EQ(uninstall.Progress, 5);
    EXPECT_EQ(Installed(), QStringList());
    EXPECT_FALSE(QFile::exists(Program().menu_path()));
    EXPECT_FALSE(QFile::exists(Startup().item_path("FM Tuner")));
}

TEST_F(FilePass, AFaceAnswersAFailedFileByGoingOnOrStopping) {
    for (const bool go_on : {true, false}) {
        SCOPED_TRACE(go_on ? "go on" : "stop");
        Fresh();
        ASSERT_TRUE(QDir().mkpath(Drive() + "TUNER"));
        Insert(disk1_);
        Insert(disk2_);
        QFile::remove(media_ + "TUNER.SY_");
        RecordingFace face(media_, false);
        face.GoOn = go_on;
        if (go_on) {
            InstallDiskSet(face);
            EXPECT_EQ(Installed(),
                      (QStringList{"TUNER.EXE", "LOGO.BMP", "TUNER.HLP", "README.TXT"}));
            EXPECT_TRUE(GroupsMade());
        } else {
            EXPECT_THROW(InstallDiskSet(face), EInOutError);
            EXPECT_EQ(Installed(), (QStringList{"TUNER.EXE", "LOGO.BMP"}));
            EXPECT_FALSE(GroupsMade());
        }
        ASSERT_EQ(face.Asked.size(), 1);
        EXPECT_TRUE(face.Asked[0].startsWith("Error opening source file \""))
            << face.Asked[0].toStdString();
        EXPECT_EQ(face.Progress, go_on ? 5 : 2);
    }
}
TEST(ExpandCopyFile, EachFailingStepRaisesItsMessageInTheOrderOfTheSteps) {
    testsupport::TempHome home;
    const QString good = home.path("good.bin");
    const QString cut = home.path("cut.bi_");
    ASSERT_TRUE(testsupport::write_file(good, Pattern("x", 5000)));
    // An SZDD header that promises more than the file holds.
    ASSERT_TRUE(testsupport::write_file(cut, QByteArray("SZDD\x88\xF0\x27\x33"
                                                        "A\0\x00\x10\x00\x00",
                                                        14) +
                                                 "\xFF"
                                                 "abc"));
    const QString missing = home.path("missing.bin");
    const QString no_folder = home.path("nowhere/out.bin");
    struct Case {
        QString source, destination, message;
    };
    const std::vector<Case> cases = {
        {missing, no_folder, "Error opening source file \"" + missing + "\""},
        {good, no_folder, "Error opening destination file \"" + no_folder + "\""},
        {cut, home.path("out.bin"), "Error copying file \"" + cut + "\""},
    };
    for (const Case& c : cases) {
        try {
            ExpandCopyFile(c.source, c.destination);
            ADD_FAILURE() << "no error for " << c.message.toStdString();
        } catch (const EInOutError& E) {
            EXPECT_EQ(E.Message(), c.message);
        }
    }
    // A failed copy leaves no half file behind.
    EXPECT_FALSE(QFile::exists(home.path("out.bin")));
    // Windows paths name files in the Windows tree.
    ExpandCopyFile(good, "C:\\Out.bin");
    EXPECT_EQ(testsupport::read_file(home.wine_prefix() + "/drive_c/Out.bin"), Pattern("x", 5000));
}

TEST(DiskPrompt, NamesTheDriveLetterOfAWindowsPathOrTheMediaFolder) {
    EXPECT_EQ(DriveName("A:\\"), "A");
    EXPECT_EQ(DriveName("d:\\SETUP\\"), "d");
    EXPECT_EQ(DriveName("/media/cdrom/"), "/media/cdrom");
    EXPECT_EQ(DriveName("/"), "/");
}

TEST(CountDiskSetFiles, CountsTheEntriesOfTheDisksNamedOnly) {
    testsupport::TempHome home;
    ASSERT_TRUE(testsupport::write_file(home.path("SETUP.LST"),
                                        "[Disk1]\na=i,A\nb=i,B\nc=\n[Disk2]\nd=i,D\n[Disk3]\n"
                                        "e=i,E\n"));
    const platform::TIniFile list(home.path("SETUP.LST"));
    for (auto [disks, count] : {std::pair{-1, 0}, {0, 0}, {1, 2}, {2, 3}, {3, 4}, {9, 4}})
        EXPECT_EQ(CountDiskSetFiles(list, disks), count) << disks;
}

}  // namespace
