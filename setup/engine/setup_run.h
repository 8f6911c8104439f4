#pragma once

// One setup run, whoever shows it: the steps every install and uninstall
// takes, in their order, and the record of what an install made. The wizard
// calls the steps from its pages and buttons, the silent run one after the
// other; each brings a face that holds the run's state and adds its own
// (the wizard its pages, timers and message boxes, the silent run its lock
// and its journal). The file pass runs on that face, with the run as its
// journal: the run records what the pass makes, then tells the face's
// journal.
//
//   Start          the old log deleted, the startup flag read
//   RecordStep     the step recorded in radio.ini (0: none finished yet)
//   MakeTargetDir  the install folder made (installs)
//   InstallFiles   the file pass with its groups
//   FinishEntries  radio.ini's finish entries; after an install's pass, the
//                  install record
//   OpenAutoRun    [Finish] AutoRun handed to the face

#include <QString>

#include "setup/engine/file_pass_face.h"
#include "setup/engine/install_record.h"
#include "setup/engine/radio_ini.h"
#include "setup/engine/tprofile.h"

namespace tunersetup {

// What a setup run needs besides the file pass's face; its journal hooks are
// the face's own journal (a face that keeps none leaves them as they are).
class TSetupRunFace : public TFilePassFace, public TFilePassJournal {
  public:
    // The profile component on radio.ini.
    virtual TProfile& RunRadioIni() = 0;
    // What the user chose on the hardware page; the wizard's defaults
    // otherwise.
    virtual int RunRcaInput() const { return 0; }
    virtual bool RunVolumeIndicatorFlag() const { return true; }
    // [Finish] AutoRun of the setup list, not empty: what to do with it.
    virtual void OpenAutoRun(const QString& AutoRun) = 0;
};

class TSetupRun : private TFilePassJournal {
  public:
    explicit TSetupRun(TSetupRunFace& Face) : FFace(Face) {}

    // As every run starts: c:\radio.log deleted, and whether an earlier
    // setup put the program in the Startup group read into the face.
    void Start();
    // Records Step in radio.ini [Install] Success.
    void RecordStep(int Step);
    // The face's target folder made with its parents (and recorded); false
    // when it is empty or does not exist afterwards. A face that cannot
    // journal the folder raises its Exception.
    bool MakeTargetDir();
    // The file pass on the face's run state, what it makes recorded. Its
    // errors leave as the pass's do.
    void InstallFiles();
    // The finish entries; after an install whose pass ran to its end, the
    // install record too (the face told of its file first). False, with the
    // reason in the log, when an entry or the record could not be written
    // (then no record is written).
    bool FinishEntries(TProductNames* Names = nullptr);
    // Hands [Finish] AutoRun, when the list names one, to the face.
    void OpenAutoRun();

  private:
    // The file pass's journal: what it makes is recorded, then the face's
    // journal hears of it.
    void WillMakeFolders(const QString& Dir) override;
    void WillWriteFile(const QString& Path) override;
    void WillMakeTemporary(const QString& Path) override { FFace.WillMakeTemporary(Path); }
    void TemporaryNotMade(const QString& Path) override { FFace.TemporaryNotMade(Path); }
    void WroteFile(const QString& Path, qint64 Size, const QByteArray& Sha256) override;
    bool FileIntact(const QString& NativeDestination) const override {
        return FFace.FileIntact(NativeDestination);
    }
    bool MayReplaceLink(const QString& NativeDestination) const override {
        return FFace.MayReplaceLink(NativeDestination);
    }

    TSetupRunFace& FFace;
    // What this install made, for its record.
    TInstallRecorder FRecorder;
    // Set once an install's pass has run to its end.
    bool FFilesInstalled = false;
};

}  // namespace tunersetup
