/*
 * Carries one wizard run from the command line to the closed form. The setup list is checked
 * first, then the setup lock is taken, and after both the form is built and run modally. An
 * unusable list or a refused lock ends the run early with a message box, and the same text goes to
 * the install log.
 */
#include "setup/wizard/run_setup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <memory>

#include "setup/engine/install_log.h"
#include "setup/engine/setup_list.h"
#include "setup/engine/silent_setup.h"
#include "setup/engine/strings.h"
#include "setup/engine/switches.h"
#include "setup/forms/application.h"
#include "setup/forms/message_dlg.h"
#include "setup/wizard/mainform.h"

namespace tunersetup {

int RunSetup() {
    return RunSetup(QCoreApplication::arguments(), SetupDir());
}

int RunSetup(const QStringList& Arguments, const QString& SetupDir) {
    const TSwitches Switches = ParseSwitches(Arguments);
    const bool UninstallMode = InteractiveUninstall(Switches, Arguments);
    const QString list = SetupListPath(SetupDir);
    if (!QFileInfo(list).isFile() || !IsUsableSetupList(list)) {
        InstallLog().Write(LoadStr(Str::CannotOpen) + u' ' + list);
        MessageDlg(Application().MainForm(), LoadStr(Str::CannotOpen) + u' ' + list,
                   TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
        // An unusable list still ends with Done; of the outcomes here, a refused lock alone
        // returns another code.
        return ExitCode::Done;
    }
    // A fresh home gets its prefix only now that there is a setup list, and
    // the run its lock on it (held already when the prefix was there at the
    // start).
    QString why;
    if (const int code = TakeSetupLock(true, &why)) {
        InstallLog().Message(why);
        MessageDlg(Application().MainForm(), why, TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
        return code;
    }
    InstallLog().Write(
        QStringLiteral("setup list read: %1 (%2)")
            .arg(list, UninstallMode ? QStringLiteral("uninstall") : QStringLiteral("install")));
    auto MainForm = std::make_unique<TMainForm>(Application().MainForm(), UninstallMode, SetupDir);
    // After a bad switch the form keeps its own DiskFolders, and the wizard opens all the same.
    if (Switches.Error.isEmpty()) MainForm->DiskFolders = Switches.DiskFolders;
    MainForm->exec();
    return ExitCode::Done;
}

}  // namespace tunersetup
