// The wizard form on the offscreen platform: start, texts, page flow, the
// directory choice, cancel and finish, with media folders built per test.

#include "setup/wizard/mainform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/ini/tinifile.h"
#include "platform/progman/progman_service.h"
#include "platform/prompter/testing/scripted_prompter.h"
#include "platform/shellopen/shellopen.h"
#include "setup/engine/message_pump.h"
#include "setup/engine/setup_list.h"
#include "setup/engine/strings.h"
#include "setup/engine/switches.h"
#include "setup/forms/application.h"
#include "setup/wizard/run_setup.h"
#include "testsupport/temp_env.h"

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the global
// namespace, where QString lives, and not in the unnamed one below. With it a failed comparison
// prints the text in quotes, which makes an empty string visible.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace tunersetup;
using platform::MessageButtons;
using platform::MessageIcon;
using platform::MessageResult;

namespace {

// The example list with version 2.1 and no disk to copy (the file pass has
// its own tests); the logo is named by its full path, since the list names it
// relative to the current folder.
const char* const kList =
    "[General]\n"
    "Program=FM Tuner\n"
    "Company=Halvoric\n"
    "Version=2.1\n"
    "CopyRight=(c) Halvoric\n"
    "Http=http://halvoric.example/\n"
    "PMGroup=FM Tuner\n"
    "Startup=Startup\n"
    "DefaultDir=C:\\TUNER\\\n"
    "NumDisks=0\n"
    "\n"
    "[Bitmap]\n"
    "Logo=%LOGO%\n"
    "Splash=SPLASH.BMP\n"
    "step1=STEP1.BMP\n"
    "step2=STEP2.BMP\n"
    "\n"
    "[Finish]\n"
    "AutoRun=TUNER.EXE\n"
    "\n"
    "[Disk1]\n"
    "TUNER.EX_=i,TUNER.EXE\n"
    "LOGO.BMP=i,LOGO.BMP\n";

// The corner is set after the fill, which would otherwise overwrite it. That one pixel lets a test
// tell "colour taken from the top-left" from "colour of the picture": the wizard uses the logo's
// corner as its transparent colour and a step picture's corner for the panel behind it.
QImage Solid(int w, int h, QRgb corner, QRgb rest) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(rest);
    image.setPixel(0, 0, corner);
    return image;
}

// Records what the wizard asks the shell to open.
class RecordingOpener : public platform::shellopen::ShellOpener {
  public:
    // The opener installs itself for as long as it lives, so a test only needs to hold one as a
    // member or local.
    RecordingOpener() { platform::shellopen::set_shell_opener(this); }
    // The shell opener is set through a bare pointer, so it is reset here before this object's
    // memory goes away.
    ~RecordingOpener() override { platform::shellopen::set_shell_opener(nullptr); }
    void open(QWidget*, const QString& file, const QString& directory) override {
        calls.push_back({file, directory});
    }
    // File and folder of each call, in call order.
    std::vector<std::pair<QString, QString>> calls;
};

// Runs Action on the wizard once it is the modal window (the form handles
// events while it starts up, before its modal loop runs).
void WhenModal(std::function<void(TMainForm*)> Action) {
    // The timer has no parent and must outlive this function, which returns before RunSetup is
    // even called; it deletes itself once the form was found.
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, Action] {
        auto* form = qobject_cast<TMainForm*>(QApplication::activeModalWidget());
        // No modal window yet, or one of another type: the timer keeps running and looks again 20
        // ms later.
        if (!form) return;
        // Stopping comes before Action because Action may handle events itself, as the one that
        // waits for SetupFinished does. A timer still running would then call Action a second time
        // from inside the first call.
        poll->stop();
        poll->deleteLater();
        Action(form);
    });
    poll->start();
}

// A media folder with SETUP.LST and a logo, in a temporary home whose
// Windows tree holds radio.ini.
class Wizard : public testing::Test {
  protected:
    void SetUp() override {
        // Creating a wizard changes the application's title to the product's, and that title is
        // shared by all tests in the process. Putting it back lets the error box shown without a
        // wizard have its own caption, whichever test ran before.
        Application().SetTitle(ApplicationTitle);
        // The pass ends with the program groups.
        platform::progman::register_progman_service();
        // The trailing slash matters: file names are appended to this text directly, here and in
        // the expected messages.
        media_ = home_.path("media/");
        logo_ = media_ + "LOGO.BMP";
        ASSERT_TRUE(QDir().mkpath(media_));
        // Magenta reads 0xFF00FF in both RGB and BGR order, so the tests can compare the
        // transparent colour without swapping bytes.
        ASSERT_TRUE(Solid(40, 20, qRgb(255, 0, 255), qRgb(0, 0, 128)).save(logo_, "BMP"));
        WriteList(kList);
    }

    // Takes back the registration made in SetUp, so each test starts by registering the service
    // anew.
    void TearDown() override { platform::unregister_dde_service("PROGMAN", "PROGMAN"); }

    // The placeholder is filled in here, as late as possible, because the logo's path depends on
    // the temporary home and so cannot be part of the constant list.
    void WriteList(QString text) {
        text.replace("%LOGO%", logo_);
        ASSERT_TRUE(testsupport::write_file(media_ + "SETUP.LST", text.toUtf8()));
    }
    // Changes one line of the list, e.g. ("PMGroup=FM Tuner", "PMGroup=").
    void EditList(const QString& from, const QString& to) {
        // Every edit starts from the constant list, not from the file on disk. Two calls in one
        // test therefore do not add up: the second one undoes the first.
        QString text = QString::fromUtf8(kList);
        // Guards against an edit that matches nothing, which would leave the list unchanged and
        // let a test pass for the wrong reason. The placeholder is still in the text at this
        // point, so callers search for "Logo=%LOGO%".
        ASSERT_TRUE(text.contains(from)) << from.toStdString();
        WriteList(text.replace(from, to));
    }

