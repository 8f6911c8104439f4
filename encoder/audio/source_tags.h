#pragma once

// The tags a source file carries about itself, for sornavi-batch --tags:
// read through libavformat for every source that has a container (a WAV's
// LIST/INFO chunk, an AIFF's NAME, AUTH and ANNO chunks, FLAC's and Ogg's
// Vorbis comments, ID3v2, MP4 atoms, APE tags, ...), with the front cover
// where the source holds one (a FLAC picture block, an MP4 covr atom, an
// ID3 APIC frame). Texts come out as UTF-8 (a text that is not UTF-8 is
// taken as Latin-1, as WAV and AIFF files of old were written), without
// trailing NULs or blanks, and uncut.

#include <cstddef>
#include <string>
#include <string_view>

namespace audio {

struct SourceTags {
    std::string title, artist, album, album_artist, date, genre, composer, comment;
    std::string track;       // "N" or "N/M"
    std::string disc;        // "N" or "N/M"
    std::string cover_mime;  // "image/jpeg" or "image/png"; empty when no front cover
    std::string cover;       // the picture's bytes
    // A front cover larger than MAX_COVER_BYTES is not copied: its size.
    std::size_t cover_left_out = 0;
    bool empty() const;
};

// The largest front cover copied; a larger one is left out with a note (an
// honest cover is a few hundred kilobytes, a scan a few megabytes).
inline constexpr std::size_t MAX_COVER_BYTES = 16 * 1024 * 1024;

// The text as UTF-8: kept if it is valid UTF-8, else read as Latin-1; cut at
// the first NUL, trailing blanks removed, at most max_bytes long (never half
// a character).
std::string tag_text(std::string_view bytes, std::size_t max_bytes = std::string::npos);

}  // namespace audio
