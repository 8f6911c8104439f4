/*
 * Checks the setup list rules against two stored lists, an ordinary two-disk set and one made of
 * edge cases, and against small lists and paths built in place. The fixtures write a list into a
 * temporary folder, and their list() opens it afresh on each call, so a test can change the files
 * between reads. Expected paths are Windows paths below InstallDir or the Windows folder, apart
 * from a few native ones that check the separators. The refused-names test also feeds resolved
 * entries to the containment checks, which depend on folders that exist.
 */
#include "setup/engine/setup_list.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include "platform/wintree/wintree.h"
#include "setup/engine/contained_paths.h"
#include "testsupport/temp_env.h"

// QString lives in the global namespace, so its printer must too: googletest finds PrintTo by
// argument-dependent lookup. It makes failed comparisons show readable text.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tunersetup {
// Placed in tunersetup for the same lookup reason, next to the type it prints.
void PrintTo(const TDiskEntry& e, std::ostream* out) {
    *out << "{" << e.SourceName.toStdString() << ", '" << QString(e.Code).toStdString() << "', "
         << e.DestinationName.toStdString() << "}";
}
}  // namespace tunersetup

using namespace tunersetup;

namespace {

using testsupport::fixture;

// Ends in a backslash as the path rules require, since names are appended to it directly.
const QString InstallDir = QStringLiteral("C:\\TUNER\\");

// The setup list of the example two-disk set, as it lies on the first disk.
class ExampleList : public testing::Test {
  protected:
    void SetUp() override {
        media_ = home_.path("cdrom/");
        // Only the list is written, none of the files it names, so tests that need a source file
        // on the media add it themselves.
        ASSERT_TRUE(testsupport::write_file(media_ + "SETUP.LST", fixture("SETUP.LST")));
    }
    // Goes through SetupListPath rather than a fixed name, so it still finds the list after a test
    // has renamed it in another letter case.
    TIniFile list() const { return TIniFile(SetupListPath(media_)); }
    testsupport::TempHome home_;
    QString media_;
};

TEST_F(ExampleList, GeneralValues) {
    const TIniFile l = list();
    EXPECT_EQ(l.FileName(), media_ + "SETUP.LST");
    using namespace SetupListKeys;
    EXPECT_EQ(l.ReadString(General, Program, ""), "FM Tuner");
    EXPECT_EQ(l.ReadString(General, Version, ""), "1.0");
    EXPECT_EQ(l.ReadString(General, PMGroup, ""), "FM Tuner");
    EXPECT_EQ(l.ReadString(General, Startup, ""), "Startup");
    EXPECT_EQ(l.ReadString(General, DefaultDir, "C:\\"), "C:\\TUNER\\");
    EXPECT_EQ(l.ReadString(General, Company, ""), "");
    EXPECT_EQ(l.ReadString(Bitmap, Logo, ""), "LOGO.BMP");
    // STEP2.BMP has no constant in SetupListKeys, so its key is spelled out here.
    EXPECT_EQ(l.ReadString(Bitmap, "step2", ""), "STEP2.BMP");
    EXPECT_EQ(l.ReadString(Finish, AutoRun, ""), "TUNER.EXE");
    // The default is 1, so 2 can only come from the file.
    EXPECT_EQ(ReadNumDisks(l), 2);
}

TEST_F(ExampleList, DisksEntriesMarkersAndDestinations) {
    const TIniFile l = list();
    const QList<TDiskEntry> disk1{{"TUNER.EX_", u'i', "TUNER.EXE"},
                                  {"LOGO.BMP", u'i', "LOGO.BMP"},
                                  {"TUNER.SY_", u'd', "TUNER.SYS"}};
    const QList<TDiskEntry> disk2{{"TUNER.HL_", u'h', "TUNER.HLP"},
                                  {"README.TXT", u'i', "README.TXT"}};
    EXPECT_EQ(ReadDiskEntries(l, 1), disk1);
    EXPECT_EQ(ReadDiskEntries(l, 2), disk2);
    // A disk beyond NumDisks is simply an empty section, not an error.
    EXPECT_EQ(ReadDiskEntries(l, 3), QList<TDiskEntry>());
    // Both disks have at least two entries, so the marker is the second one's source name, not the
    // first's.
    EXPECT_EQ(DiskMarker(disk1), "LOGO.BMP");
    EXPECT_EQ(DiskMarker(disk2), "README.TXT");

    // In the order of disk1: two files with code "i" go below InstallDir, and the "d" file goes to
    // the drivers folder whatever InstallDir is.
    const QStringList destinations{"C:\\TUNER\\TUNER.EXE", "C:\\TUNER\\LOGO.BMP",
                                   "C:\\windows\\System32\\Drivers\\TUNER.SYS"};
    for (int i = 0; i < disk1.size(); ++i)
        EXPECT_EQ(ResolveEntry(disk1[i], media_, InstallDir, l).DestinationPath, destinations[i]);
    // TUNER.HL_ does not exist in the media folder, yet SourcePath is filled in: it is plain
    // joining, without a look at the disk. Code "h" adds the [SubDirs] folder HELP.
    const TResolvedEntry help = ResolveEntry(disk2[0], media_, InstallDir, l);
    EXPECT_EQ(help.SourcePath, media_ + "TUNER.HL_");
    EXPECT_EQ(help.Folder.Dir, "C:\\TUNER\\HELP\\");
    EXPECT_EQ(help.DestinationPath, "C:\\TUNER\\HELP\\TUNER.HLP");
}

TEST_F(ExampleList, GroupItemsStartFromTheInstallDir) {
    const TIniFile l = list();
    for (const QString& key : {SetupListKeys::PMGroup, SetupListKeys::Startup}) {
        SCOPED_TRACE(key.toStdString());
        const QList<TGroupItem> items = ReadGroupItems(l, key);
        // ASSERT rather than EXPECT, because items[0] is read next and an empty list would make
        // that access invalid.
        ASSERT_EQ(items, (QList<TGroupItem>{{"TUNER.EXE", "FM Tuner"}}));
        // "F" is no fixed code and [SubDirs] has no key "F".
        EXPECT_EQ(GroupItemPath(items[0], InstallDir, l), "C:\\TUNER\\TUNER.EXE");
    }
}

TEST_F(ExampleList, NamesOnTheMediaAreFoundInAnyCase) {
    // The upper-case file has to go first; otherwise an exact match would remain and the search
    // ignoring case would not be put to the test.
    QDir(media_).remove("SETUP.LST");
    ASSERT_TRUE(testsupport::write_file(media_ + "setup.lst", fixture("SETUP.LST")));
    ASSERT_TRUE(testsupport::write_file(media_ + "tuner.ex_", "MZ"));
    EXPECT_EQ(SetupListPath(media_), media_ + "setup.lst");
    // Reading 2 shows that the lower-case list was really opened, since a list that was not found
    // would give the default 1.
    EXPECT_EQ(ReadNumDisks(list()), 2);
    const TDiskEntry first = ReadDiskEntries(list(), 1).front();
    // The list says TUNER.EX_ while the file is tuner.ex_; the result must carry the spelling on
    // the disk so that it can be opened.
    EXPECT_EQ(platform::wintree::find_in_folder(media_, first.SourceName), media_ + "tuner.ex_");
    // Nothing is found in this folder, so the name comes back as the list name is written.
    EXPECT_EQ(SetupListPath(home_.path("empty/")), home_.path("empty/SETUP.LST"));
}

TEST(SetupList, NumDisks) {
    // A missing key and a value that is no number both give 1, an explicit 0 stays 0, hexadecimal
    // is accepted, and neither the key's letter case nor spaces around key and value matter.
    struct Case {
        const char* general;
        int expected;
    } cases[] = {
        {"Program=X\n", 1},  {"NumDisks=0\n", 0},   {"NumDisks=0x2\n", 2},
        {"NumDisks=2\n", 2}, {"NumDisks=two\n", 1}, {"numdisks = 3 \n", 3},
    };
    testsupport::TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.general);
        // Each case overwrites the same file, and the TIniFile below is built anew, so no value
        // carries over from the case before.
        ASSERT_TRUE(
            testsupport::write_file(home.path("SETUP.LST"), QByteArray("[General]\n") + c.general));
        EXPECT_EQ(ReadNumDisks(TIniFile(home.path("SETUP.LST"))), c.expected);
    }
}

