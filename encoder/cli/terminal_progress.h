#pragma once

// sornavi-batch's face on a terminal: one line per running job and an
// overall line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sornavi {

class ParallelRun;

// The progress of a parallel run on a terminal: one line per running job
// (its file name, a bar and the percent) and an overall line (files done of
// all, time elapsed, an estimate of the time left, the speed as a multiple
// of real time), redrawn in place.
//
// While it is shown, everything else written to standard error (the
// reader's notes, a failure's line) goes through the display: the lines of
// progress are taken away first, the text is written where they were, and
// the next redraw puts them below it. So no text is ever overwritten.
class TerminalProgress {
  public:
    // file_names: one per job of the run, as the user gave them (bytes);
    // source_sizes: the bytes of each job's source (for the estimate), or
    // empty.
    TerminalProgress(const ParallelRun& run, std::vector<std::string> file_names,
                     std::vector<std::uint64_t> source_sizes = {});
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // True when standard error is a terminal that can move its cursor.
    static bool wanted_on_stderr();

    // Routes standard error through the display and draws the first lines.
    void begin();
    // Draws the current state (from the run's worker states).
    void redraw();
    // The run is over: takes the lines away, writes the final count and
    // gives standard error back.
    void end();
    // The process is ending early: takes the lines away and draws no more.
    // Standard error stays routed, so a text written later still shows.
    void abandon();

    // A job is over (encoded or failed), with the seconds of audio it
    // encoded. Any thread.
    void job_finished(std::size_t job, double audio_seconds);

    // The lines one redraw would show for a terminal `columns` wide; each is
    // shorter than the width, so none wraps. The overall line has its times
    // once begin() has started the clock.
    std::vector<std::string> lines(int columns) const;

  private:
    // How far the run has come: the share of all source bytes encoded, and
    // the seconds of audio encoded, counting the running jobs' frames.
    double fraction_done() const;
    double audio_seconds() const;

    static ssize_t write_foreign(void* self, const char* data, std::size_t size);
    void erase();  // under mutex_

    const ParallelRun& run_;
    std::vector<std::string> names_;
    std::vector<std::uint64_t> sizes_;
    std::uint64_t total_bytes_ = 0;
    std::atomic<std::uint64_t> bytes_finished_{0};
    std::atomic<double> audio_finished_{0};
    std::optional<std::chrono::steady_clock::time_point> started_;
    std::mutex mutex_;
    int lines_on_screen_ = 0;
    bool active_ = false;
    std::FILE* routed_ = nullptr;
    std::FILE* original_stderr_ = nullptr;
};

// The overall line: "3 of 10 files done, 1:05 elapsed, about 2:10 left,
// 14.2x real time". The estimate needs some of the work done (fraction
// above 0 and below 1), the speed some audio encoded; with elapsed below 0
// (no clock) only the count is given.
std::string overall_line(std::size_t done, std::size_t total, double elapsed_seconds,
                         double fraction_done, double audio_seconds);

// Seconds as "M:SS", or "H:MM:SS" from an hour on.
std::string clock_text(double seconds);

// The text cut to at most `columns` characters (UTF-8 aware), keeping its
// end, which names the file, behind "...".
std::string fit_left(std::string_view text, int columns);

}  // namespace sornavi
