#include "encoder/cli/terminal_progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "encoder/cli/parallel_run.h"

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
