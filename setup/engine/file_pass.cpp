#include "setup/engine/file_pass.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/lz/lz.h"
#include "platform/progman/progman_service.h"
#include "platform/wintree/listing_cache.h"
#include "platform/wintree/wintree.h"
#include "setup/engine/contained_paths.h"
#include "setup/engine/disk_folders.h"
#include "setup/engine/group_names.h"
#include "setup/engine/install_journal.h"
#include "setup/engine/install_log.h"
#include "setup/engine/install_record.h"
#include "setup/engine/message_pump.h"
#include "setup/engine/strings.h"
#include "setup/shell/program_group.h"

namespace tunersetup {

namespace {

const char* const SInsertDisk = "Insert disk %d into drive %s.";
const QString SErrorOpeningSource = QStringLiteral("Error opening source file ");
const QString SErrorOpeningDestination = QStringLiteral("Error opening destination file ");
const QString SErrorCopying = QStringLiteral("Error copying file ");

QString Quoted(const QString& Path) {
    return u'"' + Path + u'"';
}

// Only the target directory is made before the pass, on the Program Location
// page; a [SubDirs] folder below it would otherwise fail every file sent
// there on a fresh installation.
void MakeSubDirectory(TFilePassJournal& Journal, const TDestinationFolder& Folder) {
    if (Folder.Fixed || !Folder.Root || Folder.Dir == *Folder.Root || !SubDirStaysInside(Folder))
        return;
    if (platform::wintree::directory_exists(Folder.Dir)) return;
    Journal.WillMakeFolders(Folder.Dir);
    if (platform::wintree::force_directories(Folder.Dir))
        InstallLog().Write(QStringLiteral("folder created: %1").arg(Folder.Dir));
}

// The Windows, system and drivers folders are made by the install that sends
// a file there, not by asking for their names. True when one was made.
bool MakeFixedFolder(TFilePassJournal& Journal, const TResolvedEntry& Entry) {
    const TDestinationFolder& Folder = Entry.Folder;
    if (!Folder.Fixed || Entry.Entry.Code == u'i' ||
        platform::wintree::directory_exists(Folder.Dir))
        return false;
    // Spelled as the Windows tree spells them, whatever the list writes.
    const QChar Code = Entry.Entry.Code;
    const QString Dir = Code == u'd'   ? platform::wintree::drivers_directory()
                        : Code == u's' ? platform::wintree::system_directory()
                                       : platform::wintree::windows_directory();
    Journal.WillMakeFolders(Dir);
    if (!platform::wintree::force_directories(Dir)) return false;
    InstallLog().Write(QStringLiteral("folder created: %1").arg(AddBackslash(Dir)));
    return true;
}

// Removes a file an uninstall found in place; false, with the system's
// reason logged and the face told, when it stays. Name is how the user
// knows the file.
bool RemoveInstalledFile(TFilePassFace& Face, const QString& Native, const QString& Name) {
    if (::unlink(QFile::encodeName(Native).constData()) != 0) {
        const int error = errno;
        // Gone meanwhile: nothing of it stays.
        if (error == ENOENT) return true;
        InstallLog().Message(
            QStringLiteral("file not removed: %1: %2").arg(Name, SystemReason(error)));
        Face.NotRemoved(Name, SystemReason(error));
        return false;
    }
    platform::wintree::ListingCache::note_removed(Native);
    InstallLog().Write(QStringLiteral("file removed: %1").arg(Name));
    return true;
}

// Deletes what the entry's destination names; a file that is not there is
// passed over, one that cannot go is named.
void DeleteDestination(TFilePassFace& Face, const TResolvedEntry& Entry) {
    const QString& path = Entry.NativeDestination;
    if (!path.isEmpty() && QFileInfo(path).isFile())
        RemoveInstalledFile(Face, path, Entry.DestinationPath);
}

// A name that would leave its folder is refused the way an unopenable file
// is, so the user gets the usual question and nothing is written for it.
void RefuseEscapingEntry(const TResolvedEntry& Entry, const QString& SetupDir, bool LinkReplaced) {
    if (!SourceStaysInside(SetupDir, Entry))
        throw EInOutError(SErrorOpeningSource + Quoted(Entry.SourcePath),
                          QStringLiteral("the name is refused"));
    if (!(LinkReplaced ? DestinationIsLinkInside(Entry) : DestinationStaysInside(Entry)))
        throw EInOutError(SErrorOpeningDestination + Quoted(Entry.DestinationPath),
                          QStringLiteral("the name is refused"));
}

// An uninstall of what the record lists, whatever the setup list says now:
// the groups by the names they were made under, then the files newest first
// (a file changed since the install is kept and named), then the folders
// that are empty; the record goes last. When files could not be removed,
// the record is kept with what is still there (the files, and the folders
// they are in), so a later uninstall can finish the work.
void UninstallRecorded(TFilePassFace& Face, const TInstallRecord& Record) {
    for (qsizetype g = Record.Groups.size() - 1; g >= 0; --g) {
        const TRecordedGroup& Group = Record.Groups[g];
        QList<shell::TProgramGroupItem> Items;
        for (const QString& Caption : Group.Items) Items.append({QString(), Caption});
        shell::SendProgramGroup(Group.Name, Items, true);
        for (const QString& Caption : Group.Items)
            InstallLog().Write(
                QStringLiteral("item removed: %1 (group %2)").arg(Caption, Group.Name));
        InstallLog().Write(QStringLiteral("group removed: %1").arg(Group.Name));
        if (g > 0) Delay(1000);
    }
    Face.SetGaugeMax(int(Record.Files.size()));
    Face.SetGaugeProgress(0);
    TInstallRecord Left;
    Left.InstallDir = Record.InstallDir;
    Left.IniKeys = Record.IniKeys;
    for (qsizetype i = Record.Files.size() - 1; i >= 0; --i) {
        const TRecordedFile& File = Record.Files[i];
        Face.ShowFile(QString(), RecordedName(File.Path));
        const QString State = RecordedFileState(File);
        if (State != u"missing") {
            if (!State.isEmpty())
                InstallLog().Message(QStringLiteral("kept, changed since it was installed: %1")
                                         .arg(RecordedName(File.Path)));
            else if (!RemoveInstalledFile(Face, File.Path, RecordedName(File.Path)))
                Left.Files.prepend(File);
        }
        Face.StepGauge();
        ProcessMessages();
    }
    for (qsizetype i = Record.Folders.size() - 1; i >= 0; --i) {
        const QString& Folder = Record.Folders[i];
        if (QDir().rmdir(Folder))
            InstallLog().Write(QStringLiteral("folder removed: %1").arg(RecordedName(Folder)));
        else if (!Left.Files.isEmpty() && QFileInfo(Folder).isDir())
            Left.Folders.prepend(Folder);
    }
    platform::wintree::ListingCache::forget();
    if (Left.Files.isEmpty()) {
        QFile::remove(InstallRecordPath());
        return;
    }
    QString Error;
    if (WriteInstallRecord(Left, &Error))
        InstallLog().Write(
            QStringLiteral("install record kept: %1 file(s) not removed").arg(Left.Files.size()));
    else
        InstallLog().Message(
            QStringLiteral("the install record could not be brought up to date: %1").arg(Error));
}

}  // namespace

int CountInstalledFiles(const platform::TIniFile& SetupList, const QString& InstallDir) {
    // A driver or a system file can be anybody's: only the install folder
    // tells whether this set is installed there.
    int InFolder = 0, InFolderInPlace = 0, FixedInPlace = 0;
    const unsigned Disks = quint16(ReadNumDisks(SetupList));
    for (unsigned n = 1; n <= Disks; ++n)
        for (const TDiskEntry& Listed : ReadDiskEntries(SetupList, int(n))) {
            const TResolvedEntry Entry = ResolveEntry(Listed, QString(), InstallDir, SetupList);
            const bool fixed = Entry.Entry.Code != u'i' && Entry.Folder.Fixed;
            if (!fixed) ++InFolder;
            if (DestinationStaysInside(Entry) && QFileInfo(Entry.NativeDestination).isFile())
                ++(fixed ? FixedInPlace : InFolderInPlace);
        }
    return InFolder > 0 ? InFolderInPlace : FixedInPlace;
}

QStringList ProgramGroupFiles(const platform::TIniFile& SetupList, const QString& Key) {
    const QString Group = SetupList.ReadString(SetupListKeys::General, Key, QString());
    if (Group.isEmpty()) return {};
    const platform::progman::GroupFiles Files(platform::progman::Roots::from_environment(), Group);
    QStringList Paths;
    if (!Files.is_startup()) Paths << Files.menu_path() << Files.directory_path();
    for (const TGroupItem& Item : ReadGroupItems(SetupList, Key))
        Paths << Files.item_path(Item.Caption);
    return Paths;
}

QString DriveName(const QString& SetupDir) {
    if (platform::wintree::has_drive_letter(SetupDir)) return QString(SetupDir[0]);
    QString folder = SetupDir;
    while (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(u'\\'))) folder.chop(1);
    return folder;
}

