#include "setup/wizard/run_setup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <memory>

#include "setup/wizard/application.h"
#include "setup/wizard/mainform.h"
#include "setup/wizard/message_dlg.h"
#include "setup/wizard/setup_list.h"
#include "setup/wizard/strings.h"

namespace tunersetup {

bool IsUninstallParameter(const QStringList& Arguments) {
    return Arguments.size() > 1 &&
           (Arguments[1] == QStringLiteral("/u") || Arguments[1] == QStringLiteral("/U"));
}

void RunSetup() {
    RunSetup(QCoreApplication::arguments(), SetupDir());
}

void RunSetup(const QStringList& Arguments, const QString& SetupDir) {
    const bool UninstallMode = IsUninstallParameter(Arguments);
    const QString list = SetupListPath(SetupDir);
    if (!QFileInfo(list).isFile()) {
        MessageDlg(Application().MainForm(), LoadStr(Str::CannotOpen) + u' ' + list,
                   TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
        return;
    }
    auto MainForm = std::make_unique<TMainForm>(Application().MainForm(), UninstallMode, SetupDir);
    MainForm->exec();
}

}  // namespace tunersetup
