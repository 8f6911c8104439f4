// The installation step and the uninstall flow of a whole start, with every
// state the installation record can be in.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "encoder/app/encoder_app.h"
#include "encoder/app/installation.h"
#include "encoder/app/main_dialog.h"
#include "encoder/app/quick_setup_dialog.h"
#include "encoder/core/texts.h"
#include "platform/desktopentry/desktop_entry.h"
#include "platform/desktopentry/testing/desktop_peers.h"
#include "platform/prompter/testing/scripted_prompter.h"
#include "platform/settings/settings_store.h"
#include "testsupport/temp_env.h"

using namespace sornavi;
namespace de = platform::desktopentry;
using platform::MessageResult;

namespace {

// Answers the windows of a start as they come up, and notes which came:
// the quick setup (answered by `quick_setup`, cancelled when that is unset)
// and the main window (closed at once).
class WindowDriver : public QObject {
  public:
    // Called from the timer while the dialog runs its own event loop. It must close the dialog
    // itself: poll() handles a window only once, so one left open would block the start for good.
    std::function<void(QuickSetupDialog*)> quick_setup;
    QStringList shown;
    // Read before quick_setup runs, so it holds the folder the dialog offered and not one the test
    // typed in.
    QString preset;

    WindowDriver() {
        connect(&timer_, &QTimer::timeout, this, &WindowDriver::poll);
        // The windows are opened with exec(), which blocks the test body until they close. The
        // timer still fires inside that nested event loop, so the driver can act from there.
        timer_.start(5);
    }

    // Without a folder the field keeps its preset. The folder is captured by value because the
    // returned function is called long after this one has returned.
    static std::function<void(QuickSetupDialog*)> next_with(std::optional<QString> folder = {}) {
        return [folder](QuickSetupDialog* d) {
            if (folder) d->folder_field()->setText(*folder);
            d->next_button()->click();
        };
    }

  private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        // The timer may tick again before a handled window has closed, and last_ keeps it from
        // being answered twice.
        if (!w || w == last_) return;
        last_ = w;
        if (auto* setup = qobject_cast<QuickSetupDialog*>(w)) {
            shown << "quick setup";
            preset = setup->folder_field()->text();
            if (quick_setup)
                quick_setup(setup);
            else
                setup->cancel_button()->click();
        } else if (auto* main = qobject_cast<MainDialog*>(w)) {
            shown << "main window";
            // Ends exec() in EncoderApp::run(), which then returns 0 to the test.
            main->accept();
        }
    }

    QTimer timer_;
    // A QPointer turns null when its window is destroyed. With a plain pointer, a later dialog
    // built at the same stack address would pass for the old one and never be answered.
    QPointer<QWidget> last_;
};

// Runs fn in a forked child of this process (the flows that end the process
// end only the child); the child's exit code, or -1 when it did not exit.
int exit_code_in_child(const std::function<void()>& fn) {
    // Output still buffered here would be copied into the child and written a second time when the
    // child flushes its streams.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        fn();
        // Reached when fn returns, that is, when the flow did not end the process; 99 differs from
        // the 0 and 1 the tests expect. Without this exit the child would go on as a second test
        // run, and its destructors would clean up what the parent still uses.
        std::_Exit(99);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    // A command that replaces the child by exec keeps its process id, so the status collected here
    // is then that command's own.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test its own home, prompter and current folder, and keeps one start's results for the
// checks. A start blocks until its windows are closed, so it always needs a WindowDriver that
// outlives it.
class InstallFlow : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(elsewhere_.isValid());
        old_current_ = QDir::currentPath();
        // Started from a folder that holds no program: the copy must still be made.
        QDir::setCurrent(elsewhere_.path());
    }
    // Runs before elsewhere_ is destroyed, so the process is not left standing in a deleted
    // folder.
    void TearDown() override { QDir::setCurrent(old_current_); }

    // Spelled out here instead of being taken from InstallLayout, so that a changed preset there
    // makes the tests fail.
    QString preset() const { return home_.home() + "/.local/opt/Sornavi"; }

    // Puts any state into the record without an installation. The keys are the ones
    // write_install_record() uses.
    void record(const QString& version, const QString& build, const QString& path) {
        platform::SettingsStore store("Tessivane", "Sornavi");
        store.write_string("VERSION", version);
        store.write_string("BUILD", build);
        store.write_string("INSTALLPATH", path);
    }
    // Opens a store of its own, so it sees what was really stored and not what an application
    // object remembers. Index 2 is the folder.
    QStringList recorded() const {
        platform::SettingsStore store("Tessivane", "Sornavi");
        return {store.read_string("VERSION"), store.read_string("BUILD"),
                store.read_string("INSTALLPATH")};
    }

    // One whole start with the given command line; what came up, in order.
    QStringList start(const QString& command_line, WindowDriver& driver) {
        EncoderApp app(command_line);
        // A refused or cancelled start returns 0 as well; only the windows shown tell whether the
        // main window was reached.
        EXPECT_EQ(app.run(), 0);
        // Copied because the application object ends with this function.
        install_path_ = app.install_path();
        return driver.shown;
    }

    // A first start answered with NEXT > and the preset folder.
    void install() {
        WindowDriver driver;
        driver.quick_setup = WindowDriver::next_with();
        ASSERT_EQ(start("", driver), (QStringList{"quick setup", "main window"}));
    }

    // Must stay declared before layout_, which reads the environment as soon as it is constructed.
    testsupport::TempHome home_;
    platform::ScriptedPrompter prompter_;
    InstallLayout layout_ = InstallLayout::from_environment();
    QString install_path_;

  private:
    QTemporaryDir elsewhere_;
    QString old_current_;
};

