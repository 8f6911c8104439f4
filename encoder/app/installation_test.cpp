/*
 * Runs the installation functions on real files in a temporary home and checks what is on disk
 * afterwards. Desktop entries are read back through the parser and, where the validator is
 * present, checked by it as well. A layout is made after the temporary home, since it takes its
 * paths from the environment. The removal test starts the command from removal_command as a child
 * process, because exec_removal_command would replace the test itself.
 */
#include "encoder/app/installation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "platform/desktopentry/desktop_entry.h"
#include "platform/desktopentry/testing/desktop_peers.h"
#include "platform/desktopentry/xdg_menu.h"
#include "testsupport/temp_env.h"

using namespace sornavi;
namespace de = platform::desktopentry;

namespace {
// A failed parse is recorded with the path and the parser's message, but the empty result is still
// returned. Callers need their own ASSERT_TRUE before they look into the entry.
std::optional<de::DesktopEntry> read_entry(const QString& path) {
    QString error;
    auto entry = de::parse_entry(testsupport::read_file(path), &error);
    EXPECT_TRUE(entry) << path.toStdString() << ": " << error.toStdString();
    return entry;
}

// Without the validator this checks nothing and the test goes on. An empty string from it means no
// complaint.
void expect_valid(const QString& path) {
    if (!de::have_desktop_file_validate()) return;
    EXPECT_EQ(de::validate_desktop_file(path), "") << path.toStdString();
}
}  // namespace

// The rows spell out the current version word and build number, so a change of either needs new
// rows. Builds are compared as text: "154" is another build than "0154", and so is "0154 " with a
// blank at its end.
TEST(Installation, RecordStatesCompareExactlyAndCaseSensitively) {
    struct Case {
        QString version, build;
        RecordState state;
    } cases[] = {
        {"", "", RecordState::NotRecorded},           {"", "0154", RecordState::NotRecorded},
        {"BETA", "0154", RecordState::ThisBuild},     {"BETA", "0153", RecordState::OtherBuild},
        {"BETA", "", RecordState::OtherBuild},        {"BETA", "154", RecordState::OtherBuild},
        {"BETA", "0154 ", RecordState::OtherBuild},   {"beta", "0154", RecordState::OtherVersion},
        {"Beta", "0154", RecordState::OtherVersion},  {"BETA ", "0154", RecordState::OtherVersion},
        {" BETA", "0154", RecordState::OtherVersion}, {"1.0", "0154", RecordState::OtherVersion},
    };
    for (const auto& c : cases)
        EXPECT_EQ(record_state(c.version, c.build), c.state)
            << '"' << c.version.toStdString() << "\" \"" << c.build.toStdString() << '"';
}

TEST(Installation, LayoutFollowsTheEnvironment) {
    testsupport::TempHome home;
    InstallLayout layout = InstallLayout::from_environment();
    EXPECT_EQ(layout.preset_install_path(), home.home() + "/.local/opt/Sornavi");
    EXPECT_EQ(layout.menu_folder(), home.data_home() + "/applications/Sornavi");
    EXPECT_EQ(layout.program_entry(),
              home.data_home() + "/applications/Sornavi/Sornavi BETA.desktop");
    EXPECT_EQ(layout.uninstall_entry(),
              home.data_home() + "/applications/Sornavi/Uninstall.desktop");
    EXPECT_EQ(layout.web_page_entry(),
              home.data_home() + "/applications/Sornavi/Sornavi Web Page.desktop");
    EXPECT_EQ(layout.menu_file(),
              home.config_home() + "/menus/applications-merged/tessivane-sornavi.menu");
    EXPECT_EQ(layout.directory_entry(),
              home.data_home() + "/desktop-directories/tessivane-sornavi.directory");
    // These functions only join strings, so the folder need not exist.
    EXPECT_EQ(InstallLayout::program_file("/opt/x"), "/opt/x/Sornavi");
    EXPECT_EQ(InstallLayout::icon_file("/opt/x"), "/opt/x/Sornavi.png");

    // Unset or relative XDG folders fall back to the home's defaults.
    testsupport::ScopedEnv env;
    env.unset("XDG_DATA_HOME");
    env.set("XDG_CONFIG_HOME", "relative/config");
    // The layout has to be made again, because the first one keeps the folders it read before the
    // variables changed.
    layout = InstallLayout::from_environment();
    EXPECT_EQ(layout.menu_folder(), home.home() + "/.local/share/applications/Sornavi");
    EXPECT_EQ(layout.menu_file(),
              home.home() + "/.config/menus/applications-merged/tessivane-sornavi.menu");
}

