#pragma once

namespace tunersetup {

class TMainForm;

// Raises the group error before the first file is copied when a group the
// install will make (the startup group only when it is wanted) has a name,
// caption or command line that Program Manager's commands cannot carry, so
// no install ends half made with files in place and no group.
void CheckGroupNames(const TMainForm& Form);

}  // namespace tunersetup