TEST_F(InstallFlow, FirstStartInstallsWhereTheQuickSetupSaysThenOpensTheMainWindow) {
    WindowDriver driver;
    driver.quick_setup = WindowDriver::next_with();
    EXPECT_EQ(start("", driver), (QStringList{"quick setup", "main window"}));
    EXPECT_EQ(driver.preset, preset());
    EXPECT_TRUE(prompter_.messages().empty()) << prompter_.texts().join('|').toStdString();
    EXPECT_EQ(recorded(), (QStringList{"BETA", "0154", preset()}));
    EXPECT_EQ(install_path_, preset());

    // The running program itself, though it was started from another folder.
    const QString program = preset() + "/Sornavi";
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    // Compared inside EXPECT_TRUE so that a failure does not print two whole programs.
    EXPECT_TRUE(testsupport::read_file(program) ==
                testsupport::read_file(QCoreApplication::applicationFilePath()));
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/Sornavi"));
    // With the decoding module that lies beside it, so the copy decodes too.
    const QString module =
        QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + "/sornavi-decoding.so";
    // install_files() skips a missing module without a word, so its presence is required first;
    // otherwise the comparison below would prove nothing.
    ASSERT_TRUE(QFileInfo::exists(module));
    EXPECT_TRUE(testsupport::read_file(preset() + "/sornavi-decoding.so") ==
                testsupport::read_file(module));
    const QImage icon(preset() + "/Sornavi.png");
    // An image that cannot be loaded has no size, so this also shows that the icon was written as
    // a readable PNG.
    EXPECT_EQ(icon.size(), QSize(32, 32));

    for (const QString& entry :
         {layout_.program_entry(), layout_.uninstall_entry(), layout_.web_page_entry()}) {
        ASSERT_TRUE(QFileInfo::exists(entry)) << entry.toStdString();
        // The validator is a separate tool and is consulted only on systems that have it.
        if (de::have_desktop_file_validate()) {
            EXPECT_EQ(de::validate_desktop_file(entry), "") << entry.toStdString();
        }
    }
    const auto main = de::parse_entry(testsupport::read_file(layout_.program_entry()));
    ASSERT_TRUE(main);
    EXPECT_EQ(main->name, "Sornavi BETA");
    EXPECT_EQ(main->exec, QStringList{program});
    EXPECT_EQ(main->icon, preset() + "/Sornavi.png");
    const auto uninstall = de::parse_entry(testsupport::read_file(layout_.uninstall_entry()));
    ASSERT_TRUE(uninstall);
    EXPECT_EQ(uninstall->name, "Uninstall");
    EXPECT_EQ(uninstall->exec, (QStringList{program, "UNINSTALL"}));
    // install_files() reuses one ShortcutSpec for both entries and only replaces its flags. The
    // icon and description are still set in it, and these two checks show that they do not leak
    // into the Uninstall entry.
    EXPECT_EQ(uninstall->icon, "");
    EXPECT_EQ(uninstall->comment, "");
    const auto web = de::parse_entry(testsupport::read_file(layout_.web_page_entry()));
    ASSERT_TRUE(web);
    EXPECT_EQ(web->type, de::EntryType::Link);
    EXPECT_EQ(web->name, "Sornavi Web Page");
    EXPECT_EQ(web->url, kWebPageAddress);
    EXPECT_TRUE(QFileInfo::exists(layout_.menu_file()));
    EXPECT_TRUE(QFileInfo::exists(layout_.directory_entry()));
}