// Whatever the folder is called, the entries say exactly it and nothing more.
TEST(Installation, ShellShortcutsCarryTheirFieldsByFlags) {
    testsupport::TempHome home;
    const QString folder = home.path("menu");
    // Flags add up: 5 is description and icon (1 + 4), 2 is arguments alone, 7 is all three. The
    // first row passes "UNINSTALL" without the arguments flag, so its command must hold the target
    // alone.
    struct Case {
        QString target;
        std::uint32_t flags;
        QString arguments;
        // The command as read back from the file, one element per argument. An empty list means
        // that the call must fail.
        QStringList exec;
        QString comment, icon;
    } cases[] = {
        {"/opt/Sornavi/Sornavi",
         5,
         "UNINSTALL",
         {"/opt/Sornavi/Sornavi"},
         "Say \"hi\"",
         "/opt/Sornavi/Sornavi.png"},
        {"/opt/Sornavi/Sornavi", 2, "UNINSTALL", {"/opt/Sornavi/Sornavi", "UNINSTALL"}, "", ""},
        {"/home/u/My Apps/100% \"it's\" $HOME `x` \\n/Sornavi",
         7,
         "UNINSTALL",
         {"/home/u/My Apps/100% \"it's\" $HOME `x` \\n/Sornavi", "UNINSTALL"},
         "Say \"hi\"",
         "/home/u/My Apps/100% \"it's\" $HOME `x` \\n/Sornavi.png"},
        {"/opt/S/Sornavi", 2, "a \"b c\" d", {"/opt/S/Sornavi", "a", "b c", "d"}, "", ""},
        {"/opt/S/Sornavi\nName=Evil", 2, "", {"/opt/S/Sornavi\nName=Evil"}, "", ""},
        {"/opt/S/Sornavi\x01", 2, "", {}, "", ""},  // no command can carry it: no entry
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // A file of its own for each case, so the check that a failed call leaves nothing behind
        // cannot trip over an earlier entry.
        const QString path = folder + QString("/Entry %1.desktop").arg(++n);
        ShortcutSpec spec;
        spec.target = c.target;
        spec.flags = c.flags;
        // The fields are filled in every case, whatever the flags. An empty comment, icon or path
        // in the entry thus shows that the flag decided, not a missing value.
        spec.description = "Say \"hi\"";
        spec.arguments = c.arguments;
        spec.icon_path = c.target + ".png";
        spec.working_directory = "/tmp";
        spec.show_command = 1;
        spec.hot_key = 0x0653;
        const bool written = create_shell_shortcut(path, spec);
        EXPECT_EQ(written, !c.exec.isEmpty());
        if (!written) {
            EXPECT_FALSE(QFileInfo::exists(path));
            continue;
        }
        expect_valid(path);
        const auto entry = read_entry(path);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->type, de::EntryType::Application);
        // For the target with a line feed this also shows that "Name=Evil" stayed inside the
        // command and did not become a line of its own.
        EXPECT_EQ(entry->name, QString("Entry %1").arg(n));
        EXPECT_EQ(entry->exec, c.exec);
        EXPECT_EQ(entry->comment, c.comment);
        EXPECT_EQ(entry->icon, c.icon);
        EXPECT_EQ(entry->path, "");  // working directory: flag 8 not set
    }
}

TEST(Installation, WebShortcutIsALinkEntryOrAFailure) {
    testsupport::TempHome home;
    const QString path = home.path("menu/Sornavi Web Page.desktop");
    ASSERT_TRUE(create_web_shortcut(path, kWebPageAddress));
    expect_valid(path);
    const auto entry = read_entry(path);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->type, de::EntryType::Link);
    // Taken from the file name with ".desktop" cut off; the call is given no other name.
    EXPECT_EQ(entry->name, "Sornavi Web Page");
    EXPECT_EQ(entry->url, kWebPageAddress);

    // A folder in the way of the file, or a file in the way of the folder.
    ASSERT_TRUE(QDir().mkpath(home.path("menu/Blocked.desktop")));
    EXPECT_FALSE(create_web_shortcut(home.path("menu/Blocked.desktop"), kWebPageAddress));
    ASSERT_TRUE(testsupport::write_file(home.path("file"), "x"));
    EXPECT_FALSE(create_web_shortcut(home.path("file/Sornavi Web Page.desktop"), kWebPageAddress));
}

