#pragma once

// Long work runs inside a button's click and keeps the program answering by
// handling pending events after each unit of work. Needs only the core event
// loop, so a run without a display pumps the same way.

namespace tunersetup {

// Handles every pending event once, then returns.
void ProcessMessages();

// Waits at least Milliseconds while pending events are handled.
void Delay(int Milliseconds);

}  // namespace tunersetup
