#pragma once

// Header numbers of sound files are read byte by byte so that the host's own
// byte order never matters. A byte read at the end of the file counts as 0xFF,
// which turns a truncated header into an identifier or size that no walk
// accepts.

#include <cstdint>
#include <cstdio>

namespace audio {

// 16-bit results are sign-extended, 32-bit results are signed.
std::int32_t read_le16(std::FILE* file);
std::int32_t read_le32(std::FILE* file);
std::int32_t read_be16(std::FILE* file);
std::int32_t read_be32(std::FILE* file);

// An 80-bit IEEE 754 extended number, big-endian (the AIFF sample rate).
double decode_be_extended(const unsigned char bytes[10]);
double read_be_extended(std::FILE* file);

// Reads and discards count bytes. False for a negative count, or when a read
// delivers nothing before the count is used up (end of file or read error).
bool skip_bytes(std::FILE* file, std::int64_t count);

// The four-character identifier as read_be32 gives it, e.g. "RIFF".
constexpr std::int32_t chunk_id(const char (&id)[5]) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<unsigned char>(id[0])) << 24 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(id[1])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(id[2])) << 8 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(id[3])));
}

enum class ByteOrder { undetermined, big_endian, little_endian };

// What storing 0x41424344 in memory and reading its four bytes back as text
// says: "ABCD" big-endian, "DCBA" little-endian, anything else undetermined.
ByteOrder byte_order_from_probe(const unsigned char bytes[4]);

// Ends the process ("byte order not determined", code 1) for an undetermined
// order; returns any other order unchanged.
ByteOrder known_byte_order_or_exit(ByteOrder order);

// The host's byte order, determined on the first call and kept for the life
// of the process. Safe to call from several threads.
ByteOrder host_byte_order();

}  // namespace audio
