/*
 * Pins down how Windows paths map onto the folders of a wine prefix, using real files. The fixture
 * tests build a tree in the temporary home, often in a letter case unlike the path asked for, and
 * compare the mapped path with the spelling on disk. A listing cache lives in the last test alone,
 * so the others list folders directly. The drive letter and program name test needs no tree, since
 * those functions look at the text alone.
 */
#include "platform/wintree/wintree.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/wintree/listing_cache.h"
#include "testsupport/temp_env.h"

using namespace platform::wintree;

namespace {

// Resolves symbolic links, so two routes to one folder compare equal. A missing path gives an
// empty string, so both sides must exist for the comparison to mean anything.
QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

class WinTree : public testing::Test {
  protected:
    QString drive_c() const { return home_.wine_prefix() + "/drive_c"; }
    void make_dir(const QString& native) { ASSERT_TRUE(QDir().mkpath(native)); }
    testsupport::TempHome home_;
};

TEST_F(WinTree, DriveLettersAndCaseNameTheSameExistingFolder) {
    make_dir(drive_c() + "/Tuner");
    // "c:tuner" has no separator after the colon and "\\TUNER" has no drive; both are taken from
    // the root of drive C:.
    for (const char* path : {"C:\\TUNER\\", "c:\\tuner\\", "C:/Tuner", "c:tuner", "\\TUNER"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(native_path(path), drive_c() + "/Tuner");
        EXPECT_TRUE(directory_exists(path));
    }
}

TEST_F(WinTree, MissingFolderIsCreatedAsWrittenAndThenFoundInAnyCase) {
    EXPECT_FALSE(directory_exists("C:\\TUNER\\"));
    EXPECT_EQ(native_path("C:\\TUNER\\"), drive_c() + "/TUNER");
    ASSERT_TRUE(force_directories("C:\\TUNER\\"));
    EXPECT_TRUE(QFileInfo(drive_c() + "/TUNER").isDir());
    EXPECT_TRUE(directory_exists("c:\\tuner\\"));
    EXPECT_EQ(native_path("c:\\tuner\\"), native_path("C:\\TUNER\\"));
}

TEST_F(WinTree, ForceDirectoriesReusesExistingParentsWhateverTheirCase) {
    make_dir(drive_c() + "/Apps");
    ASSERT_TRUE(force_directories("C:\\APPS\\Radio\\Help"));
    EXPECT_TRUE(QFileInfo(drive_c() + "/Apps/Radio/Help").isDir());
    EXPECT_FALSE(QFileInfo::exists(drive_c() + "/APPS"));
}

TEST_F(WinTree, WindowsAndSystemDirectoriesAreNamedWithoutMakingAnything) {
    EXPECT_EQ(windows_directory(), "C:\\windows");
    EXPECT_EQ(system_directory(), "C:\\windows\\system32");
    EXPECT_FALSE(QFileInfo::exists(drive_c() + "/windows"));
    ASSERT_TRUE(force_directories("C:\\windows\\system32\\drivers"));
    // The drivers directory as the setup list spells it.
    EXPECT_EQ(native_path("C:\\windows\\System32\\Drivers\\TUNER.SYS"),
              drive_c() + "/windows/system32/drivers/TUNER.SYS");
}

TEST_F(WinTree, AnExistingWindowsTreeInOtherCaseIsUsedNotDuplicated) {
    make_dir(drive_c() + "/WINDOWS/SYSTEM32/DRIVERS");
    ASSERT_TRUE(force_directories("C:\\windows\\system32\\drivers"));
    // The whole listing is compared, so a second "windows" folder made beside "WINDOWS" would fail
    // here.
    EXPECT_EQ(QDir(drive_c()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"WINDOWS"});
    EXPECT_EQ(native_path(system_directory()), drive_c() + "/WINDOWS/SYSTEM32");
}

TEST_F(WinTree, NativeAbsolutePathIsUntouched) {
    make_dir(home_.path("Media"));
    // Media exists, yet "MEDIA" keeps its case, and the ".." and the backslash stay too: a path
    // starting with "/" is returned before any matching or cleaning.
    const QString native = home_.path("MEDIA/../x\\y");
    EXPECT_EQ(native_path(native), native);
}

TEST_F(WinTree, OtherDriveLettersGoThroughDosdevices) {
    make_dir(home_.path("cdrom/Disk1"));
    make_dir(home_.wine_prefix() + "/dosdevices");
    ASSERT_TRUE(QFile::link(home_.path("cdrom"), home_.wine_prefix() + "/dosdevices/d:"));
    // The mapped path runs through the link dosdevices/d:, so its text differs from the cdrom path
    // and both are resolved first.
    EXPECT_EQ(canonical(native_path("D:\\DISK1")), canonical(home_.path("cdrom/Disk1")));
    EXPECT_TRUE(directory_exists("d:\\disk1\\"));
    EXPECT_FALSE(directory_exists("E:\\"));
}

TEST_F(WinTree, DotDotStopsAtTheDriveRoot) {
    // Both ".." find nothing left to remove and stay at drive_c, then "." is skipped, which leaves
    // etc/passwd below the drive.
    EXPECT_EQ(native_path("C:\\..\\..\\etc\\.\\passwd"), drive_c() + "/etc/passwd");
    EXPECT_EQ(native_path("C:\\a\\..\\b"), drive_c() + "/b");
}

TEST_F(WinTree, UncAndEmptyPathsCannotBeMapped) {
    for (const char* path : {"", "\\\\server\\share\\x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(native_path(path), "");
        EXPECT_FALSE(directory_exists(path));
        EXPECT_FALSE(force_directories(path));
    }
}

TEST_F(WinTree, RelativePathsStartAtTheCurrentDirectory) {
    make_dir(home_.path("work/Pics"));
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(home_.path("work")));
    const QString found = native_path("PICS\\logo.bmp");
    // The current directory belongs to the whole process, so it is put back before the check. The
    // system reports it with links resolved, hence canonicalPath() in the expected value.
    QDir::setCurrent(old);
    EXPECT_EQ(found, QDir(home_.path("work")).canonicalPath() + "/Pics/logo.bmp");
}

TEST_F(WinTree, FindInFolderIgnoresCasePrefersExactSpelling) {
    const QString media = home_.path("media");
    ASSERT_TRUE(testsupport::write_file(media + "/tuner.ex_", "a"));
    ASSERT_TRUE(testsupport::write_file(media + "/README.TXT", "b"));
    ASSERT_TRUE(testsupport::write_file(media + "/readme.txt", "c"));
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"TUNER.EX_", "tuner.ex_"},   {"README.TXT", "README.TXT"},
        {"readme.txt", "readme.txt"}, {"Readme.Txt", "README.TXT"},  // first in sorted order
        {"LOGO.BMP", "LOGO.BMP"},                                    // missing: as written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is passed with a trailing slash, which would give "media//tuner.ex_" if the
        // joined path were not cleaned at the end.
        EXPECT_EQ(find_in_folder(media + "/", c.name), media + "/" + c.expected);
    }
    // A Windows folder is matched too.
    make_dir(drive_c() + "/Tuner");
    ASSERT_TRUE(testsupport::write_file(drive_c() + "/Tuner/tuner.exe", "x"));
    EXPECT_EQ(find_in_folder("C:\\TUNER\\", "TUNER.EXE"), drive_c() + "/Tuner/tuner.exe");
    EXPECT_TRUE(file_exists("C:\\TUNER\\TUNER.EXE"));
    EXPECT_FALSE(directory_exists("C:\\TUNER\\TUNER.EXE"));
}

