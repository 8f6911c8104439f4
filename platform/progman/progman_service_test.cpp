/*
 * Runs the service against a temporary home: command strings go in through execute, and the files
 * they leave are read back and parsed. GroupFiles supplies the expected paths, so the tests check
 * what the files hold and which ones exist, not how their names are spelled. The later tests cover
 * refused writes, entries under the shared names, the mapping of command lines and the route
 * through a DDE client.
 */
#include "platform/progman/progman_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/desktopentry/desktop_entry.h"
#include "platform/desktopentry/testing/desktop_peers.h"
#include "platform/desktopentry/xdg_menu.h"
#include "testsupport/temp_env.h"

namespace de = platform::desktopentry;
using platform::progman::GroupFiles;
using platform::progman::ProgManConversation;
using platform::progman::Roots;

namespace {

// A conversation on a fresh temporary home.
class ProgManService : public testing::Test {
  protected:
    // The order of these three members matters: they are built as declared, roots reads the
    // environment that home prepares, and conv copies roots.
    testsupport::TempHome home;
    Roots roots = Roots::from_environment();
    ProgManConversation conv{roots};

    // True means that no file operation failed, not that the commands had an effect, so tests
    // still have to look at the disk. A failed ASSERT here ends only this helper, and the calling
    // test goes on.
    void send(const QString& text) { ASSERT_TRUE(conv.execute(text)) << text.toStdString(); }

    // Empty when the text does not parse, so callers assert the result before they use it.
    std::optional<de::DesktopEntry> entry(const QString& path) {
        return de::parse_entry(testsupport::read_file(path));
    }

    // Every file the service left under the temporary home.
    QStringList written_files() {
        QStringList files;
        const QDir root(home.root());
        // These are the four folders GroupFiles builds paths in. One that does not exist lists as
        // empty, which lets a test compare the result with an empty list before anything is
        // written.
        for (const QString& folder :
             {roots.config_home + "/menus/applications-merged", roots.config_home + "/autostart",
              roots.data_home + "/applications", roots.data_home + "/desktop-directories"})
            for (const QString& f : QDir(folder).entryList(QDir::Files))
                files << root.relativeFilePath(folder + u'/' + f);
        return files;
    }

    // The entries a menu includes, by file name: those it names, and those
    // of the applications folder that carry its category.
    QStringList included(const de::SubmenuFile& menu) {
        // Both ways of inclusion are followed because menus under the shared names list file
        // names, while the ones create_group writes go by category.
        QStringList files = menu.filenames;
        const QString folder = roots.data_home + "/applications";
        for (const QString& file : QDir(folder).entryList({"*.desktop"}, QDir::Files)) {
            const auto item = entry(folder + u'/' + file);
            // A menu without a category must not match anything here, hence the test for an empty
            // one.
            if (item && !menu.category.isEmpty() && item->categories.contains(menu.category))
                files << file;
        }
        return files;
    }

    // Checks nothing where the validator is not installed; where it is, empty output means that it
    // had no complaint.
    void expect_valid(const QString& path) {
        if (!de::have_desktop_file_validate()) return;
        EXPECT_EQ(de::validate_desktop_file(path), QString()) << path.toStdString();
    }
};

}  // namespace

