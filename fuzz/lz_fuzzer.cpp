// The SZDD expansion path on any bytes: a file that is no SZDD file comes out
// unchanged, an SZDD file exactly as long as its header says, or the copy
// fails; never more.
#include <QByteArrayView>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/lz/lz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QByteArray> out = platform::lz::expand(input);
    if (!platform::lz::is_szdd(input)) {
        FUZZ_CHECK(out.has_value());
        FUZZ_CHECK(*out == input);
        return 0;
    }
    if (!out) return 0;
    FUZZ_CHECK(size >= 14);
    const std::uint32_t length = std::uint32_t(data[10]) | std::uint32_t(data[11]) << 8 |
                                 std::uint32_t(data[12]) << 16 | std::uint32_t(data[13]) << 24;
    FUZZ_CHECK(std::uint32_t(out->size()) == length);
    // Each flag bit stands for at most 18 bytes of output, a literal for one.
    FUZZ_CHECK(out->size() <= qsizetype(size) * 18);
    return 0;
}
