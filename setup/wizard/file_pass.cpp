#include "setup/wizard/file_pass.h"

#include <QFile>
#include <QFileInfo>

#include "platform/lz/lz.h"
#include "platform/wintree/listing_cache.h"
#include "platform/wintree/wintree.h"
#include "setup/shell/program_group.h"
#include "setup/wizard/contained_paths.h"
#include "setup/wizard/group_names.h"
#include "setup/wizard/mainform.h"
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

// The group routine with what it reads taken from the wizard at the moment
// it asks.
void UpdateProgramGroup(TMainForm& Form, const QString& Key) {
    TProgramGroupSetup Setup;
    Setup.ReadGroupName = [&Form](const QString& K) {
        return Form.SetupList->ReadString(SetupListKeys::General, K, QString());
    };
    Setup.ReadItemLines = [&Form](const QString& K) {
        return Form.SetupList->ReadSectionValues(K);
    };
    Setup.DestinationDir = [&Form](QChar Code) {
        return DestinationDir(Code, Form.InstallDir, *Form.SetupList);
    };
    Setup.UninstallMode = Form.UninstallMode;
    ::UpdateProgramGroup(Key, Setup, &Form);
}

// Only the target directory is made before the pass, on the Program Location
// page; a [SubDirs] folder below it would otherwise fail every file sent
// there on a fresh installation.
void MakeSubDirectory(const TMainForm& Form, QChar Code) {
    const QString dir = DestinationDir(Code, Form.InstallDir, *Form.SetupList);
    if (SubDirStaysInside(Code, Form.InstallDir, *Form.SetupList))
        platform::wintree::force_directories(dir);
}

// Deletes what the destination names; a file that is not there, or cannot
// go, is passed over.
void DeleteDestination(const QString& Destination) {
    const QString path = platform::wintree::native_path(Destination);
    if (!path.isEmpty() && QFileInfo(path).isFile() && QFile::remove(path))
        platform::wintree::ListingCache::note_removed(path);
}

// A name that would leave its folder is refused the way an unopenable file
// is, so the user gets the usual question and nothing is written for it.
void RefuseEscapingEntry(const TMainForm& Form, const TDiskEntry& Entry) {
    if (!SourceStaysInside(Form.SetupDir, Entry.SourceName))
        throw EInOutError(SErrorOpeningSource + Quoted(Form.SourceFile->text()));
    if (!DestinationStaysInside(Entry, Form.InstallDir, *Form.SetupList))
        throw EInOutError(SErrorOpeningDestination + Quoted(Form.DestinationFile->text()));
}

}  // namespace

QString DriveName(const QString& SetupDir) {
    if (SetupDir.size() >= 2 && SetupDir[1] == u':' && SetupDir[0].isLetter())
        return QString(SetupDir[0]);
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
    for (int n = 1; n <= NumDisks; ++n) TotalFiles += quint16(ReadDiskEntries(SetupList, n).size());
    return TotalFiles;
}

bool WaitForDisk(TMainForm& Form, quint16 Disk, const QList<TDiskEntry>& Entries) {
    if (Form.UninstallMode) return true;
    const std::optional<QString> Marker = DiskMarker(Entries);
    // A disk without files needs no disk in the drive.
    if (!Marker) return true;
    for (;;) {
        // Whatever is in the drive now may differ from what was listed.
        platform::wintree::ListingCache::forget();
        if (SourceStaysInside(Form.SetupDir, *Marker) &&
            QFileInfo(platform::wintree::find_in_folder(Form.SetupDir, *Marker)).isFile())
            return true;
        const QString text = QString::asprintf(SInsertDisk, int(Disk),
                                               DriveName(Form.SetupDir).toUtf8().constData());
        if (MessageDlg(&Form, text, TMsgDlgType::mtInformation, TMsgDlgButtons::mbOKCancel) ==
            platform::MessageResult::Cancel)
            return false;
    }
}

void ProcessDiskSet(TMainForm& Form, int NumDisks) {
    if (Form.UninstallMode) {
        if (Form.StartupFlag) UpdateProgramGroup(Form, SetupListKeys::Startup);
        Delay(1000);
        UpdateProgramGroup(Form, SetupListKeys::PMGroup);
    }
    Form.Gauge1->SetProgress(0);
    const quint16 Disks = quint16(NumDisks);
    for (unsigned n = 1; n <= Disks; ++n) {
        // Read from the list in the drive before this disk is asked for.
        const QList<TDiskEntry> Entries = ReadDiskEntries(*Form.SetupList, int(n));
        if (!WaitForDisk(Form, quint16(n), Entries)) continue;
        for (const TDiskEntry& Entry : Entries) {
            Form.SourceFile->setText(Form.SetupDir + Entry.SourceName);
            Form.DestinationFile->setText(DestinationPath(Entry, Form.InstallDir, *Form.SetupList));
            try {
                if (Form.UninstallMode) {
                    if (DestinationStaysInside(Entry, Form.InstallDir, *Form.SetupList))
                        DeleteDestination(Form.DestinationFile->text());
                } else {
                    MakeSubDirectory(Form, Entry.Code);
                    RefuseEscapingEntry(Form, Entry);
                    // Media come in any letter case.
                    ExpandCopyFile(
                        platform::wintree::find_in_folder(Form.SetupDir, Entry.SourceName),
                        Form.DestinationFile->text());
                }
            } catch (const EInOutError& E) {
                if (MessageDlg(&Form, E.Message() + LoadStr(Str::ContinueQuestion),
                               TMsgDlgType::mtError,
                               TMsgDlgButtons::mbYesNo) != platform::MessageResult::Yes)
                    throw;
            }
            Form.Gauge1->AddProgress(1);
            Application().ProcessMessages();
        }
    }
    if (!Form.UninstallMode) {
        Form.StartupFlag = Form.StartUpCheck->isChecked();
        if (Form.StartupFlag) UpdateProgramGroup(Form, SetupListKeys::Startup);
        UpdateProgramGroup(Form, SetupListKeys::PMGroup);
    }
}

void InstallDiskSet(TMainForm& Form) {
    Form.InstallDir = AddBackslash(Form.TargetDir);
    const int NumDisks = ReadNumDisks(*Form.SetupList);
    Form.Gauge1->SetMaxValue(CountDiskSetFiles(*Form.SetupList, NumDisks));
    // Lists each folder once for the whole pass, so big disks go in linear time.
    platform::wintree::ListingCache Listings;
    if (!Form.UninstallMode) CheckGroupNames(Form);
    ProcessDiskSet(Form, NumDisks);
}

}  // namespace tunersetup
