// sornavi-batch: Sornavi's batch run from the command line.

#include <sys/resource.h>

#include <cstdio>

#include "encoder/cli/batch_command.h"
#include "encoder/cli/options.h"

namespace {

// A library run opens a file or two per worker, and what the libraries
// open besides; the soft limit is raised to the hard one, as other batch
// tools do, so a low default never ends a run halfway.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    raise_open_file_limit();
    const sornavi::ParseOutcome outcome = sornavi::parse_command_line(argc, argv);
    if (!outcome.run) {
        std::fputs(outcome.out.c_str(), stdout);
        std::fputs(outcome.err.c_str(), stderr);
        return outcome.exit_code;
    }
    return sornavi::run_batch_command(*outcome.run);
}
