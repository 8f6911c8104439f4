// SendProgramGroup against the real PROGMAN service, in a temporary home.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "platform/dde/dde.h"
#include "platform/desktopentry/desktop_entry.h"
#include "platform/desktopentry/testing/desktop_peers.h"
#include "platform/desktopentry/xdg_menu.h"
#include "platform/progman/progman_service.h"
#include "setup/shell/program_group.h"
#include "testsupport/temp_env.h"

using namespace tunersetup::shell;

namespace de = platform::desktopentry;

namespace {

// Runs groups through the real service and inspects the files it leaves in a temporary home. The
// service is registered for one test at a time and taken away in TearDown.
class ProgramGroupXdg : public testing::Test {
  protected:
    testsupport::TempHome home;

    void SetUp() override { platform::progman::register_progman_service(); }
    void TearDown() override { platform::unregister_dde_service("PROGMAN", "PROGMAN"); }

    std::map<QString, QString> general;
    std::map<QString, QStringList> sections;

    // Captions starting with "s" put the program in SYSTEM32, all others in C:\TUNER\. The code
    // stays in the caption.
    void run(const QString& key, bool uninstall) {
        QList<TProgramGroupItem> items;
        for (const QString& line : sections[key]) {
            // Splitting at the first equals sign keeps a caption such as "iA;B;Exec=x" whole.
            const qsizetype eq = line.indexOf(u'=');
            const QString caption = line.mid(eq + 1);
            const QString dir = caption.startsWith(u's') ? QString("C:\\WINDOWS\\SYSTEM32\\")
                                                         : QString("C:\\TUNER\\");
            items.append({dir + line.left(eq), caption});
        }
        SendProgramGroup(general[key], items, uninstall);
    }

    // Every file under the temporary home's menu, entry and autostart folders.
    QStringList files() {
        QStringList found;
        // Hidden is needed to reach files in folders whose names start with a dot. Folders
        // themselves are not listed, so empty ones left after an uninstall do not count as
        // leftovers.
        QDirIterator it(home.home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) found << it.next();
        // Directory iteration has no fixed order; sorting keeps the result and failure messages
        // stable.
        found.sort();
        return found;
    }

    // The entries a menu includes, by file name: those it names, and those
    // of the applications folder that carry its category.
    QStringList Included(const de::SubmenuFile& menu) {
        QStringList included = menu.filenames;
        const QString folder = home.data_home() + "/applications";
        for (const QString& file : QDir(folder).entryList({"*.desktop"}, QDir::Files)) {
            const auto item = de::parse_entry(testsupport::read_file(folder + "/" + file));
            // An empty category is ruled out first, so a menu without one gathers nothing this
            // way.
            if (item && !menu.category.isEmpty() && item->categories.contains(menu.category))
                included << file;
        }
        return included;
    }

    QString autostart() { return home.config_home() + "/autostart"; }
    // The host path of C:\TUNER\TUNER.EXE, with drive C found under the prefix's drive_c.
    QString tuner() { return home.wine_prefix() + "/drive_c/TUNER/TUNER.EXE"; }
    // The argument list an entry's Exec must parse to; env sets the prefix before wine starts.
    QStringList wine(const QString& program) {
        return {"env", "WINEPREFIX=" + home.wine_prefix(), "wine", program};
    }
};

}  // namespace

// Both spellings must leave the same files and be removed alike, although uninstalling hides
// "Startup" and deletes "startup".
TEST_F(ProgramGroupXdg, InstallMakesValidMenusAndUninstallRemovesThem) {
    for (const QString& startup : {QString("Startup"), QString("startup")}) {
        SCOPED_TRACE(startup.toStdString());
        general = {{"PMGroup", "FM Tuner"}, {"Startup", startup}};
        sections = {{"PMGroup", {"TUNER.EXE=FM Tuner", "SCAN.EXE=sScan"}},
                    {"Startup", {"TUNER.EXE=FM Tuner"}}};
        run("Startup", false);
        run("PMGroup", false);

        const QStringList written = files();
        // One menu, its directory file, two application entries and one autostart entry.
        ASSERT_EQ(written.size(), 5) << written.join("\n").toStdString();
        const QStringList menus = written.filter(".menu");
        ASSERT_EQ(menus.size(), 1);
        const auto menu = de::parse_submenu(testsupport::read_file(menus[0]));
        ASSERT_TRUE(menu);
        const QStringList included = Included(*menu);
        // The startup item is not among these two; it is looked for in the autostart folder below.
        ASSERT_EQ(included.size(), 2);
        const auto directory = de::parse_entry(testsupport::read_file(
            home.data_home() + "/desktop-directories/" + menu->directory_file));
        ASSERT_TRUE(directory);
        EXPECT_EQ(directory->name, QString("FM Tuner"));

        // Keyed by displayed name, so the test does not depend on how the service names its files.
        std::map<QString, QStringList> exec_by_name;
        for (const QString& file : included) {
            const auto item =
                de::parse_entry(testsupport::read_file(home.data_home() + "/applications/" + file));
            ASSERT_TRUE(item) << file.toStdString();
            exec_by_name[item->name] = item->exec;
        }
        EXPECT_EQ(exec_by_name["FM Tuner"], wine(tuner()));
        EXPECT_EQ(exec_by_name["sScan"],
                  wine(home.wine_prefix() + "/drive_c/WINDOWS/SYSTEM32/SCAN.EXE"));

        const QStringList autostarted = QDir(autostart()).entryList(QDir::Files);
        ASSERT_EQ(autostarted.size(), 1);
        const auto boot =
            de::parse_entry(testsupport::read_file(autostart() + "/" + autostarted[0]));
        ASSERT_TRUE(boot);
        EXPECT_EQ(boot->name, QString("FM Tuner"));
        EXPECT_EQ(boot->exec, wine(tuner()));

        // The validator may not be installed, and menu files are not desktop entries, so both
        // cases are passed over.
        if (de::have_desktop_file_validate())
            for (const QString& file : written)
                if (!file.endsWith(".menu")) {
                    EXPECT_EQ(de::validate_desktop_file(file), QString());
                }

        run("Startup", true);
        run("PMGroup", true);
        // Compared as joined text so that a failure prints the paths left behind.
        EXPECT_EQ(files().join(u'\n').toStdString(), "");
        // Uninstalling must take out the entry but leave the autostart folder itself.
        EXPECT_TRUE(QDir(autostart()).exists());
    }
}