namespace {

// ExpandCopyFile on the files themselves; Source and Destination are what
// the messages name. Written, when given, gets the size and SHA-256 of what
// was written, read back before it is renamed into place.
void ExpandCopyNative(const QString& Source, const QString& Destination,
                      const QString& NativeSource, const QString& NativeDestination,
                      const TTemporaryHook& WillMake, const TTemporaryHook& NotMade,
                      TRecordedFile* Written = nullptr) {
    // Declared in this order so the destination is closed first, then the
    // source, on every way out.
    QFile in(NativeSource);
    if (!in.open(QIODevice::ReadOnly))
        throw EInOutError(SErrorOpeningSource + Quoted(Source), in.errorString());
    // A pipe or a device opens too, but is no file to copy: its bytes cannot
    // be looked at before they are read, nor read to an end.
    if (in.isSequential())
        throw EInOutError(SErrorOpeningSource + Quoted(Source),
                          QStringLiteral("not a regular file"));
    const auto destinationFailed = [&Destination](const QString& Reason) {
        return EInOutError(SErrorOpeningDestination + Quoted(Destination), Reason);
    };
    const QString& target = NativeDestination;
    if (target.isEmpty()) throw destinationFailed(SystemReason(ENOENT));
    const QFileInfo existing(target);
    if (existing.isDir()) throw destinationFailed(SystemReason(EISDIR));
    if (existing.exists() && !existing.isWritable()) throw destinationFailed(SystemReason(EACCES));
    const QString temporary = TemporaryNameFor(target);
    if (WillMake) WillMake(temporary);
    QFile out(temporary);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const int error = errno;
        if (error == EEXIST && NotMade) NotMade(temporary);
        throw destinationFailed(error != 0 ? SystemReason(error) : out.errorString());
    }
    if (existing.exists()) out.setPermissions(existing.permissions());
    errno = 0;
    bool copied = platform::lz::expand_copy(in, out) && out.flush();
    int error = errno;
    if (copied && ::fdatasync(out.handle()) != 0) copied = false, error = errno;
    if (!copied) {
        // The system's own words where the devices kept none (a write that
        // failed on a full disk).
        QString reason =
            error != 0 ? SystemReason(error) : QStringLiteral("the compressed file is damaged");
        if (in.error() != QFileDevice::NoError) reason = in.errorString();
        out.close();
        out.remove();
        throw EInOutError(SErrorCopying + Quoted(Source), reason);
    }
    out.close();
    if (Written) {
        std::optional<TRecordedFile> sum = RecordedFileOf(temporary);
        if (!sum) {
            QFile::remove(temporary);
            throw EInOutError(SErrorCopying + Quoted(Source),
                              QStringLiteral("the copy cannot be read back"));
        }
        *Written = *sum;
        Written->Path = target;
    }
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(target).constData()) != 0) {
        error = errno;
        QFile::remove(temporary);
        throw EInOutError(SErrorCopying + Quoted(Source), SystemReason(error));
    }
    platform::wintree::ListingCache::note_added(target);
}

}  // namespace

