#pragma once

// radio.ini, the profile the radio program reads at its start: the setup step
// reached, and at the finish where the program went and what the user chose.

#include <QString>

#include "platform/ini/tinifile.h"
#include "setup/engine/tprofile.h"

namespace tunersetup {

namespace RadioIni {
inline const QString Install = QStringLiteral("Install");
inline const QString Basic = QStringLiteral("Basic");
inline const QString Success = QStringLiteral("Success");
inline const QString Directory = QStringLiteral("Directory");
inline const QString Startup = QStringLiteral("Startup");
inline const QString StartUp = QStringLiteral("StartUp");
inline const QString Logo = QStringLiteral("Logo");
inline const QString Splash = QStringLiteral("Splash");
inline const QString VolumeIndicatorEnabled = QStringLiteral("VolumeIndicatorEnabled");
inline const QString Title = QStringLiteral("Title");
inline const QString Version = QStringLiteral("Version");
inline const QString Company = QStringLiteral("Company");
inline const QString Copyright = QStringLiteral("Copyright");
inline const QString Http = QStringLiteral("Http");
inline const QString RCA = QStringLiteral("RCA");
}  // namespace RadioIni

// Deletes c:\radio.log, as every start does, so no old log is taken for this
// run's; a missing file is no error.
void DeleteRadioLog();

// Whether an earlier setup put the program in the Startup group: [Basic]
// Startup read as a number is 1 or more.
bool ReadStartupFlag(TProfile& RadioINI);

// The folder the last install went to, as it recorded it in [Install]
// Directory; empty when nothing was installed.
QString ReadInstalledDir(TProfile& RadioINI);

// Records the setup step in [Install] Success (0: none finished); false
// when it could not be written.
bool RecordInstallStep(TProfile& RadioINI, int Step);

// What the run chose, for the finish entries.
struct TFinishChoices {
    QString TargetDir;
    // AddBackslash(TargetDir): the Logo and Splash paths go below it.
    QString InstallDir;
    bool VolumeIndicatorFlag = true;
    bool StartupFlag = false;
    int RcaInput = 0;
    // An uninstall leaves [Install] Directory as the install wrote it: it is
    // the only record of where the files went.
    bool Uninstall = false;
};

// The product's names as the setup list's [General] gives them.
struct TProductNames {
    QString ProgramName, VersionText, CompanyName, CopyrightText, HttpAddress;
    // The keys written, as section and key.
    QList<QPair<QString, QString>> KeysWritten;
    // Empty when every entry was written; otherwise what could not be.
    QString Failure;
};

// Writes the finish entries: the step back to 0, [Install] Directory (not
// on an uninstall), and in
// [Basic] the logo and splash paths (when the list names them), the volume
// indicator, the product's names, the startup choice and the RCA input.
// Returns the names it read from the list, and what could not be written:
// the entries after a failed one are still tried, and the log says
// "radio.ini written" only when all were.
TProductNames WriteFinishEntries(TProfile& RadioINI, const platform::TIniFile& SetupList,
                                 const TFinishChoices& Choices);

}  // namespace tunersetup
