#pragma once

// SendProgramGroup: makes one program group, with its items, through Program
// Manager at the end of an installation, or removes it at the start of an
// uninstallation.

#include <QList>
#include <QObject>
#include <QString>

namespace tunersetup::shell {

// One item of a group: the program's command line (also its icon path) and
// its caption.
struct TProgramGroupItem {
    QString CmdLine;
    QString Caption;
};

// Makes Group with Items in order, or in uninstall mode deletes the items and
// then the group; the group named exactly "Startup" is hidden instead of
// deleted. An empty Group sends nothing and opens no conversation; an item
// without a caption is passed over. Raises EProgManError when there is no
// Program Manager service or it refuses a command; the remaining commands are
// not sent.
void SendProgramGroup(const QString& Group, const QList<TProgramGroupItem>& Items,
                      bool UninstallMode, QObject* Owner = nullptr);

}  // namespace tunersetup::shell
