/*
 * Checks which program and argument shell_command chooses, and that shell_open reaches an
 * installed opener. The command tests start nothing: the paths of wine and xdg-open are passed in,
 * so neither needs to be installed. Windows paths map into the wine prefix of a TempHome, which
 * must exist before shell_command is called. The opener test changes a process-wide pointer and
 * has to restore it.
 */
#include "platform/shellopen/shellopen.h"

#include <gtest/gtest.h>

#include <QDir>

#include "testsupport/temp_env.h"

namespace {

using platform::shellopen::shell_command;

const QString kWine = QStringLiteral("/usr/bin/wine");
const QString kXdgOpen = QStringLiteral("/usr/bin/xdg-open");

struct Case {
    const char* name;
    QString file;
    QString directory;  // "%C" stands for the native drive C:
    bool wine_installed;
    QString program;   // empty: no command
    QString argument;  // "%C" as above
};

// The prefix is known only at run time, so the table writes %C and this fills it in. The text is
// taken by value because replace changes it in place.
QString Expand(QString text, const testsupport::TempHome& home) {
    return text.replace(QStringLiteral("%C"), home.wine_prefix() + "/drive_c");
}

TEST(ShellCommand, PicksWineForWindowsProgramsAndTheDesktopHandlerForTheRest) {
    testsupport::TempHome home;
    // The installed program as the media wrote it, in another case than asked.
    ASSERT_TRUE(testsupport::write_file(home.wine_prefix() + "/drive_c/Tuner/tuner.exe", "MZ"));
    ASSERT_TRUE(testsupport::write_file(home.wine_prefix() + "/drive_c/Tuner/README.TXT", "hi"));

    const Case cases[] = {
        {"exe through wine", "TUNER.EXE", "C:\\TUNER\\", true, kWine, "%C/Tuner/tuner.exe"},
        {"exe without wine", "TUNER.EXE", "C:\\TUNER", false, kXdgOpen, "%C/Tuner/tuner.exe"},
        {"document", "readme.txt", "C:\\TUNER\\", true, kXdgOpen, "%C/Tuner/README.TXT"},
        {"absolute Windows path", "C:\\tuner\\TUNER.exe", "c:\\tuner", true, kWine,
         "%C/Tuner/tuner.exe"},
        {"native folder", "tuner.exe", "%C/Tuner", true, kWine, "%C/Tuner/tuner.exe"},
        {"missing file still opens", "NEW.COM", "C:\\TUNER\\", true, kWine, "%C/Tuner/NEW.COM"},
        {"web address", "http://example.com/a b", "C:\\TUNER\\", true, kXdgOpen,
         "http://example.com/a b"},
        {"empty name", "", "C:\\TUNER\\", true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto command = shell_command(c.file, Expand(c.directory, home),
                                           c.wine_installed ? kWine : QString(), kXdgOpen);
        // An empty program means no command, and the loop must move on before the checks that
        // dereference it.
        if (c.program.isEmpty()) {
            EXPECT_FALSE(command.has_value());
            continue;
        }
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->program, c.program);
        EXPECT_EQ(command->arguments, QStringList{Expand(c.argument, home)});
        // The rows spell this folder in several ways, with and without a trailing backslash, and
        // all must end up as the one on disk. The web address gets it too.
        EXPECT_EQ(command->working_directory, home.wine_prefix() + "/drive_c/Tuner");
    }
}

TEST(ShellCommand, NothingToStartWithoutXdgOpenUnlessWineRunsTheProgram) {
    testsupport::TempHome home;
    // Neither file exists in this home, so the choice rests on the name alone: a document needs
    // xdg-open, a program only wine.
    EXPECT_FALSE(shell_command("README.TXT", "C:\\", kWine, QString()).has_value());
    EXPECT_TRUE(shell_command("SETUP.EXE", "C:\\", kWine, QString()).has_value());
}

// A name with shell syntax stays one argument of a directly started program.
TEST(ShellCommand, ShellSyntaxInANameIsJustPartOfTheName) {
    testsupport::TempHome home;
    // The native folder and the name are joined unchanged, and the result must arrive as one
    // argument.
    const auto command = shell_command("a;rm -rf x $(id).txt", "/tmp", kWine, kXdgOpen);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->program, kXdgOpen);
    EXPECT_EQ(command->arguments, QStringList{"/tmp/a;rm -rf x $(id).txt"});
}

class Recorder : public platform::shellopen::ShellOpener {
  public:
    void open(QWidget*, const QString& file, const QString& directory) override {
        // Arguments are kept as received, which shows that shell_open leaves resolving paths to
        // the opener.
        calls.push_back({file, directory});
    }
    std::vector<std::pair<QString, QString>> calls;
};

TEST(ShellOpener, AnInstalledOpenerReceivesTheCallUntilRemoved) {
    Recorder recorder;
    platform::shellopen::set_shell_opener(&recorder);
    platform::shellopen::shell_open(nullptr, "TUNER.EXE", "C:\\TUNER\\");
    // Removed before the checks: a failing ASSERT returns at once and would leave the global
    // pointing at a destroyed recorder.
    platform::shellopen::set_shell_opener(nullptr);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].first, "TUNER.EXE");
    EXPECT_EQ(recorder.calls[0].second, "C:\\TUNER\\");
    EXPECT_NE(&platform::shellopen::shell_opener(), &recorder);
}

}  // namespace
