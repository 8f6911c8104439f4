/*
 * Plans runs over small temporary folders and compares the outputs, notes and exit code that come
 * back; nothing is encoded. Each test writes its files through Sources, then either passes option
 * strings to parse_command_line or fills in a CommandLine itself, and hands the result to
 * plan_run. The files are real because the plan asks the file system about folders, links and
 * outputs already there. Expected lists are compared in order, so the order of the files in a case
 * matters.
 */
#include "encoder/cli/run_plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/temp_env.h"

namespace sornavi {
namespace {

// A folder of empty "sources" (the plan reads no sound) named as bytes.
struct Sources {
    // Stays above root: members are initialized in the order declared, and root reads dir.path().
    // The folder goes away with the struct.
    QTemporaryDir dir;
    std::string root = QFile::encodeName(dir.path()).toStdString();
    // Returns the full path, ready for a command line. The four bytes written are what the
    // source_size check below counts.
    std::string make(const std::string& relative) {
        const std::string path = root + "/" + relative;
        testsupport::write_file(QFile::decodeName(path.c_str()), "RIFF");
        return path;
    }
};

// Keeps the order of the jobs, so a comparison with this list checks their order as well as their
// names.
std::vector<std::string> outputs_of(const Plan& plan) {
    std::vector<std::string> outputs;
    for (const PlannedJob& job : plan.jobs) outputs.push_back(job.spec.output_file);
    return outputs;
}

// The file is given by itself and the folder is walked, so both ways a source gets its place below
// -o are covered: a.wav keeps its bare name, while album/sub/c.wav becomes sub/c, without "album".
TEST(RunPlan, EachJobAsTheWindowWouldRunIt) {
    Sources s;
    const std::string a = s.make("a.wav"), b = s.make("album/b.flac"),
                      c = s.make("album/sub/c.wav");
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> outputs;
        bool make_folders;
    };
    // Not made before planning: a missing output folder is no error here, and the jobs carry
    // make_folders instead.
    const std::string out = s.root + "/out";
    // The extension is added to the stem as given, with no dot put in: "-e mp3" turns a.wav into
    // a.wavmp3 when appending, and into amp3 when the old extension is taken off first. With no
    // --names, outputs beside the source append and those below -o replace.
    const Case cases[] = {
        {"beside each source", {}, {a + ".mp3", b + ".mp3", c + ".mp3"}, false},
        {"mirrored below -o, the extension replaced",
         {"-o", out},
         {out + "/a.mp3", out + "/b.mp3", out + "/sub/c.mp3"},
         true},
        {"mirrored, the extension appended",
         {"-o", out, "--names", "append"},
         {out + "/a.wav.mp3", out + "/b.flac.mp3", out + "/sub/c.wav.mp3"},
         true},
        {"beside, the extension replaced",
         {"--names=replace", "-e", ".abc"},
         {s.root + "/a.abc", s.root + "/album/b.abc", s.root + "/album/sub/c.abc"},
         false},
        {"the extension as it stands", {"-e", "mp3"}, {a + "mp3", b + "mp3", c + "mp3"}, false},
        {"replaced by one as it stands",
         {"-o", out, "-e", "mp3"},
         {out + "/amp3", out + "/bmp3", out + "/sub/cmp3"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"sornavi-batch", "-b", "192", "--tags"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(a);
        args.push_back(s.root + "/album");
        // Holds pointers into the strings of args, so args must not change from here until the
        // parse is done.
        std::vector<const char*> argv;
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        const ParseOutcome parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(parsed.run) << parsed.err;
        const Plan plan = plan_run(*parsed.run);
        EXPECT_EQ(plan.exit_code, 0);
        EXPECT_EQ(outputs_of(plan), c.outputs);
        for (const PlannedJob& job : plan.jobs) {
            EXPECT_EQ(job.make_folders, c.make_folders);
            EXPECT_EQ(job.spec.source_size, 4u);
            EXPECT_EQ(job.spec.encode.bitrate_kbps, 192u);
            EXPECT_TRUE(job.spec.copy_tags);
        }
    }
}

// The two halves differ in what coincides: one source under several names is harmless and taken
// once, but two sources for one output would lose one of them, so the run is refused.
TEST(RunPlan, ASourceNamedTwiceIsOneJobAndTwoForOneOutputAreRefused) {
    Sources s;
    const std::string a = s.make("a.wav"), x = s.make("one/x.wav"), y = s.make("two/x.wav");
    ASSERT_EQ(::symlink(a.c_str(), (s.root + "/link.wav").c_str()), 0);
    CommandLine command;
    // All three lead to one file. The first spelling makes the job and so forms the output name;
    // the later two are passed over as other names of it.
    command.files = {a, s.root + "/./a.wav", s.root + "/link.wav"};
    EXPECT_EQ(outputs_of(plan_run(command)), std::vector<std::string>{a + ".mp3"});

    command.files = {x, y};
    // Files given directly go straight into the output folder, so one/x.wav and two/x.wav both
    // become out/x.mp3. The first holds the place and the note is about the second.
    command.output_dir = s.root + "/out";
    const Plan refused = plan_run(command);
    EXPECT_EQ(refused.exit_code, kUsageExitCode);
    EXPECT_EQ(refused.notes,
              std::vector<std::string>{y + " would be written to the same output as " + x + ": " +
                                       s.root + "/out/x.mp3"});
}

// Names below -o drop the source's extension: where it has none, or only a
// leading dot, the whole name stays; two sources that differ only in their
// extensions are refused, and so is any output in a source's place.
TEST(RunPlan, ReplacedExtensionsAndOutputsThatWouldBeASource) {
    Sources s;
    const std::string out = s.root + "/out";
    const std::string plain = s.make("lib/plain"), dotted = s.make("lib/.hidden"),
                      twice = s.make("lib/a.b.flac"), dir_dot = s.make("lib/v1.0/t");
    CommandLine command;
    command.output_dir = out;
    // A dot that starts the name is no extension, so .hidden stays whole, and a.b.flac loses its
    // last part only. v1.0/t is given as a file, so just t goes below -o and the dot in its
    // folder's name plays no part.
    command.files = {plain, dotted, twice, dir_dot};
    EXPECT_EQ(outputs_of(plan_run(command)),
              (std::vector<std::string>{out + "/plain.mp3", out + "/.hidden.mp3", out + "/a.b.mp3",
                                        out + "/t.mp3"}));

    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::optional<std::string> output_dir;
        CommandLine::NameRule names;
        std::vector<std::string> notes;
    };
    // One stem with three extensions: replacing the extension brings each of them to t.mp3.
    const std::string flac = s.make("lib/A/t.flac"), wav = s.make("lib/A/t.wav"),
                      mp3 = s.make("lib/A/t.mp3");
    const std::string lib = s.root + "/lib";
    // Where the MP3 is listed second it still blocks the FLAC before it, because the plan gathers
    // the sources of the whole run before it checks an output. A refusal does not end the checks
    // either, so the MP3 gets its own note after the FLAC's.
    const Case cases[] = {
        {"one name from two extensions",
         {flac, wav},
         out,
         CommandLine::NameRule::automatic,
         {wav + " would be written to the same output as " + flac + ": " + out + "/t.mp3"}},
        {"an MP3 replacing itself",
         {mp3},
         std::nullopt,
         CommandLine::NameRule::replace,
         {mp3 + ": the output would replace its source"}},
        {"a mirror into its own library",
         {flac, mp3},
         lib + "/A",
         CommandLine::NameRule::automatic,
         {flac + " would be written over the source " + mp3 + ": " + lib + "/A/t.mp3",
          mp3 + ": the output would replace its source"}},
        {"the same folder by another spelling",
         {s.root + "/lib/./A/t.flac", mp3},
         s.root + "/lib/A/../A/",
         CommandLine::NameRule::automatic,
         {s.root + "/lib/./A/t.flac would be written over the source " + mp3 + ": " + s.root +
              "/lib/A/../A/t.mp3",
          mp3 + ": the output would replace its source"}},
    };
    // The command is reused from above; each case sets files, output_dir and names, so nothing
    // carries over from the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        command.files = c.files;
        command.output_dir = c.output_dir;
        command.names = c.names;
        const Plan plan = plan_run(command);
        EXPECT_EQ(plan.exit_code, kUsageExitCode);
        EXPECT_EQ(plan.notes, c.notes);
    }
    // A link in the output's place is replaced, never written through, so
    // it stands in no source's way.
    std::filesystem::create_directories(out);
    // The link has the very name the FLAC's output will get and points at the other source. If the
    // plan compared what the link leads to, instead of the place it stands in, this run would be
    // refused.
    ASSERT_EQ(::symlink(mp3.c_str(), (out + "/t.flac.mp3").c_str()), 0);
    command.files = {flac, mp3};
    command.output_dir = out;
    // Appending keeps the two outputs apart; with the automatic rule both would be out/t.mp3 and
    // be refused for that.
    command.names = CommandLine::NameRule::append;
    const Plan linked = plan_run(command);
    EXPECT_EQ(linked.exit_code, 0);
    EXPECT_EQ(outputs_of(linked),
              (std::vector<std::string>{out + "/t.flac.mp3", out + "/t.mp3.mp3"}));
}

TEST(RunPlan, SkipExistingLeavesOutAWrittenOutput) {
    Sources s;
    const std::string a = s.make("a.wav"), b = s.make("b.wav");
    // The name the plan gives a.wav's output. It is not among command.files, so it counts as an
    // earlier output; named there too, it would be a source in the way and the run would be
    // refused.
    s.make("a.wav.mp3");
    CommandLine command;
    command.files = {a, b};
    command.skip_existing = true;
    const Plan plan = plan_run(command);
    EXPECT_EQ(outputs_of(plan), std::vector<std::string>{b + ".mp3"});
    // The source left out is still reported, not dropped silently.
    EXPECT_EQ(plan.skipped.size(), 1u);
}

// A share refuses what the whole run refuses, whichever share holds the
// sources in conflict: two sources for one output (a song lost from the
// mirror) and an output in a source's place (the user's x.mp3 written over).
TEST(RunPlan, EveryShareRefusesTheConflictsOfTheWholeRun) {
    Sources s;
    s.make("lib/A/t.flac");
    s.make("lib/A/t.ogg");
    s.make("mp3s/x.flac");
    s.make("mp3s/x.mp3");
    struct Case {
        const char* what;
        std::string folder;
        std::optional<std::string> output_dir;
        CommandLine::NameRule names;
    };
    const Case cases[] = {
        {"one output from two sources", s.root + "/lib", s.root + "/out",
         CommandLine::NameRule::automatic},
        {"an output over a source", s.root + "/mp3s", std::nullopt, CommandLine::NameRule::replace},
    };
    for (const Case& c : cases) {
        // Two sources lie in two shares at most, so at least one of the three shares holds neither
        // and must refuse all the same.
        for (std::uint32_t shard = 1; shard <= 3; ++shard) {
            SCOPED_TRACE(std::string(c.what) + ", share " + std::to_string(shard) + "/3");
            CommandLine command;
            command.files = {c.folder};
            command.output_dir = c.output_dir;
            command.names = c.names;
            // Without this the walk sets x.mp3 aside as skipped, the plan does not know it as a
            // source, and the second case has no conflict to find.
            command.include_mp3 = true;
            command.shard_index = shard;
            command.shard_count = 3;
            const Plan plan = plan_run(command);
            EXPECT_EQ(plan.exit_code, kUsageExitCode);
            EXPECT_FALSE(plan.notes.empty());
        }
    }
}

// Outputs whose names a file system that ignores case and Unicode forms
// (FAT, exFAT, NTFS, HFS+, APFS, ext4's casefold folders) takes for one are
// refused, wherever the output folder lies: one song would be lost there.
// Two folders that are both there stay two, and names that are not UTF-8
// fold only their ASCII letters.
TEST(RunPlan, OutputsThatFoldTogetherAreRefused) {
    Sources s;
    const std::string out = s.root + "/out";
    // The same words as the plan's own suffix, leading space included; the two must be changed
    // together.
    const std::string not_told_apart = " where case and Unicode forms are not told apart";
    struct Case {
        const char* what;
        std::vector<std::string> files;  // made below s.root, given in this order
        std::vector<std::string> options;
        std::vector<std::string> notes;  // none: planned as two jobs
    };
    // An exact match is looked for before a folded one. So e/X.flac, whose output X.mp3 merely
    // folds to x.mp3, gets the suffix, while x.mp3 meets itself exactly and does not. Below -o the
    // whole path is folded, so Rock and rock collide; beside the sources just the file's own name
    // is, so f/Rock and f/rock stay apart. The bytes C9 and E9 are not valid UTF-8 here and not
    // ASCII letters, so they are left as they are.
    const Case cases[] = {
        {"two names in one case each",
         {"a/A/Song.wav", "a/A/song.wav"},
         {"-o", out},
         {s.root + "/a/A/song.wav would be written to the same output as " + s.root +
          "/a/A/Song.wav" + not_told_apart + ": " + out + "/song.mp3"}},
        {"two folders of a walk",
         {"b/Rock/x.wav", "b/rock/x.flac", "b"},
         {"-o", out},
         {s.root + "/b/rock/x.flac would be written to the same output as " + s.root +
          "/b/Rock/x.wav" + not_told_apart + ": " + out + "/rock/x.mp3"}},
        {"a letter composed and decomposed",
         {"c/Caf\u00e9.wav", "c/Cafe\u0301.wav"},
         {"-o", out},
         {s.root + "/c/Cafe\u0301.wav would be written to the same output as " + s.root +
          "/c/Caf\u00e9.wav" + not_told_apart + ": " + out + "/Cafe\u0301.mp3"}},
        {"beside the sources, the extensions replaced",
         {"d/T.flac", "d/t.wav"},
         {"--names", "replace"},
         {s.root + "/d/t.wav would be written to the same output as " + s.root + "/d/T.flac" +
          not_told_apart + ": " + s.root + "/d/t.mp3"}},
        {"an output over a source of the run",
         {"e/X.flac", "e/x.mp3"},
         {"--names", "replace", "--include-mp3"},
         {s.root + "/e/X.flac would be written over the source " + s.root + "/e/x.mp3" +
              not_told_apart + ": " + s.root + "/e/X.mp3",
          s.root + "/e/x.mp3: the output would replace its source"}},
        {"beside sources in two folders that are there", {"f/Rock/x.wav", "f/rock/x.wav"}, {}, {}},
        {"names that are not UTF-8", {"g/\xC9.wav", "g/\xE9.wav"}, {"-o", out}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(out);
        std::vector<std::string> args = {"sornavi-batch"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const std::string& file : c.files) {
            // An entry without a dot is taken for a folder, so each file in a case needs a dot in
            // its path.
            if (file.find('.') == std::string::npos) {
                args.push_back(s.root + "/" + file);  // a folder made by the files before
                continue;
            }
            s.make(file);
            // When the last entry is a folder, the files are made but not named: the walk alone
            // must bring them in. Named directly, b/rock/x.flac would go to out/x.mp3 instead of
            // out/rock/x.mp3.
            if (c.files.back().find('.') != std::string::npos) args.push_back(s.root + "/" + file);
        }
        std::vector<const char*> argv;
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        const ParseOutcome parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(parsed.run) << parsed.err;
        const Plan plan = plan_run(*parsed.run);
        // The walk case also depends on Rock being found before rock, since the note is about the
        // later source.
        EXPECT_EQ(plan.notes, c.notes);
        EXPECT_EQ(plan.exit_code, c.notes.empty() ? 0 : kUsageExitCode);
        if (c.notes.empty()) {
            // No note is not enough: both sources must also have become jobs, with neither passed
            // over.
            EXPECT_EQ(plan.jobs.size(), 2u);
        }
    }
}

}  // namespace
}  // namespace sornavi
