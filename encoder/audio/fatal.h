#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace audio {

// Reading sources and driving the encoder end the process on a fatal problem,
// the way a command-line encoder does: one text on standard error, then exit
// with the code (1 for a missing or unusable source or refused parameters,
// 2 for read and close failures). Nothing is returned to the caller.
//
// The hook lets a program do its part before the process ends: the window
// shows the text in a message box, a command-line run removes partial outputs.
// It receives the exit code and the exact text already written to standard
// error (line break included). It runs once, on the thread that failed;
// afterwards the process exits with the code (std::exit). A hook may instead
// throw: the exception leaves fatal_exit and the process goes on (the fuzzing
// harness does this to survive fatal inputs; the reader's state is then only
// fit to be closed or destroyed).
using FatalHook = std::function<void(int exit_code, std::string_view text)>;

// Installs the hook (an empty one removes it) and returns the previous one.
// Safe to call from any thread.
FatalHook set_fatal_hook(FatalHook hook);

// Writes text to standard error, runs the hook, and ends the process with
// exit_code. If another thread is already ending the process, this thread
// waits for that instead (its text is not written and the hook does not run
// again). A fatal_exit from inside the hook ends the process at once.
[[noreturn]] void fatal_exit(int exit_code, std::string_view text);

// A failure held back by a FatalHold: its exit code and the exact text that
// fatal_exit would have written.
struct HeldFailure {
    int exit_code = 0;
    std::string text;
};

// While one lives on a thread, a fatal_exit on that thread writes nothing,
// runs no hook and ends nothing: it throws HeldFailure. For work done ahead
// of its turn, whose failure may never be due (the work is redone or given
// up first) or is to be reported later, by handing the HeldFailure to
// fatal_exit on the thread whose turn it is. Holds nest.
class FatalHold {
  public:
    FatalHold();
    ~FatalHold();
    FatalHold(const FatalHold&) = delete;
    FatalHold& operator=(const FatalHold&) = delete;
};

// fatal_exit with a printf-style text.
[[noreturn]] void fatal_exitf(int exit_code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace audio
