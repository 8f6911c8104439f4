#pragma once

// A sornavi-batch run planned from its command line: the jobs, their
// outputs, what is left alone.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "encoder/cli/library_rules.h"
#include "encoder/cli/options.h"
#include "encoder/core/batch_run.h"

namespace sornavi {

// One job of the run as the window would run it, named by the command line.
struct PlannedJob {
    JobSpec spec;
    bool make_folders = false;  // the output's folder may still be missing (-o)
};

// What is left of a command line once the folders are walked, a file named
// twice is taken once, the outputs of the whole run are checked, and the
// sources of other shares and those left alone are taken out.
struct Plan {
    std::vector<PlannedJob> jobs;
    std::vector<std::pair<std::string, SkipReason>> skipped;  // names and why
    std::size_t failed = 0;                                   // folders that could not be read
    int exit_code = 0;  // the worst so far; kUsageExitCode: nothing may be encoded
    // Lines for standard error, in the order they arose (names escaped).
    std::vector<std::string> notes;
};

// The jobs of a command line, in its order: each file one job (whatever its
// name; a missing one fails when its job starts, as in the window), each
// folder the sound files its walk finds. Every job has the default bit rate;
// its output goes beside the source, or with -o below the output folder
// where the source lies below the folder given (a file given: straight in
// it). A source named twice ("a.wav", "./a.wav", a link to it) is taken
// once; two sources for one output are refused (kUsageExitCode); with
// --skip-existing a source whose output is a regular file is left out, with
// --update one whose output is no older than it; with --replaygain a folder
// (an album) is taken whole once any of its files is due, and its jobs share
// one AlbumGain. The MP3 files the walks find are left out unless
// --include-mp3 (counted as skipped). With --shard the refusals are those
// of the whole run, so every share refuses alike; then only the sources of
// the share are planned and counted. Every job carries the command line's encoder
// choices; a walked job is marked so (JobSpec::walked).
Plan plan_run(const CommandLine& command);

}  // namespace sornavi
