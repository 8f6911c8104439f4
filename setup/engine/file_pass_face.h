#pragma once

// What the file pass needs from whoever runs it: the run's state, and a place
// to show its progress and ask its two questions (the face); and, apart, who
// hears of each change it makes to the machine before and after it is made
// (the journal). The wizard's form is one face; a face without windows runs
// the same pass with nobody watching.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {
class TIniFile;
}

namespace tunersetup {

// Who hears of the pass's changes to the machine, and answers its two
// questions of a repair. Every hook does nothing unless overridden: a pass
// without a journal has this one.
class TFilePassJournal {
  public:
    virtual ~TFilePassJournal() = default;

    // Called before the pass changes the machine: a folder made with its
    // parents, a file written or replaced (a copy, or a group's menu entry).
    // A journal that keeps a record of the steps records it; it raises an
    // Exception when it cannot, and the step is not taken.
    virtual void WillMakeFolders(const QString& Dir) { (void)Dir; }
    virtual void WillWriteFile(const QString& Path) { (void)Path; }
    // Before a copy's temporary file (native path, a name that was free) is
    // made beside its destination; and when it could not be made because
    // the name was taken meanwhile, so nobody else's file is ever taken for
    // it.
    virtual void WillMakeTemporary(const QString& Path) { (void)Path; }
    virtual void TemporaryNotMade(const QString& Path) { (void)Path; }
    // True when an install need not write the file at all (a repair, where
    // it is in place as the install record says); the destination's native
    // path.
    virtual bool FileIntact(const QString& NativeDestination) const {
        (void)NativeDestination;
        return false;
    }
    // True when a link found at the destination may be replaced by the copy
    // (a repair of a file the install record lists, which the user replaced
    // by a link since); any other link is followed and checked like a name.
    virtual bool MayReplaceLink(const QString& NativeDestination) const {
        (void)NativeDestination;
        return false;
    }
    // After a file told of by WillWriteFile is in place, whole (a copy
    // renamed over its destination, a group's menu entry written): the path
    // as WillWriteFile had it, and the size and SHA-256 (hex, lower case) of
    // what was written. A file whose write failed is never told of.
    virtual void WroteFile(const QString& Path, qint64 Size, const QByteArray& Sha256) {
        (void)Path, (void)Size, (void)Sha256;
    }
};

// The face: the run's state, the file shown, the gauge, the questions.
class TFilePassFace {
  public:
    virtual ~TFilePassFace() = default;

    // The run state the pass reads: the setup list, the media folder (ending
    // in "/"), the chosen target folder, and whether this is an uninstall.
    virtual const platform::TIniFile& PassSetupList() const = 0;
    virtual QString PassSetupDir() const = 0;
    virtual QString PassTargetDir() const = 0;
    virtual bool PassUninstallMode() const = 0;
    // A further disk found in another folder than the media folder (a disk
    // set copied as folders side by side) makes that folder the media folder
    // for the rest of the pass.
    virtual void SetPassSetupDir(const QString& Dir) = 0;
    // Folders, besides the media folder and the one beside it, where the
    // disks may be; each ending in "/".
    virtual QStringList PassDiskFolders() const { return {}; }

    // The run state the pass sets: the installation folder, before the first
    // file; and, once an install's files are in place, whether the Startup
    // group is made (from StartupChosen). An uninstall reads the flag to know
    // whether a Startup group was made.
    virtual QString PassInstallDir() const = 0;
    virtual void SetPassInstallDir(const QString& Dir) = 0;
    virtual bool PassStartupFlag() const = 0;
    virtual void SetPassStartupFlag(bool Flag) = 0;
    // Whether the user asked for the program in the Startup group.
    virtual bool StartupChosen() const = 0;

    // The file being processed: its source on the media and its destination
    // as the setup list writes it.
    virtual void ShowFile(const QString& Source, const QString& Destination) = 0;
    // The gauge: its maximum (the files of the set), its position, one step.
    virtual void SetGaugeMax(int Max) = 0;
    virtual void SetGaugeProgress(int Progress) = 0;
    virtual void StepGauge() = 0;

    // Prompt asks for the next disk; true when it is in (look again), false
    // to skip the disk.
    virtual bool AskForDisk(const QString& Prompt) = 0;
    // Message tells of a failed file and asks whether to go on; true to pass
    // over the file, false to stop the pass.
    virtual bool AskToGoOn(const QString& Message) = 0;
    // An uninstall could not remove the file (its place as the user knows
    // it) for the system's Reason; it has been logged, and the uninstall goes
    // on without it.
    virtual void NotRemoved(const QString& Name, const QString& Reason) {
        (void)Name;
        (void)Reason;
    }
};

}  // namespace tunersetup
