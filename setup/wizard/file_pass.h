#pragma once

namespace tunersetup {

class TMainForm;

// The file pass behind Install on the Ready page and Next on the uninstall
// page: copies (or, in uninstall mode, deletes) the files of every disk and
// makes (or removes) the program groups, working on the form's run state.
void InstallDiskSet(TMainForm& Form);

}  // namespace tunersetup