// Names that need Program Manager's quotes are made, shown and removed like
// any other: every file the install writes is gone after the uninstall.
TEST_F(ProgramGroupXdg, NamesWithCommasBracketsAndBlanksInstallAndUninstallCleanly) {
    const struct {
        const char* group;
        const char* caption;
    } cases[] = {
        {"Grp,One", "iCap,One"}, {"Radio (FM)", "i(x)"},   {"A)]B", "iCap)]"},
        {"[Tuner]", "i[y]"},     {" Lead", "i Lead"},      {"Trail ", "iTrail "},
        {"Plain", "iA,B)]C"},    {"Startup", "iBoot,Now"},
    };
    ASSERT_TRUE(QDir().mkpath(QFileInfo(tuner()).absolutePath()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        general = {{"PMGroup", c.group}};
        sections = {{"PMGroup", {QString("TUNER.EXE=") + c.caption}}};
        run("PMGroup", false);
        const QStringList written = files();
        ASSERT_FALSE(written.isEmpty());
        QStringList names;
        for (const QString& file : written) {
            // The remaining files carry a Name: the item's entry gives the caption, the directory
            // file gives the group.
            if (file.endsWith(".menu")) continue;
            const auto entry = de::parse_entry(testsupport::read_file(file));
            ASSERT_TRUE(entry) << file.toStdString();
            names << entry->name;
            if (de::have_desktop_file_validate()) {
                EXPECT_EQ(de::validate_desktop_file(file), QString()) << file.toStdString();
            }
        }
        EXPECT_TRUE(names.contains(c.caption)) << names.join("|").toStdString();
        // "Startup" is exempt because its item goes to autostart, where no file has to carry the
        // group's name.
        if (QString(c.group) != "Startup") {
            EXPECT_TRUE(names.contains(c.group)) << names.join("|").toStdString();
        }
        run("PMGroup", true);
        EXPECT_EQ(files().join(u'\n').toStdString(), "");
    }
}

// SendProgramGroup does not call CheckProgManNames, so even the caption with line breaks reaches
// the service and must come back unchanged as the entry's name.
TEST_F(ProgramGroupXdg, HostileCaptionsMakeOneEntryThatRunsOnlyTheProgram) {
    // The caption's first character is its destination code: "i" for all.
    const QStringList captions = {
        "iSay \"Hi\"",
        "i\"",
        "iTwo\nlines\nExec=/bin/evil",
        "iA;B;Exec=x",
        "iBack\\slash\\",
        "i$HOME $(id) ${PATH}",
        "i`id`",
        "i100% %f %u",
        "i [Desktop Entry] ",
    };
    const QString bin = home.path("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    // A recording program under the name wine, so that launching an entry shows which arguments
    // wine would get.
    ASSERT_TRUE(de::write_recording_program(bin + "/wine"));
    // The file pass has made the program's folder, the item's working folder.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(tuner()).absolutePath()));
    general = {{"PMGroup", "Radio"}};
    for (const QString& caption : captions) {
        SCOPED_TRACE(caption.toStdString());
        sections = {{"PMGroup", {"TUNER.EXE=" + caption}}};
        run("PMGroup", false);
        const QStringList entries = QDir(home.data_home() + "/applications").entryList(QDir::Files);
        // Holds for each caption only because the uninstall at the end of the loop empties the
        // folder again.
        ASSERT_EQ(entries.size(), 1);
        const QString path = home.data_home() + "/applications/" + entries[0];
        const QByteArray bytes = testsupport::read_file(path);

        const auto file = de::parse_key_file(bytes);
        ASSERT_TRUE(file) << bytes.toStdString();
        // A caption holding line breaks or "[Desktop Entry]" must stay inside its value and not
        // begin a second group.
        ASSERT_EQ(file->groups.size(), 1u) << bytes.toStdString();
        const auto entry = de::parse_entry(bytes);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, caption);
        // Same command for all captions: nothing in the caption may leak into Exec.
        EXPECT_EQ(entry->exec, wine(tuner()));
        if (de::have_desktop_file_validate()) {
            EXPECT_EQ(de::validate_desktop_file(path), QString());
        }
        if (de::have_gio()) {
            const auto args = de::launch_and_record(path, bin, bin + "/wine");
            ASSERT_TRUE(args) << bytes.toStdString();
            // Exactly one argument, the program's path: nothing from the caption is expanded or
            // added at launch.
            EXPECT_EQ(*args, QStringList{tuner()});
        }

        run("PMGroup", true);
        EXPECT_EQ(files().join(u'\n').toStdString(), "");
    }
}
