/*
 * Assembles header numbers from single bytes with shifts, each read moving the file position on by
 * the number's width. Skipping also goes forward by reading, so it works on streams that cannot
 * seek. Apart from that, the host's own byte order is found by looking at how a known integer lies
 * in memory, and the process ends if neither order fits.
 */
#include "encoder/audio/byte_io.h"

#include <cmath>
#include <cstring>

#include "encoder/audio/fatal.h"

namespace audio {

namespace {

constexpr char kByteOrderNotDetermined[] = "byte order not determined\n";

// getc() gives -1 at the end of the file, which the mask turns into 0xFF, so callers cannot tell
// it from a real 0xFF byte.
std::uint32_t read_byte(std::FILE* file) {
    return static_cast<std::uint32_t>(std::getc(file)) & 0xFF;
}

// Narrowing to 16 bits first makes bit 15 the sign: 0xFFFE becomes -2, not 65534.
std::int32_t sign_extend16(std::uint32_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace

std::int32_t read_le16(std::FILE* file) {
    // Each byte gets its own statement because the operands of | may be evaluated in any order,
    // which would mix up the reads.
    const std::uint32_t b0 = read_byte(file);
    const std::uint32_t b1 = read_byte(file);
    return sign_extend16(b1 << 8 | b0);
}

std::int32_t read_le32(std::FILE* file) {
    const std::uint32_t b0 = read_byte(file);
    const std::uint32_t b1 = read_byte(file);
    const std::uint32_t b2 = read_byte(file);
    const std::uint32_t b3 = read_byte(file);
    return static_cast<std::int32_t>(b3 << 24 | b2 << 16 | b1 << 8 | b0);
}

std::int32_t read_be16(std::FILE* file) {
    const std::uint32_t b0 = read_byte(file);
    const std::uint32_t b1 = read_byte(file);
    return sign_extend16(b0 << 8 | b1);
}

std::int32_t read_be32(std::FILE* file) {
    const std::uint32_t b0 = read_byte(file);
    const std::uint32_t b1 = read_byte(file);
    const std::uint32_t b2 = read_byte(file);
    const std::uint32_t b3 = read_byte(file);
    return static_cast<std::int32_t>(b0 << 24 | b1 << 16 | b2 << 8 | b3);
}

// Takes a sign bit, a 15-bit exponent biased by 16383 and a 64-bit mantissa with an explicit
// integer bit. For 40 0E AC 44 and six zero bytes the exponent is 16398 and hi is 0xAC440000;
// scaling by 2^(16398 - 16383 - 31) = 2^-16 gives 44100.
double decode_be_extended(const unsigned char bytes[10]) {
    const bool negative = (bytes[0] & 0x80) != 0;
    const int exponent = (bytes[0] & 0x7F) << 8 | bytes[1];
    const auto be32 = [](const unsigned char* b) {
        return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
               static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
    };
    const std::uint32_t hi = be32(bytes + 2);
    const std::uint32_t lo = be32(bytes + 6);
    double value;
    if (exponent == 0 && hi == 0 && lo == 0) {
        value = 0.0;
    } else if (exponent == 0x7FFF) {
        // The top exponent stands for infinity and NaN alike; both come out as HUGE_VAL.
        value = HUGE_VAL;
    } else {
        // The halves are scaled separately, the lower one by 32 binary places more.
        value = std::ldexp(static_cast<double>(hi), exponent - 16383 - 31) +
                std::ldexp(static_cast<double>(lo), exponent - 16383 - 63);
    }
    return negative ? -value : value;
}

double read_be_extended(std::FILE* file) {
    unsigned char bytes[10];
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(read_byte(file));
    return decode_be_extended(bytes);
}

bool skip_bytes(std::FILE* file, std::int64_t count) {
    if (count < 0) return false;
    char scratch[1024];
    while (count > 0) {
        const std::size_t piece = count < static_cast<std::int64_t>(sizeof scratch)
                                      ? static_cast<std::size_t>(count)
                                      : sizeof scratch;
        // A short read is no failure; the loop asks again for the rest. Skipping 2500 bytes takes
        // pieces of 1024, 1024 and 452 when reads are full.
        const std::size_t got = std::fread(scratch, 1, piece, file);
        if (got == 0) return false;
        count -= static_cast<std::int64_t>(got);
    }
    return true;
}

ByteOrder byte_order_from_probe(const unsigned char bytes[4]) {
    if (std::memcmp(bytes, "ABCD", 4) == 0) return ByteOrder::big_endian;
    if (std::memcmp(bytes, "DCBA", 4) == 0) return ByteOrder::little_endian;
    return ByteOrder::undetermined;
}

ByteOrder known_byte_order_or_exit(ByteOrder order) {
    if (order == ByteOrder::undetermined) fatal_exit(1, kByteOrderNotDetermined);
    return order;
}

ByteOrder host_byte_order() {
    // A function-local constant: initialised exactly once even when several
    // encoding threads read their first frame at the same moment.
    static const ByteOrder order = [] {
        // The bytes spell "ABCD" from the most significant down; a little-endian host stores them
        // as 44 43 42 41, "DCBA".
        const std::uint32_t probe = 0x41424344;
        unsigned char bytes[4];
        std::memcpy(bytes, &probe, sizeof bytes);
        return known_byte_order_or_exit(byte_order_from_probe(bytes));
    }();
    return order;
}

}  // namespace audio
