/*
 * Turns raw tag bytes into clean UTF-8 and tells whether a set of tags holds anything. tag_text
 * ends the bytes at the first NUL, keeps or converts them according to valid_utf8, trims the end
 * and then applies the size limit, which therefore counts UTF-8 bytes and not input bytes.
 */
#include "encoder/audio/source_tags.h"

namespace audio {

namespace {

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes 0x80 to 0xC1 and above 0xF4 cannot start a character.
        std::size_t length = c < 0x80                 ? 1
                             : c >= 0xC2 && c <= 0xDF ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
        // Checked first, so that the reads below stay inside text.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        const auto second = static_cast<unsigned char>(length > 1 ? text[i + 1] : 0);
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
            (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
            return false;  // overlong, a surrogate, beyond U+10FFFF
        i += length;
    }
    return true;
}

}  // namespace

// cover_mime and cover_left_out do not count.
bool SourceTags::empty() const {
    for (const std::string* text : {&title, &artist, &album, &album_artist, &date, &genre,
                                    &composer, &comment, &track, &disc})
        if (!text->empty()) return false;
    return cover.empty();
}

std::string tag_text(std::string_view bytes, std::size_t max_bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string text;
    if (valid_utf8(bytes)) {
        text = std::string(bytes);
    } else {
        for (char c : bytes) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x80) {
                text += c;
            } else {
                // 0xE9 becomes 0xC3 0xA9.
                text += static_cast<char>(0xC0 | u >> 6);
                text += static_cast<char>(0x80 | (u & 0x3F));
            }
        }
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.pop_back();
    if (text.size() > max_bytes) {
        // Steps back to a character's first byte: for "ééé" and a limit of 5, from 5 to 4.
        std::size_t cut = max_bytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}

}  // namespace audio
