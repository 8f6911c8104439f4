/*
 * Draws a block of progress lines on standard error and keeps it in place by moving the cursor up
 * over the previous block. Each redraw() polls the atomic worker states of the ParallelRun, while
 * finished jobs add their bytes and audio to two atomic sums. Between begin() and end(), stderr is
 * a custom stream whose writes land in write_foreign(), which erases the block before printing.
 * The mutex keeps the block, its line count and foreign text from interleaving. The drawing code
 * writes through write_to_stderr() to the descriptor, since printing to stderr there would
 * re-enter write_foreign() and deadlock.
 */
#include "encoder/cli/terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/cli/terminal_text.h"
#include "encoder/core/parallel_run.h"

namespace sornavi {

namespace {

constexpr int kBarWidth = 24;
constexpr int kDefaultColumns = 80;

int terminal_columns() {
    winsize size{};
    // Asks the descriptor, not the stream, so it works while stderr is routed. A reported width of
    // 0 counts as unknown.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if (!is_continuation(c)) ++count;
    return count;
}

}  // namespace

std::string clock_text(double seconds) {
    // Rounds before splitting into fields, so 59.6 gives 1:00 and never 0:60. Negative values and
    // NaN fail the comparison and give 0.
    const long long total = seconds > 0 ? static_cast<long long>(seconds + 0.5) : 0;
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

std::string overall_line(std::size_t done, std::size_t total, double elapsed_seconds,
                         double fraction_done, double audio_seconds) {
    std::string line = std::to_string(done) + " of " + std::to_string(total) + " files done";
    if (elapsed_seconds < 0) return line;
    line += ", " + clock_text(elapsed_seconds) + " elapsed";
    // Assumes the rest runs at the pace so far: 65 s for a fraction of 0.25 leaves 65 * 0.75 /
    // 0.25 = 195 s, or 3:15. The bounds also keep the division away from zero.
    if (fraction_done > 0 && fraction_done < 1 && elapsed_seconds > 0)
        line += ", about " + clock_text(elapsed_seconds * (1 - fraction_done) / fraction_done) +
                " left";
    if (audio_seconds > 0 && elapsed_seconds > 0) {
        char speed[48];
        std::snprintf(speed, sizeof speed, ", %.1fx real time", audio_seconds / elapsed_seconds);
        line += speed;
    }
    return line;
}

std::string fit_left(std::string_view text, int columns) {
    if (columns <= 0) return {};
    if (characters(text) <= static_cast<std::size_t>(columns)) return std::string(text);
    if (columns <= 3) return std::string(static_cast<std::size_t>(columns), '.');
    std::size_t keep = static_cast<std::size_t>(columns - 3);
    std::size_t start = text.size();
    // Walks back from the end and counts a character only at its first byte, so the cut never
    // splits one. For "aéééé" in 4 columns keep is 1, and the result is "...é".
    while (keep > 0 && start > 0) {
        --start;
        if (!is_continuation(static_cast<unsigned char>(text[start]))) --keep;
    }
    return "..." + std::string(text.substr(start));
}

TerminalProgress::TerminalProgress(const ParallelRun& run, std::vector<std::string> file_names,
                                   std::vector<std::uint64_t> source_sizes)
    : run_(run), names_(std::move(file_names)), sizes_(std::move(source_sizes)) {
    // Escapes control characters once, up front: a line break in a name would make the block
    // taller than the count redraw() moves up by.
    for (std::string& name : names_) name = printable_name(name);
    // Pads absent sizes with 0 so that indexing by job stays in range. With no sizes at all the
    // total is 0, and fraction_done() counts jobs instead.
    sizes_.resize(names_.size());
    for (std::uint64_t size : sizes_) total_bytes_ += size;
}

void TerminalProgress::job_finished(std::size_t job, double audio_seconds) {
    // Relaxed order is enough, as these are plain sums through which no other data is published.
    bytes_finished_.fetch_add(sizes_[job], std::memory_order_relaxed);
    audio_finished_.fetch_add(audio_seconds, std::memory_order_relaxed);
}

double TerminalProgress::fraction_done() const {
    if (total_bytes_ == 0)
        return run_.job_count() ? double(run_.jobs_done()) / double(run_.job_count()) : 0;
    double done = double(bytes_finished_.load(std::memory_order_relaxed));
    for (unsigned w = 0; w < run_.worker_count(); ++w) {
        const ParallelRun::WorkerState& state = run_.worker_state(w);
        const int job = state.job.load(std::memory_order_relaxed);
        const int range = state.range.load(std::memory_order_relaxed);
        // A worker without a job, or whose range is not yet set, contributes nothing; this also
        // avoids dividing by zero.
        if (job < 0 || range <= 0) continue;
        const double part =
            std::min(1.0, double(state.position.load(std::memory_order_relaxed)) / range);
        // With sizes 100, 300 and 600, the first job finished and the second at 5 of 10, done is
        // 100 + 150, a fraction of 0.25.
        done += part * double(sizes_[static_cast<std::size_t>(job)]);
    }
    return done / double(total_bytes_);
}

double TerminalProgress::audio_seconds() const {
    double seconds = audio_finished_.load(std::memory_order_relaxed);
    for (unsigned w = 0; w < run_.worker_count(); ++w) {
        const ParallelRun::WorkerState& state = run_.worker_state(w);
        if (state.job.load(std::memory_order_relaxed) < 0) continue;
        seconds += state.position.load(std::memory_order_relaxed) *
                   state.seconds_per_frame.load(std::memory_order_relaxed);
    }
    return seconds;
}

TerminalProgress::~TerminalProgress() {
    if (routed_) end();
}

bool TerminalProgress::wanted_on_stderr() {
    if (!::isatty(STDERR_FILENO)) return false;
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

std::vector<std::string> TerminalProgress::lines(int columns) const {
    const int width = std::max(columns - 1, 20);
    std::vector<std::string> out;
    for (unsigned w = 0; w < run_.worker_count(); ++w) {
        const ParallelRun::WorkerState& state = run_.worker_state(w);
        const int job = state.job.load(std::memory_order_relaxed);
        if (job < 0) continue;
        const long long range = state.range.load(std::memory_order_relaxed);
        const long long position = state.position.load(std::memory_order_relaxed);
        // The position can pass the range, so 500 of 384 is held at 100 percent. The long long
        // operands keep the product from overflowing int.
        const int percent =
            range > 0 ? static_cast<int>(std::clamp(position * 100 / range, 0LL, 100LL)) : 0;
        const int bar = std::min(kBarWidth, std::max(width / 3, 4));
        const int filled = percent * bar / 100;
        char tail[64];
        std::snprintf(tail, sizeof tail, " [%s%s] %3d%%", std::string(filled, '#').c_str(),
                      std::string(bar - filled, '-').c_str(), percent);
        // At 60 columns the width is 59, the bar 19 and the tail 27, which leaves 32 for the name.
        const int name_width = std::max(width - static_cast<int>(std::strlen(tail)), 1);
        std::string name = fit_left(names_[static_cast<std::size_t>(job)], name_width);
        // Pads by characters, not bytes, so that bars line up behind names with accents.
        name.append(name_width - characters(name), ' ');
        out.push_back(name + tail);
    }
    const double elapsed =
        started_
            ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *started_).count()
            : -1;
    out.push_back(fit_left(
        overall_line(run_.jobs_done(), run_.job_count(), elapsed, fraction_done(), audio_seconds()),
        width));
    return out;
}

void TerminalProgress::erase() {
    if (lines_on_screen_ == 0) return;
    write_to_stderr("\x1b[" + std::to_string(lines_on_screen_) + "A\r\x1b[J");
    // Makes the next redraw start at the cursor, below whatever was written meanwhile, instead of
    // moving up.
    lines_on_screen_ = 0;
}

ssize_t TerminalProgress::write_foreign(void* self, const char* data, std::size_t size) {
    auto* progress = static_cast<TerminalProgress*>(self);
    std::lock_guard lock(progress->mutex_);
    progress->erase();
    write_to_stderr(printable_text(std::string_view(data, size)));
    // Reports the bytes taken from the caller, not the escaped length, which may differ; stdio
    // would treat a smaller count as an error.
    return static_cast<ssize_t>(size);
}

void TerminalProgress::begin() {
    started_ = std::chrono::steady_clock::now();
    cookie_io_functions_t functions{};
    functions.write = &TerminalProgress::write_foreign;
    routed_ = ::fopencookie(this, "w", functions);
    if (routed_) {
        // Unbuffered, so text reaches write_foreign() at once rather than at some later flush.
        std::setvbuf(routed_, nullptr, _IONBF, 0);
        std::fflush(stderr);
        original_stderr_ = stderr;
        stderr = routed_;
    }
    {
        // The lock ends with this block because redraw() takes the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        active_ = true;
    }
    redraw();
}

void TerminalProgress::redraw() {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    std::string block;
    const std::vector<std::string> shown = lines(terminal_columns());
    // Clears the remains of a longer old line. The closing newline leaves the cursor just below
    // the block, the position the next move up counts from.
    for (const std::string& line : shown) block += line + "\x1b[K\n";
    if (lines_on_screen_ > 0) block = "\x1b[" + std::to_string(lines_on_screen_) + "A\r" + block;
    // A block shorter than the last one leaves old lines below it.
    block += "\x1b[J";
    write_to_stderr(block);
    lines_on_screen_ = static_cast<int>(shown.size());
}

void TerminalProgress::end() {
    {
        std::lock_guard lock(mutex_);
        // Cleared under the lock, so a redraw() arriving later draws nothing beneath the final
        // count.
        active_ = false;
        erase();
        char count[64];
        std::snprintf(count, sizeof count, "%zu of %zu files done\n", run_.jobs_done(),
                      run_.job_count());
        write_to_stderr(count);
    }
    if (routed_) {
        // Restores stderr before closing the routed stream, so that stderr does not refer to a
        // closed one.
        stderr = original_stderr_;
        std::fclose(routed_);
        routed_ = nullptr;
    }
}

void TerminalProgress::abandon() {
    std::lock_guard lock(mutex_);
    // The stream stays open here; the destructor later calls end(), which closes it.
    active_ = false;
    erase();
}

}  // namespace sornavi
