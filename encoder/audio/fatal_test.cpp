#include "encoder/audio/fatal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace audio {
namespace {

using testing::Eq;
using testing::ExitedWithCode;

TEST(FatalExit, WritesTheLineAndEndsWithTheCode) {
    EXPECT_EXIT(fatal_exit(2, "Error reading input file\n"), ExitedWithCode(2),
                Eq("Error reading input file\n"));
    EXPECT_EXIT(fatal_exitf(1, "%d-bit sample-size is not supported!\n", 24), ExitedWithCode(1),
                Eq("24-bit sample-size is not supported!\n"));
    // The file and the reason are for a face that says more; the line is all
    // that a plain ending writes.
    EXPECT_EXIT(fatal_exit(Failure{1, "Error writing mp3 file!\n", "out.mp3", "No space left"}),
                ExitedWithCode(1), Eq("Error writing mp3 file!\n"));
}

// Two threads failing at once: one line, the first one's code.
TEST(FatalExit, OnlyTheFirstOfConcurrentEndingsIsReported) {
    EXPECT_EXIT(
        {
            std::thread first([] { fatal_exit(1, "first\n"); });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::thread second([] { fatal_exit(2, "second\n"); });
            first.join();
            second.join();
        },
        ExitedWithCode(1), Eq("first\n"));
}

// A failure under a hold is neither written nor ending; handed to
// end_process once the hold is gone, it is reported as it would have been.
TEST(FatalExit, AHeldFailureIsReportedOnlyWhenHandedOn) {
    EXPECT_EXIT(
        {
            Failure held;
            {
                FatalHold outer;
                {
                    FatalHold inner;
                    try {
                        fatal_exitf(2, "read %d\n", 7);
                    } catch (const Failure& failure) {
                        held = failure;
                    }
                }
                try {
                    fatal_exit(Failure{1, "still held\n", "x.wav", "Permission denied"});
                } catch (const Failure& failure) {
                    std::fprintf(stderr, "held(%d %s %s) ", failure.exit_code, failure.file.c_str(),
                                 failure.reason.c_str());
                }
            }
            end_process(held);
        },
        ExitedWithCode(2), Eq("held(1 x.wav Permission denied) read 7\n"));
}

// Without a hold a failure ends the process even inside a try block.
TEST(FatalExit, WithoutAHoldNothingIsThrown) {
    EXPECT_EXIT(
        {
            try {
                fatal_exit(1, "ends\n");
            } catch (...) {
                std::fprintf(stderr, "caught ");
            }
        },
        ExitedWithCode(1), Eq("ends\n"));
}

}  // namespace
}  // namespace audio
