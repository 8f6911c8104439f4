#include "encoder/core/parallel_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace sornavi {
namespace {

using namespace std::chrono_literals;

std::vector<JobFileKeys> independent_jobs(int count) {
    std::vector<JobFileKeys> jobs;
    for (int i = 0; i < count; ++i)
        jobs.push_back({"/nowhere/" + std::to_string(i) + ".wav",
                        "/nowhere/" + std::to_string(i) + ".wav.mp3"});
    return jobs;
}

// Records which jobs ran, in which order they started, and how many ran at once.
struct Recorder {
    std::mutex mutex;
    std::vector<std::size_t> started;
    std::vector<std::pair<std::size_t, std::size_t>> overlaps;  // (running, starting)
    std::vector<std::size_t> running;
    int most_at_once = 0;

    void begin(std::size_t job) {
        std::lock_guard lock(mutex);
        started.push_back(job);
        for (std::size_t other : running) overlaps.emplace_back(other, job);
        running.push_back(job);
        most_at_once = std::max(most_at_once, static_cast<int>(running.size()));
    }
    void end(std::size_t job) {
        std::lock_guard lock(mutex);
        std::erase(running, job);
    }
};

TEST(ParallelRun, EveryJobRunsOnceInTableOrderOnAtMostTheWorkers) {
    for (unsigned workers : {1u, 2u, 3u}) {
        ParallelRun run(independent_jobs(12), workers);
        Recorder recorder;
        std::atomic<int> idle_calls = 0;
        run.run(
            [&](unsigned, std::size_t job) {
                recorder.begin(job);
                // The first job waits (a while at most) for a second to start.
                for (int i = 0; job == 0 && workers > 1 && i < 1000; ++i) {
                    {
                        std::lock_guard lock(recorder.mutex);
                        if (recorder.started.size() > 1) break;
                    }
                    std::this_thread::sleep_for(1ms);
                }
                std::this_thread::sleep_for(2ms);
                recorder.end(job);
            },
            [&] { ++idle_calls; }, 1ms);
        ASSERT_EQ(recorder.started.size(), 12u);
        std::vector<std::size_t> each = recorder.started;
        std::sort(each.begin(), each.end());
        for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(each[i], i) << "every job exactly once";
        // Jobs are taken in table order, but a worker records its job a moment
        // after taking it, so another worker may record a later one first. A
        // job recorded at position p was taken after every earlier one, and at
        // most the other workers' jobs can still be unrecorded: it is p + workers - 1
        // at most (p itself with one worker).
        for (std::size_t p = 0; p < 12; ++p)
            EXPECT_LE(recorder.started[p], p + workers - 1)
                << "job " << recorder.started[p] << " started " << p << "th on " << workers;
        EXPECT_LE(recorder.most_at_once, static_cast<int>(workers));
        if (workers > 1) {
            EXPECT_GT(recorder.most_at_once, 1);  // they do run at once
        }
        EXPECT_EQ(run.jobs_done(), 12u);
        EXPECT_GT(idle_calls.load(), 0);
    }
}

TEST(ParallelRun, NoMoreWorkersThanJobs) {
    EXPECT_EQ(ParallelRun(independent_jobs(2), 8).worker_count(), 2u);
    EXPECT_EQ(ParallelRun(independent_jobs(5), 0).worker_count(), 1u);
}

// Jobs that share a file run one after the other, as in the window; the
// others still run at once.
TEST(ParallelRun, JobsSharingAFileNeverOverlap) {
    const std::string dir = ::testing::TempDir();
    const std::vector<JobFileKeys> jobs = {
        {dir + "a.wav", dir + "a.wav.mp3"},
        {dir + "a.wav.mp3", dir + "a.wav.mp3.mp3"},  // reads job 0's output
        {dir + "b.wav", dir + "b.wav.mp3"},
        {dir + "./b.wav", dir + "b.wav.mp3"},  // the same output, spelt differently
        {dir + "c.wav", dir + "c.wav.mp3"},
        {dir + "c.wav.mp3", dir + "c.wav.mp3"},  // writes job 4's output, which it also reads
        {dir + "d.wav", dir + "d.wav.mp3"},
        {dir + "e.wav", dir + "d.wav"},  // truncates job 6's source
    };
    const std::vector<std::pair<std::size_t, std::size_t>> forbidden = {
        {0, 1}, {2, 3}, {4, 5}, {6, 7}};
    ParallelRun run(jobs, 2);
    Recorder recorder;
    run.run([&](unsigned, std::size_t job) {
        recorder.begin(job);
        std::this_thread::sleep_for(5ms);
        recorder.end(job);
    });
    EXPECT_EQ(recorder.started.size(), jobs.size());
    for (const auto& overlap : recorder.overlaps)
        for (const auto& pair : forbidden)
            EXPECT_NE(overlap, pair) << "job " << pair.second << " ran beside job " << pair.first;
    EXPECT_LE(recorder.most_at_once, 2);
}

// A fatal problem on one worker: the others give their jobs up at their next
// frame, no further job starts, cleanup runs once after they have parked,
// and only then does the process end.
TEST(ParallelRunDeathTest, StopForExitGivesUpTheOtherJobsBeforeCleaningUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ParallelRun run(independent_jobs(6), 3);
            std::atomic<int> given_up = 0;
            std::atomic<int> started = 0;
            run.run([&](unsigned, std::size_t job) {
                ++started;
                if (job == 2) {
                    while (started < 3) std::this_thread::sleep_for(1ms);
                    std::this_thread::sleep_for(10ms);
                    const bool first = run.stop_for_exit([&] {
                        std::fprintf(stderr, "cleanup after %d given up, %d started\n",
                                     given_up.load(), started.load());
                    });
                    // The failing thread never returns to the run.
                    std::fprintf(stderr, "first=%d\n", first);
                    std::exit(3);
                }
                while (run.keep_going()) std::this_thread::sleep_for(1ms);
                ++given_up;
            });
            std::exit(0);  // not reached: the run never ends by itself
        },
        ::testing::ExitedWithCode(3), "cleanup after 2 given up, 3 started\nfirst=1\n");
}

// A second stopper (a signal while a failure is being handled) waits until
// the first has cleaned up, so the process cannot end before that.
TEST(ParallelRunDeathTest, ASecondStopWaitsForTheFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ParallelRun run(independent_jobs(2), 2);
            std::atomic<bool> cleaned = false;
            std::thread second;
            run.run([&](unsigned, std::size_t job) {
                if (job == 0) {
                    second = std::thread([&] {
                        std::this_thread::sleep_for(20ms);
                        const bool first = run.stop_for_exit([] { std::abort(); });
                        std::fprintf(stderr, "second first=%d cleaned=%d\n", first, cleaned.load());
                        std::exit(4);
                    });
                    run.stop_for_exit([&] {
                        std::this_thread::sleep_for(100ms);
                        cleaned = true;
                    });
                    for (;;) std::this_thread::sleep_for(1s);
                }
                while (run.keep_going()) std::this_thread::sleep_for(1ms);
            });
        },
        ::testing::ExitedWithCode(4), "second first=0 cleaned=1");
}

}  // namespace
}  // namespace sornavi
