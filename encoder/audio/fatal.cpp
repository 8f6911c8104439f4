/*
 * Turns a fatal problem into either a thrown Failure, when the calling thread has a hold, or a
 * line on stderr followed by process exit. The formatting helpers build the text first.
 */
#include "encoder/audio/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace audio {

namespace {

// A count, not a flag: when an inner hold ends, 2 drops to 1 and fatal_exit still throws.
thread_local int holds = 0;

}  // namespace

FatalHold::FatalHold() {
    ++holds;
}

FatalHold::~FatalHold() {
    --holds;
}

void end_process(const Failure& failure, const std::function<void()>& after_line) {
    // Never destroyed and never released: a second thread failing meanwhile
    // waits here while the first runs the exit handlers.
    static std::mutex* const ending = new std::mutex;
    ending->lock();
    std::fwrite(failure.text.data(), 1, failure.text.size(), stderr);
    std::fflush(stderr);
    if (after_line) after_line();
    std::exit(failure.exit_code);
}

void fatal_exit(Failure failure) {
    if (holds > 0) throw std::move(failure);
    end_process(failure);
}

void fatal_exit(int exit_code, std::string_view text) {
    fatal_exit(Failure{exit_code, std::string(text), {}, {}});
}

namespace {

std::string formatted(const char* format, std::va_list args) {
    std::va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    // The extra byte is for the terminating NUL: "24" has size 2, so 3 is passed.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace

std::string formatted(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    return text;
}

void fatal_exitf(int exit_code, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    // Must precede fatal_exit, which never returns here.
    va_end(args);
    fatal_exit(exit_code, text);
}

}  // namespace audio
