#pragma once

// The rules any run that encodes several jobs at once keeps: the window's
// run on every core (ahead_run.h) and sornavi-batch's workers both ask here,
// so the two cannot come to different answers.

#include <string>

namespace sornavi {

// One name per file: a relative path made absolute (against the working
// folder) first, then symbolic links and "." or ".." resolved as far as the
// path exists. So "a.wav.mp3", "./a.wav.mp3" and "$PWD/a.wav.mp3" are one
// file even before it exists, as an output not yet written does not.
std::string file_key(const std::string& path);

// The two files of a job, by their keys.
struct JobFileKeys {
    JobFileKeys() = default;
    JobFileKeys(const std::string& source_file, const std::string& output_file);

    // Whether the two jobs must not run at once: one writes a file the other
    // reads or writes (the same output, or one's output is the other's
    // source). Two jobs reading one source share nothing.
    bool shares_a_file_with(const JobFileKeys& other) const;

    std::string source;
    std::string output;
};

// The cores this process may use: the CPUs its affinity mask allows (so a
// run under `taskset -c 0` keeps to one), else the machine's processors; at
// least 1.
unsigned usable_cores();

}  // namespace sornavi
