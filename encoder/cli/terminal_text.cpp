#include "encoder/cli/terminal_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linetext/shown_name.h"

namespace sornavi {

namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at the start of text, 0 if there is
// none (a stray or truncated byte, an overlong form, a surrogate, or beyond
// U+10FFFF).
std::size_t utf8_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!is_continuation(byte(i))) return 0;
    return length;
}

// The text with every byte that is not part of valid UTF-8 written as \xNN;
// controls and bidirectional formatting characters become '?' (shown_name),
// but for line breaks when keep_line_breaks is set.
std::string escape(std::string_view text, bool keep_line_breaks) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto u = static_cast<unsigned char>(text[0]);
        if (keep_line_breaks && u == '\n') {
            out += '\n';
            text.remove_prefix(1);
            continue;
        }
        if (const std::size_t unsafe = platform::linetext::unsafe_character_length(text)) {
            out += '?';
            text.remove_prefix(unsafe);
            continue;
        }
        if (u < 0x80) {
            out += text[0];
            text.remove_prefix(1);
            continue;
        }
        const std::size_t length = utf8_sequence(text);
        if (length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            out += escaped;
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace

std::string printable_name(std::string_view name) {
    return escape(name, false);
}

std::string printable_text(std::string_view text) {
    return escape(text, true);
}

void write_to_stderr(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace sornavi
