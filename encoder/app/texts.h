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

}  // namespace sornavi