TEST_F(ProgManService, GroupBecomesASubmenuWithItsEntries) {
    // The folder is made as "Tuner" while the commands say TUNER, so the mapping has an existing
    // folder whose spelling it must adopt.
    ASSERT_TRUE(QDir().mkpath(home.wine_prefix() + "/drive_c/Tuner"));
    send("[CreateGroup(Radio)][ShowGroup(Radio, 1)]");
    send("[ShowGroup(Radio, 1)]");
    // The third argument is the icon. An .exe is not an image file, so the generic icon is
    // expected below; the .png of the next command is kept.
    send("[AddItem(C:\\TUNER\\radio.exe, \"iFM Tuner\", C:\\TUNER\\radio.exe)]");
    send("[AddItem(/opt/radio/bin/scan, \"Scan\", /opt/radio/scan.png)]");

    // Written in lower case on purpose: it must lead to the files that CreateGroup(Radio) made.
    const GroupFiles group(roots, "radio");
    const auto menu = de::parse_submenu(testsupport::read_file(group.menu_path()));
    ASSERT_TRUE(menu) << testsupport::read_file(group.menu_path()).toStdString();
    EXPECT_EQ(menu->name, group.id());
    EXPECT_EQ(menu->directory_file, QFileInfo(group.directory_path()).fileName());
    EXPECT_EQ(menu->category, group.category());
    // The expected order is that of the folder listing, where the name starting with ifmtuner
    // sorts before the one starting with scan.
    EXPECT_EQ(included(*menu), (QStringList{QFileInfo(group.item_path("iFM Tuner")).fileName(),
                                            QFileInfo(group.item_path("Scan")).fileName()}));

    const auto directory = entry(group.directory_path());
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->type, de::EntryType::Directory);
    // The title keeps the case of the CreateGroup argument, although the id is built from the
    // folded name.
    EXPECT_EQ(directory->name, QString("Radio"));

    // A Windows program starts through wine in this prefix; its path follows
    // the case of the folder that exists.
    const QString program = home.wine_prefix() + "/drive_c/Tuner/radio.exe";
    const auto tuner = entry(group.item_path("iFM Tuner"));
    ASSERT_TRUE(tuner);
    EXPECT_EQ(tuner->name, QString("iFM Tuner"));
    EXPECT_EQ(tuner->exec,
              (QStringList{"env", "WINEPREFIX=" + home.wine_prefix(), "wine", program}));
    // No DefDir was sent, so the entry starts in the folder of its program.
    EXPECT_EQ(tuner->path, home.wine_prefix() + "/drive_c/Tuner");
    EXPECT_EQ(tuner->icon, QString("application-x-executable"));

    const auto scan = entry(group.item_path("Scan"));
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->exec, QStringList{"/opt/radio/bin/scan"});
    EXPECT_EQ(scan->icon, QString("/opt/radio/scan.png"));

    // Menu files are XML, not desktop entries, so the validator is not asked about them.
    for (const QString& file : written_files())
        if (!file.endsWith(".menu")) expect_valid(home.root() + u'/' + file);

    // Removing one item updates the menu; removing the group leaves nothing.
    send("[DeleteItem(IFM TUNER)]");
    EXPECT_FALSE(QFile::exists(group.item_path("iFM Tuner")));
    // The menu file itself is not touched by the removal: the item drops out because no entry with
    // the category is left for it.
    EXPECT_EQ(included(*de::parse_submenu(testsupport::read_file(group.menu_path()))),
              QStringList{QFileInfo(group.item_path("Scan")).fileName()});
    send("[DeleteGroup(RADIO)]");
    EXPECT_EQ(written_files(), QStringList());
}

TEST_F(ProgManService, StartupGroupIsTheAutostartFolderAndStaysWhenDeleted) {
    const QString autostart = roots.config_home + "/autostart";
    // Stands for an autostart entry of another program. Its name lacks the group's id, so deleting
    // the group must pass over it.
    ASSERT_TRUE(testsupport::write_file(autostart + "/other.desktop", "not ours"));
    send("[CreateGroup(Startup)][ShowGroup(Startup, 1)][ShowGroup(Startup, 1)]");
    send("[AddItem(C:\\TUNER\\radio.exe, \"iFM Tuner\", C:\\TUNER\\radio.exe)]");
    send("[ShowGroup(Startup, 2)]");
    const GroupFiles startup(roots, "Startup");
    EXPECT_TRUE(startup.is_startup());
    // Startup items lie directly in the autostart folder, with no submenu or directory file beside
    // them.
    EXPECT_EQ(QFileInfo(startup.item_path("iFM Tuner")).absolutePath(), autostart);
    expect_valid(startup.item_path("iFM Tuner"));
    EXPECT_TRUE(written_files().filter(".menu").isEmpty());
    EXPECT_TRUE(written_files().filter(".directory").isEmpty());

    send("[DeleteGroup(startup)]");
    EXPECT_TRUE(QDir(autostart).exists());
    // The folder and the foreign entry outlive the group; just the item added above is gone.
    EXPECT_EQ(QDir(autostart).entryList(QDir::Files), QStringList{"other.desktop"});
}

