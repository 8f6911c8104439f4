#pragma once

// Text for a terminal: names and lines made safe to show, and written out.

#include <string>
#include <string_view>

namespace sornavi {

// A file name as a terminal can show it: control characters (which could
// move the cursor, change colours or start a line of their own) and
// bidirectional formatting characters (which could turn what follows around)
// become '?', bytes that are not UTF-8 are written as \xNN.
std::string printable_name(std::string_view name);

// A text for standard error (lines that quote file names already shown by
// shown_name, such as the reader's): as printable_name, but line breaks are
// kept.
std::string printable_text(std::string_view text);

// Writes all of bytes to standard error's descriptor as they are, past
// interruptions by signals; gives up on an error.
void write_to_stderr(std::string_view bytes);

}  // namespace sornavi
