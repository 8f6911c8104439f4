#pragma once

// The tags a source file carries about itself, for sornavi-batch --tags:
// WAV's LIST/INFO chunk and AIFF's NAME, AUTH and ANNO chunks, read here,
// and the Vorbis comments of FLAC and Ogg sources, which the reader's
// decoder (libsndfile) finds. Texts come
// out as UTF-8 (a text that is not UTF-8 is taken as Latin-1, as WAV and
// AIFF files of old were written), without trailing NULs or blanks, and cut
// to kMaxTagBytes so the tag always fits the encoder's first output.

#include <cstddef>
#include <string>
#include <string_view>

#include "encoder/audio/sound_reader.h"

namespace audio {

inline constexpr std::size_t kMaxTagBytes = 500;

struct SourceTags {
    std::string title, artist, album, album_artist, date, genre, composer, comment;
    std::string track;       // "N" or "N/M"
    std::string disc;        // "N" or "N/M"
    std::string cover_mime;  // "image/jpeg" or "image/png"; empty when no front cover
    std::string cover;       // the picture's bytes
    bool empty() const;
};

// The tags of the file at path; none for a file that is neither WAV nor
// AIFF, cannot be read, or has none. Never ends the process: a damaged
// chunk only loses its tags.
SourceTags read_source_tags(const std::string& path);

// The tags of an open source: the decoder's texts for a decoded source
// (FLAC, Ogg), else read_source_tags(path).
SourceTags source_tags_of(const SoundReader& reader, const std::string& path);

// The text as UTF-8: kept if it is valid UTF-8, else read as Latin-1; cut at
// the first NUL, trailing blanks removed, at most max_bytes long (never half
// a character).
std::string tag_text(std::string_view bytes, std::size_t max_bytes = kMaxTagBytes);

}  // namespace audio
