#pragma once

// Text for a terminal: names and lines made safe to show, and written out.

#include <string>
#include <string_view>

namespace sornavi {

// A file name as a terminal can show it: control characters (which could
// move the cursor or change colours) become '?', bytes that are not UTF-8
// are written as \xNN.
std::string printable_name(std::string_view name);

// A text for standard error (a line that may quote a file name): bytes that
// are not UTF-8 are written as \xNN, everything else is left as it is.
std::string printable_text(std::string_view text);

// Writes all of bytes to standard error's descriptor as they are, past
// interruptions by signals; gives up on an error.
void write_to_stderr(std::string_view bytes);

}  // namespace sornavi
