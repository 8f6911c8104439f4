#pragma once

// sornavi-batch --check: existing outputs held to their sources.

#include "encoder/cli/options.h"

namespace sornavi {

// sornavi-batch --check: encodes nothing. For every source a run with the
// same command line would encode (--skip-existing and --update aside: what
// they leave alone is what is to be checked), its existing output is decoded
// and held to the source, read again, as --verify holds a new one
// (output_verifier.h). One line per output that is missing or differs,
// then "sornavi-batch: N checked, M failed". Without -k the first failure
// ends the check. Returns 0 when every output holds, otherwise 1 (or the
// reader's code, 2 above 1, for a source that could not be read); 64 for a
// refused command line. The checks run on every core (-j to change that).
int run_check_command(const CommandLine& command);

}  // namespace sornavi
