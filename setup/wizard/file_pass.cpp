/*
 * Copies the files of a numbered set of disks to their destinations, or deletes them again, and
 * updates the program groups around that. InstallDiskSet settles the install folder and the
 * gauge's range, then ProcessDiskSet takes disk after disk: read the entries, wait for the disk,
 * treat them one by one. The run state lives behind TFilePassFace, which also answers the
 * questions. The install folder must be set first, because destinations are built from it. A file
 * failure travels as EInOutError, which the face may pass over.
 */
#include "setup/wizard/file_pass.h"

#include <QFile>
#include <QFileInfo>

#include "platform/lz/lz.h"
#include "platform/wintree/wintree.h"
#include "setup/shell/program_group.h"
#include "setup/wizard/application.h"
#include "setup/wizard/strings.h"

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
void MakeSubDirectory(const TFilePassFace& Face, QChar Code) {
    const QString InstallDir = Face.PassInstallDir();
    const QString dir = DestinationDir(Code, InstallDir, Face.PassSetupList());
    if (dir != InstallDir && dir.startsWith(InstallDir)) platform::wintree::force_directories(dir);
}

// Deletes what the destination names; a file that is not there, or cannot
// go, is passed over.
void DeleteDestination(const QString& Destination) {
    const QString path = platform::wintree::native_path(Destination);
    if (!path.isEmpty() && QFileInfo(path).isFile()) QFile::remove(path);
}

}  // namespace

QString DriveName(const QString& SetupDir) {
    if (platform::wintree::has_drive_letter(SetupDir)) return QString(SetupDir[0]);
    // The trimming stops at one character, so "/" stays "/" and does not become an empty name.
    QString folder = SetupDir;
    while (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(u'\\'))) folder.chop(1);
    return folder;
}

void ExpandCopyFile(const QString& Source, const QString& Destination) {
    using platform::lz::CopyResult;
    switch (platform::lz::expand_copy_file(Source, Destination)) {
        case CopyResult::Ok:
            return;
        case CopyResult::SourceOpenFailed:
            throw EInOutError(SErrorOpeningSource + Quoted(Source));
        case CopyResult::DestinationOpenFailed:
            throw EInOutError(SErrorOpeningDestination + Quoted(Destination));
        case CopyResult::CopyFailed:
            throw EInOutError(SErrorCopying + Quoted(Source));
    }
}

quint16 CountDiskSetFiles(const platform::TIniFile& SetupList, int NumDisks) {
    quint16 TotalFiles = 0;
    // The sum is kept modulo 65536, and a NumDisks of zero or less gives 0.
    for (int n = 1; n <= NumDisks; ++n) TotalFiles += quint16(ReadDiskEntries(SetupList, n).size());
    return TotalFiles;
}

void UpdateProgramGroup(const platform::TIniFile& SetupList, const QString& InstallDir,
                        bool UninstallMode, const QString& Key) {
    // Key serves twice: under [General] it gives the group's name, and it also selects the items.
    // An empty name means no group is wanted.
    const QString Group = SetupList.ReadString(SetupListKeys::General, Key, QString());
    if (Group.isEmpty()) return;
    QList<TProgramGroupItem> Items;
    for (const TGroupItem& Item : ReadGroupItems(SetupList, Key))
        Items.append({GroupItemPath(Item, InstallDir, SetupList), Item.Caption});
    SendProgramGroup(Group, Items, UninstallMode);
}

bool WaitForDisk(TFilePassFace& Face, quint16 Disk, const QList<TDiskEntry>& Entries) {
    if (Face.PassUninstallMode()) return true;
    const std::optional<QString> Marker = DiskMarker(Entries);
    // A disk without files needs no disk in the drive.
    if (!Marker) return true;
    const QString SetupDir = Face.PassSetupDir();
    // The marker is looked for before the first prompt, so a disk already in the drive raises no
    // question. After an OK it is looked for again; only a refusal ends the loop without it.
    for (;;) {
        if (QFileInfo(platform::wintree::find_in_folder(SetupDir, *Marker)).isFile()) return true;
        // asprintf reads a %s argument as UTF-8, hence toUtf8() for a folder name with letters
        // beyond ASCII.
        const QString text =
            QString::asprintf(SInsertDisk, int(Disk), DriveName(SetupDir).toUtf8().constData());
        if (!Face.AskForDisk(text)) return false;
    }
}

void ProcessDiskSet(TFilePassFace& Face, int NumDisks) {
    const bool UninstallMode = Face.PassUninstallMode();
    // The group step with the run state as the face holds it at that moment.
    const auto UpdateGroup = [&Face](const QString& Key) {
        UpdateProgramGroup(Face.PassSetupList(), Face.PassInstallDir(), Face.PassUninstallMode(),
                           Key);
    };
    // On removal the groups go first, so a group error, which nothing here catches, leaves the
    // files in place.
    if (UninstallMode) {
        if (Face.PassStartupFlag()) UpdateGroup(SetupListKeys::Startup);
        Delay(1000);
        UpdateGroup(SetupListKeys::PMGroup);
    }
    Face.SetGaugeProgress(0);
    const platform::TIniFile& SetupList = Face.PassSetupList();
    const QString SetupDir = Face.PassSetupDir();
    const QString InstallDir = Face.PassInstallDir();
    const quint16 Disks = quint16(NumDisks);
    // The counter is wider than the 16-bit limit, so the loop can end even when Disks is 65535.
    for (unsigned n = 1; n <= Disks; ++n) {
        // Read from the list in the drive before this disk is asked for.
        const QList<TDiskEntry> Entries = ReadDiskEntries(SetupList, int(n));
        // A refused disk is skipped without gauge steps for its files, so the gauge then ends
        // below its maximum.
        if (!WaitForDisk(Face, quint16(n), Entries)) continue;
        for (const TDiskEntry& Entry : Entries) {
            const QString Destination = DestinationPath(Entry, InstallDir, SetupList);
            Face.ShowFile(SetupDir + Entry.SourceName, Destination);
            try {
                if (UninstallMode) {
                    DeleteDestination(Destination);
                } else {
                    MakeSubDirectory(Face, Entry.Code);
                    // Media come in any letter case.
                    ExpandCopyFile(platform::wintree::find_in_folder(SetupDir, Entry.SourceName),
                                   Destination);
                }
            } catch (const EInOutError& E) {
                // The rethrow leaves before the gauge step, so a file that stops the pass is not
                // counted, while one passed over is.
                if (!Face.AskToGoOn(E.Message() + LoadStr(Str::ContinueQuestion))) throw;
            }
            Face.StepGauge();
            // Events are handled between files, so the face's handlers can run in the middle of
            // the pass.
            Application().ProcessMessages();
        }
    }
    // On install the groups come after the last file; a pass stopped by a file error makes none.
    if (!UninstallMode) {
        Face.SetPassStartupFlag(Face.StartupChosen());
        if (Face.PassStartupFlag()) UpdateGroup(SetupListKeys::Startup);
        UpdateGroup(SetupListKeys::PMGroup);
    }
}

void InstallDiskSet(TFilePassFace& Face) {
    Face.SetPassInstallDir(AddBackslash(Face.PassTargetDir()));
    const platform::TIniFile& SetupList = Face.PassSetupList();
    const int NumDisks = ReadNumDisks(SetupList);
    Face.SetGaugeMax(CountDiskSetFiles(SetupList, NumDisks));
    ProcessDiskSet(Face, NumDisks);
}

}  // namespace tunersetup
