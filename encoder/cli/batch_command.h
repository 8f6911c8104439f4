#pragma once

// sornavi-batch's run: the command line read and every file encoded.

#include "encoder/cli/options.h"

namespace sornavi {

// Encodes every file of the command line as the window's START WORKING
// would, with command.jobs jobs at once (0: usable_cores()). Returns 0 when
// every job finished. A job's failure (audio::Failure) ends the process with
// the reader's, the stream's or the run's line and code, after the jobs
// still running have been given up and every partial output removed;
// outputs of finished jobs stay. With -k it is counted and the run goes on. SIGINT, SIGTERM and
// SIGHUP end it the same way and then by the signal.
int run_batch_command(const CommandLine& command);

// The program's whole life: the open-file limit raised, the command line
// read (its help, version or refusal written) and run.
int batch_main(int argc, char** argv);

}  // namespace sornavi
