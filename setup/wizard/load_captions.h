#pragma once

// The form's texts loaded from the string table by their Tags.

#include "setup/forms/controls.h"

namespace tunersetup {

// Texts from the string table: the form's caption from its Tag + Offset (on
// the wizard form also the application title), and for every component with
// a Tag of 1000 or more, in creation order, the caption of a check box, label,
// bitmap button, group box or radio button from string Tag + Offset and the
// hint from string Tag + Offset + 1000. Empty strings change nothing.
void LoadCaptions(TForm& Form, int Offset);

}  // namespace tunersetup