// The edge-case list, as stored (LF) and with CRLF breaks.
class EdgeList : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        QByteArray bytes = fixture("edge.lst");
        // Both runs share one set of expectations, so a carriage return left at the end of a value
        // would fail the CRLF run.
        if (GetParam()) bytes.replace("\n", "\r\n");
        ASSERT_TRUE(testsupport::write_file(home_.path("SETUP.LST"), bytes));
    }
    TIniFile list() const { return TIniFile(home_.path("SETUP.LST")); }
    testsupport::TempHome home_;
};

// The generator names the two runs LF and CRLF in test reports instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(LineBreaks, EdgeList, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CRLF" : "LF"; });

TEST_P(EdgeList, DiskEntryRules) {
    // One list gathers the rules on skipping, repeats and cutting, so the expected order also
    // proves that dropped lines leave no gap.
    const QList<TDiskEntry> entries = ReadDiskEntries(list(), 1);
    const QList<TDiskEntry> expected{
        {"FIRST.EX_", u'i', "FIRST.EXE"},
        // EMPTY.TXT has no value: not an entry, so MARKER.TXT is the second.
        {"MARKER.TXT", u'i', "MARKER.TXT"},
        {"LONGNAME.DL_", u'i', "ABCDEFGHIJK.D"},  // 15 characters cut to 13
        {"UPPER.TX_", u'I', "UPPER.TXT"},
        // first.ex_ and the second MARKER.TXT repeat earlier source names.
        {"SYS.DR_", u'd', "SYS.DRV"},      // any separator
        {"TWENTYCHARSOU", u'i', "T.EXE"},  // source name cut to 13
    };
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(DiskMarker(entries), "MARKER.TXT");
    // Capital "I" is no fixed code, so it takes the [SubDirs] value X instead of the install
    // folder itself. The empty SetupDir means no source is searched for.
    EXPECT_EQ(ResolveEntry(entries[3], "", InstallDir, list()).DestinationPath,
              "C:\\TUNER\\X\\UPPER.TXT");
    EXPECT_EQ(ResolveEntry(entries[4], "", InstallDir, list()).DestinationPath,
              "C:\\windows\\System32\\Drivers\\SYS.DRV");
}

