#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "encoder/core/batch_settings.h"

namespace sornavi {

// Exit code of a refused command line (sysexits' EX_USAGE): nothing is encoded.
inline constexpr int kUsageExitCode = 64;

// What sornavi-batch was asked to do.
struct CommandLine {
    // default_bit_rate (every job's bit rate), compression_level, mode_index
    // and output_extension as the settings dialog would have set them.
    BatchSettings settings;
    unsigned jobs = 0;  // jobs encoded at once; 0 means one per core
    bool quiet = false;
    QStringList files;  // one job each, in this order
};

// The result of reading the command line: either a run, or an exit with a
// text for standard output (help, version) or one line for standard error.
struct ParseOutcome {
    std::optional<CommandLine> run;
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Reads argv (argv[0] is the program) the GNU way: options and files in any
// order, "--" ends the options. Values are checked as the settings dialog
// checks them, in the dialog's order (bit rate, extension, compression
// level), then the mode and the number of jobs.
ParseOutcome parse_command_line(int argc, const char* const argv[]);

// The help text (ends in a line break).
std::string help_text();

}  // namespace sornavi
