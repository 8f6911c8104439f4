/*
 * Writes desktop entries and submenu files, reads them back and compares the result with what went
 * in, so writer and reader are tested against each other. Some tests go through files in a
 * temporary home folder; others pass the bytes straight from entry_text to parse_entry. A second
 * group feeds in values that must be refused and text that must not parse. Because a writer and
 * reader could share the same mistake, the round trips are backed by exact key lists and, where
 * the tools are installed, by an outside validator and a real launcher.
 */
#include "platform/desktopentry/desktop_entry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include "platform/desktopentry/testing/desktop_peers.h"
#include "platform/desktopentry/xdg_menu.h"
#include "testsupport/temp_env.h"

namespace de = platform::desktopentry;

namespace {

// Texts that would break a naive writer: each one tries to end the value, add
// a key or group, or change what Exec runs.
const QStringList hostile_texts = {
    QStringLiteral("plain"),
    QStringLiteral("say \"hi\""),
    QStringLiteral("two\nlines\nExec=/bin/evil"),
    QStringLiteral("a;b;c"),
    QStringLiteral("back\\slash\\n\\"),
    QStringLiteral("$HOME $(id) ${x}"),
    QStringLiteral("`id`"),
    QStringLiteral("100% %f %%u"),
    QStringLiteral(" leading and trailing "),
    QStringLiteral("tab\there\r\n[Desktop Action x]"),
    QStringLiteral("quote ' <>|&*?#()~"),
    QStringLiteral("Grüße ☃"),
};

// Returns an empty string on success and otherwise the reason, so a caller comparing it with
// QString() sees the reason in the test output. The entry behind back is assigned only after a
// successful parse; on failure it keeps its old content, which is why callers stop with ASSERT_EQ
// before looking at it.
QString write_and_read(const QString& path, const de::DesktopEntry& entry, de::DesktopEntry* back) {
    if (!de::write_entry(path, entry)) return QStringLiteral("not written");
    QString error;
    const auto parsed = de::parse_entry(testsupport::read_file(path), &error);
    if (!parsed) return QStringLiteral("not parsed: ") + error;
    *back = *parsed;
    return {};
}

}  // namespace

TEST(DesktopEntry, HostileTextsComeBackUnchangedAsOneValidEntry) {
    testsupport::TempHome home;
    for (const QString& text : hostile_texts) {
        SCOPED_TRACE(text.toStdString());
        de::DesktopEntry entry;
        entry.name = text;
        entry.comment = QStringLiteral("About ") + text;
        // The text stands both inside the program path, after a blank, and alone as an argument.
        // The plain flag behind it marks the boundary: if the text were split in two or swallowed
        // its neighbour, the vector would no longer match.
        entry.exec = {QStringLiteral("/opt/x ") + text, text, QStringLiteral("--flag")};
        entry.path = QStringLiteral("/opt/") + text;
        entry.icon = QStringLiteral("/opt/icons/") + text + QStringLiteral(".png");
        // The test does not create the apps folder itself, so the first write also relies on
        // missing parent folders being made.
        const QString path = home.path(QStringLiteral("apps/entry.desktop"));
        de::DesktopEntry back;
        ASSERT_EQ(write_and_read(path, entry, &back), QString());
        EXPECT_EQ(back.name, entry.name);
        EXPECT_EQ(back.comment, entry.comment);
        EXPECT_EQ(back.exec, entry.exec);
        EXPECT_EQ(back.path, entry.path);
        EXPECT_EQ(back.icon, entry.icon);

        // Nothing was smuggled in: one group, exactly the keys written.
        const auto file = de::parse_key_file(testsupport::read_file(path));
        ASSERT_TRUE(file);
        // A line break written raw would show here: the text with "[Desktop Action x]" on its own
        // line would open a second group, giving 2 instead of 1.
        ASSERT_EQ(file->groups.size(), 1u);
        QStringList keys;
        for (const auto& kv : file->groups.front().entries) keys << kv.first;
        // The comparison covers order as well as content. Categories and the address are left
        // unset and no_display is false, so none of them may leave a key behind.
        EXPECT_EQ(keys,
                  (QStringList{"Type", "Version", "Name", "Comment", "Icon", "Exec", "Path"}));

        if (de::have_desktop_file_validate()) {
            EXPECT_EQ(de::validate_desktop_file(path), QString());
        }
    }
}

