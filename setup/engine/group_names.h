#pragma once

// The check that every group an install makes can be sent to Program
// Manager.

#include <QString>

#include "platform/ini/tinifile.h"

namespace tunersetup {

// Raises the group error before the first file is copied when a group the
// install will make (the startup group only when StartupWanted) has a name,
// caption or command line that Program Manager's commands cannot carry, so
// no install ends half made with files in place and no group.
void CheckGroupNames(const platform::TIniFile& SetupList, const QString& InstallDir,
                     bool StartupWanted);

}  // namespace tunersetup
