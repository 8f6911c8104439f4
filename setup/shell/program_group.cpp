#include "setup/shell/program_group.h"

#include <memory>
#include <optional>

#include "setup/shell/pm.h"

namespace {

// Only this exact spelling is the startup group that is kept on uninstall.
const QString SStartupGroup = QStringLiteral("Startup");

struct TGroupItem {
    QString CmdLine;
    QString Caption;
};

}  // namespace

void UpdateProgramGroup(const QString& Key, const TProgramGroupSetup& Setup, QObject* Owner) {
    const QString Group = Setup.ReadGroupName(Key);
    if (Group.isEmpty()) return;
    const QStringList Lines = Setup.ReadItemLines(Key);

    // Freed, and its link closed, also when a step raises.
    const auto ProgMan = std::make_unique<TProgMan>(Owner);

    auto Item = [&](const QString& Line) -> std::optional<TGroupItem> {
        const qsizetype Eq = Line.indexOf(u'=');
        // The setup list's section read drops empty captions; a line that
        // still lacks one has no destination code and names no item.
        if (Eq < 0 || Eq + 1 == Line.size()) return std::nullopt;
        const QString Caption = Line.mid(Eq + 1);
        return TGroupItem{Setup.DestinationDir(Caption[0]) + Line.left(Eq), Caption};
    };

    if (!Setup.UninstallMode) {
        ProgMan->CreateGroup(Group);
        ProgMan->ShowGroup(Group);
        for (const QString& Line : Lines)
            if (const auto I = Item(Line)) ProgMan->AddItem(I->CmdLine, I->Caption);
        if (Group == SStartupGroup) ProgMan->HideGroup(Group);
    } else {
        ProgMan->ShowGroup(Group);
        for (const QString& Line : Lines)
            if (const auto I = Item(Line)) ProgMan->DeleteItem(I->Caption);
        if (Group == SStartupGroup)
            ProgMan->HideGroup(Group);
        else
            ProgMan->DeleteGroup(Group);
    }
}
