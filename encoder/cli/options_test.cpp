/*
 * Hands whole command lines to parse_command_line and compares the ParseOutcome that comes back:
 * either a filled run, or an exit code with text for one of the two output streams. Most tests are
 * tables whose rows pass through the parse helper, which supplies the program name, so a row holds
 * just what a user would type after it. Accepted rows are compared field by field, refused ones by
 * their exact message. Two tests near the end read the manual page and the bash completion script
 * from the folder named by TESTDATA_SOURCE_DIR and hold them to help_text and
 * options_taking_a_value. A new option therefore has to appear in the parser, the help and the
 * page together, and in the completion script too if it takes a value.
 */
#include "encoder/cli/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace sornavi {
namespace {

// Runs the parser on the arguments alone, putting a program name in front because argv[0] is not
// read as an option or file. The pointers are gathered after the insert, which may move the
// strings, and they stay good until the return because args is the function's own copy. No null
// pointer closes the array, so the count passed along is the one mark of where it ends.
ParseOutcome parse(std::vector<std::string> args) {
    args.insert(args.begin(), "sornavi-batch");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// One file and no options, so what is compared here is purely what the parser fills in by itself.
// The Case structs further down repeat these values as their member defaults; a changed default
// has to be changed there as well.
TEST(Options, DefaultsAreTheSettingsDialogsOnAFreshStart) {
    const ParseOutcome outcome = parse({"a.wav"});
    ASSERT_TRUE(outcome.run) << outcome.err;
    const CommandLine& command = *outcome.run;
    EXPECT_EQ(command.settings.default_bit_rate, 128u);
    EXPECT_EQ(command.settings.compression_level, 1u);
    EXPECT_EQ(command.settings.mode_index, 0);
    EXPECT_EQ(command.settings.output_extension, ".mp3");
    EXPECT_EQ(command.jobs, 0u);
    EXPECT_FALSE(command.quiet);
    EXPECT_EQ(command.files, std::vector<std::string>{"a.wav"});
    EXPECT_FALSE(command.keep_going);
    EXPECT_FALSE(command.skip_existing);
    EXPECT_FALSE(command.settings.copy_tags);
    EXPECT_FALSE(command.include_mp3);
    EXPECT_FALSE(command.output_dir);
}

// Every accepted spelling of every option, and what it sets.
TEST(Options, AcceptedValues) {
    // The member defaults are what a bare "a.wav" gives, so a row names its arguments and just the
    // fields they change. The loop compares the other fields too, which catches an option that
    // disturbs a setting it has no business with. Designated initializers must follow the order of
    // declaration, so moving a member here can stop rows from compiling.
    struct Case {
        std::vector<std::string> args;
        std::uint32_t bit_rate = 128;
        std::uint32_t level = 1;
        std::int32_t mode = 0;
        QString extension = ".mp3";
        unsigned jobs = 0;
        bool quiet = false;
        std::vector<std::string> files{"a.wav"};
        bool keep_going = false;
        bool skip_existing = false;
        bool tags = false;
        std::optional<std::string> output_dir = std::nullopt;
        bool include_mp3 = false;
    };
    // Some rows stand for a rule. "ééé." is 4 characters but 7 bytes in UTF-8, so it passes a
    // limit of 4 that counts characters. 4294967295 is the largest value 32 bits hold and must
    // arrive whole. After "--", "-b" is a file name and no longer asks for a bit rate. In "-ko out
    // music" the k is a flag and the o takes the next argument, which leaves "music" as the one
    // file.
    const Case cases[] = {
        {.args = {"-b", "192", "a.wav"}, .bit_rate = 192},
        {.args = {"--bitrate", "64", "a.wav"}, .bit_rate = 64},
        {.args = {"--bitrate=256", "a.wav"}, .bit_rate = 256},
        {.args = {"-b", " +160\t", "a.wav"}, .bit_rate = 160},  // blanks and a plus, as the dialog
        {.args = {"-b", "100", "a.wav"}, .bit_rate = 100},      // in range; the encoder decides
        {.args = {"-q", "0", "a.wav"}, .level = 0},             // the run gives it as 1
        {.args = {"-q", "12", "a.wav"}, .level = 12},           // the stream takes it as 9
        {.args = {"--compression-level", "4294967295", "a.wav"}, .level = 4294967295u},
        {.args = {"-m", "stereo", "a.wav"}, .mode = 0},
        {.args = {"-m", "joint", "a.wav"}, .mode = 1},
        {.args = {"--mode", "dual", "a.wav"}, .mode = 2},
        {.args = {"--mode=MONO", "a.wav"}, .mode = 3},
        {.args = {"-e", ".abc", "a.wav"}, .extension = ".abc"},
        {.args = {"-e", "mp3", "a.wav"}, .extension = "mp3"},    // no dot added
        {.args = {"--extension=", "a.wav"}, .extension = ""},    // the run refuses to write it
        {.args = {"-e", "ééé.", "a.wav"}, .extension = "ééé."},  // characters, not bytes
        {.args = {"-j", "1", "a.wav"}, .jobs = 1},
        {.args = {"--jobs", "256", "a.wav"}, .jobs = 256},
        {.args = {"--quiet", "a.wav"}, .quiet = true},
        {.args = {"a.wav", "-b", "192", "b.wav"}, .bit_rate = 192, .files = {"a.wav", "b.wav"}},
        {.args = {"--", "-b", "a.wav"}, .files = {"-b", "a.wav"}},
        // Named twice: the run takes it once.
        {.args = {"a.wav", "a.wav"}, .files = {"a.wav", "a.wav"}},
        // Names are bytes: one that is not UTF-8 comes through unchanged.
        {.args = {"caf\xe9.wav"}, .files = {"caf\xe9.wav"}},
        {.args = {"-k", "a.wav"}, .keep_going = true},
        {.args = {"--keep-going", "a.wav"}, .keep_going = true},
        {.args = {"--skip-existing", "a.wav"}, .skip_existing = true},
        {.args = {"--tags", "a.wav"}, .tags = true},
        {.args = {"--include-mp3", "a.wav"}, .include_mp3 = true},
        {.args = {"-o", "out\xe9", "a.wav"}, .output_dir = "out\xe9"},
        {.args = {"--output-dir=/tmp/x", "a.wav"}, .output_dir = "/tmp/x"},
        {.args = {"-ko", "out", "music"},
         .files = {"music"},
         .keep_going = true,
         .output_dir = "out"},
    };
    for (Case c : cases) {
        const ParseOutcome outcome = parse(c.args);
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        // The failing row is named by its arguments, since the checks below are the same lines of
        // code for each row.
        SCOPED_TRACE(line);
        // An assertion and not an expectation: the code below dereferences run, which is undefined
        // when the optional is empty. A refused row thus ends the whole test, with the parser's
        // message printed, and the rows after it are not tried.
        ASSERT_TRUE(outcome.run) << outcome.err;
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.err, "");
        const CommandLine& command = *outcome.run;
        EXPECT_EQ(command.settings.default_bit_rate, c.bit_rate);
        EXPECT_EQ(command.settings.compression_level, c.level);
        EXPECT_EQ(command.settings.mode_index, c.mode);
        EXPECT_EQ(command.settings.output_extension, c.extension);
        EXPECT_EQ(command.jobs, c.jobs);
        EXPECT_EQ(command.quiet, c.quiet);
        EXPECT_EQ(command.files, c.files);
        EXPECT_EQ(command.keep_going, c.keep_going);
        EXPECT_EQ(command.skip_existing, c.skip_existing);
        EXPECT_EQ(command.include_mp3, c.include_mp3);
        EXPECT_EQ(command.settings.copy_tags, c.tags);
        EXPECT_EQ(command.output_dir, c.output_dir);
    }
}

// Every refusal: one line on standard error, exit code 64, nothing to run.
TEST(Options, Refusals) {
    // The expected line is compared as a whole, with the program name, the long name of the option
    // even where the short one was typed, and the closing line break. Rewording a message means
    // changing its rows here.
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // The limits are tried one step outside: 63 and 257 for the bit rate, 0 and 257 for the jobs.
    // "-128" after -b is taken as the option's value although it starts with a dash, and is then
    // refused as a number. "-dash.wav" is read as a cluster of short options, so its first letter,
    // d, is the unknown one. A known flag given a value is quoted with it ("--quiet=1"), an
    // unknown name without it ("--bogus"). In the message an escape byte becomes "?" and the byte
    // 0xFF becomes the text \xFF, so neither reaches the terminal raw.
    const Case cases[] = {
        {{"-b", "63", "a.wav"},
         "sornavi-batch: --bitrate: Please enter an integer between 64 and 256.\n"},
        {{"-b", "257", "a.wav"},
         "sornavi-batch: --bitrate: Please enter an integer between 64 and 256.\n"},
        {{"-b", "abc", "a.wav"}, "sornavi-batch: --bitrate: Please enter a positive integer.\n"},
        {{"-b", "-128", "a.wav"}, "sornavi-batch: --bitrate: Please enter a positive integer.\n"},
        {{"-b", "4294967424", "a.wav"},  // 2^32 + 128 must not wrap round to 128
         "sornavi-batch: --bitrate: Please enter a positive integer.\n"},
        {{"-b", "", "a.wav"}, "sornavi-batch: --bitrate: Please enter a positive integer.\n"},
        {{"-b", "12 8", "a.wav"}, "sornavi-batch: --bitrate: Please enter a positive integer.\n"},
        {{"-e", ".mpeg", "a.wav"},
         "sornavi-batch: --extension: Please enter no more than 4 characters.\n"},
        {{"-q", "x", "a.wav"},
         "sornavi-batch: --compression-level: Please enter a positive integer.\n"},
        {{"-q", "-1", "a.wav"},
         "sornavi-batch: --compression-level: Please enter a positive integer.\n"},
        {{"-m", "surround", "a.wav"},
         "sornavi-batch: --mode: choose stereo, joint, dual or mono\n"},
        {{"-j", "0", "a.wav"},
         "sornavi-batch: --jobs: Please enter an integer between 1 and 256.\n"},
        {{"-j", "257", "a.wav"},
         "sornavi-batch: --jobs: Please enter an integer between 1 and 256.\n"},
        {{"-j", "two", "a.wav"}, "sornavi-batch: --jobs: Please enter a positive integer.\n"},
        {{"-x", "a.wav"}, "sornavi-batch: unknown option -x (try --help)\n"},
        {{"--bogus", "a.wav"}, "sornavi-batch: unknown option --bogus (try --help)\n"},
        {{"--quiet=1", "a.wav"}, "sornavi-batch: unknown option --quiet=1 (try --help)\n"},
        {{"--tags=yes", "a.wav"}, "sornavi-batch: unknown option --tags=yes (try --help)\n"},
        {{"--help=1", "a.wav"}, "sornavi-batch: unknown option --help=1 (try --help)\n"},
        {{"--bogus=3", "a.wav"}, "sornavi-batch: unknown option --bogus (try --help)\n"},
        // The unknown one is named, not the option before it.
        {{"--quiet", "-dash.wav"}, "sornavi-batch: unknown option -d (try --help)\n"},
        {{"--bitrate=128", "-dash.wav"}, "sornavi-batch: unknown option -d (try --help)\n"},
        {{"-k", "-kx", "a.wav"}, "sornavi-batch: unknown option -x (try --help)\n"},
        {{"--b\x1b[2J\xff", "a.wav"}, "sornavi-batch: unknown option --b?[2J\\xFF (try --help)\n"},
        {{"a.wav", "-o"}, "sornavi-batch: --output-dir needs a value\n"},
        {{"-o", "", "a.wav"}, "sornavi-batch: --output-dir: name a folder\n"},
        {{"a.wav", "-b"}, "sornavi-batch: --bitrate needs a value\n"},
        {{"a.wav", "--mode"}, "sornavi-batch: --mode needs a value\n"},
        {{}, "sornavi-batch: BRUNKLE SAYS: No Files to chew!\n"},
        {{"-b", "192"}, "sornavi-batch: BRUNKLE SAYS: No Files to chew!\n"},
        // The dialog's order: the bit rate is refused before the extension
        // and the compression level, whatever the order on the line.
        {{"-q", "x", "-e", "12345", "-b", "1", "a.wav"},
         "sornavi-batch: --bitrate: Please enter an integer between 64 and 256.\n"},
        {{"-q", "x", "-e", "12345", "a.wav"},
         "sornavi-batch: --extension: Please enter no more than 4 characters.\n"},
    };
    // Nothing here dereferences run, so expectations are enough and one wrong row does not keep
    // the later ones from being tried. Standard output must stay empty, as a script may be reading
    // it.
    for (const Case& c : cases) {
        const ParseOutcome outcome = parse(c.args);
        SCOPED_TRACE(c.line);
        EXPECT_FALSE(outcome.run);
        EXPECT_EQ(outcome.exit_code, kUsageExitCode);
        EXPECT_EQ(outcome.err, c.line);
        EXPECT_EQ(outcome.out, "");
    }
}

// The options for a music library: how the bit rate is chosen, the info tag,
// ReplayGain, --update, --shard and -v; and their refusals.
TEST(Options, LibraryOptions) {
    // The defaults again describe a line without the option. For vbr_quality "not asked for" is
    // -1, because 0 is a real choice (see the "-V0" row); abr_kbps can use 0, as the lowest rate
    // accepted is 8.
    struct Case {
        std::vector<std::string> args;
        int vbr_quality = -1;
        std::uint32_t abr_kbps = 0;
        bool info_tag = false;
        bool replaygain = false;
        bool update = false;
        std::uint32_t shard_index = 0;
        std::uint32_t shard_count = 0;
        bool verbose = false;
        bool verify = false;
        bool check = false;
    };
    // A short option may carry its value attached ("-V0") and flags may share one dash ("-kv").
    // The shard rows include the edge K = N, both as 1/1 and as 8/8, and blanks around the value
    // are ignored.
    const Case cases[] = {
        {.args = {"a.wav"}},
        {.args = {"--verify", "-V", "2", "a.wav"}, .vbr_quality = 2, .verify = true},
        {.args = {"--check", "-k", "a.wav"}, .check = true},
        {.args = {"-V", "2", "a.wav"}, .vbr_quality = 2},
        {.args = {"-V0", "a.wav"}, .vbr_quality = 0},
        {.args = {"--vbr-quality=9", "a.wav"}, .vbr_quality = 9},
        {.args = {"--abr", "8", "a.wav"}, .abr_kbps = 8},
        {.args = {"--abr=320", "a.wav"}, .abr_kbps = 320},
        {.args = {"--info-tag", "a.wav"}, .info_tag = true},
        {.args = {"--replaygain", "-V", "4", "a.wav"}, .vbr_quality = 4, .replaygain = true},
        {.args = {"--update", "a.wav"}, .update = true},
        {.args = {"--shard", "1/1", "a.wav"}, .shard_index = 1, .shard_count = 1},
        {.args = {"--shard=3/8", "a.wav"}, .shard_index = 3, .shard_count = 8},
        {.args = {"--shard", " 8/8 ", "a.wav"}, .shard_index = 8, .shard_count = 8},
        {.args = {"-v", "a.wav"}, .verbose = true},
        {.args = {"--verbose", "-kv", "a.wav"}, .verbose = true},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        const ParseOutcome outcome = parse(c.args);
        ASSERT_TRUE(outcome.run) << outcome.err;
        const CommandLine& command = *outcome.run;
        EXPECT_EQ(command.settings.vbr_quality, c.vbr_quality);
        EXPECT_EQ(command.settings.abr_kbps, c.abr_kbps);
        EXPECT_EQ(command.settings.info_tag, c.info_tag);
        EXPECT_EQ(command.settings.replaygain, c.replaygain);
        EXPECT_EQ(command.update, c.update);
        EXPECT_EQ(command.shard_index, c.shard_index);
        EXPECT_EQ(command.shard_count, c.shard_count);
        EXPECT_EQ(command.verbose, c.verbose);
        EXPECT_EQ(command.settings.verify, c.verify);
        EXPECT_EQ(command.check, c.check);
        // Choosing VBR or ABR leaves the constant rate at its default: "--abr 320" sets abr_kbps
        // to 320 while default_bit_rate stays 128. Code that reads the settings has to look at
        // vbr_quality and abr_kbps to know which way was chosen.
        EXPECT_EQ(command.settings.default_bit_rate, 128u);
    }

    struct Refusal {
        std::vector<std::string> args;
        std::string line;
    };
    const std::string one_of = "sornavi-batch: choose one of --bitrate, --vbr-quality and --abr\n";
    const std::string shard =
        "sornavi-batch: --shard: give K/N, two whole numbers with 1 <= K <= N\n";
    // The three ways to choose a bit rate exclude each other in either order. "-b 128" clashes
    // with "-V 2" even though 128 is the default, so the parser has to remember that -b was given;
    // comparing the value with the default would miss it. Among the shard rows, 0/3 and 4/3 fall
    // on either side of 1 to 3, 1/0 leaves no K that fits, and "3" and "1/2/3" have the wrong
    // number of slashes.
    const Refusal refusals[] = {
        {{"-b", "128", "-V", "2", "a.wav"}, one_of},
        {{"-V", "2", "--bitrate=192", "a.wav"}, one_of},
        {{"--abr", "128", "-b", "128", "a.wav"}, one_of},
        {{"--abr", "128", "-V", "0", "a.wav"}, one_of},
        {{"-V", "10", "a.wav"},
         "sornavi-batch: --vbr-quality: Please enter an integer between 0 and 9.\n"},
        {{"-V", "best", "a.wav"},
         "sornavi-batch: --vbr-quality: Please enter a positive integer.\n"},
        {{"--abr", "7", "a.wav"},
         "sornavi-batch: --abr: Please enter an integer between 8 and 320.\n"},
        {{"--abr", "321", "a.wav"},
         "sornavi-batch: --abr: Please enter an integer between 8 and 320.\n"},
        {{"a.wav", "-V"}, "sornavi-batch: --vbr-quality needs a value\n"},
        {{"a.wav", "--abr"}, "sornavi-batch: --abr needs a value\n"},
        {{"a.wav", "--shard"}, "sornavi-batch: --shard needs a value\n"},
        {{"--shard", "0/3", "a.wav"}, shard},
        {{"--shard", "4/3", "a.wav"}, shard},
        {{"--shard", "1/0", "a.wav"}, shard},
        {{"--shard", "3", "a.wav"}, shard},
        {{"--shard", "1/2/3", "a.wav"}, shard},
        {{"--shard", "-1/2", "a.wav"}, shard},
        {{"--update=1", "a.wav"}, "sornavi-batch: unknown option --update=1 (try --help)\n"},
        {{"-vx", "a.wav"}, "sornavi-batch: unknown option -x (try --help)\n"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.line);
        const ParseOutcome outcome = parse(c.args);
        EXPECT_FALSE(outcome.run);
        EXPECT_EQ(outcome.exit_code, kUsageExitCode);
        EXPECT_EQ(outcome.err, c.line);
    }
}

// A constant bit rate keeps the window's defaults; with -V or --abr what is
// left unset takes the lame program's: joint stereo and LAME's own quality.
TEST(Options, VbrAndAbrTakeTheLameProgramsDefaults) {
    // No member has a default here, so each row spells out the mode, the level and whether the
    // quality is left to the library. That last flag is needed because compression_level still
    // reads 1 when -q was not given, which looks just like a level of 1 that was asked for.
    struct Case {
        std::vector<std::string> args;
        std::int32_t mode;
        std::uint32_t level;
        bool library_quality;
    };
    // Mode and quality are settled apart from each other: "-V 2 -q 5" still gets joint stereo (1)
    // but keeps level 5, while "-V 2 -m stereo" keeps stereo (0) and leaves the quality to the
    // library. The rows with -m or -q before --abr show that a value already given is not
    // overwritten when --abr is met later on the line.
    const Case cases[] = {
        {{"a.wav"}, 0, 1, false},
        {{"-b", "128", "a.wav"}, 0, 1, false},
        {{"--info-tag", "a.wav"}, 0, 1, false},
        {{"-V", "2", "a.wav"}, 1, 1, true},
        {{"--abr", "160", "a.wav"}, 1, 1, true},
        {{"-V", "2", "-m", "stereo", "a.wav"}, 0, 1, true},
        {{"-m", "mono", "--abr", "96", "a.wav"}, 3, 1, true},
        {{"-V", "2", "-q", "5", "a.wav"}, 1, 5, false},
        {{"-q", "0", "--abr", "160", "-m", "dual", "a.wav"}, 2, 0, false},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        const ParseOutcome outcome = parse(c.args);
        ASSERT_TRUE(outcome.run) << outcome.err;
        EXPECT_EQ(outcome.run->settings.mode_index, c.mode);
        EXPECT_EQ(outcome.run->settings.compression_level, c.level);
        EXPECT_EQ(outcome.run->settings.library_quality, c.library_quality);
    }
}

// How outputs are named: the extension replaced below -o, appended beside
// the source, unless --names says which.
TEST(Options, NamesReplaceBelowAnOutputFolderAndAppendBesideTheSource) {
    using Rule = CommandLine::NameRule;
    // Both the stored rule and the answer drawn from it are checked. Without --names the rule
    // stays automatic even below -o, and replaces_extension() works out the answer from output_dir
    // when it is called.
    struct Case {
        std::vector<std::string> args;
        Rule names;
        bool replaces;
    };
    // The first two rows differ by -o alone, and that turns the automatic answer from append to
    // replace. The next two show an explicit rule winning either way: append although there is an
    // output folder, replace although there is none. " Replace " is accepted because blanks and
    // letter case do not count.
    const Case cases[] = {
        {{"a.wav"}, Rule::automatic, false},
        {{"-o", "out", "a.wav"}, Rule::automatic, true},
        {{"--names", "append", "-o", "out", "a.wav"}, Rule::append, false},
        {{"--names=replace", "a.wav"}, Rule::replace, true},
        {{"--names", " Replace ", "-o", "out", "a.wav"}, Rule::replace, true},
    };
    for (const Case& c : cases) {
        const ParseOutcome outcome = parse(c.args);
        ASSERT_TRUE(outcome.run) << outcome.err;
        EXPECT_EQ(outcome.run->names, c.names);
        EXPECT_EQ(outcome.run->replaces_extension(), c.replaces);
    }
    // "--names=" does give a value, an empty one, so it is refused like an unknown word. The
    // message for a missing value belongs to the case below, where the line ends right after the
    // option.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--names", "keep", "a.wav"}, {"--names=", "a.wav"}}) {
        const ParseOutcome outcome = parse(args);
        EXPECT_FALSE(outcome.run);
        EXPECT_EQ(outcome.exit_code, kUsageExitCode);
        EXPECT_EQ(outcome.err, "sornavi-batch: --names: choose replace or append\n");
    }
    EXPECT_EQ(parse({"a.wav", "--names"}).err, "sornavi-batch: --names needs a value\n");
}

