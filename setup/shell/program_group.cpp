#include "setup/shell/program_group.h"

#include <memory>

#include "setup/shell/progman_client.h"

namespace tunersetup::shell {

namespace {

// Only this exact spelling is the startup group that is kept on uninstall.
const QString SStartupGroup = QStringLiteral("Startup");

}  // namespace

void SendProgramGroup(const QString& Group, const QList<TProgramGroupItem>& Items,
                      bool UninstallMode, QObject* Owner) {
    if (Group.isEmpty()) return;

    // Freed, and its link closed, also when a step raises.
    const auto ProgMan = std::make_unique<TProgMan>(Owner);

    if (!UninstallMode) {
        ProgMan->CreateGroup(Group);
        ProgMan->ShowGroup(Group);
        for (const TProgramGroupItem& I : Items)
            if (!I.Caption.isEmpty()) ProgMan->AddItem(I.CmdLine, I.Caption);
        if (Group == SStartupGroup) ProgMan->HideGroup(Group);
    } else {
        ProgMan->ShowGroup(Group);
        for (const TProgramGroupItem& I : Items)
            if (!I.Caption.isEmpty()) ProgMan->DeleteItem(I.Caption);
        if (Group == SStartupGroup)
            ProgMan->HideGroup(Group);
        else
            ProgMan->DeleteGroup(Group);
    }
}

}  // namespace tunersetup::shell
