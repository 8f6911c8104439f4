#pragma once

// tunersetup with nobody at the screen (/s): the wizard's file pass, groups,
// radio.ini and AutoRun step, with the wizard's default answers instead of
// its pages and message boxes. Needs no display: no widget is made.

#include <QString>

#include "setup/engine/switches.h"

namespace tunersetup {

// Installs (or with /u removes) from the setup list in SetupDir (ending in
// "/"); returns the run's exit code (ExitCode). Messages go to the log and to
// standard error. The PROGMAN service must be registered.
int RunSilentSetup(const TSwitches& Switches, const QString& SetupDir);

}  // namespace tunersetup
