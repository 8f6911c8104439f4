#pragma once

// Replacing this process with another program.

#include <QStringList>

namespace platform::process {

// Replaces this process with the program command[0] (looked up in PATH),
// handing it command as its argument vector: no shell sees the arguments, so
// none of their characters is special. Open output streams are flushed first.
// Returns only when the program could not be started (or command is empty).
void replace_process(const QStringList& command);

}  // namespace platform::process
