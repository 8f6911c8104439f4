#include "setup/engine/silent_setup.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "platform/ini/tinifile.h"
#include "platform/prompter/prompter.h"
#include "platform/shellopen/shellopen.h"
#include "platform/wintree/wintree.h"
#include "setup/engine/file_pass.h"
#include "setup/engine/install_log.h"
#include "setup/engine/radio_ini.h"
#include "setup/engine/setup_list.h"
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

// The wizard's run state with its default answers.
class TSilentFace : public TFilePassFace {
  public:
    TSilentFace(const TSwitches& Switches, const QString& SetupDir, const QString& ListPath)
        : FSwitches(Switches), FSetupList(ListPath, true), FSetupDir(SetupDir) {}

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
    bool StartupChosen() const override { return !FSwitches.NoStartup; }
    void ShowFile(const QString&, const QString&) override {}
    void SetGaugeMax(int) override {}
    void SetGaugeProgress(int) override {}
    void StepGauge() override {}
    bool AskForDisk(const QString& Prompt) override {
        InstallLog().Message(Prompt);
        throw EDiskMissing(Prompt);
    }
    bool AskToGoOn(const QString& Message) override {
        InstallLog().Message(Message);
        if (!FSwitches.IgnoreErrors) return false;
        ++Failures;
        return true;
    }

    QString TargetDir;
    QString InstallDir;
    bool StartupFlag = false;
    int Failures = 0;

  private:
    const TSwitches& FSwitches;
    platform::TIniFile FSetupList;
    QString FSetupDir;
};

}  // namespace

int RunSilentSetup(const TSwitches& Switches, const QString& SetupDir) {
    TLogPrompter prompter;
    TSilentOpener opener;

    const QString list = SetupListPath(SetupDir);
    QFile listFile(list);
    if (!QFileInfo(list).isFile() || !listFile.open(QIODevice::ReadOnly)) {
        InstallLog().Message(LoadStr(Str::CannotOpen) + u' ' + list);
        return ExitCode::NoSetupList;
    }
    listFile.close();
    const bool uninstall = Switches.Uninstall;
    InstallLog().Write(
        QStringLiteral("setup list read: %1 (%2, silent)")
            .arg(list, uninstall ? QStringLiteral("uninstall") : QStringLiteral("install")));
    TSilentFace face(Switches, SetupDir, list);
    const platform::TIniFile& setupList = face.PassSetupList();

    // What the wizard does as it starts.
    DeleteRadioLog();
    TProfile radioIni;
    radioIni.SetFileName(RadioIniFileName);
    face.StartupFlag = ReadStartupFlag(radioIni);
    RecordInstallStep(radioIni, 0);
    face.TargetDir = Switches.TargetDir.value_or(ReadDefaultDir(setupList));
    InstallLog().Write(QStringLiteral("target folder: %1").arg(face.TargetDir));

    if (!uninstall && !CreateTargetDir(face.TargetDir)) {
        InstallLog().Message(LoadStr(Str::CannotCreateTarget) + QStringLiteral(": ") +
                             face.TargetDir);
        return ExitCode::Failed;
    }
    try {
        InstallDiskSet(face);
    } catch (const EDiskMissing&) {
        return ExitCode::DiskMissing;
    } catch (const Exception& E) {
        InstallLog().Message(E.Message());
        return ExitCode::Failed;
    } catch (const shell::EProgManError& E) {
        InstallLog().Message(E.Message());
        return ExitCode::Failed;
    }
    if (face.Failures > 0)
        InstallLog().Message(QStringLiteral("%1 file(s) could not be copied and were passed over")
                                 .arg(face.Failures));

    // The Finish button's work.
    TFinishChoices choices;
    choices.TargetDir = face.TargetDir;
    choices.InstallDir = face.InstallDir;
    choices.StartupFlag = face.StartupFlag;
    WriteFinishEntries(radioIni, setupList, choices);
    const QString autoRun =
        setupList.ReadString(SetupListKeys::Finish, SetupListKeys::AutoRun, QString());
    if (!autoRun.isEmpty()) {
        if (Switches.AutoRun)
            platform::shellopen::shell_open(nullptr, autoRun, face.TargetDir);
        else
            InstallLog().Write(
                QStringLiteral("AutoRun not started (no /autorun): %1").arg(autoRun));
    }
    return ExitCode::Done;
}

}  // namespace tunersetup
