#include "encoder/cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/audio/source_formats.h"
#include "encoder/cli/settings_checks.h"
#include "encoder/cli/terminal_text.h"
#include "encoder/core/text_format.h"
#include "encoder/core/texts.h"
#include "platform/ddx/rules.h"

namespace sornavi {

namespace {

using namespace field_checks;

constexpr char kProgram[] = "sornavi-batch";
// The most jobs at once: far above any core count, low enough that a typo
// cannot ask for thousands of threads.
constexpr unsigned kMaxJobs = 256;

// The position of a name is the value stored in mode_index, so reordering changes what is encoded.
// Seven characters hold the longest name, \"stereo\", with its terminator.
constexpr char kModeNames[][7] = {"stereo", "joint", "dual", "mono"};
// Must stay the position of \"joint\" in kModeNames.
constexpr std::int32_t kJointStereo = 1;

// LAME's VBR qualities and the average bit rates it takes.
constexpr unsigned kMaxVbrQuality = 9;
constexpr unsigned kMinAbr = 8;
constexpr unsigned kMaxAbr = 320;
// More shares than any cluster has machines, few enough to stay a number.
constexpr unsigned kMaxShards = 1'000'000;

std::string line(const QString& text) {
    return text.toStdString() + "\n";
}

// One line naming the option, then the refusal.
ParseOutcome refuse(const std::string& option, const QString& text) {
    ParseOutcome outcome;
    outcome.exit_code = kUsageExitCode;
    outcome.err =
        line(QStringLiteral("%1: %2: %3").arg(kProgram, QString::fromStdString(option), text));
    return outcome;
}

ParseOutcome refuse(const QString& text) {
    ParseOutcome outcome;
    outcome.exit_code = kUsageExitCode;
    // Both places are filled in a single arg call, so a \"%1\" inside the text, which can contain
    // part of a user's argument, is printed as it stands.
    outcome.err = line(QStringLiteral("%1: %2").arg(kProgram, text));
    return outcome;
}

std::optional<std::int32_t> mode_index(const QString& name) {
    // The bound is the number of rows in kModeNames and has to grow with it.
    for (std::int32_t i = 0; i < 4; ++i)
        if (name.compare(QLatin1String(kModeNames[i]), Qt::CaseInsensitive) == 0) return i;
    return std::nullopt;
}

// "K/N" with 1 <= K <= N.
bool parse_shard(const QString& text, std::uint32_t& index, std::uint32_t& count) {
    // The first slash divides the text: \"2/4\" gives k = 2 and n = 4.
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0) return false;
    const auto k = platform::parse_unsigned(QStringView(text).left(slash));
    const auto n = platform::parse_unsigned(QStringView(text).mid(slash + 1));
    // \"0/4\" and \"5/4\" are both refused, since shares are counted from 1 to N. The results are
    // written only after every test has passed, so a refusal leaves the caller's values as they
    // were.
    if (!k || !n || *k < 1 || *n < 1 || *k > *n || *n > kMaxShards) return false;
    index = *k;
    count = *n;
    return true;
}

QString text_of(const std::string& value) {
    return QString::fromLocal8Bit(value.c_str());
}

// A value's refusal, or nothing when it is taken.
using Refusal = std::optional<QString>;

// The values are checked once every option is read, the last one given of
// each, turn by turn: the settings dialog's order (bit rate, extension,
// compression level), the mode, the jobs, the other ways of choosing the bit
// rate; then, before the values of kRateChoiceTurn, that only one of them
// was chosen; then the rest.
constexpr int kRateChoiceTurn = 8;
constexpr int kLastTurn = 10;

// One option: its names, its value, its lines in --help and what it does.
struct Option {
    char letter = 0;                 // its short name; 0: long only
    const char* name = nullptr;      // its long name, without "--"
    const char* argument = nullptr;  // its value as --help names it; none: takes no value
    const char* help = nullptr;      // its text in --help, one line per '\n'
    // An option without a value: what it turns on.
    void (*turn_on)(CommandLine&) = nullptr;
    // An option with a value: checks it and takes it into the command, in
    // its check_turn.
    Refusal (*take)(const std::string& value, CommandLine&) = nullptr;
    int check_turn = 0;
    // --help and --version: the text written instead of a run.
    std::string (*answer)() = nullptr;
};

// The options in the order --help lists them.
constexpr Option kOptions[] = {
    {.letter = 'b',
     .name = "bitrate",
     .argument = "KBPS",
     .help = "target bit rate, 64 to 256 (default 128)",
     .take = [](const std::string& value, CommandLine& c) -> Refusal {
         return check_bit_rate(text_of(value), c.settings.default_bit_rate);
     },
     .check_turn = 1},
    {.letter = 'V',
     .name = "vbr-quality",
     .argument = "N",
     .help = "variable bit rate instead, LAME's quality 0\n"
             "(best) to 9 (smallest)",
     .take = [](const std::string& value, CommandLine& c) -> Refusal {
         const auto quality = platform::parse_unsigned(text_of(value));
         if (!quality) return platform::refusal_unsigned();
         if (*quality > kMaxVbrQuality) return platform::refusal_range(0, kMaxVbrQuality);
         c.settings.vbr_quality = static_cast<int>(*quality);
         return std::nullopt;
     },
     .check_turn = 6},
    {.name = "abr",
     .argument = "KBPS",
     .help = "average bit rate instead, 8 to 320",
     .take = [](const std::string& value, CommandLine& c) -> Refusal {
         const auto kbps = platform::parse_unsigned(text_of(value));
         if (!kbps) return platform::refusal_unsigned();
         if (*kbps < kMinAbr || *kbps > kMaxAbr) return platform::refusal_range(kMinAbr, kMaxAbr);
         c.settings.abr_kbps = *kbps;
         return std::nullopt;
     },
     .check_turn = 7},
    {.name = "info-tag",
     .help = "the info tag (length, seek table, gapless\n"
             "playback) also with a constant bit rate;\n"
             "always written with -V and --abr",
     .turn_on = [](CommandLine& c) { c.settings.info_tag = true; }},
    {.letter = 'q',
     .name = "compression-level",
     .argument = "N",
     .help = "encoder quality (default 1; 0 is given as 1,\n"
             "above 9 as 9; with -V and --abr the default\n"
             "is LAME's own)",
     .take = [](const std::string& value, CommandLine& c) -> Refusal {
         return check_compression_level(text_of(value), c.settings.compression_level);
     },
     .check_turn = 3},
    {.letter = 'm',
     .name = "mode",
     .argument = "MODE",
     .help = "stereo | joint | dual | mono (default stereo;\n"
             "joint with -V and --abr)",
     .take = [](const std::string& value, CommandLine& c) -> Refusal {
         const auto index = mode_index(text_of(value).trimmed());
         if (!index) return QStringLiteral("choose stereo, joint, dual or mono");
         c.settings.mode_index = *index;
         return std::nullopt;
     },
     .check_turn = 4},
    {.letter = 'e',
     .name = "extension",
     .argument = "EXT",
     .help = "the outputs' extension (default .mp3, at most\n"
             "4 characters)",
     .take = [](const std::string& value, CommandLine& c) -> Refusal {
         const QString extension = text_of(value);
         if (auto refusal = check_extension(extension)) return refusal;
         c.settings.output_extension = extension;
         return std::nullopt;
     },
     .check_turn = 2},
    {.letter = 'o',
     .name = "output-dir",
     .argument = "DIR",
     .help = "write the outputs below DIR, at each file's path\n"
             "within the FOLDER it was found in (a FILE's\n"
             "output goes to DIR itself), named with the\n"
             "source's extension replaced (t.flac -> t.mp3)",
     .take = [](const std::string& value, CommandLine& c) -> Refusal {
         if (value.empty()) return QStringLiteral("name a folder");
         c.output_dir = value;  // the bytes given: a name need not be UTF-8
         return std::nullopt;
     },
     .check_turn = 10},
    {.name = "names",
     .argument = "replace|append",
     .help = "name each output after its source with the\n"
             "extension replaced (t.flac -> t.mp3) or\n"
             "appended (t.flac.mp3); default: replaced\n"
             "with -o, appended beside the source",
     .take = [](const std::string& value, CommandLine& c) -> Refusal {
         const QString rule = text_of(value).trimmed();
         if (rule.compare(QLatin1String("replace"), Qt::CaseInsensitive) == 0)
             c.names = CommandLine::NameRule::replace;
         else if (rule.compare(QLatin1String("append"), Qt::CaseInsensitive) == 0)
             c.names = CommandLine::NameRule::append;
         else
             return QStringLiteral("choose replace or append");
         return std::nullopt;
     },
     .check_turn = 9},
    {.letter = 'k',
     .name = "keep-going",
     .help = "a file that fails does not end the run; a\n"
             "summary line follows at the end",
     .turn_on = [](CommandLine& c) { c.keep_going = true; }},
    {.name = "skip-existing",
     .help = "leave a file alone whose output exists already",
     .turn_on = [](CommandLine& c) { c.skip_existing = true; }},
    {.name = "update",
     .help = "leave a file alone whose output is at least\n"
             "as new as it (make's rule)",
     .turn_on = [](CommandLine& c) { c.update = true; }},
    {.name = "include-mp3",
     .help = "a FOLDER's .mp3 files are encoded too",
     .turn_on = [](CommandLine& c) { c.include_mp3 = true; }},
    {.name = "tags",
     .help = "copy the source's title, artist, album, album\n"
             "artist, date, genre, composer, comment, track\n"
             "and disc numbers and front cover into an\n"
             "ID3v2 tag",
     .turn_on = [](CommandLine& c) { c.settings.copy_tags = true; }},
    {.name = "replaygain",
     .help = "ReplayGain 2.0 track and album values (an\n"
             "album: the files of one folder)",
     .turn_on = [](CommandLine& c) { c.settings.replaygain = true; }},
    {.name = "shard",
     .argument = "K/N",
     .help = "only the K-th of N shares of the files, by\n"
             "their paths below the FOLDER given, so N\n"
             "machines can share a library",
     .take = [](const std::string& value, CommandLine& c) -> Refusal {
         if (!parse_shard(text_of(value).trimmed(), c.shard_index, c.shard_count))
             return QStringLiteral("give K/N, two whole numbers with 1 <= K <= N");
         return std::nullopt;
     },
     .check_turn = 8},
    {.name = "verify",
     .help = "decode each output before it gets its name\n"
             "and hold its length and loudness, second by\n"
             "second, to its source's; one that differs\n"
             "fails and is removed",
     .turn_on = [](CommandLine& c) { c.settings.verify = true; }},
    {.name = "check",
     .help = "encode nothing: decode each existing output\n"
             "of the files given (as a run with the same\n"
             "options would write it) and hold it to its\n"
             "source; one line per output that is missing\n"
             "or differs, then \"N checked, M failed\"",
     .turn_on = [](CommandLine& c) { c.check = true; }},
    {.letter = 'j',
     .name = "jobs",
     .argument = "N",
     .help = "jobs encoded at once (default: the number of\n"
             "cores)",
     .take = [](const std::string& value, CommandLine& c) -> Refusal {
         const auto jobs = platform::parse_unsigned(text_of(value));
         if (!jobs) return platform::refusal_unsigned();
         if (*jobs < 1 || *jobs > kMaxJobs) return platform::refusal_range(1, kMaxJobs);
         c.jobs = *jobs;
         return std::nullopt;
     },
     .check_turn = 5},
    {.name = "quiet",
     .help = "no progress display",
     .turn_on = [](CommandLine& c) { c.quiet = true; }},
    {.letter = 'v',
     .name = "verbose",
     .help = "list the files left alone, with the reason",
     .turn_on = [](CommandLine& c) { c.verbose = true; }},
    {.letter = 'h', .name = "help", .help = "this text", .answer = [] { return help_text(); }},
    {.name = "version",
     .help = "the version",
     .answer =
         [] {
             return line(QStringLiteral("%1 (%2)").arg(
                 kProgram, format_text(kTitleFormat, {kVersionWord, kBuildNumber})));
         }},
};

static_assert(std::all_of(std::begin(kOptions), std::end(kOptions),
                          [](const Option& o) {
                              const int does = bool(o.turn_on) + bool(o.take) + bool(o.answer);
                              return o.name && o.help && does == 1 &&
                                     bool(o.argument) == bool(o.take) &&
                                     (o.take ? o.check_turn >= 1 && o.check_turn <= kLastTurn
                                             : o.check_turn == 0);
                          }),
              "each option does one thing; each value is checked in a turn");

// What getopt returns for an option: its letter, or a code past every char.
constexpr int kLongOnlyCodes = 1000;
int code_of(const Option& o) {
    return o.letter ? o.letter : kLongOnlyCodes + int(&o - kOptions);
}

const Option* option_with_code(int code) {
    for (const Option& o : kOptions)
        if (code_of(o) == code) return &o;
    return nullptr;
}

std::string long_name(const Option& o) {
    return std::string("--") + o.name;
}

// Only one way of choosing the bit rate. With -V or --abr, the lame
// program's defaults for what was not given; a constant bit rate keeps the
// window's, so its outputs stay the window's byte for byte.
Refusal choose_rate(const std::vector<std::optional<std::string>>& given, CommandLine& command) {
    const auto seen = [&](std::string_view name) {
        for (const Option& o : kOptions)
            if (name == o.name) return given[std::size_t(&o - kOptions)].has_value();
        return false;
    };
    if (seen("bitrate") + seen("vbr-quality") + seen("abr") > 1)
        return QStringLiteral("choose one of --bitrate, --vbr-quality and --abr");
    if (seen("vbr-quality") || seen("abr")) {
        if (!seen("mode")) command.settings.mode_index = kJointStereo;
        command.settings.library_quality = !seen("compression-level");
    }
    return std::nullopt;
}

// The extensions a folder walk takes (all but MP3's), the uncompressed
// first: ".wav, .aif, ... and .webm".
std::string walked_extensions() {
    std::vector<std::string_view> names;
    for (bool uncompressed : {true, false})
        for (const audio::SourceFormat& format : audio::source_formats())
            if (format.uncompressed == uncompressed && format.signature != audio::Signature::mpeg)
                names.insert(names.end(), format.extensions.begin(), format.extensions.end());
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0                  ? ""
                            : i + 1 == names.size() ? " and "
                                                    : ", ") +
                std::string(names[i]);
    return text;
}

