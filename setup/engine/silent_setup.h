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

// /verify: each file the install record lists checked against its size and
// SHA-256, one line on standard output per missing or changed one; nothing
// is touched. Done when the install is whole, NotWhole when it is not or
// when an unfinished install's journal is pending (it is not rolled back),
// BadRecord when the record is refused, Failed when there is none; the
// codes of TakeSetupLock when the lock cannot be held.
int RunVerify();

// Takes this process's setup lock (SetupLock), with Create making the prefix
// first when there is none: Done when it is held, or when there is no prefix
// to lock and Create is false; Busy while another run holds it; Failed when
// it cannot be taken. Why gets what to tell the user.
int TakeSetupLock(bool Create, QString* Why);

}  // namespace tunersetup
