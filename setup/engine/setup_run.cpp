/*
 * Carries out the steps of a run by passing state from the face to the engine's functions and what
 * they make to the recorder. Journal calls from the file pass come back into this object, which
 * tells the recorder first and the face second. FFilesInstalled links the steps: InstallFiles sets
 * it, and FinishEntries writes an install record only if it is set.
 */
#include "setup/engine/setup_run.h"

#include "setup/engine/exceptions.h"
#include "setup/engine/file_pass.h"
#include "setup/engine/install_log.h"
#include "setup/engine/setup_list.h"

namespace tunersetup {

void TSetupRun::Start() {
    // No old log is taken for this run's.
    DeleteRadioLog();
    FFace.SetPassStartupFlag(ReadStartupFlag(FFace.RunRadioIni()));
}

void TSetupRun::RecordStep(int Step) {
    // The result is dropped, so a step that cannot be recorded does not stop the run.
    RecordInstallStep(FFace.RunRadioIni(), Step);
}

bool TSetupRun::MakeTargetDir() {
    const QString target = FFace.PassTargetDir();
    // Announced before the folder is made, while the recorder and the face can still see which
    // folders are missing.
    if (!target.isEmpty()) WillMakeFolders(target);
    return CreateTargetDir(target);
}

void TSetupRun::InstallFiles() {
    // An install whose record could not be read back is refused before a
    // file is copied.
    if (!FFace.PassUninstallMode()) {
        QString error;
        if (!FRecorder.WillFit(FFace.PassSetupList(), FFace.PassTargetDir(), FFace.StartupChosen(),
                               &error))
            throw Exception(error);
    }
    InstallDiskSet(FFace, *this);
    // Reached only when the pass returns; an exception leaves the flag false, and no record is
    // written later.
    if (!FFace.PassUninstallMode()) FFilesInstalled = true;
}

bool TSetupRun::FinishEntries(TProductNames* Names) {
    TFinishChoices choices;
    choices.TargetDir = FFace.PassTargetDir();
    choices.InstallDir = FFace.PassInstallDir();
    choices.VolumeIndicatorFlag = FFace.RunVolumeIndicatorFlag();
    choices.StartupFlag = FFace.PassStartupFlag();
    choices.RcaInput = FFace.RunRcaInput();
    choices.Uninstall = FFace.PassUninstallMode();
    const TProductNames names =
        WriteFinishEntries(FFace.RunRadioIni(), FFace.PassSetupList(), choices);
    // Handed over before the failure check, so the caller has the product names even when false is
    // returned.
    if (Names) *Names = names;
    if (!names.Failure.isEmpty()) return false;
    if (choices.Uninstall || !FFilesInstalled) return true;
    // The record of what was made; a face that journals notes its file like
    // every other.
    try {
        // Keys, groups and folders must all be noted before Write, which puts down what the
        // recorder holds by then.
        for (const auto& [section, key] : names.KeysWritten) FRecorder.WroteIniKey(section, key);
        FRecorder.MadeGroups(FFace.PassSetupList(), choices.StartupFlag);
        FFace.WillWriteFile(InstallRecordPath());
        QString error;
        if (!FRecorder.Write(choices.TargetDir, &error)) throw Exception(error);
        InstallLog().Write(QStringLiteral("install record written: %1").arg(InstallRecordPath()));
    } catch (const Exception& E) {
        // Also catches an Exception from the face's journal hook; radio.ini's entries stay written
        // in that case.
        InstallLog().Message(E.Message());
        return false;
    }
    return true;
}

void TSetupRun::OpenAutoRun() {
    const QString autoRun =
        FFace.PassSetupList().ReadString(SetupListKeys::Finish, SetupListKeys::AutoRun, QString());
    if (!autoRun.isEmpty()) FFace.OpenAutoRun(autoRun);
}

void TSetupRun::WillMakeFolders(const QString& Dir) {
    FRecorder.WillMakeFolders(Dir);
    FFace.WillMakeFolders(Dir);
}

void TSetupRun::WillWriteFile(const QString& Path) {
    FRecorder.WillWriteFile(Path);
    FFace.WillWriteFile(Path);
}

void TSetupRun::WroteFile(const QString& Path, qint64 Size, const QByteArray& Sha256) {
    FRecorder.WroteFile(Path, Size, Sha256);
    FFace.WroteFile(Path, Size, Sha256);
}

}  // namespace tunersetup
