#pragma once

// UpdateProgramGroup: makes one group of the setup list, with its items, at the
// end of an installation, or removes it at the start of an uninstallation.

#include <QChar>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// What the routine reads from the wizard, at the moment it needs it.
struct TProgramGroupSetup {
    // The value of Key in section "General" of the setup list, default empty.
    std::function<QString(const QString& Key)> ReadGroupName;
    // The item lines ("program file=caption") of the setup-list section named
    // Key, in file order, as the setup list's section read gives them.
    std::function<QStringList(const QString& Key)> ReadItemLines;
    // The destination folder of a destination code, ending in a separator.
    std::function<QString(QChar Code)> DestinationDir;
    bool UninstallMode = false;
};

// Key is "Startup" or "PMGroup". Raises EProgManError when there is no Program
// Manager service or it refuses a command; the remaining commands are not sent.
void UpdateProgramGroup(const QString& Key, const TProgramGroupSetup& Setup,
                        QObject* Owner = nullptr);