    // The form is built but not shown. Tests using it directly ask isHidden() about its controls,
    // since isVisible() is false for every child of a window that is not on screen.
    std::unique_ptr<TMainForm> Create(bool uninstall = false) {
        return std::make_unique<TMainForm>(nullptr, uninstall, media_);
    }

    QString RadioIni() const { return home_.wine_prefix() + "/drive_c/windows/radio.ini"; }
    QString ReadRadio(const QString& section, const QString& key) const {
        // The default "<missing>" tells an absent entry from one that is present but empty.
        return platform::TIniFile("radio.ini").ReadString(section, key, "<missing>");
    }

    // Next until the page is reached (the click on Ready runs the pass).
    void NextTo(TMainForm& form, int page) {
        // The limit of six clicks ends the loop when a page refuses to let go, as the directory
        // page does for a folder it cannot create. Stop at page 3 to stay in front of the pass:
        // the next click from there starts it.
        for (int i = 0; i < 6 && form.CurrentPage < page; ++i) form.NextBtn->click();
        // A failed ASSERT leaves only this helper; the calling test runs on from the line after
        // the call.
        ASSERT_EQ(form.CurrentPage, page);
    }

    // Declared first, so the temporary home exists before the other members are built and is
    // removed after they are gone.
    testsupport::TempHome home_;
    // Records each message box and supplies the scripted answers. The record grows over the whole
    // test, so tests that loop over cases compare with the count taken before the step.
    platform::ScriptedPrompter prompter_;
    QString media_;
    QString logo_;
};

TEST(StringTable, NumbersTheTableLacksGiveEmptyTextsAndFormatInsertsArgumentsAsTheyAre) {
    EXPECT_EQ(LoadStr(1030), "");
    EXPECT_EQ(LoadStr(3), "");
    EXPECT_EQ(LoadStr(2501), "");
    EXPECT_EQ(LoadStr(1024), "%s drivers have been successfully installed in the %s group !");
    // Inserted text is not scanned again: the "%s" inside the argument comes out as it is and does
    // not ask for a further argument.
    EXPECT_EQ(FormatStr("%s Setup", {"100%s"}), "100%s Setup");
    // A placeholder without an argument becomes empty text, so the result ends in the blank after
    // "and".
    EXPECT_EQ(FormatStr("%s and %s", {"one"}), "one and ");
    EXPECT_EQ(FormatStr("50%% of %s", {"x"}), "50% of x");
}

