#include "encoder/core/ahead_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "encoder/audio/fatal.h"
#include "encoder/core/run_worker.h"
#include "encoder/core/scheduling.h"
#include "encoder/core/worker_threads.h"

namespace sornavi {

namespace {

// Jobs started and not yet shown, per worker: enough to keep every worker
// busy behind a long job on display, few enough to bound the open outputs.
constexpr unsigned kHeldPerWorker = 4;

// Frames of the job on display a worker encodes before it wakes the driving
// thread (or the job's last one, sooner): the display then shows them one
// after another as before, and the thread that shows them is woken a few
// hundred times a second instead of after every frame.
constexpr std::size_t kFramesPerWake = 16;

std::atomic<unsigned> chosen_cores{0};

// One job as a worker encodes it. The fields after `index` and the file
// keys are fixed when it is made; the rest is shared with the worker and
// read or written under the pool's mutex.
struct AheadJob {
    enum class State { queued, opening, encoding, written, failed, ended };

    std::uint32_t index = 0;
    JobSpec spec;
    QString extension;  // the settings' extension its JobSpec was made with
    JobFileKeys files;
    bool regular_source = false;  // a plain file, not a pipe or device

    State state = State::queued;
    bool give_up = false;
    bool opened = false;  // its source and output are open, the range known
    int expected_at_start = 0;
    double seconds_per_frame = 0;
    // One report per frame pass, reserved for the frames expected at the
    // start, so recording them allocates nothing per frame.
    std::vector<FrameReport> reports;
    audio::Failure failure;
    std::unique_ptr<JobEncoder> encoder;  // the written output, until it is renamed
};

// The worker threads. Each takes the first queued job and encodes it to its
// flushed, temporary output; failures are held in the job.
//
// The driving thread is woken only for what it waits for: a job's change of
// state, or kFramesPerWake more reports of the job it shows (the last one of
// a job at once). Reports of jobs ahead wake nobody.
class Workers {
  public:
    Workers(unsigned count, std::optional<ThreadPriority> priority)
        : count_(count), priority_(priority) {}
    ~Workers() { stop(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts the threads, each at the run's priority before this returns,
    // so that they find the first jobs queued rather than waiting to be
    // woken one by one. Later calls do nothing.
    void start() {
        if (!threads_)
            threads_.emplace(
                count_, [this](unsigned) { work(); }, priority_);
    }

    std::mutex& mutex() { return mutex_; }
    // Waits on the driving thread for a change of a job's state (the lock is
    // on mutex()).
    template <class Done>
    void wait(std::unique_lock<std::mutex>& lock, Done done) {
        to_driver_.wait(lock, done);
    }
    // The same for at most `time`; whether done() holds.
    template <class Done>
    bool wait_for(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds time, Done done) {
        return to_driver_.wait_for(lock, time, done);
    }
    // Waits on the driving thread until the job has more than `shown`
    // reports or has failed; woken once kFramesPerWake are in beyond
    // `shown`, or the job's last, or sooner when a worker is free for the
    // next job. Under mutex().
    void wait_for_reports(std::unique_lock<std::mutex>& lock, const AheadJob& job,
                          std::size_t shown) {
        while (job.reports.size() <= shown && job.state != AheadJob::State::failed) {
            watched_ = &job;
            wake_at_ = shown + (freed_ ? 1 : kFramesPerWake);
            freed_ = false;
            to_driver_.wait(lock);
        }
        watched_ = nullptr;
    }

    // Jobs running or waiting for a worker. Under mutex().
    unsigned occupied() const { return busy_ + static_cast<unsigned>(queue_.size()); }
    unsigned count() const { return count_; }

    void queue(std::shared_ptr<AheadJob> job, bool first) {
        {
            std::lock_guard lock(mutex_);
            if (first)
                queue_.push_front(std::move(job));
            else
                queue_.push_back(std::move(job));
        }
        to_workers_.notify_one();
    }

    // The job stops after its current frame, its output removed. Under mutex().
    void give_up(AheadJob& job) {
        job.give_up = true;
        if (job.state == AheadJob::State::queued) {
            std::erase_if(queue_, [&](const auto& queued) { return queued.get() == &job; });
            job.state = AheadJob::State::ended;
        }
    }

    // Every thread ends after its current frame; the jobs they had are
    // given up. Later calls do nothing.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (quit_) return;
            quit_ = true;
            for (const auto& job : queue_) job->state = AheadJob::State::ended;
            queue_.clear();
        }
        to_workers_.notify_all();
        if (threads_) threads_->join();
    }

