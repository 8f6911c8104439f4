// The file pass on the offscreen platform with the wizard's form as its
// face: a two-disk set in a temporary media folder, compressed by the real
// mscompress, installed into a temporary Windows tree with the real PROGMAN
// service, and removed again, clicked through the form's pages.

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
#include "setup/engine/file_pass.h"
#include "setup/engine/setup_list.h"
#include "setup/engine/testing/file_pass_fixture.h"
#include "setup/forms/application.h"
#include "setup/wizard/mainform.h"
#include "setup/wizard/run_setup.h"
#include "testsupport/small_disk.h"
#include "testsupport/temp_env.h"

using namespace tunersetup;
using namespace tunersetup::file_pass_testing;
using platform::MessageButtons;
using platform::MessageIcon;
using platform::MessageResult;

namespace {

// The file pass's fixture with the wizard's form on it.
class FilePass : public FilePassFixture {
  protected:
    void SetUp() override {
        Application().SetTitle(ApplicationTitle);
        FilePassFixture::SetUp();
    }

    std::unique_ptr<TMainForm> Create(bool Uninstall = false) {
        return std::make_unique<TMainForm>(nullptr, Uninstall, media_);
    }
    // Welcome to Ready, then Install.
    void Install(TMainForm& Form) {
        for (int i = 0; i < 3; ++i) Form.NextBtn->click();
        ASSERT_EQ(Form.CurrentPage, TMainForm::pgReady);
        Form.NextBtn->click();
    }
    void WaitForFinish(TMainForm& Form) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return Form.SetupFinished; }, 3000));
    }
};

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
    EXPECT_EQ(testsupport::read_file(Target("TUNER.EXE")), MsExpand(disk1_["TUNER.EX_"]));
    EXPECT_EQ(testsupport::read_file(Target("LOGO.BMP")), logo_);
    EXPECT_EQ(testsupport::read_file(Driver()), driver_);
    EXPECT_EQ(testsupport::read_file(Driver()), MsExpand(disk1_["TUNER.SY_"]));
    EXPECT_EQ(testsupport::read_file(Help()), help_);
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
        Prompter().on_message([&](const platform::MessageRequest&) {
            if (++asked == 2 && c.inserted_at_second_prompt) Insert(disk2_);
        });
        auto form = Create();
        Install(*form);

        ASSERT_EQ(Prompter().messages().size(), c.answers.size());
        for (const auto& m : Prompter().messages()) {
            EXPECT_EQ(m.text, "Insert disk 2 into drive " + home_->path("media") + ".");
            EXPECT_EQ(m.caption, "FM Tuner Setup<1.0>");
            EXPECT_EQ(m.icon, MessageIcon::Information);
            EXPECT_EQ(m.buttons, MessageButtons::OkCancel);
        }
        EXPECT_EQ(Installed(), c.installed);
        EXPECT_EQ(form->Gauge1->MaxValue(), 5);
        EXPECT_EQ(form->Gauge1->Progress(), c.progress);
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
    EXPECT_EQ(m.text, "Error opening source file \"" + media_ + "TUNER.EX_\". Continue?");
    EXPECT_EQ(m.icon, MessageIcon::Error);
    EXPECT_EQ(m.buttons, MessageButtons::YesNo);
    EXPECT_EQ(Installed(), (QStringList{"LOGO.BMP", "TUNER.SYS", "TUNER.HLP", "README.TXT"}));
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
        EXPECT_FALSE(form->Timer1->isActive());
        ASSERT_TRUE(form->CancelBtn->isEnabled());

        ASSERT_TRUE(platform::TIniFile("radio.ini").WriteString("Install", "Success", "7"));
        Prompter().answer(MessageResult::Yes);
        form->CancelBtn->click();
        EXPECT_EQ(Prompter().texts().back(), "Are you sure to exit Setup now?");
        EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Install", "Success", ""), "0");
        EXPECT_TRUE(form->Closed());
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
        std::optional<testsupport::SmallDisk> disk;
        if (c.unmount) {
            disk.emplace(4 << 20);
            if (!disk->mounted()) GTEST_SKIP() << disk->error().toStdString();
            MoveMedia(disk->root());
        }
        Insert(disk1_);
        Insert(disk2_);
        for (int i = 0; i < c.asked.size(); ++i) Prompter().answer(c.answer);
        // The disk is not put back: the prompt for disk 2 is cancelled.
        if (c.asks_for_disk2) Prompter().answer(MessageResult::Cancel);
        auto form = Create();
        QTimer between;
        between.setInterval(0);
        QObject::connect(&between, &QTimer::timeout, [&] {
            if (form->Gauge1->Progress() != 1) return;
            between.stop();
            if (disk)
                disk->unmount();
            else
                QFile::remove(media_ + "TUNER.SY_");
        });
        between.start();
        Install(*form);

        QStringList expected;
        for (const QString& source : c.asked)
            expected << "Error opening source file \"" + media_ + source + "\". Continue?";
        if (c.asks_for_disk2) expected << "Insert disk 2 into drive " + DriveName(media_) + ".";
        if (c.answer == MessageResult::No)
            expected << "Error opening source file \"" + media_ + c.asked.back() + "\"";
        EXPECT_EQ(Prompter().texts(), expected);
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
    ASSERT_TRUE(form->Timer1->isActive());
    ASSERT_TRUE(form->NextBtn->isEnabled());
    ASSERT_TRUE(form->BackBtn->isEnabled());
    // A second pass would ask about the missing source.
    QFile::remove(media_ + "TUNER.EX_");
    // Back goes back as it does elsewhere; Next still goes to Finish at once.
    form->BackBtn->click();
    EXPECT_EQ(form->CurrentPage, TMainForm::pgProgramLocation);
    form->NextBtn->click();
    EXPECT_TRUE(Prompter().messages().empty());
    EXPECT_TRUE(form->SetupFinished);
    EXPECT_EQ(form->CurrentPage, TMainForm::pgFinish);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->CancelBtn->text(), "&Finish");
}