TEST_F(ProgManService, ItemCommandsNeedACurrentGroup) {
    // Nothing has been created or shown yet, so there is no current group to take the item.
    send("[AddItem(/bin/true, \"Lost\")]");
    send("[CreateGroup(Radio)][ShowGroup(Missing, 1)][AddItem(/bin/true, \"Lost\")]");
    // ShowGroup(Missing) has cleared the current group that CreateGroup had set; otherwise the
    // item would have landed in Radio.
    EXPECT_FALSE(conv.current_group());
    // Deleting the current group clears it as well, so the last item has nowhere to go.
    send("[ShowGroup(Radio, 1)][DeleteGroup(Radio)][AddItem(/bin/true, \"Lost\")]");
    EXPECT_EQ(written_files(), QStringList());

    // Groups of the same name in another case are one group; others are left alone.
    send("[CreateGroup(Radio)][CreateGroup(Other)][AddItem(/bin/true, \"Kept\")]");
    send("[ShowGroup(RADIO, 1)][AddItem(/bin/true, \"Gone\")][DeleteGroup(radio)]");
    // The three files are the menu and the directory file of Other and its one item, Kept.
    EXPECT_EQ(written_files().size(), 3) << written_files().join(" ").toStdString();
    EXPECT_TRUE(QFile::exists(GroupFiles(roots, "Other").item_path("Kept")));
}

TEST_F(ProgManService, BrokenOrUnknownCommandsAreTakenAndDropped) {
    // The samples stop at different points: the first and last do not parse, an empty group name
    // is turned down, Reload is not a known command, and AddItem has no current group. send still
    // expects true for each.
    for (const char* text :
         {"[CreateGroup(Radio)", "[CreateGroup()]", "[Reload()]", "[AddItem()]", "junk"})
        send(text);
    EXPECT_EQ(written_files(), QStringList());
}

// The menu is written once, when its group is made: items come and go as
// entries of its category, and the menu file stays the one first written.
TEST_F(ProgManService, AGroupsMenuIsWrittenOnceWhateverItsItems) {
    send("[CreateGroup(Radio)][ShowGroup(Radio, 1)]");
    const GroupFiles group(roots, "Radio");
    // Inode and modification time in nanoseconds together: replacing the file would change the
    // first, writing it in place the second.
    const auto Identity = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(group.menu_path()).constData(), &st), 0);
        return std::pair(st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000LL);
    };
    const auto written = Identity();
    QStringList items;
    for (int i = 0; i < 50; ++i) {
        // Each round writes one entry, so a menu rewritten for each item would show in Identity
        // afterwards.
        send(QString("[AddItem(/bin/true, \"Item %1\", /bin/true)]").arg(i));
        items << QFileInfo(group.item_path(QString("Item %1").arg(i))).fileName();
    }
    // Both lists are sorted because they start in different orders: here by number, in the folder
    // by name, where item10 comes before item2.
    items.sort();
    EXPECT_EQ(Identity(), written);
    QStringList in_menu = included(*de::parse_submenu(testsupport::read_file(group.menu_path())));
    in_menu.sort();
    EXPECT_EQ(in_menu, items);
    // Removes the even numbers 0 to 48, which is 25 of the 50 items and leaves 25 in the menu.
    for (int i = 0; i < 50; i += 2) send(QString("[DeleteItem(Item %1)]").arg(i));
    EXPECT_EQ(Identity(), written);
    EXPECT_EQ(included(*de::parse_submenu(testsupport::read_file(group.menu_path()))).size(), 25);
}

