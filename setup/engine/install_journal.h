#pragma once

// What a silent install changes, written down before each change and kept
// on disk as it goes, so that a failure undoes the install and a kill or a
// power cut leaves a journal the next start undoes. A replaced file is kept
// beside itself (a second name for the same bytes) until the install has
// succeeded.
//
// The journal lies in the Windows directory, in a folder of its own
// (tunersetup.journal), so that any later start of the program, in either
// mode, finds it. Each line is one step, flushed to the disk before the step
// is taken: "folder PATH" (made by the install), "new PATH" (a file that was
// not there), "kept PATH BACKUP" (a file replaced, its old bytes under
// BACKUP), and "commit" once the install has succeeded.

#include <QFile>
#include <QString>
#include <QStringList>

namespace tunersetup {

class TInstallJournal {
  public:
    TInstallJournal() = default;
    TInstallJournal(const TInstallJournal&) = delete;
    TInstallJournal& operator=(const TInstallJournal&) = delete;
    // A journal that was begun and neither committed nor rolled back stays
    // on disk, for the next start.
    ~TInstallJournal() = default;

    // The folder of the journal (native path).
    static QString Folder();
    // True when a journal of an earlier run is on disk.
    static bool Pending();
    // Finishes what an earlier run left: undoes an unfinished install, or
    // completes a committed one; then removes the journal. Returns the number
    // of steps undone (0 also when there was nothing to undo).
    static int RecoverPending();

    // Starts a journal; false (with the reason in Error) when it cannot be
    // written.
    bool Begin();
    bool IsOpen() const { return FFile.isOpen(); }

    // Before a folder (Windows or native path) is made with its parents:
    // each one missing is recorded.
    bool WillMakeFolders(const QString& Dir);
    // Before a file (Windows or native path) is written or replaced: a new
    // file is recorded, an existing one is kept under a second name.
    bool WillWriteFile(const QString& Path);

    // Undoes every recorded step, newest first, and removes the journal.
    // Returns the number of steps undone.
    int RollBack();
    // Drops the kept files and the journal: the install stands.
    bool Commit();

    const QString& Error() const { return FError; }

  private:
    bool Append(const QStringList& Fields);

    QFile FFile;
    QString FError;
    // Native paths already recorded, so a file written twice keeps its
    // first (original) bytes.
    QStringList FSeen;
};

}  // namespace tunersetup
