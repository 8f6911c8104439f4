#include "encoder/audio/fatal.h"

#include <unistd.h>

#include <condition_variable>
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

// Who owns the ending. Never destroyed: threads may still wait on it while
// the process runs its exit handlers.
struct Ending {
    std::mutex mutex;
    std::condition_variable released;
    bool owned = false;
};
Ending& ending() {
    static Ending* state = new Ending;
    return *state;
}
thread_local bool inside_fatal = false;
thread_local int holds = 0;

void write_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

FatalHook set_fatal_hook(FatalHook hook) {
    std::lock_guard lock(hook_mutex);
    return std::exchange(hook_slot(), std::move(hook));
}

FatalHold::FatalHold() {
    ++holds;
}

FatalHold::~FatalHold() {
    --holds;
}

void fatal_exit(int exit_code, std::string_view text) {
    if (holds > 0) throw HeldFailure{exit_code, std::string(text)};
    if (inside_fatal) {
        // The hook itself failed; running it again could only loop.
        write_stderr(text);
        std::_Exit(exit_code);
    }
    inside_fatal = true;
    {
        // Another thread that owns the ending either ends the process (this
        // thread then waits for that: exit() must not run twice at once) or
        // has its failure taken back by its hook, and this one goes next.
        std::unique_lock lock(ending().mutex);
        ending().released.wait(lock, [] { return !ending().owned; });
        ending().owned = true;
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
            {
                std::lock_guard lock(ending().mutex);
                ending().owned = false;
            }
            ending().released.notify_one();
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