void ExpandCopyFile(const QString& Source, const QString& Destination,
                    const TTemporaryHook& WillMake, const TTemporaryHook& NotMade) {
    ExpandCopyNative(Source, Destination, platform::wintree::native_path(Source),
                     platform::wintree::native_path(Destination), WillMake, NotMade);
}

quint16 CountDiskSetFiles(const platform::TIniFile& SetupList, int NumDisks) {
    quint16 TotalFiles = 0;
    for (int n = 1; n <= NumDisks; ++n) TotalFiles += quint16(ReadDiskEntries(SetupList, n).size());
    return TotalFiles;
}

void UpdateProgramGroup(const platform::TIniFile& SetupList, const QString& InstallDir,
                        bool UninstallMode, const QString& Key) {
    const QString Group = SetupList.ReadString(SetupListKeys::General, Key, QString());
    if (Group.isEmpty()) return;
    QList<shell::TProgramGroupItem> Items;
    for (const TGroupItem& Item : ReadGroupItems(SetupList, Key))
        Items.append({GroupItemPath(Item, InstallDir, SetupList), Item.Caption});
    shell::SendProgramGroup(Group, Items, UninstallMode);
    for (const shell::TProgramGroupItem& Item : Items)
        InstallLog().Write(
            UninstallMode ? QStringLiteral("item removed: %1 (group %2)").arg(Item.Caption, Group)
                          : QStringLiteral("item made: %1 (group %2): %3")
                                .arg(Item.Caption, Group, Item.CmdLine));
    InstallLog().Write(
        (UninstallMode ? QStringLiteral("group removed: %1") : QStringLiteral("group made: %1"))
            .arg(Group));
}

