#pragma once

// Sornavi's own texts that more than one place uses. Each is defined once here;
// printf-style ones are filled with format_text().
namespace sornavi {

inline constexpr char kAppName[] = "Sornavi";  // registry application key, message box caption
inline constexpr char kOrganisation[] = "Tessivane";
inline constexpr char kVersionWord[] = "BETA";
inline constexpr char kBuildNumber[] = "0154";
inline constexpr char kTitleFormat[] = "Sornavi %s (Build: %s)";

inline constexpr char kUninstallCommand[] = "UNINSTALL";

// Buttons that several dialogs share.
inline constexpr char kOkText[] = "OK";
inline constexpr char kCancelText[] = "Cancel";

inline constexpr char kStatusWaiting[] = "waiting...";
inline constexpr char kCountNoJobs[] = "No Jobs";
inline constexpr char kCountTotalJobs[] = "Total Jobs: %d";
inline constexpr char kSizeColumn[] = "%d kb";
inline constexpr char kBitRateColumn[] = "%d kbps";

// The batch run.
inline constexpr char kNoFilesToChew[] = "BRUNKLE SAYS: No Files to chew!";
inline constexpr char kChewingFile[] = "Chewing File %d of %d";
inline constexpr char kChewingOn[] = "Chewing on %s";
inline constexpr char kPercentChewed[] = "%d%% of %dkb Chewed...";
inline constexpr char kMp3BufferTooSmall[] = "mp3 buffer is not big enough!";
inline constexpr char kErrorWritingMp3[] = "Error writing mp3 file!";

// Installation and uninstall.
inline constexpr char kAnotherBuild[] =
    "Another build of Sornavi is already installed... Overwrite?";
inline constexpr char kAnotherVersion[] =
    "Another version of Sornavi has been detected!\nWould you like to install this version?";
inline constexpr char kRunProperExe[] =
    "In order to use Sornavi, run the proper *.exe for the installed version.";
inline constexpr char kMustInstall[] =
    "You must install sornavi in order to execute it!, Goodbye...";
inline constexpr char kCouldNotSaveUrl[] = "Couldn't save URL link!";
inline constexpr char kReallyUninstall[] = "Really uninstall Sornavi?";
inline constexpr char kRemoveInstallPath[] = "Remove install path: %s?";

}  // namespace sornavi
