#pragma once

// A job's failure as a value, and how it ends the run or the process.

#include <functional>
#include <string>
#include <string_view>

namespace audio {

// A job's failure as one value: the exit code (1 for a missing or unusable
// source or refused parameters, 2 for read and close failures), the exact
// line for standard error (line break included), and, where known, the file
// it concerns and the system's reason, for a face that can say more than
// the line does.
struct Failure {
    int exit_code = 0;
    std::string text;
    std::string file;    // as bytes; empty when the line names it already
    std::string reason;  // strerror or our own words; empty when the line says it all
};

// Reading sources and driving the encoder end the process on a fatal problem,
// the way a command-line encoder does: the line on standard error, then exit
// with the code. Nothing is returned to the caller.
//
// A run takes its jobs' failures instead: while a FatalHold lives on a
// thread, fatal_exit on that thread writes nothing and ends nothing but
// throws the Failure, which the run hands to its face (the window's message
// box and exit, the command line's line and summary). The reader's or the
// stream's state is then only fit to be closed or destroyed.
[[noreturn]] void fatal_exit(Failure failure);
[[noreturn]] void fatal_exit(int exit_code, std::string_view text);

// fatal_exit with a printf-style text.
[[noreturn]] void fatal_exitf(int exit_code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A printf-style text, for a Failure that names its file and reason.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the failure's line to standard error, calls after_line (a face's
// own showing of it), and ends the process with the failure's code. If
// another thread is already ending the process this way, this one waits for
// that instead (exit() must not run twice at once).
[[noreturn]] void end_process(const Failure& failure, const std::function<void()>& after_line = {});

// Makes fatal_exit throw on this thread while it lives. Holds nest.
class FatalHold {
  public:
    FatalHold();
    ~FatalHold();
    FatalHold(const FatalHold&) = delete;
    FatalHold& operator=(const FatalHold&) = delete;
};

}  // namespace audio