  private:
    void work() {
        const auto buffers = std::make_unique<RunBuffers>();
        for (;;) {
            std::shared_ptr<AheadJob> job;
            {
                std::unique_lock lock(mutex_);
                to_workers_.wait(lock, [this] { return quit_ || !queue_.empty(); });
                if (quit_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                job->state = AheadJob::State::opening;
                ++busy_;
            }
            encode(*job, *buffers);
            std::lock_guard lock(mutex_);
            --busy_;
            // The next frame of the job on display wakes the driver, which
            // then gives this worker the next job (fill).
            freed_ = true;
            wake_at_ = 0;
        }
    }

    // Whether the job is to stop; marks it ended then. Under mutex_.
    bool stopping(AheadJob& job) {
        if (!job.give_up && !quit_) return false;
        job.state = AheadJob::State::ended;
        return true;
    }

    void encode(AheadJob& job, RunBuffers& buffers) {
        auto encoder = std::make_unique<JobEncoder>(buffers);
        const audio::FatalHold hold;
        try {
            encoder->open(job.spec);
            std::vector<FrameReport> reports;
            reports.reserve(
                static_cast<std::size_t>(std::max(encoder->frames_expected_at_start(), 0)) + 2);
            {
                std::lock_guard lock(mutex_);
                if (stopping(job)) return encoder->abandon();
                job.expected_at_start = encoder->frames_expected_at_start();
                job.seconds_per_frame = encoder->seconds_per_frame();
                job.reports = std::move(reports);
                job.opened = true;
                job.state = AheadJob::State::encoding;
            }
            to_driver_.notify_all();
            for (;;) {
                const FrameReport report = encoder->encode_frame();
                bool wake = false;
                {
                    std::lock_guard lock(mutex_);
                    if (stopping(job)) return encoder->abandon();
                    job.reports.push_back(report);
                    if (watched_ == &job && (job.reports.size() >= wake_at_ || !report.more)) {
                        watched_ = nullptr;
                        wake = true;
                    }
                }
                if (wake) to_driver_.notify_all();
                if (!report.more) break;
            }
            encoder->finish_writing();
            {
                std::lock_guard lock(mutex_);
                if (stopping(job)) return encoder->abandon();
                job.encoder = std::move(encoder);
                job.state = AheadJob::State::written;
            }
        } catch (audio::Failure& failure) {
            encoder->abandon();
            std::lock_guard lock(mutex_);
            job.failure = std::move(failure);
            job.state = AheadJob::State::failed;
        }
        to_driver_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable to_workers_;
    std::condition_variable to_driver_;
    std::deque<std::shared_ptr<AheadJob>> queue_;
    unsigned busy_ = 0;
    bool quit_ = false;
    // The job whose reports the driving thread waits for, and how many wake it.
    const AheadJob* watched_ = nullptr;
    std::size_t wake_at_ = 0;
    // A worker ended a job since the driver last waited for reports.
    bool freed_ = false;
    const unsigned count_;
    const std::optional<ThreadPriority> priority_;
    std::optional<WorkerThreads> threads_;  // last: the threads run on the members above
};

class AheadRun {
  public:
    AheadRun(JobTable& jobs, std::uint32_t& current_job, const BatchSettings& settings,
             RunFace& face, unsigned cores)
        : jobs_(jobs),
          current_job_(current_job),
          settings_(settings),
          face_(face),
          workers_(cores, thread_priority_for_index(settings.priority_index)) {}

    RunOutcome run() {
        const RunOutcome outcome = run_turns(
            jobs_, current_job_, settings_, face_, [this] { return show_turn(); },
            // A failure on the driving thread (a rename, or a held failure
            // handed back): the process ends, so no worker may go on.
            [this] { stop_all(); });
        stop_all();
        return outcome;
    }

  private:
    using State = AheadJob::State;

    std::shared_ptr<AheadJob> make_job(std::uint32_t index) const {
        auto job = std::make_shared<AheadJob>();
        job->index = index;
        job->spec = job_spec(jobs_[index], settings_);
        job->extension = settings_.output_extension;
        job->files = JobFileKeys(job->spec.source_file, job->spec.output_file);
        struct stat source = {};
        job->regular_source =
            ::stat(job->spec.source_file.c_str(), &source) == 0 && S_ISREG(source.st_mode);
        return job;
    }

    // Whether the job would now be started with other settings.
    bool stale(const AheadJob& job) const {
        return encode_settings_for(jobs_[job.index], settings_) != job.spec.encode ||
               settings_.output_extension != job.extension;
    }

    // Whether the job shares a file with a job started and not yet shown.
    bool shares_a_file(const AheadJob& job) const {
        return std::any_of(in_flight_.begin(), in_flight_.end(), [&](const auto& earlier) {
            return job.files.shares_a_file_with(earlier->files);
        });
    }

    // Gives up the jobs from position `from` of in_flight_ on.
    void give_up_from(std::size_t from) {
        {
            std::lock_guard lock(workers_.mutex());
            for (std::size_t i = from; i < in_flight_.size(); ++i) workers_.give_up(*in_flight_[i]);
        }
        in_flight_.erase(in_flight_.begin() + static_cast<std::ptrdiff_t>(from), in_flight_.end());
        blocked_ = kNone;
    }

    // After every pumped event: jobs ahead whose settings changed start
    // again, and free workers take the next jobs.
    void refresh() {
        for (std::size_t i = 1; i < in_flight_.size(); ++i) {
            if (stale(*in_flight_[i])) {
                give_up_from(i);
                break;
            }
        }
        fill();
    }

    void fill() {
        const std::size_t cap = std::size_t{kHeldPerWorker} * workers_.count();
        for (;;) {
            const std::uint32_t next = current_job_ + static_cast<std::uint32_t>(in_flight_.size());
            if (next >= jobs_.job_count() || in_flight_.size() >= cap || next == blocked_) return;
            {
                std::lock_guard lock(workers_.mutex());
                if (workers_.occupied() >= workers_.count()) return;
                // Nothing after a failure held ahead: the run ends there
                // unless that job succeeds at its turn.
                if (std::any_of(in_flight_.begin(), in_flight_.end(),
                                [](const auto& job) { return job->state == State::failed; }))
                    return;
            }
            auto job = make_job(next);
            // A pipe or device is read only at its turn, as before: reading
            // it early could block a worker that a stop must wait for.
            if (next != current_job_ && (shares_a_file(*job) || !job->regular_source)) {
                blocked_ = next;  // tried again at the next turn
                return;
            }
            in_flight_.push_back(job);
            workers_.queue(std::move(job), false);
        }
    }

    // Stops every worker and removes every output not yet renamed.
    void stop_all() {
        {
            std::lock_guard lock(workers_.mutex());
            for (const auto& job : in_flight_) workers_.give_up(*job);
        }
        workers_.stop();
        in_flight_.clear();
    }

    // The failure of the job on display: the run ends with it (run_turns).
    [[noreturn]] void deliver(const audio::Failure& failure) {
        stop_all();
        throw failure;
    }

    // Shows the job at current_job_ from its start to its renamed output.
    // False: the face asked to stop.
    bool show_turn() {
        blocked_ = kNone;
        if (!in_flight_.empty()) {
            bool again;
            {
                std::lock_guard lock(workers_.mutex());
                again = in_flight_.front()->state == State::failed;
            }
            // A failure ahead is not taken as it stands: the job runs again
            // now, as the one-core run would run it at this moment.
            if (again || stale(*in_flight_.front())) give_up_from(0);
        }
        if (in_flight_.empty()) {
            auto job = make_job(current_job_);
            in_flight_.push_back(job);
            workers_.queue(std::move(job), true);
        }
        fill();
        workers_.start();
        const std::shared_ptr<AheadJob> job = in_flight_.front();
        std::unique_lock lock(workers_.mutex());
        // Its open may take long (a stalled mount, or every worker still busy
        // with a job ahead): the face is let through meanwhile.
        bool go_on = true;
        while (!workers_.wait_for(lock, kResponsiveInterval, [&] {
            return job->state != State::queued && job->state != State::opening;
        })) {
            lock.unlock();
            go_on = face_.keep_responsive() && go_on;
            lock.lock();
        }
        if (!job->opened) {  // failed before its output was open
            lock.unlock();
            deliver(job->failure);
        }
        if (!go_on) {
            lock.unlock();
            stop_all();
            return false;
        }
        const int expected = job->expected_at_start;
        const double seconds_per_frame = job->seconds_per_frame;
        lock.unlock();

        JobDisplay display(face_, job->spec);
        display.opened(seconds_per_frame, expected);
        for (std::size_t shown = 0;; ++shown) {
            lock.lock();
            workers_.wait_for_reports(lock, *job, shown);
            if (job->reports.size() <= shown) {
                lock.unlock();
                deliver(job->failure);
            }
            const FrameReport report = job->reports[shown];
            lock.unlock();
            if (!display.frame(report)) {
                stop_all();
                return false;
            }
            refresh();
            if (!report.more) break;
        }
        lock.lock();
        workers_.wait(lock,
                      [&] { return job->state == State::written || job->state == State::failed; });
        if (job->state == State::failed) {
            lock.unlock();
            deliver(job->failure);
        }
        lock.unlock();
        job->encoder->commit_output();
        job->encoder.reset();
        in_flight_.pop_front();
        return true;
    }

    static constexpr std::uint32_t kNone = ~std::uint32_t{0};

    JobTable& jobs_;
    std::uint32_t& current_job_;
    const BatchSettings& settings_;
    RunFace& face_;
    Workers workers_;
    // The jobs started and not yet shown: current_job_, current_job_ + 1, ...
    std::deque<std::shared_ptr<AheadJob>> in_flight_;
    std::uint32_t blocked_ = kNone;  // the next job, waiting for one it shares a file with
};

}  // namespace

unsigned run_cores() {
    const unsigned chosen = chosen_cores.load();
    return chosen ? chosen : usable_cores();
}

void set_run_cores(unsigned cores) {
    chosen_cores.store(cores);
}

RunOutcome run_jobs_ahead(JobTable& jobs, std::uint32_t& current_job, const BatchSettings& settings,
                          RunFace& face, WorkExecutor& executor, unsigned cores) {
    if (cores <= 1 || jobs.job_count() <= 1)
        return run_jobs(jobs, current_job, settings, face, executor);
    AheadRun run(jobs, current_job, settings, face, cores);
    return run.run();
}

}  // namespace sornavi