// Uninstall: the groups first, then every listed file below the folder the
// install recorded and in the Windows folders; nothing is asked for and no
// folder goes.
class Uninstall : public FilePass {
  protected:
    // Installs both disks into Target (DefaultDir when empty) with the
    // startup group, then takes the disks out of the drive.
    void InstallInto(const QString& Other) {
        Insert(disk1_);
        Insert(disk2_);
        auto form = Create();
        form->NextBtn->click();
        form->NextBtn->click();
        if (!Other.isEmpty()) {
            form->OtherDir->click();
            QTest::keyClicks(form->CustomDir, Other);
        }
        form->NextBtn->click();
        form->NextBtn->click();
        WaitForFinish(*form);
        form->CancelBtn->click();
        ASSERT_TRUE(form->Closed());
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
        ASSERT_TRUE(testsupport::write_file(Target("MINE.TXT"), "the user's own"));
        ASSERT_TRUE(platform::TIniFile("radio.ini").WriteString("Basic", "Startup", startup));
        auto form = Create(true);
        // While the pass runs (it waits a second between the groups) neither
        // a second Next nor Cancel can get in.
        bool next_enabled = true, cancel_enabled = true;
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
        EXPECT_EQ(platform::TIniFile("radio.ini").ReadString("Basic", "StartUp", ""), startup);
    }
}

