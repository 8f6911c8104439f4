#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/process/exec.h"
#include "platform/process/thread_priority.h"

using namespace platform::process;

namespace {

// The scheduling a fresh thread reports after being set to priority (a fresh
// thread each time: an unprivileged thread cannot climb back up), and
// whether setting it was accepted.
struct Outcome {
    bool accepted = false;
    ThreadScheduling seen;
};

Outcome on_fresh_thread(ThreadPriority priority) {
    std::promise<pid_t> tid;
    std::promise<void> done;
    std::thread thread([&] {
        tid.set_value(current_thread_id());
        done.get_future().wait();
    });
    const pid_t id = tid.get_future().get();
    Outcome o;
    o.accepted = set_thread_priority(id, priority);
    o.seen = thread_scheduling(id);
    done.set_value();
    thread.join();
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
    std::promise<pid_t> tid;
    std::promise<void> done;
    std::thread thread([&] {
        tid.set_value(current_thread_id());
        done.get_future().wait();
    });
    const pid_t id = tid.get_future().get();
    ASSERT_TRUE(set_thread_priority(id, ThreadPriority::idle));
    EXPECT_EQ(thread_scheduling(id).policy, SCHED_IDLE);
    set_thread_priority(id, ThreadPriority::lowest);
    EXPECT_EQ(thread_scheduling(id).policy, SCHED_OTHER);
    done.set_value();
    thread.join();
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
