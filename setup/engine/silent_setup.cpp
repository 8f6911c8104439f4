#include "setup/engine/silent_setup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cstdio>

#include "platform/ini/profile.h"
#include "platform/ini/tinifile.h"
#include "platform/prompter/prompter.h"
#include "platform/shellopen/shellopen.h"
#include "platform/wintree/wintree.h"
#include "setup/engine/file_pass.h"
#include "setup/engine/install_journal.h"
#include "setup/engine/install_log.h"
#include "setup/engine/install_record.h"
#include "setup/engine/radio_ini.h"
#include "setup/engine/setup_list.h"
#include "setup/engine/setup_lock.h"
#include "setup/engine/setup_run.h"
#include "setup/engine/strings.h"
#include "setup/engine/tprofile.h"
#include "setup/shell/progman_client.h"

namespace tunersetup {

namespace {

// No disk in any folder it may be in: the run stops before any of its files.
class EDiskMissing : public Exception {
  public:
    using Exception::Exception;
};

// A message box nobody would see: the message goes to the log and standard
// error, and the answer is the cautious one (No, Cancel).
class TLogPrompter : public platform::Prompter {
  public:
    TLogPrompter() { platform::set_prompter(this); }
    ~TLogPrompter() override { platform::set_prompter(nullptr); }
    platform::MessageResult message(QWidget*, const platform::MessageRequest& Request) override {
        InstallLog().Message(Request.text);
        switch (Request.buttons) {
            case platform::MessageButtons::Ok:
                return platform::MessageResult::Ok;
            case platform::MessageButtons::OkCancel:
                return platform::MessageResult::Cancel;
            case platform::MessageButtons::YesNo:
                return platform::MessageResult::No;
        }
        return platform::MessageResult::Cancel;
    }
    std::optional<QStringList> open_files(QWidget*, const platform::OpenFilesRequest&) override {
        return std::nullopt;
    }
};

// Opens like the desktop opener, but never through the toolkit's own
// handler, which needs a display.
class TSilentOpener : public platform::shellopen::ShellOpener {
  public:
    TSilentOpener() { platform::shellopen::set_shell_opener(this); }
    ~TSilentOpener() override { platform::shellopen::set_shell_opener(nullptr); }
    void open(QWidget*, const QString& File, const QString& Directory) override {
        const auto command = platform::shellopen::shell_command(
            File, Directory, QStandardPaths::findExecutable(QStringLiteral("wine")),
            QStandardPaths::findExecutable(QStringLiteral("xdg-open")));
        if (!command) {
            InstallLog().Write(QStringLiteral("AutoRun: nothing here opens %1").arg(File));
            return;
        }
        QProcess::startDetached(command->program, command->arguments, command->working_directory);
        InstallLog().Write(QStringLiteral("AutoRun started: %1 %2")
                               .arg(command->program, command->arguments.join(u' ')));
    }
};

// The wizard's run state with its default answers, and the journal of an
// install.
class TSilentFace : public TSetupRunFace {
  public:
    TSilentFace(const TSwitches& Switches, const QString& SetupDir, const QString& ListPath)
        : FSwitches(Switches), FSetupList(ListPath, true), FSetupDir(SetupDir) {
        FRadioIni.SetFileName(RadioIniFileName);
    }

