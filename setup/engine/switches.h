#pragma once

// The command line of tunersetup. Switches start with "/", come in any order
// and any letter case; a value follows "=" and is taken as written.
//
//   /s               install (or, with /u, uninstall) without any window
//   /u               uninstall
//   /d=FOLDER        install folder instead of the setup list's DefaultDir
//   /nostartup       no Startup group
//   /disks=DIR1:DIR2 further folders to look for disks in
//   /ignore-errors   pass over files that cannot be copied, and count them
//   /autorun         open [Finish] AutoRun at the end of a silent run
//   /log=FILE        one timestamped line per step
//   /verify          check the install against its record (no window, no change)
//   /repair          write again what /verify finds missing or changed (no window)

#include <QString>
#include <QStringList>
#include <optional>

namespace tunersetup {

// What a script can act on: the exit codes of a silent run.
namespace ExitCode {
constexpr int Done = 0;
constexpr int Failed = 1;
constexpr int NoSetupList = 2;
constexpr int DiskMissing = 3;
constexpr int BadArguments = 4;
// Another setup run holds this prefix: nothing was done.
constexpr int Busy = 5;
// A journal of an unfinished install is still there after its rollback (it
// cannot be removed): nothing was installed.
constexpr int JournalStuck = 6;
// The install record is damaged or names places outside its tree: nothing
// was removed.
constexpr int BadRecord = 7;
// /verify: something the record lists is missing or changed.
constexpr int NotWhole = 8;
// An uninstall could not remove some of the files (each named with its
// reason); the install record keeps them.
constexpr int Incomplete = 9;
}  // namespace ExitCode

struct TSwitches {
    bool Silent = false;
    bool Uninstall = false;
    bool NoStartup = false;
    bool IgnoreErrors = false;
    bool AutoRun = false;
    bool Verify = false;
    bool Repair = false;
    std::optional<QString> TargetDir;
    QStringList DiskFolders;
    QString LogFile;
    // Empty when every argument was understood; otherwise one line naming
    // the first argument that was not.
    QString Error;
};

// Parses the arguments after the program (Arguments[0]). Relative folders
// and the log file are made absolute against the current folder.
TSwitches ParseSwitches(const QStringList& Arguments);

// True when the first parameter after the program is exactly "/u" or "/U".
bool IsUninstallParameter(const QStringList& Arguments);

// Whether an interactive run uninstalls: /u anywhere when every argument is
// one of ours; otherwise the rule the program always had, exactly "/u" or
// "/U" as the first parameter (anything else is ignored).
bool InteractiveUninstall(const TSwitches& Switches, const QStringList& Arguments);

}  // namespace tunersetup