TEST(DesktopEntry, ExecRunsOnlyTheIntendedProgramUnderARealLauncher) {
    if (!de::have_gio()) GTEST_SKIP() << "gio is not installed";
    testsupport::TempHome home;
    // The program's own folder carries the hostile text too, but for the
    // percent sign: GLib looks the program up before it undoes %%, so it would
    // not find the folder (the file is still valid; the argument covers %).
    const QString text = QStringLiteral("a\"b;c\\d$HOME`id`%f\n'x' *");
    // Works on a copy, since remove changes the string in place and the full text is still needed
    // as the argument. The line break is taken out along with the percent sign, so the folder name
    // ends in f'x' * where the argument has %f, a line break and then 'x' *.
    const QString folder =
        home.path(QStringLiteral("bin ") + QString(text).remove(u'\n').remove(u'%'));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/prog");
    ASSERT_TRUE(de::write_recording_program(program));
    de::DesktopEntry entry;
    entry.name = text;
    // The empty last argument has to reach the program as an argument of its own; written without
    // quotes it would simply vanish from the command line.
    entry.exec = {program, text, QString()};
    const QString path = home.path(QStringLiteral("launch.desktop"));
    ASSERT_TRUE(de::write_entry(path, entry));
    const auto args = de::launch_and_record(path, home.path(QStringLiteral("nothing")), program);
    ASSERT_TRUE(args) << testsupport::read_file(path).toStdString();
    // The recorded list starts after the program, so two of the three exec items are expected.
    EXPECT_EQ(*args, (QStringList{text, QString()}));
}

TEST(DesktopEntry, LinkAndDirectoryEntriesValidate) {
    testsupport::TempHome home;
    de::DesktopEntry link;
    link.type = de::EntryType::Link;
    link.name = QStringLiteral("Web; \"Page\"");
    link.url = QStringLiteral("https://example.org/a?b=c;d");
    de::DesktopEntry dir;
    dir.type = de::EntryType::Directory;
    dir.name = QStringLiteral("Group\n[x]");
    dir.icon = QStringLiteral("folder");
    for (const auto& [entry, file] : {std::pair{link, QStringLiteral("link.desktop")},
                                      std::pair{dir, QStringLiteral("d.directory")}}) {
        const QString path = home.path(file);
        de::DesktopEntry back;
        ASSERT_EQ(write_and_read(path, entry, &back), QString());
        EXPECT_EQ(back.type, entry.type);
        EXPECT_EQ(back.name, entry.name);
        // The directory entry has no address, so for it this checks that the reader does not
        // invent one.
        EXPECT_EQ(back.url, entry.url);
        if (de::have_desktop_file_validate()) {
            EXPECT_EQ(de::validate_desktop_file(path), QString());
        }
    }
}

TEST(DesktopEntry, CategoriesKeepSemicolonsAndBackslashesInsideItems) {
    de::DesktopEntry entry;
    entry.name = QStringLiteral("x");
    entry.exec = {QStringLiteral("/bin/true")};
    // The list is separated by semicolons, so the one inside "X-a;b" must be escaped or the item
    // would come back as two. The last item ends in a backslash, which lands right before a
    // separator: left unescaped, the pair would read as a literal semicolon and the item would not
    // end there.
    entry.categories = {QStringLiteral("Audio"), QStringLiteral("X-a;b"), QStringLiteral("X-c\\")};
    const auto text = de::entry_text(entry);
    ASSERT_TRUE(text);
    const auto back = de::parse_entry(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->categories, entry.categories);
}

