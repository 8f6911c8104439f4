#pragma once

// The file pass: every disk's files copied (or removed) and the program
// groups, through the pass's face.

#include <QList>
#include <QString>
#include <functional>
#include <utility>

#include "platform/ini/tinifile.h"
#include "setup/engine/exceptions.h"
#include "setup/engine/file_pass_face.h"
#include "setup/engine/setup_list.h"

namespace tunersetup {

// A file of the pass that cannot be read, written or expanded; the message
// names the file.
class EInOutError : public Exception {
  public:
    explicit EInOutError(QString Message, QString Reason = QString())
        : Exception(std::move(Message)), FReason(std::move(Reason)) {}
    // The system's words for why (disk full, permission denied), for the log;
    // empty when the setup list's own rules refused the file.
    const QString& Reason() const { return FReason; }

  private:
    QString FReason;
};

// The file pass behind Install on the Ready page and Next on the uninstall
// page: copies (or, in uninstall mode, deletes) the files of every disk and
// makes (or removes) the program groups, working on the face's run state.
// Sets the face's install folder from its target folder. A file error the
// user chose not to pass over, and any group error, leave it as an exception.
// The journal hears of each change the pass makes; without one, nobody does.
void InstallDiskSet(TFilePassFace& Face, TFilePassJournal& Journal);
void InstallDiskSet(TFilePassFace& Face);

// The Other Location page's test of a typed folder, which the silent run
// applies to its folder too: it must not be empty, and must exist once made
// with its parents.
bool CreateTargetDir(const QString& TargetDir);

// The number of entries of [Disk1] up to [Disk<NumDisks>]; the gauge's
// maximum. Held in 16 bits, as the gauge's range always was.
quint16 CountDiskSetFiles(const platform::TIniFile& SetupList, int NumDisks);

// The pass itself over the low 16 bits of NumDisks; the gauge advances per
// processed entry.
void ProcessDiskSet(TFilePassFace& Face, TFilePassJournal& Journal, int NumDisks);

// True when disk Disk (whose entries are given) is in the drive, asking for it
// until it is; false when the user cancels, so the disk is skipped. Uninstall
// mode never asks.
bool WaitForDisk(TFilePassFace& Face, quint16 Disk, const QList<TDiskEntry>& Entries);

// Makes (or, in uninstall mode, removes) the program group the setup list
// names in [General] under Key ("Startup" or "PMGroup"), with the items of
// its section Key, each program below its destination folder. Nothing when
// the list names no group. Raises EProgManError as SendProgramGroup does.
void UpdateProgramGroup(const platform::TIniFile& SetupList, const QString& InstallDir,
                        bool UninstallMode, const QString& Key);

// The number of files the list's Disk sections name that are in place below
// InstallDir (what an uninstall would remove): of the files sent into the
// install folder, or, when the list sends none there, of those sent to the
// fixed folders.
int CountInstalledFiles(const platform::TIniFile& SetupList, const QString& InstallDir);

// The files making the group of Key ("Startup" or "PMGroup") with its items
// writes or replaces: its menu, its title entry and one entry per item.
QStringList ProgramGroupFiles(const platform::TIniFile& SetupList, const QString& Key);

// What the disk prompt names as the drive: the drive letter of a Windows
// media path, or the media folder itself (without its trailing "/"), since a
// native path has no drive letter.
QString DriveName(const QString& SetupDir);

// Copies Source to Destination, expanding a file compressed by the Windows
// file compression tool on the way and copying any other file unchanged; an
// existing destination is replaced. Raises EInOutError with the step that
// failed: opening the source, opening the destination, or the copy.
//
// The copy is written to a temporary file beside the destination, named
// ".NAME.tunersetup-XXXXXX" with a name that was free, and renamed over it
// only once whole: a failed copy leaves the destination as it was. Before
// the temporary is made, WillMake is told its exact name; when the name was
// taken meanwhile, NotMade is told, and the copy fails.
using TTemporaryHook = std::function<void(const QString& NativePath)>;
void ExpandCopyFile(const QString& Source, const QString& Destination,
                    const TTemporaryHook& WillMake = {}, const TTemporaryHook& NotMade = {});

}  // namespace tunersetup