// text as lines of at most 78 columns, broken at spaces, each ending in '\n'.
std::string wrapped(const std::string& text) {
    constexpr std::size_t kWidth = 78;
    std::string out, line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view word(text.data() + at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
            out += line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + std::string(word);
        at = end + 1;
    }
    return out + line + '\n';
}

}  // namespace

std::string help_text() {
    // Each option's names, then its text from this column on.
    constexpr std::size_t kTextColumn = 32;
    std::string options;
    for (const Option& o : kOptions) {
        std::string names = o.letter ? std::string("  -") + o.letter + ", " : std::string(6, ' ');
        names += long_name(o);
        if (o.argument) names = names + ' ' + o.argument;
        std::string text = o.help;
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 1)
            text.insert(at + 1, kTextColumn, ' ');
        options += names + std::string(kTextColumn - names.size(), ' ') + text + '\n';
    }
    return "Usage: sornavi-batch [options] FILE|FOLDER...\n" +
           wrapped(
               "Encodes each FILE to MP3 beside it (FILE followed by the extension), the "
               "way Sornavi's START WORKING does. A FOLDER is walked: every " +
               walked_extensions() +
               " file below it (any case; hidden entries and links to folders are "
               "skipped), in the order of their paths; its MP3 files are left out and "
               "counted as skipped. A walked file whose content is not what its name "
               "says is refused. A file named twice is encoded once. Each output is "
               "written under a temporary name and gets its own name only when it is "
               "complete.") +
           "\n" + options +
           "\n"
           "Exit status: 0 when every file was encoded (or skipped); otherwise the code of\n"
           "the worst failure, 2 (a read error) above 1 (any other). Without -k the run\n"
           "ends at the first failure: the outputs of files already finished are kept,\n"
           "unfinished ones are removed. 64 for a refused command line (nothing is\n"
           "encoded). With --check: 0 when every output holds, 1 when any is missing\n"
           "or differs (2 when a source could not be read).\n"
           "\n"
           "Example: sornavi-batch -k -o ~/mp3 ~/Music\n";
}