TEST(InstallRecord, EachStateAsksWhatItShould) {
    // "PRESET" and "OLD" stand for the preset folder and the folder recorded before.
    struct Case {
        const char* name;
        // Measured against BETA and 0154. The version's case counts, so "beta" with build 0154 is
        // another version, while an empty version means nothing is recorded, whatever the build
        // says.
        QString version, build;
        // Unset where no question is expected. Where the user keeps the other installation, the
        // notice that follows has only an OK button and gets no scripted answer.
        std::optional<MessageResult> answer;
        QStringList texts;  // every message box, in order
        QStringList shown;
        QStringList record_after;
    } cases[] = {
        {"this build", "BETA", "0154", {}, {}, {"main window"}, {"BETA", "0154", "OLD"}},
        {"another build, overwrite",
         "BETA",
         "0153",
         MessageResult::Ok,
         {kAnotherBuild},
         {"quick setup", "main window"},
         {"BETA", "0154", "PRESET"}},
        {"another build, keep",
         "BETA",
         "0153",
         MessageResult::Cancel,
         {kAnotherBuild, kRunProperExe},
         {},
         {"BETA", "0153", "OLD"}},
        {"another version, install",
         "beta",
         "0154",
         MessageResult::Ok,
         {kAnotherVersion},
         {"quick setup", "main window"},
         {"BETA", "0154", "PRESET"}},
        {"another version, keep",
         "beta",
         "0154",
         MessageResult::Cancel,
         {kAnotherVersion, kRunProperExe},
         {},
         {"beta", "0154", "OLD"}},
        {"another version word",
         "ALPHA",
         "0154",
         MessageResult::Cancel,
         {kAnotherVersion, kRunProperExe},
         {},
         {"ALPHA", "0154", "OLD"}},
        {"uninstalled",
         "",
         "0154",
         {},
         {},
         {"quick setup", "main window"},
         {"BETA", "0154", "PRESET"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so neither record nor files carry over from the one before.
        testsupport::TempHome home;
        const QString preset = home.home() + "/.local/opt/Sornavi";
        const QString old = home.path("old/Sornavi");
        platform::ScriptedPrompter prompter;
        if (c.answer) prompter.answer(*c.answer);
        {
            // The block closes this store before the start opens its own.
            platform::SettingsStore store("Tessivane", "Sornavi");
            store.write_string("VERSION", c.version);
            store.write_string("BUILD", c.build);
            store.write_string("INSTALLPATH", old);
        }
        WindowDriver driver;
        driver.quick_setup = WindowDriver::next_with();
        EncoderApp app("");
        EXPECT_EQ(app.run(), 0);
        EXPECT_EQ(driver.shown, c.shown);
        EXPECT_EQ(prompter.texts(), c.texts);
        for (const auto& box : prompter.messages()) {
            EXPECT_EQ(box.caption, "Sornavi");
            EXPECT_EQ(box.icon, platform::MessageIcon::Exclamation);
            EXPECT_EQ(box.buttons, box.text == kRunProperExe ? platform::MessageButtons::Ok
                                                             : platform::MessageButtons::OkCancel);
        }
        QStringList expected = c.record_after;
        // Works on a copy, so the table keeps its placeholders. For "this build" the expected
        // record becomes BETA, 0154 and the old folder.
        expected.replaceInStrings("PRESET", preset).replaceInStrings("OLD", old);
        platform::SettingsStore store("Tessivane", "Sornavi");
        EXPECT_EQ((QStringList{store.read_string("VERSION"), store.read_string("BUILD"),
                               store.read_string("INSTALLPATH")}),
                  expected);
        // A refused start ends before install_path() is set, so there is nothing to compare then.
        if (c.shown.contains("main window")) {
            EXPECT_EQ(app.install_path(), expected[2]);
        }
        // Files are copied only after an accepted quick setup. In the "this build" case the
        // recorded folder holds no program, yet nothing is installed, because a matching record is
        // not checked against the disk.
        EXPECT_EQ(QFileInfo::exists(preset + "/Sornavi"), c.shown.contains("quick setup"));
    }
}

TEST_F(InstallFlow, CancelledQuickSetupSaysGoodbyeAndInstallsNothing) {
    WindowDriver driver;  // cancels the quick setup
    // The installation step comes before the uninstall flow, so a cancelled setup ends the start
    // and the uninstall question is never asked.
    EXPECT_EQ(start("UNINSTALL", driver), QStringList{"quick setup"});
    EXPECT_EQ(prompter_.texts(), QStringList{kMustInstall});
    EXPECT_EQ(prompter_.messages()[0].buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(recorded(), (QStringList{"", "", ""}));
    EXPECT_FALSE(QFileInfo::exists(preset()));
    EXPECT_FALSE(QFileInfo::exists(layout_.menu_folder()));
}

TEST_F(InstallFlow, ARelativeFolderIsRecordedAsTheFolderItNamedThen) {
    WindowDriver driver;
    // The folder "apps" does not exist. The path is made absolute and cleaned as text, so
    // "apps/.." drops out and the current folder's "Sornavi" remains.
    driver.quick_setup = WindowDriver::next_with("apps/../Sornavi");
    EXPECT_EQ(start("", driver), (QStringList{"quick setup", "main window"}));
    const QString folder = QDir::currentPath() + "/Sornavi";
    EXPECT_EQ(recorded()[2], folder);
    EXPECT_TRUE(QFileInfo(folder + "/Sornavi").isExecutable());
    const auto main = de::parse_entry(testsupport::read_file(layout_.program_entry()));
    ASSERT_TRUE(main);
    EXPECT_EQ(main->exec, QStringList{folder + "/Sornavi"});
}

TEST_F(InstallFlow, OnlyTheLastLevelOfATypedFolderIsCreated) {
    WindowDriver driver;
    const QString deep = home_.path("no/such/parents/Sornavi");
    driver.quick_setup = WindowDriver::next_with(deep);
    EXPECT_EQ(start("", driver), (QStringList{"quick setup", "main window"}));
    // mkdir() makes one level and fails when the parents are missing, so not even the first of
    // them appears.
    EXPECT_FALSE(QFileInfo::exists(home_.path("no")));
    // The record is written before the files are installed, so it names the folder although
    // nothing could be put there.
    EXPECT_EQ(recorded()[2], deep);
    // Nothing reports the failed copy; the entries are there all the same.
    EXPECT_TRUE(prompter_.messages().empty());
    EXPECT_TRUE(QFileInfo::exists(layout_.program_entry()));
}

TEST_F(InstallFlow, AWebPageEntryThatCannotBeWrittenIsReported) {
    // A folder at the entry's own path makes writing the file fail, while the menu folder around
    // it stays usable.
    ASSERT_TRUE(QDir().mkpath(layout_.web_page_entry()));  // a folder in its place
    install();
    EXPECT_EQ(prompter_.texts(), QStringList{"Couldn't save URL link!"});
    // The other two entries are written before the web page entry, and its failure only brings up
    // the message.
    EXPECT_TRUE(QFileInfo::exists(layout_.program_entry()));
    EXPECT_TRUE(QFileInfo::exists(layout_.uninstall_entry()));
}

// What a desktop runs for the Uninstall entry is the installed program with
// the one argument UNINSTALL, which a start takes for the uninstall flow.
TEST_F(InstallFlow, TheUninstallEntryStartsTheInstalledProgramWithUninstall) {
    install();
    const QString program = preset() + "/Sornavi";
    if (de::have_gio()) {
        // The installed program is a copy of this test program. A small program that notes its
        // arguments takes its place, so that launching the entry shows what was passed.
        ASSERT_TRUE(QFile::remove(program));
        ASSERT_TRUE(de::write_recording_program(program));
        const auto args = de::launch_and_record(layout_.uninstall_entry(), preset(), program);
        ASSERT_TRUE(args) << "gio launch did not start the installed program";
        EXPECT_EQ(*args, QStringList{"UNINSTALL"});
    }
    const auto entry = de::parse_entry(testsupport::read_file(layout_.uninstall_entry()));
    ASSERT_TRUE(entry);
    std::vector<QByteArray> bytes;
    // The byte arrays own the text that argv points into, so they are all collected before the
    // first pointer is taken and must outlive the call below.
    for (const QString& arg : entry->exec) bytes.push_back(arg.toLocal8Bit());
    std::vector<const char*> argv;
    for (const QByteArray& b : bytes) argv.push_back(b.constData());
    // The first element, the program, is skipped, so the entry's two elements give exactly
    // "UNINSTALL", which is what wants_uninstall() compares with.
    const QString command_line = EncoderApp::command_line_from(int(argv.size()), argv.data());

    // Kept at the first question: the main window opens and nothing is removed.
    prompter_.answer(MessageResult::Cancel);
    WindowDriver driver;
    EXPECT_EQ(start(command_line, driver), QStringList{"main window"});
    EXPECT_EQ(prompter_.texts(), (QStringList{kReallyUninstall}));
    EXPECT_EQ(prompter_.messages().back().buttons, platform::MessageButtons::OkCancel);
    // The version is emptied only after the first question is agreed to, so the record is still
    // complete.
    EXPECT_EQ(recorded(), (QStringList{"BETA", "0154", preset()}));
    EXPECT_TRUE(QFileInfo::exists(layout_.uninstall_entry()));
}

TEST_F(InstallFlow, UninstallOnAFreshMachineInstallsFirst) {
    // The answer has to be Cancel: this start runs in the test's own process, and agreeing would
    // end it.
    prompter_.answer(MessageResult::Cancel);
    WindowDriver driver;
    driver.quick_setup = WindowDriver::next_with();
    EXPECT_EQ(start("UNINSTALL", driver), (QStringList{"quick setup", "main window"}));
    EXPECT_EQ(prompter_.texts(), (QStringList{kReallyUninstall}));
}

// Adds starts that go through with the uninstall. They end their process, so each runs in a forked
// child, and the tests judge it by its exit code, the files it leaves and the questions it logged.
class UninstallFlow : public InstallFlow {
  protected:
    // Runs a start with UNINSTALL in a child with the two answers; the exit
    // code, and the questions the child asked in `asked`.
    int uninstall(MessageResult first, MessageResult second) {
        // What the child changes in memory never reaches the parent, so the questions are handed
        // over in a file.
        const QString log = home_.path("asked");
        // The child uses up its own copy of the answers, and the parent's stay queued. The loops
        // below can call this repeatedly because they give the same pair each time.
        prompter_.answer(first);
        prompter_.answer(second);
        prompter_.on_message([log](const platform::MessageRequest& r) {
            QFile file(log);
            // Opened and closed for each question, so the text is on file before the process ends
            // without running destructors. The zero byte marks the end of a question.
            if (file.open(QIODevice::Append)) file.write(r.text.toUtf8() + '\0');
        });
        const int code = exit_code_in_child([] {
            EncoderApp app("UNINSTALL");
            app.run();
        });
        asked.clear();
        const QList<QByteArray> parts = testsupport::read_file(log).split('\0');
        // Each question ends with a zero byte, so the last part is always an empty rest: two
        // questions give three parts, and an empty log gives one part and no question.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) asked << QString::fromUtf8(parts[i]);
        return code;
    }

    // Holds for either answer to the second question, since the menu entries are removed before it
    // is asked.
    void expect_menu_gone() {
        for (const QString& path :
             {layout_.program_entry(), layout_.uninstall_entry(), layout_.web_page_entry(),
              layout_.menu_folder(), layout_.menu_file(), layout_.directory_entry()})
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }

    QStringList asked;
};

TEST_F(UninstallFlow, KeepingTheFolderEndsWithOneAndTheNextStartInstallsAgain) {
    install();
    EXPECT_EQ(uninstall(MessageResult::Ok, MessageResult::Cancel), 1);
    EXPECT_EQ(asked, (QStringList{kReallyUninstall, "Remove install path: " + preset() + "?"}));
    // Only the version is emptied. That alone makes the next start treat the program as not
    // installed; build and folder stay as they were.
    EXPECT_EQ(recorded(), (QStringList{"", "0154", preset()}));
    expect_menu_gone();
    EXPECT_TRUE(QFileInfo(preset() + "/Sornavi").isExecutable());

    // The next start asks nothing before the quick setup.
    prompter_.on_message({});
    // Compared as a difference, so the check does not depend on what the prompter has noted
    // before. The child's questions are not in the parent's list.
    const auto before = prompter_.messages().size();
    WindowDriver driver;
    driver.quick_setup = WindowDriver::next_with();
    EXPECT_EQ(start("", driver), (QStringList{"quick setup", "main window"}));
    EXPECT_EQ(prompter_.messages().size(), before);
    EXPECT_EQ(recorded(), (QStringList{"BETA", "0154", preset()}));
}

// The folder goes whole only when it holds nothing but what the install
// wrote; a user's files in it stay, and only ours go.
TEST_F(UninstallFlow, RemovingTheFolderHandsItToRmAndEndsWithZero) {
    for (const QString& user_file : {QString(), QString("deep/er/file")}) {
        SCOPED_TRACE(user_file.toStdString());
        install();
        ASSERT_TRUE(QFileInfo(preset() + "/Sornavi").isExecutable());
        if (!user_file.isEmpty()) {
            ASSERT_TRUE(testsupport::write_file(preset() + "/" + user_file, "x"));
        }
        // The 0 is the exit status of the removal command that took over the child; the flow
        // itself can only end with 1.
        EXPECT_EQ(uninstall(MessageResult::Ok, MessageResult::Ok), 0);
        EXPECT_EQ(asked.size(), 2);
        EXPECT_EQ(QFileInfo::exists(preset()), !user_file.isEmpty());
        if (!user_file.isEmpty()) {
            // The program, its icon and the decoding module are gone, and only the top of the
            // user's own tree is left.
            EXPECT_EQ(QDir(preset()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                      QStringList{"deep"});
            EXPECT_EQ(testsupport::read_file(preset() + "/" + user_file), "x");
        }
        EXPECT_TRUE(QFileInfo::exists(home_.home() + "/.local/opt"));
        // The emptied version also lets the next round's install() reach the quick setup without
        // being asked about another build.
        EXPECT_EQ(recorded(), (QStringList{"", "0154", preset()}));
        expect_menu_gone();
        // The log is opened for appending, so without this the next round would count four
        // questions instead of two.
        QFile::remove(home_.path("asked"));
    }
}

TEST_F(UninstallFlow, ARemovalThatCannotRunOrMayNotRunEndsWithOne) {
    struct Case {
        const char* name;
        // The other paths are refused before any command is started, and both ways end with 1. The
        // relative one is refused although a folder of that name exists in the current folder by
        // then.
        QString recorded_path;  // empty: the folder installed
        bool empty_path;
    } cases[] = {
        {"rm cannot be started", "", true},
        {"the home folder", home_.home(), false},
        {"the root", "/", false},
        {"a relative folder", "Sornavi", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install();
        // Lives for one round, so the changed PATH does not reach the next case.
        testsupport::ScopedEnv env;
        // No rm can be found in this folder, so the exec call fails and returns, and the flow goes
        // on to its own exit.
        if (c.empty_path) env.set("PATH", home_.path("empty bin"));
        const QString kept = c.recorded_path.isEmpty() ? preset() : c.recorded_path;
        // Version and build must match this program. Only then does the start take the folder from
        // the record, without a quick setup that would replace it.
        record("BETA", "0154", kept);
        // The file whose survival shows that nothing was removed. The test puts none into the
        // root, so there the installed program serves instead.
        const QString marker = kept == "/" ? preset() + "/Sornavi" : kept + "/marker";
        if (kept != "/") {
            ASSERT_TRUE(testsupport::write_file(marker, "x"));
        }
        EXPECT_EQ(uninstall(MessageResult::Ok, MessageResult::Ok), 1);
        EXPECT_EQ(asked.size(), 2);
        EXPECT_TRUE(QFileInfo::exists(marker));
        // A refused or failed removal does not bring the menu back; it was already gone when the
        // second question came.
        expect_menu_gone();
        QFile::remove(home_.path("asked"));
    }
}

}  // namespace