// The program name is element 0, so the switch counts only as element 1. {"tunersetup", "x", "/u"}
// is an install because "/u" comes second, while {"tunersetup", "/U", "x"} is an uninstall because
// what follows the switch is ignored.
TEST(StartParameter, OnlyExactlySlashUOrSlashCapitalUAsFirstParameterMeansUninstall) {
    const struct {
        QStringList args;
        bool uninstall;
    } cases[] = {
        {{"tunersetup", "/u"}, true},          {{"tunersetup", "/U"}, true},
        {{"tunersetup", "/uninstall"}, false}, {{"tunersetup", "u"}, false},
        {{"tunersetup", "-u"}, false},         {{"tunersetup"}, false},
        {{"tunersetup", "x", "/u"}, false},    {{"tunersetup", "/U", "x"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUninstallParameter(c.args), c.uninstall) << c.args.join(' ').toStdString();
}

TEST_F(Wizard, WithoutASetupListRunSetupShowsTheErrorWithTheFullPathAndNoWizard) {
    const QString empty = home_.path("empty/");
    ASSERT_TRUE(QDir().mkpath(empty));
    bool wizard_seen = false;
    // If RunSetup did start a modal loop, this timer would fire inside it and see the window. If
    // it does not, the timer is still pending when RunSetup returns and fires in processEvents
    // below, with no modal window left to find.
    QTimer::singleShot(0, [&] { wizard_seen = QApplication::activeModalWidget() != nullptr; });
    RunSetup({"tunersetup"}, empty);
    ASSERT_EQ(prompter_.messages().size(), 1u);
    const auto& m = prompter_.messages()[0];
    EXPECT_EQ(m.caption, "Radio Setup");
    EXPECT_EQ(m.text, "Cannot open " + empty + "SETUP.LST");
    EXPECT_EQ(m.icon, MessageIcon::Error);
    EXPECT_EQ(m.buttons, MessageButtons::Ok);
    // Also needed for the timer itself: it writes to wizard_seen by reference and has to fire
    // while that local still exists.
    QApplication::processEvents();
    EXPECT_FALSE(wizard_seen);
}

TEST_F(Wizard, ADamagedListIsReportedLikeAMissingOneAndNoWizardIsShown) {
    const struct {
        const char* name;
        // The entries with zero bytes give their length, since a plain C string would end at the
        // first zero: the garbage entry starts with one and would be empty. The UTF-16 entry is
        // the two-byte order mark plus five characters of two bytes each, 12 bytes.
        QByteArray bytes;
    } cases[] = {
        {"empty", ""},
        {"binary garbage", QByteArray("\x00\xff\x13\x88garbage\x01\x02[\x7f", 15)},
        {"no section of a list", "[Colours]\nBlue=1\n"},
        {"UTF-16, a section without entries", QByteArray("\xFF\xFE[\0G\0]\0\r\0\n\0", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The prompter keeps the messages of the earlier cases, so only the part from this index
        // on belongs to the current one.
        const qsizetype asked = prompter_.texts().size();
        ASSERT_TRUE(testsupport::write_file(media_ + "SETUP.LST", c.bytes));
        bool wizard_seen = false;
        QTimer::singleShot(0, [&] { wizard_seen = QApplication::activeModalWidget() != nullptr; });
        RunSetup({"tunersetup"}, media_);
        EXPECT_EQ(prompter_.texts().mid(asked), QStringList{"Cannot open " + media_ + "SETUP.LST"});
        QApplication::processEvents();
        EXPECT_FALSE(wizard_seen);
        // Creating a form writes step 0 to radio.ini, so the file's absence shows that no form was
        // built, not merely that none was seen.
        EXPECT_FALSE(QFile::exists(RadioIni()));
    }
}

// Every key of a list has a default: a list naming no product or no disk
// is still a list, whose pass copies nothing and makes the groups.
TEST_F(Wizard, AListWithNoDiskOrNoProductShowsTheWizardAndItsPassMakesTheGroups) {
    // Adds one program item to each of the two groups. The example list names the groups in
    // [General] but has no items for them, so without these sections there would be nothing to
    // count.
    const QString list =
        QString::fromUtf8(kList) + "[PMGroup]\nTUNER.EXE=FM Tuner\n[Startup]\nTUNER.EXE=FM Tuner\n";
    const struct {
        const char* name;
        QString list;
        QString title;
        // Items expected in each of the two groups after the pass. The last case has no [General]
        // section to name the groups, so both stay empty although it lists an item.
        qsizetype groups;
    } cases[] = {
        {"NumDisks 0", list, "FM Tuner Setup<2.1>", 1},
        {"NumDisks 65536, no disk in 16 bits",
         QString(list).replace("NumDisks=0", "NumDisks=65536"), "FM Tuner Setup<2.1>", 1},
        {"no Program", QString(list).remove("Program=FM Tuner\n"), " Setup<2.1>", 1},
        {"no General section: one disk without entries",
         "[Bitmap]\nLogo=%LOGO%\n[PMGroup]\nTUNER.EXE=FM Tuner\n", " Setup<>", 0},
    };
    using platform::progman::GroupFiles;
    // Both groups are looked up under the folders of the temporary home, which is already in place
    // when the test body runs.
    const GroupFiles groups[] = {{platform::progman::Roots::from_environment(), "FM Tuner"},
                                 {platform::progman::Roots::from_environment(), "Startup"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one home. Items left by the case before would satisfy the count of 1
        // even if this pass made nothing, so they are removed first.
        for (const GroupFiles& group : groups)
            for (const QString& f : group.item_files())
                ASSERT_TRUE(QFile::remove(group.items_folder() + "/" + f));
        // The lists still hold the %LOGO% placeholder, which WriteList fills in. 65536 is 0x10000,
        // whose low 16 bits are 0, so that case has no disk to ask for, just like NumDisks=0.
        WriteList(c.list);
        bool finished = false;
        QString title;
        // The action must be set up before RunSetup, which blocks in the modal loop. Capturing the
        // locals by reference works because the action runs inside that call, while they are still
        // alive.
        WhenModal([&](TMainForm* form) {
            title = form->windowTitle();
            // Called inside the modal loop, so it drives the same form the user would see; page 3
            // is the one whose Next runs the pass.
            NextTo(*form, 3);
            form->NextBtn->click();
            // The finish comes from a one-second timer after the pass, so five seconds leave room
            // for the group work as well.
            finished = QTest::qWaitFor([&] { return form->SetupFinished; }, 5000);
            // Ends the modal loop, without which RunSetup would not return. It runs even when the
            // wait above timed out, so a failure shows up as an expectation and not as a hang.
            form->Close();
        });
        RunSetup({"tunersetup"}, media_);
        EXPECT_TRUE(finished);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(prompter_.texts(), QStringList());
        for (const GroupFiles& group : groups)
            EXPECT_EQ(group.item_files().size(), c.groups) << group.id().toStdString();
    }
}

TEST_F(Wizard, RunSetupShowsTheWizardModallyInTheModeOfTheFirstParameter) {
    EditList("NumDisks=0", "NumDisks=1");
    for (const auto& [parameter, uninstall] :
         {std::pair{QString("/U"), true}, std::pair{QString("/uninstall"), false}}) {
        SCOPED_TRACE(parameter.toStdString());
        bool shown = false;
        // Starts as the opposite of the expected value, as the page starts at -1, so an action
        // that never ran cannot pass for a correct one.
        bool mode = !uninstall;
        int page = -1;
        WhenModal([&](TMainForm* form) {
            shown = true;
            mode = form->UninstallMode;
            page = form->MainNoteBook->currentIndex();
            form->Close();
        });
        RunSetup({"tunersetup", parameter}, media_);
        EXPECT_TRUE(shown);
        EXPECT_EQ(mode, uninstall);
        // Uninstall opens on its own notebook page 6; any other parameter leaves the install flow
        // on page 0. "/uninstall" is such a case, since only "/u" and "/U" count.
        EXPECT_EQ(page, uninstall ? 6 : 0);
    }
    EXPECT_TRUE(prompter_.messages().empty());
}

TEST_F(Wizard, TitleTextsAndCaptionsComeFromTheStringTableAndTheSetupList) {
    auto form = Create();
    // Program and Version are put into one pattern, "FM Tuner" and "2.1" giving "FM Tuner
    // Setup<2.1>"; the same text becomes the caption of the later message boxes.
    EXPECT_EQ(form->windowTitle(), "FM Tuner Setup<2.1>");
    EXPECT_EQ(Application().Title(), "FM Tuner Setup<2.1>");
    EXPECT_EQ(form->Label1->text(), "Welcome to FM Tuner");
    EXPECT_EQ(form->Label2->text(),
              "Welcome to FM Tuner Setup for Windows. Setup will help you get FM Tuner driver for "
              "Windows running on your computer.");
    EXPECT_EQ(form->Label7->text(),
              "FM Tuner Setup is ready to install the files to destination drive.");
    EXPECT_EQ(form->Label12->text(),
              "FM Tuner drivers have been successfully installed in the FM Tuner group !");
    EXPECT_EQ(form->Label22->text(), "To proceed, click Next.");
    EXPECT_EQ(form->Label17->text(), "Source:");
    EXPECT_EQ(form->BackBtn->text(), "&Back");
    EXPECT_EQ(form->NextBtn->text(), "&Next");
    EXPECT_EQ(form->CancelBtn->text(), "&Cancel");
    EXPECT_EQ(form->OtherDir->text(), "&Other Location");
    EXPECT_EQ(form->StartUpCheck->text(), "Add Radio Program to Startup Group");
    EXPECT_TRUE(form->StartUpCheck->isChecked());
    EXPECT_EQ(form->RadioButton1->text(), "LineIN");
    EXPECT_TRUE(form->RadioButton1->isChecked());
    EXPECT_EQ(form->DefaultDir->text(), "C:\\TUNER\\");
    EXPECT_TRUE(form->DefaultDir->isChecked());
    EXPECT_EQ(form->TargetDir, "C:\\TUNER\\");
    EXPECT_TRUE(form->CustomDir->isHidden());
    EXPECT_EQ(form->FinishCaption, "&Finish");
    EXPECT_EQ(form->CurrentPage, 0);
    EXPECT_FALSE(form->BackBtn->isEnabled());
    EXPECT_TRUE(form->NextBtn->isEnabled());
    EXPECT_TRUE(form->CancelBtn->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 1000);
    EXPECT_EQ(form->Gauge1->Progress(), 0);
    EXPECT_EQ(form->size(), QSize(543, 386));
    // The logo: its size, its top-left colour transparent.
    EXPECT_EQ(form->logobmp->size(), QSize(40, 20));
    EXPECT_EQ(form->logobmp->TransparentColor(), 0xFF00FF);
    EXPECT_TRUE(prompter_.messages().empty());
    // Creating the form records step 0.
    EXPECT_EQ(ReadRadio("Install", "Success"), "0");
}

TEST_F(Wizard, AnEmptyProgramGroupLeavesTheGroupNameOfTheFinishTextEmpty) {
    // The finish text has a blank on each side of the group name, so an empty name leaves two
    // blanks together in the expected text.
    EditList("PMGroup=FM Tuner\n", "PMGroup=\n");
    auto form = Create();
    EXPECT_EQ(form->Label12->text(),
              "FM Tuner drivers have been successfully installed in the  group !");
}

TEST_F(Wizard, MissingDefaultDirOffersTheRootOfDriveC) {
    EditList("DefaultDir=C:\\TUNER\\\n", "");
    auto form = Create();
    EXPECT_EQ(form->DefaultDir->text(), "C:\\");
    EXPECT_EQ(form->TargetDir, "C:\\");
}

TEST_F(Wizard, CreationDeletesTheOldRadioLogAndReadsTheStartupFlag) {
    const QString log = home_.wine_prefix() + "/drive_c/RADIO.LOG";
    // Words and numbers both count: "yes" and any number other than 0 such as "2" switch the flag
    // on, while "0" and text that is neither, such as "abc", leave it off.
    for (const auto& [startup, flag] : {std::pair{"yes", true}, std::pair{"2", true},
                                        std::pair{"0", false}, std::pair{"abc", false}}) {
        SCOPED_TRACE(startup);
        // Written again for each case because creating the form deletes it; otherwise the check
        // would hold from the second case on without the form doing anything.
        ASSERT_TRUE(testsupport::write_file(log, "old"));
        ASSERT_TRUE(platform::TIniFile("radio.ini").WriteString("Basic", "Startup", startup));
        auto form = Create();
        EXPECT_FALSE(QFile::exists(log));
        EXPECT_EQ(form->StartupFlag, flag);
    }
}

TEST_F(Wizard, StepPicturesReplaceTheBuiltInOnesAndColourTheirPanels) {
    ASSERT_TRUE(
        Solid(100, 120, qRgb(10, 20, 30), qRgb(200, 0, 0)).save(media_ + "step1.bmp", "BMP"));
    // The corners differ from the fills, so the panel colours below can only come from pixel (0,
    // 0).
    ASSERT_TRUE(Solid(90, 80, qRgb(40, 50, 60), qRgb(0, 200, 0)).save(media_ + "STEP2.BMP", "BMP"));
    auto form = Create();
    const QImage built_in_location(":/tunersetup/pictures/location.png");
    ASSERT_FALSE(built_in_location.isNull());
    EXPECT_EQ(form->ImageDsp->Picture().size(), QSize(100, 120));  // found in any case
    EXPECT_EQ(form->Image1->Picture().size(), QSize(100, 120));
    EXPECT_EQ(form->Image2->Picture().size(), QSize(90, 80));
    // Only two step pictures are on the media, so these three keep the built-in one. Both sides
    // are converted to one pixel format, because QImage compares by content and a differing format
    // or alpha channel could get in the way.
    for (TImage* image : {form->Image3, form->Image4, form->Image5})
        EXPECT_EQ(image->Picture().convertToFormat(QImage::Format_RGB32),
                  built_in_location.convertToFormat(QImage::Format_RGB32));
    // Colours here are stored as blue, green, red from the high byte down, so the corner (10, 20,
    // 30) = (0x0A, 0x14, 0x1E) reads 0x1E140A.
    EXPECT_EQ(form->Panel1->Color(), 0x1E140A);
    EXPECT_EQ(form->Panel2->Color(), 0x3C3228);
    EXPECT_EQ(form->Panel3->Color(), FromQColor(built_in_location.pixel(0, 0)));
    EXPECT_EQ(form->Image6->Picture().size(), QSize(181, 274));
    EXPECT_EQ(form->Panel6->Color(), 0x808000);  // teal
}

TEST_F(Wizard, ALogoThatCannotBeLoadedIsReportedAndSkipsThePagePictures) {
    EditList("Logo=%LOGO%", "Logo=nowhere.bmp");
    auto form = Create();
    ASSERT_EQ(prompter_.messages().size(), 1u);
    EXPECT_EQ(prompter_.messages()[0].text, "Cannot open file \"nowhere.bmp\"");
    EXPECT_EQ(prompter_.messages()[0].icon, MessageIcon::Error);
    EXPECT_EQ(prompter_.messages()[0].buttons, MessageButtons::Ok);
    // The start-up work runs in a fixed order: title and texts, directory, logo, page pictures. A
    // logo that fails to load ends it there, so the page pictures stay empty and the panels keep
    // their grey.
    EXPECT_TRUE(form->Image1->Picture().isNull());
    EXPECT_EQ(form->Panel1->Color(), 0xC0C0C0);
    // Everything before the logo was done.
    EXPECT_EQ(form->windowTitle(), "FM Tuner Setup<2.1>");
    EXPECT_EQ(form->DefaultDir->text(), "C:\\TUNER\\");
    // -1 stands for no transparent colour; it is set only from a logo that was loaded.
    EXPECT_EQ(form->logobmp->TransparentColor(), -1);
}

TEST_F(Wizard, ALogoNamedWithoutAFolderIsTheOneBesideTheProgram) {
    EditList("Logo=%LOGO%", "Logo=logo.bmp");  // media names come in any case
    const QString old = QDir::currentPath();
    // The current folder is moved away from the media folder, where logo.bmp does not exist. A
    // logo that loads all the same must have been found through the folder handed to the form.
    ASSERT_TRUE(QDir::setCurrent(home_.path("")));
    auto form = Create();
    // Put back at once, since the current folder belongs to the whole process; the logo has been
    // read by the time Create returns.
    QDir::setCurrent(old);
    EXPECT_TRUE(prompter_.messages().empty()) << prompter_.texts().join("|").toStdString();
    EXPECT_EQ(form->logobmp->size(), QSize(40, 20));
    EXPECT_EQ(form->logobmp->TransparentColor(), 0xFF00FF);
}

TEST_F(Wizard, AListWithoutALogoShowsNoLogoAndNoMessage) {
    ASSERT_TRUE(
        Solid(100, 120, qRgb(10, 20, 30), qRgb(200, 0, 0)).save(media_ + "STEP1.BMP", "BMP"));
    // The empty string removes the whole line, the other keeps the key without a value. Both mean
    // "no logo", unlike a named logo that cannot be loaded, which is reported and stops the page
    // pictures.
    for (const char* logo_line : {"", "Logo=\n"}) {
        SCOPED_TRACE(logo_line);
        EditList("Logo=%LOGO%\n", logo_line);
        auto form = Create();
        EXPECT_EQ(prompter_.texts(), QStringList());
        EXPECT_EQ(form->logobmp->TransparentColor(), -1);
        // The start-up work goes on to the page pictures.
        EXPECT_EQ(form->Image1->Picture().size(), QSize(100, 120));
        EXPECT_EQ(form->Panel1->Color(), 0x1E140A);
    }
}

TEST_F(Wizard, AFileThatIsNoPictureIsReportedToo) {
    // Overwrites the good logo from SetUp. The file exists this time, so the message speaks of its
    // content and not of opening it, but the start-up work stops at the same place.
    ASSERT_TRUE(testsupport::write_file(logo_, "not a bitmap"));
    auto form = Create();
    ASSERT_EQ(prompter_.messages().size(), 1u);
    EXPECT_EQ(prompter_.messages()[0].text, "Bitmap image is not valid");
    EXPECT_TRUE(form->Image1->Picture().isNull());
}

TEST_F(Wizard, BackFromReadyRestoresNextAndNextShowsInstallAgain) {
    auto form = Create();
    form->NextBtn->click();
    EXPECT_EQ(form->CurrentPage, 1);
    EXPECT_TRUE(form->BackBtn->isEnabled());
    NextTo(*form, 3);
    EXPECT_EQ(form->MainNoteBook->currentIndex(), 3);
    // The caption belongs to page 3 alone. It has to change on the way in and again on the way
    // back, which is why the test crosses this border in both directions.
    EXPECT_EQ(form->NextBtn->text(), "&Install");
    form->BackBtn->click();
    EXPECT_EQ(form->CurrentPage, 2);
    EXPECT_EQ(form->NextBtn->text(), "&Next");
    form->NextBtn->click();
    EXPECT_EQ(form->CurrentPage, 3);
    EXPECT_EQ(form->NextBtn->text(), "&Install");
    for (int page : {2, 1, 0}) {
        form->BackBtn->click();
        EXPECT_EQ(form->CurrentPage, page);
        EXPECT_EQ(form->MainNoteBook->currentIndex(), page);
    }
    EXPECT_FALSE(form->BackBtn->isEnabled());
    EXPECT_TRUE(form->NextBtn->isEnabled());
    EXPECT_TRUE(prompter_.messages().empty());
}

TEST_F(Wizard, OtherLocationWithAnEmptyBoxShowsTheMessageAndStays) {
    auto form = Create();
    NextTo(*form, 2);
    form->OtherDir->click();
    EXPECT_FALSE(form->CustomDir->isHidden());
    // Choosing the other location takes over the text of the box at once, so an empty box means an
    // empty target and no longer the offered directory.
    EXPECT_EQ(form->TargetDir, "");
    form->NextBtn->click();
    ASSERT_EQ(prompter_.messages().size(), 1u);
    const auto& m = prompter_.messages()[0];
    EXPECT_EQ(m.text, "Cannot Create target directory");
    EXPECT_EQ(m.caption, "FM Tuner Setup<2.1>");
    EXPECT_EQ(m.icon, MessageIcon::Information);
    EXPECT_EQ(m.buttons, MessageButtons::Ok);
    EXPECT_EQ(form->CurrentPage, 2);
    EXPECT_EQ(form->MainNoteBook->currentIndex(), 2);
    EXPECT_EQ(form->NextBtn->text(), "&Next");
    // Back to the offered directory: the box goes away and it is the target again.
    form->DefaultDir->click();
    EXPECT_TRUE(form->CustomDir->isHidden());
    // The target follows the chosen button directly, without a click on Next.
    EXPECT_EQ(form->TargetDir, "C:\\TUNER\\");
}

TEST_F(Wizard, TypedDirectoriesAreCreatedInTheWindowsTreeOrAsNativePaths) {
    // An ordinary file: no folder can be made below it, which gives the last case a path that must
    // fail for any user.
    ASSERT_TRUE(testsupport::write_file(home_.path("file"), "x"));
    const struct {
        QString typed;
        QString created;  // empty: cannot be made
    } cases[] = {
        {"C:\\Programs\\Tuner\\", home_.wine_prefix() + "/drive_c/Programs/Tuner"},
        {"c:\\WINDOWS\\tuner", home_.wine_prefix() + "/drive_c/windows/tuner"},
        {home_.path("opt/tuner"), home_.path("opt/tuner")},
        {home_.path("file/tuner"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        auto form = Create();
        NextTo(*form, 2);
        form->OtherDir->click();
        QTest::keyClicks(form->CustomDir, c.typed);
        // The target is updated with every key typed, so it is complete before Next is clicked.
        EXPECT_EQ(form->TargetDir, c.typed);
        const size_t before = prompter_.messages().size();
        form->NextBtn->click();
        if (c.created.isEmpty()) {
            EXPECT_EQ(form->CurrentPage, 2);
            ASSERT_EQ(prompter_.messages().size(), before + 1);
            EXPECT_EQ(prompter_.messages().back().text, "Cannot Create target directory");
        } else {
            EXPECT_EQ(form->CurrentPage, 3);
            EXPECT_TRUE(QFileInfo(c.created).isDir());
            EXPECT_EQ(prompter_.messages().size(), before);
        }
    }
}

TEST_F(Wizard, BackInTheSecondAfterThePassGoesBackAndTheTimerStillLeadsToFinish) {
    for (const bool next_after_back : {false, true}) {
        SCOPED_TRACE(next_after_back ? "Next after Back" : "waiting after Back");
        auto form = Create();
        NextTo(*form, 3);
        form->NextBtn->click();
        // The pass itself runs inside the click; what remains is the one-second timer that turns
        // to the Finish page, and Back is enabled during that second.
        ASSERT_TRUE(form->Timer1->isActive());
        ASSERT_TRUE(form->BackBtn->isEnabled());
        form->BackBtn->click();
        // CurrentPage stays 3 during the pass although the notebook shows 4, so one step back
        // gives 2, the directory page.
        EXPECT_EQ(form->CurrentPage, 2);
        EXPECT_EQ(form->MainNoteBook->currentIndex(), 2);
        EXPECT_EQ(form->NextBtn->text(), "&Next");
        EXPECT_TRUE(form->NextBtn->isEnabled());
        EXPECT_FALSE(form->SetupFinished);
        // Next goes to the Finish page at once, without a second pass.
        if (next_after_back) form->NextBtn->click();
        // Back does not stop the timer, so even the case that only waits reaches the Finish page.
        // Three seconds cover its interval of one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->SetupFinished; }, 3000));
        EXPECT_EQ(form->CurrentPage, 5);
        EXPECT_EQ(form->MainNoteBook->currentIndex(), 5);
        EXPECT_FALSE(form->BackBtn->isEnabled());
        EXPECT_EQ(form->CancelBtn->text(), "&Finish");
        EXPECT_TRUE(prompter_.messages().empty());
    }
}

TEST_F(Wizard, TheInstallPassLeadsToTheFinishPageAfterOneSecond) {
    auto form = Create();
    NextTo(*form, 3);
    form->NextBtn->click();
    EXPECT_EQ(form->CurrentPage, 3);
    // The notebook shows the progress page while CurrentPage still says 3. The two numbers agree
    // on the other pages, so code must not take one for the other here.
    EXPECT_EQ(form->MainNoteBook->currentIndex(), 4);
    EXPECT_TRUE(form->Timer1->isActive());
    // Cancel is off until the Finish page, where the same button comes back with the caption
    // "&Finish" and ends the wizard.
    EXPECT_FALSE(form->CancelBtn->isEnabled());
    EXPECT_TRUE(form->NextBtn->isEnabled());
    EXPECT_TRUE(form->BackBtn->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->SetupFinished; }, 3000));
    EXPECT_EQ(form->CurrentPage, 5);
    EXPECT_EQ(form->MainNoteBook->currentIndex(), 5);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_FALSE(form->BackBtn->isHidden());
    EXPECT_FALSE(form->BackBtn->isEnabled());
    EXPECT_FALSE(form->NextBtn->isEnabled());
    EXPECT_TRUE(form->CancelBtn->isEnabled());
    EXPECT_EQ(form->CancelBtn->text(), "&Finish");
}

TEST_F(Wizard, UninstallModeShowsOnlyItsPageWithTheButtonsUnderThePicture) {
    auto form = Create(true);
    EXPECT_EQ(form->CurrentPage, 6);
    EXPECT_EQ(form->MainNoteBook->currentIndex(), 6);
    EXPECT_TRUE(form->BackBtn->isHidden());
    EXPECT_TRUE(form->Label16->isHidden());
    EXPECT_TRUE(form->Label25->isHidden());
    EXPECT_FALSE(form->Label14->isHidden());
    EXPECT_EQ(form->Label14->text(),
              "This will completely remove all the components that previously installed by Setup "
              "program!");
    // Panel6 gives its position relative to the notebook, while the buttons are children placed in
    // form coordinates, so the two offsets are added before comparing.
    const int panel_left = form->MainNoteBook->x() + form->Panel6->x();
    EXPECT_EQ(form->NextBtn->x(), 34);
    EXPECT_EQ(form->NextBtn->x(), panel_left);
    // QRect::right() is left + width - 1, so 1 is added to get the edge just past the button.
    EXPECT_EQ(form->CancelBtn->geometry().right() + 1, panel_left + form->Panel6->width());
    EXPECT_EQ(form->NextBtn->y(), 341);
    EXPECT_FALSE(form->NextBtn->geometry().intersects(form->CancelBtn->geometry()));
    EXPECT_EQ(form->NextBtn->text(), "&Next");
    EXPECT_EQ(form->CancelBtn->text(), "&Cancel");
    EXPECT_EQ(form->TargetDir, "C:\\TUNER\\");

    form->NextBtn->click();
    // Next starts the removal and is switched off in the same click, so it cannot be started twice
    // while the timer runs.
    EXPECT_FALSE(form->NextBtn->isEnabled());
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->CurrentPage, 6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->SetupFinished; }, 3000));
    // Uninstall has no separate finish page: the same page 6 stays up and the two hidden labels
    // appear on it.
    EXPECT_EQ(form->MainNoteBook->currentIndex(), 6);
    EXPECT_TRUE(form->BackBtn->isHidden());
    EXPECT_FALSE(form->Label16->isHidden());
    EXPECT_FALSE(form->Label25->isHidden());
    EXPECT_EQ(form->Label25->text(), "All the components have been removed successfully!");
    EXPECT_EQ(form->Label16->text(), "To proceed, click Finish");
    EXPECT_EQ(form->CancelBtn->text(), "&Finish");
    EXPECT_TRUE(form->CancelBtn->isEnabled());
}

TEST_F(Wizard, CancelAsksAndOnlyYesRecordsStepZeroAndClosesTheWizard) {
    for (const MessageResult answer : {MessageResult::No, MessageResult::Yes}) {
        SCOPED_TRACE(answer == MessageResult::Yes ? "Yes" : "No");
        auto form = Create();
        // Shown here because the test asks isVisible() of the form itself, which would be false
        // from the start otherwise.
        form->show();
        form->NextBtn->click();
        // Creating the form already wrote 0, so a 7 is planted: after No it must still be there,
        // and after Yes a 0 proves that the cancel wrote it.
        ASSERT_TRUE(platform::TIniFile("radio.ini").WriteString("Install", "Success", "7"));
        prompter_.answer(answer);
        const size_t before = prompter_.messages().size();
        form->CancelBtn->click();
        ASSERT_EQ(prompter_.messages().size(), before + 1);
        const auto& m = prompter_.messages().back();
        EXPECT_EQ(m.text, "Are you sure to exit Setup now?");
        EXPECT_EQ(m.caption, "FM Tuner Setup<2.1>");
        EXPECT_EQ(m.icon, MessageIcon::Information);
        EXPECT_EQ(m.buttons, MessageButtons::YesNo);
        const bool yes = answer == MessageResult::Yes;
        EXPECT_EQ(ReadRadio("Install", "Success"), yes ? "0" : "7");
        EXPECT_EQ(form->Closed(), yes);
        EXPECT_EQ(form->isVisible(), !yes);
        // Closing also lets go of the setup list, so nothing may read the list after a confirmed
        // cancel.
        EXPECT_EQ(form->SetupList == nullptr, yes);
        EXPECT_EQ(form->CurrentPage, 1);
    }
}

TEST_F(Wizard, EscapeAndTheWindowManagersCloseDoNotEndTheWizard) {
    auto form = Create();
    form->show();
    QTest::keyClick(form.get(), Qt::Key_Escape);
    // QWidget::close() is the path a window manager's close request takes; false means the close
    // event was refused. The form's own Close(), with a capital C, is the one that ends the
    // wizard.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->Closed());
}

class WizardFinish : public Wizard {
  protected:
    // Walks an installation with Mic and a typed target to the Finish page.
    void InstallTo(TMainForm& form, const QString& target) {
        form.NextBtn->click();
        // The second button makes the finish write RCA=1; the default first button gives RCA=0, as
        // the uninstall test shows.
        form.RadioButton2->click();
        form.NextBtn->click();
        form.OtherDir->click();
        QTest::keyClicks(form.CustomDir, target);
        // Only one click is needed from here, and that click creates the target folder.
        NextTo(form, 3);
        form.NextBtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.SetupFinished; }, 3000));
        // What the file pass sets from the target.
        form.InstallDir = AddBackslash(form.TargetDir);
    }
    // Declared in the fixture so that it is in place for every test here; the AutoRun program is
    // recorded and not started.
    RecordingOpener opener_;
};