TEST_F(WinTree, WinePrefixDefaultsToDotWineInHome) {
    testsupport::ScopedEnv env;
    env.unset("WINEPREFIX");
    EXPECT_EQ(native_path("C:\\x"), home_.home() + "/.wine/drive_c/x");
    EXPECT_EQ(native_windows_directory(), home_.home() + "/.wine/drive_c/windows");
}

TEST(WinTreeNames, DriveLettersAndWindowsPrograms) {
    struct Case {
        const char* path;
        bool drive;
        bool program;
    };
    for (const Case& c :
         {Case{"C:\\TUNER\\TUNER.EXE", true, true}, Case{"c:/radio.com", true, true},
          Case{"d:setup.bat", true, true}, Case{"C:", true, false},
          Case{"\\TUNER\\README.TXT", false, false}, Case{"radio.Exe", false, true},
          Case{"/opt/radio/radio.bat", false, true}, Case{"1:\\x.exe", false, true},
          Case{"\u00e9:\\x", false, false}, Case{"C", false, false},
          Case{"radio.exe.txt", false, false}, Case{"", false, false}}) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(has_drive_letter(path), c.drive) << c.path;
        EXPECT_EQ(is_windows_program(path), c.program) << c.path;
    }
}

TEST_F(WinTree, AListingCacheAnswersAsTheFolderDoesWhileItIsKeptTrue) {
    const QString dir = drive_c() + "/Tuner";
    make_dir(dir);
    ASSERT_TRUE(testsupport::write_file(dir + "/ReadMe.txt", "r"));
    ASSERT_TRUE(testsupport::write_file(dir + "/readme.TXT", "r"));
    platform::wintree::ListingCache cache;
    // What the folder says, with the cache as without it.
    const struct {
        const char* name;
        const char* found;
    } cases[] = {
        {"README.TXT", "ReadMe.txt"},  // first of two spellings in sorted order
        {"readme.TXT", "readme.TXT"},  // as written when it exists so
        {"MISSING.TXT", "MISSING.TXT"},
    };
    // The first name missing as written makes the cache list the folder. "readme.TXT" is found on
    // disk before the cache is asked.
    for (const auto& c : cases) EXPECT_EQ(find_in_folder("C:\\TUNER", c.name), dir + "/" + c.found);

    // What the program adds and removes is noted; the rest waits for forget().
    ASSERT_TRUE(testsupport::write_file(dir + "/New.Txt", "n"));
    // The folder was listed before this file was written; without the note the lookup would return
    // "NEW.TXT" as written.
    platform::wintree::ListingCache::note_added(dir + "/New.Txt");
    EXPECT_EQ(find_in_folder("C:\\TUNER", "NEW.TXT"), dir + "/New.Txt");
    // No note is needed here, because force_directories reports the new folder and its parents
    // itself. Help has not been listed yet, so the lookup of "DEEP" reads it fresh.
    ASSERT_TRUE(force_directories("C:\\TUNER\\Help\\Deep"));
    EXPECT_EQ(find_in_folder("C:\\TUNER", "HELP\\DEEP"), dir + "/Help/Deep");
    ASSERT_TRUE(QFile::remove(dir + "/ReadMe.txt"));
    // The cache holds one spelling per name, here the removed "ReadMe.txt". The note drops the
    // folder's listing, so the next lookup lists it again and finds "readme.TXT".
    platform::wintree::ListingCache::note_removed(dir + "/ReadMe.txt");
    EXPECT_EQ(find_in_folder("C:\\TUNER", "README.TXT"), dir + "/readme.TXT");
    ASSERT_TRUE(testsupport::write_file(dir + "/Other.Txt", "o"));
    // The lookup above listed the folder again before Other.Txt was written, so that listing has
    // to go for the file to be found.
    platform::wintree::ListingCache::forget();
    EXPECT_EQ(find_in_folder("C:\\TUNER", "OTHER.TXT"), dir + "/Other.Txt");
}

}  // namespace
