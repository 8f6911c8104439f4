/*
 * Reads an unsigned number field character by character, yielding nothing for text that breaks the
 * rules, and fills the limits into the refusal texts.
 */
#include "platform/ddx/rules.h"

#include <limits>

namespace platform {

namespace {
bool is_blank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}
}  // namespace

bool is_field_digit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

std::optional<std::uint32_t> parse_unsigned(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && is_blank(text[i])) ++i;
    if (i < n && text[i] == QLatin1Char('+')) ++i;
    const qsizetype first_digit = i;
    std::uint64_t value = 0;
    while (i < n && is_field_digit(text[i])) {
        value = value * 10 + static_cast<unsigned>(text[i].unicode() - u'0');
        // Checked after each digit, so the 64-bit value stays far from wrapping: 4294967295
        // passes, 4294967296 stops here.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        ++i;
    }
    if (i == first_digit) return std::nullopt;  // no digits (also "-1": no sign but "+")
    while (i < n && is_blank(text[i])) ++i;
    // Whatever follows the trailing blanks refuses the whole text: "12 3" and "12a" give nothing,
    // not 12.
    if (i != n) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

QString refusal_unsigned() {
    return QString::fromUtf8(kDdxParseUnsigned);
}

QString refusal_range(std::uint32_t min, std::uint32_t max) {
    return QString::fromUtf8(kDdxRangeUnsigned).arg(min).arg(max);
}

QString refusal_max_chars(int count) {
    return QString::fromUtf8(kDdxMaxChars).arg(count);
}

}  // namespace platform
