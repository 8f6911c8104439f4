#include "encoder/cli/batch_command.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "encoder/audio/fatal.h"
#include "encoder/cli/parallel_run.h"
#include "encoder/cli/terminal_progress.h"
#include "encoder/core/batch_run.h"
#include "encoder/core/job_table.h"
#include "encoder/core/source_walk.h"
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
            const std::string escaped = printable_text(std::string_view(data, size));
            std::string_view text = escaped;
            while (!text.empty()) {
                const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) break;
                text.remove_prefix(static_cast<std::size_t>(written));
            }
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

}  // namespace

unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

namespace {

constexpr char kProgram[] = "sornavi-batch";

// One source of the run, its names as bytes from argv or the folder walk.
struct Source {
    std::string path;
    std::string output;
    bool make_folders = false;  // the output's folder may still be missing (-o)
    bool walked = false;        // found by a folder walk, for its name
};

// What is left of a command line once the folders are walked, a file named
// twice is taken once, and the outputs are checked.
struct Plan {
    std::vector<Source> sources;
    std::size_t skipped = 0;
    std::size_t skipped_mp3 = 0;  // of skipped: MP3 files the folder walks left out
    std::size_t failed = 0;       // folders that could not be read
    int exit_code = 0;            // the worst so far; kUsageExitCode: nothing may be encoded
};

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string base_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file itself: device and inode while it exists, else the path with
// links, "." and ".." resolved as far as they exist.
std::string identity(const std::string& path) {
    struct stat st = {};
    if (::stat(path.c_str(), &st) == 0)
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return "path " + file_key(path);
}

// An output by its folder (resolved) and its own name: a link in its place
// is replaced by the output, not written through, so it is not followed.
std::string output_key(const std::string& path) {
    const std::string name = base_name(path);
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return join(file_key(folder), name);
}

void say(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

Plan plan_run(const CommandLine& command) {
    Plan plan;
    const std::string extension =
        QFile::encodeName(command.settings.output_extension).toStdString();
    const auto output_for = [&](const std::string& path, const std::string& relative) {
        return (command.output_dir ? join(*command.output_dir, relative) : path) + extension;
    };
    std::vector<Source> named;
    for (const std::string& argument : command.files) {
        struct stat st = {};
        if (::stat(argument.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // A file is taken whatever its name; one that is missing fails
            // when its job starts, as in the window.
            named.push_back({argument, output_for(argument, base_name(argument)),
                             command.output_dir.has_value()});
            continue;
        }
        const WalkResult walk = walk_sources(argument, extension, command.include_mp3);
        plan.skipped += walk.skipped_mp3;
        plan.skipped_mp3 += walk.skipped_mp3;
        for (const std::string& unreadable : walk.unreadable) {
            say("cannot read folder " + printable_name(unreadable));
            ++plan.failed;
            plan.exit_code = std::max(plan.exit_code, 1);
        }
        for (const FoundSource& found : walk.files)
            named.push_back({found.path, output_for(found.path, found.relative),
                             command.output_dir.has_value(), true});
    }

    // A source named twice ("a.wav", "./a.wav", a link to it) is encoded once.
    std::set<std::string> seen_sources;
    std::map<std::string, std::string> outputs;  // identity -> the source that writes it
    for (Source& source : named) {
        if (!seen_sources.insert(identity(source.path)).second) continue;
        const std::string output = output_key(source.output);
        const auto [where, fresh] = outputs.emplace(output, source.path);
        if (!fresh) {
            say(printable_name(source.path) + " would be written to the same output as " +
                printable_name(where->second) + ": " + printable_name(source.output));
            plan.exit_code = kUsageExitCode;
            continue;
        }
        struct stat st = {};
        if (command.skip_existing && ::lstat(source.output.c_str(), &st) == 0) {
            ++plan.skipped;
            continue;
        }
        plan.sources.push_back(std::move(source));
    }
    return plan;
}

std::uint64_t size_of(const std::string& path) {
    struct stat st = {};
    // As the window records it: only a regular file has a size.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0;
}

// A failure that -k takes back: the job is given up, the run goes on.
struct JobFailed {
    int exit_code;
};

}  // namespace

int run_batch_command(const CommandLine& command) {
    PrintableStderr printable_stderr;
    Plan plan = plan_run(command);
    if (plan.exit_code == kUsageExitCode || (plan.failed && !command.keep_going))
        return plan.exit_code;

    // The jobs as the window adds them: any path, its size, the default bit rate.
    std::vector<JobSpec> specs;
    std::vector<ParallelRun::JobFiles> files;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    for (const Source& source : plan.sources) {
        Job job;
        job.bit_rate = command.settings.default_bit_rate;
        JobSpec spec;
        spec.source_path = QFile::decodeName(source.path.c_str());
        spec.output_path = QFile::decodeName(source.output.c_str());
        spec.source_file = source.path;
        spec.output_file = source.output;
        spec.source_size = size_of(source.path);
        spec.encode = encode_settings_for(job, command.settings);
        spec.copy_tags = command.tags;
        spec.walked = source.walked;
        specs.push_back(spec);
        files.push_back({source.path, source.output});
        names.push_back(source.path);
        sizes.push_back(spec.source_size);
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
    audio::set_fatal_hook([&](int code, std::string_view text) {
        // The window's line stays as it is; a terminal also learns which
        // file and why.
        if (text == std::string(kErrorWritingMp3) + "\n") {
            const OutputFailure failure = last_output_failure();
            if (!failure.path.empty()) say(printable_name(failure.path) + ": " + failure.reason);
        }
        const int worker = ParallelRun::current_worker();
        if (command.keep_going && worker >= 0 && run.keep_going()) {
            const int job = run.worker_state(static_cast<unsigned>(worker)).job.load();
            if (job >= 0)
                say(printable_name(names[static_cast<std::size_t>(job)]) + ": not encoded");
            throw JobFailed{code};
        }
        stop();
    });
    SignalStop signal_stop(stop);

    std::vector<std::unique_ptr<RunBuffers>> buffers;
    for (unsigned w = 0; w < run.worker_count(); ++w)
        buffers.push_back(std::make_unique<RunBuffers>());

    std::atomic<std::size_t> failed{0};
    std::atomic<int> worst{plan.exit_code};
    if (progress) progress->begin();
    run.run(
        [&](unsigned worker, std::size_t job) {
            WorkerFace face(run, worker);
            InlineExecutor executor;
            if (plan.sources[job].make_folders) {
                // A folder that cannot be made shows as the output's failure.
                std::error_code ignored;
                std::filesystem::create_directories(
                    std::filesystem::path(specs[job].output_file).parent_path(), ignored);
            }
            try {
                encode_job(specs[job], *buffers[worker], face, executor);
                if (progress) progress->job_finished(job, face.audio_seconds());
            } catch (const JobFailed& failure) {
                failed.fetch_add(1);
                for (int now = worst.load(); now < failure.exit_code;)
                    if (worst.compare_exchange_weak(now, failure.exit_code)) break;
                if (progress) progress->job_finished(job, 0);
            }
        },
        [&] {
            if (progress) progress->redraw();
        });
    if (progress) progress->end();
    audio::set_fatal_hook({});
    // A run that left files out says so, and how many.
    if (command.keep_going || command.skip_existing || plan.skipped_mp3 > 0) {
        const std::size_t failures = failed.load() + plan.failed;
        std::fprintf(stderr, "%s: %zu encoded, %zu skipped, %zu failed\n", kProgram,
                     plan.sources.size() - failed.load(), plan.skipped, failures);
    }
    return worst.load();
}

}  // namespace sornavi