bool WaitForDisk(TFilePassFace& Face, quint16 Disk, const QList<TDiskEntry>& Entries) {
    if (Face.PassUninstallMode()) return true;
    const std::optional<QString> Marker = DiskMarker(Entries);
    // A disk without files needs no disk in the drive.
    if (!Marker) return true;
    for (;;) {
        const QString SetupDir = Face.PassSetupDir();
        // Whatever is in the drive now may differ from what was listed.
        platform::wintree::ListingCache::forget();
        // The media folder, the folder beside it with this disk's number, and
        // those named on the command line, before anybody is asked.
        const QStringList Folders = DiskFolderCandidates(SetupDir, Disk, Face.PassDiskFolders());
        for (const QString& Folder : Folders) {
            if (!SourceStaysInside(Folder, *Marker) ||
                !QFileInfo(platform::wintree::find_in_folder(Folder, *Marker)).isFile())
                continue;
            if (Folder != SetupDir) Face.SetPassSetupDir(Folder);
            InstallLog().Write(QStringLiteral("disk %1 found in %2").arg(Disk).arg(Folder));
            return true;
        }
        InstallLog().Write(QStringLiteral("disk %1 not found (%2 missing) in: %3")
                               .arg(Disk)
                               .arg(*Marker, Folders.join(QStringLiteral(", "))));
        const QString text =
            QString::asprintf(SInsertDisk, int(Disk), DriveName(SetupDir).toUtf8().constData());
        if (!Face.AskForDisk(text)) return false;
    }
}

