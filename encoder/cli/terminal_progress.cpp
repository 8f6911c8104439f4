#include "encoder/cli/terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "encoder/cli/parallel_run.h"

namespace sornavi {

namespace {

constexpr int kBarWidth = 24;
constexpr int kDefaultColumns = 80;

int terminal_columns() {
    winsize size{};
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

std::string printable_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

std::string fit_left(std::string_view text, int columns) {
    if (columns <= 0) return {};
    if (characters(text) <= static_cast<std::size_t>(columns)) return std::string(text);
    if (columns <= 3) return std::string(static_cast<std::size_t>(columns), '.');
    std::size_t keep = static_cast<std::size_t>(columns - 3);
    std::size_t start = text.size();
    while (keep > 0 && start > 0) {
        --start;
        if (!is_continuation(static_cast<unsigned char>(text[start]))) --keep;
    }
    return "..." + std::string(text.substr(start));
}

TerminalProgress::TerminalProgress(const ParallelRun& run, std::vector<std::string> file_names)
    : run_(run), names_(std::move(file_names)) {
    for (std::string& name : names_) name = printable_name(name);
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
        const int percent =
            range > 0 ? static_cast<int>(std::clamp(position * 100 / range, 0LL, 100LL)) : 0;
        const int bar = std::min(kBarWidth, std::max(width / 3, 4));
        const int filled = percent * bar / 100;
        char tail[64];
        std::snprintf(tail, sizeof tail, " [%s%s] %3d%%", std::string(filled, '#').c_str(),
                      std::string(bar - filled, '-').c_str(), percent);
        const int name_width = std::max(width - static_cast<int>(std::strlen(tail)), 1);
        std::string name = fit_left(names_[static_cast<std::size_t>(job)], name_width);
        name.append(name_width - characters(name), ' ');
        out.push_back(name + tail);
    }
    char count[64];
    std::snprintf(count, sizeof count, "%zu of %zu files done", run_.jobs_done(), run_.job_count());
    out.push_back(fit_left(count, width));
    return out;
}

void TerminalProgress::write_out(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void TerminalProgress::erase() {
    if (lines_on_screen_ == 0) return;
    write_out("\x1b[" + std::to_string(lines_on_screen_) + "A\r\x1b[J");
    lines_on_screen_ = 0;
}

ssize_t TerminalProgress::write_foreign(void* self, const char* data, std::size_t size) {
    auto* progress = static_cast<TerminalProgress*>(self);
    std::lock_guard lock(progress->mutex_);
    progress->erase();
    progress->write_out(std::string_view(data, size));
    return static_cast<ssize_t>(size);
}

void TerminalProgress::begin() {
    cookie_io_functions_t functions{};
    functions.write = &TerminalProgress::write_foreign;
    routed_ = ::fopencookie(this, "w", functions);
    if (routed_) {
        std::setvbuf(routed_, nullptr, _IONBF, 0);
        std::fflush(stderr);
        original_stderr_ = stderr;
        stderr = routed_;
    }
    {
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
    for (const std::string& line : shown) block += line + "\x1b[K\n";
    if (lines_on_screen_ > 0) block = "\x1b[" + std::to_string(lines_on_screen_) + "A\r" + block;
    // A block shorter than the last one leaves old lines below it.
    block += "\x1b[J";
    write_out(block);
    lines_on_screen_ = static_cast<int>(shown.size());
}

void TerminalProgress::end() {
    {
        std::lock_guard lock(mutex_);
        active_ = false;
        erase();
        char count[64];
        std::snprintf(count, sizeof count, "%zu of %zu files done\n", run_.jobs_done(),
                      run_.job_count());
        write_out(count);
    }
    if (routed_) {
        stderr = original_stderr_;
        std::fclose(routed_);
        routed_ = nullptr;
    }
}

void TerminalProgress::abandon() {
    std::lock_guard lock(mutex_);
    active_ = false;
    erase();
}

}  // namespace sornavi
