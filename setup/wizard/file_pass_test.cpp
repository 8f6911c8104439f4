// The file pass on the offscreen platform: a two-disk set in a temporary
// media folder, compressed by the real mscompress, installed into a temporary
// Windows tree with the real PROGMAN service, and removed again.

#include "setup/engine/file_pass.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "platform/dde/dde.h"
#include "platform/ini/tinifile.h"
#include "platform/progman/progman_service.h"
#include "platform/prompter/testing/scripted_prompter.h"
#include "platform/wintree/wintree.h"
#include "setup/engine/setup_list.h"
#include "setup/forms/application.h"
#include "setup/wizard/mainform.h"
#include "setup/wizard/run_setup.h"
#include "testsupport/small_disk.h"
#include "testsupport/temp_env.h"

// Google Test finds PrintTo by argument-dependent lookup, so it stands in the global namespace
// beside QString and not in the unnamed one below. With it a failed comparison shows the text in
// quotes.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace tunersetup;
using platform::MessageButtons;
using platform::MessageIcon;
using platform::MessageResult;
using platform::progman::GroupFiles;
using platform::progman::Roots;

namespace {

// The two-disk set of the product; %LOGO% is the logo's full path (the list
// names the logo relative to the current folder).
const char* const kList =
    "[General]\n"
    "Program=FM Tuner\n"
    "Version=1.0\n"
    "PMGroup=FM Tuner\n"
    "Startup=Startup\n"
    "DefaultDir=C:\\TUNER\\\n"
    "NumDisks=2\n"
    "\n"
    "[Bitmap]\n"
    "Logo=%LOGO%\n"
    "\n"
    "[SubDirs]\n"
    "h=HELP\n"
    "\n"
    "[Disk1]\n"
    "TUNER.EX_=i,TUNER.EXE\n"
    "LOGO.BMP=i,LOGO.BMP\n"
    "TUNER.SY_=d,TUNER.SYS\n"
    "\n"
    "[Disk2]\n"
    "TUNER.HL_=h,TUNER.HLP\n"
    "README.TXT=i,README.TXT\n"
    "\n"
    "[PMGroup]\n"
    "TUNER.EXE=FM Tuner\n"
    "\n"
    "[Startup]\n"
    "TUNER.EXE=FM Tuner\n";

// Builds lines made of the seed and the offset at which the line starts, then cuts them to exactly
// Size bytes. The seed "program " gives "program 0", which takes 10 bytes with its line end, then
// "program 10". The lines are alike enough to compress well but differ in their numbers, so a lost
// or misplaced piece shows in a comparison.
QByteArray Pattern(const char* Seed, int Size) {
    QByteArray out;
    while (out.size() < Size) out += QByteArray(Seed) + QByteArray::number(out.size()) + '\n';
    return out.left(Size);
}

// What mscompress makes of Bytes, renamed as the Windows tool names it.
QByteArray Compressed(const QString& Folder, const QByteArray& Bytes) {
    // The tool writes its result beside the input under the same name with "_" added. Both files
    // are removed afterwards, so the next call cannot pick up an earlier result as its own.
    const QString plain = Folder + "/plain.bin";
    if (!testsupport::write_file(plain, Bytes)) return {};
    QProcess p;
    p.start(QStandardPaths::findExecutable("mscompress"), {plain});
    p.waitForFinished(10000);
    const QByteArray out = testsupport::read_file(plain + "_");
    QFile::remove(plain);
    QFile::remove(plain + "_");
    return out;
}

// What msexpand makes of a compressed file.
QByteArray MsExpand(const QByteArray& Compressed) {
    QProcess p;
    p.start(QStandardPaths::findExecutable("msexpand"), {});
    p.waitForStarted(5000);
    p.write(Compressed);
    // Closing the channel gives msexpand its end of input; otherwise it could go on waiting for
    // more bytes until the time limit below.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

// Keeps a temporary home, a scripted prompter and the bytes of both disks. The media folder starts
// with only the list and the logo in it; a test decides with Insert and Remove which disk is in
// the drive, then runs the pass through the wizard or through a face of its own.
class FilePass : public testing::Test {
  protected:
    void SetUp() override {
        // A missing tool fails the test and does not skip it. A fatal failure in SetUp also keeps
        // the test body from running.
        if (QStandardPaths::findExecutable("mscompress").isEmpty() ||
            QStandardPaths::findExecutable("msexpand").isEmpty())
            GTEST_FAIL() << "needs mscompress and msexpand (tools/deps.sh installs them)";
        Application().SetTitle(ApplicationTitle);
        platform::progman::register_progman_service();
        // This has to come before logo_ is read below, because it draws the LOGO.BMP that is read.
        Fresh();

        program_ = Pattern("program ", 20000);
        driver_ = Pattern("driver ", 3000);
        help_ = Pattern("help ", 5000);
        readme_ = "FM Tuner\r\nRead me first.\r\n";
        logo_ = testsupport::read_file(media_ + "LOGO.BMP");
        const QString work = home_->path("work");
        ASSERT_TRUE(QDir().mkpath(work));
        disk1_ = {{"TUNER.EX_", Compressed(work, program_)},
                  {"LOGO.BMP", logo_},
                  {"TUNER.SY_", Compressed(work, driver_)}};
        // Names on the media come in any case.
        disk2_ = {{"tuner.hl_", Compressed(work, help_)}, {"ReadMe.txt", readme_}};
        // Compressed gives no bytes when its input cannot be written, and it does not look at how
        // the tool ended. An empty file is therefore caught here, before a test could install it.
        for (const auto& [name, bytes] : disk1_)
            ASSERT_FALSE(bytes.isEmpty()) << name.toStdString();
        for (const auto& [name, bytes] : disk2_)
            ASSERT_FALSE(bytes.isEmpty()) << name.toStdString();
    }
    void TearDown() override {
        // The service was registered in SetUp for the whole process, so it does not go away with
        // the fixture.
        platform::unregister_dde_service("PROGMAN", "PROGMAN");
        prompter_.reset();
    }

    // A new temporary home and Windows tree, a media folder with the list and
    // the logo, and a prompter that has asked nothing yet.
    void Fresh() {
        prompter_.reset();
        prompter_.emplace();
        // The home sits in an optional so that a test can replace it for each of its cases. The
        // disks' bytes are untouched by this: SetUp compresses them once and the cases only write
        // them out again.
        home_.reset();
        home_.emplace();
        // The closing slash stays part of media_, because file names are appended to it directly.
        media_ = home_->path("media/");
        ASSERT_TRUE(QDir().mkpath(media_));
        WriteList(kList);
        QImage logo(40, 20, QImage::Format_RGB32);
        logo.fill(qRgb(0, 0, 128));
        ASSERT_TRUE(logo.save(media_ + "LOGO.BMP", "BMP"));
    }

    // The set's media in another folder (a disk of its own): the list and the
    // logo are moved there.
    void MoveMedia(const QString& Folder) {
        // media_ changes first, since WriteList both writes into it and puts its path into the
        // list. The logo comes from the bytes SetUp kept, so nothing is read from the former
        // folder.
        media_ = Folder + "/";
        WriteList(kList);
        ASSERT_TRUE(testsupport::write_file(media_ + "LOGO.BMP", logo_));
    }

    void WriteList(QString Text) {
        // The placeholder is filled in at each writing, so the list names the logo in the folder
        // it is written to, also after MoveMedia.
        Text.replace("%LOGO%", media_ + "LOGO.BMP");
        ASSERT_TRUE(testsupport::write_file(media_ + "SETUP.LST", Text.toUtf8()));
    }
    void Insert(const std::map<QString, QByteArray>& Disk) {
        for (const auto& [name, bytes] : Disk)
            ASSERT_TRUE(testsupport::write_file(media_ + name, bytes));
    }
    void Remove(const std::map<QString, QByteArray>& Disk) {
        // Disk 1 holds LOGO.BMP, so taking that disk out also takes the logo the list names. The
        // list itself belongs to neither disk and stays.
        for (const auto& [name, bytes] : Disk) QFile::remove(media_ + name);
    }

    std::unique_ptr<TMainForm> Create(bool Uninstall = false) {
        return std::make_unique<TMainForm>(nullptr, Uninstall, media_);
    }
    // Welcome to Ready, then Install.
    void Install(TMainForm& Form) {
        // Three clicks reach the Ready page, and the check keeps the fourth from landing anywhere
        // else. The pass runs inside that fourth click, so its results can be examined as soon as
        // this returns. A failed assertion here leaves only this helper, not the test that called
        // it.
        for (int i = 0; i < 3; ++i) Form.NextBtn->click();
        ASSERT_EQ(Form.CurrentPage, TMainForm::pgReady);
        Form.NextBtn->click();
    }
    void WaitForFinish(TMainForm& Form) {
        // qWaitFor handles events while it waits, which lets the form's timer fire, and gives up
        // after three seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Form.SetupFinished; }, 3000));
    }

    platform::ScriptedPrompter& Prompter() { return *prompter_; }
    // The C: drive of the temporary Windows tree: C:\TUNER\LOGO.BMP in the list is
    // drive_c/TUNER/LOGO.BMP on the real file system.
    QString Drive() const { return home_->wine_prefix() + "/drive_c/"; }
    QString Target(const QString& Name) const { return Drive() + "TUNER/" + Name; }
    QString Driver() const { return Drive() + "windows/system32/drivers/TUNER.SYS"; }
    QString Help() const { return Target("HELP/TUNER.HLP"); }
    // Gives the bare names of those of the set's five files that are in place. The order is that
    // of the list, not of a folder listing, so an expected list must name them as TUNER.EXE,
    // LOGO.BMP, TUNER.SYS, TUNER.HLP, README.TXT.
    QStringList Installed() const {
        QStringList present;
        for (const QString& f :
             {Target("TUNER.EXE"), Target("LOGO.BMP"), Driver(), Help(), Target("README.TXT")})
            if (QFileInfo(f).isFile()) present << QFileInfo(f).fileName();
        return present;
    }
    // The roots are taken from the environment at each call and not stored, so the paths follow
    // the home that is current at that moment.
    GroupFiles Program() const { return GroupFiles(Roots::from_environment(), "FM Tuner"); }
    GroupFiles Startup() const { return GroupFiles(Roots::from_environment(), "Startup"); }
    // True only when the program menu, its item and the startup item are all there. A false answer
    // therefore means that at least one is missing, not that none was made; tests that need more
    // look at the single paths.
    bool GroupsMade() const {
        return QFile::exists(Program().menu_path()) &&
               QFile::exists(Program().item_path("FM Tuner")) &&
               QFile::exists(Startup().item_path("FM Tuner"));
    }

    // Declared before the prompter and so destroyed after it.
    std::optional<testsupport::TempHome> home_;
    std::optional<platform::ScriptedPrompter> prompter_;
    QString media_;
    QByteArray program_, driver_, help_, readme_, logo_;
    std::map<QString, QByteArray> disk1_, disk2_;
};

namespace {

// A face without windows, as an install with nobody watching would have: it
// keeps the run state, writes down what the pass shows and asks, and answers
// from the test.
class RecordingFace : public TFilePassFace {
  public:
    // Inside the initialisers Media means the parameter. List can thus be built from it, although
    // the member of that name is declared later and not yet set at that point.
    RecordingFace(const QString& Media, bool Uninstall)
        : List(SetupListPath(Media), true), Media(Media), Uninstall(Uninstall) {}

    platform::TIniFile List;
    QString Media;
    // Has no closing backslash, so the install folder seen after the pass shows whether
    // InstallDiskSet added one.
    QString Target = "C:\\TUNER";
    QString Install;
    bool Uninstall;
    // Starts as the opposite of Chosen, so a true value after an install shows that the pass took
    // over the choice.
    bool Startup = false;
    bool Chosen = true;
    QStringList Shown, Asked;
    // Neither -1 is a value the pass sets, so a later 0 or 5 can only come from its calls.
    int Max = -1, Progress = -1;
    // Refuses by default, so a disk prompt the test did not plan for ends the wait instead of
    // being repeated for ever.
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
    // Counts on from what SetGaugeProgress left. Five steps give 5 only if the pass set the gauge
    // to 0 first; from the initial -1 they would give 4.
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

}  // namespace

TEST_F(FilePass, RunsOnAFaceWithoutWindowsBothWays) {
    // The target folder is made before the pass, as the wizard does on its
    // Program Location page.
    ASSERT_TRUE(QDir().mkpath(Drive() + "TUNER"));
    Insert(disk1_);
    RecordingFace install(media_, false);
    // Disk 2 goes in when it is asked for.
    install.DiskAnswer = [&] {
        // Disk 1 goes out before disk 2 comes in, as in a machine with one drive. The true answer
        // makes WaitForDisk look for its marker again, and this time disk 2 is there.
        Remove(disk1_);
        Insert(disk2_);
        return true;
    };
    InstallDiskSet(install);
    EXPECT_EQ(install.Install, "C:\\TUNER\\");
    // Disk 1 was in the drive from the start, so the one question is about disk 2.
    EXPECT_EQ(install.Asked, QStringList{"Insert disk 2 into drive " + DriveName(media_) + "."});
    EXPECT_EQ(install.Max, 5);
    EXPECT_EQ(install.Progress, 5);
    // The sources are shown as the list writes them, TUNER.HL_ and README.TXT, although the media
    // hold tuner.hl_ and ReadMe.txt. The lookup that ignores letter case serves the copy, not the
    // display. The destinations stay Windows paths too.
    EXPECT_EQ(install.Shown,
              (QStringList{media_ + "TUNER.EX_ -> C:\\TUNER\\TUNER.EXE",
                           media_ + "LOGO.BMP -> C:\\TUNER\\LOGO.BMP",
                           media_ + "TUNER.SY_ -> C:\\windows\\System32\\Drivers\\TUNER.SYS",
                           media_ + "TUNER.HL_ -> C:\\TUNER\\HELP\\TUNER.HLP",
                           media_ + "README.TXT -> C:\\TUNER\\README.TXT"}));
    EXPECT_EQ(Installed(),
              (QStringList{"TUNER.EXE", "LOGO.BMP", "TUNER.SYS", "TUNER.HLP", "README.TXT"}));
    // Compared with the bytes from before compression, so a file that was merely copied as
    // tuner.hl_ would not pass.
    EXPECT_EQ(testsupport::read_file(Help()), help_);
    EXPECT_TRUE(install.Startup);
    EXPECT_TRUE(GroupsMade());
    // Nothing went to a message box.
    EXPECT_TRUE(Prompter().messages().empty());

    // Disk 2 stays out during the removal, yet its two files have to go as well: deleting needs
    // only the names in the list, and an uninstall asks for no disk.
    Remove(disk2_);
    Insert(disk1_);
    RecordingFace uninstall(media_, true);
    // A new face starts with the flag false, and on removal ProcessDiskSet updates the startup
    // group only when it is set. Without this line the startup item would still be there at the
    // end.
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
        // The third of the five entries loses its source, so two files come before the failure and
        // two after it.
        QFile::remove(media_ + "TUNER.SY_");
        RecordingFace face(media_, false);
        face.GoOn = go_on;
        if (go_on) {
            InstallDiskSet(face);
            EXPECT_EQ(Installed(),
                      (QStringList{"TUNER.EXE", "LOGO.BMP", "TUNER.HLP", "README.TXT"}));
            EXPECT_TRUE(GroupsMade());
        } else {
            // A refusal makes the pass throw the same error on to its caller. Only the two files
            // before the failed one are in place then, and the group step, which follows the last
            // file, is not reached.
            EXPECT_THROW(InstallDiskSet(face), EInOutError);
            EXPECT_EQ(Installed(), (QStringList{"TUNER.EXE", "LOGO.BMP"}));
            EXPECT_FALSE(GroupsMade());
        }
        ASSERT_EQ(face.Asked.size(), 1);
        EXPECT_TRUE(face.Asked[0].startsWith("Error opening source file \""))
            << face.Asked[0].toStdString();
        // Going on counts the failed file too, which gives 5. Stopping leaves before the step of
        // the third entry, which gives 2.
        EXPECT_EQ(face.Progress, go_on ? 5 : 2);
    }
}

TEST_F(FilePass, BothDisksArriveExpandedOrUnchangedInTheirFoldersThenTheGroupsAreMade) {
    Insert(disk1_);
    Insert(disk2_);
    // An older copy is replaced without a word.
    ASSERT_TRUE(testsupport::write_file(Target("README.TXT"), "old readme, much longer than new"));
    auto form = Create();
    Install(*form);

    EXPECT_TRUE(Prompter().messages().empty()) << Prompter().texts().join("|").toStdString();
    EXPECT_EQ(form->InstallDir, "C:\\TUNER\\");
    EXPECT_EQ(testsupport::read_file(Target("TUNER.EXE")), program_);
    // The installed file is held against the original bytes and also against what the separate
    // msexpand tool makes of the same compressed file, so the program's own expansion is checked
    // by a second reader of the format.
    EXPECT_EQ(testsupport::read_file(Target("TUNER.EXE")), MsExpand(disk1_["TUNER.EX_"]));
    EXPECT_EQ(testsupport::read_file(Target("LOGO.BMP")), logo_);
    EXPECT_EQ(testsupport::read_file(Driver()), driver_);
    EXPECT_EQ(testsupport::read_file(Driver()), MsExpand(disk1_["TUNER.SY_"]));
    EXPECT_EQ(testsupport::read_file(Help()), help_);
    // The older copy was longer than the new text, so writing over it without cutting it would
    // leave its tail here.
    EXPECT_EQ(testsupport::read_file(Target("README.TXT")), readme_);
    EXPECT_EQ(form->Gauge1->MaxValue(), 5);
    EXPECT_EQ(form->Gauge1->Progress(), 5);
    // The last entry's paths stay, as the list writes them.
    EXPECT_EQ(form->SourceFile->text(), media_ + "README.TXT");
    EXPECT_EQ(form->DestinationFile->text(), "C:\\TUNER\\README.TXT");
    EXPECT_TRUE(form->StartupFlag);
    EXPECT_TRUE(GroupsMade());
    WaitForFinish(*form);
    EXPECT_EQ(form->CurrentPage, TMainForm::pgFinish);
}

TEST_F(FilePass, NoDisksTouchesNoFileAndStillMakesTheGroups) {
    WriteList(QString(kList).replace("NumDisks=2", "NumDisks=0"));
    // Disk 1 is in the drive although the list says NumDisks=0. That no file arrives is thus due
    // to the count and not to missing sources.
    Insert(disk1_);
    auto form = Create();
    form->StartUpCheck->setChecked(false);
    Install(*form);
    EXPECT_TRUE(Prompter().messages().empty());
    EXPECT_EQ(form->Gauge1->MaxValue(), 0);
    EXPECT_EQ(form->Gauge1->Progress(), 0);
    EXPECT_EQ(QDir(Drive() + "TUNER").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_FALSE(QFile::exists(Driver()));
    // The unticked startup option makes no startup group.
    EXPECT_FALSE(form->StartupFlag);
    EXPECT_TRUE(QFile::exists(Program().item_path("FM Tuner")));
    EXPECT_FALSE(QFile::exists(Startup().item_path("FM Tuner")));
    WaitForFinish(*form);
}

TEST_F(FilePass, EachFurtherDiskIsAskedForByItsMarkerUntilItIsThereOrCancelled) {
    struct Case {
        const char* name;
        std::vector<MessageResult> answers;  // to the disk-2 prompts
        bool inserted_at_second_prompt;
        QStringList installed;
        int progress;
    };
    // With Cancel at the first prompt the two entries of disk 2 are skipped, and the gauge stays
    // at 3 of 5. In the other case the first OK comes with the disk still missing, so the loop
    // asks again; the disk arrives during the second prompt, the next look finds it, and all 5
    // entries are counted.
    const std::vector<Case> cases = {
        {"cancel", {MessageResult::Cancel}, false, {"TUNER.EXE", "LOGO.BMP", "TUNER.SYS"}, 3},
        {"ok before and after inserting",
         {MessageResult::Ok, MessageResult::Ok},
         true,
         {"TUNER.EXE", "LOGO.BMP", "TUNER.SYS", "TUNER.HLP", "README.TXT"},
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Insert(disk1_);
        for (MessageResult a : c.answers) Prompter().answer(a);
        // Should the disk never be found, the next prompt ends the wait.
        Prompter().answer(MessageResult::Cancel);
        int asked = 0;
        // The hook belongs to the prompter that Fresh has just made, so it has to be set anew in
        // each case. It runs while the prompt is up, which is when a user would change disks.
        Prompter().on_message([&](const platform::MessageRequest&) {
            if (++asked == 2 && c.inserted_at_second_prompt) Insert(disk2_);
        });
        auto form = Create();
        Install(*form);

        // As many prompts as planned answers means that the spare Cancel queued above was not
        // needed.
        ASSERT_EQ(Prompter().messages().size(), c.answers.size());
        for (const auto& m : Prompter().messages()) {
            // The media folder is handed over with a closing slash, and DriveName takes it off for
            // the prompt.
            EXPECT_EQ(m.text, "Insert disk 2 into drive " + home_->path("media") + ".");
            EXPECT_EQ(m.caption, "FM Tuner Setup<1.0>");
            EXPECT_EQ(m.icon, MessageIcon::Information);
            EXPECT_EQ(m.buttons, MessageButtons::OkCancel);
        }
        EXPECT_EQ(Installed(), c.installed);
        EXPECT_EQ(form->Gauge1->MaxValue(), 5);
        EXPECT_EQ(form->Gauge1->Progress(), c.progress);
        // A disk that was refused only makes the pass go on to the next number, so the groups are
        // made in both cases.
        EXPECT_TRUE(GroupsMade());
        WaitForFinish(*form);
        EXPECT_EQ(form->CurrentPage, TMainForm::pgFinish);
    }
}

TEST_F(FilePass, YesToAFileErrorGoesOnWithTheNextFileAndCountsTheFailedOne) {
    Insert(disk1_);
    Insert(disk2_);
    QFile::remove(media_ + "TUNER.EX_");
    auto form = Create();
    Install(*form);
    ASSERT_EQ(Prompter().messages().size(), 1u);
    const auto& m = Prompter().messages()[0];
    // The question is the exception's own message with the continue text put behind it, which is
    // where ". Continue?" comes from.
    EXPECT_EQ(m.text, "Error opening source file \"" + media_ + "TUNER.EX_\". Continue?");
    EXPECT_EQ(m.icon, MessageIcon::Error);
    EXPECT_EQ(m.buttons, MessageButtons::YesNo);
    EXPECT_EQ(Installed(), (QStringList{"LOGO.BMP", "TUNER.SYS", "TUNER.HLP", "README.TXT"}));
    // One of the five files failed but was passed over, and its step is taken all the same.
    EXPECT_EQ(form->Gauge1->Progress(), 5);
    EXPECT_TRUE(GroupsMade());
    WaitForFinish(*form);
}

// A pass that stops leaves the wizard on its progress page with Cancel as the
// way out, which asks and records step 0.
TEST_F(FilePass, AStoppedPassShowsTheErrorAgainAndLeavesCancelAsTheWayOut) {
    struct Case {
        const char* name;
        bool service;
        QString error;
        QStringList installed;
    };
    // In the first case the second file cannot be opened for writing, so only TUNER.EXE is there
    // when the pass stops. In the second the files are all copied before the groups are tried, so
    // the missing service shows only after the fifth file.
    const std::vector<Case> cases = {
        {"No to a destination error",
         true,
         "Error opening destination file \"C:\\TUNER\\LOGO.BMP\"",
         {"TUNER.EXE"}},
        {"group error",
         false,
         "Failed to establish DDE Link",
         {"TUNER.EXE", "LOGO.BMP", "TUNER.SYS", "TUNER.HLP", "README.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        if (!c.service) platform::unregister_dde_service("PROGMAN", "PROGMAN");
        Insert(disk1_);
        Insert(disk2_);
        if (c.service) {
            // A folder where the file should go cannot be replaced by it.
            ASSERT_TRUE(QDir().mkpath(Target("LOGO.BMP")));
            Prompter().answer(MessageResult::No);
        }
        auto form = Create();
        Install(*form);

        const QStringList texts = Prompter().texts();
        // A file error appears twice: first as the question, then, after No has sent it out of the
        // pass, as a plain error box. A group error is no EInOutError, so it goes past the
        // question and appears once.
        QStringList expected = {c.error};
        if (c.service) expected.prepend(c.error + ". Continue?");
        EXPECT_EQ(texts, expected);
        EXPECT_EQ(Prompter().messages().back().icon, MessageIcon::Error);
        EXPECT_EQ(Prompter().messages().back().buttons, MessageButtons::Ok);
        EXPECT_EQ(Installed(), c.installed);
        EXPECT_FALSE(GroupsMade());
        EXPECT_EQ(form->MainNoteBook->currentIndex(), TMainForm::pgPercent);
        EXPECT_FALSE(form->NextBtn->isEnabled());
        EXPECT_FALSE(form->BackBtn->isEnabled());
        // With the timer at rest nothing will turn to the Finish page by itself.
        EXPECT_FALSE(form->Timer1->isActive());
        ASSERT_TRUE(form->CancelBtn->isEnabled());

        // Puts a value other than 0 in place first, so the 0 read below must have been written by
        // the Cancel click.
        ASSERT_TRUE(platform::TIniFile("radio.ini").WriteString("Install", "Success", "7"));
        Prompter().answer(MessageResult::Yes);
        form->CancelBtn->click();
        EXPECT_EQ(Prompter().texts().back(), "Are you sure to exit Setup now?");
        EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Install", "Success", ""), "0");
        EXPECT_TRUE(form->Closed());
        // The second case took the service away and Fresh does not bring it back, so a case added
        // after it would otherwise start without one.
        platform::progman::register_progman_service();
    }
}

// The media taken out in the middle of the pass, after its first file: one
// source vanishes, or the whole disk is unmounted. Yes to the copy error goes
// on with the next file; No stops the pass, shows the error again and leaves
// Cancel as the way out.
TEST_F(FilePass, AMediaDiskTakenOutInTheMiddleOfThePass) {
    struct Case {
        const char* name;
        bool unmount;  // else only TUNER.SY_ goes
        MessageResult answer;
        QStringList asked;  // the sources whose copy fails, in order
        bool asks_for_disk2;
        QStringList installed;
    };
    // When one source vanishes, only TUNER.SY_ fails; disk 2 lies in the same folder and is still
    // found. When the whole disk is unmounted, both remaining files of disk 1 fail, and after two
    // Yes answers the marker of disk 2 is missing as well, which brings up the disk prompt. No
    // ends the pass at the first failure, so nothing further is asked for.
    const std::vector<Case> cases = {
        {"a source vanishes, Yes",
         false,
         MessageResult::Yes,
         {"TUNER.SY_"},
         false,
         {"TUNER.EXE", "LOGO.BMP", "TUNER.HLP", "README.TXT"}},
        {"a source vanishes, No",
         false,
         MessageResult::No,
         {"TUNER.SY_"},
         false,
         {"TUNER.EXE", "LOGO.BMP"}},
        {"the disk is unmounted, Yes",
         true,
         MessageResult::Yes,
         {"LOGO.BMP", "TUNER.SY_"},
         true,
         {"TUNER.EXE"}},
        {"the disk is unmounted, No", true, MessageResult::No, {"LOGO.BMP"}, false, {"TUNER.EXE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Declared before the form, so at the end of a case the form goes first and the disk it
        // was reading from after it.
        std::optional<testsupport::SmallDisk> disk;
        if (c.unmount) {
            disk.emplace(4 << 20);
            // Where such a disk cannot be mounted the test ends here as skipped; the two cases
            // that only remove a file have run by then.
            if (!disk->mounted()) GTEST_SKIP() << disk->error().toStdString();
            // Has to follow Fresh, which points media_ back at the temporary home.
            MoveMedia(disk->root());
        }
        Insert(disk1_);
        Insert(disk2_);
        // One answer for each copy that will fail, queued in the order in which the questions
        // come.
        for (int i = 0; i < c.asked.size(); ++i) Prompter().answer(c.answer);
        // The disk is not put back: the prompt for disk 2 is cancelled.
        if (c.asks_for_disk2) Prompter().answer(MessageResult::Cancel);
        auto form = Create();
        QTimer between;
        // A zero interval makes the timer fire whenever events are handled, and ProcessDiskSet
        // handles them after each entry. That is the gap in which the media can be taken away.
        between.setInterval(0);
        QObject::connect(&between, &QTimer::timeout, [&] {
            // A gauge at 1 means that TUNER.EXE is done and LOGO.BMP has not been started. Earlier
            // firings return and wait for the next round.
            if (form->Gauge1->Progress() != 1) return;
            between.stop();
            if (disk)
                disk->unmount();
            else
                QFile::remove(media_ + "TUNER.SY_");
        });
        between.start();
        Install(*form);

        // The texts are put together in the order they appear: the question for each failed
        // source, then the prompt for disk 2, or after No the last error once more without the
        // question.
        QStringList expected;
        for (const QString& source : c.asked)
            expected << "Error opening source file \"" + media_ + source + "\". Continue?";
        if (c.asks_for_disk2) expected << "Insert disk 2 into drive " + DriveName(media_) + ".";
        if (c.answer == MessageResult::No)
            expected << "Error opening source file \"" + media_ + c.asked.back() + "\"";
        EXPECT_EQ(Prompter().texts(), expected);
        // Only the first entries are questions about files; the disk prompt or the closing error
        // box behind them has other buttons.
        for (std::size_t i = 0; i < std::size_t(c.asked.size()); ++i) {
            EXPECT_EQ(Prompter().messages()[i].icon, MessageIcon::Error);
            EXPECT_EQ(Prompter().messages()[i].buttons, MessageButtons::YesNo);
        }
        EXPECT_EQ(Installed(), c.installed);
        // Every file that got its answer is counted.
        EXPECT_EQ(form->Gauge1->Progress(), c.answer == MessageResult::No ? c.installed.size()
                                            : c.asks_for_disk2            ? 3
                                                                          : 5);

        if (c.answer == MessageResult::Yes) {
            // The list left with its disk; the groups are still made from it.
            EXPECT_TRUE(GroupsMade());
            WaitForFinish(*form);
            EXPECT_EQ(form->CurrentPage, TMainForm::pgFinish);
            continue;
        }
        EXPECT_FALSE(GroupsMade());
        EXPECT_EQ(form->MainNoteBook->currentIndex(), TMainForm::pgPercent);
        EXPECT_FALSE(form->NextBtn->isEnabled());
        EXPECT_FALSE(form->BackBtn->isEnabled());
        ASSERT_TRUE(form->CancelBtn->isEnabled());
        Prompter().answer(MessageResult::Yes);
        form->CancelBtn->click();
        EXPECT_EQ(Prompter().texts().back(), "Are you sure to exit Setup now?");
        EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Install", "Success", ""), "0");
        EXPECT_TRUE(form->Closed());
    }
}

TEST_F(FilePass, NextDuringTheWaitForFinishGoesThereAtOnceWithoutASecondPass) {
    Insert(disk1_);
    Insert(disk2_);
    auto form = Create();
    Install(*form);
    // The files and groups are done at this point, and the running timer is what would turn to the
    // Finish page. The clicks below come before it fires.
    ASSERT_TRUE(form->Timer1->isActive());
    ASSERT_TRUE(form->NextBtn->isEnabled());
    ASSERT_TRUE(form->BackBtn->isEnabled());
    // A second pass would ask about the missing source.
    QFile::remove(media_ + "TUNER.EX_");
    // Back goes back as it does elsewhere; Next still goes to Finish at once.
    form->BackBtn->click();
    EXPECT_EQ(form->CurrentPage, TMainForm::pgProgramLocation);
    form->NextBtn->click();
    // TUNER.EX_ is gone by now, so a second pass would have raised a question about it. Silence
    // shows that Next did not start one.
    EXPECT_TRUE(Prompter().messages().empty());
    EXPECT_TRUE(form->SetupFinished);
    EXPECT_EQ(form->CurrentPage, TMainForm::pgFinish);
    // The jump also ends the wait, so the timer cannot fire later on a wizard that is already at
    // its last page.
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->CancelBtn->text(), "&Finish");
}

TEST(ExpandCopyFile, EachFailingStepRaisesItsMessageInTheOrderOfTheSteps) {
    // Supplies the temporary files and also the Windows tree into which C:\Out.bin is mapped at
    // the end.
    testsupport::TempHome home;
    const QString good = home.path("good.bin");
    // The header written to this file contains zero bytes. Its length of 14 is therefore given
    // explicitly, since a plain literal would end at the first of them.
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
    // The first case has neither a source nor a folder for the destination, and the source is what
    // gets reported, which shows that it is opened first. The second has a good source, so the
    // destination is reached. In the third both open and the expansion itself fails.
    const std::vector<Case> cases = {
        {missing, no_folder, "Error opening source file \"" + missing + "\""},
        {good, no_folder, "Error opening destination file \"" + no_folder + "\""},
        {cut, home.path("out.bin"), "Error copying file \"" + cut + "\""},
    };
    for (const Case& c : cases) {
        try {
            ExpandCopyFile(c.source, c.destination);
            // Does not end the test, so the remaining cases still run when one of them raises no
            // error.
            ADD_FAILURE() << "no error for " << c.message.toStdString();
        } catch (const EInOutError& E) {
            EXPECT_EQ(E.Message(), c.message);
        }
    }
    // A failed copy leaves no half file behind.
    EXPECT_FALSE(QFile::exists(home.path("out.bin")));
    // Windows paths name files in the Windows tree.
    ExpandCopyFile(good, "C:\\Out.bin");
    // The name is looked up on the drive_c side, because the destination was given as a Windows
    // path.
    EXPECT_EQ(testsupport::read_file(home.wine_prefix() + "/drive_c/Out.bin"), Pattern("x", 5000));
}

TEST(DiskPrompt, NamesTheDriveLetterOfAWindowsPathOrTheMediaFolder) {
    EXPECT_EQ(DriveName("A:\\"), "A");
    // The letter is given as the path writes it, without a change of case.
    EXPECT_EQ(DriveName("d:\\SETUP\\"), "d");
    EXPECT_EQ(DriveName("/media/cdrom/"), "/media/cdrom");
    // Cutting the slash here would leave nothing to name, so a name of one character is kept
    // whole.
    EXPECT_EQ(DriveName("/"), "/");
}

TEST(CountDiskSetFiles, CountsTheEntriesOfTheDisksNamedOnly) {
    testsupport::TempHome home;
    // The entry "c=" has an empty value and is not counted, so [Disk1] holds two entries and not
    // three.
    ASSERT_TRUE(testsupport::write_file(home.path("SETUP.LST"),
                                        "[Disk1]\na=i,A\nb=i,B\nc=\n[Disk2]\nd=i,D\n[Disk3]\n"
                                        "e=i,E\n"));
    const platform::TIniFile list(home.path("SETUP.LST"));
    // For -1 and 0 the loop does not run. The counts then grow by section: 2, then 2 + 1 = 3, then
    // 3 + 1 = 4. Asking for nine disks still gives 4, because sections that do not exist add
    // nothing.
    for (auto [disks, count] : {std::pair{-1, 0}, {0, 0}, {1, 2}, {2, 3}, {3, 4}, {9, 4}})
        EXPECT_EQ(CountDiskSetFiles(list, disks), count) << disks;
}

// Uninstall: the groups first, then every listed file below the folder the
// install recorded and in the Windows folders; nothing is asked for and no
// folder goes.
class Uninstall : public FilePass {
  protected:
    // Installs both disks into Target (DefaultDir when empty) with the
    // startup group, then takes the disks out of the drive.
    void InstallInto(const QString& Other) {
        // Both disks lie in the folder at once, so the pass runs through without a disk prompt.
        Insert(disk1_);
        Insert(disk2_);
        auto form = Create();
        // Two clicks lead to the Program Location page, the place where another folder can be
        // chosen. The two clicks after the choice go on to Ready and start the pass.
        form->NextBtn->click();
        form->NextBtn->click();
        if (!Other.isEmpty()) {
            form->OtherDir->click();
            QTest::keyClicks(form->CustomDir, Other);
        }
        form->NextBtn->click();
        form->NextBtn->click();
        WaitForFinish(*form);
        // On the last page this button is the one labelled Finish, so the click closes the wizard
        // without a question.
        form->CancelBtn->click();
        ASSERT_TRUE(form->Closed());
        // From here on the sources are out of the drive, so an uninstall that follows has to
        // manage without them.
        Remove(disk1_);
        Remove(disk2_);
        ASSERT_TRUE(testsupport::write_file(media_ + "LOGO.BMP", logo_));  // the wizard's logo
        ASSERT_TRUE(GroupsMade());
        ASSERT_TRUE(Prompter().messages().empty()) << Prompter().texts().join("|").toStdString();
    }
};

TEST_F(Uninstall, RemovesTheGroupsThenTheListedFilesAndTheStartupEntryWhateverTheFlag) {
    for (const char* startup : {"0", "1"}) {
        SCOPED_TRACE(startup);
        Fresh();
        InstallInto(QString());
        // A file that the list does not name, put among the installed ones to see that the removal
        // goes by the list and not by the folder.
        ASSERT_TRUE(testsupport::write_file(Target("MINE.TXT"), "the user's own"));
        ASSERT_TRUE(platform::TIniFile("radio.ini").WriteString("Basic", "Startup", startup));
        auto form = Create(true);
        // While the pass runs (it waits a second between the groups) neither
        // a second Next nor Cancel can get in.
        bool next_enabled = true, cancel_enabled = true;
        // The shot goes off inside the click below, while the one-second wait between the groups
        // handles events. Both flags start true, so the checks would also fail if it had not fired
        // before the click returned.
        QTimer::singleShot(300, [&] {
            next_enabled = form->NextBtn->isEnabled();
            cancel_enabled = form->CancelBtn->isEnabled();
            form->NextBtn->click();
        });
        form->NextBtn->click();
        EXPECT_FALSE(next_enabled);
        EXPECT_FALSE(cancel_enabled);

        EXPECT_TRUE(Prompter().messages().empty()) << Prompter().texts().join("|").toStdString();
        EXPECT_EQ(Installed(), QStringList());
        EXPECT_FALSE(QFile::exists(Program().menu_path()));
        EXPECT_FALSE(QFile::exists(Program().item_path("FM Tuner")));
        // Made by an install, whatever the flag says now.
        EXPECT_FALSE(QFile::exists(Startup().item_path("FM Tuner")));
        // The user's own files and radio.ini stay, and the folder holding
        // them; a folder the install made goes once it is empty.
        EXPECT_FALSE(QDir(Drive() + "TUNER/HELP").exists());
        EXPECT_TRUE(QDir(Drive() + "TUNER").exists());
        EXPECT_TRUE(QFile::exists(Target("MINE.TXT")));
        EXPECT_TRUE(QFile::exists(Drive() + "windows/radio.ini"));
        // One step per file the install recorded: the set's five and the
        // four menu and autostart entries.
        EXPECT_EQ(form->Gauge1->Progress(), 9);

        WaitForFinish(*form);
        EXPECT_EQ(form->Label25->text(), "All the components have been removed successfully!");
        EXPECT_FALSE(form->Label25->isHidden());
        EXPECT_EQ(form->CancelBtn->text(), "&Finish");
        form->CancelBtn->click();
        EXPECT_TRUE(form->Closed());
        // Written above as Startup and read here as StartUp: the key is found whatever its letter
        // case.
        EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Basic", "StartUp", ""), startup);
    }
}

TEST_F(Uninstall, FilesGoFromTheFolderTheInstallRecordedWhichStaysRecorded) {
    InstallInto("C:\\ELSEWHERE");
    const QString elsewhere = Drive() + "ELSEWHERE/";
    ASSERT_TRUE(QFile::exists(elsewhere + "TUNER.EXE"));
    // The form is not told about C:\ELSEWHERE. It has to find the folder in what the install
    // recorded.
    auto form = Create(true);
    form->NextBtn->click();
    EXPECT_TRUE(Prompter().messages().empty());
    for (const char* name : {"TUNER.EXE", "LOGO.BMP", "README.TXT", "HELP/TUNER.HLP"})
        EXPECT_FALSE(QFile::exists(elsewhere + name)) << name;
    // The driver went to the Windows drivers folder by its code d, whatever folder was chosen, so
    // it is looked for there and not below ELSEWHERE.
    EXPECT_FALSE(QFile::exists(Driver()));
    WaitForFinish(*form);
    form->CancelBtn->click();
    // The recorded folder is the one that was typed, without the closing backslash the pass adds
    // for its own use.
    EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Install", "Directory", ""),
              "C:\\ELSEWHERE");
}

// Files the uninstall cannot remove (a read-only install folder) are named
// with why in an error box, and the finish claims no success.
TEST_F(Uninstall, FilesThatCannotBeRemovedAreNamedAndNoSuccessIsClaimed) {
    InstallInto(QString());
    testsupport::ReadOnlyPlace readOnly(Drive() + "TUNER");
    if (!readOnly.error().isEmpty()) GTEST_SKIP() << readOnly.error().toStdString();
    auto form = Create(true);
    form->NextBtn->click();
    ASSERT_EQ(Prompter().messages().size(), 1u) << Prompter().texts().join("|").toStdString();
    EXPECT_EQ(Prompter().messages()[0].icon, MessageIcon::Error);
    const QString text = Prompter().texts()[0];
    EXPECT_TRUE(text.startsWith("The uninstall is incomplete: 4 file(s) could not be removed.\n"))
        << text.toStdString();
    for (const char* name : {"C:\\TUNER\\TUNER.EXE", "C:\\TUNER\\LOGO.BMP",
                             "C:\\TUNER\\HELP\\TUNER.HLP", "C:\\TUNER\\README.TXT"})
        EXPECT_TRUE(text.contains(QString(name) + ": Read-only file system")) << text.toStdString();
    EXPECT_EQ(Installed(), (QStringList{"TUNER.EXE", "LOGO.BMP", "TUNER.HLP", "README.TXT"}));
    WaitForFinish(*form);
    EXPECT_TRUE(form->Label25->isHidden());  // "All the components have been removed..."
    EXPECT_FALSE(form->Label16->isHidden());
}

TEST_F(Uninstall, AGroupErrorDeletesNothingAndLeavesNextToTryAgain) {
    InstallInto(QString());
    platform::unregister_dde_service("PROGMAN", "PROGMAN");
    auto form = Create(true);
    form->NextBtn->click();
    EXPECT_EQ(Prompter().texts(), QStringList{"Failed to establish DDE Link"});
    // The groups are taken before the files, so the error comes while all five files are still
    // untouched.
    EXPECT_EQ(Installed().size(), 5);
    EXPECT_TRUE(form->NextBtn->isEnabled());
    EXPECT_TRUE(form->CancelBtn->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());

    platform::progman::register_progman_service();
    // The second click starts again from the groups, and with the service back it gets through to
    // the files.
    form->NextBtn->click();
    EXPECT_EQ(Installed(), QStringList());
    EXPECT_FALSE(form->NextBtn->isEnabled());
    WaitForFinish(*form);
}

TEST_F(FilePass, GroupNamesProgramManagerCannotCarryAreRefusedBeforeAnyFileIsCopied) {
    const struct {
        const char* name;
        const char* from;
        const char* to;
        bool startup_ticked;
        const char* error;  // nullptr: installs
    } cases[] = {
        {"group name", "PMGroup=FM Tuner", "PMGroup=FM \"Tuner\"", true,
         "Could not create group. Group name: FM \"Tuner\""},
        // A caption's quotes go inside the add command's own...
        {"item caption with quotes", "[PMGroup]\nTUNER.EXE=FM Tuner",
         "[PMGroup]\nTUNER.EXE=FM \"Tuner\"", true, nullptr},
        // ...but not one that a separator after it would end there.
        {"item caption ending early", "[PMGroup]\nTUNER.EXE=FM Tuner",
         "[PMGroup]\nTUNER.EXE=FM\", Tuner", true, "Could not add item. Item: FM\", Tuner"},
        {"startup group wanted", "Startup=Startup", "Startup=Start\"up", true,
         "Could not create group. Group name: Start\"up"},
        {"startup group not wanted", "Startup=Startup", "Startup=Start\"up", false, nullptr},
        {"comma and brackets", "PMGroup=FM Tuner", "PMGroup=FM, (Tuner) [1]", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        WriteList(QString(kList).replace(c.from, c.to));
        Insert(disk1_);
        Insert(disk2_);
        auto form = Create();
        form->StartUpCheck->setChecked(c.startup_ticked);
        Install(*form);
        if (!c.error) {
            EXPECT_EQ(Prompter().texts(), QStringList());
            EXPECT_EQ(Installed().size(), 5);
            WaitForFinish(*form);
            continue;
        }
        EXPECT_EQ(Prompter().texts(), QStringList{c.error});
        EXPECT_EQ(Installed(), QStringList());
        EXPECT_EQ(form->Gauge1->Progress(), 0);
        EXPECT_FALSE(QFile::exists(Startup().item_path("FM Tuner")));
        EXPECT_TRUE(form->CancelBtn->isEnabled());
        EXPECT_FALSE(form->Timer1->isActive());
    }
}

// What cannot be written is said: a menu entry by the group error, which
// stops the pass before the Finish page; radio.ini at the finish, in an
// error box before the wizard closes. (A file in place of a folder, or a
// folder in place of a file, keeps out root too.)
TEST_F(FilePass, MenuEntriesAndRadioIniThatCannotBeWrittenAreSaid) {
    // The menu entries' folder is a file.
    Insert(disk1_);
    Insert(disk2_);
    ASSERT_TRUE(testsupport::write_file(home_->data_home() + "/applications", "in the way"));
    {
        auto form = Create();
        form->StartUpCheck->setChecked(false);
        Install(*form);
        EXPECT_EQ(Prompter().texts(), QStringList{"Could not add item. Item: FM Tuner"});
        EXPECT_FALSE(form->Timer1->isActive());
        EXPECT_TRUE(form->CancelBtn->isEnabled());
    }

    // radio.ini is a folder.
    Fresh();
    Insert(disk1_);
    Insert(disk2_);
    ASSERT_TRUE(QDir().mkpath(Drive() + "windows/radio.ini"));
    auto form = Create();
    Install(*form);
    WaitForFinish(*form);
    ASSERT_EQ(Prompter().texts(), QStringList());
    form->CancelBtn->click();
    ASSERT_EQ(Prompter().messages().size(), 1u);
    EXPECT_EQ(Prompter().messages()[0].icon, MessageIcon::Error);
    EXPECT_TRUE(Prompter().texts()[0].startsWith("cannot write " + Drive() +
                                                 "windows/radio.ini: [Install] Success, "))
        << Prompter().texts()[0].toStdString();
    EXPECT_TRUE(form->Closed());
}

// Everything below Root but the folders a run may write to (Except), each
// with what it holds: a file's bytes, a link's target, or a mark for a folder.
std::map<QString, QByteArray> Snapshot(const QString& Root, const QStringList& Except) {
    std::map<QString, QByteArray> seen;
    // Hidden and System bring in dot files and links whose target is missing. Links to folders are
    // not followed, so what they point at is seen only under its own path.
    QDirIterator it(Root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The comparison is by the start of the path. An exception that ends in a slash leaves out
        // what the folder holds, but the folder itself stays in the picture.
        if (std::any_of(Except.begin(), Except.end(),
                        [&](const QString& e) { return path.startsWith(e); }))
            continue;
        const QFileInfo info(path);
        // The link test comes first, because isDir() looks through a link and would report one to
        // a folder as a folder.
        seen[path] = info.isSymLink() ? info.symLinkTarget().toUtf8()
                     : info.isDir()   ? QByteArray("<folder>")
                                      : testsupport::read_file(path);
    }
    return seen;
}

// A hostile list: every name below tries to leave its folder, directly, by a
// [SubDirs] value, or through a link the target folder holds. Each is refused
// with the usual question (Yes passes over it), nothing outside the target
// changes on install or on uninstall, and the good files come and go.
TEST_F(FilePass, NamesThatWouldLeaveTheirFolderAreRefusedAndNothingOutsideChanges) {
    struct Hostile {
        const char* line;
        const char* shown;  // the path the question names after a native target
        bool source;        // refused as a source name
    };
    // The lines cover upward steps with either kind of slash, rooted and drive paths, an empty
    // name, two [SubDirs] values that climb, two links inside the target, and one source name that
    // climbs out of the media folder.
    const std::vector<Hostile> hostile = {
        {"D.TXT=i,../../x", "../../x", false},
        {"K.TXT=i,..\\..\\..\\..\\k", "..\\..\\..\\..\\k", false},
        {"C.TXT=i,..\\C.TXT", "..\\C.TXT", false},
        {"R.TXT=i,\\ROOT.TXT", "\\ROOT.TXT", false},
        {"V.TXT=i,C:\\DRIVE.TXT", "C:\\DRIVE.TXT", false},
        {"N.TXT=i,/tmp/n.txt", "/tmp/n.txt", false},
        {"E.TXT=i,", "", false},
        {"J.TXT=j,J.TXT", "../../../../esc/J.TXT", false},
        {"B.TXT=b,B.TXT", "../../esc2/B.TXT", false},
        {"L.TXT=i,LINK/L.TXT", "LINK/L.TXT", false},
        {"F.TXT=i,FILELINK", "FILELINK", false},
        {"../SECRET=i,SECRET.TXT", nullptr, true},
    };
    struct Target {
        const char* name;
        bool native;
    };
    for (const Target target : {Target{"native target", true}, Target{"Windows target", false}}) {
        SCOPED_TRACE(target.name);
        Fresh();
        const QString root = home_->root();
        // The target lies deep enough for the climbing names to end inside the temporary root,
        // where Snapshot sees them. From a/b/c/d/target, ../../x is a/b/c/x, and four steps up
        // with k give a/k.
        const QString native = root + "/a/b/c/d/target";
        const QString inst = target.native ? native + "/" : QString("C:\\INST\\");
        const QString inst_native = target.native ? native : Drive() + "INST";
        QString list = "[Bitmap]\nLogo=%LOGO%\n[General]\nProgram=FM Tuner\nDefaultDir=" + inst +
                       "\nNumDisks=1\n[SubDirs]\nj=../../../../esc\nb=..\\..\\esc2\n"
                       "[Disk1]\nGOOD.TXT=i,GOOD.TXT\nMARK.TXT=i,MARK.TXT\n";
        // [Disk1] is the last section of the text, so lines added at its end become further
        // entries of that disk.
        for (const Hostile& h : hostile) list += QString(h.line) + "\n";
        WriteList(list);
        // The sources with plain names all exist, so a question about one of these entries cannot
        // come from a missing file.
        for (const char* name : {"GOOD.TXT", "MARK.TXT", "D.TXT", "K.TXT", "C.TXT", "R.TXT",
                                 "V.TXT", "N.TXT", "E.TXT", "J.TXT", "B.TXT", "L.TXT", "F.TXT"})
            ASSERT_TRUE(testsupport::write_file(media_ + name, name));
        // Canaries where the names would land, and links inside the target.
        ASSERT_TRUE(testsupport::write_file(root + "/SECRET", "outside the media"));
        ASSERT_TRUE(testsupport::write_file(root + "/outside/canary", "canary"));
        // The files exist beforehand, so both overwriting one during the install and deleting one
        // during the uninstall would change the snapshot.
        for (const QString& at : {root + "/a/b/c/x", root + "/a/k", Drive() + "x", Drive() + "k",
                                  Drive() + "ROOT.TXT", Drive() + "DRIVE.TXT"})
            ASSERT_TRUE(testsupport::write_file(at, "canary"));
        ASSERT_TRUE(QDir().mkpath(inst_native));
        // One link leads to a folder and one to a file, both outside the target. Writing through
        // either would show up below root/outside, which the snapshot covers.
        ASSERT_TRUE(QFile::link(root + "/outside", inst_native + "/LINK"));
        ASSERT_TRUE(QFile::link(root + "/outside/canary", inst_native + "/FILELINK"));
        ASSERT_TRUE(platform::wintree::force_directories(platform::wintree::drivers_directory()));
        // The wizard records its step in radio.ini and makes its groups.
        const QStringList except = {inst_native + "/", Drive() + "windows/radio.ini",
                                    home_->data_home(), home_->config_home()};
        // Taken after the last preparation, so any later difference comes from the wizard's runs.
        const auto before = Snapshot(root, except);

        // One Yes for each of the twelve lines, so that the pass goes on to the end.
        for (size_t i = 0; i < hostile.size(); ++i) Prompter().answer(MessageResult::Yes);
        auto form = Create();
        Install(*form);
        QStringList expected;
        for (const Hostile& h : hostile)
            expected << (h.source ? "Error opening source file \"" + media_ + "../SECRET\""
                                  : "Error opening destination file \"" + inst + h.shown + "\"") +
                            ". Continue?";
        // The texts to compare are written for the native target. For the Windows target the
        // number of questions and their kind are checked instead.
        if (target.native) {
            EXPECT_EQ(Prompter().texts(), expected);
        }
        EXPECT_EQ(Prompter().messages().size(), hostile.size());
        for (const auto& m : Prompter().messages()) {
            EXPECT_EQ(m.icon, MessageIcon::Error);
            EXPECT_EQ(m.buttons, MessageButtons::YesNo);
        }
        // Twelve entries passed over and two good ones make 14 steps.
        EXPECT_EQ(form->Gauge1->Progress(), int(hostile.size()) + 2);
        EXPECT_EQ(testsupport::read_file(inst_native + "/GOOD.TXT"), "GOOD.TXT");
        // The listing is sorted by name. It shows the two links still in place beside the two good
        // files, and no other name added.
        EXPECT_EQ(QDir(inst_native).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList{"FILELINK", "GOOD.TXT", "LINK", "MARK.TXT"}));
        EXPECT_EQ(Snapshot(root, except), before);
        WaitForFinish(*form);
        // The first wizard is gone before the second is made for the removal.
        form.reset();

        auto uninstall = Create(true);
        uninstall->NextBtn->click();
        // The count is the same as after the install, so the removal asked nothing.
        EXPECT_EQ(Prompter().messages().size(), hostile.size());
        // The two good files are gone, while the links, which the install did not make, are still
        // there.
        EXPECT_EQ(QDir(inst_native).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList{"FILELINK", "LINK"}));
        // The same picture as before the install: the canaries were neither written nor deleted,
        // also not through the links.
        EXPECT_EQ(Snapshot(root, except), before);
        WaitForFinish(*uninstall);
    }
}

}  // namespace
