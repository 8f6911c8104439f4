/*
 * Turns argv into a checked CommandLine, or into a text and an exit code. parse_command_line first
 * runs getopt_long over a copy of argv, setting flags and keeping most values as text, then checks
 * those values one by one and applies the defaults that depend on which options were given. The
 * first refusal ends the parse, so at most one error line results. Help and version return from
 * inside the loop, before any value is checked. getopt's global variables are used throughout, so
 * two parses must not run at the same time.
 */
#include "encoder/cli/options.h"

#include <getopt.h>

#include <vector>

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

// Options without a letter start at 1000, above every character code, so they cannot collide with
// a short option. The error branch of the parser relies on this when it tests for codes of 256 and
// more.
enum LongOnly {
    kQuietOption = 1000,
    kVersionOption,
    kSkipExistingOption,
    kTagsOption,
    kUpdateOption,
    kAbrOption,
    kInfoTagOption,
    kReplayGainOption,
    kShardOption,
    kIncludeMp3Option,
    kNamesOption,
    kVerifyOption,
    kCheckOption,
};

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
ParseOutcome refuse(const char* option, const QString& text) {
    // run stays empty, which is how the caller tells a refusal from a command to carry out.
    ParseOutcome outcome;
    outcome.exit_code = kUsageExitCode;
    outcome.err = line(QStringLiteral("%1: %2: %3").arg(kProgram, option, text));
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

// Gives the long name for an option that takes a value, whichever form was typed: a bare \"-b\" at
// the end is reported as \"--bitrate\". Only 'j' is meant to reach the default, so a new option
// with a value needs its own case or it will be reported as \"--jobs\".
const char* long_name(int short_name) {
    switch (short_name) {
        case 'b':
            return "--bitrate";
        case 'q':
            return "--compression-level";
        case 'm':
            return "--mode";
        case 'e':
            return "--extension";
        case 'o':
            return "--output-dir";
        case 'V':
            return "--vbr-quality";
        case kAbrOption:
            return "--abr";
        case kShardOption:
            return "--shard";
        case kNamesOption:
            return "--names";
        default:
            return "--jobs";
    }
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

}  // namespace

// The limits and defaults are written out in this text, not taken from the constants above: a
// change to kMinAbr, kMaxAbr or kMaxVbrQuality has to be repeated here.
std::string help_text() {
    return "Usage: sornavi-batch [options] FILE|FOLDER...\n"
           "Encodes each FILE to MP3 beside it (FILE followed by the extension), the way\n"
           "Sornavi's START WORKING does. A FOLDER is walked: every .wav, .aif, .aiff,\n"
           ".aifc, .flac, .ogg, .oga, .opus, .m4a, .mp4, .aac, .wv, .ape, .wma, .mka and\n"
           ".webm file below it (any case; hidden entries and links to folders are\n"
           "skipped), in the order of their paths; its MP3 files are left out and counted\n"
           "as skipped. A walked file whose content is not what its name says is refused.\n"
           "A file named twice is encoded once. Each output is written under a temporary\n"
           "name and gets its own name only when it is complete.\n"
           "\n"
           "  -b, --bitrate KBPS            target bit rate, 64 to 256 (default 128)\n"
           "  -V, --vbr-quality N           variable bit rate instead, LAME's quality 0\n"
           "                                (best) to 9 (smallest)\n"
           "      --abr KBPS                average bit rate instead, 8 to 320\n"
           "      --info-tag                the info tag (length, seek table, gapless\n"
           "                                playback) also with a constant bit rate;\n"
           "                                always written with -V and --abr\n"
           "  -q, --compression-level N     encoder quality (default 1; 0 is given as 1,\n"
           "                                above 9 as 9; with -V and --abr the default\n"
           "                                is LAME's own)\n"
           "  -m, --mode MODE               stereo | joint | dual | mono (default stereo;\n"
           "                                joint with -V and --abr)\n"
           "  -e, --extension EXT           the outputs' extension (default .mp3, at most\n"
           "                                4 characters)\n"
           "  -o, --output-dir DIR          write the outputs below DIR, at each file's path\n"
           "                                within the FOLDER it was found in (a FILE's\n"
           "                                output goes to DIR itself), named with the\n"
           "                                source's extension replaced (t.flac -> t.mp3)\n"
           "      --names replace|append    name each output after its source with the\n"
           "                                extension replaced (t.flac -> t.mp3) or\n"
           "                                appended (t.flac.mp3); default: replaced\n"
           "                                with -o, appended beside the source\n"
           "  -k, --keep-going              a file that fails does not end the run; a\n"
           "                                summary line follows at the end\n"
           "      --skip-existing           leave a file alone whose output exists already\n"
           "      --update                  leave a file alone whose output is at least\n"
           "                                as new as it (make's rule)\n"
           "      --include-mp3             a FOLDER's .mp3 files are encoded too\n"
           "      --tags                    copy the source's title, artist, album, album\n"
           "                                artist, date, genre, composer, comment, track\n"
           "                                and disc numbers and front cover into an\n"
           "                                ID3v2 tag\n"
           "      --replaygain              ReplayGain 2.0 track and album values (an\n"
           "                                album: the files of one folder)\n"
           "      --shard K/N               only the K-th of N shares of the files, by\n"
           "                                their paths below the FOLDER given, so N\n"
           "                                machines can share a library\n"
           "      --verify                  decode each output before it gets its name\n"
           "                                and hold its length and loudness, second by\n"
           "                                second, to its source's; one that differs\n"
           "                                fails and is removed\n"
           "      --check                   encode nothing: decode each existing output\n"
           "                                of the files given (as a run with the same\n"
           "                                options would write it) and hold it to its\n"
           "                                source; one line per output that is missing\n"
           "                                or differs, then \"N checked, M failed\"\n"
           "  -j, --jobs N                  jobs encoded at once (default: the number of\n"
           "                                cores)\n"
           "      --quiet                   no progress display\n"
           "  -v, --verbose                 list the files left alone, with the reason\n"
           "  -h, --help                    this text\n"
           "      --version                 the version\n"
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

ParseOutcome parse_command_line(int argc, const char* const argv[]) {
    // getopt_long also accepts an unambiguous beginning of a long name, such as \"--bit\" for
    // \"--bitrate\". A new entry can therefore make a shortened form ambiguous that worked before;
    // \"--ver\" already fits verify, verbose and version and is refused. The all-zero entry ends
    // the table.
    static const option kLongOptions[] = {
        {"bitrate", required_argument, nullptr, 'b'},
        {"compression-level", required_argument, nullptr, 'q'},
        {"mode", required_argument, nullptr, 'm'},
        {"extension", required_argument, nullptr, 'e'},
        {"jobs", required_argument, nullptr, 'j'},
        {"output-dir", required_argument, nullptr, 'o'},
        {"keep-going", no_argument, nullptr, 'k'},
        {"skip-existing", no_argument, nullptr, kSkipExistingOption},
        {"include-mp3", no_argument, nullptr, kIncludeMp3Option},
        {"tags", no_argument, nullptr, kTagsOption},
        {"update", no_argument, nullptr, kUpdateOption},
        {"vbr-quality", required_argument, nullptr, 'V'},
        {"abr", required_argument, nullptr, kAbrOption},
        {"info-tag", no_argument, nullptr, kInfoTagOption},
        {"replaygain", no_argument, nullptr, kReplayGainOption},
        {"shard", required_argument, nullptr, kShardOption},
        {"names", required_argument, nullptr, kNamesOption},
        {"verify", no_argument, nullptr, kVerifyOption},
        {"check", no_argument, nullptr, kCheckOption},
        {"verbose", no_argument, nullptr, 'v'},
        {"quiet", no_argument, nullptr, kQuietOption},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersionOption},
        {nullptr, 0, nullptr, 0},
    };

    // getopt permutes its vector; work on a copy so the caller's stays intact.
    std::vector<char*> args;
    // The pointers in args lead into these strings, so storage must not be resized and has to live
    // as long as args is read. getopt moves only the pointers.
    std::vector<std::string> storage(argv, argv + argc);
    for (std::string& arg : storage) args.push_back(arg.data());
    args.push_back(nullptr);

    // A text stays null while its option is absent, which the checks after the loop use to tell
    // \"not given\" from \"given\". When an option is repeated, the last value replaces the
    // earlier ones, and only that last one is checked.
    QString bit_rate_text, level_text, mode_text, jobs_text, vbr_text, abr_text, shard_text,
        names_text;
    std::optional<QString> extension;
    CommandLine command;

    optind = 0;  // glibc: start afresh, whatever an earlier parse left behind
    opterr = 0;  // the refusals below are the only lines written
    for (;;) {
        // A letter followed by a colon takes a value. The leading colon makes a missing value come
        // back as ':' instead of '?', so that it gets its own message.
        const int c = getopt_long(argc, args.data(), ":b:q:m:e:j:o:V:khv", kLongOptions, nullptr);
        if (c == -1) break;
        // optarg is null for an option without a value, hence the test before the conversion.
        const QString value = optarg ? QString::fromLocal8Bit(optarg) : QString();
        switch (c) {
            case 'b':
                bit_rate_text = value;
                break;
            case 'q':
                level_text = value;
                break;
            case 'm':
                mode_text = value;
                break;
            case 'e':
                extension = value;
                break;
            case 'j':
                jobs_text = value;
                break;
            case 'o':
                // Taken from optarg directly rather than from value: a path is kept as its raw
                // bytes, which a conversion to QString and back could change.
                command.output_dir = std::string(optarg);
                break;
            case 'k':
                command.keep_going = true;
                break;
            case kSkipExistingOption:
                command.skip_existing = true;
                break;
            case kIncludeMp3Option:
                command.include_mp3 = true;
                break;
            case kTagsOption:
                command.settings.copy_tags = true;
                break;
            case kUpdateOption:
                command.update = true;
                break;
            case 'V':
                vbr_text = value;
                break;
            case kAbrOption:
                abr_text = value;
                break;
            case kInfoTagOption:
                command.settings.info_tag = true;
                break;
            case kReplayGainOption:
                command.settings.replaygain = true;
                break;
            case kShardOption:
                shard_text = value;
                break;
            case kNamesOption:
                names_text = value;
                break;
            case kVerifyOption:
                command.settings.verify = true;
                break;
            case kCheckOption:
                command.check = true;
                break;
            case 'v':
                command.verbose = true;
                break;
            case kQuietOption:
                command.quiet = true;
                break;
            // Returns at once with exit code 0, so \"-j 0 --help\" prints the help although that
            // job count would be refused. An unknown option placed before it is still refused
            // first.
            case 'h': {
                ParseOutcome outcome;
                outcome.out = help_text();
                return outcome;
            }
            case kVersionOption: {
                ParseOutcome outcome;
                outcome.out = line(QStringLiteral("%1 (%2)").arg(
                    kProgram, format_text(kTitleFormat, {kVersionWord, kBuildNumber})));
                return outcome;
            }
            case ':':
                return refuse(QStringLiteral("%1 needs a value").arg(long_name(optopt)));
            default: {
                // A long option that is unknown (optopt 0) or given a value it
                // does not take (optopt is its own code) is the argument just
                // passed; an unknown short one is only its letter, which may
                // sit in a cluster ("-dash.wav") after any earlier argument.
                const bool long_option =
                    optopt == 0 || optopt >= 256 || optopt == 'h' || optopt == 'k' || optopt == 'v';
                std::string name;
                if (long_option) {
                    // getopt has already stepped past the faulty long option, so it is the
                    // argument before optind. The letters h, k and v count as long here because
                    // their short forms are known; they arrive only from something like
                    // \"--help=x\".
                    name = args[optind - 1];
                    // An unknown \"--foo=bar\" is reported as \"--foo\". For a known option given
                    // an unwanted value, as in \"--quiet=x\", the value is the mistake and stays
                    // in the message.
                    if (optopt == 0) name = name.substr(0, name.find('='));
                } else {
                    // In \"-kx\" the k is accepted first, then x is refused and named as \"-x\".
                    name = std::string("-") + char(optopt);
                }
                return refuse(QStringLiteral("unknown option %1 (try --help)")
                                  .arg(QString::fromStdString(printable_name(name))));
            }
        }
    }
    // getopt has moved the files behind the options by now: \"a -k b\" has become \"-k a b\", so
    // everything from optind on is a file or folder, in the order given.
    for (int i = optind; i < argc; ++i) command.files.emplace_back(args[i]);

    BatchSettings& settings = command.settings;
    if (!bit_rate_text.isNull()) {
        // The check receives the settings field itself to fill in; nothing here assigns it
        // afterwards. The same goes for the compression level below.
        if (auto refusal = check_bit_rate(bit_rate_text, settings.default_bit_rate))
            return refuse("--bitrate", *refusal);
    }
    if (extension) {
        if (auto refusal = check_extension(*extension)) return refuse("--extension", *refusal);
        settings.output_extension = *extension;
    }
    if (!level_text.isNull()) {
        if (auto refusal = check_compression_level(level_text, settings.compression_level))
            return refuse("--compression-level", *refusal);
    }
    if (!mode_text.isNull()) {
        const auto index = mode_index(mode_text.trimmed());
        // Surrounding blanks and case do not matter: \" Joint \" gives 1.
        if (!index) return refuse("--mode", QStringLiteral("choose stereo, joint, dual or mono"));
        settings.mode_index = *index;
    }
    if (!jobs_text.isNull()) {
        const auto jobs = platform::parse_unsigned(jobs_text);
        if (!jobs) return refuse("--jobs", platform::refusal_unsigned());
        // 0 is refused although it is the field's default: one job per core is asked for by
        // leaving the option out. 256 is accepted, 257 is not.
        if (*jobs < 1 || *jobs > kMaxJobs)
            return refuse("--jobs", platform::refusal_range(1, kMaxJobs));
        command.jobs = *jobs;
    }
    if (!vbr_text.isNull()) {
        const auto quality = platform::parse_unsigned(vbr_text);
        if (!quality) return refuse("--vbr-quality", platform::refusal_unsigned());
        // The parsed number is unsigned and 0 is a valid quality, so only the upper end needs a
        // test.
        if (*quality > kMaxVbrQuality)
            return refuse("--vbr-quality", platform::refusal_range(0, kMaxVbrQuality));
        command.settings.vbr_quality = static_cast<int>(*quality);
    }
    if (!abr_text.isNull()) {
        const auto kbps = platform::parse_unsigned(abr_text);
        if (!kbps) return refuse("--abr", platform::refusal_unsigned());
        if (*kbps < kMinAbr || *kbps > kMaxAbr)
            return refuse("--abr", platform::refusal_range(kMinAbr, kMaxAbr));
        command.settings.abr_kbps = *kbps;
    }
    // One way of choosing the bit rate at a time.
    const int rate_choices = !bit_rate_text.isNull() + !vbr_text.isNull() + !abr_text.isNull();
    if (rate_choices > 1)
        return refuse(QStringLiteral("choose one of --bitrate, --vbr-quality and --abr"));
    // A constant bit rate keeps the window's defaults, so its outputs stay the
    // window's byte for byte; VBR and ABR take the lame program's.
    if (!vbr_text.isNull() || !abr_text.isNull()) {
        // Only an absent mode is replaced: \"-V 2\" gives joint stereo, \"-V 2 -m mono\" stays
        // mono.
        if (mode_text.isNull()) settings.mode_index = kJointStereo;
        // An explicit -q turns the library's own choice off, so \"-V 2 -q 3\" uses level 3.
        settings.library_quality = level_text.isNull();
    }
    // Without the option both numbers stay 0, meaning not sharded. \"1/1\" is valid too, and
    // shard_of then puts every key into share 1.
    if (!shard_text.isNull() &&
        !parse_shard(shard_text.trimmed(), command.shard_index, command.shard_count))
        return refuse("--shard", QStringLiteral("give K/N, two whole numbers with 1 <= K <= N"));
    // Left out, names stays automatic and replaces_extension() decides by whether an output folder
    // was given. An explicit rule wins in both cases.
    if (!names_text.isNull()) {
        const QString rule = names_text.trimmed();
        if (rule.compare(QLatin1String("replace"), Qt::CaseInsensitive) == 0)
            command.names = CommandLine::NameRule::replace;
        else if (rule.compare(QLatin1String("append"), Qt::CaseInsensitive) == 0)
            command.names = CommandLine::NameRule::append;
        else
            return refuse("--names", QStringLiteral("choose replace or append"));
    }
    // An empty name would still count as a folder given and so switch the automatic naming to
    // replacing the extension.
    if (command.output_dir && command.output_dir->empty())
        return refuse("--output-dir", QStringLiteral("name a folder"));
    // Tested last, so a bad option value is reported even when no file is named. Whether the files
    // exist is not looked at here.
    if (command.files.empty()) return refuse(QString::fromUtf8(kNoFilesToChew));

    ParseOutcome outcome;
    // settings refers into command, so neither may be read after this move.
    outcome.run = std::move(command);
    return outcome;
}

}  // namespace sornavi
