/*
 * Keeps a text record of what installs changed, so that a later run can read back their files,
 * folders, ini keys and groups. TInstallRecorder collects during a run: its WillMakeFolders and
 * WillWriteFile look at the disk, so they must be called before the change they announce, and
 * WroteFile supplies size and hash afterwards. Write merges the collected lists over the record on
 * disk and saves them through FormatRecord. ReadInstallRecord goes the other way through
 * ParseRecord, where one bad line refuses the whole record. WillFit runs the same merge and
 * formatting beforehand to foresee the size.
 */
#include "setup/engine/install_record.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <limits>

#include "platform/wintree/containment.h"
#include "platform/wintree/wintree.h"
#include "setup/engine/contained_paths.h"
#include "setup/engine/install_log.h"
#include "setup/engine/setup_list.h"

namespace tunersetup {

namespace {

// Version 1 repeated the group's name on each of its item lines; a long name
// with many items made a record larger than any run would read back.
const QByteArray kHeader = "tunersetup record 2";
// Still accepted by ParseRecord, but FormatRecord writes version 2 only, so an old record changes
// its version when it is next merged and saved.
const QByteArray kHeaderV1 = "tunersetup record 1";

// What the radio.ini keys of an install take in the record, at most: they are
// written at the finish, after the record's size is foreseen.
constexpr qint64 kIniKeysRoom = 4096;

// Spaces, line breaks and percent signs inside a field are escaped, so a space can separate fields
// and a newline can end a line. "C:\My Radio" becomes "C%3A%5CMy%20Radio".
QByteArray Encode(const QString& Field) {
    return QUrl::toPercentEncoding(Field);
}

QString Decode(const QByteArray& Field) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(Field));
}

// The first field must not be empty, because an empty line so far is what suppresses the
// separator. Later fields may be: {"ini", "", "Volume"} gives "ini", two spaces and "Volume",
// which splits back into three fields.
QByteArray Line(const QStringList& Fields) {
    QByteArray line;
    for (const QString& field : Fields) line += (line.isEmpty() ? "" : " ") + Encode(field);
    return line + '\n';
}

