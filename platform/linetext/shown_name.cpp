/*
 * Swaps each character that could break or reorder a line for one '?', matching raw UTF-8 bytes at
 * the front of the name and stepping past them.
 */
#include "platform/linetext/shown_name.h"

namespace platform::linetext {

std::size_t unsafe_character_length(std::string_view text) {
    if (text.empty()) return 0;
    // Past the end this gives 0, which no later-byte test accepts, so a cut sequence such as E2 80
    // returns 0 and a match never exceeds the text.
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(0);
    if (lead < 0x20 || lead == 0x7F) return 1;
    if (lead == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;  // U+0080..U+009F
    if (lead == 0xD8 && byte(1) == 0x9C) return 2;                     // U+061C
    if (lead == 0xE2 && byte(1) == 0x80) {
        const unsigned last = byte(2);
        if (last == 0x8E || last == 0x8F) return 3;  // U+200E, U+200F
        if (last >= 0xA8 && last <= 0xAE) return 3;  // U+2028..U+202E
    }
    if (lead == 0xE2 && byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9)
        return 3;  // U+2066..U+2069
    return 0;
}

std::string shown_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        const std::size_t unsafe = unsafe_character_length(name);
        if (unsafe > 0) {
            out += '?';
            name.remove_prefix(unsafe);
        } else {
            // Continuation bytes (0x80 to 0xBF) match no lead tested above, so going bytewise
            // cannot match inside a valid character.
            out += name[0];
            name.remove_prefix(1);
        }
    }
    return out;
}

}  // namespace platform::linetext
