// sornavi-batch: Sornavi's batch run from the command line.

#include <cstdio>

#include "encoder/cli/batch_command.h"
#include "encoder/cli/options.h"

int main(int argc, char** argv) {
    const sornavi::ParseOutcome outcome = sornavi::parse_command_line(argc, argv);
    if (!outcome.run) {
        std::fputs(outcome.out.c_str(), stdout);
        std::fputs(outcome.err.c_str(), stderr);
        return outcome.exit_code;
    }
    return sornavi::run_batch_command(*outcome.run);
}
