#pragma once

// Builders for sound-file fixtures made in the tests themselves, and a
// temporary folder to put them in. Header-only; used by the tests only.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace audio::fixtures {

using Bytes = std::string;
using Samples = std::vector<std::int16_t>;

inline void put_le16(Bytes& b, std::uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8 & 0xFF);
}
inline void put_le32(Bytes& b, std::uint32_t v) {
    put_le16(b, v & 0xFFFF);
    put_le16(b, v >> 16);
}
inline void put_be16(Bytes& b, std::uint32_t v) {
    b += static_cast<char>(v >> 8 & 0xFF);
    b += static_cast<char>(v & 0xFF);
}
inline void put_be32(Bytes& b, std::uint32_t v) {
    put_be16(b, v >> 16);
    put_be16(b, v & 0xFFFF);
}

// A varied sample pattern: both bytes change and the sign alternates.
inline std::int16_t pattern(std::size_t i) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(i * 7919u + 12345u));
}
inline Samples interleaved(std::size_t count, std::size_t start = 0) {
    Samples s(count);
    for (std::size_t i = 0; i < count; ++i) s[i] = pattern(start + i);
    return s;
}

inline Bytes pcm_le(const Samples& s) {
    Bytes b;
    for (std::int16_t v : s) put_le16(b, static_cast<std::uint16_t>(v));
    return b;
}
inline Bytes pcm_be(const Samples& s) {
    Bytes b;
    for (std::int16_t v : s) put_be16(b, static_cast<std::uint16_t>(v));
    return b;
}
// What raw input makes of bytes: big-endian 16-bit samples, a trailing odd
// byte dropped.
inline Samples samples_be(const Bytes& b) {
    Samples s;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        s.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(b[i]) << 8 |
                                              static_cast<unsigned char>(b[i + 1])));
    return s;
}

// A RIFF chunk: identifier, little-endian size (the body's, unless given),
// body, and the pad byte after an odd body.
inline Bytes riff_chunk(const char* id, const Bytes& body,
                        std::optional<std::uint32_t> size = std::nullopt) {
    Bytes b(id, 4);
    put_le32(b, size.value_or(static_cast<std::uint32_t>(body.size())));
    b += body;
    if (body.size() % 2) b += '\0';
    return b;
}
inline Bytes riff(const char* form, const Bytes& chunks) {
    Bytes b("RIFF", 4);
    put_le32(b, static_cast<std::uint32_t>(4 + chunks.size()));
    b += Bytes(form, 4);
    return b + chunks;
}
inline Bytes fmt_body(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate,
                      std::uint32_t bits, const Bytes& extra = {}) {
    Bytes b;
    put_le16(b, tag);
    put_le16(b, channels);
    put_le32(b, rate);
    put_le32(b, rate * channels * bits / 8);
    put_le16(b, channels * bits / 8);
    put_le16(b, bits);
    return b + extra;
}
// A canonical 16-bit PCM WAV file.
inline Bytes wav(std::uint32_t channels, std::uint32_t rate, const Samples& s,
                 std::uint32_t bits = 16) {
    return riff("WAVE", riff_chunk("fmt ", fmt_body(1, channels, rate, bits)) +
                            riff_chunk("data", pcm_le(s)));
}

// An IFF chunk: identifier, big-endian size, body, pad byte after an odd body.
inline Bytes iff_chunk(const char* id, const Bytes& body,
                       std::optional<std::uint32_t> size = std::nullopt) {
    Bytes b(id, 4);
    put_be32(b, size.value_or(static_cast<std::uint32_t>(body.size())));
    b += body;
    if (body.size() % 2) b += '\0';
    return b;
}
inline Bytes form(const char* type, const Bytes& chunks,
                  std::optional<std::uint32_t> size = std::nullopt) {
    Bytes b("FORM", 4);
    put_be32(b, size.value_or(static_cast<std::uint32_t>(4 + chunks.size())));
    b += Bytes(type, 4);
    return b + chunks;
}
// A positive finite value as an 80-bit big-endian extended number.
inline Bytes extended(double value) {
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);  // value = fraction * 2^exponent
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    Bytes b;
    put_be16(b, static_cast<std::uint32_t>(exponent - 1 + 16383));
    put_be32(b, static_cast<std::uint32_t>(mantissa >> 32));
    put_be32(b, static_cast<std::uint32_t>(mantissa & 0xFFFFFFFF));
    return b;
}
inline Bytes comm_body(std::uint32_t channels, std::uint32_t frames, std::uint32_t bits,
                       const Bytes& rate) {
    Bytes b;
    put_be16(b, channels);
    put_be32(b, frames);
    put_be16(b, bits);
    return b + rate;
}
inline Bytes ssnd_body(std::uint32_t offset, std::uint32_t block_size, const Bytes& data) {
    Bytes b;
    put_be32(b, offset);
    put_be32(b, block_size);
    return b + data;
}
// A canonical 16-bit AIFF file.
inline Bytes aiff(std::uint32_t channels, double rate, const Samples& s) {
    const auto frames = static_cast<std::uint32_t>(s.size() / channels);
    return form("AIFF", iff_chunk("COMM", comm_body(channels, frames, 16, extended(rate))) +
                            iff_chunk("SSND", ssnd_body(0, 0, pcm_be(s))));
}

// A temporary folder removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "audio-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const Bytes& bytes) const {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

  private:
    std::filesystem::path path_;
};

inline Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace audio::fixtures
