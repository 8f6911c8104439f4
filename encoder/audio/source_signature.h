#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace audio {

// The kinds of source that say by their first bytes that they are not raw
// PCM, and that libsndfile decodes.
enum class Signature {
    none,  // nothing recognised: the bytes may well be raw samples
    flac,  // "fLaC"
    ogg,   // "OggS": Vorbis, Opus or FLAC in Ogg
    mpeg,  // an ID3v2 tag, or a chain of MPEG audio frame headers
    aifc,  // "FORM" with the form type "AIFC"
    wave64,
    caf,
    au,  // Sun/NeXT ".snd", in either byte order
};

// Bytes of the start of a file that detect() needs at most: enough for the
// longest chain of MPEG frames it follows.
inline constexpr std::size_t SIGNATURE_BYTES = 16384;

// Recognises a source by its first bytes. head holds the start of the file:
// all of it, or at least SIGNATURE_BYTES of it when file_size is larger.
//
// MPEG audio has no magic number and raw samples often begin with bytes that
// look like a frame sync (0xFF 0xFB ...), so a file counts as MPEG only with
// an ID3v2 tag header, or when the frame header at byte 0 is followed, at the
// distances each header gives, by further headers of the same MPEG version,
// layer and sample rate: MPEG_CHAIN_FRAMES of them in all, or at least two
// whose chain ends exactly at the end of a shorter file.
inline constexpr int MPEG_CHAIN_FRAMES = 4;
Signature detect_signature(std::span<const unsigned char> head, std::uint64_t file_size);

// The length in bytes of the MPEG audio frame whose header starts at bytes
// (four of them), or 0 when they are no valid frame header (no sync, a
// reserved version, layer, bit rate, sample rate or emphasis, or the free
// bit rate, whose frame length no header states).
std::size_t mpeg_frame_length(const unsigned char* bytes);

}  // namespace audio
