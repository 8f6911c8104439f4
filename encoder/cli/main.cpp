// sornavi-batch: Sornavi's batch run from the command line.

#include "encoder/cli/batch_command.h"

int main(int argc, char** argv) {
    return sornavi::batch_main(argc, argv);
}