    const platform::TIniFile& PassSetupList() const override { return FSetupList; }
    QString PassSetupDir() const override { return FSetupDir; }
    QString PassTargetDir() const override { return TargetDir; }
    bool PassUninstallMode() const override { return FSwitches.Uninstall; }
    void SetPassSetupDir(const QString& Dir) override { FSetupDir = Dir; }
    QStringList PassDiskFolders() const override { return FSwitches.DiskFolders; }
    QString PassInstallDir() const override { return InstallDir; }
    void SetPassInstallDir(const QString& Dir) override { InstallDir = Dir; }
    bool PassStartupFlag() const override { return StartupFlag; }
    void SetPassStartupFlag(bool Flag) override { StartupFlag = Flag; }
    bool StartupChosen() const override { return Repairing ? RepairStartup : !FSwitches.NoStartup; }
    bool FileIntact(const QString& NativeDestination) const override {
        if (!Repairing) return false;
        const QString native = QDir::cleanPath(NativeDestination);
        for (const TRecordedFile& file : Repairing->Files)
            if (file.Path == native) return RecordedFileState(file).isEmpty();
        return false;
    }
    bool MayReplaceLink(const QString& NativeDestination) const override {
        if (!Repairing) return false;
        const QString native = QDir::cleanPath(NativeDestination);
        for (const TRecordedFile& file : Repairing->Files)
            if (file.Path == native) return true;
        return false;
    }
    void ShowFile(const QString&, const QString&) override {}
    void SetGaugeMax(int) override {}
    void SetGaugeProgress(int) override {}
    void StepGauge() override {}
    bool AskForDisk(const QString& Prompt) override {
        InstallLog().Message(Prompt);
        throw EDiskMissing(Prompt);
    }
    void WillMakeFolders(const QString& Dir) override {
        if (Journal.IsOpen() && !Journal.WillMakeFolders(Dir))
            throw Exception(
                QStringLiteral("cannot keep the install journal: %1").arg(Journal.Error()));
    }
    void WillWriteFile(const QString& Path) override {
        if (Journal.IsOpen() && !Journal.WillWriteFile(Path))
            throw Exception(
                QStringLiteral("cannot keep the install journal: %1").arg(Journal.Error()));
    }
    void WillMakeTemporary(const QString& Path) override {
        if (Journal.IsOpen() && !Journal.WillMakeTemporary(Path))
            throw Exception(
                QStringLiteral("cannot keep the install journal: %1").arg(Journal.Error()));
    }
    void TemporaryNotMade(const QString& Path) override {
        if (Journal.IsOpen() && !Journal.TemporaryNotMade(Path))
            throw Exception(
                QStringLiteral("cannot keep the install journal: %1").arg(Journal.Error()));
    }
    bool AskToGoOn(const QString& Message) override {
        InstallLog().Message(Message);
        if (!FSwitches.IgnoreErrors) return false;
        ++Failures;
        return true;
    }
    void NotRemoved(const QString&, const QString&) override { ++NotRemovedFiles; }
    TProfile& RunRadioIni() override { return FRadioIni; }
    void OpenAutoRun(const QString& AutoRun) override {
        // What an uninstall's AutoRun names was just removed.
        if (FSwitches.Uninstall)
            InstallLog().Write(QStringLiteral("AutoRun not started (uninstall): %1").arg(AutoRun));
        else if (FSwitches.AutoRun)
            platform::shellopen::shell_open(nullptr, AutoRun, TargetDir);
        else
            InstallLog().Write(
                QStringLiteral("AutoRun not started (no /autorun): %1").arg(AutoRun));
    }

    QString TargetDir;
    QString InstallDir;
    bool StartupFlag = false;
    int Failures = 0;
    int NotRemovedFiles = 0;
    TInstallJournal Journal;
    // A repair: the record it repairs, and whether it lists the Startup group.
    std::optional<TInstallRecord> Repairing;
    bool RepairStartup = false;

