#pragma once

// The ID3v2 tag an output begins with, built by libmp3lame's own id3tag
// functions from a source's tags, the front cover and free texts (TXXX
// frames, as ReplayGain values are written). The tag is built apart from the
// encoder, so it can be built again once values measured while encoding are
// known, and padded to the size already reserved for it at the head of the
// output.

#include <cstddef>
#include <string>
#include <vector>

#include "encoder/audio/source_tags.h"

namespace audio {

// One TXXX frame: its description and its text (ASCII).
struct UserText {
    std::string description;
    std::string text;
};

// The tag holding every non-empty field of tags, the cover (JPEG or PNG; one
// the library does not take is left out) and the user texts. With
// padded_size, a tag smaller than that is padded to exactly padded_size
// bytes (with no field and no text, an empty tag of that size); a larger
// one comes out as it is (the caller compares). Empty when there is nothing
// to write and no size to fill.
std::vector<unsigned char> id3v2_tag(const SourceTags& tags, const std::vector<UserText>& user,
                                     std::size_t padded_size = 0);

// The most an ID3v2 tag can hold after its 10-byte header: its size is a
// 28-bit number. A tag (or a padded size) beyond it cannot be written:
// id3v2_tag refuses it and gives an empty tag.
inline constexpr std::size_t ID3V2_MAX_BODY = 0x0FFFFFFF;

}  // namespace audio