// A file that cannot be written or removed refuses the request; one with
// nothing to act on is still taken.
TEST_F(ProgManService, FilesThatCannotBeWrittenRefuseTheRequest) {
    // Files in place of the entries' and the autostart folders keep out root too.
    ASSERT_TRUE(testsupport::write_file(roots.data_home + "/applications", "in the way"));
    ASSERT_TRUE(testsupport::write_file(roots.config_home + "/autostart", "in the way"));
    // Succeeds in spite of the blocked folders, since a group's menu and directory file lie
    // elsewhere.
    send("[CreateGroup(Radio)][ShowGroup(Radio, 1)]");
    // The entry's folder is a plain file, so the write fails and execute must report it.
    EXPECT_FALSE(conv.execute("[AddItem(/bin/true, \"Tuner\", /bin/true)]"));
    // For Startup the only step is making the autostart folder, which fails for the same reason.
    EXPECT_FALSE(conv.execute("[CreateGroup(Startup)]"));
    // Tuner was never written, so both deletions find no file under either name. That is nothing
    // to act on, not a failure.
    send("[ShowGroup(Radio, 1)][DeleteItem(Tuner)][DeleteItem(Missing)]");
    send("[DeleteGroup(Radio)][ShowGroup(Missing, 1)][AddItem(/bin/true, \"Lost\")]");

    const QString menus = roots.config_home + "/menus/applications-merged";
    // Now the menu folder is blocked as well, so creating an ordinary group has to fail too.
    ASSERT_TRUE(QDir(menus).removeRecursively());
    ASSERT_TRUE(testsupport::write_file(menus, "in the way"));
    EXPECT_FALSE(conv.execute("[CreateGroup(Radio)]"));
}