TEST_F(WizardFinish, FinishWritesRadioIniInOrderOpensAutoRunInTheTargetAndCloses) {
    const QString target = home_.path("opt/tuner");
    auto form = Create();
    form->show();
    InstallTo(*form, target);
    // In a fresh file the entries stand in the order they were written. The file from the form's
    // creation already holds [Install], which would blur that order.
    ASSERT_TRUE(QFile::remove(RadioIni()));  // only the finish's entries, in their order
    form->CancelBtn->click();

    // The logo is named by its full path in the list and is still joined to the target like any
    // other name, so the expected line is target, slash, full path. The two-argument arg() fills
    // all markers in one go, so a percent sign in the target is not taken for a marker.
    const QString expected = QString(
                                 "[Install]\r\n"
                                 "Success=0\r\n"
                                 "Directory=%1\r\n"
                                 "\r\n"
                                 "[Basic]\r\n"
                                 "Logo=%1/%2\r\n"
                                 "Splash=%1/SPLASH.BMP\r\n"
                                 "VolumeIndicatorEnabled=1\r\n"
                                 "Title=FM Tuner\r\n"
                                 "Version=2.1\r\n"
                                 "Company=Halvoric\r\n"
                                 "Copyright=(c) Halvoric\r\n"
                                 "Http=http://halvoric.example/\r\n"
                                 "StartUp=1\r\n"
                                 "RCA=1\r\n")
                                 .arg(target, logo_);
    QString written = QString::fromUtf8(testsupport::read_file(RadioIni()));
    // The engine's line ends are its own business; compare lines.
    EXPECT_EQ(written.replace("\r\n", "\n").trimmed(),
              QString(expected).replace("\r\n", "\n").trimmed());
    ASSERT_EQ(opener_.calls.size(), 1u);
    EXPECT_EQ(opener_.calls[0].first, "TUNER.EXE");
    // The folder is handed over without the trailing separator that InstallDir carries.
    EXPECT_EQ(opener_.calls[0].second, target);
    EXPECT_TRUE(form->Closed());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(prompter_.messages().empty());
}

