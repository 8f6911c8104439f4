#include "encoder/cli/batch_command.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "encoder/audio/fatal.h"
#include "encoder/cli/check_command.h"
#include "encoder/cli/library_rules.h"
#include "encoder/cli/run_plan.h"
#include "encoder/cli/terminal_progress.h"
#include "encoder/cli/terminal_text.h"
#include "encoder/core/album_gain.h"
#include "encoder/core/batch_run.h"
#include "encoder/core/parallel_run.h"
#include "encoder/core/scheduling.h"
#include "encoder/core/texts.h"

namespace sornavi {

namespace {

// One worker's face: the progress goes to the display's counters, and
// "pumping" is where the worker learns that the run is stopping. The window's
// texts (status line, title) have no place on a terminal line of their own.
class WorkerFace final : public JobFace {
  public:
    WorkerFace(ParallelRun& run, unsigned worker) : run_(run), state_(run.worker_state(worker)) {}

    void set_status_line(const QString&) override {}
    void set_progress_range(int maximum) override {
        state_.range.store(maximum, std::memory_order_relaxed);
    }
    void set_progress_position(int position) override {
        state_.position.store(position, std::memory_order_relaxed);
    }
    void set_title(const QString&) override {}
    void set_seconds_per_frame(double seconds) override {
        seconds_per_frame_ = seconds;
        state_.seconds_per_frame.store(seconds, std::memory_order_relaxed);
    }
    bool pump_one_event() override { return run_.keep_going(); }

    // The audio encoded so far.
    double audio_seconds() const {
        return state_.position.load(std::memory_order_relaxed) * seconds_per_frame_;
    }

  private:
    ParallelRun& run_;
    ParallelRun::WorkerState& state_;
    double seconds_per_frame_ = 0;
};

// Turns SIGINT, SIGTERM and SIGHUP into an orderly stop while it lives: the
// signals are blocked in every thread and taken by one thread of its own,
// which stops the run (outside any signal handler) and then lets the signal
// end the process as it would have.
class SignalStop {
  public:
    explicit SignalStop(std::function<void()> stop) : stop_(std::move(stop)) {
        sigemptyset(&set_);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, kWake}) sigaddset(&set_, sig);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        thread_ = std::thread([this] { wait(); });
    }
    ~SignalStop() {
        quitting_ = true;
        pthread_kill(thread_.native_handle(), kWake);
        thread_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

  private:
    static constexpr int kWake = SIGUSR2;

    void wait() {
        for (;;) {
            int sig = 0;
            if (sigwait(&set_, &sig) != 0) continue;
            if (sig == kWake) {
                if (quitting_) return;
                continue;
            }
            stop_();
            std::signal(sig, SIG_DFL);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, sig);
            pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
            std::raise(sig);
            return;
        }
    }

    std::function<void()> stop_;
    sigset_t set_{}, previous_{};
    std::atomic<bool> quitting_{false};
    std::thread thread_;
};

// While it lives, standard error shows names that are not UTF-8 (which the
// reader's lines quote as they are) as \xNN, which any terminal can show.
class PrintableStderr {
  public:
    PrintableStderr() {
        cookie_io_functions_t functions{};
        functions.write = [](void*, const char* data, std::size_t size) -> ssize_t {
            write_to_stderr(printable_text(std::string_view(data, size)));
            return static_cast<ssize_t>(size);
        };
        filtered_ = ::fopencookie(nullptr, "w", functions);
        if (!filtered_) return;
        std::setvbuf(filtered_, nullptr, _IONBF, 0);
        std::fflush(stderr);
        original_ = stderr;
        stderr = filtered_;
    }
    ~PrintableStderr() {
        if (!filtered_) return;
        stderr = original_;
        std::fclose(filtered_);
    }
    PrintableStderr(const PrintableStderr&) = delete;
    PrintableStderr& operator=(const PrintableStderr&) = delete;

  private:
    std::FILE* filtered_ = nullptr;
    std::FILE* original_ = nullptr;
};

constexpr char kProgram[] = "sornavi-batch";

void say(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

// A library run opens a file or two per worker, and what the libraries
// open besides; the soft limit is raised to the hard one, as other batch
// tools do, so a low default never ends a run halfway.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// After a failure's line, which stays the window's: which file and why.
void say_reason(const audio::Failure& failure) {
    if (!failure.file.empty() && !failure.reason.empty())
        say(printable_name(failure.file) + ": " + failure.reason);
}

}  // namespace

