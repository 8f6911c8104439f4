#include "setup/engine/setup_list.h"

#include <QCoreApplication>

#include "platform/wintree/containment.h"
#include "platform/wintree/wintree.h"

namespace tunersetup {

namespace {

// "key=value" into its two halves; the key never holds "=".
std::pair<QString, QString> SplitEntry(const QString& Line) {
    // Only the first "=" counts: "A=iB=C" gives "A" and "iB=C". A line without one would give the
    // whole line as both halves, since left(-1) returns everything and mid(0) does too.
    const qsizetype eq = Line.indexOf(u'=');
    return {Line.left(eq), Line.mid(eq + 1)};
}

}  // namespace

QString SetupDirOf(const QString& ProgramPath) {
    // With no "/" lastIndexOf gives -1, so left(0) is empty and the fallback below applies.
    const QString dir = ProgramPath.left(ProgramPath.lastIndexOf(u'/') + 1);
    // Without a folder the name is relative to the current one; AddBackslash
    // would make "\", the root of drive C:.
    return dir.isEmpty() ? QStringLiteral("./") : dir;
}

QString SetupDir() {
    return SetupDirOf(QCoreApplication::applicationFilePath());
}

QString SetupListPath(const QString& SetupDir) {
    return platform::wintree::find_in_folder(SetupDir, SetupListName);
}

QString AddBackslash(const QString& Path) {
    const bool native = platform::wintree::is_native_absolute(Path);
    // A closing "/" counts as a separator only on a native path; a Windows path ending in "/"
    // still gets its backslash. A path of 254 characters grows to 255, one of 255 is left alone,
    // and an empty one becomes "\".
    if (Path.size() >= 255 || Path.endsWith(u'\\') || (native && Path.endsWith(u'/'))) return Path;
    return Path + (native ? u'/' : u'\\');
}

QString WinDir() {
    return AddBackslash(platform::wintree::windows_directory());
}

QString SysDir() {
    return AddBackslash(platform::wintree::system_directory());
}

QString DriversDir() {
    return WinDir() + QStringLiteral("System32\\Drivers\\");
}

TDestinationFolder ResolveDestination(QChar Code, const QString& InstallDir,
                                      const TIniFile& SetupList) {
    // The fixed codes are settled before [SubDirs] is read, so a list with w=WWW cannot redirect
    // "w", while "W" does reach that key.
    switch (Code.unicode()) {
        case u'd':
            return {DriversDir(), DriversDir(), true};
        case u'i':
            return {InstallDir, InstallDir, true};
        case u's':
            return {SysDir(), SysDir(), true};
        case u'w':
            return {WinDir(), WinDir(), true};
        default:
            break;
    }
    QString sub = SetupList.ReadString(SetupListKeys::SubDirs, QString(Code), QString());
    if (sub.isEmpty()) return {InstallDir, InstallDir, false};
    // A [SubDirs] value that is no plain relative name would take its files
    // out of the install folder.
    const bool inside =
        platform::wintree::is_relative_name(sub) && platform::wintree::is_plain_name(sub);
    // The list writes Windows names; below a native folder they take its separator.
    if (platform::wintree::is_native_absolute(InstallDir)) sub.replace(u'\\', u'/');
    // InstallDir must already end in a separator, as sub is put straight behind it: "/opt/tuner/"
    // with "HELP\EN" gives "/opt/tuner/HELP/EN/". A value that leads outside still fills Dir; the
    // empty Root is the only sign of it, so callers have to look at Root before using the folder.
    return {AddBackslash(InstallDir + sub),
            inside ? std::optional<QString>(InstallDir) : std::nullopt, false};
}

QString DestinationDir(QChar Code, const QString& InstallDir, const TIniFile& SetupList) {
    return ResolveDestination(Code, InstallDir, SetupList).Dir;
}

QString ReadDefaultDir(const TIniFile& SetupList) {
    return SetupList.ReadString(SetupListKeys::General, SetupListKeys::DefaultDir,
                                QStringLiteral("C:\\"));
}

int ReadNumDisks(const TIniFile& SetupList) {
    // The default also stands in for text that is no number, as in "NumDisks=two". Zero passes
    // through unchanged.
    return SetupList.ReadInteger(SetupListKeys::General, SetupListKeys::NumDisks, 1);
}

QString DiskSection(int Disk) {
    return SetupListKeys::Disk + QString::number(Disk);
}

bool operator==(const TDiskEntry& a, const TDiskEntry& b) {
    return a.SourceName == b.SourceName && a.Code == b.Code &&
           a.DestinationName == b.DestinationName;
}

QList<TDiskEntry> ReadDiskEntries(const TIniFile& SetupList, int Disk) {
    QList<TDiskEntry> entries;
    for (const QString& line : SetupList.ReadSectionValues(DiskSection(Disk))) {
        // In the value, character 0 is the code, character 1 is skipped whatever it is, and the
        // name starts at 2. "i,ABCDEFGHIJK.DLL" gives code "i" and, cut to 13 characters,
        // "ABCDEFGHIJK.D". A value of one character gives a code with an empty name.
        const auto [source, value] = SplitEntry(line);
        // The value comes with its own line rather than from a second look-up
        // by the cut name, so a source name over 13 characters keeps its
        // destination and only its source fails to open, with a message.
        entries.append({source.left(MaxFileNameLength), value.isEmpty() ? QChar() : value[0],
                        value.mid(2, MaxFileNameLength)});
    }
    return entries;
}

TResolvedEntry ResolveEntry(const TDiskEntry& Entry, const QString& SetupDir,
                            const QString& InstallDir, const TIniFile& SetupList) {
    // The three paths start empty because DestinationPath needs the Folder worked out in this same
    // initializer, and NativeDestination needs DestinationPath.
    TResolvedEntry resolved{Entry,
                            SetupDir + Entry.SourceName,
                            ResolveDestination(Entry.Code, InstallDir, SetupList),
                            QString(),
                            QString(),
                            QString()};
    resolved.DestinationPath = resolved.Folder.Dir + Entry.DestinationName;
    // Media come in any letter case.
    if (!SetupDir.isEmpty())
        resolved.NativeSource = platform::wintree::find_in_folder(SetupDir, Entry.SourceName);
    resolved.NativeDestination = platform::wintree::native_path(resolved.DestinationPath);
    return resolved;
}

std::optional<QString> DiskMarker(const QList<TDiskEntry>& Entries) {
    if (Entries.isEmpty()) return std::nullopt;
    return Entries.size() >= 2 ? Entries[1].SourceName : Entries[0].SourceName;
}

bool operator==(const TGroupItem& a, const TGroupItem& b) {
    return a.ProgramFile == b.ProgramFile && a.Caption == b.Caption;
}

QList<TGroupItem> ReadGroupItems(const TIniFile& SetupList, const QString& Key) {
    QList<TGroupItem> items;
    for (const QString& line : SetupList.ReadSectionValues(Key)) {
        const auto [program, caption] = SplitEntry(line);
        items.append({program, caption});
    }
    return items;
}

QString GroupItemPath(const TGroupItem& Item, const QString& InstallDir,
                      const TIniFile& SetupList) {
    // The caption's first character doubles as the destination code and remains part of the
    // caption. "hHelp" looks up "h" in [SubDirs]; "FM Tuner" looks up "F" and falls back to
    // InstallDir when that key is missing.
    const QChar code = Item.Caption.isEmpty() ? QChar() : Item.Caption[0];
    return DestinationDir(code, InstallDir, SetupList) + Item.ProgramFile;
}

bool IsUsableSetupList(const QString& Path) {
    // Every key has a default, so a list naming no product, or no disk
    // (NumDisks 0), is still a list: it copies nothing and makes its groups.
    // A file with no entry in any section a list has is no list at all.
    const TIniFile list(Path);
    using namespace SetupListKeys;
    for (const QString& section : {General, Bitmap, Finish, SubDirs, PMGroup, Startup})
        if (!list.ReadSection(section).isEmpty()) return true;
    return !list.ReadSection(DiskSection(1)).isEmpty();
}

}  // namespace tunersetup