// canonicalFilePath is empty for a path that does not exist; the cleaned path then serves instead,
// without its links resolved.
QString Canonical(const QString& Path) {
    const QString real = QFileInfo(Path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(Path) : real;
}

// The slash is part of the comparison so that "/a/b" does not hold "/a/bc". A folder that already
// ends in one, such as "/", gets no second. A folder holds itself.
bool Holds(const QString& Folder, const QString& Path) {
    return Path == Folder || Path.startsWith(Folder.endsWith(u'/') ? Folder : Folder + u'/');
}

// The install folder's native path when it lies outside the prefix: the root
// the record's "target" places are relative to.
QString OutsideTarget(const QString& InstallDir, const TJournalRoots& Roots) {
    if (InstallDir.isEmpty()) return {};
    const QString native = QDir::cleanPath(platform::wintree::native_path(InstallDir));
    // An empty result means that no "target" line is needed: the folder has no absolute native
    // path, or it lies in the prefix and is named relative to that.
    if (native.isEmpty() || !native.startsWith(u'/') ||
        Holds(QDir::cleanPath(Roots.Prefix), native))
        return {};
    return native;
}

// Only lower-case digits pass, as toHex writes them; RecordedFileState compares the sums byte by
// byte, so an upper-case sum would never match.
bool IsHex64(const QString& Text) {
    if (Text.size() != 64) return false;
    for (QChar c : Text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

// Hashes through the open file rather than loading it whole. A file that cannot be opened or read
// gives nullopt, which RecordedFileState reports as "changed".
std::optional<QPair<qint64, QByteArray>> SizeAndSha256(const QString& Path) {
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return std::nullopt;
    return QPair<qint64, QByteArray>(file.size(), hash.result().toHex());
}

// Replaces in place, so an item written again keeps its position in the list and thus in the
// record.
template <typename T, typename Same>
void AddOrReplace(QList<T>& List, const T& Item, Same IsSame) {
    for (T& existing : List)
        if (IsSame(existing, Item)) {
            existing = Item;
            return;
        }
    List << Item;
}

}  // namespace

void TInstallRecord::Merge(const TInstallRecord& Newer) {
    InstallDir = Newer.InstallDir;
    for (TRecordedFile file : Newer.Files) {
        // The earlier answer wins over the newer one. If the first install made a file (Replaced
        // false), a second install finds it there and notes true; taking that over would make the
        // install's own file look like one that was there before. Size and hash do come from the
        // newer run.
        for (const TRecordedFile& earlier : Files)
            if (earlier.Path == file.Path) file.Replaced = earlier.Replaced;
        AddOrReplace(Files, file, [](const TRecordedFile& a, const TRecordedFile& b) {
            return a.Path == b.Path;
        });
    }
    for (const QString& folder : Newer.Folders)
        if (!Folders.contains(folder)) Folders << folder;
    for (const auto& key : Newer.IniKeys)
        if (!IniKeys.contains(key)) IniKeys << key;
    for (const TRecordedGroup& group : Newer.Groups) {
        // The newer items come first, followed by the earlier ones not among them. Since Groups
        // already holds what this loop has added, two groups of the same name within Newer are
        // joined as well.
        TRecordedGroup merged = group;
        for (const TRecordedGroup& earlier : Groups)
            if (earlier.Name == group.Name)
                for (const QString& item : earlier.Items)
                    if (!merged.Items.contains(item)) merged.Items << item;
        AddOrReplace(Groups, merged, [](const TRecordedGroup& a, const TRecordedGroup& b) {
            return a.Name == b.Name;
        });
    }
}

// Returns an empty string for a file that is still as recorded, otherwise "missing" or "changed".
QString RecordedFileState(const TRecordedFile& File) {
    const QFileInfo info(File.Path);
    // exists() follows links and is false for a dangling one, so isSymLink is asked too: such a
    // link is "changed", not "missing". The next test treats a link as changed even if the file it
    // points to has the recorded bytes.
    if (!info.exists() && !info.isSymLink()) return QStringLiteral("missing");
    if (info.isSymLink() || !info.isFile()) return QStringLiteral("changed");
    const auto sum = SizeAndSha256(File.Path);
    if (!sum || sum->first != File.Size || sum->second != File.Sha256)
        return QStringLiteral("changed");
    return {};
}

QString RecordedName(const QString& Native) {
    const QString drive =
        QDir::cleanPath(TJournalRoots::FromEnvironment().Prefix) + QStringLiteral("/drive_c");
    if (!Native.startsWith(drive + u'/')) return Native;
    // The extra 1 skips the slash after "drive_c". With the prefix "/p", "/p/drive_c/Radio/a.exe"
    // becomes "C:\Radio\a.exe"; a path outside drive_c is returned as it came.
    return QStringLiteral("C:\\") + Native.mid(drive.size() + 1).replace(u'/', u'\\');
}

QString InstallRecordPath() {
    return platform::wintree::native_windows_directory() + QStringLiteral("/tunersetup.record");
}

// Bytes is set only on success; on failure Error names the first place that lies below no root.
// The order of lines matters to ParseRecord: "target" must be the third line, and "install" must
// precede folders, files, ini keys and groups.
bool FormatRecord(const TInstallRecord& Record, const TJournalRoots& Roots, QByteArray* Bytes,
                  QString* Error) {
    const QString target = OutsideTarget(Record.InstallDir, Roots);
    QByteArray out = kHeader + '\n';
    // The prefix is written with its links resolved, so the same prefix reached by another path is
    // still recognised when the record is read.
    out += Line({QStringLiteral("prefix"), Canonical(QDir::cleanPath(Roots.Prefix))});
    if (!target.isEmpty()) out += Line({QStringLiteral("target"), target});
    out += Line({QStringLiteral("install"), Record.InstallDir});
    const auto place = [&](const QString& Native, bool Folder, QStringList* Fields) {
        QString root, rel;
        if (!PlaceOf(Native, Roots, target, Folder, &root, &rel)) {
            *Error = QStringLiteral("%1 lies outside the places an install may change").arg(Native);
            return false;
        }
        *Fields << root << rel;
        return true;
    };
    for (const QString& folder : Record.Folders) {
        QStringList fields{QStringLiteral("folder")};
        if (!place(folder, true, &fields)) return false;
        out += Line(fields);
    }
    for (const TRecordedFile& file : Record.Files) {
        QStringList fields{QStringLiteral("file")};
        if (!place(file.Path, false, &fields)) return false;
        fields << QString::number(file.Size) << QString::fromLatin1(file.Sha256)
               << (file.Replaced ? QStringLiteral("replaced") : QStringLiteral("new"));
        out += Line(fields);
    }
    for (const auto& [section, key] : Record.IniKeys)
        out += Line({QStringLiteral("ini"), section, key});
    // Items belong to the group line above them.
    for (const TRecordedGroup& group : Record.Groups) {
        out += Line({QStringLiteral("group"), group.Name});
        for (const QString& item : group.Items) out += Line({QStringLiteral("item"), item});
    }
    *Bytes = out;
    return true;
}

// Returns a complete record or nullopt with the reason in Error, never a part of one. Paths in the
// result are native and have been checked against their roots and for links on the way.
std::optional<TInstallRecord> ParseRecord(const QByteArray& Bytes, const TJournalRoots& Roots,
                                          QString* Error) {
    const auto refuse = [Error](const QString& Why) {
        *Error = Why;
        return std::nullopt;
    };
    if (Bytes.size() > MaxRecordBytes)
        return refuse(QStringLiteral("it is larger than %1 bytes").arg(MaxRecordBytes));
    // Each line is written with its newline, so a missing last one shows that the end was lost. It
    // also makes the last piece of the split below an empty one, which is dropped.
    if (!Bytes.endsWith('\n')) return refuse(QStringLiteral("it is cut short"));
    QList<QByteArray> lines = Bytes.split('\n');
    lines.removeLast();
    const bool v1 = lines.size() > 0 && lines[0] == kHeaderV1;
    // The shortest record has three lines: header, prefix and install.
    if (lines.size() < 3 || (lines[0] != kHeader && !v1) || !lines[1].startsWith("prefix "))
        return refuse(QStringLiteral("it is not a record this program wrote"));
    const QString prefix = QDir::cleanPath(Roots.Prefix);
    // Skips the seven characters of "prefix ".
    const QString written = Decode(lines[1].mid(7));
    // If the record came from another prefix, FollowPlace refuses places in roots outside the
    // prefix, and a "target" line is refused below. Places inside the prefix are still followed,
    // under the current one.
    const bool samePrefix = written == prefix || written == Canonical(prefix);
    TInstallRecord record;
    QString target;
    bool haveInstall = false;
    // Since version 2 an item belongs to the group line right above it and
    // its items.
    bool inGroup = false;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        QStringList f;
        // A split gives at least one field even for an empty line, so f[0] exists; an empty kind
        // falls through to the refusal at the end.
        for (const QByteArray& field : lines[i].split(' ')) f << Decode(field);
        const QString& kind = f[0];
        const QString where = QStringLiteral("line %1").arg(i + 1);
        // Reads f[1] and f[2], so it may be called only once the field count is known. An empty
        // result means the place is refused.
        const auto follow = [&](bool Folder) -> QString {
            QString rootPath;
            const QString path =
                FollowPlace(f[1], f[2], Roots, target, samePrefix, Folder, &rootPath);
            if (path.isEmpty()) return {};
            // The root itself has nothing below it to walk, so only whether it is a link is looked
            // at.
            if (path == rootPath) return QFileInfo(path).isSymLink() ? QString() : path;
            // A file replaced by a link is a changed file: only the
            // folders on the way to it must be no links.
            const bool linkFree = Folder ? platform::wintree::is_link_free_below(rootPath, path)
                                         : NoLinkOnTheWay(rootPath, path);
            return linkFree ? path : QString();
        };
        // Accepted only as the third line, because the later lines need the target to resolve
        // their places.
        if (kind == u"target" && f.size() == 2 && target.isEmpty() && i == 2) {
            const QString clean = QDir::cleanPath(f[1]);
            // A target that holds the prefix or one of the XDG folders would bring all of their
            // contents below its root: with the prefix "/home/u/.wine", the target "/home/u" is
            // refused. The comparison with f[1] turns away paths with "..", doubled slashes or a
            // slash at the end.
            if (!samePrefix || clean != f[1] || !clean.startsWith(u'/') || Holds(clean, prefix) ||
                Holds(clean, QDir::cleanPath(Roots.DataHome)) ||
                Holds(clean, QDir::cleanPath(Roots.ConfigHome)))
                return refuse(where + QStringLiteral(": not this prefix's install folder"));
            target = clean;
        } else if (kind == u"install" && f.size() == 2 && !haveInstall) {
            record.InstallDir = f[1];
            haveInstall = true;
            // The target is derived again from the install folder and must agree. This refuses an
            // outside folder without its "target" line as well as a "target" line beside an
            // install folder within the prefix.
            if (OutsideTarget(f[1], Roots) != target)
                return refuse(where +
                              QStringLiteral(": the install folder is not the recorded one"));
        } else if (kind == u"folder" && f.size() == 3 && haveInstall) {
            const QString path = follow(true);
            if (path.isEmpty()) return refuse(where + QStringLiteral(": a place outside its tree"));
            record.Folders << path;
        } else if (kind == u"file" && f.size() == 6 && haveInstall) {
            const QString path = follow(false);
            if (path.isEmpty()) return refuse(where + QStringLiteral(": a place outside its tree"));
            bool numeric = false;
            const qint64 size = f[3].toLongLong(&numeric);
            if (!numeric || size < 0 || !IsHex64(f[4]) || (f[5] != u"new" && f[5] != u"replaced"))
                return refuse(where + QStringLiteral(": a damaged file line"));
            record.Files << TRecordedFile{path, size, f[4].toLatin1(), f[5] == u"replaced"};
        } else if (kind == u"ini" && f.size() == 3 && haveInstall) {
            record.IniKeys << QPair<QString, QString>(f[1], f[2]);
        } else if (kind == u"group" && f.size() == 2 && haveInstall && !f[1].isEmpty()) {
            record.Groups << TRecordedGroup{f[1], {}};
        } else if (kind == u"item" && !v1 && f.size() == 2 && inGroup) {
            // An item after any other kind of line, such as group, ini, item, is refused, since it
            // would no longer be clear which group it belongs to. Version 1 items name their group
            // instead, and that name must be the last group's.
            record.Groups.last().Items << f[1];
        } else if (kind == u"item" && v1 && f.size() == 3 && !record.Groups.isEmpty() &&
                   record.Groups.last().Name == f[1]) {
            record.Groups.last().Items << f[2];
        } else {
            return refuse(where + QStringLiteral(": not a line of a record"));
        }
        // Reached only by accepted lines, so an item keeps the group open for the next item and
        // every other kind but "group" closes it.
        inGroup = kind == u"group" || kind == u"item";
    }
    if (!haveInstall) return refuse(QStringLiteral("it names no install folder"));
    return record;
}

// An oversized or unplaceable record is turned down before the file is opened, which leaves the
// earlier record as it was.
bool WriteInstallRecord(const TInstallRecord& Record, QString* Error) {
    QByteArray bytes;
    if (!FormatRecord(Record, TJournalRoots::FromEnvironment(), &bytes, Error)) return false;
    // Never one that would be refused when it is read.
    if (bytes.size() > MaxRecordBytes) {
        *Error = QStringLiteral(
                     "the install record would be larger than %1 bytes (%2 bytes), "
                     "more than a later run reads back")
                     .arg(MaxRecordBytes)
                     .arg(bytes.size());
        return false;
    }
    const QString path = InstallRecordPath();
    // QSaveFile writes to a temporary file and renames it over the old record in commit, so a
    // reader finds the old record or the new one whole. The flush must come before fdatasync,
    // which can sync only what has left Qt's buffer.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        ::fdatasync(file.handle()) != 0 || !file.commit()) {
        *Error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// nullopt has two meanings that Error tells apart: empty when there is no record, filled when
// there is one that is refused. That is why Error is cleared first.
std::optional<TInstallRecord> ReadInstallRecord(QString* Error) {
    Error->clear();
    const QString path = InstallRecordPath();
    const QFileInfo info(path);
    // A dangling link is not taken for a missing record; it goes on to the refusal below.
    if (!info.exists() && !info.isSymLink()) return std::nullopt;
    const auto refuse = [&](const QString& Why) {
        *Error = QStringLiteral("the install record %1 is refused: %2").arg(path, Why);
        return std::nullopt;
    };
    if (info.isSymLink() || !info.isFile() ||
        !platform::wintree::is_link_free_below(TJournalRoots::FromEnvironment().Prefix, path))
        return refuse(QStringLiteral("it is not a plain file below the prefix"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return refuse(file.errorString());
    // One byte beyond the limit is enough for ParseRecord to see that the file is too large,
    // without reading the rest.
    const QByteArray bytes = file.read(MaxRecordBytes + 1);
    QString why;
    std::optional<TInstallRecord> record =
        ParseRecord(bytes, TJournalRoots::FromEnvironment(), &why);
    if (!record) return refuse(why);
    return record;
}

// Describes a file as it is now. Replaced is false because the file alone cannot tell whether
// another was there before it.
std::optional<TRecordedFile> RecordedFileOf(const QString& Native) {
    const auto sum = SizeAndSha256(Native);
    if (!sum) return std::nullopt;
    return TRecordedFile{Native, sum->first, sum->second, false};
}

// Climbs from Dir to the nearest folder that exists and notes those passed, parents first. If
// "/p/a" exists, "/p/a/b/c" adds "/p/a/b" and then "/p/a/b/c". After the folders are made, nothing
// would be found missing.
void TInstallRecorder::WillMakeFolders(const QString& Dir) {
    QString native = QDir::cleanPath(platform::wintree::native_path(Dir));
    QStringList missing;
    while (!native.isEmpty() && !QFileInfo::exists(native)) {
        missing.prepend(native);
        const QString parent = QFileInfo(native).path();
        // A path that is its own parent, such as "/" or ".", ends the climb, which would otherwise
        // never stop.
        if (parent == native) break;
        native = parent;
    }
    for (const QString& folder : missing)
        if (!FFolders.contains(folder)) FFolders << folder;
}

void TInstallRecorder::WillWriteFile(const QString& Path) {
    const QString native = QDir::cleanPath(platform::wintree::native_path(Path));
    if (native.isEmpty()) return;
    // Only the first call for a path counts. By a second one the run may have written the file
    // itself, and it would wrongly pass for one that was there before.
    for (const auto& [path, replaced] : FFiles)
        if (path == native) return;
    FFiles << QPair<QString, bool>(native, QFileInfo(native).isFile());
}

// Size and hash are the caller's; the file is not read here. A later write of the same path
// replaces the entry, and a path never announced through WillWriteFile counts as new.
void TInstallRecorder::WroteFile(const QString& Path, qint64 Size, const QByteArray& Sha256) {
    const QString native = QDir::cleanPath(platform::wintree::native_path(Path));
    if (native.isEmpty()) return;
    // Whether it replaced a file is as it was before its first write.
    bool replaced = false;
    for (const auto& [path, wasThere] : FFiles)
        if (path == native) replaced = wasThere;
    AddOrReplace(FWritten, TRecordedFile{native, Size, Sha256, replaced},
                 [](const TRecordedFile& a, const TRecordedFile& b) { return a.Path == b.Path; });
}

void TInstallRecorder::WroteIniKey(const QString& Section, const QString& Key) {
    const QPair<QString, QString> key(Section, Key);
    if (!FIniKeys.contains(key)) FIniKeys << key;
}

// Groups are not joined here; one name given twice makes two entries, which Merge later folds into
// one.
void TInstallRecorder::MadeGroup(const QString& Name, const QStringList& Items) {
    FGroups << TRecordedGroup{Name, Items};
}

// The Startup group counts only when StartupFlag is set, and a key without a group name is passed
// over.
void TInstallRecorder::MadeGroups(const platform::TIniFile& SetupList, bool StartupFlag) {
    for (const QString& key : {SetupListKeys::Startup, SetupListKeys::PMGroup}) {
        if (key == SetupListKeys::Startup && !StartupFlag) continue;
        const QString name = SetupList.ReadString(SetupListKeys::General, key, QString());
        if (name.isEmpty()) continue;
        QStringList items;
        for (const TGroupItem& item : ReadGroupItems(SetupList, key)) items << item.Caption;
        MadeGroup(name, items);
    }
}

namespace {

// The record as it stands on disk with Now taken in; an install into another
// folder starts a record of its own.
TInstallRecord OverEarlier(const TInstallRecord& Now, bool Quiet) {
    QString earlierWhy;
    std::optional<TInstallRecord> record = ReadInstallRecord(&earlierWhy);
    // WillFit asks quietly, so that a refused record is reported only when Write really replaces
    // it.
    if (!earlierWhy.isEmpty() && !Quiet)
        InstallLog().Message(earlierWhy + QStringLiteral("; it is written anew"));
    // The folders are compared as written, so another spelling of the same folder also starts a
    // new record. Merge still runs over the empty record, which joins groups of the same name.
    if (!record || record->InstallDir != Now.InstallDir) record = TInstallRecord();
    record->Merge(Now);
    return *record;
}

}  // namespace

// Returns false only when the foreseen size is too large, with the reason in Error. Nothing is
// written and the recorder's own lists stay untouched, so it can be asked before the first file is
// copied.
bool TInstallRecorder::WillFit(const platform::TIniFile& SetupList, const QString& InstallDir,
                               bool StartupFlag, QString* Error) const {
    TInstallRecord now;
    now.InstallDir = InstallDir;
    const TJournalRoots roots = TJournalRoots::FromEnvironment();
    const QString target = OutsideTarget(InstallDir, roots);
    QString root, rel;
    const auto add = [&](const QString& Folder) {
        if (PlaceOf(Folder, roots, target, true, &root, &rel) && root != u"home" &&
            !now.Folders.contains(Folder))
            now.Folders << Folder;
    };
    for (const QString& folder : FFolders) add(folder);
    // Every listed file at the largest size, with the folder it lies in.
    const unsigned disks = quint16(ReadNumDisks(SetupList));
    for (unsigned n = 1; n <= disks; ++n)
        for (const TDiskEntry& listed : ReadDiskEntries(SetupList, int(n))) {
            const QString native =
                QDir::cleanPath(ResolveEntry(listed, QString(), AddBackslash(InstallDir), SetupList)
                                    .NativeDestination);
            // Entries without a native destination or outside the roots add nothing to the
            // estimate.
            if (native.isEmpty() || !PlaceOf(native, roots, target, false, &root, &rel)) continue;
            add(QFileInfo(native).path());
            // Only the lengths count here: the largest size takes 19 digits, and the zeros fill
            // the 64 places of a hash.
            now.Files << TRecordedFile{native, std::numeric_limits<qint64>::max(),
                                       QByteArray(64, '0'), false};
        }
    // A recorder of its own collects the groups through the code the install uses, since this
    // method is const and must not add to its own FGroups.
    TInstallRecorder groups;
    groups.MadeGroups(SetupList, StartupFlag);
    now.Groups = groups.FGroups;
    qsizetype items = 0;
    for (const TRecordedGroup& group : now.Groups) items += group.Items.size();
    QByteArray bytes;
    QString why;
    // A place outside the roots fails the write at the end, as ever; only
    // the size is foreseen here.
    if (!FormatRecord(OverEarlier(now, true), roots, &bytes, &why) ||
        bytes.size() + kIniKeysRoom <= MaxRecordBytes)
        return true;
    *Error = QStringLiteral(
                 "the install record would be larger than %1 bytes, more than a later "
                 "run reads back: %2 file(s) and %3 group item(s), or their names, "
                 "are too many for it")
                 .arg(MaxRecordBytes)
                 .arg(now.Files.size())
                 .arg(items);
    return false;
}

// To be called once the files are written, since FWritten holds only those reported through
// WroteFile. False, with the reason in Error, means the new record was not saved.
bool TInstallRecorder::Write(const QString& InstallDir, QString* Error) {
    TInstallRecord now;
    now.InstallDir = InstallDir;
    const TJournalRoots roots = TJournalRoots::FromEnvironment();
    const QString target = OutsideTarget(InstallDir, roots);
    QString root, rel;
    // Folders above the roots (the home's own) are not the install's to name.
    for (const QString& folder : FFolders)
        if (PlaceOf(folder, roots, target, true, &root, &rel) && root != u"home")
            now.Folders << folder;
    // Only what arrived: a file passed over is no file of the install.
    now.Files = FWritten;
    now.IniKeys = FIniKeys;
    now.Groups = FGroups;
    return WriteInstallRecord(OverEarlier(now, false), Error);
}

}  // namespace tunersetup