// Help and version also leave run empty, so a caller cannot take an empty run for an error; the
// exit code of 0 and the text in out tell them from a refusal. In the line with "-b 1", the rate
// is below 64 and would be refused if the parser went on past --help. The version text is compared
// whole, build number included, so a new build number has to be entered here too.
TEST(Options, HelpAndVersionGoToStandardOutput) {
    for (const char* option : {"-h", "--help"}) {
        const ParseOutcome outcome = parse({option});
        EXPECT_FALSE(outcome.run);
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.out, help_text());
        EXPECT_EQ(outcome.err, "");
    }
    // Help wins over anything after it, even a refused value.
    EXPECT_EQ(parse({"a.wav", "--help", "-b", "1"}).out, help_text());
    EXPECT_NE(help_text().find("Usage: sornavi-batch [options] FILE|FOLDER..."), std::string::npos);

    const ParseOutcome version = parse({"--version"});
    EXPECT_FALSE(version.run);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "sornavi-batch (Sornavi BETA (Build: 0154))\n");
}

// The options a text names: "-b", "--bitrate", ... (groff's "\-" read as "-").
std::set<std::string> options_named(std::string text) {
    // This must come before the search: the pattern does not accept a backslash in front of a
    // dash, so "\-\-bitrate" would go unfound. Each replacement shortens the text by one
    // character, so the loop ends.
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    std::set<std::string> names;
    // A name counts only at the start of the text or after a blank, comma, double quote or opening
    // parenthesis. That keeps the "-batch" in "sornavi-batch" from passing as an option. A letter
    // must follow the dashes, so a number such as "-1" is not taken, and "=" ends the name:
    // "--bitrate=192" gives "--bitrate". The name is the second group, the first being the
    // character before it.
    const std::regex option(R"((^|[\s,"(])(--?[a-zA-Z][a-z0-9-]*))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        // The pattern allows dashes inside a name and so also takes one at its end, which the loop
        // below strips. It cannot strip the name down to nothing, since the pattern demands a
        // letter.
        std::string name = (*it)[2];
        while (name.back() == '-') name.pop_back();
        names.insert(name);
    }
    return names;
}

