#pragma once

#include <QList>
#include <QString>

#include "platform/ini/tinifile.h"
#include "setup/wizard/application.h"
#include "setup/wizard/setup_list.h"

namespace tunersetup {

class TMainForm;

// A file of the pass that cannot be read, written or expanded; the message
// names the file.
class EInOutError : public Exception {
  public:
    using Exception::Exception;
};

// The file pass behind Install on the Ready page and Next on the uninstall
// page: copies (or, in uninstall mode, deletes) the files of every disk and
// makes (or removes) the program groups, working on the form's run state.
// Sets the form's InstallDir from its TargetDir. A file error the user chose
// not to pass over, and any group error, leave it as an exception.
void InstallDiskSet(TMainForm& Form);

// The number of entries of [Disk1] up to [Disk<NumDisks>]; the gauge's
// maximum. Held in 16 bits, as the gauge's range always was.
quint16 CountDiskSetFiles(const platform::TIniFile& SetupList, int NumDisks);

// The pass itself over the low 16 bits of NumDisks; Gauge1 advances per
// processed entry.
void ProcessDiskSet(TMainForm& Form, int NumDisks);

// True when disk Disk (whose entries are given) is in the drive, asking for it
// until it is; false when the user cancels, so the disk is skipped. Uninstall
// mode never asks.
bool WaitForDisk(TMainForm& Form, quint16 Disk, const QList<TDiskEntry>& Entries);

// What the disk prompt names as the drive: the drive letter of a Windows
// media path, or the media folder itself (without its trailing "/"), since a
// native path has no drive letter.
QString DriveName(const QString& SetupDir);

// Copies Source to Destination, expanding a file compressed by the Windows
// file compression tool on the way and copying any other file unchanged; an
// existing destination is replaced. Raises EInOutError with the step that
// failed: opening the source, opening the destination, or the copy.
void ExpandCopyFile(const QString& Source, const QString& Destination);

}  // namespace tunersetup