std::set<std::string> options_taking_a_value() {
    std::set<std::string> names;
    for (const Option& o : kOptions) {
        if (!o.argument) continue;
        names.insert(long_name(o));
        if (o.letter) names.insert(std::string("-") + o.letter);
    }
    return names;
}

ParseOutcome parse_command_line(int argc, const char* const argv[]) {
    // getopt's view of the options: short ones (a ':' after those that take
    // a value; a leading ':' to tell a missing value from an unknown option)
    // and long ones.
    static const std::string kShortOptions = [] {
        std::string letters = ":";
        for (const Option& o : kOptions)
            if (o.letter)
                letters += o.argument ? std::string{o.letter, ':'} : std::string{o.letter};
        return letters;
    }();
    static const std::vector<option> kLongOptions = [] {
        std::vector<option> all;
        for (const Option& o : kOptions)
            all.push_back(
                {o.name, o.argument ? required_argument : no_argument, nullptr, code_of(o)});
        all.push_back({nullptr, 0, nullptr, 0});
        return all;
    }();

    // getopt permutes its vector; work on a copy so the caller's stays intact.
    std::vector<char*> args;
    std::vector<std::string> storage(argv, argv + argc);
    for (std::string& arg : storage) args.push_back(arg.data());
    args.push_back(nullptr);

    // The last value given of each option, as the bytes of argv.
    std::vector<std::optional<std::string>> given(std::size(kOptions));
    CommandLine command;

    optind = 0;  // glibc: start afresh, whatever an earlier parse left behind
    opterr = 0;  // the refusals below are the only lines written
    for (;;) {
        const int c =
            getopt_long(argc, args.data(), kShortOptions.c_str(), kLongOptions.data(), nullptr);
        if (c == -1) break;
        // ':' is an option of the table given without its value; '?' one
        // that is not in it, or given a value it does not take.
        const Option* o = option_with_code(c == ':' ? optopt : c);
        if (c == ':' && o)
            return refuse(
                QStringLiteral("%1 needs a value").arg(QString::fromStdString(long_name(*o))));
        if (c == ':' || !o) {
            // A long option that is unknown (optopt 0) or given a value it
            // does not take (optopt is its own code) is the argument just
            // passed; an unknown short one is only its letter, which may
            // sit in a cluster ("-dash.wav") after any earlier argument.
            const bool long_option = optopt == 0 || option_with_code(optopt);
            std::string name;
            if (long_option) {
                name = args[optind - 1];
                if (optopt == 0) name = name.substr(0, name.find('='));
            } else {
                name = std::string("-") + char(optopt);
            }
            return refuse(QStringLiteral("unknown option %1 (try --help)")
                              .arg(QString::fromStdString(printable_name(name))));
        }
        if (o->answer) {
            ParseOutcome outcome;
            outcome.out = o->answer();
            return outcome;
        }
        if (o->turn_on)
            o->turn_on(command);
        else
            given[std::size_t(o - kOptions)] = std::string(optarg);
    }
    for (int i = optind; i < argc; ++i) command.files.emplace_back(args[i]);

    for (int turn = 1; turn <= kLastTurn; ++turn) {
        if (turn == kRateChoiceTurn) {
            if (auto refusal = choose_rate(given, command)) return refuse(*refusal);
        }
        for (const Option& o : kOptions) {
            const auto& value = given[std::size_t(&o - kOptions)];
            if (o.check_turn != turn || !value) continue;
            if (auto refusal = o.take(*value, command)) return refuse(long_name(o), *refusal);
        }
    }
    if (command.files.empty()) return refuse(QString::fromUtf8(kNoFilesToChew));

    ParseOutcome outcome;
    outcome.run = std::move(command);
    return outcome;
}

}  // namespace sornavi