TEST(Options, TheManualPageAndTheHelpNameTheSameOptions) {
    const char* folder = std::getenv("TESTDATA_SOURCE_DIR");
    // Checked before it is used: building a std::string from a null pointer is undefined. Without
    // the variable the test fails here and does not skip.
    ASSERT_NE(folder, nullptr);
    std::ifstream file(std::string(folder) + "/sornavi-batch.1");
    ASSERT_TRUE(file);
    const std::string page((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const std::set<std::string> in_help = options_named(help_text());
    // Comparing the sets catches an option missing from either text, but not one missing from
    // both. The list below covers that case, and a new option has to be added to it by hand.
    EXPECT_EQ(options_named(page), in_help);
    // Every option the parser takes is in both.
    for (const char* name : {"-b",
                             "--bitrate",
                             "-q",
                             "--compression-level",
                             "-m",
                             "--mode",
                             "-e",
                             "--extension",
                             "-o",
                             "--output-dir",
                             "-k",
                             "--keep-going",
                             "--skip-existing",
                             "--include-mp3",
                             "--tags",
                             "-j",
                             "--jobs",
                             "--quiet",
                             "-V",
                             "--vbr-quality",
                             "--abr",
                             "--info-tag",
                             "--update",
                             "--replaygain",
                             "--shard",
                             "--names",
                             "--verify",
                             "--check",
                             "-v",
                             "--verbose",
                             "-h",
                             "--help",
                             "--version"})
        EXPECT_TRUE(in_help.count(name)) << name;
    // And the same exit codes.
    for (const char* code : {"64", "2", "1", "0"})
        EXPECT_NE(help_text().find(code), std::string::npos);
    // These are pieces of the page's source, markup and line breaks included, with codes 1 and 2
    // sharing one line. Laying out that part of the page differently fails the test even if the
    // codes stay the same.
    for (const char* code : {".B 0\n", ".BR 1 \", \" 2\n", ".B 64\n"})
        EXPECT_NE(page.find(code), std::string::npos) << code;
}

// The bash completion offers the options --help lists, and completes the
// value of those in its `case $prev in` arms: every option that takes a
// value, and none that does not.
TEST(Options, TheCompletionKnowsWhichOptionsTakeAValue) {
    const char* folder = std::getenv("TESTDATA_SOURCE_DIR");
    ASSERT_NE(folder, nullptr);
    std::ifstream file(std::string(folder) + "/sornavi-batch.bash");
    ASSERT_TRUE(file);
    std::set<std::string> completed;
    bool in_case = false;
    // Matches a line that holds nothing but an arm's pattern, such as "-b | --bitrate)", and
    // captures the names between the blanks and the parenthesis. An arm with its commands on the
    // same line does not match, so its options would count as not completed. A "*)" arm is passed
    // over because each name must start with a dash.
    const std::regex arm(R"(^\s*(-[-A-Za-z0-9]*(\s*\|\s*-[-A-Za-z0-9]*)*)\)\s*$)");
    const std::regex name("-[-A-Za-z0-9]*");
    for (std::string text; std::getline(file, text);) {
        // Arms count only between "case $prev in" and the next line containing "esac", so the
        // script's other case statements are left out. A case nested inside an arm would end the
        // stretch early and hide the arms after it.
        if (text.find("case $prev in") != std::string::npos) in_case = true;
        if (text.find("esac") != std::string::npos) in_case = false;
        std::smatch match;
        if (!in_case || !std::regex_match(text, match, arm)) continue;
        // A named copy, because the regex iterators point into the string they search and it must
        // outlive the loop.
        const std::string names = match[1];
        for (auto it = std::sregex_iterator(names.begin(), names.end(), name);
             it != std::sregex_iterator(); ++it)
            completed.insert(it->str());
    }
    // Equality works both ways: it fails for an option with a value that the script does not
    // complete, and for a flag that it treats as taking one.
    EXPECT_EQ(completed, options_taking_a_value());
}

// The first line is longer than the second on purpose of the check: an argument index left at its
// end would step over "b.wav", which sits at index 1. A bit rate of 192 or the file "a.wav"
// carried over from the first call would show up in the last two comparisons.
TEST(Options, ParsingTwiceGivesTheSameResult) {
    // getopt keeps state between calls; a second parse must start afresh.
    ASSERT_TRUE(parse({"-b", "192", "a.wav"}).run);
    const ParseOutcome again = parse({"b.wav"});
    ASSERT_TRUE(again.run);
    EXPECT_EQ(again.run->settings.default_bit_rate, 128u);
    EXPECT_EQ(again.run->files, std::vector<std::string>{"b.wav"});
}

}  // namespace
}  // namespace sornavi
