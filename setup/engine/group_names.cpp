/*
 * Runs the name check over the groups ProcessDiskSet would make, Startup first when wanted. Each
 * named group goes to shell::CheckProgManNames with its item paths already resolved against
 * InstallDir; a group without a name is skipped, as UpdateProgramGroup skips it.
 */
#include "setup/engine/group_names.h"

#include "setup/engine/setup_list.h"
#include "setup/shell/progman_client.h"

namespace tunersetup {

void CheckGroupNames(const platform::TIniFile& SetupList, const QString& InstallDir,
                     bool StartupWanted) {
    QStringList Keys;
    if (StartupWanted) Keys << SetupListKeys::Startup;
    Keys << SetupListKeys::PMGroup;
    for (const QString& Key : Keys) {
        const QString Group = SetupList.ReadString(SetupListKeys::General, Key, QString());
        if (Group.isEmpty()) continue;
        QList<std::pair<QString, QString>> Items;
        for (const TGroupItem& Item : ReadGroupItems(SetupList, Key))
            Items.append({GroupItemPath(Item, InstallDir, SetupList), Item.Caption});
        shell::CheckProgManNames(Group, Items);
    }
}

}  // namespace tunersetup
