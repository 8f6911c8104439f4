#include "encoder/audio/fatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace audio {

namespace {

std::mutex hook_mutex;
FatalHook& hook_slot() {
    static FatalHook hook;
    return hook;
}

std::atomic<bool> ending{false};
thread_local bool inside_fatal = false;

void write_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

FatalHook set_fatal_hook(FatalHook hook) {
    std::lock_guard lock(hook_mutex);
    return std::exchange(hook_slot(), std::move(hook));
}

void fatal_exit(int exit_code, std::string_view text) {
    if (inside_fatal) {
        // The hook itself failed; running it again could only loop.
        write_stderr(text);
        std::_Exit(exit_code);
    }
    inside_fatal = true;
    if (ending.exchange(true)) {
        // Another thread owns the ending; exit() must not run twice at once.
        for (;;) pause();
    }
    write_stderr(text);
    FatalHook hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = hook_slot();
    }
    if (hook) {
        try {
            hook(exit_code, text);
        } catch (...) {
            // The hook took the failure back: the process goes on, and its
            // next failure must be reported like the first.
            inside_fatal = false;
            ending = false;
            throw;
        }
    }
    std::exit(exit_code);
}

void fatal_exitf(int exit_code, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    fatal_exit(exit_code, text);
}

}  // namespace audio
