#include "encoder/audio/fatal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace audio {
namespace {

using testing::Eq;
using testing::ExitedWithCode;

// What a hook saw, written where the death test can read it back.
void report_hook(int code, std::string_view text) {
    std::fprintf(stderr, "hook(%d, %.*s)", code, static_cast<int>(text.size()), text.data());
}

TEST(FatalExit, WritesTheLineAndEndsWithTheCode) {
    EXPECT_EXIT(fatal_exit(2, "Error reading input file\n"), ExitedWithCode(2),
                Eq("Error reading input file\n"));
    EXPECT_EXIT(fatal_exitf(1, "%d-bit sample-size is not supported!\n", 24), ExitedWithCode(1),
                Eq("24-bit sample-size is not supported!\n"));
}

TEST(FatalExit, HookSeesCodeAndTextAfterTheLineWasWritten) {
    EXPECT_EXIT(
        {
            set_fatal_hook(report_hook);
            fatal_exit(1, "Could not find \"x\".\n");
        },
        ExitedWithCode(1), Eq("Could not find \"x\".\nhook(1, Could not find \"x\".\n)"));
}

TEST(FatalExit, SettingTheHookReturnsThePreviousOne) {
    int calls = 0;
    FatalHook mine = [&](int, std::string_view) { ++calls; };
    FatalHook before = set_fatal_hook(mine);
    FatalHook got = set_fatal_hook(before);
    ASSERT_TRUE(got);
    got(1, "x");
    EXPECT_EQ(calls, 1);
}

TEST(FatalExit, FailingInsideTheHookEndsAtOnce) {
    EXPECT_EXIT(
        {
            set_fatal_hook([](int, std::string_view) { fatal_exit(3, "second\n"); });
            fatal_exit(1, "first\n");
        },
        ExitedWithCode(3), Eq("first\nsecond\n"));
}

// Two jobs failing at once: one line, one hook call, the first one's code.
TEST(FatalExit, OnlyTheFirstOfConcurrentFailuresIsReported) {
    EXPECT_EXIT(
        {
            static std::atomic<bool> second_entered{false};
            set_fatal_hook([](int code, std::string_view text) {
                // Hold the ending until the other thread has tried to fail too.
                while (!second_entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                report_hook(code, text);
            });
            std::thread first([] { fatal_exit(1, "first\n"); });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::thread second([] {
                second_entered = true;
                fatal_exit(2, "second\n");
            });
            first.join();
            second.join();
        },
        ExitedWithCode(1), Eq("first\nhook(1, first\n)"));
}

// A hook that throws takes the failure back; the next failure is reported in
// full again rather than ending the process at once.
TEST(FatalExit, AHookThatThrowsLetsTheProcessGoOn) {
    EXPECT_EXIT(
        {
            struct Taken {
                int code;
            };
            set_fatal_hook([](int code, std::string_view text) {
                report_hook(code, text);
                throw Taken{code};
            });
            for (int code : {1, 2}) {
                try {
                    fatal_exitf(code, "failure %d\n", code);
                } catch (const Taken& taken) {
                    std::fprintf(stderr, "taken(%d) ", taken.code);
                }
            }
            set_fatal_hook({});
            fatal_exit(3, "last\n");
        },
        ExitedWithCode(3),
        Eq("failure 1\nhook(1, failure 1\n)taken(1) failure 2\nhook(2, failure 2\n)taken(2) "
           "last\n"));
}

// Several threads failing at once under a hook that takes each failure back
// (a run that keeps going past a bad file): every failure is reported and
// taken in turn, none waits forever behind another.
TEST(FatalExit, ConcurrentFailuresTakenBackAreEachReported) {
    EXPECT_EXIT(
        {
            struct Taken {};
            std::atomic<int> inside{0};
            set_fatal_hook([&inside](int, std::string_view) {
                // Hold the ending a moment, so the other threads fail meanwhile.
                inside.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                throw Taken{};
            });
            std::atomic<int> taken{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < 4; ++i)
                threads.emplace_back([&taken] {
                    try {
                        fatal_exit(1, "x\n");
                    } catch (const Taken&) {
                        taken.fetch_add(1);
                    }
                });
            for (std::thread& thread : threads) thread.join();
            set_fatal_hook({});
            fatal_exitf(taken.load() + 10 * inside.load(), "done\n");
        },
        ExitedWithCode(44), Eq("x\nx\nx\nx\ndone\n"));
}

// A failure under a hold is neither written nor hooked; handed back to
// fatal_exit once the hold is gone, it is reported as it would have been.
TEST(FatalExit, AHeldFailureIsReportedOnlyWhenHandedBack) {
    EXPECT_EXIT(
        {
            set_fatal_hook(report_hook);
            HeldFailure held;
            {
                FatalHold outer;
                {
                    FatalHold inner;
                    try {
                        fatal_exitf(2, "read %d\n", 7);
                    } catch (const HeldFailure& failure) {
                        held = failure;
                    }
                }
                try {
                    fatal_exit(1, "still held\n");
                } catch (const HeldFailure& failure) {
                    std::fprintf(stderr, "held(%d) ", failure.exit_code);
                }
            }
            fatal_exit(held.exit_code, held.text);
        },
        ExitedWithCode(2), Eq("held(1) read 7\nhook(2, read 7\n)"));
}

}  // namespace
}  // namespace audio
