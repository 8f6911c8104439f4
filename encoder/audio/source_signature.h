#pragma once

// How a source is told by its first bytes, and which decoder takes it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace audio {

// Why a source that ends before the length its header or container states is
// refused, by the reader's own walk and by the decoding module alike.
inline constexpr char ENDS_BEFORE_LAST_SAMPLE[] = "The file ends before its last sample.";

// The kinds of source that say by their first bytes that they are not raw
// PCM, and that FFmpeg's libraries decode. Each names the one demuxer the
// source is opened with.
enum class Signature {
    none,      // nothing recognised: the bytes may well be raw samples
    flac,      // "fLaC"
    ogg,       // "OggS": Vorbis, Opus or FLAC in Ogg
    mpeg,      // MPEG audio layers I to III: a chain of frame headers, or an ID3v2 tag
    aac,       // AAC in ADTS frames (".aac"), known by a chain of their headers
    aifc,      // "FORM" with the form type "AIFC" (and AIFF of other depths than 16 bits)
    wave,      // "RF64" or "BW64" (and RIFF WAVE of other depths than 16 bits)
    wave64,    // Sony Wave64
    caf,       // Apple Core Audio Format
    au,        // Sun/NeXT ".snd", in either byte order
    mp4,       // MPEG-4/QuickTime ("ftyp" box): M4A with AAC or Apple Lossless
    wavpack,   // "wvpk"
    ape,       // Monkey's Audio, "MAC "
    asf,       // ASF (WMA), known by its header object's GUID
    matroska,  // EBML: Matroska and WebM
};

// Bytes of the start of a file that detect() needs at most: enough for an
// ID3v2 tag of some size and the chain of frames behind it.
inline constexpr std::size_t SIGNATURE_BYTES = 65536;

// Recognises a source by its first bytes. head holds the start of the file:
// all of it, or at least SIGNATURE_BYTES of it when file_size is larger.
//
// MPEG audio has no magic number and raw samples often begin with bytes that
// look like a frame sync (0xFF 0xFB ...), so a file counts as MPEG only with
// an ID3v2 tag header, or where a frame header is followed, at the distances
// each header gives, by further headers of the same MPEG version, layer and
// sample rate: MPEG_CHAIN_FRAMES of them in all, or at least two whose chain
// ends exactly at the end of a shorter file. Such a chain may begin after
// zero bytes or other junk anywhere in the head. A free-format stream (whose
// headers state no bit rate) counts when its frames repeat at one distance.
// ADTS frames of AAC are chained the same way, from byte 0 or after an ID3v2
// tag; a FLAC stream may also follow such a tag. start, when given, receives
// where the stream begins: the first frame of a chain found after junk, else 0.
inline constexpr int MPEG_CHAIN_FRAMES = 4;
Signature detect_signature(std::span<const unsigned char> head, std::uint64_t file_size,
                           std::size_t* start = nullptr);

// The length in bytes of the MPEG audio frame whose header starts at bytes
// (four of them), or 0 when they are no valid frame header (no sync, a
// reserved version, layer, bit rate, sample rate or emphasis, or the free
// bit rate, whose frame length no header states).
std::size_t mpeg_frame_length(const unsigned char* bytes);

// The length of the ID3v2 tag that head begins with (header, body and
// footer), or 0 when it begins with none.
std::size_t id3v2_tag_length(std::span<const unsigned char> head);

// What decodes a source: FFmpeg's libraries, or where FFmpeg 5.1 cannot, the
// format's reference library (libFLAC for 32-bit FLAC, which it refuses;
// libmpg123 for free-format MPEG audio, which it cannot frame).
enum class Decoder { ffmpeg, libflac, libmpg123 };

// Picks the decoder of a source of the kind from its stream's first bytes:
// stream holds the file from where its stream begins, past an ID3v2 tag
// there (all of it, or at least SIGNATURE_BYTES of it when stream_size is
// larger). A FLAC stream, native or in Ogg, goes to libFLAC when its
// STREAMINFO gives 32 bits per sample; MPEG audio to libmpg123 when its first
// chain of frames is of the free format.
Decoder decoder_for(Signature kind, std::span<const unsigned char> stream,
                    std::uint64_t stream_size);

// The length of the ADTS frame whose header starts at bytes (seven of them),
// or 0 when they are no valid ADTS header.
std::size_t adts_frame_length(const unsigned char* bytes);

}  // namespace audio