  private:
    const TSwitches& FSwitches;
    platform::TIniFile FSetupList;
    QString FSetupDir;
    TProfile FRadioIni;
};

// The file pass and the groups; the run's exit code.
int RunPass(TSilentFace& Face, TSetupRun& Run) {
    try {
        Run.InstallFiles();
    } catch (const EDiskMissing&) {
        return ExitCode::DiskMissing;
    } catch (const Exception& E) {
        InstallLog().Message(E.Message());
        return ExitCode::Failed;
    } catch (const shell::EProgManError& E) {
        InstallLog().Message(E.Message());
        return ExitCode::Failed;
    }
    if (Face.Failures > 0)
        InstallLog().Message(QStringLiteral("%1 file(s) could not be copied and were passed over")
                                 .arg(Face.Failures));
    return ExitCode::Done;
}

// An uninstall works on the folder the install recorded (or the one named
// with /d=); with no record, or nothing of the set in place there, there is
// nothing to remove.
int RunUninstall(const TSwitches& Switches, TSilentFace& Face, TSetupRun& Run) {
    const platform::TIniFile& SetupList = Face.PassSetupList();
    // With a record, what it lists is what is removed, from where it was
    // installed; a record that cannot be trusted stops the run untouched.
    QString why;
    const std::optional<TInstallRecord> record = ReadInstallRecord(&why);
    if (!why.isEmpty()) {
        InstallLog().Message(why);
        return ExitCode::BadRecord;
    }
    if (record) {
        Face.TargetDir = record->InstallDir;
        InstallLog().Write(
            QStringLiteral("target folder: %1 (from the install record)").arg(Face.TargetDir));
    } else {
        Face.TargetDir = Switches.TargetDir.value_or(ReadInstalledDir(Face.RunRadioIni()));
    }
    if (Face.TargetDir.isEmpty()) {
        InstallLog().Message(
            QStringLiteral("nothing installed to remove: radio.ini records no install folder"));
        return ExitCode::Failed;
    }
    if (!record) InstallLog().Write(QStringLiteral("target folder: %1").arg(Face.TargetDir));
    if (!record && CountInstalledFiles(SetupList, AddBackslash(Face.TargetDir)) == 0) {
        InstallLog().Message(
            QStringLiteral("nothing installed to remove in %1").arg(Face.TargetDir));
        return ExitCode::Failed;
    }
    Run.RecordStep(0);
    if (const int code = RunPass(Face, Run)) return code;
    const bool finished = Run.FinishEntries();
    Run.OpenAutoRun();
    if (Face.NotRemovedFiles > 0) {
        InstallLog().Message(QStringLiteral("uninstall incomplete: %1 file(s) could not be removed")
                                 .arg(Face.NotRemovedFiles));
        return ExitCode::Incomplete;
    }
    return finished ? ExitCode::Done : ExitCode::Failed;
}

// The install, journalled: every folder, file, group entry and radio.ini
// change is recorded before it is made, and undone when the run does not
// succeed.
int RunInstall(const TSwitches& Switches, TSilentFace& Face, TSetupRun& Run) {
    const platform::TIniFile& SetupList = Face.PassSetupList();
    TInstallJournal& Journal = Face.Journal;
    Face.TargetDir = Face.Repairing ? Face.Repairing->InstallDir
                                    : Switches.TargetDir.value_or(ReadDefaultDir(SetupList));
    // A fresh home gets its prefix now, and the run its lock on it.
    QString why;
    if (const int code = TakeSetupLock(true, &why)) {
        InstallLog().Message(why);
        return code;
    }
    if (!Journal.Begin(Face.TargetDir, SetupLock().MadePrefix())) {
        InstallLog().Message(
            QStringLiteral("cannot keep the install journal: %1").arg(Journal.Error()));
        // Only a journal this run opened is its own to roll back.
        if (Journal.IsOpen()) {
            const int undone = Journal.RollBack();
            InstallLog().Message(
                QStringLiteral("install rolled back: %1 step(s) undone").arg(undone));
        }
        return ExitCode::Failed;
    }
    const auto Finish = [&](int Code) {
        // A log that could not be written is a failed install too.
        if (Code == ExitCode::Done && InstallLog().Failed()) Code = ExitCode::Failed;
        if (Code == ExitCode::Done && !Journal.Commit()) {
            InstallLog().Message(
                QStringLiteral("cannot keep the install journal: %1").arg(Journal.Error()));
            Code = ExitCode::Failed;
        }
        if (Code != ExitCode::Done) {
            const int undone = Journal.RollBack();
            InstallLog().Message(
                QStringLiteral("install rolled back: %1 step(s) undone").arg(undone));
        }
        return Code;
    };
    bool targetMade = false;
    try {
        // radio.ini is journalled, but recorded by its keys: it is the
        // radio program's as much as the install's.
        const QString radioIni = platform::ini::profile_path(RadioIniFileName);
        if (!Journal.WillMakeFolders(QFileInfo(radioIni).path()) ||
            !Journal.WillWriteFile(radioIni))
            throw Exception(
                QStringLiteral("cannot keep the install journal: %1").arg(Journal.Error()));
        platform::wintree::force_directories(QFileInfo(radioIni).path());
        Run.RecordStep(0);
        InstallLog().Write(QStringLiteral("target folder: %1").arg(Face.TargetDir));
        targetMade = Run.MakeTargetDir();
    } catch (const Exception& E) {
        InstallLog().Message(E.Message());
        return Finish(ExitCode::Failed);
    }
    if (!targetMade) {
        InstallLog().Message(LoadStr(Str::CannotCreateTarget) + QStringLiteral(": ") +
                             Face.TargetDir);
        return Finish(ExitCode::Failed);
    }
    if (const int code = RunPass(Face, Run)) return Finish(code);

    // The Finish button's work; the record is journalled like every other
    // file, and a failure to write it fails the install.
    const int code = Finish(Run.FinishEntries() ? ExitCode::Done : ExitCode::Failed);
    if (code == ExitCode::Done) Run.OpenAutoRun();
    return code;
}

}  // namespace

int TakeSetupLock(bool Create, QString* Why) {
    switch (SetupLock().Acquire(Create)) {
        case TSetupLock::TResult::Held:
        case TSetupLock::TResult::NoPrefix:
            return ExitCode::Done;
        case TSetupLock::TResult::Busy:
            *Why = QStringLiteral("Another setup is running in %1. Try again when it has finished.")
                       .arg(SetupLock().Prefix());
            return ExitCode::Busy;
        case TSetupLock::TResult::Failed:
            break;
    }
    *Why = QStringLiteral("cannot lock %1 for this setup run: %2")
               .arg(SetupLock().Prefix(), SetupLock().Error());
    return ExitCode::Failed;
}

int RunVerify() {
    // Verifying changes nothing: it waits for no journal's rollback either.
    if (QString busy; const int code = TakeSetupLock(false, &busy)) {
        InstallLog().Message(busy);
        return code;
    }
    if (TInstallJournal::Pending()) {
        InstallLog().Message(
            QStringLiteral("an unfinished install is pending: start setup again first"));
        return ExitCode::NotWhole;
    }
    QString why;
    const std::optional<TInstallRecord> record = ReadInstallRecord(&why);
    if (!why.isEmpty()) {
        InstallLog().Message(why);
        return ExitCode::BadRecord;
    }
    if (!record) {
        InstallLog().Message(
            QStringLiteral("nothing installed to verify: there is no install record"));
        return ExitCode::Failed;
    }
    int faults = 0;
    for (const TRecordedFile& file : record->Files) {
        const QString state = RecordedFileState(file);
        if (state.isEmpty()) continue;
        const QString line = state + QStringLiteral(": ") + RecordedName(file.Path);
        std::printf("%s\n", line.toLocal8Bit().constData());
        InstallLog().Write(QStringLiteral("verify: ") + line);
        ++faults;
    }
    std::fflush(stdout);
    InstallLog().Write(QStringLiteral("verify: %1 of %2 recorded file(s) missing or changed")
                           .arg(faults)
                           .arg(record->Files.size()));
    return faults == 0 ? ExitCode::Done : ExitCode::NotWhole;
}

int RunSilentSetup(const TSwitches& Switches, const QString& SetupDir) {
    TLogPrompter prompter;
    TSilentOpener opener;

    const QString list = SetupListPath(SetupDir);
    QFile listFile(list);
    // A list that cannot be read, or a file that is no setup list, is
    // refused before anything is made.
    if (!QFileInfo(list).isFile() || !listFile.open(QIODevice::ReadOnly) ||
        !IsUsableSetupList(list)) {
        InstallLog().Message(LoadStr(Str::CannotOpen) + u' ' + list);
        return ExitCode::NoSetupList;
    }
    listFile.close();
    const bool uninstall = Switches.Uninstall;
    InstallLog().Write(
        QStringLiteral("setup list read: %1 (%2, silent)")
            .arg(list, uninstall ? QStringLiteral("uninstall") : QStringLiteral("install")));
    TSilentFace face(Switches, SetupDir, list);
    TSetupRun run(face);

    // What the wizard does as it starts.
    run.Start();
    if (Switches.Repair) {
        // An install of what is missing or changed, into the recorded folder.
        QString why;
        face.Repairing = ReadInstallRecord(&why);
        if (!why.isEmpty()) {
            InstallLog().Message(why);
            return ExitCode::BadRecord;
        }
        if (!face.Repairing) {
            InstallLog().Message(
                QStringLiteral("nothing installed to repair: there is no install record"));
            return ExitCode::Failed;
        }
        const QString startup = face.PassSetupList().ReadString(SetupListKeys::General,
                                                                SetupListKeys::Startup, QString());
        for (const TRecordedGroup& group : face.Repairing->Groups)
            if (!startup.isEmpty() && group.Name == startup) face.RepairStartup = true;
    }
    return uninstall ? RunUninstall(Switches, face, run) : RunInstall(Switches, face, run);
}

}  // namespace tunersetup
