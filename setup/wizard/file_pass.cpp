#include "setup/wizard/file_pass.h"

#include "setup/wizard/mainform.h"

namespace tunersetup {

// Not written yet: the pass copies nothing so far, so the wizard goes
// straight on to its Finish page.
void InstallDiskSet(TMainForm&) {}

}  // namespace tunersetup
