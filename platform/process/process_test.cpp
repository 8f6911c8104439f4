#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/process/cpus.h"
#include "platform/process/exec.h"
#include "platform/process/thread_priority.h"
#include "testsupport/cpu_affinity.h"

using namespace platform::process;

namespace {

// The scheduling a fresh thread reports after being set to priority (a fresh
// thread each time: an unprivileged thread cannot climb back up), and
// whether setting it was accepted.
struct Outcome {
    bool accepted = false;
    ThreadScheduling seen;
};

// A thread that waits, doing nothing, until the object goes; id is its
// thread id, for the priority calls.
class ParkedThread {
  public:
    ParkedThread()
        : thread_([this] {
              tid_.set_value(current_thread_id());
              done_.get_future().wait();
          }),
          id(tid_.get_future().get()) {}
    ~ParkedThread() {
        done_.set_value();
        thread_.join();
    }

  private:
    std::promise<pid_t> tid_;
    std::promise<void> done_;
    std::thread thread_;

  public:
    const pid_t id;
};

Outcome on_fresh_thread(ThreadPriority priority) {
    const ParkedThread thread;
    Outcome o;
    o.accepted = set_thread_priority(thread.id, priority);
    o.seen = thread_scheduling(thread.id);
    return o;
}

}  // namespace

TEST(ThreadPriority, EachPriorityLandsOnItsStepFromTheStartingNiceValue) {
    const int normal = normal_nice();
    const auto at = [&](int step) { return std::clamp(normal + step, -20, 19); };
    struct Case {
        ThreadPriority priority;
        int policy;
        int step;
        bool is_raise;
    };
    for (const Case& c : {Case{ThreadPriority::idle, SCHED_IDLE, 39, false},
                          Case{ThreadPriority::lowest, SCHED_OTHER, 10, false},
                          Case{ThreadPriority::below_normal, SCHED_OTHER, 5, false},
                          Case{ThreadPriority::normal, SCHED_OTHER, 0, false},
                          Case{ThreadPriority::above_normal, SCHED_OTHER, -5, true},
                          Case{ThreadPriority::highest, SCHED_OTHER, -10, true}}) {
        const Outcome o = on_fresh_thread(c.priority);
        const int index = static_cast<int>(c.priority);
        EXPECT_EQ(o.seen.policy, c.policy) << "priority " << index;
        if (!c.is_raise) {
            EXPECT_TRUE(o.accepted) << "priority " << index;
            EXPECT_EQ(o.seen.nice, at(c.step)) << "priority " << index;
        } else {
            // A raise needs a privilege the tests may lack; refused, the
            // thread stays at normal.
            EXPECT_EQ(o.seen.nice, o.accepted ? at(c.step) : normal) << "priority " << index;
        }
    }
}

TEST(ThreadPriority, LeavingIdleRestoresTheOrdinaryPolicy) {
    const ParkedThread thread;
    ASSERT_TRUE(set_thread_priority(thread.id, ThreadPriority::idle));
    EXPECT_EQ(thread_scheduling(thread.id).policy, SCHED_IDLE);
    set_thread_priority(thread.id, ThreadPriority::lowest);
    EXPECT_EQ(thread_scheduling(thread.id).policy, SCHED_OTHER);
}

// The count follows the thread's affinity mask, not the machine's processors.
TEST(AllowedCpus, FollowTheAffinityMask) {
    cpu_set_t mask;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
    const auto all = static_cast<unsigned>(CPU_COUNT(&mask));
    EXPECT_EQ(allowed_cpu_count(), all);
    for (unsigned cpus : {1u, 2u}) {
        if (cpus > all) continue;
        EXPECT_EQ(testsupport::on_cpus(cpus, [] { return allowed_cpu_count(); }), cpus);
    }
    // The calling thread keeps its own mask.
    EXPECT_EQ(allowed_cpu_count(), all);
}

TEST(ReplaceProcessDeathTest, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
    // The program prints each argument it got between bars; characters a
    // shell would act on (a ;, a substitution, a glob, blanks) must arrive
    // as written.
    EXPECT_EXIT(
        {
            replace_process(
                {"sh", "-c", "printf '%s|' \"$@\" >&2", "sh", "a b;echo x", "$(echo y)", "*", " "});
            std::exit(7);
        },
        testing::ExitedWithCode(0), "^a b;echo x\\|\\$\\(echo y\\)\\|\\*\\| \\|$");
}

TEST(ReplaceProcessDeathTest, ReturnsWhenNothingCanBeStarted) {
    for (const QStringList& command : {QStringList{}, QStringList{"sornavi-no-such-program"}}) {
        EXPECT_EXIT(
            {
                replace_process(command);
                std::exit(7);
            },
            testing::ExitedWithCode(7), "")
            << command.join(' ').toStdString();
    }
}