void ProcessDiskSet(TFilePassFace& Face, TFilePassJournal& Journal, int NumDisks) {
    const bool UninstallMode = Face.PassUninstallMode();
    // The group step with the run state as the face holds it at that moment.
    const auto UpdateGroup = [&Face, &Journal](const QString& Key) {
        const QStringList Files =
            Face.PassUninstallMode() ? QStringList() : ProgramGroupFiles(Face.PassSetupList(), Key);
        for (const QString& File : Files) {
            Journal.WillMakeFolders(QFileInfo(File).path());
            Journal.WillWriteFile(File);
        }
        UpdateProgramGroup(Face.PassSetupList(), Face.PassInstallDir(), Face.PassUninstallMode(),
                           Key);
        // The group is made: its entries are as it wrote them.
        for (const QString& File : Files)
            if (const std::optional<TRecordedFile> Written = RecordedFileOf(File))
                Journal.WroteFile(File, Written->Size, Written->Sha256);
    };
    if (UninstallMode) {
        // Whatever the last install chose, its Startup entries go: removing
        // an entry that is not there changes nothing.
        UpdateGroup(SetupListKeys::Startup);
        Delay(1000);
        UpdateGroup(SetupListKeys::PMGroup);
    }
    Face.SetGaugeProgress(0);
    const platform::TIniFile& SetupList = Face.PassSetupList();
    const QString InstallDir = Face.PassInstallDir();
    const quint16 Disks = quint16(NumDisks);
    for (unsigned n = 1; n <= Disks; ++n) {
        // Read from the list in the drive before this disk is asked for.
        const QList<TDiskEntry> Entries = ReadDiskEntries(SetupList, int(n));
        if (!WaitForDisk(Face, quint16(n), Entries)) continue;
        // The disk may have been found in another folder.
        const QString SetupDir = Face.PassSetupDir();
        for (const TDiskEntry& Listed : Entries) {
            TResolvedEntry Entry = ResolveEntry(Listed, SetupDir, InstallDir, SetupList);
            Face.ShowFile(Entry.SourcePath, Entry.DestinationPath);
            if (!UninstallMode && Journal.FileIntact(Entry.NativeDestination)) {
                InstallLog().Write(QStringLiteral("file intact: %1").arg(Entry.DestinationPath));
                Face.StepGauge();
                ProcessMessages();
                continue;
            }
            try {
                if (UninstallMode) {
                    if (DestinationStaysInside(Entry)) DeleteDestination(Face, Entry);
                } else {
                    // A Windows folder made now may be spelled otherwise than
                    // the list writes it: the destination is mapped onto it.
                    if (MakeFixedFolder(Journal, Entry))
                        Entry = ResolveEntry(Listed, SetupDir, InstallDir, SetupList);
                    const bool LinkReplaced = Journal.MayReplaceLink(Entry.NativeDestination) &&
                                              DestinationIsLinkInside(Entry);
                    if (LinkReplaced)
                        InstallLog().Message(
                            QStringLiteral("replaced, a link since it was installed: %1")
                                .arg(Entry.DestinationPath));
                    RefuseEscapingEntry(Entry, SetupDir, LinkReplaced);
                    MakeSubDirectory(Journal, Entry.Folder);
                    Journal.WillWriteFile(Entry.DestinationPath);
                    TRecordedFile Written;
                    ExpandCopyNative(
                        Entry.NativeSource, Entry.DestinationPath, Entry.NativeSource,
                        Entry.NativeDestination,
                        [&Journal](const QString& Path) { Journal.WillMakeTemporary(Path); },
                        [&Journal](const QString& Path) { Journal.TemporaryNotMade(Path); },
                        &Written);
                    Journal.WroteFile(Entry.DestinationPath, Written.Size, Written.Sha256);
                    InstallLog().Write(QStringLiteral("file copied: %1 to %2, %3 bytes")
                                           .arg(Entry.SourcePath, Entry.DestinationPath)
                                           .arg(QFileInfo(Entry.NativeDestination).size()));
                }
            } catch (const EInOutError& E) {
                // Which destination and why, in the log and on a silent
                // run's standard error; the question keeps its own text.
                InstallLog().Message(
                    QStringLiteral("file failed: %1 to %2: %3 (%4)")
                        .arg(Entry.SourcePath, Entry.DestinationPath, E.Message(), E.Reason()));
                if (!Face.AskToGoOn(E.Message() + LoadStr(Str::ContinueQuestion))) throw;
            }
            Face.StepGauge();
            ProcessMessages();
        }
    }
    if (!UninstallMode) {
        Face.SetPassStartupFlag(Face.StartupChosen());
        if (Face.PassStartupFlag()) UpdateGroup(SetupListKeys::Startup);
        UpdateGroup(SetupListKeys::PMGroup);
    }
}

bool CreateTargetDir(const QString& TargetDir) {
    if (TargetDir.isEmpty()) return false;
    const bool existed = platform::wintree::directory_exists(TargetDir);
    platform::wintree::force_directories(TargetDir);
    const bool exists = platform::wintree::directory_exists(TargetDir);
    if (exists && !existed) InstallLog().Write(QStringLiteral("folder created: %1").arg(TargetDir));
    return exists;
}

void InstallDiskSet(TFilePassFace& Face, TFilePassJournal& Journal) {
    Face.SetPassInstallDir(AddBackslash(Face.PassTargetDir()));
    // What an install recorded is removed as it recorded it; an install made
    // without a record, as the list says.
    if (Face.PassUninstallMode()) {
        QString Why;
        if (const std::optional<TInstallRecord> Record = ReadInstallRecord(&Why)) {
            UninstallRecorded(Face, *Record);
            return;
        }
        if (!Why.isEmpty()) throw Exception(Why);
    }
    const platform::TIniFile& SetupList = Face.PassSetupList();
    const int NumDisks = ReadNumDisks(SetupList);
    Face.SetGaugeMax(CountDiskSetFiles(SetupList, NumDisks));
    // Lists each folder once for the whole pass, so big disks go in linear time.
    platform::wintree::ListingCache Listings;
    if (!Face.PassUninstallMode())
        CheckGroupNames(SetupList, Face.PassInstallDir(), Face.StartupChosen());
    ProcessDiskSet(Face, Journal, NumDisks);
}

void InstallDiskSet(TFilePassFace& Face) {
    TFilePassJournal NoJournal;
    InstallDiskSet(Face, NoJournal);
}

}  // namespace tunersetup
