#include "encoder/audio/source_signature.h"

#include <algorithm>
#include <cstring>

namespace audio {

namespace {

bool starts_with(std::span<const unsigned char> head, std::size_t at, const char* text,
                 std::size_t length) {
    return head.size() >= at + length && std::memcmp(head.data() + at, text, length) == 0;
}

bool starts_with(std::span<const unsigned char> head, std::size_t at, const char* text) {
    return starts_with(head, at, text, std::strlen(text));
}

// The parts of a frame header that stay the same from frame to frame of one
// stream: sync, MPEG version and layer; sample rate.
bool same_stream(const unsigned char* a, const unsigned char* b) {
    return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

// A chain of frames from `at`, each of the length `length_at` gives (0: no
// frame there) and of the same stream as the first (`same`).
template <typename LengthAt, typename Same>
bool frame_chain(std::span<const unsigned char> head, std::size_t at, std::uint64_t file_size,
                 std::size_t header_bytes, LengthAt length_at, Same same) {
    const std::size_t first = at;
    for (int frames = 0; frames < MPEG_CHAIN_FRAMES; ++frames) {
        if (frames >= 2 && at == file_size) return true;
        if (at + header_bytes > head.size()) return false;
        const std::size_t length = length_at(at);
        if (length == 0 || !same(head.data() + first, head.data() + at)) return false;
        at += length;
    }
    return true;
}

bool mpeg_chain_at(std::span<const unsigned char> head, std::size_t at, std::uint64_t file_size) {
    return frame_chain(
        head, at, file_size, 4, [&](std::size_t p) { return mpeg_frame_length(head.data() + p); },
        same_stream);
}

// The header of a free-format frame: valid but for its bit rate index of 0.
bool free_format_header(const unsigned char* b) {
    if ((b[2] & 0xF0) != 0) return false;
    unsigned char with_rate[4] = {b[0], b[1], static_cast<unsigned char>(b[2] | 0x10), b[3]};
    return mpeg_frame_length(with_rate) != 0;
}

// Free-format frames state no length, but all have the same (plus the
// padding byte or slot): the distance to the next such header of the
// stream, followed through the chain.
bool free_format_chain_at(std::span<const unsigned char> head, std::size_t at,
                          std::uint64_t file_size) {
    constexpr std::size_t kShortest = 24;
    constexpr std::size_t kLongest = 4096;
    const unsigned char* first = head.data() + at;
    const auto padding = [](const unsigned char* b) -> std::size_t {
        const bool layer1 = (b[1] >> 1 & 3) == 3;
        return (b[2] >> 1 & 1) * (layer1 ? 4 : 1);
    };
    for (std::size_t next = at + kShortest; next + 4 <= head.size() && next <= at + kLongest;
         ++next) {
        const unsigned char* b = head.data() + next;
        if (b[0] != 0xFF || !free_format_header(b) || !same_stream(first, b)) continue;
        const std::size_t base = next - at - padding(first);
        return frame_chain(
            head, at, file_size, 4,
            [&](std::size_t p) {
                const unsigned char* h = head.data() + p;
                return free_format_header(h) ? base + padding(h) : 0;
            },
            same_stream);
    }
    return false;
}

// Where in the head, from `from` on, a chain of MPEG audio frames begins
// (at the head's size when none does).
std::size_t mpeg_chain_from(std::span<const unsigned char> head, std::size_t from,
                            std::uint64_t file_size) {
    // Free-format candidates each cost a search; a hostile head full of them
    // gets a few.
    int free_format_tries = 8;
    for (std::size_t at = from; at + 4 <= head.size(); ++at) {
        if (head[at] != 0xFF || (head[at + 1] & 0xE0) != 0xE0) continue;
        if (mpeg_chain_at(head, at, file_size)) return at;
        if (free_format_tries > 0 && free_format_header(head.data() + at)) {
            --free_format_tries;
            if (free_format_chain_at(head, at, file_size)) return at;
        }
    }
    return head.size();
}

// ADTS headers of one stream share MPEG version, profile, sampling
// frequency and channel configuration.
bool same_adts_stream(const unsigned char* a, const unsigned char* b) {
    return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0xFD) == (b[2] & 0xFD) &&
           (a[3] & 0xC0) == (b[3] & 0xC0);
}

bool adts_chain_at(std::span<const unsigned char> head, std::size_t at, std::uint64_t file_size) {
    return frame_chain(
        head, at, file_size, 7, [&](std::size_t p) { return adts_frame_length(head.data() + p); },
        same_adts_stream);
}

// Where in the head, from `from` on, a chain of ADTS frames begins (at the
// head's size when none does).
std::size_t adts_chain_from(std::span<const unsigned char> head, std::size_t from,
                            std::uint64_t file_size) {
    for (std::size_t at = from; at + 7 <= head.size(); ++at)
        if (head[at] == 0xFF && (head[at + 1] & 0xF6) == 0xF0 && adts_chain_at(head, at, file_size))
            return at;
    return head.size();
}

}  // namespace

Signature detect_signature(std::span<const unsigned char> head, std::uint64_t file_size,
                           std::size_t* start, int depth);

namespace {

// What follows an ID3v2 tag: any source known by its first bytes (players
// look behind the tag for all of them; libavformat skips it for every
// demuxer), AAC in ADTS frames, also after junk, or, as most often and
// where nothing else is found, MPEG audio.
Signature behind_id3v2(std::span<const unsigned char> head, std::size_t tag,
                       std::uint64_t file_size, int depth) {
    if (tag >= head.size()) return Signature::mpeg;
    const auto rest = head.subspan(tag);
    std::size_t inner_start = 0;
    const Signature inner = detect_signature(rest, file_size - tag, &inner_start, depth + 1);
    if (inner != Signature::none && inner != Signature::mpeg && inner != Signature::aac)
        return inner;
    const std::size_t mpeg = inner == Signature::mpeg ? inner_start : rest.size();
    const std::size_t adts =
        inner == Signature::aac ? 0 : adts_chain_from(rest, 0, file_size - tag);
    return adts < mpeg ? Signature::aac : Signature::mpeg;
}

// Bits per sample as a FLAC STREAMINFO block's body (34 bytes) gives them,
// or 0 when fewer bytes are there.
int streaminfo_bits(std::span<const unsigned char> body) {
    if (body.size() < 14) return 0;
    return ((body[12] & 1) << 4 | body[13] >> 4) + 1;
}

// A native FLAC stream: "fLaC", then the STREAMINFO block, always the first.
int flac_bits(std::span<const unsigned char> stream) {
    if (!starts_with(stream, 0, "fLaC") || stream.size() < 8 || (stream[4] & 0x7F) != 0) return 0;
    return streaminfo_bits(stream.subspan(8));
}

// FLAC in Ogg: the first page's packet is 0x7F "FLAC", the mapping's
// version and header count, then a native stream's "fLaC" and STREAMINFO.
int ogg_flac_bits(std::span<const unsigned char> stream) {
    if (!starts_with(stream, 0, "OggS") || stream.size() < 27) return 0;
    const std::size_t packet = 27 + std::size_t{stream[26]};
    if (!starts_with(stream, packet, "\177FLAC")) return 0;
    return flac_bits(stream.subspan(packet + 9));
}

}  // namespace

// An ID3v2 tag header: "ID3", a major version of 2 to 4, a revision below
// 0xFF, no undefined flag bits, and a size in four bytes of seven bits each.
std::size_t id3v2_tag_length(std::span<const unsigned char> head) {
    if (head.size() < 10 || !starts_with(head, 0, "ID3")) return 0;
    if (head[3] < 2 || head[3] > 4 || head[4] == 0xFF || (head[5] & 0x0F) != 0) return 0;
    if (!std::all_of(head.begin() + 6, head.begin() + 10, [](unsigned char b) { return b < 0x80; }))
        return 0;
    const std::size_t body = std::size_t{head[6]} << 21 | std::size_t{head[7]} << 14 |
                             std::size_t{head[8]} << 7 | head[9];
    const std::size_t footer = (head[5] & 0x10) ? 10 : 0;
    return 10 + body + footer;
}

Decoder decoder_for(Signature kind, std::span<const unsigned char> stream,
                    std::uint64_t stream_size) {
    constexpr int kFfmpegRefuses = 32;
    switch (kind) {
        case Signature::flac:
            return flac_bits(stream) == kFfmpegRefuses ? Decoder::libflac : Decoder::ffmpeg;
        case Signature::ogg:
            return ogg_flac_bits(stream) == kFfmpegRefuses ? Decoder::libflac : Decoder::ffmpeg;
        case Signature::mpeg: {
            const std::size_t chain = mpeg_chain_from(stream, 0, stream_size);
            return chain < stream.size() && free_format_header(stream.data() + chain)
                       ? Decoder::libmpg123
                       : Decoder::ffmpeg;
        }
        default:
            return Decoder::ffmpeg;
    }
}

std::size_t mpeg_frame_length(const unsigned char* bytes) {
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return 0;
    const int version = bytes[1] >> 3 & 3;      // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const int layer = 4 - (bytes[1] >> 1 & 3);  // 4 is the reserved value 0
    const int bitrate_index = bytes[2] >> 4;
    const int rate_index = bytes[2] >> 2 & 3;
    const int padding = bytes[2] >> 1 & 1;
    if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 ||
        rate_index == 3 || (bytes[3] & 3) == 2)
        return 0;

