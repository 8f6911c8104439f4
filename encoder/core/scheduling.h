#pragma once

// The rules any run that encodes several jobs at once keeps: the window's
// run on every core (ahead_run.h) and sornavi-batch's workers both ask here,
// so the two cannot come to different answers.

#include <string>

namespace sornavi {

// Every file is known by one identity, made from its path and used by the
// run's planning, its de-duplication and its scheduling alike:
//
// file_place: the place a name takes. The path made absolute (against the
// working folder), "." and ".." and the links of its folders resolved as
// far as they exist, its own name as it stands. An output is known by its
// place: it replaces a link there and never writes through it.
//
// file_key: what reading the name reaches: its place with a link there
// followed too. A source is known by it, so "a.wav", "./a.wav",
// "$PWD/a.wav" and a link to it are one file, even before it exists (an
// output not yet written, read by a later job).
std::string file_place(const std::string& path);
std::string file_key(const std::string& path);

// The files of a job, by their identities.
struct JobFileKeys {
    JobFileKeys() = default;
    JobFileKeys(const std::string& source_file, const std::string& output_file);

    // Whether the two jobs must not run at once: one writes a file the other
    // reads or writes (the same output, or one's output is the other's
    // source, by its name or through a link). Two jobs reading one source
    // share nothing.
    bool shares_a_file_with(const JobFileKeys& other) const;

    std::string source;        // file_key
    std::string source_place;  // file_place
    std::string output;        // file_place
};

// The cores this process may use: the CPUs its affinity mask allows (so a
// run under `taskset -c 0` keeps to one), else the machine's processors; at
// least 1.
unsigned usable_cores();

}  // namespace sornavi
