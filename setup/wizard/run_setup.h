#pragma once

// RunSetup: the wizard's whole run from the program's folder.

#include <QString>
#include <QStringList>

namespace tunersetup {

// The application's title until the wizard names the product.
inline const QString ApplicationTitle = QStringLiteral("Radio Setup");

// Runs the whole wizard from the program's folder and command line: shows the
// missing-list message when SETUP.LST is not there, else takes the run's lock
// (making a missing prefix) and shows the wizard, modally. The program's exit
// code: Done, or the lock's code after a message box saying why.
int RunSetup();
// The same for a given command line (program first) and setup folder.
int RunSetup(const QStringList& Arguments, const QString& SetupDir);

}  // namespace tunersetup