TEST_F(WizardFinish, UninstallFinishesTheSameWayWithTheStartupFlagReadAtStart) {
    // Written before Create, because the flag is read once while the form starts up. The finish
    // writes it back as a number, so the "1" expected below also shows that the entry was
    // rewritten and not just left as "TRUE".
    ASSERT_TRUE(platform::TIniFile("radio.ini").WriteString("Basic", "Startup", "TRUE"));
    EditList("AutoRun=TUNER.EXE\n", "AutoRun=\n");
    auto form = Create(true);
    form->NextBtn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->SetupFinished; }, 3000));
    form->InstallDir = AddBackslash(form->TargetDir);
    form->CancelBtn->click();
    // The record of where an install went is never rewritten by an uninstall.
    EXPECT_EQ(ReadRadio("Install", "Directory"), "<missing>");
    EXPECT_EQ(ReadRadio("Basic", "StartUp"), "1");
    EXPECT_EQ(ReadRadio("Basic", "RCA"), "0");
    // The target "C:\TUNER\" already ends in a backslash and AddBackslash adds no second one, so
    // exactly one stands before the file name.
    EXPECT_EQ(ReadRadio("Basic", "Splash"), "C:\\TUNER\\SPLASH.BMP");
    EXPECT_TRUE(opener_.calls.empty());  // no AutoRun, nothing opened
    EXPECT_TRUE(form->Closed());
}