TEST_P(EdgeList, DestinationCodes) {
    // The folder each code leads to, and the folder its names must stay in:
    // a fixed code's own, the install folder for every other.
    struct Case {
        char16_t code;
        const char* expected;
        bool fixed;
    } cases[] = {
        {u'd', "C:\\windows\\System32\\Drivers\\", true},
        {u'i', "C:\\TUNER\\", true},
        {u's', "C:\\windows\\system32\\", true},
        {u'w', "C:\\windows\\", true},    // fixed, although [SubDirs] has w=WWW
        {u'I', "C:\\TUNER\\X\\", false},  // no fixed code: [SubDirs] i, keys ignore case
        {u'W', "C:\\TUNER\\WWW\\", false},
        {u'D', "C:\\TUNER\\", false},  // no [SubDirs] d
        {u'h', "C:\\TUNER\\HELP\\EN\\", false},
        {u'H', "C:\\TUNER\\HELP\\EN\\", false},
        {u'z', "C:\\TUNER\\", false},
        {u' ', "C:\\TUNER\\", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(QChar(c.code)).toStdString());
        // The list is opened again for every code, as a run does when it needs a value.
        const TDestinationFolder folder = ResolveDestination(QChar(c.code), InstallDir, list());
        EXPECT_EQ(folder.Dir, c.expected);
        EXPECT_EQ(DestinationDir(QChar(c.code), InstallDir, list()), c.expected);
        EXPECT_EQ(folder.Fixed, c.fixed);
        // For a code outside the fixed four, Root is the whole install folder, not the subfolder:
        // "h" leads to HELP\EN but its names need only stay below C:\TUNER\.
        EXPECT_EQ(folder.Root, c.fixed ? QString(c.expected) : InstallDir);
    }
    // A target folder typed as a native path keeps native separators.
    EXPECT_EQ(DestinationDir(u'h', "/opt/tuner/", list()), "/opt/tuner/HELP/EN/");
    EXPECT_EQ(DestinationDir(u'i', "/opt/tuner/", list()), "/opt/tuner/");
}

TEST_P(EdgeList, GroupItemRules) {
    const QList<TGroupItem> items = ReadGroupItems(list(), SetupListKeys::PMGroup);
    const QList<TGroupItem> expected{
        {"TUNER.EXE", "FM Tuner"}, {"HELP.HLP", "hHelp"}, {"README.TXT", "wRead me"}};
    // Captions keep their code letter, so "hHelp" is expected whole. The paths below show the
    // letter at work: "h" leads to HELP\EN, "w" to the Windows folder, and "F" has no key and
    // stays in the install folder.
    ASSERT_EQ(items, expected);
    const QStringList paths{"C:\\TUNER\\TUNER.EXE", "C:\\TUNER\\HELP\\EN\\HELP.HLP",
                            "C:\\windows\\README.TXT"};
    for (int i = 0; i < items.size(); ++i)
        EXPECT_EQ(GroupItemPath(items[i], InstallDir, list()), paths[i]);
    // A group without items gives an empty list, which callers can loop over without a special
    // case.
    EXPECT_EQ(ReadGroupItems(list(), SetupListKeys::Startup), QList<TGroupItem>());
}