// Goes through one life of the submenu: created, removed while a foreign file is in the folder,
// removed again once that file is gone, and once more with nothing left. create_menu_folder writes
// the folder and the two submenu files but none of the three entries, so the test puts those there
// by hand.
TEST(Installation, MenuFolderIsASubmenuOfTheThreeEntriesAndGoesWhenEmpty) {
    testsupport::TempHome home;
    const InstallLayout layout = InstallLayout::from_environment();
    ASSERT_TRUE(create_menu_folder(layout));
    EXPECT_TRUE(QFileInfo(layout.menu_folder()).isDir());
    expect_valid(layout.directory_entry());
    const auto title = read_entry(layout.directory_entry());
    ASSERT_TRUE(title);
    EXPECT_EQ(title->type, de::EntryType::Directory);
    EXPECT_EQ(title->name, "Sornavi");
    const auto menu = de::parse_submenu(testsupport::read_file(layout.menu_file()));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->name, "Sornavi");
    // The menu names the directory file without its folder.
    EXPECT_EQ(menu->directory_file, QFileInfo(layout.directory_entry()).fileName());
    // Desktop file ids: the path below applications/ with '/' as '-'.
    QStringList ids;
    // The expected ids come from the entries' real paths, not from the list the code uses, so a
    // folder or file name that drifts apart from its id is noticed. "Sornavi/Uninstall.desktop"
    // becomes "Sornavi-Uninstall.desktop". The order counts too: program, uninstall, web page.
    for (const QString& entry :
         {layout.program_entry(), layout.uninstall_entry(), layout.web_page_entry()})
        ids << QDir(home.data_home() + "/applications").relativeFilePath(entry).replace('/', '-');
    EXPECT_EQ(menu->filenames, ids);

    // Something of the user's in the folder keeps it, and its submenu.
    for (const QString& entry :
         {layout.program_entry(), layout.uninstall_entry(), layout.web_page_entry()})
        ASSERT_TRUE(testsupport::write_file(entry, "[Desktop Entry]\n"));
    const QString own = layout.menu_folder() + "/Mine.desktop";
    ASSERT_TRUE(testsupport::write_file(own, "[Desktop Entry]\n"));
    remove_menu_entries(layout);
    for (const QString& entry :
         {layout.program_entry(), layout.uninstall_entry(), layout.web_page_entry()})
        EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_TRUE(QFileInfo::exists(own));
    // The foreign file makes rmdir fail, and remove_menu_entries returns before it reaches these
    // two files.
    EXPECT_TRUE(QFileInfo::exists(layout.menu_file()));
    EXPECT_TRUE(QFileInfo::exists(layout.directory_entry()));

    // The three entries are already gone, so this leaves an empty folder, which the next call can
    // remove together with the submenu files.
    ASSERT_TRUE(QFile::remove(own));
    remove_menu_entries(layout);
    EXPECT_FALSE(QFileInfo::exists(layout.menu_folder()));
    EXPECT_FALSE(QFileInfo::exists(layout.menu_file()));
    EXPECT_FALSE(QFileInfo::exists(layout.directory_entry()));
    remove_menu_entries(layout);  // nothing left: nothing happens
}