TEST(DesktopEntry, RefusesWhatNoValidFileCanCarry) {
    de::DesktopEntry ok;
    ok.name = QStringLiteral("x");
    ok.exec = {QStringLiteral("/bin/true")};
    // The unchanged entry must be writable first; otherwise each case below could be refused for a
    // reason that has nothing to do with its edit.
    ASSERT_TRUE(de::entry_text(ok));

    struct Case {
        const char* what;
        de::DesktopEntry entry;
    };
    std::vector<Case> cases;
    // Each case starts from a fresh copy of the valid entry and applies one edit, so edits do not
    // add up and a refusal can be put down to that edit alone.
    auto change = [&](const char* what, auto edit) {
        de::DesktopEntry e = ok;
        edit(e);
        cases.push_back({what, e});
    };
    change("no name", [](auto& e) { e.name.clear(); });
    // Control characters are dropped from a display text, so this name ends up empty and counts as
    // missing.
    change("name of control characters only", [](auto& e) { e.name = QString(QChar(1)); });
    change("no program", [](auto& e) { e.exec.clear(); });
    // Unlike the case before, the vector is not empty here: it holds one item, and that item is an
    // empty string.
    change("empty program", [](auto& e) { e.exec = {QString()}; });
    change("control character in an argument",
           [](auto& e) { e.exec << QStringLiteral("a") + QChar(0x1b) + QStringLiteral("b"); });
    change("NUL in the path", [](auto& e) { e.path = QStringLiteral("/a") + QChar(0) + "b"; });
    // The program from the valid entry stays in place, but it does not stand in for the address a
    // link needs.
    change("link without address", [](auto& e) { e.type = de::EntryType::Link; });
    for (const Case& c : cases) EXPECT_FALSE(de::entry_text(c.entry)) << c.what;

    // In a display text a stray control character is only dropped.
    de::DesktopEntry bell = ok;
    bell.name = QStringLiteral("a") + QChar(7) + QStringLiteral("b");
    const auto back = de::parse_entry(*de::entry_text(bell));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, QStringLiteral("ab"));
}

TEST(DesktopEntry, ExecSplitterRejectsBrokenQuotingAndFieldCodes) {
    // In turn: no argument at all, a quote left open, quotes that begin or end in the middle of an
    // argument, a backslash before a character that takes none, reserved characters outside
    // quotes, field codes, and a lone percent sign. In the last one the backslash escapes the
    // final quote, so the argument is never closed.
    const QStringList broken = {"",    "   ", "\"open", "a\"b\"", "\"a\"b", "\"\\x\"",
                                "a;b", "a$b", "%f",     "\"%u\"", "a%",     "\"trailing\\\""};
    for (const QString& exec : broken)
        EXPECT_FALSE(de::split_exec_line(exec)) << exec.toStdString();
    // Two blanks separate arguments just as one does. Inside the quotes each doubled backslash
    // becomes one, giving C:\a b\x.exe, and 50%% becomes 50%.
    EXPECT_EQ(de::split_exec_line(QStringLiteral("wine  \"C:\\\\a b\\\\x.exe\" 50%%")),
              (QStringList{"wine", "C:\\a b\\x.exe", "50%"}));
}

