#include "encoder/cli/run_plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "testsupport/temp_env.h"

namespace sornavi {
namespace {

// A folder of empty "sources" (the plan reads no sound) named as bytes.
struct Sources {
    QTemporaryDir dir;
    std::string root = QFile::encodeName(dir.path()).toStdString();
    std::string make(const std::string& relative) {
        const std::string path = root + "/" + relative;
        testsupport::write_file(QFile::decodeName(path.c_str()), "RIFF");
        return path;
    }
};

std::vector<std::string> outputs_of(const Plan& plan) {
    std::vector<std::string> outputs;
    for (const PlannedJob& job : plan.jobs) outputs.push_back(job.spec.output_file);
    return outputs;
}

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
    const std::string out = s.root + "/out";
    const Case cases[] = {
        {"beside each source", {}, {a + ".mp3", b + ".mp3", c + ".mp3"}, false},
        {"mirrored below -o",
         {"-o", out},
         {out + "/a.wav.mp3", out + "/b.flac.mp3", out + "/sub/c.wav.mp3"},
         true},
        {"the extension as it stands", {"-e", "mp3"}, {a + "mp3", b + "mp3", c + "mp3"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"sornavi-batch", "-b", "192", "--tags"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(a);
        args.push_back(s.root + "/album");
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

TEST(RunPlan, ASourceNamedTwiceIsOneJobAndTwoForOneOutputAreRefused) {
    Sources s;
    const std::string a = s.make("a.wav"), x = s.make("one/x.wav"), y = s.make("two/x.wav");
    ASSERT_EQ(::symlink(a.c_str(), (s.root + "/link.wav").c_str()), 0);
    CommandLine command;
    command.files = {a, s.root + "/./a.wav", s.root + "/link.wav"};
    EXPECT_EQ(outputs_of(plan_run(command)), std::vector<std::string>{a + ".mp3"});

    command.files = {x, y};
    command.output_dir = s.root + "/out";
    const Plan refused = plan_run(command);
    EXPECT_EQ(refused.exit_code, kUsageExitCode);
    EXPECT_EQ(refused.notes,
              std::vector<std::string>{y + " would be written to the same output as " + x + ": " +
                                       s.root + "/out/x.wav.mp3"});
}

TEST(RunPlan, SkipExistingLeavesOutAWrittenOutput) {
    Sources s;
    const std::string a = s.make("a.wav"), b = s.make("b.wav");
    s.make("a.wav.mp3");
    CommandLine command;
    command.files = {a, b};
    command.skip_existing = true;
    const Plan plan = plan_run(command);
    EXPECT_EQ(outputs_of(plan), std::vector<std::string>{b + ".mp3"});
    EXPECT_EQ(plan.skipped, 1u);
}

}  // namespace
}  // namespace sornavi
