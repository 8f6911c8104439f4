#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sornavi {

class ParallelRun;

// The progress of a parallel run on a terminal: one line per running job
// (its file name, a bar and the percent) and a line with the overall count,
// redrawn in place.
//
// While it is shown, everything else written to standard error (the
// reader's notes, a failure's line) goes through the display: the lines of
// progress are taken away first, the text is written where they were, and
// the next redraw puts them below it. So no text is ever overwritten.
class TerminalProgress {
  public:
    // file_names: one per job of the run, as the user gave them.
    TerminalProgress(const ParallelRun& run, std::vector<std::string> file_names);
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

    // The lines one redraw would show for a terminal `columns` wide; each is
    // shorter than the width, so none wraps.
    std::vector<std::string> lines(int columns) const;

  private:
    static ssize_t write_foreign(void* self, const char* data, std::size_t size);
    void erase();  // under mutex_
    void write_out(std::string_view bytes);

    const ParallelRun& run_;
    std::vector<std::string> names_;
    std::mutex mutex_;
    int lines_on_screen_ = 0;
    bool active_ = false;
    std::FILE* routed_ = nullptr;
    std::FILE* original_stderr_ = nullptr;
};

// A file name as a terminal can show it: control characters (which could
// move the cursor or change colours) become '?'.
std::string printable_name(std::string_view name);

// The text cut to at most `columns` characters (UTF-8 aware), keeping its
// end, which names the file, behind "...".
std::string fit_left(std::string_view text, int columns);

}  // namespace sornavi
