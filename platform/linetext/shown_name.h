#pragma once

// A name as a line of text may quote it: no character in a name may end the
// line, start another, or turn the order of what follows around, so that a
// name cannot make a line that looks like one of ours. The one list of such
// characters, for every line the programs write (messages, logs, terminals).

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::linetext {

// The length in bytes of the character text begins with when a line must not
// show it as it is: a C0 or C1 control (the line break among them), DEL, a
// bidirectional formatting character (the embeddings, overrides and isolates
// U+202A..U+202E and U+2066..U+2069, the marks U+200E, U+200F and U+061C) or
// the line and paragraph separators U+2028 and U+2029; 0 for any other.
std::size_t unsafe_character_length(std::string_view text);

// The name with every such character shown as '?'. Other bytes stay as they
// are (a name need not be UTF-8).
std::string shown_name(std::string_view name);

}  // namespace platform::linetext