TEST(Delay, WaitsAtLeastTheTimeWhileEventsAreHandled) {
    bool fired = false;
    // Falls due well inside the 120 ms wait, and a Qt timer fires only while events are handled. A
    // plain sleep would meet the time check but leave fired false.
    QTimer::singleShot(20, [&] { fired = true; });
    QElapsedTimer t;
    t.start();
    Delay(120);
    EXPECT_GE(t.elapsed(), 120);
    EXPECT_TRUE(fired);
}

}  // namespace

namespace {

TEST(Gauge, FillsWithItsColourAsFarAsTheProgressGoesAndWritesThePercentage) {
    TGauge gauge(nullptr);
    gauge.resize(193, 26);
    gauge.SetForeColor(0xFFFF00);  // aqua
    gauge.SetMaxValue(4);
    gauge.SetProgress(2);
    // 2 of 4 is 50 percent, so about half of the 193 pixels are filled: x = 5 lies in the coloured
    // part and x = 185 in the white rest.
    EXPECT_EQ(gauge.PercentDone(), 50);
    const QImage image = gauge.grab().toImage();
    EXPECT_EQ(image.pixel(5, 3), qRgb(0, 255, 255));
    EXPECT_EQ(image.pixel(185, 3), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));  // its border

    gauge.SetProgress(9);  // held to the range
    EXPECT_EQ(gauge.Progress(), 4);
    // 4 - 10 would be -6, which is held to 0; AddProgress keeps to the same range as SetProgress.
    gauge.AddProgress(-10);
    EXPECT_EQ(gauge.Progress(), 0);
    // With a maximum of 0 there is nothing to divide by, and the percentage is defined as 0, so
    // the gauge is drawn empty and not full.
    gauge.SetMaxValue(0);  // a pass with no files
    EXPECT_EQ(gauge.PercentDone(), 0);
    EXPECT_EQ(gauge.grab().toImage().pixel(5, 3), qRgb(255, 255, 255));
}

}  // namespace