// Destination names the pass must never write to or delete: climbing ones,
// ones with a control character (a NUL would cut the name short), names
// that are no file in the folder but the folder itself, and names the file
// system cannot take as written.
TEST_P(EdgeList, RefusedDestinationNames) {
    const struct {
        QString name;
        bool refused;
    } cases[] = {
        {"TUNER.SYS", false},
        {"sub\\TUNER.SYS", false},
        {QString("READ") + QChar(0) + "ME.TXT", true},
        {"READ\x01ME.TXT", true},
        {"TAB\tNAME", true},
        {".", true},
        {"sub\\.", true},
        {"sub/", true},
        {"..\\x", true},
        {QString("BAD") + QChar(0xD800), true},  // no file name holds a lone surrogate
    };
    // The install folder exists, as after the location page, and the drivers
    // folder, as once an install sends a file there.
    ASSERT_TRUE(platform::wintree::force_directories(InstallDir));
    ASSERT_TRUE(platform::wintree::force_directories(DriversDir()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // One code for each kind of destination: a fixed system folder, the install folder itself
        // and a [SubDirs] folder. The verdict on a name must be the same in all three. HELP\EN is
        // not created above, so "h" also covers a folder that is still to be made.
        for (char16_t code : {u'd', u'i', u'h'}) {
            // Built by hand rather than read from a list, so the name arrives uncut and can hold
            // characters such as a NUL.
            const TResolvedEntry entry =
                ResolveEntry({"A", QChar(code), c.name}, "", InstallDir, list());
            EXPECT_EQ(DestinationStaysInside(entry), !c.refused) << char(code);
        }
        // The same names must be refused on the reading side, where they would be looked up in the
        // media folder. Accepted names are not tried there.
        if (c.refused) {
            EXPECT_FALSE(SourceStaysInside(home_.path(""), c.name));
        }
    }
}

TEST(SetupList, DiskMarkerOfShortDisks) {
    // nullopt, not an empty name, marks a disk that need not be in the drive.
    EXPECT_EQ(DiskMarker({}), std::nullopt);
    EXPECT_EQ(DiskMarker({{"ONLY.TXT", u'i', "ONLY.TXT"}}), "ONLY.TXT");
}

TEST(SetupList, AddBackslash) {
    // The pair of 254 and 255 characters pins the length limit from both sides; the last two cases
    // show that native paths get "/" and are not given a second one.
    struct Case {
        QString path;
        QString expected;
    } cases[] = {
        {"", "\\"},
        {"C:\\TUNER", "C:\\TUNER\\"},
        {"C:\\TUNER\\", "C:\\TUNER\\"},
        {"C:", "C:\\"},
        {QString(254, u'a'), QString(254, u'a') + "\\"},
        {QString(255, u'a'), QString(255, u'a')},
        {"/opt/tuner", "/opt/tuner/"},
        {"/opt/tuner/", "/opt/tuner/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(AddBackslash(c.path), c.expected);
    }
}

TEST(SetupList, SetupDirIsTheProgramsFolder) {
    EXPECT_EQ(SetupDirOf("/media/cdrom/tunersetup"), "/media/cdrom/");
    // A bare program name must give the current folder, not an empty string that AddBackslash
    // would turn into a drive's root.
    EXPECT_EQ(SetupDirOf("tunersetup"), "./");
    // Qt's own folder for the running program serves as the reference; it has no trailing "/", so
    // one is added. Both calls need a QCoreApplication to exist.
    EXPECT_EQ(SetupDir(), QCoreApplication::applicationDirPath() + "/");
}

TEST(SetupList, SystemFoldersAreWindowsPathsThatAskingDoesNotMake) {
    testsupport::TempHome home;
    EXPECT_EQ(WinDir(), "C:\\windows\\");
    EXPECT_EQ(SysDir(), "C:\\windows\\system32\\");
    EXPECT_EQ(DriversDir(), "C:\\windows\\System32\\Drivers\\");
    // The three calls above only build text. Creating the Windows folder is left to
    // force_directories, so it must still be absent here.
    EXPECT_FALSE(platform::wintree::directory_exists(WinDir()));
}

}  // namespace
