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

// An ID3v2 tag header: "ID3", a major version of 2 to 4, a revision below
// 0xFF, no undefined flag bits, and a size in four bytes of seven bits each.
bool id3v2_header(std::span<const unsigned char> head) {
    if (head.size() < 10 || !starts_with(head, 0, "ID3")) return false;
    if (head[3] < 2 || head[3] > 4 || head[4] == 0xFF || (head[5] & 0x0F) != 0) return false;
    return std::all_of(head.begin() + 6, head.begin() + 10,
                       [](unsigned char b) { return b < 0x80; });
}

// The parts of a frame header that stay the same from frame to frame of one
// stream: sync, MPEG version and layer; sample rate.
bool same_stream(const unsigned char* a, const unsigned char* b) {
    return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

bool mpeg_frame_chain(std::span<const unsigned char> head, std::uint64_t file_size) {
    std::size_t at = 0;
    for (int frames = 0; frames < MPEG_CHAIN_FRAMES; ++frames) {
        if (frames >= 2 && at == file_size) return true;
        if (at + 4 > head.size()) return false;
        const std::size_t length = mpeg_frame_length(head.data() + at);
        if (length == 0 || !same_stream(head.data(), head.data() + at)) return false;
        at += length;
    }
    return true;
}

}  // namespace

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

Signature detect_signature(std::span<const unsigned char> head, std::uint64_t file_size) {
    if (starts_with(head, 0, "fLaC")) return Signature::flac;
    if (starts_with(head, 0, "OggS")) return Signature::ogg;
    if (starts_with(head, 0, "FORM") && starts_with(head, 8, "AIFC")) return Signature::aifc;
    // Wave64 spells its chunk identifiers as GUIDs: "riff" and "wave" lead theirs.
    if (starts_with(head, 0, "riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0", 16) &&
        starts_with(head, 24, "wave\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16))
        return Signature::wave64;
    if (starts_with(head, 0, "caff\0\x01", 6)) return Signature::caf;
    if (starts_with(head, 0, ".snd") || starts_with(head, 0, "dns.")) return Signature::au;
    if (id3v2_header(head) || mpeg_frame_chain(head, file_size)) return Signature::mpeg;
    return Signature::none;
}

}  // namespace audio