TEST(DesktopEntry, KeyFileReaderRejectsMalformedFiles) {
    // The NUL case passes its length, because a plain literal would be cut at the NUL. The header
    // line takes 16 bytes, "Name=" 5, and the letter and the NUL one each, so 23 ends just after
    // the NUL.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"entry before a group", "Name=x\n[Desktop Entry]\n"},
        {"line without =", "[Desktop Entry]\nName\n"},
        {"duplicate key", "[Desktop Entry]\nName=a\nName=b\n"},
        {"duplicate group", "[Desktop Entry]\n[Desktop Entry]\n"},
        {"broken header", "[Desktop Entry\n"},
        {"bad key", "[Desktop Entry]\nNa me=x\n"},
        {"invalid UTF-8", "[Desktop Entry]\nName=\xff\xfe\n"},
        {"NUL", QByteArray("[Desktop Entry]\nName=a\0b\n", 23)},
    };
    for (const auto& [what, bytes] : cases) {
        QString error;
        EXPECT_FALSE(de::parse_key_file(bytes, &error)) << what;
        EXPECT_FALSE(error.isEmpty()) << what;
    }
    // Shows what the strict reader still takes: a comment line, blanks around the equals sign, a
    // locale suffix on a key, an empty line between groups and a last line without a line break.
    const auto ok = de::parse_key_file("# c\n[Desktop Entry]\nName[de] = Grüße\n\n[Other]\nA=1");
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->groups.size(), 2u);
    EXPECT_EQ(*ok->groups[0].raw_value(QStringLiteral("Name[de]")), QStringLiteral("Grüße"));
}

TEST(DesktopEntry, RandomTextsRoundTrip) {
    // Many short texts drawn from the characters that matter, to catch an
    // escaping order that only goes wrong in some combination.
    const QString alphabet = QStringLiteral(" \t\n\r\"'\\$`%;=[]#a é");
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        // The upper bound is excluded, so lengths run from 1 to 11. Zero must stay out, as an
        // entry with an empty name is refused.
        const int length = random.bounded(1, 12);
        for (int i = 0; i < length; ++i) text += alphabet[random.bounded(int(alphabet.size()))];
        de::DesktopEntry entry;
        entry.name = text;
        entry.exec = {QStringLiteral("/bin/prog"), text};
        const auto bytes = de::entry_text(entry);
        // The only control characters in the alphabet are tab, newline and carriage return, which
        // Exec can carry, so a refusal here is an error. A text made only of blanks must be
        // accepted as a name too.
        ASSERT_TRUE(bytes) << text.toStdString();
        const auto back = de::parse_entry(*bytes);
        ASSERT_TRUE(back) << bytes->toStdString();
        ASSERT_EQ(back->name, text) << bytes->toStdString();
        ASSERT_EQ(back->exec, entry.exec) << bytes->toStdString();
    }
}

TEST(DesktopEntry, AtomicWriteReplacesAndCreatesFolders) {
    testsupport::TempHome home;
    const QString path = home.path(QStringLiteral("a/b/c/file.desktop"));
    ASSERT_TRUE(de::write_file_atomically(path, "one"));
    ASSERT_TRUE(de::write_file_atomically(path, "two"));
    EXPECT_EQ(testsupport::read_file(path), QByteArray("two"));
    // The listing after two writes shows one file, so the second replaced the first under the same
    // name.
    EXPECT_EQ(QDir(home.path(QStringLiteral("a/b/c"))).entryList(QDir::Files),
              QStringList{"file.desktop"});
    // A folder in the way of the file: nothing written, no stray temporary file.
    ASSERT_TRUE(QDir().mkpath(home.path(QStringLiteral("a/b/c/dir.desktop"))));
    EXPECT_FALSE(de::write_file_atomically(home.path(QStringLiteral("a/b/c/dir.desktop")), "x"));
    // The filter leaves folders out, so dir.desktop itself does not appear and the list is the
    // same as before the failed write.
    EXPECT_EQ(QDir(home.path(QStringLiteral("a/b/c"))).entryList(QDir::Files),
              QStringList{"file.desktop"});
}

