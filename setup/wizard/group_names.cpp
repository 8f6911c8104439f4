/*
 * Gathers each wanted group's item paths and captions from the setup list and passes them with the
 * group's name to CheckProgManNames.
 */
#include "setup/wizard/group_names.h"

#include "setup/shell/pm.h"
#include "setup/wizard/mainform.h"
#include "setup/wizard/setup_list.h"

namespace tunersetup {

void CheckGroupNames(const TMainForm& Form) {
    QStringList Keys;
    if (Form.StartUpCheck->isChecked()) Keys << SetupListKeys::Startup;
    Keys << SetupListKeys::PMGroup;
    for (const QString& Key : Keys) {
        const QString Group = Form.SetupList->ReadString(SetupListKeys::General, Key, QString());
        if (Group.isEmpty()) continue;
        QList<std::pair<QString, QString>> Items;
        // Item paths are built on InstallDir, so it must be set before this check runs.
        for (const TGroupItem& Item : ReadGroupItems(*Form.SetupList, Key))
            Items.append({GroupItemPath(Item, Form.InstallDir, *Form.SetupList), Item.Caption});
        CheckProgManNames(Group, Items);
    }
}

}  // namespace tunersetup