TEST(Installation, ProgramCopyReplacesTheTargetAndKeepsItRunnable) {
    testsupport::TempHome home;
    const QString source = home.path("build/Sornavi");
    const QString target = home.path("opt/Sornavi");
    ASSERT_TRUE(testsupport::write_file(source, "#!/bin/sh\nexit 0\n"));
    // The execute permission is set on the source alone; the check on the target below shows that
    // the copy carries it over.
    ASSERT_TRUE(
        QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Longer than the new content, so writing over the old file without cutting it would leave a
    // tail that the comparison finds.
    ASSERT_TRUE(testsupport::write_file(target, "an older build, longer than the new one"));
    ASSERT_TRUE(copy_program(source, target));
    EXPECT_EQ(testsupport::read_file(target), "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(QFileInfo(target).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(target + ".part"));

    // The copy fails before the rename, so the target from the step above must still be whole.
    EXPECT_FALSE(copy_program(home.path("missing"), target));
    EXPECT_EQ(testsupport::read_file(target), "#!/bin/sh\nexit 0\n");
    // The temporary copy cannot be created in a missing folder, and copy_program does not make
    // one.
    EXPECT_FALSE(copy_program(source, home.path("no such folder/Sornavi")));
}

TEST(Installation, RemovalRefusesFoldersWhoseLossWouldBeADisaster) {
    testsupport::TempHome home;
    const QString h = home.home();
    ASSERT_TRUE(QDir().mkpath(h + "/.local/opt/Sornavi"));
    // The text of these two paths says nothing of the home or the root. They are refused through
    // the canonical form alone.
    ASSERT_TRUE(QFile::link(h, home.path("link to home")));
    ASSERT_TRUE(QFile::link("/", home.path("link to root")));
    // "/.." and "//" clean to the root and h + "/.local/.." to the home, so they are refused by
    // their text. "not there yet" has no canonical form and is judged by its cleaned path, which
    // lies below the home and is allowed.
    struct Case {
        QString folder;
        bool refused;
    } cases[] = {
        {"", true},
        {"Sornavi", true},
        {"./Sornavi", true},
        {"/", true},
        {"//", true},
        {"/..", true},
        {h, true},
        {h + "/", true},
        {h + "/.local/..", true},
        {QFileInfo(h).absolutePath(), true},  // holds the home folder
        {home.path("link to home"), true},
        {home.path("link to root"), true},
        {h + "/.local/opt/Sornavi", false},
        {h + "/not there yet", false},
        {home.path("elsewhere/Sornavi"), false},
        {h + "x", false},  // a sibling that only starts like the home folder
    };
    // Compares whether a folder is refused, not the reason given.
    for (const auto& c : cases)
        EXPECT_EQ(removal_refusal(c.folder, h).has_value(), c.refused) << c.folder.toStdString();
    // removal_refusal would turn this relative path down; here only the shape of the command
    // counts. The folder does not exist, so the whole-folder form is chosen, and the name stays
    // one element behind "--", blank and dash included.
    EXPECT_EQ(removal_command("-rf /x"), (QStringList{"rm", "-r", "-f", "--", "-rf /x"}));
}

// The removal command run for real: a folder of ours alone goes whole; a
// folder with anything of the user's keeps that and loses only our files; no
// link is followed.
TEST(Installation, RemovalTakesTheFolderOnlyWhenItHoldsNothingButOurFiles) {
    // One folder before and after the command. When folder_gone is set the test stops at that, and
    // left is not looked at.
    struct Case {
        const char* name;
        QStringList files;    // in the folder
        QStringList links;    // in the folder, to the outside file
        bool folder_is_link;  // the recorded folder is a link to a folder
        bool folder_gone;
        QStringList left;  // in the folder afterwards
    };
    // "a link of our name" is the row to watch: the link rules out the whole-folder command, rm
    // then takes the link and the icon by name, and the folder stays although nothing is left in
    // it. The "empty" row has nothing foreign, so that folder goes.
    const std::vector<Case> cases = {
        {"ours only", {"Sornavi", "Sornavi.png"}, {}, false, true, {}},
        {"ours and a leftover copy",
         {"Sornavi", "Sornavi.png", "Sornavi.part"},
         {},
         false,
         true,
         {}},
        {"ours with the decoding module and its leftover copy",
         {"Sornavi", "Sornavi.png", "sornavi-decoding.so", "sornavi-decoding.so.part"},
         {},
         false,
         true,
         {}},
        {"empty", {}, {}, false, true, {}},
        {"a user's file", {"Sornavi", "Sornavi.png", "song.mp3"}, {}, false, false, {"song.mp3"}},
        {"a user's hidden file", {"Sornavi", ".notes"}, {}, false, false, {".notes"}},
        {"a user's folder", {"Sornavi", "Albums/a.mp3"}, {}, false, false, {"Albums"}},
        {"a link out", {"Sornavi"}, {"elsewhere"}, false, false, {"elsewhere"}},
        {"a link of our name", {"Sornavi.png"}, {"Sornavi"}, false, false, {}},
        {"the folder is a link", {"Sornavi", "mine.txt"}, {}, true, false, {"mine.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so what one case leaves behind cannot change the next.
        testsupport::TempHome home;
        const QString outside = home.path("outside/keep.txt");
        ASSERT_TRUE(testsupport::write_file(outside, "the user's"));
        // In the link case the files lie in "real" and "Music" is made a link to it below;
        // otherwise "Music" is the folder itself.
        const QString real = home.path(c.folder_is_link ? "real" : "Music");
        ASSERT_TRUE(QDir().mkpath(real));
        for (const QString& f : c.files) ASSERT_TRUE(testsupport::write_file(real + "/" + f, "x"));
        for (const QString& l : c.links) ASSERT_TRUE(QFile::link(outside, real + "/" + l));
        const QString folder = home.path("Music");
        if (c.folder_is_link) {
            ASSERT_TRUE(QFile::link(real, folder));
        }

        // Built after the files and links are in place, because removal_command chooses by what it
        // finds in the folder.
        const QStringList command = removal_command(folder);
        // Exit code 0 is expected even though most cases lack some of the names; -f makes a
        // missing file no error.
        ASSERT_EQ(QProcess::execute(command[0], command.mid(1)), 0)
            << command.join(' ').toStdString();

        // Where the folder held a link to this file, the link may be gone but what it leads to
        // must not be.
        EXPECT_EQ(testsupport::read_file(outside), "the user's");
        EXPECT_EQ(QFileInfo::exists(real), !c.folder_gone);
        if (c.folder_gone) continue;
        // Hidden and System are needed here as well, or a surviving ".notes" would not show up and
        // the comparison would fail.
        QStringList left = QDir(real).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                QDir::NoDotAndDotDot);
        QStringList expected = c.left;
        expected.sort();
        EXPECT_EQ(left, expected);
        if (c.folder_is_link) {
            // The single files were removed through the link, which itself stays, as does the
            // folder it leads to.
            EXPECT_TRUE(QFileInfo(folder).isSymLink());
        }
    }
}