int run_batch_command(const CommandLine& command) {
    if (command.check) return run_check_command(command);
    // A reader of our standard error that goes away (2>&1 | head) must not
    // end the run halfway: the lines are lost, the outputs are not.
    std::signal(SIGPIPE, SIG_IGN);
    PrintableStderr printable_stderr;
    const Plan plan = plan_run(command);
    for (const std::string& note : plan.notes) say(note);
    if (plan.exit_code == kUsageExitCode || (plan.failed && !command.keep_going))
        return plan.exit_code;
    if (command.verbose)
        for (const auto& [name, reason] : plan.skipped)
            say(printable_name(name) + ": skipped, " + skip_reason_text(reason));

    std::vector<JobFileKeys> files;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    for (const PlannedJob& job : plan.jobs) {
        files.emplace_back(job.spec.source_file, job.spec.output_file);
        names.push_back(job.spec.source_file);
        sizes.push_back(job.spec.source_size);
    }

    ParallelRun run(std::move(files), command.jobs ? command.jobs : usable_cores());
    std::optional<TerminalProgress> progress;
    if (!command.quiet && TerminalProgress::wanted_on_stderr()) progress.emplace(run, names, sizes);

    // Whatever ends the process early: the display goes, the other jobs are
    // given up (they delete their own partial outputs), and what is left
    // unfinished (the failed job's output) is deleted.
    const auto stop = [&] {
        if (progress) progress->abandon();
        run.stop_for_exit(&OutputFile::discard_unfinished);
    };
    std::mutex lines;  // one failure's lines together
    std::atomic<std::size_t> failed{0};
    std::atomic<int> worst{plan.exit_code};
    // A job's failure (or one of its album's tracks, failed when the album
    // was completed): with -k it is counted and the run goes on; else, or
    // once the run is stopping anyway, the run ends with it.
    const auto job_failed = [&](const std::string& source, const audio::Failure& failure) {
        if (!command.keep_going || !run.keep_going()) {
            audio::end_process(failure, [&] {
                say_reason(failure);
                stop();
            });
        }
        {
            std::lock_guard lock(lines);
            std::fputs(failure.text.c_str(), stderr);
            say_reason(failure);
            say(printable_name(source) + ": not encoded");
        }
        failed.fetch_add(1);
        for (int now = worst.load(); now < failure.exit_code;)
            if (worst.compare_exchange_weak(now, failure.exit_code)) break;
    };
    SignalStop signal_stop(stop);

    std::vector<std::unique_ptr<RunBuffers>> buffers;
    for (unsigned w = 0; w < run.worker_count(); ++w)
        buffers.push_back(std::make_unique<RunBuffers>());

    if (progress) progress->begin();
    run.run(
        [&](unsigned worker, std::size_t job) {
            WorkerFace face(run, worker);
            InlineExecutor executor;
            const PlannedJob& planned = plan.jobs[job];
            std::error_code folder_error;
            if (planned.make_folders) {
                std::filesystem::create_directories(
                    std::filesystem::path(planned.spec.output_file).parent_path(), folder_error);
            }
            try {
                const audio::FatalHold hold;
                encode_job(planned.spec, *buffers[worker], face, executor);
                if (progress) progress->job_finished(job, face.audio_seconds());
            } catch (audio::Failure& failure) {
                // A folder that could not be made shows as the output's
                // failure, with the folder's reason.
                if (folder_error && failure.file == planned.spec.output_file)
                    failure.reason = folder_error.message();
                job_failed(planned.spec.source_file, failure);
                if (progress) progress->job_finished(job, 0);
            }
            if (planned.spec.album)
                for (const AlbumFailure& track : planned.spec.album->take_failures())
                    job_failed(track.source, track.failure);
        },
        [&] {
            if (progress) progress->redraw();
        });
    if (progress) progress->end();
    // What a walk left out is said, whatever the options.
    const bool walk_left_out =
        std::any_of(plan.skipped.begin(), plan.skipped.end(), [](const auto& skipped) {
            return skipped.second == SkipReason::mp3_left_out ||
                   skipped.second == SkipReason::not_a_file;
        });
    if (command.keep_going || command.skip_existing || command.update || command.shard_count ||
        walk_left_out || command.settings.verify) {
        RunCounts counts;
        counts.encoded = plan.jobs.size() - failed.load();
        // A file whose output failed its verification counts as failed.
        if (command.settings.verify) counts.verified = counts.encoded;
        counts.failed = failed.load() + plan.failed;
        for (const auto& skipped : plan.skipped)
            ++counts.skipped[static_cast<std::size_t>(skipped.second)];
        say(counts.line());
    }
    return worst.load();
}

int batch_main(int argc, char** argv) {
    raise_open_file_limit();
    const ParseOutcome outcome = parse_command_line(argc, argv);
    if (!outcome.run) {
        std::fputs(outcome.out.c_str(), stdout);
        std::fputs(outcome.err.c_str(), stderr);
        return outcome.exit_code;
    }
    return run_batch_command(*outcome.run);
}

}  // namespace sornavi
