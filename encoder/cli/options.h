#pragma once

// sornavi-batch's command line: what it asks for, how it is read, its help.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "encoder/core/batch_settings.h"

namespace sornavi {

// Exit code of a refused command line (sysexits' EX_USAGE): nothing is encoded.
inline constexpr int kUsageExitCode = 64;

// What sornavi-batch was asked to do.
struct CommandLine {
    // default_bit_rate (every job's bit rate), compression_level, mode_index
    // and output_extension as the settings dialog would have set them, and
    // the encoder's choices the window does not offer (VBR, ABR, the info
    // tag, ReplayGain, --tags); with -V or --abr an unset mode is joint
    // stereo, the mode LAME's VBR and ABR presets are made for, and an unset
    // -q leaves the quality to the library.
    BatchSettings settings;
    unsigned jobs = 0;  // jobs encoded at once; 0 means one per core
    bool quiet = false;
    bool keep_going = false;     // a failed file does not end the run
    bool skip_existing = false;  // a source whose output exists is left alone
    bool update = false;         // a source whose output is as new as it is left alone
    bool include_mp3 = false;    // a folder's MP3 files are encoded too
    bool verbose = false;        // the skipped files are listed
    // Nothing encoded: the existing outputs are decoded and held to their
    // sources (check_command.h).
    bool check = false;
    // Only the shard_index-th (1-based) of shard_count shares of the sources;
    // 0 of 0 when not sharded.
    std::uint32_t shard_index = 0;
    std::uint32_t shard_count = 0;
    // Where the outputs go, mirroring the folders given; none: beside each source.
    std::optional<std::string> output_dir;
    // How an output is named after its source: its extension replaced
    // ("t.flac" -> "t.mp3", as library converters name them) or the
    // extension appended ("t.flac.mp3", the window's rule). By default
    // replaced below -o, appended beside the source, so "x.wav" never
    // writes over a user's "x.mp3".
    enum class NameRule { automatic, replace, append };
    NameRule names = NameRule::automatic;
    bool replaces_extension() const {
        return names == NameRule::replace || (names == NameRule::automatic && output_dir);
    }
    // Files (one job each) and folders (walked), in this order, as the bytes
    // of argv: a name need not be valid UTF-8.
    std::vector<std::string> files;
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

// The names (-b and --bitrate alike) of the options that take a value, which
// the bash completion completes the value of.
std::set<std::string> options_taking_a_value();

}  // namespace sornavi
