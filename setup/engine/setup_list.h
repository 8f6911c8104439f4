#pragma once

// The setup list SETUP.LST beside the setup program: where it lies, and the
// rules that turn its Disk and group sections into files and paths. Values
// are always read from the file at the moment they are needed (through a
// TIniFile), never kept, since the file on the next disk may differ.

#include <QChar>
#include <QList>
#include <QString>
#include <optional>

#include "platform/ini/tinifile.h"

namespace tunersetup {

using platform::TIniFile;

inline const QString SetupListName = QStringLiteral("SETUP.LST");

// Sections and keys of the setup list.
namespace SetupListKeys {
inline const QString General = QStringLiteral("General");
inline const QString Program = QStringLiteral("Program");
inline const QString Company = QStringLiteral("Company");
inline const QString Version = QStringLiteral("Version");
inline const QString CopyRight = QStringLiteral("CopyRight");
inline const QString Http = QStringLiteral("Http");
inline const QString PMGroup = QStringLiteral("PMGroup");  // also the program group's section
inline const QString Startup = QStringLiteral("Startup");  // also the startup group's section
inline const QString DefaultDir = QStringLiteral("DefaultDir");
inline const QString NumDisks = QStringLiteral("NumDisks");
inline const QString Bitmap = QStringLiteral("Bitmap");
inline const QString Logo = QStringLiteral("Logo");
inline const QString Splash = QStringLiteral("Splash");
inline const QString Finish = QStringLiteral("Finish");
inline const QString AutoRun = QStringLiteral("AutoRun");
inline const QString SubDirs = QStringLiteral("SubDirs");
inline const QString Disk = QStringLiteral("Disk");
}  // namespace SetupListKeys

// Source and destination names are held in 13 characters (any 8.3 name fits).
inline constexpr int MaxFileNameLength = 13;

// The folder of the program at ProgramPath (a full native path): cut after
// its last "/", so it ends in one.
QString SetupDirOf(const QString& ProgramPath);
// The folder of the running program.
QString SetupDir();
// The setup list in SetupDir: SETUP.LST, or a name differing only in case
// (install media read on Linux often show lower-case names), else
// SetupDir + "SETUP.LST" as written.
QString SetupListPath(const QString& SetupDir);

// Path with a trailing separator: unchanged when 255 characters or longer or
// already ending in one; otherwise a backslash is appended (a "/" to a native
// absolute path, so native paths stay native).
QString AddBackslash(const QString& Path);

// The Windows directory, the system directory and System32\Drivers below the
// Windows directory, as Windows paths ending in a backslash.
QString WinDir();
QString SysDir();
QString DriversDir();

// Where a one-character destination code leads. "d", "i", "s" and "w" are
// fixed (case matters): the drivers, install, system and Windows folders.
// Any other character is InstallDir followed by the [SubDirs] value of that
// key (keys ignore case), or InstallDir when there is none. InstallDir is
// the run's AddBackslash(TargetDir).
struct TDestinationFolder {
    // The folder, ending in a separator.
    QString Dir;
    // The folder the code's names must stay in: Dir itself for a fixed code,
    // InstallDir for any other; nothing when the [SubDirs] value would leave
    // InstallDir.
    std::optional<QString> Root;
    bool Fixed = false;
};
TDestinationFolder ResolveDestination(QChar Code, const QString& InstallDir,
                                      const TIniFile& SetupList);
// The folder of ResolveDestination.
QString DestinationDir(QChar Code, const QString& InstallDir, const TIniFile& SetupList);

// [General] DefaultDir, the target folder offered first; "C:\" when the list
// names none.
QString ReadDefaultDir(const TIniFile& SetupList);

// [General] NumDisks, default 1, as the setup list gives it.
int ReadNumDisks(const TIniFile& SetupList);
// "Disk" followed by the disk number in decimal.
QString DiskSection(int Disk);

// One file of a disk: "source=cdestination" with c the destination code and
// one separator character between code and name.
struct TDiskEntry {
    QString SourceName;       // at most 13 characters
    QChar Code;               // the destination code
    QString DestinationName;  // at most 13 characters
};
bool operator==(const TDiskEntry& a, const TDiskEntry& b);

// The entries of [Disk<n>] in file order; entries with an empty value are
// absent and a source name that occurs twice gives one entry, its first.
QList<TDiskEntry> ReadDiskEntries(const TIniFile& SetupList, int Disk);
// One entry worked out for a run, once: what the pass copies or deletes,
// what the containment check looks at and what the log names.
struct TResolvedEntry {
    TDiskEntry Entry;
    // SetupDir followed by the source name, as the list writes it.
    QString SourcePath;
    TDestinationFolder Folder;
    // Folder.Dir followed by the destination name.
    QString DestinationPath;
    // The files themselves: the source found in the media folder in any
    // letter case (empty without a media folder), and the destination mapped
    // onto the Windows tree (empty when it cannot be mapped). The mapping
    // matches the folders that exist now: an entry whose folder is made
    // afterwards is resolved again.
    QString NativeSource;
    QString NativeDestination;
};
TResolvedEntry ResolveEntry(const TDiskEntry& Entry, const QString& SetupDir,
                            const QString& InstallDir, const TIniFile& SetupList);

// The source name whose file shows that the disk is in the drive: the second
// entry's, or the only entry's on a disk of one file; nothing for an empty
// disk, which needs no disk.
std::optional<QString> DiskMarker(const QList<TDiskEntry>& Entries);

// One item of a program group: "program=caption".
struct TGroupItem {
    QString ProgramFile;
    QString Caption;
};
bool operator==(const TGroupItem& a, const TGroupItem& b);

// The items of the group section Key ("PMGroup" or "Startup") in file order;
// empty captions are absent, a program file that occurs twice is listed once.
QList<TGroupItem> ReadGroupItems(const TIniFile& SetupList, const QString& Key);
// The program path of the item (its command line and icon path): the
// DestinationDir of the caption's first character, then the program file.
QString GroupItemPath(const TGroupItem& Item, const QString& InstallDir, const TIniFile& SetupList);

// True when the file at Path has an entry in a section a setup list has
// ([General], [Bitmap], [Finish], [SubDirs], [PMGroup], [Startup], [Disk1]).
// An empty, binary or foreign file is not a setup list; one that names no
// product or no disk is (its keys have defaults).
bool IsUsableSetupList(const QString& Path);

}  // namespace tunersetup
