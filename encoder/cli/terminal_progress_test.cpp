#include "encoder/cli/terminal_progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "encoder/core/parallel_run.h"

namespace sornavi {
namespace {

TEST(TerminalProgress, OneLinePerRunningJobAndTheCount) {
    ParallelRun run({{"a.wav", "a.wav.mp3"}, {"music/b.wav", "x"}, {"c.wav", "y"}}, 3);
    TerminalProgress progress(run, {"a.wav", "music/b.wav", "c.wav"});
    run.worker_state(0).job = 1;
    run.worker_state(0).range = 384;
    run.worker_state(0).position = 142;  // 36.97%: truncated, as the window's title
    run.worker_state(2).job = 2;
    run.worker_state(2).range = 0;  // not prepared yet

    const std::vector<std::string> lines = progress.lines(60);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "music/b.wav                      [######-------------]  36%");
    EXPECT_EQ(lines[1], "c.wav                            [-------------------]   0%");
    EXPECT_EQ(lines[2], "0 of 3 files done");
    for (const std::string& line : lines) EXPECT_LT(line.size(), 60u);  // never wraps

    run.worker_state(0).position = 500;  // the estimate is behind: never above 100
    EXPECT_NE(progress.lines(60)[0].find("[###################] 100%"), std::string::npos);
}

TEST(TerminalProgress, LongAndHostileNamesStayOnTheirLine) {
    const std::string long_name = "/music/" + std::string(100, 'x') + "/the end.wav";
    ParallelRun run({{long_name, "o1"}, {"evil\x1b[2J\nname.wav", "o2"}}, 2);
    TerminalProgress progress(run, {long_name, "evil\x1b[2J\nname.wav"});
    run.worker_state(0).job = 0;
    run.worker_state(1).job = 1;
    const std::vector<std::string> lines = progress.lines(50);
    EXPECT_EQ(lines[0].substr(0, 3), "...");
    EXPECT_NE(lines[0].find("the end.wav ["), std::string::npos);
    EXPECT_EQ(lines[0].size(), 49u);
    EXPECT_EQ(lines[1].find('\x1b'), std::string::npos);
    EXPECT_EQ(lines[1].find('\n'), std::string::npos);
    EXPECT_NE(lines[1].find("evil?[2J?name.wav"), std::string::npos);
}

TEST(TerminalProgress, OverallLineWithTimeLeftAndSpeed) {
    struct Case {
        std::size_t done, total;
        double elapsed, fraction, audio;
        const char* line;
    };
    for (const Case& c : {
             Case{0, 3, -1, 0, 0, "0 of 3 files done"},  // no clock yet
             Case{0, 3, 0.2, 0, 0, "0 of 3 files done, 0:00 elapsed"},
             Case{1, 4, 65, 0.25, 650,
                  "1 of 4 files done, 1:05 elapsed, about 3:15 left, 10.0x real time"},
             Case{3, 4, 10, 0.999, 2,
                  "3 of 4 files done, 0:10 elapsed, about 0:00 left, 0.2x real time"},
             Case{4, 4, 3600, 1, 36000, "4 of 4 files done, 1:00:00 elapsed, 10.0x real time"},
         }) {
        EXPECT_EQ(overall_line(c.done, c.total, c.elapsed, c.fraction, c.audio), c.line);
    }
    EXPECT_EQ(clock_text(59.6), "1:00");
    EXPECT_EQ(clock_text(3599), "59:59");
    EXPECT_EQ(clock_text(3 * 3600 + 61), "3:01:01");
}

TEST(TerminalProgress, TheEstimateCountsFinishedAndRunningJobsBySize) {
    ParallelRun run({{"a.wav", "x"}, {"b.wav", "y"}, {"c.wav", "z"}}, 2);
    TerminalProgress progress(run, {"a.wav", "b.wav", "c.wav"}, {100, 300, 600});
    progress.job_finished(0, 5.0);  // a: 100 of 1000 bytes, 5 s of audio
    run.worker_state(0).job = 1;
    run.worker_state(0).range = 10;
    run.worker_state(0).position = 5;             // half of b: 150 bytes more
    run.worker_state(0).seconds_per_frame = 0.5;  // and 2.5 s of audio
    progress.begin();
    const std::string line = progress.lines(200).back();
    progress.end();
    EXPECT_EQ(line.substr(0, 18), "0 of 3 files done,");
    // 25 % of the bytes after a moment: the estimate is three times the time
    // taken; 7.5 s of audio in well under a second is far above real time.
    EXPECT_NE(line.find(" left, "), std::string::npos) << line;
    EXPECT_NE(line.find("x real time"), std::string::npos) << line;
}

TEST(TerminalProgress, FitLeftCountsCharactersNotBytes) {
    EXPECT_EQ(fit_left("short", 10), "short");
    EXPECT_EQ(fit_left("abcdefghij", 6), "...hij");
    EXPECT_EQ(fit_left("ééééé", 5), "ééééé");
    EXPECT_EQ(fit_left("aéééé", 4), "...é");  // never half a character
    EXPECT_EQ(fit_left("abcdef", 2), "..");
}

// Captures what is written to file descriptor 2 while it lives.
class CapturedStderr {
  public:
    CapturedStderr() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        path_ = ::testing::TempDir() + "captured_stderr";
        std::FILE* file = std::fopen(path_.c_str(), "w+");
        ::dup2(::fileno(file), 2);
        std::fclose(file);
    }
    ~CapturedStderr() { restore(); }
    std::string text() {
        restore();
        std::FILE* file = std::fopen(path_.c_str(), "r");
        std::string out;
        for (int c; (c = std::fgetc(file)) != EOF;) out += static_cast<char>(c);
        std::fclose(file);
        return out;
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    std::string path_;
};

// Another text on standard error (a note of the reader, a failure's line)
// takes the progress lines' place instead of being drawn over.
TEST(TerminalProgress, OtherTextIsNeverDrawnOver) {
    ParallelRun run({{"a.wav", "a.wav.mp3"}}, 1);
    TerminalProgress progress(run, {"a.wav"});
    run.worker_state(0).job = 0;
    run.worker_state(0).range = 10;
    std::string text;
    {
        CapturedStderr captured;
        progress.begin();   // two lines
        progress.redraw();  // up two, drawn again
        std::fputs("Assuming raw pcm input file\n", stderr);
        progress.redraw();  // below the note, not over it
        progress.end();
        text = captured.text();
    }
    const std::string block = "a.wav";
    const std::size_t note = text.find("Assuming raw pcm input file\n");
    ASSERT_NE(note, std::string::npos) << text;
    // The note replaced the lines: they were taken away right before it...
    EXPECT_EQ(text.substr(note - 8, 8), "\x1b[2A\r\x1b[J");
    // ...and the redraw after it starts right there, without moving up.
    EXPECT_EQ(text.substr(note + 28, block.size()), block);
    // The end leaves only the count.
    EXPECT_EQ(text.substr(text.size() - 18), "0 of 1 files done\n");
    EXPECT_NE(text.find("\x1b[2A\r\x1b[J0 of 1 files done\n"), std::string::npos);
}

}  // namespace
}  // namespace sornavi
