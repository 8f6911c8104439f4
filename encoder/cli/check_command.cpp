/*
 * Plans the run the command line describes, then, instead of encoding, decodes each planned output
 * and compares it with a fresh reading of its source. The plan is settled before the workers start
 * and they only read it. Each worker reports its own problem and hands a code to a shared tally,
 * from which the closing line and the exit code are taken after the parallel run.
 */
#include "encoder/cli/check_command.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/audio/fatal.h"
#include "encoder/audio/output_verifier.h"
#include "encoder/audio/sound_reader.h"
#include "encoder/audio/source_formats.h"
#include "encoder/cli/library_rules.h"
#include "encoder/cli/run_plan.h"
#include "encoder/cli/terminal_text.h"
#include "encoder/core/parallel_run.h"
#include "encoder/core/scheduling.h"
#include "encoder/core/source_walk.h"

namespace sornavi {

namespace {

constexpr char kProgram[] = "sornavi-batch";

// Each failure's lines together, whichever worker writes them.
std::mutex lines;

void say(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

// The source read as the encoder would be given it, into its profile.
audio::SoundProfile source_profile(const JobSpec& spec) {
    audio::SoundReader reader;
    // A walked file is opened as the kind its name says; one given by itself passes an empty kind.
    reader.open(spec.source_file,
                spec.walked ? audio::source_kind_named(spec.source_file) : std::string_view());
    audio::SoundProfile profile(reader.channels(), reader.sample_rate());
    std::array<std::int16_t, audio::MAX_FRAME_SAMPLES> left{}, right{};
    for (;;) {
        const int n = reader.read_frame(audio::MAX_FRAME_SAMPLES, left, right);
        if (n == 0) break;
        profile.add(left.data(), right.data(), n);
    }
    reader.close();
    profile.finish();
    return profile;
}

}  // namespace

int run_check_command(const CommandLine& given) {
    // Writing to a closed pipe then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The outputs those would leave alone are the very ones to check.
    CommandLine command = given;
    command.skip_existing = false;
    command.update = false;
    const Plan plan = plan_run(command);
    for (const std::string& note : plan.notes) say(note);
    // A refused command line stops here even with -k; other planning failures go on with -k and
    // are added to the totals below.
    if (plan.exit_code == kUsageExitCode || (plan.failed && !command.keep_going))
        return plan.exit_code;

    // One entry per planned job, in the same order: the index a worker gets is used on plan.jobs.
    std::vector<JobFileKeys> files;
    for (const PlannedJob& job : plan.jobs)
        files.emplace_back(job.spec.source_file, job.spec.output_file);
    ParallelRun run(std::move(files), command.jobs ? command.jobs : usable_cores());

    std::atomic<std::size_t> checked{0}, failed{0};
    std::atomic<int> worst{plan.exit_code};
    std::atomic<bool> stopped{false};
    const auto count_failure = [&](int code) {
        failed.fetch_add(1);
        // Keeps the highest code. A failed exchange reloads now, so if 2 lands first, a worker
        // bringing 1 finds 2 < 1 false and leaves it.
        for (int now = worst.load(); now < code;)
            if (worst.compare_exchange_weak(now, code)) break;
        if (!command.keep_going) stopped = true;
    };
    run.run([&](unsigned, std::size_t index) {
        // Only jobs not yet begun are dropped, uncounted; those under way finish and may still
        // report failures.
        if (stopped) return;
        const JobSpec& spec = plan.jobs[index].spec;
        const std::string shown = printable_name(spec.output_file);
        checked.fetch_add(1);
        if (!finished_output(spec.output_file)) {
            say(shown + ": missing");
            count_failure(1);
            return;
        }
        // A source the reader cannot take fails its check; the others go on.
        try {
            const audio::FatalHold hold;
            const audio::SoundProfile source = source_profile(spec);
            audio::OutputExpectation expected;
            expected.source = &source;
            expected.gapless = spec.encode.writes_info_tag();
            const std::string failure = audio::verify_mp3(spec.output_file, expected);
            if (!failure.empty()) {
                say(shown + ": " + failure);
                count_failure(1);
            }
        } catch (const audio::Failure& failure) {
            const std::lock_guard lock(lines);
            std::fputs(failure.text.c_str(), stderr);
            say(printable_name(spec.source_file) + ": not checked");
            count_failure(failure.exit_code);
        }
    });
    // Planning failures were never checked: 5 jobs with 1 failure, plus 2 from the plan, give "5
    // checked, 3 failed".
    say(audio::grouped_number(checked.load()) + " checked, " +
        audio::grouped_number(failed.load() + plan.failed) + " failed");
    if (failed.load() + plan.failed == 0) return 0;
    return worst.load() > 0 ? worst.load() : 1;
}

}  // namespace sornavi