// Entries made before the names told prefixes apart are removed by the
// uninstall of the prefix whose programs they start; another prefix's stay.
TEST_F(ProgManService, EntriesUnderSharedNamesGoWithTheirOwnPrefixOnly) {
    const QString other = home.path("other-prefix");
    // Writes an entry as an installed Windows program would have it. The exec names the prefix
    // twice, in the variable and in the program path, and starts_in_prefix accepts either.
    const auto Made = [&](const GroupFiles& group, const QString& caption, const QString& prefix) {
        de::DesktopEntry item;
        item.name = caption;
        item.exec = {"env", "WINEPREFIX=" + prefix, "wine", prefix + "/drive_c/TUNER/TUNER.EXE"};
        EXPECT_TRUE(de::write_entry(group.item_path(caption), item));
    };
    const GroupFiles radio = GroupFiles(roots, "Radio").shared_names();
    const GroupFiles startup = GroupFiles(roots, "Startup").shared_names();
    ASSERT_NE(radio.item_path("Tuner"), GroupFiles(roots, "Radio").item_path("Tuner"));
    // Same home folders, another prefix: the shared names must coincide between the two, while the
    // groups' own names must differ.
    Roots elsewhere = roots;
    elsewhere.wine_prefix = other;
    EXPECT_EQ(GroupFiles(elsewhere, "Radio").shared_names().item_path("Tuner"),
              radio.item_path("Tuner"));
    EXPECT_NE(GroupFiles(elsewhere, "Radio").item_path("Tuner"),
              GroupFiles(roots, "Radio").item_path("Tuner"));

    // In the first case nothing may be left, which also gives the second an empty start. In the
    // second, the foreign Scan entry keeps the shared menu and its directory file alive.
    const struct {
        const char* name;
        const char* other_caption;  // an item of the other prefix, or none
        QStringList left;           // files left, by name
    } cases[] = {
        {"all of this prefix", nullptr, {}},
        {"one of another prefix",
         "Scan",
         {QFileInfo(radio.item_path("Scan")).fileName(),
          QFileInfo(radio.directory_path()).fileName(), QFileInfo(radio.menu_path()).fileName()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Made(radio, "Tuner", home.wine_prefix());
        Made(startup, "Tuner", home.wine_prefix());
        de::Submenu menu;
        menu.menu_path = radio.menu_path();
        menu.directory_path = radio.directory_path();
        menu.name = radio.id();
        menu.title = "Radio";
        // This menu gets file names and no category, so it has to be rewritten when one of its
        // entries goes.
        menu.filenames = {QFileInfo(radio.item_path("Tuner")).fileName()};
        if (c.other_caption) {
            Made(radio, c.other_caption, other);
            menu.filenames << QFileInfo(radio.item_path(c.other_caption)).fileName();
        }
        ASSERT_TRUE(de::write_submenu(menu));

        // The Startup entry exists only under its shared name, so DeleteItem finds no file of the
        // group's own and goes on to remove_shared.
        send("[ShowGroup(Startup, 1)][DeleteItem(Tuner)][ShowGroup(Startup, 2)]");
        // ShowGroup succeeds because the menu under the shared name counts as the group. With
        // Tuner as the last entry, this deletion already takes the menu and directory file along.
        send("[ShowGroup(Radio, 1)][DeleteItem(Tuner)]");
        // Scan starts a program of the other prefix, so asking for it by name must leave it in
        // place as well.
        if (c.other_caption) send(QString("[DeleteItem(%1)]").arg(c.other_caption));
        // In the first case there is nothing left to delete by now, and the command must still be
        // taken.
        send("[DeleteGroup(Radio)]");
        QStringList left;
        for (const QString& file : written_files()) left << QFileInfo(file).fileName();
        left.sort();
        QStringList expected = c.left;
        expected.sort();
        EXPECT_EQ(left, expected);
        if (c.other_caption) {
            // The menu must have been rewritten without Tuner, not merely left behind.
            const auto kept = de::parse_submenu(testsupport::read_file(radio.menu_path()));
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->filenames,
                      QStringList{QFileInfo(radio.item_path(c.other_caption)).fileName()});
        }
    }
}

TEST_F(ProgManService, CommandLinesMapOntoThePrefix) {
    // Existing folders lend their spelling: PROGRAM FILES\radio becomes Program Files/Radio, while
    // Tuner.EXE, which is not there, stays as written.
    ASSERT_TRUE(QDir().mkpath(home.wine_prefix() + "/drive_c/Program Files/Radio"));
    const QString c = home.wine_prefix() + "/drive_c";
    const QStringList wine = {"env", "WINEPREFIX=" + home.wine_prefix(), "wine"};
    struct Case {
        QString command_line;
        QStringList exec;
    };
    // The second path has one ".." more than it has folders and stops at the root of the drive.
    // Drive D has no folder of its own and goes through dosdevices. The quoted line is split into
    // program and arguments, while /opt/my radio/radio stays one argument, blank included. A blank
    // line gives no command.
    const std::vector<Case> cases = {
        {"C:\\PROGRAM FILES\\radio\\Tuner.EXE",
         wine + QStringList{c + "/Program Files/Radio/Tuner.EXE"}},
        {"c:/a/./b/../../../x.exe", wine + QStringList{c + "/x.exe"}},
        {"D:\\SETUP\\readme.txt",
         wine + QStringList{home.wine_prefix() + "/dosdevices/d:/SETUP/readme.txt"}},
        {"\"C:\\a b\\x.com\" /min  /q", wine + QStringList{c + "/a b/x.com", "/min", "/q"}},
        {"/opt/radio/radio.bat", wine + QStringList{"/opt/radio/radio.bat"}},
        {"/opt/my radio/radio", {"/opt/my radio/radio"}},
        {"  ", {}},
    };
    for (const Case& t : cases)
        EXPECT_EQ(platform::progman::item_command(roots, t.command_line).exec, t.exec)
            << t.command_line.toStdString();

    // Without WINEPREFIX in the environment wine finds its default prefix itself.
    Roots plain = roots;
    // With the flag off the command starts at wine itself, with no env before it; the bare name
    // x.exe has no drive letter and is passed on unchanged.
    plain.wine_prefix_from_environment = false;
    EXPECT_EQ(platform::progman::item_command(plain, "x.exe").exec, (QStringList{"wine", "x.exe"}));
}

TEST_F(ProgManService, RegisteredUnderProgman) {
    // The registration holds for the whole process, so it is undone at the end of the test.
    platform::progman::register_progman_service();
    platform::TDdeClientConv client;
    ASSERT_TRUE(client.SetLink("PROGMAN", "PROGMAN"));
    EXPECT_TRUE(client.ExecuteMacro("[CreateGroup(Radio)]", false));
    // The conversation behind the client built its own Roots from the environment. Finding the
    // file under the fixture's roots shows that both read the same home.
    EXPECT_TRUE(QFile::exists(GroupFiles(roots, "Radio").menu_path()));
    platform::unregister_dde_service("PROGMAN", "PROGMAN");
}