TEST_F(Uninstall, FilesGoFromTheFolderTheInstallRecordedWhichStaysRecorded) {
    InstallInto("C:\\ELSEWHERE");
    const QString elsewhere = Drive() + "ELSEWHERE/";
    ASSERT_TRUE(QFile::exists(elsewhere + "TUNER.EXE"));
    auto form = Create(true);
    form->NextBtn->click();
    EXPECT_TRUE(Prompter().messages().empty());
    for (const char* name : {"TUNER.EXE", "LOGO.BMP", "README.TXT", "HELP/TUNER.HLP"})
        EXPECT_FALSE(QFile::exists(elsewhere + name)) << name;
    EXPECT_FALSE(QFile::exists(Driver()));
    WaitForFinish(*form);
    form->CancelBtn->click();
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
    EXPECT_EQ(Installed().size(), 5);
    EXPECT_TRUE(form->NextBtn->isEnabled());
    EXPECT_TRUE(form->CancelBtn->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());

    platform::progman::register_progman_service();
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
    QDirIterator it(Root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (std::any_of(Except.begin(), Except.end(),
                        [&](const QString& e) { return path.startsWith(e); }))
            continue;
        const QFileInfo info(path);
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
        const QString native = root + "/a/b/c/d/target";
        const QString inst = target.native ? native + "/" : QString("C:\\INST\\");
        const QString inst_native = target.native ? native : Drive() + "INST";
        QString list = "[Bitmap]\nLogo=%LOGO%\n[General]\nProgram=FM Tuner\nDefaultDir=" + inst +
                       "\nNumDisks=1\n[SubDirs]\nj=../../../../esc\nb=..\\..\\esc2\n"
                       "[Disk1]\nGOOD.TXT=i,GOOD.TXT\nMARK.TXT=i,MARK.TXT\n";
        for (const Hostile& h : hostile) list += QString(h.line) + "\n";
        WriteList(list);
        for (const char* name : {"GOOD.TXT", "MARK.TXT", "D.TXT", "K.TXT", "C.TXT", "R.TXT",
                                 "V.TXT", "N.TXT", "E.TXT", "J.TXT", "B.TXT", "L.TXT", "F.TXT"})
            ASSERT_TRUE(testsupport::write_file(media_ + name, name));
        // Canaries where the names would land, and links inside the target.
        ASSERT_TRUE(testsupport::write_file(root + "/SECRET", "outside the media"));
        ASSERT_TRUE(testsupport::write_file(root + "/outside/canary", "canary"));
        for (const QString& at : {root + "/a/b/c/x", root + "/a/k", Drive() + "x", Drive() + "k",
                                  Drive() + "ROOT.TXT", Drive() + "DRIVE.TXT"})
            ASSERT_TRUE(testsupport::write_file(at, "canary"));
        ASSERT_TRUE(QDir().mkpath(inst_native));
        ASSERT_TRUE(QFile::link(root + "/outside", inst_native + "/LINK"));
        ASSERT_TRUE(QFile::link(root + "/outside/canary", inst_native + "/FILELINK"));
        ASSERT_TRUE(platform::wintree::force_directories(platform::wintree::drivers_directory()));
        // The wizard records its step in radio.ini and makes its groups.
        const QStringList except = {inst_native + "/", Drive() + "windows/radio.ini",
                                    home_->data_home(), home_->config_home()};
        const auto before = Snapshot(root, except);

        for (size_t i = 0; i < hostile.size(); ++i) Prompter().answer(MessageResult::Yes);
        auto form = Create();
        Install(*form);
        QStringList expected;
        for (const Hostile& h : hostile)
            expected << (h.source ? "Error opening source file \"" + media_ + "../SECRET\""
                                  : "Error opening destination file \"" + inst + h.shown + "\"") +
                            ". Continue?";
        if (target.native) {
            EXPECT_EQ(Prompter().texts(), expected);
        }
        EXPECT_EQ(Prompter().messages().size(), hostile.size());
        for (const auto& m : Prompter().messages()) {
            EXPECT_EQ(m.icon, MessageIcon::Error);
            EXPECT_EQ(m.buttons, MessageButtons::YesNo);
        }
        EXPECT_EQ(form->Gauge1->Progress(), int(hostile.size()) + 2);
        EXPECT_EQ(testsupport::read_file(inst_native + "/GOOD.TXT"), "GOOD.TXT");
        EXPECT_EQ(QDir(inst_native).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList{"FILELINK", "GOOD.TXT", "LINK", "MARK.TXT"}));
        EXPECT_EQ(Snapshot(root, except), before);
        WaitForFinish(*form);
        form.reset();

        auto uninstall = Create(true);
        uninstall->NextBtn->click();
        EXPECT_EQ(Prompter().messages().size(), hostile.size());
        EXPECT_EQ(QDir(inst_native).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList{"FILELINK", "LINK"}));
        EXPECT_EQ(Snapshot(root, except), before);
        WaitForFinish(*uninstall);
    }
}

}  // namespace