    // kbit/s by bit-rate index 1 to 14 (ISO/IEC 11172-3 and 13818-3).
    static constexpr int kMpeg1[3][14] = {
        {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static constexpr int kMpeg2[3][14] = {
        {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    static constexpr int kMpeg1Rates[3] = {44100, 48000, 32000};

    const bool mpeg1 = version == 3;
    const long kbps = (mpeg1 ? kMpeg1 : kMpeg2)[layer - 1][bitrate_index - 1];
    const long rate = kMpeg1Rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 1) return static_cast<std::size_t>((12 * kbps * 1000 / rate + padding) * 4);
    const long slots = layer == 3 && !mpeg1 ? 72 : 144;
    return static_cast<std::size_t>(slots * kbps * 1000 / rate + padding);
}

std::size_t adts_frame_length(const unsigned char* b) {
    // Sync of twelve ones, layer 0, a sampling frequency index below 13.
    if (b[0] != 0xFF || (b[1] & 0xF6) != 0xF0 || (b[2] >> 2 & 0x0F) >= 13) return 0;
    const std::size_t length = std::size_t{b[3] & 3u} << 11 | std::size_t{b[4]} << 3 | b[5] >> 5;
    const std::size_t header = (b[1] & 1) ? 7 : 9;
    return length > header ? length : 0;
}

Signature detect_signature(std::span<const unsigned char> head, std::uint64_t file_size,
                           std::size_t* start) {
    return detect_signature(head, file_size, start, 0);
}

Signature detect_signature(std::span<const unsigned char> head, std::uint64_t file_size,
                           std::size_t* start, int depth) {
    if (start) *start = 0;
    if (starts_with(head, 0, "fLaC")) return Signature::flac;
    if (starts_with(head, 0, "OggS")) return Signature::ogg;
    if (starts_with(head, 0, "FORM") && starts_with(head, 8, "AIFC")) return Signature::aifc;
    // WAV with 64-bit sizes, the form of WAV files over 4 GB.
    if ((starts_with(head, 0, "RF64") || starts_with(head, 0, "BW64")) &&
        starts_with(head, 8, "WAVE"))
        return Signature::wave;
    // Wave64 spells its chunk identifiers as GUIDs: "riff" and "wave" lead theirs.
    if (starts_with(head, 0, "riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0", 16) &&
        starts_with(head, 24, "wave\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16))
        return Signature::wave64;
    if (starts_with(head, 0, "caff\0\x01", 6)) return Signature::caf;
    if (starts_with(head, 0, ".snd") || starts_with(head, 0, "dns.")) return Signature::au;
    if (starts_with(head, 4, "ftyp")) return Signature::mp4;
    if (starts_with(head, 0, "wvpk")) return Signature::wavpack;
    if (starts_with(head, 0, "MAC ")) return Signature::ape;
    if (starts_with(head, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C",
                    16))
        return Signature::asf;
    if (starts_with(head, 0, "\x1A\x45\xDF\xA3")) return Signature::matroska;
    // A tag behind a tag is looked behind too, a few times.
    if (const std::size_t tag = id3v2_tag_length(head); tag && depth < 4)
        return behind_id3v2(head, tag, file_size, depth);
    if (id3v2_tag_length(head)) return Signature::mpeg;
    if (adts_chain_at(head, 0, file_size)) return Signature::aac;
    const std::size_t chain = mpeg_chain_from(head, 0, file_size);
    if (chain == head.size()) return Signature::none;
    if (start) *start = chain;
    return Signature::mpeg;
}

}  // namespace audio
