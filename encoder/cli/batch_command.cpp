#include "encoder/cli/batch_command.h"

#include <pthread.h>
#include <sched.h>

#include <QFile>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "encoder/audio/fatal.h"
#include "encoder/cli/parallel_run.h"
#include "encoder/cli/terminal_progress.h"
#include "encoder/core/batch_run.h"
#include "encoder/core/job_table.h"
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
    bool pump_one_event() override { return run_.keep_going(); }

  private:
    ParallelRun& run_;
    ParallelRun::WorkerState& state_;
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

}  // namespace

unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

int run_batch_command(const CommandLine& command) {
    // The jobs as the window adds them: any path, its size, the default bit rate.
    std::vector<JobSpec> specs;
    std::vector<ParallelRun::JobFiles> files;
    std::vector<std::string> names;
    for (const QString& path : command.files) {
        Job job;
        job.source_path = path;
        job.source_size = source_file_size(path);
        job.bit_rate = command.settings.default_bit_rate;
        specs.push_back(job_spec(job, command.settings));
        files.push_back({QFile::encodeName(specs.back().source_path).toStdString(),
                         QFile::encodeName(specs.back().output_path).toStdString()});
        names.push_back(files.back().source);
    }

    ParallelRun run(std::move(files), command.jobs ? command.jobs : usable_cores());
    std::optional<TerminalProgress> progress;
    if (!command.quiet && TerminalProgress::wanted_on_stderr()) progress.emplace(run, names);

    // Whatever ends the process early: the display goes, the other jobs are
    // given up (they delete their own partial outputs), and what is left
    // unfinished (the failed job's output) is deleted.
    const auto stop = [&] {
        if (progress) progress->abandon();
        run.stop_for_exit(&OutputFile::discard_unfinished);
    };
    audio::set_fatal_hook([&stop](int, std::string_view text) {
        // The window's line stays as it is; a terminal also learns which
        // file and why.
        if (text == std::string(kErrorWritingMp3) + "\n") {
            const OutputFailure failure = last_output_failure();
            if (!failure.path.empty())
                std::fprintf(stderr, "sornavi-batch: %s: %s\n",
                             printable_name(failure.path).c_str(), failure.reason.c_str());
        }
        stop();
    });
    SignalStop signal_stop(stop);

    std::vector<std::unique_ptr<RunBuffers>> buffers;
    for (unsigned w = 0; w < run.worker_count(); ++w)
        buffers.push_back(std::make_unique<RunBuffers>());

    if (progress) progress->begin();
    run.run(
        [&](unsigned worker, std::size_t job) {
            WorkerFace face(run, worker);
            InlineExecutor executor;
            encode_job(specs[job], *buffers[worker], face, executor);
        },
        [&] {
            if (progress) progress->redraw();
        });
    if (progress) progress->end();
    audio::set_fatal_hook({});
    return 0;
}

}  // namespace sornavi
