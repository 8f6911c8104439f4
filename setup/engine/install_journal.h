#pragma once

// What a silent install changes, written down before each change and kept
// on disk as it goes, so that a failure undoes the install and a kill or a
// power cut leaves a journal the next start undoes. A replaced file is kept
// beside itself (a second name for the same bytes) until the install has
// succeeded.
//
// The journal lies in the Windows directory, in a folder of its own
// (tunersetup.journal), so that any later start of the program, in either
// mode, finds it. Its first line is "tunersetup journal 2", its second
// "prefix PATH" (the prefix that wrote it), then "target PATH" when the
// install folder lies outside the prefix. Each further line is one step,
// flushed to the disk before the step is taken, naming its place relative to
// one of its roots: "prefix" (the wine prefix), "target" (the install folder
// of the target line), "data" and "config" (the menus and the autostart
// folder below the XDG homes), and, for folders only, "home" (the folders
// made on the way to the others):
//
//   folder ROOT REL        a folder the install made
//   new ROOT REL           a file that was not there
//   temp ROOT REL          a temporary file about to be made (exact name)
//   not-made ROOT REL      that temporary was never made (its name was taken)
//   kept ROOT REL KEPT     a file replaced, its old bytes under KEPT beside it
//   commit                 the install has succeeded
//
// A rollback follows a line only when its place stays below its root as
// written (no "..", no symbolic link on the way), when a temporary or kept
// name is one this program makes, and, for the roots outside the prefix,
// only in the prefix that wrote the journal (a copied prefix undoes its own
// files, never the original's). Everything else is refused with a line in
// the log. A journal larger than MaxJournalBytes is not followed at all.

#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tunersetup {

// The most a journal may hold; an install that would need more fails.
constexpr qint64 MaxJournalBytes = 16 * 1024 * 1024;

// The folders a journal's lines are relative to (native paths).
struct TJournalRoots {
    QString Prefix;
    QString DataHome;
    QString ConfigHome;
    // Only folders made on the way to the others are undone below it.
    QString Home;
    static TJournalRoots FromEnvironment();
};

// One step of a journal that may be undone, its path checked against its
// root (Root), oldest first in a plan.
struct TUndoStep {
    enum class TKind { Folder, New, Temporary, Kept };
    TKind Kind = TKind::New;
    QString Root;
    QString Path;
    // Kept only: where the old bytes are.
    QString KeptPath;
};

struct TUndoPlan {
    QList<TUndoStep> Steps;
    bool Committed = false;
    // The install folder of an accepted target line (outside the prefix).
    QString Target;
    // Why lines were not followed, the first few of them; RefusedCount
    // counts all.
    QStringList Refused;
    int RefusedCount = 0;
    // The whole journal refused (not one of ours, too large): no step.
    QString Error;
};

// The root ("prefix", "target", "data", "config"; "home" for a folder) and
// the relative place of the native path Native, as a journal or an install
// record names it; false when it lies below none of them. Target: the
// install folder when outside the prefix, or empty.
bool PlaceOf(const QString& Native, const TJournalRoots& Roots, const QString& Target, bool Folder,
             QString* Root, QString* Relative);

// The native path a record line's root and place name, or empty when the
// line is refused (an unknown root, a place that is absolute, has "..", "."
// or an empty component; a root outside the prefix when SamePrefix is
// false). Links are not looked at here; RootPath, when given, gets the
// root's folder to look from.
QString FollowPlace(const QString& Root, const QString& Relative, const TJournalRoots& Roots,
                    const QString& Target, bool SamePrefix, bool Folder,
                    QString* RootPath = nullptr);

// What undoing (or, for a committed journal, finishing) the journal Bytes
// would touch, under Roots. Reads nothing but the bytes; the links are
// checked again when each step is taken.
TUndoPlan PlanUndo(const QByteArray& Bytes, const TJournalRoots& Roots);

// Takes the steps of a plan, newest first, each only when its path is still
// below its root through no link; returns how many were taken. A committed
// plan only drops its kept files.
int CarryOut(const TUndoPlan& Plan);

// What RecoverPending found and did.
struct TRecovery {
    int Undone = 0;
    // The journal could not be removed: its path and the system's reason.
    QString Stuck;
};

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
    // completes a committed one; then removes the journal. Refused lines
    // are named in the log.
    static TRecovery RecoverPending();

    // Starts a journal for an install into TargetDir (Windows or native
    // path); false (with the reason in Error) when it cannot be written, or
    // when a journal is already there. MadePrefix: the prefix itself was made
    // for this run (so a rollback removes it again when it is empty).
    bool Begin(const QString& TargetDir = QString(), bool MadePrefix = false);
    bool IsOpen() const { return FFile.isOpen(); }

    // Before a folder (Windows or native path) is made with its parents:
    // each one missing is recorded.
    bool WillMakeFolders(const QString& Dir);
    // Before a file (Windows or native path) is written or replaced: a new
    // file is recorded, an existing one is kept under a second name.
    bool WillWriteFile(const QString& Path);
    // Before the temporary file Path (native) is made; after a failure to
    // make it because the name was taken, TemporaryNotMade.
    bool WillMakeTemporary(const QString& Path);
    bool TemporaryNotMade(const QString& Path);

    // Undoes every recorded step, newest first, and removes the journal.
    // Returns the number of steps undone.
    int RollBack();
    // Drops the kept files and the journal: the install stands.
    bool Commit();

    const QString& Error() const { return FError; }

  private:
    bool Append(const QStringList& Fields);
    // The root and relative place of a native path, or false (with Error).
    bool Place(const QString& Native, QString* Root, QString* Relative, bool Folder = false);

    QFile FFile;
    QString FError;
    TJournalRoots FRoots;
    QString FTarget;
    // Native paths already recorded, so a file written twice keeps its
    // first (original) bytes.
    QSet<QString> FSeen;
};

// A name beside Path (native) for a temporary or kept file, one that is not
// there now: ".NAME.tunersetup-XXXXXX" or ".NAME.tunersetup-kept-XXXXXX".
QString TemporaryNameFor(const QString& Path);
QString KeptNameFor(const QString& Path);

}  // namespace tunersetup
