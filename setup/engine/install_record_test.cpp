/*
 * Checks that an install record survives the trip to text and back, that a newer install merges
 * into an earlier one, and that damaged or straying records are refused. One sample record feeds
 * most of the tests: it is written to disk and read again, formatted in memory, merged into, or
 * cut and extended into bad input. Each test first sets up its own temporary home, since the
 * record's path and the journal roots are found from the environment and not passed in. Expected
 * texts are spelled out byte for byte, so a change to the record's format has to be made here too.
 */
#include "setup/engine/install_record.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>

#include "testsupport/temp_env.h"

using namespace tunersetup;

namespace {

// 64 characters because a SHA-256 in hex has that length, and 'a' because it is a lower-case hex
// digit: the parser has to accept it as a well-formed sum, though no file is hashed here.
const QByteArray kSum(64, 'a');

// The three files cover different places: inside the install folder, elsewhere in the prefix (the
// one marked as replaced), and in the data folder outside drive_c. The caption "FM Tuner" stands
// in both groups, so items have to stay with their own group. None of these files is created;
// formatting and parsing need only the paths.
TInstallRecord Example(const testsupport::TempHome& Home) {
    const QString c = Home.wine_prefix() + "/drive_c/";
    TInstallRecord r;
    r.InstallDir = "C:\\TUNER\\";
    r.Folders = {c + "TUNER", c + "TUNER/HELP"};
    r.Files = {{c + "TUNER/TUNER.EXE", 24064, kSum, false},
               {c + "windows/system32/drivers/TUNER.SYS", 9543, QByteArray(64, 'b'), true},
               {Home.data_home() + "/applications/progman-fm-tuner.desktop", 10, kSum, false}};
    r.IniKeys = {{"Install", "Directory"}, {"Basic", "Title"}};
    r.Groups = {{"FM Tuner", {"FM Tuner", "Read me"}}, {"Startup", {"FM Tuner"}}};
    return r;
}

// Order counts: the same entries in another sequence compare as different.
bool SameRecord(const TInstallRecord& a, const TInstallRecord& b) {
    if (a.InstallDir != b.InstallDir || a.Folders != b.Folders || a.IniKeys != b.IniKeys ||
        a.Files.size() != b.Files.size() || a.Groups.size() != b.Groups.size())
        return false;
    // The sizes were found equal above, so one index serves both lists.
    for (qsizetype i = 0; i < a.Files.size(); ++i)
        if (a.Files[i].Path != b.Files[i].Path || a.Files[i].Size != b.Files[i].Size ||
            a.Files[i].Sha256 != b.Files[i].Sha256 || a.Files[i].Replaced != b.Files[i].Replaced)
            return false;
    for (qsizetype i = 0; i < a.Groups.size(); ++i)
        if (a.Groups[i].Name != b.Groups[i].Name || a.Groups[i].Items != b.Groups[i].Items)
            return false;
    return true;
}

TEST(InstallRecord, IsWrittenWholeAndReadBackAsItWas) {
    testsupport::TempHome home;
    const TInstallRecord record = Example(home);
    QString error;
    // The record's folder has to be there before the write; a fresh home is not relied on to have
    // it.
    ASSERT_TRUE(QDir().mkpath(home.wine_prefix() + "/drive_c/windows"));
    ASSERT_TRUE(WriteInstallRecord(record, &error)) << error.toStdString();
    const std::optional<TInstallRecord> back = ReadInstallRecord(&error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_TRUE(SameRecord(*back, record));
    // Paths are named relative to their roots, never as they stand.
    const QByteArray text = testsupport::read_file(InstallRecordPath());
    EXPECT_TRUE(text.contains("\nfile prefix drive_c%2FTUNER%2FTUNER.EXE 24064 " + kSum + " new\n"))
        << text.toStdString();
    // The one occurrence is the prefix line. A second would mean that some file or folder was
    // written with its full path.
    EXPECT_EQ(text.count(QUrl::toPercentEncoding(home.wine_prefix())), 1) << text.toStdString();
    // Nothing is left beside it.
    EXPECT_EQ(QDir(home.wine_prefix() + "/drive_c/windows").entryList(QDir::Files | QDir::Hidden),
              QStringList{"tunersetup.record"});
}

// A group's name is written once, on its group line; a record of the first
// version, which named the group again on each item line, is read as well
// (and one that mixes the two forms is not).
TEST(InstallRecord, NamesAGroupOnceAndReadsTheOlderFormToo) {
    testsupport::TempHome home;
    const TInstallRecord record = Example(home);
    QByteArray text;
    QString error;
    ASSERT_TRUE(FormatRecord(record, TJournalRoots::FromEnvironment(), &text, &error));
    EXPECT_TRUE(text.startsWith("tunersetup record 2\n")) << text.toStdString();
    // Groups close the record, each followed by its items. Fields are split at spaces, so a space
    // inside a name has to appear as %20.
    EXPECT_TRUE(
        text.endsWith("group FM%20Tuner\nitem FM%20Tuner\nitem Read%20me\n"
                      "group Startup\nitem FM%20Tuner\n"))
        << text.toStdString();

    // Ends with an open group line, so that each case below differs only in its version line and
    // in what follows the group.
    const QByteArray head = "prefix " + QUrl::toPercentEncoding(home.wine_prefix()) +
                            "\ninstall C%3A%5CTUNER%5C\ngroup FM%20Tuner\n";
    // Version 1 needs two fields on an item line, the first naming the open group; version 2 needs
    // exactly one. An ini line in between closes the group, so the item after it belongs to none.
    // Version 3 is unknown and is refused even with a well-formed item line.
    const struct {
        QByteArray bytes;
        bool read;
    } cases[] = {
        {"tunersetup record 1\n" + head + "item FM%20Tuner FM%20Tuner\nitem FM%20Tuner Read%20me\n",
         true},
        {"tunersetup record 2\n" + head + "item FM%20Tuner\nitem Read%20me\n", true},
        {"tunersetup record 1\n" + head + "item FM%20Tuner\n", false},
        {"tunersetup record 1\n" + head + "item Other FM%20Tuner\n", false},
        {"tunersetup record 2\n" + head + "item FM%20Tuner FM%20Tuner\n", false},
        {"tunersetup record 2\n" + head + "ini Install Directory\nitem FM%20Tuner\n", false},
        {"tunersetup record 3\n" + head + "item FM%20Tuner\n", false},
    };
    for (const auto& c : cases) {
        const std::optional<TInstallRecord> back =
            ParseRecord(c.bytes, TJournalRoots::FromEnvironment(), &error);
        ASSERT_EQ(back.has_value(), c.read) << c.bytes.toStdString() << error.toStdString();
        // The refused cases end here; both accepted forms must give the same single group.
        if (!back) continue;
        ASSERT_EQ(back->Groups.size(), 1);
        EXPECT_EQ(back->Groups[0].Name, "FM Tuner");
        EXPECT_EQ(back->Groups[0].Items, (QStringList{"FM Tuner", "Read me"}));
    }
}

TEST(InstallRecord, AnInstallOverAnEarlierOneBringsItUpToDate) {
    testsupport::TempHome home;
    TInstallRecord earlier = Example(home);
    TInstallRecord newer;
    newer.InstallDir = earlier.InstallDir;
    // The program again, now replacing the earlier install's own copy.
    newer.Files = {{earlier.Files[0].Path, 100, QByteArray(64, 'c'), true}};
    // A folder already recorded: the count has to stay at two.
    newer.Folders = {earlier.Folders[0]};
    newer.Groups = {{"FM Tuner", {"FM Tuner", "Help"}}};
    earlier.Merge(newer);
    EXPECT_EQ(earlier.Files.size(), 3);
    EXPECT_EQ(earlier.Files[0].Size, 100);
    EXPECT_FALSE(earlier.Files[0].Replaced);  // still the install's own file
    EXPECT_EQ(earlier.Folders.size(), 2);
    // The newer install's items come first in their own order, then the earlier ones it lacks:
    // "Help" goes ahead of "Read me", and "FM Tuner" is not doubled.
    EXPECT_EQ(earlier.Groups[0].Items, (QStringList{"FM Tuner", "Help", "Read me"}));
}

// Damaged, cut or pointing anywhere but its own tree: refused as a whole.
TEST(InstallRecord, ARecordThatIsNotWholeOrPointsOutsideIsRefused) {
    testsupport::TempHome home;
    QByteArray good;
    QString error;
    const TJournalRoots roots = TJournalRoots::FromEnvironment();
    ASSERT_TRUE(FormatRecord(Example(home), roots, &good, &error));
    // The unaltered text has to parse, or the refusals below would prove nothing about the damage
    // done to it.
    ASSERT_TRUE(ParseRecord(good, roots, &error)) << error.toStdString();
    // The + 1 keeps the line break before the first folder line, so a line appended to this starts
    // on its own.
    const QByteArray head = good.left(good.indexOf("\nfolder") + 1);
    const QByteArray outside = QUrl::toPercentEncoding(home.home() + "/Documents");
    ASSERT_TRUE(QDir().mkpath(home.home() + "/Documents"));
    // The link's own path lies inside drive_c; only following it shows that it leads out of the
    // prefix.
    ASSERT_TRUE(QFile::link(home.home() + "/Documents", home.wine_prefix() + "/drive_c/LINKED"));
    // Each case expects its own reason, so that a record refused for some other fault does not
    // pass. The junk ends in a line break and so is told apart from a record cut short. The last
    // case exceeds the limit by the length of the good text, since the padding alone is
    // MaxRecordBytes long.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* why;
    } cases[] = {
        {"cut in half", good.left(good.size() / 2), "cut short"},
        {"junk", QByteArray("\x01\x02junk\n"), "not a record"},
        {"empty", QByteArray(), "cut short"},
        {"a climb out", head + "file prefix drive_c/../../Documents/x 1 " + kSum + " new\n",
         "outside its tree"},
        {"an absolute place", head + "file prefix " + outside + "%2Fx 1 " + kSum + " new\n",
         "outside its tree"},
        {"through a link", head + "file prefix drive_c/LINKED/x 1 " + kSum + " new\n",
         "outside its tree"},
        {"an unknown root", head + "folder elsewhere x\n", "outside its tree"},
        {"a damaged checksum", head + "file prefix drive_c/x 1 zz new\n", "damaged file line"},
        {"a negative size", head + "file prefix drive_c/x -1 " + kSum + " new\n",
         "damaged file line"},
        {"another prefix's menus",
         "tunersetup record 1\nprefix %2Felsewhere\ninstall C:%5CTUNER\nfile data a.desktop 1 " +
             kSum + " new\n",
         "outside its tree"},
        {"an install folder holding the prefix",
         "tunersetup record 1\nprefix " + QUrl::toPercentEncoding(home.wine_prefix()) +
             "\ntarget " + QUrl::toPercentEncoding(home.home()) + "\ninstall " +
             QUrl::toPercentEncoding(home.home()) + "\n",
         "not this prefix's install folder"},
        {"too large", good + QByteArray(MaxRecordBytes, '\n'), "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so a reason left by an earlier one cannot satisfy the check.
        QString why;
        EXPECT_FALSE(ParseRecord(c.bytes, roots, &why));
        EXPECT_TRUE(why.contains(c.why)) << why.toStdString();
    }
}

}  // namespace