TEST(XdgMenu, SubmenuRoundTripsWithMarkupInNames) {
    de::SubmenuFile menu;
    // Besides the angle brackets and the ampersand, the name holds the sequence that closes a
    // CDATA section, so simply wrapping it in one would not be enough.
    menu.name = QStringLiteral("vendor-<a & b>]]>");
    menu.directory_file = QStringLiteral("vendor-\"x\".directory");
    menu.filenames = {QStringLiteral("vendor-1.desktop"), QStringLiteral("vendor-&2.desktop")};
    const QByteArray text = de::submenu_text(menu);
    EXPECT_TRUE(text.contains("<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\""));
    const auto back = de::parse_submenu(text);
    ASSERT_TRUE(back) << text.toStdString();
    EXPECT_EQ(back->name, menu.name);
    EXPECT_EQ(back->directory_file, menu.directory_file);
    EXPECT_EQ(back->filenames, menu.filenames);

    // A submenu with neither names nor a category is still valid and must read back as empty, not
    // as a failure.
    menu.filenames.clear();
    const auto empty = de::parse_submenu(de::submenu_text(menu));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->filenames.isEmpty());
    EXPECT_TRUE(empty->category.isEmpty());

    // Entries of a category, with or without names beside them.
    menu.category = QStringLiteral("X-vendor-<group>");
    for (const QStringList& names : {QStringList(), QStringList{"vendor-1.desktop"}}) {
        menu.filenames = names;
        const QByteArray bytes = de::submenu_text(menu);
        // Looks at the bytes themselves, since a round trip alone would also pass if writer and
        // reader agreed on a wrong element name.
        EXPECT_TRUE(bytes.contains("<Category>X-vendor-&lt;group&gt;</Category>")) << bytes.data();
        const auto by_category = de::parse_submenu(bytes);
        ASSERT_TRUE(by_category) << bytes.toStdString();
        EXPECT_EQ(by_category->category, menu.category);
        EXPECT_EQ(by_category->filenames, names);
    }

    // The first two are not complete XML. The other two are well formed and must be refused for
    // their content: an outer menu called Office, and an inner menu marked as deleted.
    for (const char* other :
         {"", "<Menu>", "<Menu><Name>Office</Name><Menu><Name>x</Name></Menu></Menu>",
          "<Menu><Name>Applications</Name><Menu><Name>x</Name><Deleted/></Menu></Menu>"})
        EXPECT_FALSE(de::parse_submenu(other)) << other;
}

TEST(XdgMenu, AWholeSubmenuIsItsTitleEntryAndAMenuFileNamingIt) {
    testsupport::TempHome home;
    de::Submenu submenu;
    submenu.menu_path = home.config_home() + "/menus/applications-merged/vendor-group.menu";
    submenu.directory_path = home.data_home() + "/desktop-directories/vendor-group.directory";
    submenu.name = "vendor-group";
    submenu.title = "Radio & <Tools>";
    submenu.icon = "folder";
    submenu.filenames = {"vendor-group-a.desktop", "vendor-group-b.desktop"};
    ASSERT_TRUE(de::write_submenu(submenu));

    const auto title = de::parse_entry(testsupport::read_file(submenu.directory_path));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->type, de::EntryType::Directory);
    EXPECT_EQ(title->name, submenu.title);
    EXPECT_EQ(title->icon, submenu.icon);
    const auto menu = de::parse_submenu(testsupport::read_file(submenu.menu_path));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->name, submenu.name);
    // The menu file names the title entry by its file name alone, taken from the last part of
    // directory_path.
    EXPECT_EQ(menu->directory_file, "vendor-group.directory");
    EXPECT_EQ(menu->filenames, submenu.filenames);

    // A title that cannot be written leaves no menu file naming it.
    de::Submenu broken = submenu;
    // An empty title leaves the directory entry without its required name. The paths are changed
    // as well, so the files of the successful write above cannot be mistaken for output of this
    // one.
    broken.title.clear();
    broken.menu_path = home.config_home() + "/menus/applications-merged/vendor-broken.menu";
    broken.directory_path = home.data_home() + "/desktop-directories/vendor-broken.directory";
    EXPECT_FALSE(de::write_submenu(broken));
    EXPECT_FALSE(QFile::exists(broken.menu_path));
}
